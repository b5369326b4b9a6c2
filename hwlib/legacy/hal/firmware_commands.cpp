// The firmware commands of the command channel: each one exchange, with its opcode, parameters
// and the decoding of its answer.
#include <cstring>

#include "hwlib/legacy/base/log_service.h"
#include "hwlib/legacy/hal/winusb_hal.h"

namespace {

constexpr const char* kUnit = "HAL_WinUsbHal";

// The fixed int32_t base lets an opcode convert implicitly to the parameter type of Send.
enum Opcode : int32_t {
  Opcode_GetMEMStemp = 0x0A,
  Opcode_ActivateDebugFormat = 0x0B,
  Opcode_EnableTimeStamp = 0x0C,
  Opcode_GetFWLastError = 0x0E,
  Opcode_GetExpectedCameras = 0x12,
  Opcode_CameraHWReset = 0x28,
  Opcode_GetIRLEM = 0x39,
  Opcode_GetGVD = 0x3B,
  Opcode_GetCalibrationAsRawData = 0x3D,
  Opcode_CheckConnectivityI2C = 0x4A,
  Opcode_CheckRGBConnect = 0x4B,
  Opcode_CheckDepthConnect = 0x4C,
  Opcode_GetIRtemp = 0x52,
  Opcode_GetColorIntegrationTime = 0x53,
  Opcode_GoToDFU = 0x80,
  Opcode_WriteVendorControlSet = 0xA6,
  Opcode_ReadVendorControlSet = 0xA7,
  Opcode_UpdateAsicCoefficients = 0xBC,
};

// The firmware answers in hundredths: a word of 3650 becomes 36.5.
constexpr float kMemsTemperatureScale = 100.0f;
// Added to a non-zero firmware error code to form the returned status: code 7 becomes 4507.
constexpr int kLastErrorBase = 4500;
constexpr int kI2CAnswerBytes = 8;
// Three 32-bit words: the first and last are read whole, the middle one byte by byte.
constexpr int kConnectAnswerBytes = 12;
// Matches the size of the buffer that the calibration readers in hal_base.cpp pass in.
constexpr int kRawCalibrationBytes = 800;

// Index counts 32-bit words, so index 2 reads bytes 8 to 11. The memcpy avoids an unaligned or
// wrongly typed read of the byte buffer; the bytes are taken in host order.
int32_t Word(const TZANTOCommandParameters& command, int index) {
  int32_t word;
  std::memcpy(&word, command.answerData + 4 * index, sizeof(word));
  return word;
}

// Decodes the answer of both the colour and the depth check. The length must be exactly 12 bytes,
// otherwise the result stays untouched. Success means the answer was decoded, not that the test
// passed: that is in testPassed.
TZANTO_STATUS ConnectResult(const TZANTOCommandParameters& command, ConnectivityRgbResult& result) {
  if (command.answerSize != kConnectAnswerBytes) {
    ZANTO_FAILURE_LINE(kUnit);
    return zantoFailure;
  }
  result.testPassed = Word(command, 0) != 0;
  // Bytes 4 to 6 are flags for "good", so they are inverted into the "failed" fields: a byte of 0
  // sets the field to true, any other value to false.
  result.physicalLinkFailed = command.answerData[4] == 0;
  result.lastLongPacketFailed = command.answerData[5] == 0;
  result.goodFrameFailed = command.answerData[6] == 0;
  result.statistics = Word(command, 2) != 0;
  return zantoSuccess;
}

}  // namespace

// The shared path of the built-in commands. It fills in the opcode, both parameters and the
// time-out, and leaves sendOnly, data and dataSize alone, so a caller sets those beforehand. The
// answer comes back in the same command object, which is why each caller starts from a fresh,
// zeroed one.
TZANTO_STATUS WinUsbHal::Send(TZANTOCommandParameters& command, int32_t opcode, int32_t param1,
                              int32_t param2) {
  command.opcode = opcode;
  command.param1 = param1;
  command.param2 = param2;
  // Replaces any time-out the caller put into the command.
  command.timeoutMs = kBuiltInCommandTimeoutMs;
  const TZANTO_STATUS status = PerfomAndSendHWmonitorCommand(command);
  if (status != zantoSuccess) ZANTO_FAILURE_LINE(kUnit);
  return status;
}

