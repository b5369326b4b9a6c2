// Name texts of statuses, stream formats and the hardware-layer enumerations, as log lines show
// them.
#include <gtest/gtest.h>

#include <set>
#include <sstream>

#include "hwlib/api/hal_types.h"
#include "hwlib/api/stream_formats.h"
#include "hwlib/api/zanto_status.h"
#include "tests/hwlib/api/log_capture.h"
#include "tests/support/test_support.h"

using namespace Zanto;

namespace {

// Compares the text that ToString and the stream operators give for statuses, formats, properties
// and camera parts with literal tables. Status rows hold a number that the test casts to the
// enumeration and converts itself, whereas FormatCase rows hold a text already converted, so that
// one fixture can serve many enumerations. A value with a name prints that name, aliases are
// joined by "/", and other values print their type and number. The remaining tests send the values
// through the log macros and read the messages back from a LogCapture.
struct NameCase {
  // A plain number rather than the enumeration, so the tables can also hold values that no
  // enumerator has.
  int32_t value;
  // The complete expected text, including the "/" between names that share the value.
  const char* text;
};

// Every value that has a name; enumerators sharing a value share one text joined by "/".
const NameCase kStatusNames[] = {
    {0, "zantoSuccess"},
    {1000, "zanto_ERROR_START"},
    {1010, "zantoFailure"},
    {1020, "zantoNullArgument"},
    {1030, "zantoWrongArgument"},
    {1040, "zantoOutOfMemory"},
    {1045, "zantoMemoryAllocationCBFailed"},
    {1050, "zantoValueNotValid"},
    {1060, "zantoValueOutOfRange"},
    {1070, "zantoTimeOut"},
    {1080, "zantoNotImplemented"},
    {1090, "zantoNotSupported"},
    {1100, "zantoNotInitialized"},
    {1110, "zantoValueNotFound"},
    {1120, "zantoAlreadyOpened"},
    {1130, "zantoDeviceNotConnected"},
    {1140, "zantoInvalidSyncScrope"},
    {1150, "zantoDeviceNotConfigured"},
    {1160, "zantoItemUnAvailable"},
    {1170, "zantoSupporedInInternalBuildOnly"},
    {1180, "zantoFWRevisionNotSupported"},
    {1190, "zantoBufferIsTooSmall"},
    {1210, "zantoCanNotSetCurrentProfile"},
    {1220, "zantoCanNotStartStream"},
    {1240, "zantoSecondStreamOfSameTypeNotAllowed"},
    {1250, "zantoDFUFailedOEMIDMissMatch"},
    {1260, "zantoObjectNotExist"},
    {1270, "zantoStreamOfSameTypeOlreadyExist"},
    {1280, "zantoCamInRecoveryFlashtoolRecommended"},
    {1290, "zantoCamMFCreateAttributesFailed"},
    {1300, "zantoCamMFCreateDeviceSourceActivate"},
    {1310, "zantoCamcreatDevice"},
    {1320, "zantoCamActivateCurrentHwColorConfigurationFailed"},
    {1330, "zantoCannotGetWinUsbMutex"},
    {1340, "zantoStreamHandleDoesNotPointToAnyStream"},
    {1350, "zantoClosingInProgressRequestIgnored"},
    {1360, "zantoCannotUnregisterColorWhenSyncIsRegistered"},
    {1370, "zantoCannotUnregisterDepthWhenSyncIsRegistered"},
    {1380, "zantoFirstSyncedIRFrameDropped"},
    {1390, "zantoFrameFailure"},
    {1400, "zantoColorDeviceNotConnected"},
    {1410, "zantoDepthDeviceNotConnected"},
    {1420, "zantoFailedToGetFWData"},
    {1430, "zantoFailedToEnableTimeStamp"},
    {1440, "zantoFailedToStartStreamLackOfHwResources"},
    {1450, "zantoFailedToRegisterErrorEvents"},
    {1460, "zantoExposurePriorityWasChangedToApplySyncMode"},
    {1470, "zantoTempraryFailureTryToRecallFunction"},
    {1480, "zantoCameraNotFound"},
    {1500, "zantoPropertyNotInRange"},
    {1510, "zantoPropertyNotAutoCapable"},
    {1520, "zantoPropertyIsAuto"},
    {2000, "zantoFirmwareUpdateFailed"},
    {2010, "zantoInstallDriverFailed"},
    {2020, "zantoDFUmodeDetectedWhileNotExpected"},
    {2030, "zantoDFUGetStatusFailed"},
    {2040, "zantoDFUDeviceNotConnectedAfterDFU"},
    {2050, "zantoDFUTimeOutWhileTryingEnteringDFUMode"},
    {2060, "zantoDFUBadOEMInfoData"},
    {3010, "zantoOldCalibration"},
    {4001, "zanto_Firmware_ERROR_WrongCommand"},
    {4002, "zanto_Firmware_ERROR_StartNGEndAddr"},
    {4003, "zanto_Firmware_ERROR_AddressSpaceNotAligned"},
    {4004, "zanto_Firmware_ERROR_AddressSpaceTooSmall"},
    {4005, "zanto_Firmware_ERROR_MemoryAddrOverflow"},
    {4006, "zanto_Firmware_ERROR_WrongParameter"},
    {4007, "zanto_Firmware_ERROR_HWNotReady"},
    {4008, "zanto_Firmware_ERROR_I2CAccessFailed"},
    {4009, "zanto_Firmware_ERROR_NoExpectedUserAction"},
    {4010, "zanto_Firmware_ERROR_IntegrityError"},
    {4011, "zanto_Firmware_ERROR_NullOrZeroSizeString"},
    {4012, "zanto_Firmware_ERROR_GPIOPinNumberInvalid"},
    {4013, "zanto_Firmware_ERROR_GPIOPinDirectionInvalid"},
    {4014, "zanto_Firmware_ERROR_IlegalFlashAddress"},
    {4015, "zanto_Firmware_ERROR_IllegalUart2FlashSize"},
    {4016, "zanto_Firmware_ERROR_ParamsTableNotValid"},
    {4017, "zanto_Firmware_ERROR_ParamsTableIdNotValid"},
    {4018, "zanto_Firmware_ERROR_ParamsTableWrongExistingSize"},
    {4019, "zanto_Firmware_ERROR_WrongCRC"},
    {4020, "zanto_Firmware_ERROR_NotAuthorisedFlashWrite"},
    {4021, "zanto_Firmware_ERROR_NoDataToReturn"},
    {4022, "zanto_Firmware_ERROR_SpiReadFailed"},
    {4023, "zanto_Firmware_ERROR_SpiWriteFailed"},
    {4024, "zanto_Firmware_ERROR_SpiEraseSectorFailed"},
    {4025, "zanto_Firmware_ERROR_FlashTableisEmpty"},
    {4026, "zanto_Firmware_ERROR_MorvelaHumidityError"},
    {4027, "zanto_Firmware_ERROR_OacDisabled"},
    {4028, "zanto_Firmware_ERROR_I2cSeqDelay"},
    {4029, "zanto_Firmware_ERROR_CommandIsLocked"},
    {4030, "zanto_Firmware_ERROR_InvalidEeprom"},
    {4031, "zanto_Firmware_ERROR_ValueOutOfRange"},
    {4032, "zanto_Firmware_ERROR_InvalidDepthFormat"},
    {4033, "zanto_Firmware_ERROR_DepthFlowError"},
    {4034,
     "zanto_Firmware_ERROR_PmbEepromVersionNotSupported/"
     "zanto_Firmware_ERROR_PmbVersionNotSupported"},
    {4035, "zanto_Firmware_ERROR_PmbEepromIsEmpty/zanto_Firmware_ERROR_PmbIsEmpty"},
    {4036, "zanto_Firmware_ERROR_Timeout"},
    {4037, "zanto_Firmware_ERROR_ASICConfig"},
    {4038, "zanto_Firmware_ERROR_ASICPI"},
    {4039, "zanto_Firmware_ERROR_NotSafeCheckFailed"},
    {4040, "zanto_Firmware_ERROR_FlashRegionIsLocked"},
    {4041, "zanto_Firmware_ERROR_SummingEventTimeout"},
    {4042, "zanto_Firmware_ERROR_MorvelaTemperature"},
    {4043, "zanto_Firmware_ERROR_MorvelaWaitNoErrorFail"},
    {4044, "zanto_Firmware_ERROR_MorvelaOACStableFail"},
    {4045, "zanto_Firmware_ERROR_PellorNoFrames"},
    {4046, "zanto_Firmware_ERROR_VerifyOtp"},
    {4047, "zanto_Firmware_ERROR_NotEnoughSamples"},
    {4048, "zanto_Firmware_ERROR_MorvelaMSafeOnStart"},
    {4049, "zanto_Firmware_ERROR_SDSCorrupted"},
    {4050, "zanto_Firmware_ERROR_SDSVerifyFailed"},
    {4051, "zanto_Firmware_ERROR_IllegalHwState"},
    {4200, "zanto_Acpi_ERROR_ACPIDeviceNotFound"},
    {4210, "zanto_Acpi_ERROR_SetPowerModeFailed"},
    {4220, "zanto_Acpi_ERROR_SetDFUModeFailed"},
    {4230, "zanto_Acpi_ERROR_ExitDFUModeFailed"},
    {4500, "zanto_Firmware_ERROR_etACTIVE"},
    {4501, "zanto_Firmware_ERROR_etMSAFE_S1_ERR"},
    {4502, "zanto_Firmware_ERROR_etI2C_SAFE_ERR"},
    {4503, "zanto_Firmware_ERROR_etFLASH_SAFE_ERR"},
    {4504, "zanto_Firmware_ERROR_etI2C_CFG_ERR"},
    {4505, "zanto_Firmware_ERROR_etI2C_EV_ERR"},
    {4506, "zanto_Firmware_ERROR_etHUMIDITY_ERR"},
    {4507, "zanto_Firmware_ERROR_etMSAFE_S0_ERR"},
    {4508, "zanto_Firmware_ERROR_etLD_ERR"},
    {4509, "zanto_Firmware_ERROR_etPI_ERR"},
    {4510, "zanto_Firmware_ERROR_etPJCLK_ERR"},
    {4511, "zanto_Firmware_ERROR_etOAC_ERR"},
    {4512, "zanto_Firmware_ERROR_etMORVELA_TEMPERATURE_ERR"},
    {4513, "zanto_Firmware_etCONTINUE_SAFE_ERROR/zanto_Firmware_ERROR_etCONTINUE_SAFE_ERROR"},
    {4514, "zanto_Firmware_etPELLOR_HUNG/zanto_Firmware_ERROR_etPELLOR_HUNG"},
    {4515, "zanto_Firmware_etPELLOR_CONTINUES_HUNG/zanto_Firmware_ERROR_etPELLOR_CONTINUES_HUNG"},
    {4516, "zanto_Firmware_ERROR_etPJ_EYESAFETY_CHKRHARD"},
    {4517, "zanto_Firmware_ERROR_etMIPI_PCAM_ERR"},
    {4518, "zanto_Firmware_ERROR_etMIPI_TCAM_ERR"},
    {4519, "zanto_Firmware_ERROR_END"},
    {4999, "zanto_ERROR_END"},
    {5000, "zanto_WARNING_START"},
    {5010, "zantoCameraAlreadyInitialized"},
    {5020, "zantoAlreadyExist"},
    {5030, "zantoRelativeIRImageToBeDropped"},
    {9999, "zanto_WARNING_END"},
    {10000, "Last"},
};

// The two status tests have separate fixtures because gtest runs each TEST_P of a fixture with all
// parameter sets instantiated for it.
class StatusNameTest : public testing::TestWithParam<NameCase> {};

// The cast goes from number to name, so a renumbered enumerator fails here even if its text is
// unchanged.
TEST_P(StatusNameTest, NamesEveryValue) {
  EXPECT_EQ(ToString(static_cast<TZANTO_STATUS>(GetParam().value)), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(
    AllStatuses, StatusNameTest, testing::ValuesIn(kStatusNames), [](const auto& info) {
      // The test name is built from the text up to the first "/", or from the whole text when
      // there is none, since find then returns npos. Row 4035 uses
      // "zanto_Firmware_ERROR_PmbEepromIsEmpty" and the suffix 4035. The number keeps the names
      // distinct, which gtest requires within an instantiation.
      return tstest::ReadableName(
                 std::string(info.param.text).substr(0, std::string(info.param.text).find('/'))) +
             "_" + tstest::ReadableName(std::to_string(info.param.value));
    });

// Counts through a set, so a row entered twice adds nothing. A new named status needs both a row
// in the table and a new total here; a row dropped by accident makes the total too small.
TEST(StatusNames, TableHoldsOneHundredFortyTwoDistinctValues) {
  std::set<int32_t> values;
  for (const auto& c : kStatusNames) values.insert(c.value);
  EXPECT_EQ(values.size(), 142u);
}

// ToString sees a number and cannot tell which of two names the caller wrote. The joined texts in
// the table are right as long as these pairs stay equal; if one is renumbered, its row has to be
// split in two.
TEST(StatusNames, AliasesShareTheirValue) {
  EXPECT_EQ(zanto_Firmware_ERROR_PmbEepromVersionNotSupported,
            zanto_Firmware_ERROR_PmbVersionNotSupported);
  EXPECT_EQ(zanto_Firmware_ERROR_PmbEepromIsEmpty, zanto_Firmware_ERROR_PmbIsEmpty);
  EXPECT_EQ(zanto_Firmware_etCONTINUE_SAFE_ERROR, zanto_Firmware_ERROR_etCONTINUE_SAFE_ERROR);
  EXPECT_EQ(zanto_Firmware_etPELLOR_HUNG, zanto_Firmware_ERROR_etPELLOR_HUNG);
  EXPECT_EQ(zanto_Firmware_etPELLOR_CONTINUES_HUNG, zanto_Firmware_ERROR_etPELLOR_CONTINUES_HUNG);
}

// Holes between named values (1200 and 1230), the numbers just beside a range (4000 and 4052), and
// values beyond both ends. The smallest int is written as a subtraction because 2147483648 does
// not fit in an int, so the minus sign would be applied to a literal of a wider type.
const NameCase kUnnamedStatuses[] = {
    {1200, "(Zanto::TZANTO_STATUS)1200"},
    {1230, "(Zanto::TZANTO_STATUS)1230"},
    {1490, "(Zanto::TZANTO_STATUS)1490"},
    {4000, "(Zanto::TZANTO_STATUS)4000"},
    {4052, "(Zanto::TZANTO_STATUS)4052"},
    {-5, "(Zanto::TZANTO_STATUS)-5"},
    {1, "(Zanto::TZANTO_STATUS)1"},
    {10001, "(Zanto::TZANTO_STATUS)10001"},
    {-2147483647 - 1, "(Zanto::TZANTO_STATUS)-2147483648"},
};

class UnnamedStatusTest : public testing::TestWithParam<NameCase> {};

// The fallback keeps the sign and prints in decimal, so an unexpected status in a log line can
// still be traced to its number.
TEST_P(UnnamedStatusTest, FallsBackToTypeAndNumber) {
  EXPECT_EQ(ToString(static_cast<TZANTO_STATUS>(GetParam().value)), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(Gaps, UnnamedStatusTest, testing::ValuesIn(kUnnamedStatuses),
                         [](const auto& info) {
                           // Test names may hold letters, digits and underscores, so a number such
                           // as -5 goes through ReadableName first. The prefix keeps the name from
                           // starting with a digit.
                           return "Value" + tstest::ReadableName(std::to_string(info.param.value));
                         });

// An answer of -45 thus stands for status 4045. The sums are written out here, so the test pins
// the names at those numbers and does not exercise the code that converts an answer.
TEST(StatusNames, FirmwareAnswerWordsMapIntoTheFirmwareRange) {
  // The firmware answers a failed command with -n: status 4000 + n.
  EXPECT_EQ(ToString(static_cast<TZANTO_STATUS>(4000 + 45)), "zanto_Firmware_ERROR_PellorNoFrames");
  EXPECT_EQ(ToString(static_cast<TZANTO_STATUS>(4000 + 1)), "zanto_Firmware_ERROR_WrongCommand");
}

// The statuses are unscoped enumerations, which would print as bare numbers if the stream operator
// were not found. The messages place a status last, first and after other values, since the macro
// has to accept it in any of these positions.
TEST(StatusNames, LogMessageCarriesTheName) {
  LogCapture capture;
  const TZANTO_STATUS status = zantoDeviceNotConnected;
  ZLOG_WARN("Returning with status " << status);
  ZLOG_WARN(status << " then " << 7 << " " << zantoFailure);
  EXPECT_TRUE(capture.Has("WARN", "Returning with status zantoDeviceNotConnected"));
  EXPECT_TRUE(capture.Has("WARN", "zantoDeviceNotConnected then 7 zantoFailure"));
  // An ordinary stream outside the log macros must give the same fallback text.
  std::ostringstream os;
  os << static_cast<TZANTO_STATUS>(-5);
  EXPECT_EQ(os.str(), "(Zanto::TZANTO_STATUS)-5");
}

TEST(StatusNames, LogLocationIsBareFileSignatureAndLine) {
  LogCapture capture;
  // The expected number is that of the statement directly below, so nothing may be put between the
  // two, not even a comment or a blank line.
  const int line = __LINE__ + 1;
  ZLOG_ERROR("located");
  const auto lines = capture.Lines();
  // Fatal, because the checks below index the first entry. It also shows that one macro call makes
  // one message.
  ASSERT_EQ(lines.size(), 1u);
  // The name without directories, so the expectation does not depend on where the sources are
  // built.
  EXPECT_EQ(lines[0].file, "names_test.cpp");
  EXPECT_EQ(lines[0].line, line);
  // TEST puts its code in a method called TestBody. The check searches for that part because the
  // spelling of the full signature differs between compilers.
  EXPECT_NE(lines[0].method.find("TestBody"), std::string::npos);
}

// Log arguments must be evaluated after the level check, not before it. Callers can then put
// costly expressions in debug messages, but must not rely on side effects inside them.
TEST(StatusNames, DisabledLevelBuildsNoMessage) {
  LogCapture capture;
  // With the level at ERROR the debug call below is off and the error call is on.
  LogService::Instance().GetLogger()->setLevel(log4cxx::Level::getError());
  int built = 0;
  // Counts its own evaluations. If the disabled message were built too, the counter would reach 2
  // and the second message would read "always 2".
  auto touch = [&]() { return ++built; };
  ZLOG_DEBUG("never " << touch());
  ZLOG_ERROR("always " << touch());
  // The logger is shared by the whole process, so the level has to be undone here. A null level
  // removes the logger's own setting and lets it inherit from its parent again.
  LogService::Instance().GetLogger()->setLevel(nullptr);
  EXPECT_EQ(built, 1);
  EXPECT_TRUE(capture.Has("ERROR", "always 1"));
}

// Stream formats.

struct FormatCase {
  // Holds the result of ToString, not the value: the rows come from different enumeration types,
  // and overload resolution has to happen where each row is written.
  std::string text;
  const char* expected;
};

// Used by two instantiations, Formats and HalEnumerations, whose prefixes keep their tests apart.
class FormatNameTest : public testing::TestWithParam<FormatCase> {};

// The conversion already ran when the row was built, so the body just compares. The fallback
// number is decimal even where the row is written in hex: Property 0x4000001 prints as 67108865.
// The type is printed as it is qualified, so Property carries "Zanto::" and TCamType does not.
TEST_P(FormatNameTest, PrintsNameOrFallback) { EXPECT_EQ(GetParam().text, GetParam().expected); }

// Having an enumerator does not imply having a text: DepthFormat_Calibration,
// DepthFormat_RawUint16 and DepthFormat_ZV40 are declared, yet print as type and number. The end
// markers DepthFormat_Last and Res_Count do print their names.
INSTANTIATE_TEST_SUITE_P(
    Formats, FormatNameTest,
    testing::Values(
        FormatCase{ToString(ColorFormat_None), "ColorFormat_None"},
        FormatCase{ToString(ColorFormat_INV_RAW16), "ColorFormat_INV_RAW16"},
        FormatCase{ToString(static_cast<TColorFormat>(7)), "(Zanto::TColorFormat)7"},
        FormatCase{ToString(static_cast<TColorFormat>(-1)), "(Zanto::TColorFormat)-1"},
        FormatCase{ToString(DepthFormat_R), "DepthFormat_R"},
        FormatCase{ToString(DepthFormat_HighFPSIntensity),
                   "DepthFormat_HighFPSIntensity8bpp/DepthFormat_HighFPSIntensity"},
        FormatCase{ToString(DepthFormat_RelativeIR), "DepthFormat_RelativeIR"},
        FormatCase{ToString(DepthFormat_Last), "DepthFormat_Last"},
        FormatCase{ToString(static_cast<TDepthFormat>(3)), "(Zanto::TDepthFormat)3"},
        FormatCase{ToString(DepthFormat_Calibration), "(Zanto::TDepthFormat)5020"},
        FormatCase{ToString(DepthFormat_RawUint16), "(Zanto::TDepthFormat)5030"},
        FormatCase{ToString(DepthFormat_ZV40), "(Zanto::TDepthFormat)5100"},
        FormatCase{ToString(static_cast<TDepthFormat>(-4)), "(Zanto::TDepthFormat)-4"},
        FormatCase{ToString(Res_320x180), "Res_320x180"},
        FormatCase{ToString(Res_1920x1080), "Res_1920x1080"},
        FormatCase{ToString(Res_Count), "Res_Count"},
        FormatCase{ToString(static_cast<TSurfaceResolution>(12)), "(Zanto::TSurfaceResolution)12"},
        FormatCase{ToString(IntensityAddition_8BPP_UINT8), "IntensityAddition_8BPP_UINT8"},
        FormatCase{ToString(static_cast<TIntensityAdditionType>(2)),
                   "(Zanto::TIntensityAdditionType)2"}),
    [](const auto& info) {
      // The index is appended because different expected texts could become equal once
      // ReadableName has made them fit for a test name.
      return tstest::ReadableName(info.param.expected) + "_" + std::to_string(info.index);
    });

// Properties, hardware output formats and camera parts.

INSTANTIATE_TEST_SUITE_P(
    HalEnumerations, FormatNameTest,
    testing::Values(
        FormatCase{ToString(ZANTO_PROPERTY_COLOR_EXPOSURE), "ZANTO_PROPERTY_COLOR_EXPOSURE"},
        FormatCase{ToString(ZANTO_PROPERTY_COLOR_FOCAL_LENGTH_IN_PIXELS_X),
                   "ZANTO_PROPERTY_COLOR_FOCAL_LENGTH/ZANTO_PROPERTY_COLOR_FOCAL_LENGTH_X/"
                   "ZANTO_PROPERTY_COLOR_FOCAL_LENGTH_IN_PIXELS_X"},
        FormatCase{ToString(ZANTO_PROPERTY_DEPTH_SENSOR_RANGE_MIN),
                   "ZANTO_PROPERTY_DEPTH_SENSOR_RANGE/ZANTO_PROPERTY_DEPTH_SENSOR_RANGE_MIN"},
        FormatCase{ToString(ZANTO_PROPERTY_MF_DYNAMIC_FPS), "ZANTO_PROPERTY_MF_DYNAMIC_FPS"},
        FormatCase{ToString(ZANTO_PROPERTY_CUSTOMIZED), "ZANTO_PROPERTY_CUSTOMIZED"},
        FormatCase{ToString(static_cast<Property>(206)), "(Zanto::Property)206"},
        FormatCase{ToString(static_cast<Property>(-1)), "(Zanto::Property)-1"},
        FormatCase{ToString(static_cast<Property>(0x4000001)), "(Zanto::Property)67108865"},
        FormatCase{ToString(HW_ColorNone), "HW_ColorNone"},
        FormatCase{ToString(HW_IntensityOnly), "HW_IntensityOnly"},
        FormatCase{ToString(HW_ZV40), "HW_ZV40"},
        FormatCase{ToString(static_cast<TCameraOutputType>(22)), "(TCameraOutputType)22"},
        FormatCase{ToString(static_cast<TCameraOutputType>(-1)), "(TCameraOutputType)-1"},
        FormatCase{ToString(CamType_NoneOrError), "CamType_NoneOrError"},
        FormatCase{ToString(static_cast<TCamType>(4)), "(TCamType)4"}),
    [](const auto& info) {
      // The index starts at 0 again for this instantiation; the HalEnumerations prefix prevents a
      // clash with the rows above.
      return tstest::ReadableName(info.param.expected) + "_" + std::to_string(info.index);
    });

// The first message ends in a value without a name, so the fallback text is checked through the
// log macro as well. The second puts three enumerations in one message, and each must find its own
// stream operator rather than convert to an integer.
TEST(HalNames, LogMessageCarriesPropertyAndCamType) {
  LogCapture capture;
  ZLOG_WARN("HW Error has encountered invalid camera type: " << static_cast<TCamType>(4));
  ZLOG_INFO("property " << ZANTO_PROPERTY_MF_ACCURACY << " format " << DepthFormat_Z << " res "
                        << Res_640x480);
  EXPECT_TRUE(capture.Has("WARN", "HW Error has encountered invalid camera type: (TCamType)4"));
  EXPECT_TRUE(capture.Has(
      "INFO", "property ZANTO_PROPERTY_MF_ACCURACY format DepthFormat_Z res Res_640x480"));
}

}  // namespace
