// The ACPI power and DFU lines of a platform with a built-in camera, behind the stand-in of the
// ACPI DFU control device. The lines drive the model's first camera. A control-device session
// (open, line changes, close) takes effect when it closes: power off leaves the camera unplugged;
// power on with the DFU line off brings it up in DFU mode; power on with the DFU line on brings it
// up as the normal camera (after a power cycle, or when it was away or in DFU mode).
//
// Feature service "acpi" (request bodies little-endian):
//   1 open                        -> ERROR_FILE_NOT_FOUND while the control device is absent
//   2 line change  u32 code, u32 value (1 on, 2 off)
//   3 close
//   4 install driver  str package -> the configured result; success makes the device present
//
// State keys of the first camera: acpi.present (1: the control device exists), acpi.fail (comma
// list of "power:<value>", "dfu:<value>" or "all": line changes answered with a failure),
// acpi.install_error (Win32 error code DiInstallDriverW reports; 0 or missing: success).
#pragma once

#include <cstdint>
#include <vector>

namespace camsim::acpi {

inline constexpr uint32_t kOpOpen = 1;
inline constexpr uint32_t kOpLine = 2;
inline constexpr uint32_t kOpClose = 3;
inline constexpr uint32_t kOpInstall = 4;

inline constexpr uint32_t kIoctlPower = 0xACDF600C;
inline constexpr uint32_t kIoctlDfu = 0xACDF6004;

inline constexpr const char* kPresent = "acpi.present";
inline constexpr const char* kFail = "acpi.fail";
inline constexpr const char* kInstallError = "acpi.install_error";

struct LineChange {
  uint64_t timeMs = 0;     // platform clock of the camsim process
  bool powerLine = false;  // else the DFU line
  bool on = false;
  bool failed = false;
};

// Every line change since camsim started (or ClearLineLog), in order.
std::vector<LineChange> LineLog();
void ClearLineLog();

}  // namespace camsim::acpi