TZANTO_STATUS WinUsbHal::GetMEMStemp(float& temperature) {
  TZANTOCommandParameters command{};
  const TZANTO_STATUS status = Send(command, Opcode_GetMEMStemp);
  // On failure the caller's temperature is left unchanged.
  if (status == zantoSuccess)
    temperature = static_cast<float>(Word(command, 0)) / kMemsTemperatureScale;
  return status;
}

TZANTO_STATUS WinUsbHal::ActivateDebugFormat(bool on) {
  TZANTOCommandParameters command{};
  return Send(command, Opcode_ActivateDebugFormat, on ? 1 : 0);
}

// The parameters go out in the opposite order to the arguments: depth first, colour second. Colour
// alone (true, false) is sent as 0, 1.
TZANTO_STATUS WinUsbHal::EnableTimeStamp(bool color, bool depth) {
  TZANTOCommandParameters command{};
  return Send(command, Opcode_EnableTimeStamp, depth ? 1 : 0, color ? 1 : 0);
}

// The status carries the firmware's error code. A failed exchange returns its own status; after a
// good one, code 0 gives success and any other code is offset by 4500, so the result need not be a
// named enumerator.
TZANTO_STATUS WinUsbHal::GetFWLastError() {
  TZANTOCommandParameters command{};
  const TZANTO_STATUS status = Send(command, Opcode_GetFWLastError);
  if (status != zantoSuccess) return status;
  const int32_t code = Word(command, 0);
  return code == 0 ? zantoSuccess : static_cast<TZANTO_STATUS>(kLastErrorBase + code);
}

TZANTO_STATUS WinUsbHal::GetExpectedCameras(int& expected) {
  CameraLine("WinUsbHal::GetExpectedCameras");
  TZANTOCommandParameters command{};
  const TZANTO_STATUS status = Send(command, Opcode_GetExpectedCameras);
  if (status != zantoSuccess) return status;
  // The flags sit in bytes 1 and 2 of the answer; byte 0 is not used.
  const int8_t first = static_cast<int8_t>(command.answerData[1]);
  const int8_t second = static_cast<int8_t>(command.answerData[2]);
  // Packs the two values as bits 0 and 1: first 1 and second 0 give 1, first 0 and second 1 give
  // 2, both 1 give 3.
  expected = (second * 2) | first;
  return zantoSuccess;
}

TZANTO_STATUS WinUsbHal::CameraHWReset() {
  TZANTOCommandParameters command{};
  // Must be set before Send, which passes this field on unchanged.
  command.sendOnly = true;
  return Send(command, Opcode_CameraHWReset);
}

TZANTO_STATUS WinUsbHal::GetIRLEM(bool& on) {
  TZANTOCommandParameters command{};
  const TZANTO_STATUS status = Send(command, Opcode_GetIRLEM);
  if (status != zantoSuccess) return status;
  // An exchange can succeed with an empty answer. That case gets its own status, so that the
  // zeroed buffer is not reported as "off".
  if (command.answerSize <= 0) {
    ZANTO_FAILURE_LINE(kUnit);
    return zantoFailedToGetFWData;
  }
  on = command.answerData[0] != 0;
  return zantoSuccess;
}

TZANTO_STATUS WinUsbHal::GetGVD(TGVDInfo& gvd) {
  CameraLine("WinUsbHal::GetGVD");
  TZANTOCommandParameters command{};
  const TZANTO_STATUS status = Send(command, Opcode_GetGVD);
  if (status != zantoSuccess) return status;
  // A shorter answer would leave part of the record as the caller had it.
  if (command.answerSize < static_cast<int32_t>(sizeof(TGVDInfo))) {
    ZANTO_FAILURE_LINE(kUnit);
    return zantoFailure;
  }
  std::memcpy(&gvd, command.answerData, sizeof(gvd));
  const int32_t revision[4] = {kLibraryRevision.major, kLibraryRevision.minor,
                               kLibraryRevision.build, kLibraryRevision.revision};
  // The camera's record is overwritten here with this library's own revision, so this copy has to
  // follow the one above.
  std::memcpy(gvd.DllRevision, revision, sizeof(revision));
  return zantoSuccess;
}

