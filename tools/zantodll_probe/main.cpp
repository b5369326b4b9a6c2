// zantodll_probe: an importer of the older-generation library ZANTO_DLL, as the firmware tool and
// the installer helper are: from a process of its own it creates the camera object, lists the
// cameras camsim serves, selects the first, opens it with InitCamera(2, true), shows its
// revisions, version report and temperatures, closes it and destroys the object. It links only
// ZANTO_DLL and its exported header. The library's log goes to <system root>/zantodll_probe/.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <cstdint>
#include <string>
#include <vector>

#include "hwlib/legacy/api/zanto_dll.h"

namespace {

constexpr const char* kUsage =
    "usage: zantodll_probe [--help]\n"
    "Lists the cameras camsim serves through the older-generation library ZANTO_DLL, opens the\n"
    "first with InitCamera(2, true), shows its firmware and hardware revisions, its version\n"
    "report and temperatures, and closes it. The system root is TESSAVIEW_ROOT (default\n"
    "/var/lib/tessaview); the library log goes to <system root>/zantodll_probe/.\n"
    "Exit status: 0 done, 1 failed (no camera, or the camera did not answer), 2 bad arguments.\n";

std::u16string Wide(const std::string& text) { return std::u16string(text.begin(), text.end()); }

std::string Narrow(const char16_t* text) {
  std::string out;
  for (; text && *text; ++text) out.push_back(*text < 0x80 ? static_cast<char>(*text) : '?');
  return out;
}

// The status's name from the status table of the exported header (the library exports its camera
// objects, not its own name functions); names of one value joined by "/".
std::string Status(Zanto::TZANTO_STATUS status) {
  const int32_t value = static_cast<int32_t>(status);
  std::string names;
#define ZANTODLL_PROBE_STATUS_NAME(name, number) \
  if (value == (number)) {                       \
    if (!names.empty()) names += "/";            \
    names += #name;                              \
  }
  ZANTO_STATUS_TABLE(ZANTODLL_PROBE_STATUS_NAME)
#undef ZANTODLL_PROBE_STATUS_NAME
  if (names.empty()) return "(Zanto::TZANTO_STATUS)" + std::to_string(value);
  return names;
}

void OnEvent(Zanto::TZANTOEventDetails* event) {
  std::printf("event %d for camera \"%.*s\"\n", static_cast<int>(event->EventType),
              static_cast<int>(sizeof(event->DeviceDetails.DeviceID)),
              event->DeviceDetails.DeviceID);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1) {
    if (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0) {
      std::fputs(kUsage, stdout);
      return 0;
    }
    std::fprintf(stderr, "zantodll_probe: unexpected argument \"%s\" (see --help)\n", argv[1]);
    return 2;
  }
  const char* root = std::getenv("TESSAVIEW_ROOT");
  const std::string logDirectory =
      std::string(root && *root ? root : "/var/lib/tessaview") + "/zantodll_probe";

  auto dll = std::make_unique<Zanto::CZANTO_DLL>();
  dll->SetLogLevel(Zanto::LogLevel_Debug, Wide(logDirectory).c_str());
  dll->RegisterEventCallback(&OnEvent);

  const int count = dll->GetNumberOfConnectedZANTODevices();
  std::printf("cameras: %d\n", count);
  if (count <= 0) {
    std::fprintf(stderr, "zantodll_probe: no camera of this library's generation\n");
    return 1;
  }
  std::vector<Zanto::TZANTODeviceDetails> list(count);
  Zanto::TZANTO_STATUS status = dll->GetListOfZANTODevices(list.data());
  std::printf("GetListOfZANTODevices: %s\n", Status(status).c_str());
  for (const auto& camera : list) {
    std::printf("  camera \"%.*s\" colour %d depth %d command channel %d\n    %s\n",
                static_cast<int>(sizeof(camera.DeviceID)), camera.DeviceID, camera.ColorConnected,
                camera.DepthConnected, camera.HWMonitorConnected,
                Narrow(camera.HWMonitorDevice.DevicePath).c_str());
  }
  status = dll->SelectZANTODevice(&list[0]);
  std::printf("SelectZANTODevice: %s\n", Status(status).c_str());
  std::printf("InitCamera(2, true): %s\n",
              Status(dll->InitCamera(Zanto::StreamType_ColorAndDepth, true)).c_str());

  Zanto::FWRevisionInfo firmware{};
  Zanto::DLLRevisionInfo library{};
  Zanto::HWRevisionInfo hardware{};
  const Zanto::TZANTO_STATUS revision = dll->GetRevision(firmware, library, hardware);
  std::printf("GetRevision: %s\n", Status(revision).c_str());
  if (revision == Zanto::zantoSuccess) {
    std::printf("  firmware %d.%d.%d.%d, library %d.%d.%d.%d, hardware type %d, OEM id %d\n",
                firmware.major, firmware.minor, firmware.build, firmware.revision, library.major,
                library.minor, library.build, library.revision, hardware.hwType, hardware.oemId);
  }
  char report[1024];
  const Zanto::TZANTO_STATUS gvd = dll->GetGVD(report);
  std::printf("GetGVD (text): %s\n", Status(gvd).c_str());
  if (gvd == Zanto::zantoSuccess) std::fputs(report, stdout);
  Zanto::TemperatureData temperatures{};
  std::printf("ReadTemperatures: %s\n", Status(dll->ReadTemperatures(temperatures)).c_str());
  std::printf("CloseCamera(2): %s\n",
              Status(dll->CloseCamera(Zanto::StreamType_ColorAndDepth)).c_str());
  dll.reset();
  return revision == Zanto::zantoSuccess && gvd == Zanto::zantoSuccess ? 0 : 1;
}
