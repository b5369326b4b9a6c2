// Opcodes and state keys of the simulated firmware's command answers (GVD aside, see gvd.h).
#pragma once

#include <cstdint>

namespace camsim {

class Registry;

inline constexpr uint32_t kOpcodeGetMemsTemp = 10;
inline constexpr uint32_t kOpcodeDebugFormat = 11;
inline constexpr uint32_t kOpcodeTimeStampEnable = 12;
inline constexpr uint32_t kOpcodeGetFwLastError = 14;
inline constexpr uint32_t kOpcodeUsbEnumerationStatus = 18;
inline constexpr uint32_t kOpcodeI2cRead16x8 = 20;
inline constexpr uint32_t kOpcodeI2cRead16x16 = 22;
inline constexpr uint32_t kOpcodeI2cRead16x32 = 24;
inline constexpr uint32_t kOpcodeI2cWrite16x8 = 26;
inline constexpr uint32_t kOpcodeI2cWrite16x16 = 28;
inline constexpr uint32_t kOpcodeI2cWrite16x32 = 30;
inline constexpr uint32_t kOpcodeHwReset = 40;
inline constexpr uint32_t kOpcodeGetFwLogs = 53;
inline constexpr uint32_t kOpcodeSetIrLem = 56;
inline constexpr uint32_t kOpcodeGetIrLem = 57;
inline constexpr uint32_t kOpcodeGetCalibrationTable = 61;
inline constexpr uint32_t kOpcodeSyncMode = 69;
inline constexpr uint32_t kOpcodeCheckI2cConnect = 74;
inline constexpr uint32_t kOpcodeCheckRgbConnect = 75;
inline constexpr uint32_t kOpcodeCheckDptConnect = 76;
inline constexpr uint32_t kOpcodeGetCompatibilityMode = 77;
inline constexpr uint32_t kOpcodeGetIrTemp = 82;
inline constexpr uint32_t kOpcodeGetColorIntegrationTime = 83;
inline constexpr uint32_t kOpcodeCompatibilityMode = 89;
inline constexpr uint32_t kOpcodeGetDepthDelay = 101;
inline constexpr uint32_t kOpcodeGoToDfu = 128;
inline constexpr uint32_t kOpcodeSetDefaultControls = 166;
inline constexpr uint32_t kOpcodeGetDefaultControls = 167;
inline constexpr uint32_t kOpcodeUpdateCalib = 188;
inline constexpr uint32_t kOpcodeGetLogFromFlash = 192;

// State keys of the values the answers carry (numbers in decimal or 0x hexadecimal).
namespace key {
inline constexpr const char* kFwMemsTemp = "fw.mems_temp";  // hundredths of a degree
inline constexpr const char* kFwIrTemp = "fw.ir_temp";      // whole degrees, a signed byte
inline constexpr const char* kFwLastError = "fw.last_error";
inline constexpr const char* kFwIrLem = "fw.ir_lem";
inline constexpr const char* kFwCompatibilityMode = "fw.compatibility_mode";
inline constexpr const char* kFwIntegrationTime = "fw.integration_time";
inline constexpr const char* kFwDepthDelay = "fw.depth_delay";  // tenths of a millisecond
inline constexpr const char* kFwRamLog = "fw.ram_log";          // hex bytes
inline constexpr const char* kFwFlashLog = "fw.flash_log";      // hex bytes
// Whole answers given as they stand, when set (hex bytes).
inline constexpr const char* kFwConnectAnswer = "fw.connect_answer";
inline constexpr const char* kFwFlashLogAnswer = "fw.flash_log_answer";
// What the host last sent (decimal).
inline constexpr const char* kFwVendorControlsCrc = "fw.vendor_controls_crc";
inline constexpr const char* kFwCalibTable = "fw.calib_table";
inline constexpr const char* kFwTimestampPcam = "fw.timestamp_pcam";
inline constexpr const char* kFwTimestampTcam = "fw.timestamp_tcam";
inline constexpr const char* kFwAsicCoefficients = "fw.asic_coefficients";  // hex bytes
inline constexpr const char* kFwRgbCheckStat = "fw.rgb_check_stat";
inline constexpr const char* kFwDptCheckStat = "fw.dpt_check_stat";
inline constexpr const char* kFwDebugFormat = "fw.debug_format";
inline constexpr const char* kFwSyncMode = "fw.sync_mode";
// Which parts the camera reports enumerated: 1 colour, 2 depth, 3 both.
inline constexpr const char* kFwEnumeratedParts = "fw.enumerated_parts";
}  // namespace key

void RegisterFirmwareCommands(Registry& registry);

}  // namespace camsim