// Success covers the exchange only. A short answer leaves raw untouched and still succeeds, so a
// caller must check size as well. The buffer needs room for 800 bytes. An answer of 1000 bytes
// copies 800 but reports 1000, so size is not the number of bytes written.
TZANTO_STATUS WinUsbHal::GetCalibrationAsRawData(unsigned char* raw, int& size) {
  TZANTOCommandParameters command{};
  const TZANTO_STATUS status = Send(command, Opcode_GetCalibrationAsRawData);
  if (status != zantoSuccess) return status;
  // Only a whole table is copied; the size tells a short one (the HAL base refuses it).
  if (command.answerSize >= kRawCalibrationBytes)
    std::memcpy(raw, command.answerData, kRawCalibrationBytes);
  size = command.answerSize;
  return zantoSuccess;
}

TZANTO_STATUS WinUsbHal::CheckConnectivityI2CResult(ConnectivityI2CResult& result) {
  TZANTOCommandParameters command{};
  const TZANTO_STATUS status = Send(command, Opcode_CheckConnectivityI2C);
  if (status != zantoSuccess) return status;
  // The length must match exactly; a longer answer is refused as well as a shorter one.
  if (command.answerSize != kI2CAnswerBytes) {
    ZANTO_FAILURE_LINE(kUnit);
    return zantoFailure;
  }
  std::memcpy(&result, command.answerData, sizeof(result));
  return zantoSuccess;
}

TZANTO_STATUS WinUsbHal::CheckRGBCconnect(unsigned value, ConnectivityRgbResult& result) {
  TZANTOCommandParameters command{};
  const TZANTO_STATUS status = Send(command, Opcode_CheckRGBConnect, static_cast<int32_t>(value));
  return status != zantoSuccess ? status : ConnectResult(command, result);
}

// Differs from the colour check in its opcode alone; the answer has the same layout and goes
// through the same decoder.
TZANTO_STATUS WinUsbHal::CheckDepthCconnect(unsigned value, ConnectivityDepthResult& result) {
  TZANTOCommandParameters command{};
  const TZANTO_STATUS status = Send(command, Opcode_CheckDepthConnect, static_cast<int32_t>(value));
  return status != zantoSuccess ? status : ConnectResult(command, result);
}

TZANTO_STATUS WinUsbHal::GetIRtemp(int& temperature) {
  TZANTOCommandParameters command{};
  const TZANTO_STATUS status = Send(command, Opcode_GetIRtemp);
  // The word is used unscaled, unlike the MEMS temperature.
  if (status == zantoSuccess) temperature = Word(command, 0);
  return status;
}

TZANTO_STATUS WinUsbHal::GetCurrentColorIntegrationTime(int& time) {
  CameraLine("WinUsbHal::GetCurrentColorIntegrationTime");
  // Cleared first, so a failed read leaves 0 and not the caller's old value.
  time = 0;
  TZANTOCommandParameters command{};
  const TZANTO_STATUS status = Send(command, Opcode_GetColorIntegrationTime);
  if (status == zantoSuccess) time = Word(command, 0);
  return status;
}

TZANTO_STATUS WinUsbHal::GoToDFU() {
  TZANTOCommandParameters command{};
  // Set before Send for the same reason as in CameraHWReset.
  command.sendOnly = true;
  return Send(command, Opcode_GoToDFU);
}

// The table travels as the data block and its checksum as the second parameter, with the first
// fixed at 0. The checksum is not computed here: the caller must supply the one that belongs to
// exactly these bytes.
TZANTO_STATUS WinUsbHal::WriteVendorControlSet(TCtrlContainerTable table, unsigned crc) {
  TZANTOCommandParameters command{};
  std::memcpy(command.data, &table, sizeof(table));
  command.dataSize = sizeof(table);
  return Send(command, Opcode_WriteVendorControlSet, 0, static_cast<int32_t>(crc));
}

// The copy length is clamped between 0 and the table size, so a negative or oversized answerSize
// cannot overrun either side. A short answer leaves the tail of the table as the caller had it, so
// callers pass a zeroed table.
TZANTO_STATUS WinUsbHal::ReadVendorControlSet(TCtrlContainerTable& table) {
  TZANTOCommandParameters command{};
  const TZANTO_STATUS status = Send(command, Opcode_ReadVendorControlSet);
  // A firmware error still delivers its data, which is copied all the same.
  const int32_t bytes = std::min<int32_t>(std::max<int32_t>(command.answerSize, 0), sizeof(table));
  std::memcpy(&table, command.answerData, bytes);
  return status;
}

