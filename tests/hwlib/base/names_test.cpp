// Name texts of statuses, stream formats and the hardware-layer enumerations, as log lines show
// them.
#include <gtest/gtest.h>

#include <sstream>

#include "hwlib/base/hal_types.h"
#include "hwlib/base/stream_formats.h"
#include "hwlib/base/zanto_status.h"
#include "tests/hwlib/base/log_capture.h"
#include "tests/support/test_support.h"

using namespace Zanto;

namespace {

// Pairs a raw number with its expected text. The number is a plain int32_t, cast to the status
// type only in the test, so values without an enumerator can be listed as well.
struct NameCase {
  int32_t value;
  const char* text;
};

// A few values of each range, the ends of the ranges among them.
const NameCase kStatusNames[] = {
    {0, "zantoSuccess"},
    {1000, "zanto_ERROR_START"},
    {1010, "zantoFailure"},
    {1090, "zantoNotSupported"},
    {4001, "zanto_Firmware_ERROR_WrongCommand"},
    {4519, "zanto_Firmware_ERROR_END"},
    {4999, "zanto_ERROR_END"},
    {5010, "zantoCameraAlreadyInitialized"},
    {10000, "Last"},
};

// The instantiation of a fixture runs every TEST_P written for it, so the named and the unnamed
// statuses need a fixture each to keep their tables apart.
class StatusNameTest : public testing::TestWithParam<NameCase> {};

TEST_P(StatusNameTest, NamesTheValue) {
  EXPECT_EQ(ToString(static_cast<TZANTO_STATUS>(GetParam().value)), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(SomeStatuses, StatusNameTest, testing::ValuesIn(kStatusNames),
                         [](const testing::TestParamInfo<NameCase>& info) {
                           // gtest allows only letters, digits and underscores in these names and
                           // wants them unique: 1010 becomes Value1010. A negative number in this
                           // table would need the treatment the unnamed ones get.
                           return "Value" + std::to_string(info.param.value);
                         });

// Enumerators with the same number cannot be told apart at run time, so the text lists them all,
// joined by a slash. It does not matter which alias is passed: the first calls use the second
// name, the later ones the first, and both get the full text.
TEST(StatusNames, AliasesShareOneTextJoinedInTheirOrder) {
  EXPECT_EQ(ToString(zanto_Firmware_ERROR_PmbVersionNotSupported),
            "zanto_Firmware_ERROR_PmbEepromVersionNotSupported/"
            "zanto_Firmware_ERROR_PmbVersionNotSupported");
  EXPECT_EQ(ToString(zanto_Firmware_ERROR_PmbIsEmpty),
            "zanto_Firmware_ERROR_PmbEepromIsEmpty/zanto_Firmware_ERROR_PmbIsEmpty");
  EXPECT_EQ(ToString(zanto_Firmware_ERROR_etCONTINUE_SAFE_ERROR),
            "zanto_Firmware_etCONTINUE_SAFE_ERROR/zanto_Firmware_ERROR_etCONTINUE_SAFE_ERROR");
  EXPECT_EQ(ToString(zanto_Firmware_etPELLOR_HUNG),
            "zanto_Firmware_etPELLOR_HUNG/zanto_Firmware_ERROR_etPELLOR_HUNG");
  EXPECT_EQ(ToString(zanto_Firmware_etPELLOR_CONTINUES_HUNG),
            "zanto_Firmware_etPELLOR_CONTINUES_HUNG/zanto_Firmware_ERROR_etPELLOR_CONTINUES_HUNG");
}

// Numbers next to named ones but without a name themselves: 1 after 0, 4000 before 4001, 10001
// after 10000, along with gaps inside the ranges and negative values. The smallest int32_t is
// written as a subtraction because 2147483648 does not fit an int.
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

// An unknown number must still be readable in a log line, so the text gives the type and the
// signed decimal value instead of an empty name.
TEST_P(UnnamedStatusTest, FallsBackToTypeAndNumber) {
  EXPECT_EQ(ToString(static_cast<TZANTO_STATUS>(GetParam().value)), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(Gaps, UnnamedStatusTest, testing::ValuesIn(kUnnamedStatuses),
                         [](const auto& info) {
                           // The minus sign of -5 is not allowed in a gtest name, so the number
                           // goes through ReadableName first.
                           return "Value" + tstest::ReadableName(std::to_string(info.param.value));
                         });

TEST(StatusNames, FirmwareAnswerWordsMapIntoTheFirmwareRange) {
  // The firmware answers a failed command with -n: status 4000 + n.
  EXPECT_EQ(ToString(static_cast<TZANTO_STATUS>(4000 + 45)), "zanto_Firmware_ERROR_PellorNoFrames");
  // An answer of -1 gives 4001, the first named value of this range; 4000 itself has no name. In
  // the same way -45 gives 4045.
  EXPECT_EQ(ToString(static_cast<TZANTO_STATUS>(4000 + 1)), "zanto_Firmware_ERROR_WrongCommand");
}

TEST(StatusNames, LogMessageCarriesTheName) {
  LogCapture capture;
  const TZANTO_STATUS status = zantoDeviceNotConnected;
  ZLOG_WARN("Returning with status " << status);
  // The macro takes a whole chain of << as its argument. A status must print as its name wherever
  // it stands in the chain, at the start as well as after an int, and not fall back to its integer
  // value.
  ZLOG_WARN(status << " then " << 7 << " " << zantoFailure);
  EXPECT_TRUE(capture.Has("WARN", "Returning with status zantoDeviceNotConnected"));
  EXPECT_TRUE(capture.Has("WARN", "zantoDeviceNotConnected then 7 zantoFailure"));
  std::ostringstream os;
  // A plain ostringstream gives the same fallback text, so the operator does not depend on the log
  // macros.
  os << static_cast<TZANTO_STATUS>(-5);
  EXPECT_EQ(os.str(), "(Zanto::TZANTO_STATUS)-5");
}

TEST(StatusNames, LogLocationIsBareFileSignatureAndLine) {
  LogCapture capture;
  // Holds the number of the line directly below, so the ZLOG_ERROR call must stay right after this
  // one.
  const int line = __LINE__ + 1;
  ZLOG_ERROR("located");
  const auto lines = capture.Lines();
  ASSERT_EQ(lines.size(), 1u);
  // Only the file name is kept, without the directories that __FILE__ may carry.
  EXPECT_EQ(lines[0].file, "names_test.cpp");
  EXPECT_EQ(lines[0].line, line);
  // gtest compiles the body of a TEST into a member function named TestBody, which is what the
  // recorded signature has to contain.
  EXPECT_NE(lines[0].method.find("TestBody"), std::string::npos);
}

// The macro must check the level before it evaluates its argument. With the level at error, the
// debug line must not call touch(), so the error line raises the counter from 0 to 1 and logs
// "always 1"; had both been evaluated, it would read "always 2".
TEST(StatusNames, DisabledLevelBuildsNoMessage) {
  LogCapture capture;
  LogService::Instance().GetLogger()->setLevel(log4cxx::Level::getError());
  int built = 0;
  auto touch = [&]() { return ++built; };
  ZLOG_DEBUG("never " << touch());
  ZLOG_ERROR("always " << touch());
  // A null level removes the logger's own setting so that it inherits again. Without this, later
  // tests in the same process would lose their messages below error.
  LogService::Instance().GetLogger()->setLevel(nullptr);
  EXPECT_EQ(built, 1);
  EXPECT_TRUE(capture.Has("ERROR", "always 1"));
}

// Stream formats.

struct FormatCase {
  // Holds the result of ToString, computed while the table is built, so one case type serves
  // enumerations of different types.
  std::string text;
  const char* expected;
};

// Shared by the stream format table and the hardware enumeration table below; each is an
// instantiation of its own.
class FormatNameTest : public testing::TestWithParam<FormatCase> {};

TEST_P(FormatNameTest, PrintsNameOrFallback) { EXPECT_EQ(GetParam().text, GetParam().expected); }

// DepthFormat_Calibration, DepthFormat_RawUint16 and DepthFormat_ZV40 are enumerators, yet their
// expected text is the numeric fallback, 5020, 5030 and 5100. Giving them names in ToString would
// change what log lines show and break these rows.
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
      // Once punctuation is replaced, two texts could read alike; the index keeps the test names
      // unique.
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
      // Built as in the table above. The number in a fallback text is decimal even where the row
      // is written in hexadecimal: 0x4000001 appears as 67108865.
      return tstest::ReadableName(info.param.expected) + "_" + std::to_string(info.index);
    });

TEST(HalNames, LogMessageCarriesPropertyAndCamType) {
  LogCapture capture;
  // 4 has no name in this enumeration, and its fallback text carries no Zanto:: prefix, unlike
  // that of the statuses and stream formats.
  ZLOG_WARN("HW Error has encountered invalid camera type: " << static_cast<TCamType>(4));
  // Three enumerations in one chain, each of which must find its own name text.
  ZLOG_INFO("property " << ZANTO_PROPERTY_MF_ACCURACY << " format " << DepthFormat_Z << " res "
                        << Res_640x480);
  EXPECT_TRUE(capture.Has("WARN", "HW Error has encountered invalid camera type: (TCamType)4"));
  EXPECT_TRUE(capture.Has(
      "INFO", "property ZANTO_PROPERTY_MF_ACCURACY format DepthFormat_Z res Res_640x480"));
}

}  // namespace
