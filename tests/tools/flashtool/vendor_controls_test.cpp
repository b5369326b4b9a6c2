// The vendor-control file: the defaults as written (a golden file), the reader's cursor rule, the
// load conversions, and every bad file falling back to the defaults with the failure's text.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/win32/paths.h"
#include "tests/support/test_support.h"
#include "tools/flashtool/flashtool_engine.h"
#include "tools/flashtool/vendor_controls.h"

namespace {

// Widens byte by byte, which is right for ASCII paths but would not decode UTF-8.
std::u16string Wide(const std::string& text) { return std::u16string(text.begin(), text.end()); }

// Binary mode keeps the bytes as they are on disk, since the tests compare whole files exactly.
std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The temporary stream closes at the end of the statement, so the text is on disk before the
// caller loads it.
void WriteAll(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// The element order here matters as much as the values: the reader walks the elements in this
// order, and the load cases are made by editing this text.
const char* const kDefaultsFile =
    "<ControlsVendor>\n"
    "    <VendorSpecific>\n"
    "        <OemId>0</OemId>\n"
    "        <VendorId>31292</VendorId>\n"
    "        <DeviceId>2662</DeviceId>\n"
    "        <DescriptorDpt>\n"
    "            <Text></Text>\n"
    "        </DescriptorDpt>\n"
    "        <DescriptorRgb>\n"
    "            <Text></Text>\n"
    "        </DescriptorRgb>\n"
    "        <DescriptorDevName>\n"
    "            <Text></Text>\n"
    "        </DescriptorDevName>\n"
    "        <DescriptorOs>\n"
    "            <Text></Text>\n"
    "        </DescriptorOs>\n"
    "    </VendorSpecific>\n"
    "    <UvcExtSet>\n"
    "        <EuLaserPower>16</EuLaserPower>\n"
    "        <EuDepthAccuracy>2</EuDepthAccuracy>\n"
    "        <EuMotionVsRangeTrade>0</EuMotionVsRangeTrade>\n"
    "        <EuPowerGear>0</EuPowerGear>\n"
    "        <EuFilterOption>5</EuFilterOption>\n"
    "        <EuConfidenceThreshold>6</EuConfidenceThreshold>\n"
    "    </UvcExtSet>\n"
    "    <UvcAptinaSet>\n"
    "        <UvcExposureTimeAbsoluteControl>-6</UvcExposureTimeAbsoluteControl>\n"
    "        <UvcExposureTimeAbsoluteAutoControl>1</UvcExposureTimeAbsoluteAutoControl>\n"
    "        <UvcBacklightCompensationControl>1</UvcBacklightCompensationControl>\n"
    "        <UvcBrightnessControl>55</UvcBrightnessControl>\n"
    "        <UvcContrastControl>32</UvcContrastControl>\n"
    "        <UvcGainControl>64</UvcGainControl>\n"
    "        <UvcPowerLineFrequencyControl>2</UvcPowerLineFrequencyControl>\n"
    "        <UvcHueControl>0</UvcHueControl>\n"
    "        <UvcSaturationControl>128</UvcSaturationControl>\n"
    "        <UvcSharpnessControl>0</UvcSharpnessControl>\n"
    "        <UvcGammaControl>220</UvcGammaControl>\n"
    "        "
    "<UvcWhiteBalanceTemperatureControl>3200</UvcWhiteBalanceTemperatureControl>\n"
    "        "
    "<UvcWhiteBalanceTemperatureAutoControl>1</UvcWhiteBalanceTemperatureAutoControl>\n"
    "    </UvcAptinaSet>\n"
    "</ControlsVendor>\n";

// The defaults file with one text replaced.
std::string DefaultsWith(const std::string& from, const std::string& to) {
  std::string text = kDefaultsFile;
  // Only the first match is replaced. A pattern such as <Text></Text>, which occurs four times,
  // therefore changes DescriptorDpt alone.
  const size_t at = text.find(from);
  // A pattern that is not in the file is reported here with its text; the replace below would then
  // throw, because npos is past the end of the string.
  EXPECT_NE(at, std::string::npos) << from;
  return text.replace(at, from.size(), to);
}

class VendorFile : public testing::Test {
 protected:
  const std::string path = platform::SystemRoot() + "/ControlsVendor.xml";
};

// Covers the conversion to text and the writer together, byte for byte, so a change of indent,
// order or default value shows up here.
TEST_F(VendorFile, TheDefaultsAreWrittenAsTheGoldenFile) {
  Zanto::OEMInfo info;
  SetDefaultOEMInfo(info);
  WriteControlsVendorFile(Wide(path), ToControlsVendorData(info));
  EXPECT_EQ(ReadAll(path), kDefaultsFile);
}

TEST_F(VendorFile, ARecordSurvivesTheFile) {
  Zanto::OEMInfo info;
  SetDefaultOEMInfo(info);
  // 4294967280 does not fit a signed 32-bit integer, so the id survives only if it is written and
  // read as unsigned.
  info.OemId = 0xFFFFFFF0u;
  info.UvcHueControl = -40;
  // Differs from the default 16, so a load that quietly fell back to the defaults would be
  // noticed.
  info.EuLaserPower = 3;
  info.UvcWhiteBalanceTemperatureAutoControl = false;
  // Six ASCII bytes and the two bytes of one accented letter make 8; the literal's NUL is not
  // copied. The name ends properly because the defaults leave the following byte zero.
  std::memcpy(info.DescriptorDpt, "Depth \xc3\xa9", 8);
  WriteControlsVendorFile(Wide(path), ToControlsVendorData(info));
  const ControlsVendorData data = ReadControlsVendorFile(Wide(path));
  // The name does reach the file and come back as text, with the two UTF-8 bytes joined into one
  // UTF-16 unit. It is dropped later, in the conversion to the record.
  EXPECT_EQ(data.vendorSpecific.DescriptorDpt, u"Depth \u00e9");
  const Zanto::OEMInfo back = FromControlsVendorData(data);
  EXPECT_EQ(back.OemId, 0xFFFFFFF0u);
  EXPECT_EQ(back.UvcHueControl, -40);
  EXPECT_EQ(back.EuLaserPower, 3);
  EXPECT_FALSE(back.UvcWhiteBalanceTemperatureAutoControl);
  EXPECT_EQ(back.DescriptorDpt[0], 0);  // names are not taken from the file
}

// A name filling its 60 bytes without a NUL is saved with those 60 bytes only.
TEST_F(VendorFile, AFullNameIsCutAtSixtyBytes) {
  Zanto::OEMInfo info;
  SetDefaultOEMInfo(info);
  std::memset(info.DescriptorRgb, 'r', sizeof(info.DescriptorRgb));
  // A marker in another name field: if the read of DescriptorRgb ran on into it, an n would follow
  // the sixty r characters.
  info.DescriptorDevName[0] = 'n';
  EXPECT_EQ(ToControlsVendorData(info).vendorSpecific.DescriptorRgb, std::u16string(60, u'r'));
}

TEST_F(VendorFile, ANameThatIsNotUtf8CannotBeSaved) {
  Zanto::OEMInfo info;
  SetDefaultOEMInfo(info);
  // Three bytes are copied: 0xFF and 0xFE, which cannot occur in UTF-8, and the literal's NUL that
  // ends the name.
  std::memcpy(info.DescriptorOs, "\xff\xfe", 3);
  // The conversion itself throws, before there is any data to hand to the writer, so an existing
  // file would not be touched.
  EXPECT_THROW(ToControlsVendorData(info), std::range_error);
}

// One row of the load test. An empty message means that the load must succeed and print nothing;
// otherwise the load must fail, print that text and return the defaults.
struct LoadCase {
  const char* name;
  std::string file;     // empty: no file
  uint32_t oemId;       // what the load gives
  const char* message;  // part of the failure message; empty: none
};

// Numbers follow std::stoul and std::stoi: leading blanks are skipped and reading stops at the
// first character that does not fit, so 0x20 gives 0 and -1 wraps to 4294967295. Text without
// digits throws, as do 4294967296 for the id and 2147483648 for the hue, one past the signed
// maximum. Failing rows expect id 0, the default. The "empty file" row holds a blank because an
// empty string means that no file is written. In "out of order" the id is never reached, stays
// empty and fails in stoul.
const LoadCase kLoads[] = {
    {"defaults", kDefaultsFile, 0, ""},
    {"hex text stops at x", DefaultsWith("<OemId>0</OemId>", "<OemId>0x20</OemId>"), 0, ""},
    {"blanks before digits", DefaultsWith("<OemId>0</OemId>", "<OemId>  17</OemId>"), 17, ""},
    {"minus one unsigned", DefaultsWith("<OemId>0</OemId>", "<OemId>-1</OemId>"), 4294967295u, ""},
    {"attribute ignored",
     DefaultsWith("<VendorSpecific>", "<VendorSpecific VerMajor=\"3\" VerMinor=\"x\">") + "", 0,
     ""},
    {"oem id 9", DefaultsWith("<OemId>0</OemId>", "<OemId>9</OemId>"), 9, ""},
    {"missing file", "", 0,
     "XML_ERROR_FILE_NOT_FOUND(3) occurred while processing the XML document: "},
    {"empty file", " ", 0, "XML_ERROR_EMPTY_DOCUMENT"},
    {"malformed", "<ControlsVendor><VendorSpecific></ControlsVendor>", 0,
     "occurred while processing the XML document: "},
    {"wrong root", "<Controls/>", 0, "Expected element 'ControlsVendor' but found 'Controls'"},
    {"empty hue",
     DefaultsWith("<UvcHueControl>0</UvcHueControl>", "<UvcHueControl></UvcHueControl>"), 0,
     "stoi"},
    {"oem id not a number", DefaultsWith("<OemId>0</OemId>", "<OemId>seven</OemId>"), 0, "stoul"},
    {"oem id past 32 bits", DefaultsWith("<OemId>0</OemId>", "<OemId>4294967296</OemId>"), 0,
     "stoul"},
    {"hue past 32 bits",
     DefaultsWith("<UvcHueControl>0</UvcHueControl>", "<UvcHueControl>2147483648</UvcHueControl>"),
     0, "stoi"},
    {"out of order",
     "<ControlsVendor><UvcExtSet><EuLaserPower>1</EuLaserPower></UvcExtSet>"
     "<VendorSpecific><OemId>4</OemId></VendorSpecific></ControlsVendor>",
     0, "stoul"},
    {"not utf8 value", DefaultsWith("<OemId>0</OemId>", "<OemId>\xff\xfe</OemId>"), 0, "stoul"},
    {"not utf8 name", DefaultsWith("<Text></Text>", "<Text>\xff</Text>"), 0, ""},
    {"descriptor without text child", DefaultsWith("<Text></Text>", "<Name>x</Name>"), 0, ""},
};

class LoadFallback : public testing::TestWithParam<LoadCase> {};

// Runs one row through the engine and compares the whole record, the printed text and the file
// afterwards.
TEST_P(LoadFallback, GivesTheFileOrTheDefaults) {
  const LoadCase& row = GetParam();
  // A folder for each row keeps the files apart, and the "missing file" row finds nothing left by
  // another.
  const std::string folder = platform::SystemRoot() + "/" + tstest::ReadableName(row.name);
  std::filesystem::create_directories(folder);
  const std::string path = folder + "/ControlsVendor.xml";
  if (!row.file.empty()) WriteAll(path, row.file);
  CFlashtool engine(Wide(path));
  // Capture begins after the engine is built, so the text compared below comes from the load
  // alone.
  testing::internal::CaptureStdout();
  const Zanto::OEMInfo info = engine.LoadDefaultVendorControlSet();
  const std::string out = testing::internal::GetCapturedStdout();
  Zanto::OEMInfo defaults;
  SetDefaultOEMInfo(defaults);
  // The id is the one field a row may change. The rows with a bad hue expect the default hue too,
  // because a single bad value discards the whole file.
  defaults.OemId = row.oemId;
  // Comparing all the bytes also covers the name fields, so a descriptor taken over from the file
  // would fail here.
  EXPECT_EQ(std::memcmp(&info, &defaults, sizeof(info)), 0) << out;
  if (*row.message) {
    // Searching backwards from position 0 can match only at the start, so this checks the prefix
    // of the output.
    EXPECT_EQ(out.rfind("Failed reading Controls Vendor values: ", 0), 0u) << out;
    EXPECT_NE(out.find(row.message), std::string::npos) << out;
    EXPECT_NE(out.find(". Default values will be used.\n"), std::string::npos) << out;
  } else {
    EXPECT_EQ(out, "");
  }
  // The fallback must not repair a bad file by saving the defaults over it.
  if (!row.file.empty()) {
    EXPECT_EQ(ReadAll(path), row.file);  // loading never writes
  }
}

INSTANTIATE_TEST_SUITE_P(Files, LoadFallback, testing::ValuesIn(kLoads),
                         [](const auto& info) { return tstest::ReadableName(info.param.name); });

// The reader asks for VendorSpecific first, but the cursor stands on UvcExtSet. The missing part
// stays empty and the cursor stays where it is, so UvcExtSet is still read when its turn comes.
TEST(VendorReader, TheCursorSkipsAnElementOutOfOrder) {
  tinyxml2::XMLDocument doc;
  ASSERT_EQ(doc.Parse("<ControlsVendor><UvcExtSet><EuLaserPower>1</EuLaserPower></UvcExtSet>"
                      "<UvcAptinaSet><UvcHueControl>3</UvcHueControl></UvcAptinaSet>"
                      "</ControlsVendor>"),
            tinyxml2::XML_SUCCESS);
  const ControlsVendorData data = ReadControlsVendor(doc.FirstChildElement());
  EXPECT_EQ(data.vendorSpecific.OemId, u"");
  EXPECT_EQ(data.uvcExtSet.EuLaserPower, u"1");
  // The names before UvcHueControl leave the cursor on it; it is read in its turn.
  EXPECT_EQ(data.uvcAptinaSet.UvcExposureTimeAbsoluteControl, u"");
  EXPECT_EQ(data.uvcAptinaSet.UvcHueControl, u"3");
}

// EuLaserPower is asked for first while the cursor stands on EuPowerGear, so it is left empty.
// EuPowerGear matches later and moves the cursor on to EuLaserPower, whose turn has passed by
// then.
TEST(VendorReader, AnElementAheadOfItsTurnHidesTheRest) {
  tinyxml2::XMLDocument doc;
  ASSERT_EQ(doc.Parse("<UvcExtSet><EuPowerGear>4</EuPowerGear><EuLaserPower>1</EuLaserPower>"
                      "</UvcExtSet>"),
            tinyxml2::XML_SUCCESS);
  const UvcExtSetData data = ReadUvcExtSet(doc.FirstChildElement());
  EXPECT_EQ(data.EuPowerGear, u"4");
  EXPECT_EQ(data.EuLaserPower, u"");
}

TEST(VendorReader, AFileThatCannotBeCreatedNamesThePath) {
  try {
    WriteControlsVendorFile(u"/nonexistent-folder/ControlsVendor.xml", ControlsVendorData{});
    // FAIL records the failure and returns rather than throwing, so the handler below cannot hide
    // a missing exception.
    FAIL() << "no exception";
  } catch (const kolva::xml::XmlDocumnetException& e) {
    // The text joins the tinyxml2 error name, its number and the path, so a user can see which
    // file failed.
    EXPECT_STREQ(e.what(),
                 "XML_ERROR_FILE_COULD_NOT_BE_OPENED(4) occurred while processing the XML "
                 "document: /nonexistent-folder/ControlsVendor.xml");
  }
}

}  // namespace
