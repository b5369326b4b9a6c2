// The older interface's statuses and enumerations with their names, and its record layouts.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <new>
#include <set>

#include "hwlib/legacy/base/zanto_types.h"
#include "tests/support/test_support.h"

namespace {

// Pins the numbers, printed names and memory layout of the older interface to literal values, so
// that a change in its header shows up as a failing case. The name tests cast a plain integer to
// the enumeration and compare what ToString returns, including numbers that have no name. The
// layout cases carry sizes and offsets worked out by the compiler next to the expected figures.
// The last two tests construct records and check what their constructors set and what they leave
// alone.
struct StatusCase {
  int32_t value;
  const char* name;
};

class StatusNames : public ::testing::TestWithParam<StatusCase> {};

TEST_P(StatusNames, ValueAndName) {
  EXPECT_EQ(GetParam().name, ToString(static_cast<TZANTO_STATUS>(GetParam().value)));
}

// A number without a name is printed as the type in parentheses followed by the decimal value,
// sign included, so -1 ends in )-1.
INSTANTIATE_TEST_SUITE_P(
    Statuses, StatusNames,
    ::testing::Values(
        StatusCase{0, "zantoSuccess"}, StatusCase{1010, "zantoFailure"},
        StatusCase{1080, "zantoNotImplemented"}, StatusCase{1090, "zantoNotSupported"},
        StatusCase{1330, "zantoCannotGetWinUsbMutex"}, StatusCase{1420, "zantoFailedToGetFWData"},
        StatusCase{1520, "zantoPropertyIsAuto"}, StatusCase{2060, "zantoDFUBadOEMInfoData"},
        StatusCase{3010, "zantoOldCalibration"},
        StatusCase{4001, "zanto_Firmware_ERROR_WrongCommand"},
        StatusCase{4034, "zanto_Firmware_ERROR_PmbEepromVersionNotSupported"},
        StatusCase{4040, "zanto_Firmware_ERROR_FlashRegionIsLocked"},
        StatusCase{4200, "zanto_Acpi_ERROR_ACPIDeviceNotFound"},
        StatusCase{4512, "zanto_Firmware_ERROR_etMORVELA_TEMPERATURE_ERR"},
        StatusCase{4513, "zanto_Firmware_ERROR_END"}, StatusCase{4999, "zanto_ERROR_END"},
        StatusCase{5010, "zantoCameraAlreadyInitialized"},
        StatusCase{5030, "zantoRelativeIRImageToBeDropped"}, StatusCase{9999, "zanto_WARNING_END"},
        // Values of the current generation only, and gaps, have no name here.
        StatusCase{1450, "(Zanto::TZANTO_STATUS)1450"},
        StatusCase{4041, "(Zanto::TZANTO_STATUS)4041"}, StatusCase{-1, "(Zanto::TZANTO_STATUS)-1"}),
    [](const auto& info) {
      // ReadableName is needed for the case -1, as a minus sign is not allowed in a test name.
      return "Value" + tstest::ReadableName(std::to_string(info.param.value));
    });

// The table is a macro that applies its argument to each entry, so the test counts the entries
// themselves instead of repeating them.
TEST(StatusTable, HasItsOneHundredAndTwentyNames) {
  int names = 0;
  std::set<int32_t> values;
// Each use bumps the counter and puts the value in the set. Two names sharing a value would raise
// the counter but not the set's size, so 120 in both means that the values are distinct.
#define COUNT_STATUS(name, value) \
  ++names;                        \
  values.insert(value);
  // No semicolon follows because the macro's own body ends in one.
  ZANTO_STATUS_TABLE(COUNT_STATUS)
#undef COUNT_STATUS
  EXPECT_EQ(120, names);
  EXPECT_EQ(120u, values.size());  // no aliases in this generation
}

// The name holds the full text for the value, with all its aliases in the order they are printed.
struct PropertyCase {
  int32_t value;
  const char* name;
};

class PropertyNames : public ::testing::TestWithParam<PropertyCase> {};

TEST_P(PropertyNames, AliasesJoinedBySlash) {
  EXPECT_EQ(GetParam().name, ToString(static_cast<Property>(GetParam().value)));
}

// 207 has two names and 230 has three, joined by slashes in one string; 238 has none and falls
// back to the type and number.
INSTANTIATE_TEST_SUITE_P(
    Properties, PropertyNames,
    ::testing::Values(
        PropertyCase{1, "ZANTO_PROPERTY_COLOR_EXPOSURE"},
        PropertyCase{207,
                     "ZANTO_PROPERTY_COLOR_FIELD_OF_VIEW/ZANTO_PROPERTY_COLOR_FIELD_OF_VIEW_X"},
        PropertyCase{230,
                     "ZANTO_PROPERTY_COLOR_FOCAL_LENGTH/ZANTO_PROPERTY_COLOR_FOCAL_LENGTH_X/"
                     "ZANTO_PROPERTY_COLOR_FOCAL_LENGTH_IN_PIXELS_X"},
        PropertyCase{5020, "ZANTO_PROPERTY_MF_DYNAMIC_FPS"},
        PropertyCase{0x4000000, "ZANTO_PROPERTY_CUSTOMIZED"},
        PropertyCase{238, "(Zanto::Property)238"}),
    [](const auto& info) { return "Value" + std::to_string(info.param.value); });

TEST(Enumerations, Values) {
  EXPECT_EQ(2, StreamType_ColorAndDepth);
  // Off lies above Fatal, in keeping with the rule that a higher level lets fewer lines through.
  EXPECT_EQ(1000, LogLevel_Off);
  EXPECT_EQ(100, LogLevel_Fatal);
  EXPECT_EQ(6, ColorCameraHWError);
  EXPECT_EQ(4, DepthFormat_HighFPSIntensity);
  EXPECT_EQ(8, DepthFormat_RelativeIR);
  EXPECT_EQ(6, ColorFormat_INV_RAW16);
  EXPECT_EQ(11, Res_Count);
  EXPECT_EQ(15, HW_CALIBRATION_40BIT);
}

// Sizes and offsets share one table, since both are plain byte counts fixed at compile time.
struct LayoutCase {
  const char* name;
  size_t actual;
  size_t expected;
};

class RecordLayout : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(RecordLayout, SizeOrOffset) { EXPECT_EQ(GetParam().expected, GetParam().actual); }

// Offsets are checked beside sizes because a field moved within a record can leave its size
// unchanged. Together they also bound the tail: answerData at 1016 in a record of 2020 bytes
// leaves 1004 bytes from there to the end.
INSTANTIATE_TEST_SUITE_P(
    Records, RecordLayout,
    ::testing::Values(
        LayoutCase{"device details", sizeof(TZANTODeviceDetails), 3592},
        LayoutCase{"device details id", offsetof(TZANTODeviceDetails, DeviceID), 3076},
        LayoutCase{"device details flags", offsetof(TZANTODeviceDetails, ColorConnected), 3588},
        LayoutCase{"event details", sizeof(TZANTOEventDetails), 3624},
        LayoutCase{"event context", offsetof(TZANTOEventDetails, Context), 3600},
        LayoutCase{"event category", offsetof(TZANTOEventDetails, HWErrorCategory), 3620},
        LayoutCase{"stream profile", sizeof(TZANTOStreamProfile), 56},
        LayoutCase{"stream profile context", offsetof(TZANTOStreamProfile, userContext), 48},
        LayoutCase{"command details", sizeof(TZANTOCommandDetails), 2020},
        LayoutCase{"command answer", offsetof(TZANTOCommandDetails, answerData), 1016},
        LayoutCase{"all properties", sizeof(AllProperties), 1372},
        LayoutCase{"dynamic fps", sizeof(DynamicFpsData), 44},
        LayoutCase{"gvd", sizeof(TGVDInfo), 224},
        LayoutCase{"gvd oem id", offsetof(TGVDInfo, OemId), 156},
        LayoutCase{"gvd locked", offsetof(TGVDInfo, Locked), 198},
        LayoutCase{"firmware revision", sizeof(FWRevisionInfo), 288},
        LayoutCase{"hardware revision", sizeof(HWRevisionInfo), 12},
        LayoutCase{"oem info", sizeof(OEMInfo), 324},
        LayoutCase{"oem info controls", offsetof(OEMInfo, UvcExposureTimeAbsoluteAutoControl), 248},
        LayoutCase{"connectivity", sizeof(ConnectivityCheckInfo), 32},
        LayoutCase{"calibration parameters", sizeof(TCalibrationParameters), 448},
        LayoutCase{"calibration data", sizeof(TCalibrationData), 800},
        LayoutCase{"calibration with version", sizeof(CalibrationDataWithVersion), 456},
        LayoutCase{"tester data", sizeof(TesterData), 124},
        LayoutCase{"camera profile", sizeof(TZANTOCameraProfile), 24}),
    [](const auto& info) { return tstest::ReadableName(info.param.name); });

TEST(Records, DeviceDetailsClearTheirTextsAndKeepTheSlotIndex) {
  // Placement new needs storage aligned for the type, which a plain byte array does not promise.
  alignas(TZANTODeviceDetails) unsigned char storage[sizeof(TZANTODeviceDetails)];
  // The filler makes untouched memory recognisable: a field the constructor skips still reads as
  // 0x5A in each byte.
  std::memset(storage, 0x5A, sizeof(storage));
  // The object lives in the local array, so it must not be deleted. The constructor has to be a
  // user-provided one for the filler to survive; with a defaulted one the empty parentheses would
  // zero the whole record first.
  auto* details = new (storage) TZANTODeviceDetails();
  // Four filler bytes make 0x5A5A5A5A, so the constructor did not write Index, and code that
  // creates a record must set it before reading it.
  EXPECT_EQ(0x5A5A5A5A, details->Index);
  // The elements are two bytes wide, so 256 cleared bytes end with element 127, and element 128
  // still holds two filler bytes.
  EXPECT_EQ(0, details->ColorDevice.FriendlyName[127]);
  EXPECT_EQ(0x5A5A, details->ColorDevice.FriendlyName[128]);  // the first 256 bytes only
  EXPECT_EQ(0, details->Location[255]);
  EXPECT_FALSE(details->HWMonitorConnected);
}

// The constructor fills in the ids; the checks sit at the places where the numbering jumps or
// repeats.
TEST(Records, AllPropertiesListTheirFortyNineIds) {
  AllProperties all;
  EXPECT_EQ(1, all.entries[0].id);
  EXPECT_EQ(11, all.entries[10].id);
  // An id can take more than one entry: 207, which has two names, fills entries 11 and 12, and 208
  // follows only at 13. An index therefore cannot be worked out from an id by subtraction.
  EXPECT_EQ(207, all.entries[11].id);
  EXPECT_EQ(207, all.entries[12].id);
  EXPECT_EQ(208, all.entries[13].id);
  EXPECT_EQ(221, all.entries[41].id);
  EXPECT_EQ(222, all.entries[43].id);
  EXPECT_EQ(5004, all.entries[44].id);
  // Index 48 is the last of the 49 entries.
  EXPECT_EQ(5013, all.entries[48].id);
  // This covers the entries whose id is not checked above as well; each one starts at -10000, not
  // at zero.
  for (const auto& entry : all.entries) EXPECT_FLOAT_EQ(-10000.0f, entry.value);
}

}  // namespace
