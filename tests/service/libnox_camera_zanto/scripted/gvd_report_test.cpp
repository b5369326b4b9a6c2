// The GVD report against the scripted library: the text of each line for a fixture record, the
// failing calls, and the levels.
#include "service/libnox_camera_zanto/gvd_report.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/service/capturing_logger.h"
#include "tests/service/libnox_camera_zanto/scripted/zanto_double.h"

namespace {

using tstest::ZantoScript;

// Fills the GVD record so that each byte equals its own offset, which lets an expected text show
// the bytes it came from.
class GvdReportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ZantoScript::Get().Reset();
    uint8_t* r = reinterpret_cast<uint8_t*>(&ZantoScript::Get().gvd);
    for (int i = 0; i < 224; ++i) r[i] = static_cast<uint8_t>(i);
    // The 15 bytes contain a zero after the tenth character, so the report has to stop there and
    // leave out the letters behind it.
    std::memcpy(r + 116, "CAM2SERIAL\0xyzw", 15);
    // Eight bytes, so the terminating zero is copied too and ends the text before the numbered
    // bytes go on.
    std::memcpy(r + 166, "ASIC-ID", 8);
    r[198] = 0;
    // The report prints only the first three numbers, 2.11.40.
    ZantoScript::Get().library = {2, 11, 40, 0};
  }
  std::vector<std::string> Messages(tstest::CapturingLogger& log) {
    std::vector<std::string> out;
    for (const auto& record : log.Records()) out.push_back(record.message);
    return out;
  }
  // Returns the first message that starts with the label. A missing one yields a marker text, so
  // the comparison fails with the label in view.
  std::string Line(tstest::CapturingLogger& log, const std::string& label) {
    for (const auto& record : log.Records()) {
      if (record.message.rfind(label, 0) == 0) return record.message;
    }
    return "<missing " + label + ">";
  }
};

// Pads the label to 30 characters and adds one space, the column where the values start. A label
// longer than 30 would be cut.
std::string Labelled(const std::string& label, const std::string& value) {
  std::string text = label;
  text.resize(30, ' ');
  return text + " " + value;
}

TEST_F(GvdReportTest, FieldsOfAFixtureRecord) {
  tstest::CapturingLogger log;
  Zanto::CZANTO_DLL library;
  zanto::LogGVDInfo(library);
  struct Case {
    const char* label;
    const char* value;
  };
  // Numbers are read with the lowest byte first: 1128415552 is 0x43424140, bytes 64 to 67, and
  // 34694 is 0x8786, bytes 134 and 135. Dotted versions put the highest byte first, so bytes 32 to
  // 35 read 35.34.33.32.
  const Case cases[] = {
      {"ZantoDllVersion:", "2.11.40"},
      {"FWVersion:", "3.2.1.0"},
      {"MorvelaVersion:", "35.34.33.32"},
      {"MlBinVersion:", "41.40"},
      {"ProjGainVersion:", "53.52"},
      {"PlelorVersion:", "0x38"},
      {"CalibVersion:", "61.60"},  // bytes 60 and 61, where the record keeps it
      {"PMBHwversion:", "1128415552"},
      {"EepromPmbVersion:", "44454647 "},
      {"Eeprom2CamAssemblyVersion:", "77.76"},
      {"TesterMode:", "True"},
      {"StarpState:", "57565554 "},
      {"RGBSensorVersion:", "5c5d5e5f "},
      {"ModuleSerialVersion:", "60616263 6465"},
      {"PmbSerialVersion:", "6f6e6d6c 6b6a6968 "},
      {"Serial2Cam:", "CAM2SERIAL"},
      {"FlashRoVersion:", "34180.34694"},
      {"ControlVendorVersion:", "141.140"},
      {"AsicVersion:", "2543228308"},
      {"OemId:", "40862.40348"},
      {"LDVersion:", "160"},
      {"LDRevision:", "161"},
      {"DFUVersion:", "165.164"},
      {"AsicId:", "ASIC-ID"},
      {"Locked:", "False"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Line(log, c.label), Labelled(c.label, c.value)) << c.label;
  }
  const std::vector<std::string> messages = Messages(log);
  ASSERT_EQ(messages.size(), 39u);
  EXPECT_EQ(messages.front(), "======================== GVD info ========================");
  EXPECT_EQ(messages.back(), "====================== End GVD info ======================");
  // The raw dump is a single message of several lines, just before the closing one.
  const std::string& raw = messages[messages.size() - 2];
  const std::string head = "================= RAW Data (length: 224) =================\n";
  ASSERT_EQ(raw.rfind(head, 0), 0u);
  // 224 bytes make 448 digits and 56 groups of four, each with one separator: 504 characters, and
  // one more ends the message.
  EXPECT_EQ(raw.size(), head.size() + 504 + 1);
  EXPECT_EQ(raw.substr(head.size(), 9), "00010203 ");
  for (const auto& record : log.Records()) {
    EXPECT_EQ(record.level, 20000);
    // The report is a free function, but its records carry the file and function names of the
    // wrapper.
    EXPECT_EQ(record.file, "CameraWrapper");
    EXPECT_EQ(record.function, "void zanto::CameraWrapper::LogGVDInfo()");
  }
}

