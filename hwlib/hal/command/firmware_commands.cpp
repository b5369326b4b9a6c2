// The typed firmware commands of the command channel: each builds a parameters record, sends it
// and decodes the answer. An answer shorter than the bytes a command decodes is a failure, never a
// read past what the firmware sent.
#include "hwlib/hal/command/firmware_commands.h"

#include <algorithm>
#include <cstring>

#include "hwlib/base/camera_context.h"
#include "hwlib/base/log_service.h"
#include "hwlib/hal/command/depth_format_source.h"
#include "hwlib/hal/command/winusb_hal.h"

using namespace Zanto;

namespace {

// Every command built here carries this same limit, whether or not it expects an answer.
constexpr int kCommandTimeoutMs = 5000;
// Equals kGvdInfoFirmwareBytes, so the library's revision starts directly behind the firmware's
// own 200 bytes.
constexpr int kGvdRevisionOffset = 200;

// Copies the bytes instead of casting the pointer, because a value can sit at an unaligned
// address, such as a flash log header placed behind an odd number of log bytes. The bytes are
// taken in the host's order.
int32_t Int32At(const uint8_t* p) {
  int32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

uint32_t UInt32At(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

// The answer must carry at least `bytes` data bytes.
TZANTO_STATUS RequireAnswer(const TZANTOCommandParameters& command, int bytes) {
  // A longer answer passes too; commands that need an exact length compare answerSize themselves.
  if (command.answerSize >= bytes) return zantoSuccess;
  ZLOG_ERROR("Received " << command.answerSize << " answer bytes for opcode " << command.opcode
                         << ", expecting at least " << bytes);
  ZLOG_RETURNING(zantoFailedToGetFWData);
  return zantoFailedToGetFWData;
}

// Logs a status that is decided on the spot, so that rejecting and returning fit in one statement.
// A status from SendSimple or RequireAnswer has already been logged there.
TZANTO_STATUS Fail(TZANTO_STATUS status) {
  ZLOG_RETURNING(status);
  return status;
}

// Reads up to offset 11, so the caller must have checked for 12 bytes. Bytes 4 to 6 are "good"
// flags and are inverted into failure flags: 1, 0, 1 there gives only lastLongPacketFailed. Byte 7
// is skipped, and the last four bytes shrink to 0 or 1, so a value of 5 becomes 1.
void DecodeConnectivity(const uint8_t* answer, ConnectivityRgbResult& result) {
  result.testPassed = UInt32At(answer) != 0;
  result.physicalLinkFailed = answer[4] == 0;
  result.lastLongPacketFailed = answer[5] == 0;
  result.goodFrameFailed = answer[6] == 0;
  result.statistics = UInt32At(answer + 8) != 0 ? 1 : 0;
}

}  // namespace

std::string ToString(HWmonitorCommands command) {
  switch (command) {
// Stringises the enumerator, so the logged name cannot drift from the declared one. A new opcode
// needs its own NAME line here, or it is logged as a number.
#define NAME(value) \
  case value:       \
    return #value;
    NAME(HWmonitor_GetMEMSTemp)
    NAME(HWmonitor_DebugFormat)
    NAME(HWmonitor_TimeStempEnable)
    NAME(HWmonitor_GetFWLastError)
    NAME(HWmonitor_USBEnumerationStatus)
    NAME(HWmonitor_I2cRead16x8)
    NAME(HWmonitor_I2cRead16x16)
    NAME(HWmonitor_I2cRead16x32)
    NAME(HWmonitor_I2cWrite16x8)
    NAME(HWmonitor_I2cWrite16x16)
    NAME(HWmonitor_I2cWrite16x32)
    NAME(HWmonitor_HWReset)
    NAME(HWmonitor_GetFWLogs)
    NAME(HWmonitor_GetIRLEM)
    NAME(HWmonitor_GVD)
    NAME(HWmonitor_GetCalibrationTable)
    NAME(HWmonitor_SyncMode)
    NAME(HWmonitor_CheckI2cConnect)
    NAME(HWmonitor_CheckRGBConnect)
    NAME(HWmonitor_CheckDPTConnect)
    NAME(HWmonitor_GetCompatibilityMode)
    NAME(HWmonitor_GetIRTemp)
    NAME(HWmonitor_GetCurrColorIntegrationTime)
    NAME(HWmonitor_CompatibilityMode)
    NAME(HWmonitor_GetDptDelay)
    NAME(HWmonitor_GoToDFU)
    NAME(HWmonitor_SetDefaultControls)
    NAME(HWmonitor_GetDefaultControls)
    NAME(HWmonitor_UpdateCalib)
    NAME(HWmonitor_GetLogFromFlash)
#undef NAME
  }
  // Reached for a value without a case, since the switch has no default: 13 gives
  // "(HWmonitorCommands)13".
  return "(HWmonitorCommands)" + std::to_string(static_cast<int32_t>(command));
}

std::ostream& operator<<(std::ostream& out, HWmonitorCommands command) {
  return out << ToString(command);
}

// Common path for commands that send at most three parameters and no data block. The same record
// carries the request out and the answer back, so on success callers read answerData and
// answerSize from the record they passed in.
TZANTO_STATUS WinUsbHal::SendSimple(TZANTOCommandParameters& command, int32_t opcode,
                                    int32_t param1, int32_t param2, int32_t param3) {
  // Callers pass an uninitialised record. Clearing it leaves dataSize at 0 and sendOnly false, and
  // must come before the fields are set.
  std::memset(&command, 0, sizeof(command));
  command.opcode = opcode;
  command.param1 = param1;
  command.param2 = param2;
  command.param3 = param3;
  command.timeoutMs = kCommandTimeoutMs;
  TZANTO_STATUS status = PerfomAndSendHWmonitorCommand(command);
  if (status != zantoSuccess) ZLOG_RETURNING(status);
  return status;
}

// Falls back to generation 1.0 when there is no camera context, which also decides where
// GetFwLogFromFlash looks for the header.
int WinUsbHal::CameraGeneration() {
  return m_camera ? m_camera->CameraGeneration() : Generation_1_0;
}

// The answer is a signed 32-bit count of hundredths: 3725 becomes 37.25. The output is left alone
// on failure.
TZANTO_STATUS WinUsbHal::GetMEMStemp(float& temperature) {
  TZANTOCommandParameters command;
  TZANTO_STATUS status = SendSimple(command, HWmonitor_GetMEMSTemp);
  if (status == zantoSuccess) status = RequireAnswer(command, 4);
  if (status != zantoSuccess) return status;
  temperature = static_cast<float>(Int32At(command.answerData) / 100.0);
  return zantoSuccess;
}

// One signed byte, so the cast to int8_t matters: 0xF6 is -10, not 246.
TZANTO_STATUS WinUsbHal::GetIRtemp(int& temperature) {
  TZANTOCommandParameters command;
  TZANTO_STATUS status = SendSimple(command, HWmonitor_GetIRTemp);
  if (status == zantoSuccess) status = RequireAnswer(command, 1);
  if (status != zantoSuccess) return status;
  temperature = static_cast<int8_t>(command.answerData[0]);
  return zantoSuccess;
}

// Asks for the IR value first and the MEMS value second, stopping at the first failure. Both
// fields start at zero, so if only the MEMS request fails the structure holds the IR value and a
// zero.
TZANTO_STATUS WinUsbHal::ReadTemperatures(TemperatureData& temperatures) {
  std::memset(&temperatures, 0, sizeof(temperatures));
  int ir = 0;
  TZANTO_STATUS status = GetIRtemp(ir);
  if (status != zantoSuccess) return Fail(status);
  temperatures.irTemperature = static_cast<float>(ir);
  float mems = 0;
  status = GetMEMStemp(mems);
  if (status != zantoSuccess) return Fail(status);
  temperatures.memsTemperature = mems;
  return zantoSuccess;
}

TZANTO_STATUS WinUsbHal::ActivateDebugFormat(bool on) {
  TZANTOCommandParameters command;
  return SendSimple(command, HWmonitor_DebugFormat, on ? 1 : 0);
}

// The firmware's first parameter is the PCAM switch, its second the TCAM switch.
TZANTO_STATUS WinUsbHal::EnableTimeStamp(bool a, bool b) {
  // The arguments are swapped on the way out: EnableTimeStamp(true, false) sends 0 as the first
  // parameter and 1 as the second.
  TZANTOCommandParameters command;
  return SendSimple(command, HWmonitor_TimeStempEnable, b ? 1 : 0, a ? 1 : 0);
}

// The firmware's last error comes back as the return value itself, the same channel that reports a
// failed exchange. The raw number is translated by the camera context into an FWErrorType, which
// is then shifted into the library's block of firmware status codes.
TZANTO_STATUS WinUsbHal::GetFWLastError() {
  TZANTOCommandParameters command;
  TZANTO_STATUS status = SendSimple(command, HWmonitor_GetFWLastError);
  if (status == zantoSuccess) status = RequireAnswer(command, 4);
  if (status != zantoSuccess) return status;
  const int32_t number = Int32At(command.answerData);

  // Only the translation needs the camera context, so its absence is noticed after the command has
  // been answered.
  if (m_camera == nullptr) {
    ZLOG_WARN("Called Get Last FW Error while Camera is no longer connected!");
    return zantoDeviceNotConnected;
  }
  FWErrorType type = FW_ACTIVE;
  if (m_camera->GetFWErrorType(static_cast<float>(number), type) != zantoSuccess) {
    ZLOG_WARN("Can't translate last error " << number << "!");
    return zantoFailure;
  }
  // Keeps the sum below inside the block of firmware codes. The sum relies on those codes
  // following zanto_Firmware_ERROR_etACTIVE in the order of FWErrorType: type 0 gives that code
  // itself, type 2 the one two places on.
  if (type < 0 || type >= FW_COUNT_ERROR) return zantoFailure;
  return static_cast<TZANTO_STATUS>(static_cast<int>(zanto_Firmware_ERROR_etACTIVE) +
                                    static_cast<int>(type));
}

// Byte 1 of the answer is the colour flag and byte 2 the depth flag; byte 0 is not used. With
// flags of 0 or 1, colour alone gives 1, depth alone 2 and both 3.
TZANTO_STATUS WinUsbHal::GetExpectedCameras(TWinUsbExpectedCamType& expected) {
  ZLOG_DEBUG("WinUsbHal::GetExpectedCameras");
  TZANTOCommandParameters command;
  TZANTO_STATUS status = SendSimple(command, HWmonitor_USBEnumerationStatus);
  if (status == zantoSuccess) status = RequireAnswer(command, 3);
  if (status != zantoSuccess) return status;
  const int colour = static_cast<int8_t>(command.answerData[1]);
  const int depth = static_cast<int8_t>(command.answerData[2]);
  expected = (2 * depth) | colour;
  return zantoSuccess;
}

// Fills the record by hand because SendSimple clears it and sends it at once, leaving no moment to
// set sendOnly. Nothing is read from the answer fields afterwards.
TZANTO_STATUS WinUsbHal::SendOnly(int32_t opcode) {
  TZANTOCommandParameters command;
  std::memset(&command, 0, sizeof(command));
  command.opcode = opcode;
  command.timeoutMs = kCommandTimeoutMs;
  command.sendOnly = true;
  TZANTO_STATUS status = PerfomAndSendHWmonitorCommand(command);
  if (status != zantoSuccess) ZLOG_RETURNING(status);
  return status;
}

TZANTO_STATUS WinUsbHal::CameraHWReset() { return SendOnly(HWmonitor_HWReset); }

TZANTO_STATUS WinUsbHal::GoToDFU() { return SendOnly(HWmonitor_GoToDFU); }

// The copy has the fixed size of log.data whatever the answer's length, so readers must go by
// log.count to know how many bytes the firmware answered.
TZANTO_STATUS WinUsbHal::GetFWLog(FWlogsBinaryData& log) {
  TZANTOCommandParameters command;
  TZANTO_STATUS status = SendSimple(command, HWmonitor_GetFWLogs, kFwLogRequestBytes);
  if (status != zantoSuccess) return status;
  std::memcpy(log.data, command.answerData, sizeof(log.data));
  log.count = command.answerSize;
  return zantoSuccess;
}

// Any non-zero first byte means on, and further bytes are ignored. An empty answer is a failure
// rather than "off", and leaves the caller's flag unchanged.
TZANTO_STATUS WinUsbHal::ReadFlag(int32_t opcode, bool& on) {
  TZANTOCommandParameters command;
  TZANTO_STATUS status = SendSimple(command, opcode);
  if (status != zantoSuccess) return status;
  if (command.answerSize == 0) return Fail(zantoFailedToGetFWData);
  on = command.answerData[0] != 0;
  return zantoSuccess;
}

TZANTO_STATUS WinUsbHal::GetIRLEM(bool& on) { return ReadFlag(HWmonitor_GetIRLEM, on); }

TZANTO_STATUS WinUsbHal::GetCompatibilityMode(bool& on) {
  return ReadFlag(HWmonitor_GetCompatibilityMode, on);
}

// Copies the first `size` bytes of the raw record, and the buffer must have room for them. A
// firmware answer that is longer is cut to `size`; a shorter one fails and leaves the buffer
// untouched.
TZANTO_STATUS WinUsbHal::GetGVD(unsigned int size, char* buffer) {
  ZLOG_DEBUG("WinUsbHal::GetGVD");
  // Comparing as unsigned before anything is sent also keeps the later cast of size to int in
  // range.
  if (buffer == nullptr || size > static_cast<unsigned int>(kAnswerMaxDataBytes)) {
    ZLOG_ERROR("GetGVD: " << size << " bytes asked, an answer holds at most "
                          << kAnswerMaxDataBytes);
    return Fail(zantoFailure);
  }
  TZANTOCommandParameters command;
  TZANTO_STATUS status = SendSimple(command, HWmonitor_GVD);
  if (status == zantoSuccess) status = RequireAnswer(command, static_cast<int>(size));
  if (status != zantoSuccess) return status;
  std::memcpy(buffer, command.answerData, size);
  return zantoSuccess;
}

// Builds the record in three layers: zeros, then the firmware's bytes, then the library's
// revision. With a 210-byte answer, 210 bytes are copied, offsets 200 to 215 are overwritten by
// the revision, and 216 to 223 stay zero.
TZANTO_STATUS WinUsbHal::GetGVD(TGVDInfo& gvd) {
  ZLOG_DEBUG("WinUsbHal::GetGVD");
  TZANTOCommandParameters command;
  TZANTO_STATUS status = SendSimple(command, HWmonitor_GVD);
  // The firmware's record fills offsets 0 to 199; what follows it is optional.
  if (status == zantoSuccess) status = RequireAnswer(command, kGvdInfoFirmwareBytes);
  if (status != zantoSuccess) return status;
  // Caps the copy at the 224 bytes of the record; RequireAnswer has already ensured at least 200.
  const int copied = std::min(command.answerSize, kGvdInfoBytes);
  std::memset(gvd.data, 0, sizeof(gvd.data));
  std::memcpy(gvd.data, command.answerData, copied);
  // The revision then ends at offset 216, inside the 224 bytes. A larger structure would need this
  // layout checked again.
  static_assert(sizeof(DLLRevisionInfo) == 16);
  // Must follow the copy of the answer, which may itself reach past offset 200 and would otherwise
  // replace the revision.
  std::memcpy(gvd.data + kGvdRevisionOffset, &Zanto::kLibraryRevision, sizeof(DLLRevisionInfo));
  return zantoSuccess;
}

// The buffer must hold kCalibrationRawBytes, 800, whatever the answer's length, because that many
// bytes are always copied. `size` is an output only and reports the answer's length, not the
// copied amount.
TZANTO_STATUS WinUsbHal::GetCalibrationAsRawData(unsigned char* buffer, int& size) {
  if (buffer == nullptr) return Fail(zantoFailure);
  TZANTOCommandParameters command;
  TZANTO_STATUS status = SendSimple(command, HWmonitor_GetCalibrationTable, 0);
  if (status != zantoSuccess) return status;
  std::memcpy(buffer, command.answerData, kCalibrationRawBytes);
  size = command.answerSize;
  return zantoSuccess;
}

TZANTO_STATUS WinUsbHal::EnableSyncMode(bool on) {
  TZANTOCommandParameters command;
  return SendSimple(command, HWmonitor_SyncMode, on ? 1 : 0);
}

TZANTO_STATUS WinUsbHal::SetCompatibilityMode(bool on) {
  TZANTOCommandParameters command;
  return SendSimple(command, HWmonitor_CompatibilityMode, on ? 1 : 0);
}

// Demands exactly eight bytes; a longer answer is refused as well as a shorter one.
TZANTO_STATUS WinUsbHal::CheckConnectivityI2CResult(ConnectivityI2CResult& result) {
  TZANTOCommandParameters command;
  TZANTO_STATUS status = SendSimple(command, HWmonitor_CheckI2cConnect);
  if (status != zantoSuccess) return status;
  if (command.answerSize != kConnectivityI2cAnswerBytes) return Fail(zantoFailure);
  std::memcpy(result.bytes, command.answerData, sizeof(result.bytes));
  return zantoSuccess;
}

// Shared by the colour and depth link checks, which differ only in opcode. `stat` travels as the
// first parameter, and the result is written only after the answer proved to be exactly 12 bytes.
TZANTO_STATUS WinUsbHal::CheckLink(int32_t opcode, unsigned int stat,
                                   ConnectivityRgbResult& result) {
  TZANTOCommandParameters command;
  TZANTO_STATUS status = SendSimple(command, opcode, static_cast<int32_t>(stat));
  if (status != zantoSuccess) return status;
  if (command.answerSize != kConnectivityAnswerBytes) return Fail(zantoFailure);
  DecodeConnectivity(command.answerData, result);
  return zantoSuccess;
}

TZANTO_STATUS WinUsbHal::CheckRGBCconnect(unsigned int stat, ConnectivityRgbResult& result) {
  return CheckLink(HWmonitor_CheckRGBConnect, stat, result);
}

TZANTO_STATUS WinUsbHal::CheckDepthCconnect(unsigned int stat, ConnectivityDepthResult& result) {
  return CheckLink(HWmonitor_CheckDPTConnect, stat, result);
}

// Unlike the other getters, this clears its output first, so a failed call leaves 0 and not the
// caller's old value.
TZANTO_STATUS WinUsbHal::GetCurrentColorIntegrationTime(unsigned int& time) {
  ZLOG_DEBUG("WinUsbHal::GetCurrentColorIntegrationTime");
  time = 0;
  TZANTOCommandParameters command;
  TZANTO_STATUS status = SendSimple(command, HWmonitor_GetCurrColorIntegrationTime);
  if (status == zantoSuccess) status = RequireAnswer(command, 4);
  if (status != zantoSuccess) return status;
  time = UInt32At(command.answerData);
  return zantoSuccess;
}

// The four bytes are read as signed, so a negative delay survives the widening to long.
TZANTO_STATUS WinUsbHal::ReadDepthDelay(long& delay) {
  TZANTOCommandParameters command;
  TZANTO_STATUS status = SendSimple(command, HWmonitor_GetDptDelay);
  if (status == zantoSuccess) status = RequireAnswer(command, 4);
  if (status != zantoSuccess) return status;
  delay = Int32At(command.answerData);
  return zantoSuccess;
}

// Sends the table as the command's data block with the checksum as the second parameter; the first
// stays 0. The checksum goes out as given, so the caller must compute it over the same table.
TZANTO_STATUS WinUsbHal::WriteVendorControlSet(TCtrlContainerTable table, int crc) {
  // Guards the copy into command.data at compile time, should the table ever grow.
  static_assert(sizeof(TCtrlContainerTable) <= kCommandMaxDataBytes);
  TZANTOCommandParameters command;
  std::memset(&command, 0, sizeof(command));
  command.opcode = HWmonitor_SetDefaultControls;
  command.param2 = crc;
  command.timeoutMs = kCommandTimeoutMs;
  std::memcpy(command.data, &table, sizeof(table));
  command.dataSize = sizeof(table);
  TZANTO_STATUS status = PerfomAndSendHWmonitorCommand(command);
  if (status != zantoSuccess) ZLOG_RETURNING(status);
  return status;
}

// Copies as much as both sides hold. An answer shorter than the table changes only its front, and
// the rest keeps what the caller had there, so initialise the table before the call.
TZANTO_STATUS WinUsbHal::ReadVendorControlSet(TCtrlContainerTable& table) {
  TZANTOCommandParameters command;
  TZANTO_STATUS status = SendSimple(command, HWmonitor_GetDefaultControls);
  if (status != zantoSuccess) return status;
  const size_t bytes = std::min<size_t>(command.answerSize, sizeof(table));
  std::memcpy(&table, command.answerData, bytes);
  return zantoSuccess;
}

// Looks up the calibration-table index by resolution, then picks the column for the mode:
// Res_640x360 gives 3 for Z and 7 for R. The index is written only on success.
TZANTO_STATUS WinUsbHal::ConvertResToFWformat(ZantoTools::DepthMode mode,
                                              TSurfaceResolution resolution, ETCalibTable& index) {
  struct Row {
    TSurfaceResolution resolution;
    ETCalibTable z;
    ETCalibTable r;
  };
  static constexpr Row kTable[] = {
      {Res_640x240, 2, 6},
      {Res_640x480, 0, 4},
      {Res_640x360, 3, 7},
  };
  // Ruling out other modes here lets the code below treat "not Z" as R.
  if (mode != ZantoTools::DepthMode_Z && mode != ZantoTools::DepthMode_R) return zantoFailure;
  for (const Row& row : kTable) {
    if (row.resolution == resolution) {
      index = mode == ZantoTools::DepthMode_Z ? row.z : row.r;
      return zantoSuccess;
    }
  }
  if (mode == ZantoTools::DepthMode_Z) {
    ZLOG_ERROR("ConvertResToFWformat: DepthMode_Z - failure");
  } else {
    ZLOG_ERROR("ConvertResToFWformat: DepthMode_R - failure");
  }
  return zantoFailure;
}

// Works in three steps: the current depth format gives the mode, mode and resolution give the
// table index, and the index goes out as the first parameter with the coefficients as data. A
// failure in the first two steps means nothing is sent.
TZANTO_STATUS WinUsbHal::UpdateAsicCoeficiants(AsicCoefficiants* coefficients,
                                               TSurfaceResolution resolution) {
  if (coefficients == nullptr) return Fail(zantoFailure);
  int32_t depthFormat = 0;
  // The null test must come first; with no format source the mode cannot be known, and no default
  // is assumed.
  if (m_depthFormat == nullptr || m_depthFormat->GetCurrentDepthFormat(depthFormat) != zantoSuccess)
    return Fail(zantoFailure);
  ZantoTools::DepthMode mode;
  // Two format values lead to each mode. A new depth format must be added here, otherwise the
  // update is refused.
  switch (depthFormat) {
    case DepthFormat_Z:
    case 5050:
      mode = ZantoTools::DepthMode_Z;
      break;
    case DepthFormat_R:
    case 5060:
      mode = ZantoTools::DepthMode_R;
      break;
    default:
      return Fail(zantoFailure);
  }
  ETCalibTable index = 0;
  TZANTO_STATUS status = ConvertResToFWformat(mode, resolution, index);
  if (status != zantoSuccess) return Fail(status);

  TZANTOCommandParameters command;
  std::memset(&command, 0, sizeof(command));
  command.opcode = HWmonitor_UpdateCalib;
  command.param1 = index;
  command.timeoutMs = kCommandTimeoutMs;
  // Reads 256 bytes from the caller's structure, so `coefficients` must point to at least that
  // much.
  std::memcpy(command.data, coefficients, kAsicCoefficientBytes);
  command.dataSize = kAsicCoefficientBytes;
  status = PerfomAndSendHWmonitorCommand(command);
  if (status != zantoSuccess) ZLOG_RETURNING(status);
  return status;
}

// `n` goes to the firmware as the first parameter. The answer is an 8-byte header plus log bytes,
// and the header's own count decides how much is copied.
TZANTO_STATUS WinUsbHal::GetFwLogFromFlash(int n, FWlogsBinaryData& log) {
  TZANTOCommandParameters command;
  TZANTO_STATUS status = SendSimple(command, HWmonitor_GetLogFromFlash, n);
  if (status != zantoSuccess) return status;
  // An empty answer means there is no log, not a broken exchange: it gets its own status, is not
  // logged as an error, and sets count to 0 so that old contents are not taken for new.
  if (command.answerSize == 0) {
    log.count = 0;
    return zanto_Firmware_ERROR_NoDataToReturn;
  }
  status = RequireAnswer(command, kFlashLogHeaderBytes);
  if (status != zantoSuccess) return status;

  // Generation 1.0 puts the 8-byte header behind the log bytes, later ones in front of them.
  const int available = command.answerSize - kFlashLogHeaderBytes;
  // For a 108-byte answer, 100 bytes are available: generation 1.0 has the log at 0 and the header
  // at 100, later ones have the header at 0 and the log at 8.
  const bool headerLast = CameraGeneration() == Generation_1_0;
  const uint8_t* header = command.answerData + (headerLast ? available : 0);
  const uint8_t* bytes = command.answerData + (headerLast ? 0 : kFlashLogHeaderBytes);
  // The count is the second half of the header; the first four bytes are not used.
  const int32_t count = Int32At(header + 4);
  // The count comes from the device, so it is held against zero, the bytes received and the room
  // in log.data before it becomes a copy length. A count below `available` is accepted, and only
  // that many bytes are copied.
  if (count < 0 || count > available || count > static_cast<int32_t>(sizeof(log.data))) {
    ZLOG_ERROR("Flash log header counts " << count << " bytes, the answer holds " << available);
    return Fail(zantoFailedToGetFWData);
  }
  std::memcpy(log.data, bytes, count);
  log.count = count;
  return zantoSuccess;
}

// The command object supplies the opcode, both addresses and the element count, and takes the
// answer back through SetData, which is called only when the whole read succeeded.
TZANTO_STATUS WinUsbHal::I2cRead(I2cCommand* i2c) {
  ZLOG_DEBUG("WinUsbHal::I2cRead");
  if (i2c == nullptr || i2c->m_byteSize < 0 || i2c->m_byteSize > kAnswerMaxDataBytes) {
    return Fail(zantoFailure);
  }
  TZANTOCommandParameters command;
  TZANTO_STATUS status = SendSimple(command, i2c->m_opcode, i2c->m_deviceAddress,
                                    i2c->m_registerAddress, i2c->m_elementCount);
  if (status != zantoSuccess) return status;
  // SetData gets no length, so the answer must be exactly the size the object expects.
  if (command.answerSize != i2c->m_byteSize) return Fail(zantoFailure);
  i2c->SetData(command.answerData);
  return zantoSuccess;
}

// Needs its own record because the data must be in place before sending, while SendSimple clears
// and sends in one go. A null source is accepted only for a write of zero bytes.
TZANTO_STATUS WinUsbHal::I2cWrite(const I2cCommand& i2c) {
  ZLOG_DEBUG("WinUsbHal::I2cWrite");
  const void* source = i2c.GetData();
  if (i2c.m_byteSize < 0 || i2c.m_byteSize > kCommandMaxDataBytes ||
      (i2c.m_byteSize > 0 && source == nullptr)) {
    return Fail(zantoFailure);
  }
  TZANTOCommandParameters command;
  std::memset(&command, 0, sizeof(command));
  command.opcode = i2c.m_opcode;
  command.param1 = i2c.m_deviceAddress;
  command.param2 = i2c.m_registerAddress;
  command.param3 = i2c.m_elementCount;
  command.timeoutMs = kCommandTimeoutMs;
  // Skipped for zero bytes, since memcpy must not be given a null pointer even for an empty copy.
  if (i2c.m_byteSize > 0) std::memcpy(command.data, source, i2c.m_byteSize);
  command.dataSize = i2c.m_byteSize;
  TZANTO_STATUS status = PerfomAndSendHWmonitorCommand(command);
  if (status != zantoSuccess) ZLOG_RETURNING(status);
  return status;
}
