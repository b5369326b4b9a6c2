// Opcodes of the firmware command protocol that the library sends, with their log names, and the
// small value types the typed commands fill.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>

enum HWmonitorCommands : int32_t {
  HWmonitor_GetMEMSTemp = 10,
  HWmonitor_DebugFormat = 11,
  HWmonitor_TimeStempEnable = 12,
  HWmonitor_GetFWLastError = 14,
  HWmonitor_USBEnumerationStatus = 18,
  HWmonitor_I2cRead16x8 = 20,
  HWmonitor_I2cRead16x16 = 22,
  HWmonitor_I2cRead16x32 = 24,
  HWmonitor_I2cWrite16x8 = 26,
  HWmonitor_I2cWrite16x16 = 28,
  HWmonitor_I2cWrite16x32 = 30,
  HWmonitor_HWReset = 40,
  HWmonitor_GetFWLogs = 53,
  HWmonitor_GetIRLEM = 57,
  HWmonitor_GVD = 59,
  HWmonitor_GetCalibrationTable = 61,
  HWmonitor_SyncMode = 69,
  HWmonitor_CheckI2cConnect = 74,
  HWmonitor_CheckRGBConnect = 75,
  HWmonitor_CheckDPTConnect = 76,
  HWmonitor_GetCompatibilityMode = 77,
  HWmonitor_GetIRTemp = 82,
  HWmonitor_GetCurrColorIntegrationTime = 83,
  HWmonitor_CompatibilityMode = 89,
  HWmonitor_GetDptDelay = 101,
  HWmonitor_GoToDFU = 128,
  HWmonitor_SetDefaultControls = 166,
  HWmonitor_GetDefaultControls = 167,
  HWmonitor_UpdateCalib = 188,
  HWmonitor_GetLogFromFlash = 192,
};

// The opcode's name; "(HWmonitorCommands)" and the number for an unnamed value.
std::string ToString(HWmonitorCommands command);
std::ostream& operator<<(std::ostream& out, HWmonitorCommands command);

// Bit 0: the firmware reports the colour device enumerated; bit 1: the depth device.
using TWinUsbExpectedCamType = int;
// The firmware's calibration-table index for a depth mode and resolution.
using ETCalibTable = int;

// Fixed sizes of the answers and data the typed commands exchange.
inline constexpr int kCalibrationRawBytes = 800;
inline constexpr int kGvdInfoBytes = 224;
// The firmware's own part of the generation-1.0 record inside TGVDInfo (offsets 0 to 199).
inline constexpr int kGvdInfoFirmwareBytes = 200;
inline constexpr int kFlashLogHeaderBytes = 8;
inline constexpr int kConnectivityI2cAnswerBytes = 8;
inline constexpr int kConnectivityAnswerBytes = 12;
inline constexpr int kAsicCoefficientBytes = 256;
inline constexpr int kFwLogRequestBytes = 1024;