// Reads IR first, then MEMS. If IR fails, MEMS is not tried and both fields keep their initial
// values; if MEMS fails, the IR value is kept although the status is an error.
TZANTO_STATUS WinUsbHal::ReadTemperatures(TemperatureData& temperatures) {
  temperatures = TemperatureData{};
  int ir = 0;
  TZANTO_STATUS status = GetIRtemp(ir);
  if (status != zantoSuccess) {
    ZANTO_FAILURE_LINE(kUnit);
    return status;
  }
  temperatures.irTemperature = static_cast<float>(ir);
  status = GetMEMStemp(temperatures.memsTemperature);
  if (status != zantoSuccess) ZANTO_FAILURE_LINE(kUnit);
  return status;
}

// Chooses the firmware's table from mode and resolution: Z at 640x480 gives CalibTable_Z_640x480.
// On failure the output is not written, so the status must be checked before the table is used.
TZANTO_STATUS WinUsbHal::ConvertResToFWformat(ZantoTools::DepthMode mode,
                                              TSurfaceResolution resolution, ETCalibTable& table) {
  const bool z = mode == ZantoTools::DepthMode_Z;
  if (!z && mode != ZantoTools::DepthMode_R) return zantoFailure;
  switch (resolution) {
    case Res_640x240:
      table = z ? CalibTable_Z_640x240 : CalibTable_R_640x240;
      return zantoSuccess;
    case Res_640x480:
      table = z ? CalibTable_Z_640x480 : CalibTable_R_640x480;
      return zantoSuccess;
    case Res_640x360:
      table = z ? CalibTable_Z_640x360 : CalibTable_R_640x360;
      return zantoSuccess;
    default:
      CameraLine(z ? "ConvertResToFWformat: DepthMode_Z - failure"
                   : "ConvertResToFWformat: DepthMode_R - failure");
      return zantoFailure;
  }
}

// False both when no source was set and when the source has no current depth profile.
bool WinUsbHal::CurrentDepthProfile(TZANTOStreamProfile& profile) {
  return m_depthProfileSource && m_depthProfileSource(profile);
}

// The Z or R mode comes from the current depth profile, so a depth stream profile must exist,
// while the resolution is the caller's and is not compared with that profile. The coefficients go
// out as data and the chosen table as the first parameter.
TZANTO_STATUS WinUsbHal::UpdateAsicCoeficiants(AsicCoefficiants* coefficients, int resolution) {
  // These two values are compared with the profile's depth format: 5050 selects the same tables as
  // DepthFormat_Z, 5060 the same as DepthFormat_R.
  constexpr int32_t kDepthFormatZI24 = 5050;
  constexpr int32_t kDepthFormatRI24 = 5060;
  TZANTOStreamProfile profile{};
  if (!coefficients || !CurrentDepthProfile(profile)) {
    ZANTO_FAILURE_LINE(kUnit);
    return zantoFailure;
  }
  ZantoTools::DepthMode mode;
  if (profile.depthFormat == DepthFormat_Z || profile.depthFormat == kDepthFormatZI24) {
    mode = ZantoTools::DepthMode_Z;
  } else if (profile.depthFormat == DepthFormat_R || profile.depthFormat == kDepthFormatRI24) {
    mode = ZantoTools::DepthMode_R;
  } else {
    ZANTO_FAILURE_LINE(kUnit);
    return zantoFailure;
  }
  ETCalibTable table;
  TZANTO_STATUS status =
      ConvertResToFWformat(mode, static_cast<TSurfaceResolution>(resolution), table);
  if (status != zantoSuccess) {
    ZANTO_FAILURE_LINE(kUnit);
    return status;
  }
  TZANTOCommandParameters command{};
  std::memcpy(command.data, coefficients, sizeof(*coefficients));
  command.dataSize = sizeof(*coefficients);
  return Send(command, Opcode_UpdateAsicCoefficients, table);
}
