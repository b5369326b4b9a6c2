// The firmware-log record decoder: every field of the 20-byte record, the text line with its
// column widths, the time stamp carried past the counter's wrap with its delta, and the records of
// a block.
#include "hwlib/api/fwlog/fw_log_decoder.h"

#include <gtest/gtest.h>

#include "tests/hwlib/api/fwlog/fake_log_hal.h"

using namespace Zanto;
using fwlogtest::Record;
using fwlogtest::RecordFields;

namespace {

// Feeds hand-built records to the decoder and compares the parsed fields, the formatted line and
// the number of lines per block. Expected lines are put together from padded columns, where text
// that is already wide enough stays whole. The decoder remembers the time stamp between records,
// so the order of calls within a test matters, and each test starts with a new decoder. File names
// and message texts come from the version tables, which are loaded before decoding.
std::string Pad(const std::string& text, size_t width) {
  return text.size() >= width ? text : text + std::string(width - text.size(), ' ');
}

class Decoder : public testing::Test {
 protected:
  void SetUp() override { versions.LoadOnce(); }
  // Declared before the decoder, which is given its address: members are built in this order and
  // destroyed in reverse.
  FWLogsVersionManager versions;
  FWLogsDecoder decoder{&versions};
};

// Each field gets a different value, and fields that share a 16-bit word have bits set at their
// common border, so a wrong shift or mask shows up.
TEST_F(Decoder, SplitsEveryFieldOfTheRecord) {
  RecordFields f;
  f.byte0 = 0xA5;
  f.byte1 = 0x7E;
  f.fileId = 0x5AB;
  f.word0High5 = 0x1B;
  f.eventId = 0xBEEF;
  f.word1Low12 = 0xABC;
  f.sequenceId = 0xD;
  f.param1 = 0x1234;
  f.param2 = 0xFEDC;
  f.param3 = 0x89ABCDEF;
  f.timestamp = 0x01020304;
  const std::vector<uint8_t> bytes = Record(f);
  const FWLogRecord r = decoder.ParseRecord(Generation_1_5, bytes.data());
  EXPECT_EQ(r.byte0, 0xA5u);
  EXPECT_EQ(r.byte1, 0x7Eu);
  EXPECT_EQ(r.fileId, 0x5ABu);
  EXPECT_EQ(r.word0High5, 0x1Bu);
  EXPECT_EQ(r.eventId, 0xBEEFu);
  EXPECT_EQ(r.word1Low12, 0xABCu);
  EXPECT_EQ(r.sequenceId, 0xDu);
  EXPECT_EQ(r.param1, 0x1234u);
  EXPECT_EQ(r.param2, 0xFEDCu);
  EXPECT_EQ(r.param3, 0x89ABCDEFu);
  EXPECT_EQ(r.timestamp64, 0x01020304u);
  EXPECT_EQ(r.delta, 0.0);  // the first record a decoder sees
  EXPECT_EQ(r.fileName, u"Unknown");
  // The unknown id is printed in decimal, 0xBEEF being 48879, and the parameters in lower-case
  // hex.
  EXPECT_EQ(r.message,
            u"*** Unrecognized Log Id: 48879! P1 = 0x1234, P2 = 0xfedc, P3 = 0x89abcdef");
}

TEST_F(Decoder, TheLineHasItsColumnsPaddedAndNeverCut) {
  RecordFields f;
  f.sequenceId = 15;
  f.fileId = 11;
  f.byte1 = 2;
  f.word1Low12 = 120;
  f.eventId = 1;
  f.param1 = 0x5;
  f.param2 = 0x1A;
  f.timestamp = 100;
  const std::vector<uint8_t> bytes = Record(f);
  const std::string line = decoder.DecodeRecord(Generation_1_5, bytes.data());
  // Parameters 0x5 and 0x1A appear as 0x05 and 0x1a: hex values get at least two digits.
  const std::string message = "Hw assertion detected on PMG module. Module = 0x05. Status is 0x1a.";
  EXPECT_EQ(line, Pad("15", 6) + Pad("Logger.c", 30) + Pad("0", 6) + Pad("2", 6) + Pad("120", 6) +
                      Pad("100", 15) + Pad("0", 15) + message);
  // The first two columns, 6 + 30 characters, are spelled out here so that the check does not rest
  // on Pad alone.
  EXPECT_EQ(line.substr(0, 36), "15    Logger.c                      ");

  // A short message is padded to its 30 columns too.
  FWLogRecord r;
  r.message = u"short";
  r.fileName = u"a_file_name_longer_than_thirty_columns.c";
  // The 40-character name overruns its 30 columns, so the next column follows it with no space
  // between.
  EXPECT_EQ(r.ToString(), Pad("0", 6) + "a_file_name_longer_than_thirty_columns.c" + Pad("0", 6) +
                              Pad("0", 6) + Pad("0", 6) + Pad("0", 15) + Pad("0", 15) +
                              Pad("short", 30));
}

// A stamp lower than the one before counts as a wrap and adds 2^32: 0xFFFFFFF0 followed by 0x10
// gives 0x100000010. The difference is 32 ticks, and the delta of 0.00032 makes one tick 0.00001.
TEST_F(Decoder, TheTimeStampIsCarriedPastTheWrapWithItsDelta) {
  const auto first = Record({.eventId = 42, .timestamp = 0xFFFFFFF0});
  const auto second = Record({.eventId = 42, .timestamp = 0x00000010});
  const auto third = Record({.eventId = 42, .timestamp = 0x00000010});
  EXPECT_EQ(decoder.ParseRecord(Generation_1_0, first.data()).delta, 0.0);
  const FWLogRecord r = decoder.ParseRecord(Generation_1_0, second.data());
  EXPECT_EQ(r.timestamp64, 0x100000010ull);
  EXPECT_DOUBLE_EQ(r.delta, 0.00032);
  // 4294967312 is 0x100000010 in decimal; its 10 digits are followed by 5 spaces to fill the
  // 15-column field.
  EXPECT_NE(r.ToString().find("4294967312     0.00032"), std::string::npos);
  // An equal stamp is no wrap.
  const FWLogRecord same = decoder.ParseRecord(Generation_1_0, third.data());
  // The upper part gained at the wrap is kept for later records.
  EXPECT_EQ(same.timestamp64, 0x100000010ull);
  EXPECT_EQ(same.delta, 0.0);
}

TEST_F(Decoder, EventFortyTwoExpandsItsThreeDecimals) {
  // The values land in the text in decimal, unlike the hex used for an unknown event.
  const auto bytes = Record({.eventId = 42, .param1 = 7, .param2 = 0, .param3 = 250});
  EXPECT_EQ(decoder.ParseRecord(Generation_1_0, bytes.data()).message,
            u"Time measurement. Line : 7; Spare : 0; Time, us : 250");
}

// The expected lines are the whole 20-byte records within count: 45 bytes give 2 with 5 left over,
// and 19 give none. A count of 5000 stops at the 51 records present, and a negative one gives
// nothing.
struct BlockCase {
  const char* name;
  int count;
  size_t lines;
};

class DecoderBlocks : public Decoder, public testing::WithParamInterface<BlockCase> {};

TEST_P(DecoderBlocks, DecodesTheCompleteRecordsOfTheBlock) {
  std::vector<uint8_t> bytes;
  // 51 records of 20 bytes make 1020 bytes, the count of the "Full" case.
  for (int i = 0; i < 51; ++i) {
    auto r = Record({.eventId = 42,
                     .param1 = static_cast<uint16_t>(i),
                     .timestamp = static_cast<uint32_t>(1000 + i)});
    bytes.insert(bytes.end(), r.begin(), r.end());
  }
  FWlogsBinaryData block = fwlogtest::Block(bytes);
  // Replaces the count set by Block, so every case has the same bytes and differs only in how many
  // are claimed.
  block.count = GetParam().count;
  const auto lines = decoder.Decode(Generation_1_0, block);
  ASSERT_EQ(lines.size(), GetParam().lines);
  if (!lines.empty()) {
    // Param1 carries the record's position, so a 0 here shows that decoding began at the first
    // record.
    EXPECT_NE(lines[0].find("Line : 0;"), std::string::npos);
  }
}

INSTANTIATE_TEST_SUITE_P(Counts, DecoderBlocks,
                         testing::Values(BlockCase{"Empty", 0, 0}, BlockCase{"Partial", 19, 0},
                                         BlockCase{"FortyFive", 45, 2}, BlockCase{"Full", 1020, 51},
                                         BlockCase{"MoreThanTheBlock", 5000, 51},
                                         BlockCase{"Negative", -20, 0}),
                         [](const testing::TestParamInfo<BlockCase>& info) {
                           // Test name suffixes may hold only letters, digits and underscores,
                           // hence case names without spaces.
                           return std::string(info.param.name);
                         });

TEST(DecoderWithoutTables, EveryRecordIsAnUnknownEventOfAnUnknownFile) {
  // Null tables are accepted. File 11 and event 42 both resolve in the tests above, so the unknown
  // texts here come from the absence of tables.
  FWLogsDecoder decoder(nullptr);
  const auto bytes = Record({.fileId = 11, .eventId = 42, .param1 = 1});
  const FWLogRecord r = decoder.ParseRecord(Generation_1_0, bytes.data());
  EXPECT_EQ(r.fileName, u"Unknown");
  EXPECT_EQ(r.message, u"*** Unrecognized Log Id: 42! P1 = 0x01, P2 = 0x00, P3 = 0x00");
}

}  // namespace
