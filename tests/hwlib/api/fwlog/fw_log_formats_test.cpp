// The firmware-log event tables: the built-in tables of both generations, a table file in the
// current directory (rows by position, the first row of a number wins, the walk ends at the first
// child that is not a complete row), argument counts a record cannot serve, unknown numbers, and
// the expansion of the parameters into a format.
#include "hwlib/api/fwlog/fw_log_formats.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "platform/win32/paths.h"
#include "tests/hwlib/base/log_capture.h"

using namespace Zanto;

namespace {

// Loads event tables through LoadFromXml or LoadOnce, then looks rows up by number with
// GetEventFormat and GetFileName. The fixture moves the process into a directory of its own,
// because the loader takes HWLoggerEvents.xml from the current directory. A test that wants a file
// therefore calls WriteTable before it loads, and the others get the built-in tables. The tests of
// ExpandFormatPlaceholders need no table and pass formats and values directly.
class FwLogTables : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::path(platform::SystemRoot()) / "cwd";
    std::filesystem::create_directories(dir_);
    ASSERT_EQ(::chdir(dir_.c_str()), 0);
  }
  // The temporary stream is destroyed at the end of the statement, which flushes and closes the
  // file before the load that follows. Opening it truncates, so a second call replaces the earlier
  // table.
  void WriteTable(const std::string& text) {
    std::ofstream(dir_ / "HWLoggerEvents.xml", std::ios::binary) << text;
  }
  // Drops the found flag on purpose of brevity: an unknown number yields the "Unrecognized" text,
  // so a missing row shows up as a mismatch in the caller's comparison.
  static std::u16string Format(const FWlogsFormatingOptions& t, int id) {
    EventFormat f;
    t.GetEventFormat(id, f);
    return f.format;
  }

  std::filesystem::path dir_;
};

TEST_F(FwLogTables, TheBuiltInTablesOfBothGenerations) {
  FWLogsVersionManager versions;
  versions.LoadOnce();
  ASSERT_TRUE(versions.m_loaded);
  const auto& t10 = versions.GetFormatingOptions(Generation_1_0);
  const auto& t15 = versions.GetFormatingOptions(Generation_1_5);
  EventFormat f;
  ASSERT_TRUE(t10.GetEventFormat(42, f));
  EXPECT_EQ(f.numberOfArguments, 3);
  EXPECT_EQ(f.format, u"Time measurement. Line : {0}; Spare : {1}; Time, us : {2}");
  EXPECT_EQ(Format(t10, 44), u"Logger overflow, {0} logs skipped");
  EXPECT_EQ(Format(t15, 44),
            u"Logger overflow, {0} logs skipped, assigning special sequence id 15 to this log "
            u"event");
  std::u16string name;
  ASSERT_TRUE(t15.GetFileName(12, name));
  EXPECT_EQ(name, u"I2cDispatch.c");
  // Any generation but 1.0 reads the 1.5 table.
  EXPECT_EQ(&versions.GetFormatingOptions(static_cast<TZANTOGeneration>(7)), &t15);
}

// The attribute names a, b, c and x, y are arbitrary, which shows that position alone gives
// number, count and text. The number " +8" reads as 8 despite the blank and the sign, and a File
// row between Event rows does not end the walk.
TEST_F(FwLogTables, AFileInTheCurrentDirectoryWinsAndAttributesCountByPosition) {
  WriteTable(R"(<Format version="4">
  <Event a="7" b="1" c="Seven {0}"/>
  <Event id="7" numberOfArguments="0" format="the second row of 7"/>
  <File x="3" y="Seven.c"/>
  <Event id=" +8" numberOfArguments="two" format="Eight"/>
</Format>)");
  FWlogsFormatingOptions t;
  ASSERT_TRUE(t.LoadFromXml(Generation_1_5));
  EXPECT_EQ(Format(t, 7), u"Seven {0}");  // the first row of a number wins
  EventFormat f;
  ASSERT_TRUE(t.GetEventFormat(8, f));
  EXPECT_EQ(f.numberOfArguments, 0);  // text that is not a number reads 0
  std::u16string name;
  ASSERT_TRUE(t.GetFileName(3, name));
  EXPECT_EQ(name, u"Seven.c");
}

TEST_F(FwLogTables, TheWalkEndsAtTheFirstChildThatIsNotACompleteRow) {
  for (const char* second :
       {"<!-- a comment -->", "<Event id=\"9\" numberOfArguments=\"0\"/>", "<Other id=\"9\"/>"}) {
    WriteTable(std::string("<Format><Event id=\"1\" numberOfArguments=\"0\" format=\"one\"/>") +
               second + "<Event id=\"2\" numberOfArguments=\"0\" format=\"two\"/></Format>");
    for (TZANTOGeneration g : {Generation_1_0, Generation_1_5}) {
      // A fresh table for each pass, so that EventCount covers the rows of this one load.
      FWlogsFormatingOptions t;
      ASSERT_TRUE(t.LoadFromXml(g)) << second;
      EXPECT_EQ(t.EventCount(), 1u) << second;
      EXPECT_EQ(Format(t, 1), u"one");
    }
  }
}