TEST_F(GvdReportTest, HexTexts) {
  const uint8_t b[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  // The bytes run backwards from the last one, with a space after each group of four.
  EXPECT_EQ(zanto::HexLastFirst(b, 4), "04030201 ");
  EXPECT_EQ(zanto::HexLastFirst(b, 8), "08070605 04030201 ");
  // An incomplete last group gets no space after it, while a full one does.
  EXPECT_EQ(zanto::HexInOrder(b, 6), "01020304 0506");
  EXPECT_EQ(zanto::HexInOrder(b, 4), "01020304 ");
  uint8_t raw[224] = {};
  const std::string dump = zanto::HexInOrder(raw, 224);
  EXPECT_EQ(dump.size(), 504u);
  // Of the 56 separators 5 are newlines and 51 are spaces, which fits a line break after every 40
  // bytes.
  EXPECT_EQ(std::count(dump.begin(), dump.end(), '\n'), 5);
  EXPECT_EQ(std::count(dump.begin(), dump.end(), ' '), 51);
}

TEST_F(GvdReportTest, FailingCallsAndLevels) {
  struct Case {
    const char* name;
    Zanto::TZANTO_STATUS revision, gvd;
    int threshold;
    std::vector<std::string> expected;  // empty: the full report
  };
  // A failed GetRevision costs one warning and the report continues; a failed GetGVD ends it
  // without the closing line. At threshold 30000 the report's own lines, logged at 20000,
  // disappear and only the warnings remain.
  const Case cases[] = {
      {"both fail",
       Zanto::zantoFailure,
       Zanto::zantoNotSupported,
       20000,
       {"======================== GVD info ========================",
        "Failed to Get Revision Info: zantoFailure (1010)",
        "Failed to Get GVD Info: zantoNotSupported (1090)"}},
      {"warnings only",
       Zanto::zantoFailure,
       Zanto::zantoFailure,
       30000,
       {"Failed to Get Revision Info: zantoFailure (1010)",
        "Failed to Get GVD Info: zantoFailure (1010)"}},
      {"revision fails, report goes on",
       Zanto::zantoFailure,
       Zanto::zantoSuccess,
       30000,
       {"Failed to Get Revision Info: zantoFailure (1010)"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each status is used up by the one call the report makes, so nothing carries over to the next
    // case.
    ZantoScript::Get().Queue("GetRevision", {c.revision});
    ZantoScript::Get().Queue("GetGVD", {c.gvd});
    tstest::CapturingLogger log(c.threshold);
    Zanto::CZANTO_DLL library;
    zanto::LogGVDInfo(library);
    EXPECT_EQ(Messages(log), c.expected);
  }
}

}  // namespace
