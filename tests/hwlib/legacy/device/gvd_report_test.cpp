// The version report text: its lines by record offset, the hardware type names, the reports of a
// generation-1.0 and a generation-1.5 camera's record, and the bound of every write.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "camsim/gvd.h"
#include "hwlib/legacy/device/gvd_report.h"
#include "tests/support/test_support.h"

namespace {

// Checks the text GVDToString writes for a version record. The line cases set a few bytes in a
// zeroed record and look for one line of the report, while the camera cases copy a whole camsim
// record in through Record. Both read the text through Report, which stops at the buffer's end
// even without a terminator. The last two tests call GVDToString directly, to watch the bytes
// behind the buffer and the null output.
std::string Report(const TGVDInfo& gvd) {
  char text[kGvdReportBytes];
  EXPECT_EQ(GVDToString(gvd, text), zantoSuccess);
  return std::string(text, strnlen(text, sizeof(text)));
}

TGVDInfo Record(const std::vector<uint8_t>& bytes) {
  TGVDInfo gvd{};
  // Copies no more than the smaller of the two sizes: a short record leaves the remaining fields
  // zero, and a longer one is cut at the struct's end.
  std::memcpy(&gvd, bytes.data(), std::min(bytes.size(), sizeof(gvd)));
  return gvd;
}

struct LineCase {
  const char* name;
  std::vector<std::pair<size_t, uint8_t>> bytes;  // offset, value
  const char* line;
};

class ReportLine : public testing::TestWithParam<LineCase> {};

TEST_P(ReportLine, ReadsItsFieldsByOffset) {
  TGVDInfo gvd{};
  // Writing through a byte view makes the table's offsets those of the struct's layout in memory,
  // so a moved or padded field fails its case.
  auto* raw = reinterpret_cast<uint8_t*>(&gvd);
  for (const auto& [offset, value] : GetParam().bytes) raw[offset] = value;
  EXPECT_NE(Report(gvd).find(GetParam().line), std::string::npos) << Report(gvd);
}

// Multi-byte numbers are mostly low byte first: 0xD2, 0x04 is 0x04D2 = 1234, shown as 12.34, and
// 0x10, 0x01 is 0x0110 = 272. The EEPROM value is the exception, its first byte being the highest.
// Byte 68 also selects the form of the Pmb serial: with 3 the five bytes from 104 are printed one
// after another, with 2 the bytes 0x39, 0x30 are one number, 0x3039 = 12345.
const LineCase kLines[] = {
    {"uvc version", {{0, 4}, {1, 3}, {2, 2}, {3, 1}}, "Uvc:\t\t\t 1.2.3.4\n"},
    {"morvela api 1234", {{144, 0xD2}, {145, 0x04}}, "Morvela Api:\t\t 12.34\n"},
    {"hardware type 11", {{152, 11}}, "HW Type:\t\t QSP1\n"},
    {"hardware type 20", {{152, 20}}, "HW Type:\t\t PRQ14A\n"},
    {"hardware type 207", {{152, 207}}, "HW Type:\t\t QSP16\n"},
    {"eeprom pmb big endian",
     {{68, 0x01}, {69, 0x02}, {70, 0x03}, {71, 0x04}},
     "EepromPmb Data:\t\t 1020304\n"},
    {"pmb serial five parts",
     {{68, 3}, {104, 1}, {105, 2}, {106, 'A'}, {107, 3}, {108, 45}},
     "Pmb Serial:\t\t 12A345\n"},
    {"pmb serial one number", {{68, 2}, {104, 0x39}, {105, 0x30}}, "Pmb Serial:\t\t 12345\n"},
    {"strap state", {{84, 0xCD}, {86, 0xAB}}, "Strap State:\t\t ABCD\n"},
    {"tester mode", {{80, 1}}, "Tester Mode:\t\t True\n"},
    {"flash unlocked", {}, "Flash locked:\t\t False\n"},
    {"oem id", {{158, 0x10}, {159, 0x01}}, "Oem Id:\t\t\t 272\n"},
    {"laser driver",
     {{160, 7}, {161, 2}},
     "Laser Driver Version:\t 07\nLaser Driver Revision:\t 02\n"},
};

INSTANTIATE_TEST_SUITE_P(Lines, ReportLine, testing::ValuesIn(kLines),
                         [](const auto& info) { return tstest::ReadableName(info.param.name); });

struct GenerationCase {
  const char* name;
  int generation;  // camsim: 0 generation 1.0, 1 generation 1.5
};

class CameraReport : public testing::TestWithParam<GenerationCase> {};

TEST_P(CameraReport, ShowsTheCameraRecordLineByLine) {
  const auto bytes = camsim::DefaultGvd(GetParam().generation, 0, "20260001");
  const TGVDInfo gvd = Record(bytes);
  const std::string text = Report(gvd);
  char uvc[64];
  std::snprintf(uvc, sizeof uvc, "Uvc:\t\t\t %u.%u.%u.%u\n", bytes[3], bytes[2], bytes[1],
                bytes[0]);
  // Searching backwards from position 0 can match only at the start, so this also requires the Uvc
  // line to come first.
  EXPECT_EQ(text.rfind(uvc, 0), 0u) << text;
  EXPECT_NE(text.find(std::string("HW Type:\t\t ") + HwTypeName(gvd.HwType) + "\n"),
            std::string::npos);
  // Report returns the full buffer size when it finds no terminator, so the strict comparison
  // proves that the text was terminated as well.
  EXPECT_LT(text.size(), kGvdReportBytes);
  // Every line is there, down to the last one.
  EXPECT_NE(text.find("Asic Serial Id:\t\t "), std::string::npos) << text;
  EXPECT_NE(text.find("Flash locked:\t\t "), std::string::npos) << text;
}

const GenerationCase kGenerations[] = {{"generation 1.0", 0}, {"generation 1.5", 1}};

INSTANTIATE_TEST_SUITE_P(Generations, CameraReport, testing::ValuesIn(kGenerations),
                         [](const auto& info) { return tstest::ReadableName(info.param.name); });

// Text fields without a terminator are read only within their fields, and a report longer than
// the buffer is cut at 1023 characters: nothing is written past the 1024 bytes.
TEST(GvdReport, UnterminatedFieldsAndAFullReportStayWithinTheBuffer) {
  TGVDInfo gvd;
  std::memset(&gvd, '7', sizeof(gvd));
  gvd.HwType = 11;
  // The 64 extra bytes hold a marker that a write past the report's end would overwrite.
  std::vector<char> buffer(kGvdReportBytes + 64, '#');
  ASSERT_EQ(GVDToString(gvd, buffer.data()), zantoSuccess);
  const size_t length = strnlen(buffer.data(), kGvdReportBytes);
  EXPECT_LE(length, kGvdReportBytes - 1);
  EXPECT_EQ(buffer[length], '\0');
  for (size_t i = kGvdReportBytes; i < buffer.size(); ++i) ASSERT_EQ(buffer[i], '#') << i;
  const std::string text(buffer.data(), length);
  // Exactly sixteen sevens before the line break show that the read stopped at the field's end,
  // although the bytes after it are sevens too.
  EXPECT_NE(text.find("2Cam Serial:\t\t 7777777777777777\n"), std::string::npos);
}

TEST(GvdReport, NullOutputIsRefused) {
  TGVDInfo gvd{};
  EXPECT_EQ(GVDToString(gvd, nullptr), zantoNullArgument);
}

}  // namespace