TEST_F(FwLogTables, AnArgumentCountARecordCannotServeIsCutAndLogged) {
  // Declared before the load and the lookups, so the warning falls within the capture's lifetime
  // whichever of them logs it.
  LogCapture log;
  WriteTable(R"(<Format>
  <Event id="5" numberOfArguments="9" format="{0} {1} {2} {3}"/>
  <Event id="6" numberOfArguments="-2" format="{0}"/>
</Format>)");
  FWlogsFormatingOptions t;
  ASSERT_TRUE(t.LoadFromXml(Generation_1_0));
  EventFormat f;
  ASSERT_TRUE(t.GetEventFormat(5, f));
  EXPECT_EQ(f.numberOfArguments, 3);
  ASSERT_TRUE(t.GetEventFormat(6, f));
  EXPECT_EQ(f.numberOfArguments, 0);
  EXPECT_TRUE(
      log.Has("WARN", "Firmware log event 5 asks for 9 arguments; a record carries 3. Taken as 3"));
  // The expansion of the clamped row reads only the three parameters there are.
  const uint32_t values[3] = {1, 2, 3};
  std::u16string out;
  ASSERT_TRUE(ExpandFormatPlaceholders(u"{0} {1} {2} {3}", 9, values, out));
  EXPECT_EQ(out, u"1 2 3 {3}");
}

// The load still returns true here, so its result does not tell a caller whether the file or the
// built-in table is in use.
TEST_F(FwLogTables, AFileThatDoesNotParseLeavesTheBuiltInTable) {
  WriteTable("not xml at all <");
  FWlogsFormatingOptions t;
  ASSERT_TRUE(t.LoadFromXml(Generation_1_0));
  EXPECT_EQ(Format(t, 42), u"Time measurement. Line : {0}; Spare : {1}; Time, us : {2}");
}

// A failed lookup still fills its output. The fallback asks for all three parameters, so a caller
// can expand it like a normal row: values 1, 2, 3 give "P1 = 0x01, P2 = 0x02, P3 = 0x03".
TEST_F(FwLogTables, UnknownNumbersOfAnEmptyTable) {
  FWlogsFormatingOptions t;
  EventFormat f;
  EXPECT_FALSE(t.GetEventFormat(731, f));
  EXPECT_EQ(f.numberOfArguments, 3);
  EXPECT_EQ(f.format, u"*** Unrecognized Log Id: 731! P1 = 0x{0:x}, P2 = 0x{1:x}, P3 = 0x{2:x}");
  std::u16string name = u"before";
  EXPECT_FALSE(t.GetFileName(99, name));
  EXPECT_EQ(name, u"Unknown");
}

struct ExpandCase {
  const char* name;
  std::u16string format;
  // Placeholders with an index below this are replaced; the rest stay as text.
  int count;
  uint32_t values[3];
  std::u16string expected;
};

class Expansion : public testing::TestWithParam<ExpandCase> {};

TEST_P(Expansion, ReplacesThePlaceholdersOfTheCount) {
  const ExpandCase& c = GetParam();
  std::u16string out;
  ASSERT_TRUE(ExpandFormatPlaceholders(c.format, c.count, c.values, out));
  EXPECT_EQ(out, c.expected);
}

// Two spellings count as placeholders: {n} for unsigned decimal and {n:x} for lower-case hex
// padded to two digits. So 0x5 gives "05", 0x1A gives "1a" and 0x1234 keeps its four digits, while
// {00} or {0:X} passes through unchanged.
INSTANTIATE_TEST_SUITE_P(
    Cases, Expansion,
    testing::Values(
        ExpandCase{"HexAtLeastTwoDigits",
                   u"Module = 0x{0:x}. Status is 0x{1:x}.",
                   2,
                   {0x5, 0x1A, 0},
                   u"Module = 0x05. Status is 0x1a."},
        ExpandCase{"LongHexKeepsAllDigits", u"0x{0:x}", 1, {0x1234, 0, 0}, u"0x1234"},
        ExpandCase{"Decimal",
                   u"Line : {0}; Spare : {1}; Time, us : {2}",
                   3,
                   {7, 0, 250},
                   u"Line : 7; Spare : 0; Time, us : 250"},
        ExpandCase{"BeyondTheCountStays", u"{0} {1} {2}", 2, {1, 2, 3}, u"1 2 {2}"},
        ExpandCase{"EveryOccurrenceAndBothForms", u"{0}/{0:x}/{0}", 1, {255, 0, 0}, u"255/ff/255"},
        ExpandCase{
            "LargestUnsigned", u"{2} 0x{2:x}", 3, {0, 0, 0xFFFFFFFF}, u"4294967295 0xffffffff"},
        ExpandCase{"NoCountNoChange", u"{0}", 0, {1, 0, 0}, u"{0}"},
        ExpandCase{"OtherBracesStay", u"{ 0} {00} {0:X}", 1, {1, 0, 0}, u"{ 0} {00} {0:X}"}),
    [](const testing::TestParamInfo<ExpandCase>& info) { return std::string(info.param.name); });

// A null array matters when the count asks for a value. With count 1 the call fails before
// touching the output; with count 0 it succeeds and copies the format as it is.
TEST(ExpandFormatPlaceholders, MissingValuesFailAndLeaveTheOutputAlone) {
  std::u16string out = u"kept";
  EXPECT_FALSE(ExpandFormatPlaceholders(u"{0}", 1, nullptr, out));
  EXPECT_EQ(out, u"kept");
  EXPECT_TRUE(ExpandFormatPlaceholders(u"{0}", 0, nullptr, out));
  EXPECT_EQ(out, u"{0}");
}

}  // namespace
