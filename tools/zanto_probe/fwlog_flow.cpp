/*
 * Collects the camera firmware's log while a depth stream runs and prints a digest of it.
 * RunFirmwareLogs turns collection on before opening the camera, lets depth stream for the given
 * time, then closes the stream and turns collection off before it reads any file. The log travels
 * through the folder: the camera object is given its path, and FirmwareLines reads the text back,
 * once after the RAM log and again after the flash log. The stream callback finds the camera
 * through a file-wide pointer, so only one run may be active at a time.
 */
#include "tools/zanto_probe/fwlog_flow.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "hwlib/api/zanto15/zanto_dll.h"
#include "platform/win32/strings.h"
#include "tools/zanto_probe/status_text.h"

using namespace Zanto;
namespace fs = std::filesystem;

namespace zanto_probe {
namespace {

// One tick is 10 microseconds, so 100000 ticks make a second.
constexpr double kFirmwareTickSeconds = 0.00001;
constexpr size_t kShownAtEachEnd = 3;
// The firmware's decoded line after the log's own prefix; the columns of its time stamp.
constexpr const char* kPrefixEnd = " - ";
// The widths of the five columns before the stamp add up to 54, so it fills columns 54 to 68,
// counted from 0.
constexpr size_t kStampColumn = 6 + 30 + 6 + 6 + 6, kStampWidth = 15;

CZANTO_DLL* g_camera = nullptr;

// The stream runs only to keep the firmware busy, so each frame goes straight back without being
// looked at.
void HandBack(TZANTOStreamWrapper* frame) {
  if (g_camera) g_camera->ReleaseFrame(0, frame);
}

// The decoded lines of the firmware-log files in the folder, in file order.
std::vector<std::string> FirmwareLines(const fs::path& folder) {
  std::vector<std::string> lines;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(folder, ec)) {
    const std::string name = entry.path().filename().string();
    // The suffix is 8 characters long; the size test comes first because size() - 8 would wrap
    // around for a shorter name.
    if (name.size() < 8 || name.compare(name.size() - 8, 8, "_Log.log") != 0) continue;
    std::ifstream in(entry.path());
    std::string line;
    while (std::getline(in, line)) {
      const size_t at = line.find(kPrefixEnd);
      if (at != std::string::npos) lines.push_back(line.substr(at + 3));
    }
  }
  return lines;
}

// A line that ends before the stamp column gives 0. strtoull skips leading blanks and stops at the
// first non-digit, so a padded number reads correctly.
uint64_t Stamp(const std::string& line) {
  if (line.size() < kStampColumn + 1) return 0;
  return std::strtoull(line.substr(kStampColumn, kStampWidth).c_str(), nullptr, 10);
}

int Fail(std::ostream& err, const std::string& what, TZANTO_STATUS status) {
  err << "zanto_probe: firmware logs: " << what << ": " << StatusName(status) << "\n";
  return 1;
}

}  // namespace

int RunFirmwareLogs(const FirmwareLogOptions& options, std::ostream& out, std::ostream& err) {
  const fs::path folder(options.folder);
  std::error_code ec;
  // Deletes everything in the folder, so it must be one kept for this purpose; lines left from an
  // earlier run would otherwise be counted as this run's.
  fs::remove_all(folder, ec);
  fs::create_directories(folder, ec);
  const std::u16string wideFolder = platform::Utf8ToUtf16(folder.string());

  CZANTO_DLL camera;
  g_camera = &camera;
  TZANTO_STATUS status = camera.EnableFWLogs(options.intervalMs, wideFolder.c_str());
  if (status != zantoSuccess) return Fail(err, "enabling the collection", status);
  if ((status = camera.InitCamera(StreamType_Depth)) != zantoSuccess)
    return Fail(err, "opening depth", status);
  TZANTOStreamProfile depth;
  depth.streamType = StreamType_Depth;
  depth.depthResolution = Res_640x480;
  depth.depthFormat = DepthFormat_Z;
  depth.fps = 30;
  int handle = 0;
  if ((status = camera.RegisterStream(&HandBack, depth, handle)) != zantoSuccess)
    return Fail(err, "registering depth", status);
  if ((status = camera.GetFrame(handle)) != zantoSuccess)
    return Fail(err, "ordering depth", status);
  std::this_thread::sleep_for(std::chrono::seconds(options.streamSeconds));
  camera.CloseCamera(StreamType_Depth);
  camera.UnRegisterStream(handle);
  if ((status = camera.DisableFWLogs()) != zantoSuccess) return Fail(err, "disabling", status);
  // Cleared only after the stream is closed and unregistered, so that HandBack can return frames
  // until then.
  g_camera = nullptr;

  const std::vector<std::string> ram = FirmwareLines(folder);
  out << "\nFirmware log, collected every " << options.intervalMs << " ms while depth streamed for "
      << options.streamSeconds << " s (with what the firmware kept of the streams before) into "
      << folder.string() << ": " << ram.size() << " lines";
  // Must come before the span, since front() and back() need at least one line.
  if (ram.empty()) {
    out << "\n";
    err << "zanto_probe: firmware logs: no line was collected\n";
    return 1;
  }
  // For example, stamps 600000 ticks apart give 6 s; adding 0.5 before the cast below rounds to
  // the nearest second.
  const double span =
      static_cast<double>(Stamp(ram.back()) - Stamp(ram.front())) * kFirmwareTickSeconds;
  out << " covering " << static_cast<int>(span + 0.5) << " s of the firmware's clock\n";
  out << "  (sequence, file, three fields, time stamp, seconds since the line before, event)\n";
  for (size_t i = 0; i < ram.size() && i < kShownAtEachEnd; ++i) out << "  " << ram[i] << "\n";
  for (size_t i = 1; i < ram.size(); ++i) {
    // Stamps in the text run past 32 bits, so the wrap shows as the first neighbouring pair that
    // crosses 0xFFFFFFFF. At 10 microseconds a tick, that is about 11.9 hours of the firmware's
    // clock.
    if (Stamp(ram[i]) > 0xFFFFFFFFull && Stamp(ram[i - 1]) <= 0xFFFFFFFFull) {
      out << "  ... the firmware's 32-bit counter wraps here, the time stamps go on:\n";
      out << "  " << ram[i - 1] << "\n  " << ram[i] << "\n";
      break;
    }
  }
  out << "  ...\n";
  // With fewer than six lines the two ends overlap: of four lines, the head shows 0 to 2 and the
  // tail 1 to 3.
  for (size_t i = ram.size() > kShownAtEachEnd ? ram.size() - kShownAtEachEnd : 0; i < ram.size();
       ++i)
    out << "  " << ram[i] << "\n";

  status = camera.GetFlashLogs(wideFolder.c_str());
  // The folder now holds both logs, so the earlier count is subtracted: 1250 lines in all after
  // 1200 from RAM means 50 from flash.
  const size_t flash = FirmwareLines(folder).size() - ram.size();
  out << "Flash log: " << flash << " lines, read to " << StatusName(status) << "\n";
  // Running out of data is the expected end of the flash log, so any other status, zantoSuccess
  // included, counts as a failure.
  if (status != zanto_Firmware_ERROR_NoDataToReturn)
    return Fail(err, "reading the flash log", status);
  return 0;
}

}  // namespace zanto_probe
