/*
 * Turns a camera-library status number into text and reacts to a failing one. StatusToString
 * searches a table sorted by number, and the three reaction functions put its result into their
 * log lines and, in LogAndThrow, into the exception. They differ in what they do with success:
 * LogAndThrow takes the caller's word that the status is a failure, while the warning and the
 * wrapper check return at once for success. The table's order and length are checked while
 * compiling, since the search depends on the order. Nothing here keeps state between calls.
 */
#include "service/libnox_camera_zanto/status.h"

#include <algorithm>
#include <cstdio>
#include <iterator>

#include "core/logging/log_utils.h"
#include "service/common/exceptions.h"

namespace zanto {
namespace {

// One row of the table. The text already contains the number in brackets, so a hit is returned as
// it stands and nothing is formatted.
struct StatusName {
  int32_t status;
  const char* text;
};

// The names of the older interface generation the service links against, in ascending order;
// statuses only the current generation returns are shown as numbers.
constexpr StatusName kNames[] = {
    {0, "zantoSuccess (0)"},
    {1000, "zanto_ERROR_START (1000)"},
    {1010, "zantoFailure (1010)"},
    {1020, "zantoNullArgument (1020)"},
    {1030, "zantoWrongArgument (1030)"},
    {1040, "zantoOutOfMemory (1040)"},
    {1045, "zantoMemoryAllocationCBFailed (1045)"},
    {1050, "zantoValueNotValid (1050)"},
    {1060, "zantoValueOutOfRange (1060)"},
    {1070, "zantoTimeOut (1070)"},
    {1080, "zantoNotImplemented (1080)"},
    {1090, "zantoNotSupported (1090)"},
    {1100, "zantoNotInitialized (1100)"},
    {1110, "zantoValueNotFound (1110)"},
    {1120, "zantoAlreadyOpened (1120)"},
    {1130, "zantoDeviceNotConnected (1130)"},
    {1140, "zantoInvalidSyncScrope (1140)"},
    {1150, "zantoDeviceNotConfigured (1150)"},
    {1160, "zantoItemUnAvailable (1160)"},
    {1170, "zantoSupporedInInternalBuildOnly (1170)"},
    {1180, "zantoFWRevisionNotSupported (1180)"},
    {1190, "zantoBufferIsTooSmall (1190)"},
    {1210, "zantoCanNotSetCurrentProfile (1210)"},
    {1220, "zantoCanNotStartStream (1220)"},
    {1240, "zantoSecondStreamOfSameTypeNotAllowed (1240)"},
    {1250, "zantoDFUFailedOEMIDMissMatch (1250)"},
    {1260, "zantoObjectNotExist (1260)"},
    {1270, "zantoStreamOfSameTypeOlreadyExist (1270)"},
    {1280, "zantoCamInRecoveryFlashtoolRecommended (1280)"},
    {1290, "zantoCamMFCreateAttributesFailed (1290)"},
    {1300, "zantoCamMFCreateDeviceSourceActivate (1300)"},
    {1310, "zantoCamcreatDevice (1310)"},
    {1320, "zantoCamActivateCurrentHwColorConfigurationFailed (1320)"},
    {1330, "zantoCannotGetWinUsbMutex (1330)"},
    {1340, "zantoStreamHandleDoesNotPointToAnyStream (1340)"},
    {1350, "zantoClosingInProgressRequestIgnored (1350)"},
    {1360, "zantoCannotUnregisterColorWhenSyncIsRegistered (1360)"},
    {1370, "zantoCannotUnregisterDepthWhenSyncIsRegistered (1370)"},
    {1380, "zantoFirstSyncedIRFrameDropped (1380)"},
    {1390, "zantoFrameFailure (1390)"},
    {1400, "zantoColorDeviceNotConnected (1400)"},
    {1410, "zantoDepthDeviceNotConnected (1410)"},
    {1420, "zantoFailedToGetFWData (1420)"},
    {1430, "zantoFailedToEnableTimeStamp (1430)"},
    {1440, "zantoFailedToStartStreamLackOfHwResources (1440)"},
    {1500, "zantoPropertyNotInRange (1500)"},
    {1510, "zantoPropertyNotAutoCapable (1510)"},
    {1520, "zantoPropertyIsAuto (1520)"},
    {2000, "zantoFirmwareUpdateFailed (2000)"},
    {2010, "zantoInstallDriverFailed (2010)"},
    {2020, "zantoDFUmodeDetectedWhileNotExpected (2020)"},
    {2030, "zantoDFUGetStatusFailed (2030)"},
    {2040, "zantoDFUDeviceNotConnectedAfterDFU (2040)"},
    {2050, "zantoDFUTimeOutWhileTryingEnteringDFUMode (2050)"},
    {2060, "zantoDFUBadOEMInfoData (2060)"},
    {3010, "zantoOldCalibration (3010)"},
    {4001, "zanto_Firmware_ERROR_WrongCommand (4001)"},
    {4002, "zanto_Firmware_ERROR_StartNGEndAddr (4002)"},
    {4003, "zanto_Firmware_ERROR_AddressSpaceNotAligned (4003)"},
    {4004, "zanto_Firmware_ERROR_AddressSpaceTooSmall (4004)"},
    {4005, "zanto_Firmware_ERROR_MemoryAddrOverflow (4005)"},
    {4006, "zanto_Firmware_ERROR_WrongParameter (4006)"},
    {4007, "zanto_Firmware_ERROR_HWNotReady (4007)"},
    {4008, "zanto_Firmware_ERROR_I2CAccessFailed (4008)"},
    {4009, "zanto_Firmware_ERROR_NoExpectedUserAction (4009)"},
    {4010, "zanto_Firmware_ERROR_IntegrityError (4010)"},
    {4011, "zanto_Firmware_ERROR_NullOrZeroSizeString (4011)"},
    {4012, "zanto_Firmware_ERROR_GPIOPinNumberInvalid (4012)"},
    {4013, "zanto_Firmware_ERROR_GPIOPinDirectionInvalid (4013)"},
    {4014, "zanto_Firmware_ERROR_IlegalFlashAddress (4014)"},
    {4015, "zanto_Firmware_ERROR_IllegalUart2FlashSize (4015)"},
    {4016, "zanto_Firmware_ERROR_ParamsTableNotValid (4016)"},
    {4017, "zanto_Firmware_ERROR_ParamsTableIdNotValid (4017)"},
    {4018, "zanto_Firmware_ERROR_ParamsTableWrongExistingSize (4018)"},
    {4019, "zanto_Firmware_ERROR_WrongCRC (4019)"},
    {4020, "zanto_Firmware_ERROR_NotAuthorisedFlashWrite (4020)"},
    {4021, "zanto_Firmware_ERROR_NoDataToReturn (4021)"},
    {4022, "zanto_Firmware_ERROR_SpiReadFailed (4022)"},
    {4023, "zanto_Firmware_ERROR_SpiWriteFailed (4023)"},
    {4024, "zanto_Firmware_ERROR_SpiEraseSectorFailed (4024)"},
    {4025, "zanto_Firmware_ERROR_FlashTableisEmpty (4025)"},
    {4026, "zanto_Firmware_ERROR_MorvelaHumidityError (4026)"},
    {4027, "zanto_Firmware_ERROR_OacDisabled (4027)"},
    {4028, "zanto_Firmware_ERROR_I2cSeqDelay (4028)"},
    {4029, "zanto_Firmware_ERROR_CommandIsLocked (4029)"},
    {4030, "zanto_Firmware_ERROR_InvalidEeprom (4030)"},
    {4031, "zanto_Firmware_ERROR_ValueOutOfRange (4031)"},
    {4032, "zanto_Firmware_ERROR_InvalidDepthFormat (4032)"},
    {4033, "zanto_Firmware_ERROR_DepthFlowError (4033)"},
    {4034, "zanto_Firmware_ERROR_PmbEepromVersionNotSupported (4034)"},
    {4035, "zanto_Firmware_ERROR_PmbEepromIsEmpty (4035)"},
    {4036, "zanto_Firmware_ERROR_Timeout (4036)"},
    {4037, "zanto_Firmware_ERROR_ASICConfig (4037)"},
    {4038, "zanto_Firmware_ERROR_ASICPI (4038)"},
    {4039, "zanto_Firmware_ERROR_NotSafeCheckFailed (4039)"},
    {4040, "zanto_Firmware_ERROR_FlashRegionIsLocked (4040)"},
    {4200, "zanto_Acpi_ERROR_ACPIDeviceNotFound (4200)"},
    {4210, "zanto_Acpi_ERROR_SetPowerModeFailed (4210)"},
    {4220, "zanto_Acpi_ERROR_SetDFUModeFailed (4220)"},
    {4230, "zanto_Acpi_ERROR_ExitDFUModeFailed (4230)"},
    {4500, "zanto_Firmware_ERROR_etACTIVE (4500)"},
    {4501, "zanto_Firmware_ERROR_etMSAFE_S1_ERR (4501)"},
    {4502, "zanto_Firmware_ERROR_etI2C_SAFE_ERR (4502)"},
    {4503, "zanto_Firmware_ERROR_etFLASH_SAFE_ERR (4503)"},
    {4504, "zanto_Firmware_ERROR_etI2C_CFG_ERR (4504)"},
    {4505, "zanto_Firmware_ERROR_etI2C_EV_ERR (4505)"},
    {4506, "zanto_Firmware_ERROR_etHUMIDITY_ERR (4506)"},
    {4507, "zanto_Firmware_ERROR_etMSAFE_S0_ERR (4507)"},
    {4508, "zanto_Firmware_ERROR_etLD_ERR (4508)"},
    {4509, "zanto_Firmware_ERROR_etPI_ERR (4509)"},
    {4510, "zanto_Firmware_ERROR_etPJCLK_ERR (4510)"},
    {4511, "zanto_Firmware_ERROR_etOAC_ERR (4511)"},
    {4512, "zanto_Firmware_ERROR_etMORVELA_TEMPERATURE_ERR (4512)"},
    {4513, "zanto_Firmware_ERROR_END (4513)"},
    {4999, "zanto_ERROR_END (4999)"},
    {5000, "zanto_WARNING_START (5000)"},
    {5010, "zantoCameraAlreadyInitialized (5010)"},
    {5020, "zantoAlreadyExist (5020)"},
    {5030, "zantoRelativeIRImageToBeDropped (5030)"},
    {9999, "zanto_WARNING_END (9999)"},
};
// Pins the number of rows, so a row lost or added by accident stops the build. Change the figure
// together with the table.
static_assert(std::size(kNames) == 120);

// Compares each row with the one before it. Because of the >= a repeated number fails as well as a
// misplaced one, so each status has exactly one text.
constexpr bool Ascending() {
  for (size_t i = 1; i < std::size(kNames); ++i) {
    if (kNames[i - 1].status >= kNames[i].status) return false;
  }
  return true;
}
// The binary search in StatusToString gives wrong answers on an unsorted table without any other
// sign, so a new row must go in at its numeric place.
static_assert(Ascending());

}  // namespace

// Looks the number up by binary search and falls back to plain decimal text. For 1070 the search
// stops on the row of 1070 and returns "zantoTimeOut (1070)"; for 1200, which has no row, it stops
// on 1210, the numbers differ, and the result is "1200".
std::string StatusToString(Zanto::TZANTO_STATUS status) {
  const int32_t value = static_cast<int32_t>(status);
  // Finds the first row whose number is not below the value, which is either the exact row or the
  // next higher one. Hence the equality test that follows.
  const auto* it = std::lower_bound(std::begin(kNames), std::end(kNames), value,
                                    [](const StatusName& e, int32_t v) { return e.status < v; });
  // The end test has to come first: a value above 9999 leaves the iterator past the last row,
  // where it must not be read.
  if (it != std::end(kNames) && it->status == value) return it->text;
  // The longest 32-bit value, -2147483648, takes 11 characters and a terminator, so the text is
  // never cut.
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%d", value);
  return buffer;
}

// Does not test the status: it throws whatever it is given, success included, so the caller
// decides beforehand. The status text is joined on without a separator, so the caller's text must
// end with its own: "Open failed: " and 1070 give "Open failed: zantoTimeOut (1070)".
void Status::LogAndThrow(std::string text, Zanto::TZANTO_STATUS status) {
  text += StatusToString(status);
  TSSDK_LOG_TEXT(qvrlog::kError, text);
  // The exception carries the same text as the log line, plus the bare number for callers that
  // branch on it.
  throw nox::CameraStatusException(text, static_cast<int32_t>(status));
}

// Unlike LogAndThrow it returns quietly on success and puts a blank between the two texts, so the
// caller's text needs none at its end. It throws nothing for the status itself.
void Status::LogWarningOnZantoIssue(std::string text, Zanto::TZANTO_STATUS status) {
  if (status == Zanto::zantoSuccess) return;
  text += " " + StatusToString(status);
  TSSDK_LOG_TEXT(qvrlog::kWarn, text);
}

namespace detail {

// Any status but success counts as failing here, so a number from the warning range such as 5010
// throws too. The exception does not contain the original status; the log line is the one place
// that shows it.
void ThrowExceptionOnZantoError(Zanto::TZANTO_STATUS status, std::string text) {
  if (status == Zanto::zantoSuccess) return;
  // An empty text switches off the log line only; the throw below still happens. Callers that
  // expect a failure can use this to keep it out of the log.
  if (!text.empty()) {
    text += " status: " + StatusToString(status);
    TSSDK_LOG_TEXT(qvrlog::kError, text);
  }
  // These two get an exception type of their own, so a caller can tell a missing feature from a
  // failed device without comparing numbers.
  if (status == Zanto::zantoItemUnAvailable || status == Zanto::zantoNotSupported) {
    throw nox::ItemUnavailableException();
  }
  // The SDK's device-failed status; the caller's text stays in the log line only.
  throw nox::CameraStatusException(-201);
}

}  // namespace detail
}  // namespace zanto
