// The camera texts of a frame source, from device records the camera service filled.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "service/isourceprovider/source_device_texts.h"

namespace {

using namespace TessaviewCam;

// The offset counts bytes while the text counts two-byte units, so callers double a unit index. No
// terminator is copied, and the caller must keep the offset plus the text inside the description.
void PutText(QVRCapture::DeviceInfo& info, size_t offset, std::u16string_view text) {
  std::memcpy(info.description + offset, text.data(), text.size() * sizeof(char16_t));
}

struct RecordCase {
  const char* name;
  std::u16string deviceName;  // written without a terminator
  std::u16string deviceId;
  // The two wanted counts also place the terminators: a count below its bound (224 for the name,
  // 256 for the id) puts a zero unit at that index, and a count at the bound leaves the field
  // unterminated.
  size_t wantNameUnits;
  size_t wantIdUnits;
};

class DeviceRecordTest : public ::testing::TestWithParam<RecordCase> {};

// Every byte not written is 0x41 ('A' units), so a read that runs past its field shows.
TEST_P(DeviceRecordTest, TextsStopAtTheTerminatorOrTheirBound) {
  const RecordCase& c = GetParam();
  // On the heap and exactly one record, so a read past it is caught by the sanitizer.
  auto info = std::make_unique<QVRCapture::DeviceInfo>();
  std::memset(info.get(), 0x41, sizeof *info);
  PutText(*info, 0, c.deviceName);
  // The id starts at byte 512, so a 256-unit name covers bytes 0 to 511 and ends exactly where the
  // id begins.
  PutText(*info, 512, c.deviceId);
  if (c.wantNameUnits < 224) PutText(*info, c.wantNameUnits * 2, std::u16string(1, u'\0'));
  // An id of 256 units ends at byte 1024, where the firmware numbers start, so a terminator
  // written for it would land in them.
  if (c.wantIdUnits < 256) PutText(*info, 512 + c.wantIdUnits * 2, std::u16string(1, u'\0'));

  const auto facts = ReadDeviceRecord(*info);
  // The expected name is cut to the wanted count and padded with filler units if the row's text is
  // shorter than that.
  EXPECT_EQ(
      facts.name,
      c.deviceName.substr(0, c.wantNameUnits)
          .append(c.wantNameUnits - std::min(c.wantNameUnits, c.deviceName.size()), u'\x4141'));
  EXPECT_EQ(facts.name.size(), c.wantNameUnits);
  EXPECT_EQ(facts.id.size(), c.wantIdUnits);
  // Only units that the row wrote are compared. In the first row the id has 23 units and the
  // wanted count is 24, so unit 23 is filler that counts towards the size alone.
  EXPECT_EQ(facts.id.substr(0, std::min(c.wantIdUnits, c.deviceId.size())),
            c.deviceId.substr(0, c.wantIdUnits));
}

INSTANTIATE_TEST_SUITE_P(
    Records, DeviceRecordTest,
    ::testing::Values(RecordCase{"Terminated", u"Front camera", u"USB\\VID_7A3C&PID_0A66\\1", 12,
                                 24},
                      RecordCase{"Empty", u"", u"", 0, 0},
                      // No terminator anywhere: the name stops before the identifier, the
                      // identifier before the firmware numbers.
                      RecordCase{"NameFillsItsField", std::u16string(224, u'n'), u"id", 224, 2},
                      RecordCase{"NameRunsOnToTheId", std::u16string(256, u'n'), u"id", 224, 2},
                      RecordCase{"IdFillsItsField", u"cam", std::u16string(256, u'i'), 3, 256},
                      RecordCase{"NothingTerminated", std::u16string(256, u'n'),
                                 std::u16string(256, u'i'), 224, 256}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DeviceRecordTest, FirmwareAndModelComeFromTheirFields) {
  QVRCapture::DeviceInfo info{};
  // The last number is above the largest int32_t, so reading it as signed would show.
  const uint32_t firmware[4] = {5, 12, 0, 4000000000u};
  std::memcpy(info.description + 1024, firmware, sizeof firmware);
  info.model = QVRCapture::DEVICE_MODEL_M410;
  const auto facts = ReadDeviceRecord(info);
  EXPECT_EQ(facts.firmware, (std::array<uint32_t, 4>{5, 12, 0, 4000000000u}));
  EXPECT_EQ(facts.model, QVRCapture::DEVICE_MODEL_M410);
}

// The largest uint16_t and uint32_t values check that the numbers are printed unsigned and at full
// width.
TEST(DeviceKindTextTest, ModelVersionAndFirmwareEachEndWithABlank) {
  const struct {
    int32_t model;
    uint16_t major, minor;
    std::array<uint32_t, 4> firmware;
    std::u16string_view want;
  } cases[] = {
      {0x20000E, 2, 3, {5, 12, 0, 7}, u"DEVICE_MODEL_M410 2.3 5.12.0.7 "},
      {0, 0, 0, {0, 0, 0, 0}, u"DEVICE_MODEL_GENERIC 0.0 0.0.0.0 "},
      {0x200011, 65535, 10, {4294967295u, 100, 1, 9}, u"Unknown 65535.10 4294967295.100.1.9 "},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(DeviceKindText(c.model, c.major, c.minor, c.firmware), c.want);
  }
}

// The blank is added even when the base is empty, so the label then starts with it.
TEST(SourceLabelTest, BaseBlankAndFrameKind) {
  EXPECT_EQ(SourceLabel(u"Front camera", u"Infrared"), u"Front camera Infrared");
  EXPECT_EQ(SourceLabel(u"", u"Infrared"), u" Infrared");
}

}  // namespace
