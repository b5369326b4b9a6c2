// zanto_wrapper: tells the installer which OEM the attached camera belongs to. It opens the camera
// through the older-generation library and, with "--get-camera-ssid", prints the OEM id of the
// hardware revision as an unsigned decimal line. The installer reads the line and the exit code;
// nothing else is ever printed, so a failure is told by the code alone:
//   0 done, -1 an exception or allocation failure, -2 the camera could not be opened,
//   -4 the camera is in recovery mode, -7 the revision could not be read.
// The exit status a shell sees is the code's low 8 bits (255, 254, 252, 249).
#include <cstdio>
#include <cstring>
#include <memory>

#include "hwlib/legacy/api/zanto_dll.h"

namespace {

constexpr const char* kOption = "--get-camera-ssid";
constexpr int kFailed = -1;
constexpr int kInitFailed = -2;
constexpr int kRecoveryMode = -4;
constexpr int kRevisionFailed = -7;

int Run(int argc, char** argv) {
  std::unique_ptr<Zanto::CZANTO_DLL> camera(new Zanto::CZANTO_DLL());
  const Zanto::TZANTO_STATUS opened = camera->InitCamera(Zanto::StreamType_ColorAndDepth, true);
  if (opened == Zanto::zantoCamInRecoveryFlashtoolRecommended) throw kRecoveryMode;
  if (opened != Zanto::zantoSuccess && opened != Zanto::zantoCameraAlreadyInitialized)
    throw kInitFailed;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], kOption) != 0) continue;
    Zanto::FWRevisionInfo firmware{};
    Zanto::DLLRevisionInfo library{};
    Zanto::HWRevisionInfo hardware{};
    if (camera->GetRevision(firmware, library, hardware) != Zanto::zantoSuccess) {
      camera->CloseCamera(Zanto::StreamType_ColorAndDepth);
      camera.reset();
      throw kRevisionFailed;
    }
    std::printf("%u\n", static_cast<unsigned>(hardware.oemId));
    std::fflush(stdout);
    break;
  }
  camera->CloseCamera(Zanto::StreamType_ColorAndDepth);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return Run(argc, argv);
  } catch (int code) {
    return code;
  } catch (...) {
    return kFailed;
  }
}
