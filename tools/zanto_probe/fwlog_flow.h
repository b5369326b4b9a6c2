// The main job's firmware-log section: through the exported camera object, collects the camera
// firmware's RAM log into a folder while depth streams, reads its flash log, and reports the
// decoded lines (how many, the span of the firmware's clock they cover, the first ones, those
// around a wrap of the firmware's counter, the last ones).
#pragma once

#include <ostream>
#include <string>

namespace zanto_probe {

struct FirmwareLogOptions {
  int streamSeconds = 6;  // real time the depth stream runs while the log is collected
  int intervalMs = 100;   // the collector's polling period
  std::string folder;     // where the firmware-log file goes
};

// 0 when lines were collected and the flash log was read to its end, else 1 (with a line on err).
int RunFirmwareLogs(const FirmwareLogOptions& options, std::ostream& out, std::ostream& err);

}  // namespace zanto_probe
