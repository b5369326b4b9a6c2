// The camera's placement read from _PLD buffers, and the line each construction logs.
#include "service/libnox_camera_zanto/hardware_wrapper.h"

#include <gtest/gtest.h>

#include <memory>

#include "tests/service/capturing_logger.h"
#include "tests/support/test_support.h"

namespace {

// Feeds hand-made placement buffers to the hardware wrapper and checks both what it decodes and
// what it logs. Each row of kCases pairs raw bytes with the expected result; the parameterised
// test writes them over a filled buffer, constructs the wrapper under a capturing logger, then
// queries it. The logger has to exist before the wrapper, because the line is logged during
// construction. A separate test constructs with the logger at a higher level and expects silence.
struct PldCase {
  const char* name;
  BYTE byte8;
  BYTE byte14;
  BYTE offsets[4];  // bytes 16 to 19
  int panel, rotation, offsetX, offsetY;
  const char* logged;
};

// The rows put the panel in bits 3 to 5 of byte 8 and a rotation code in bits 3 to 6 of byte 14.
// Codes up to 7 here give code / 2 * 90, rounding the division down, so 0x28 is code 5 and 180
// degrees; codes 9 and 15 give 0. Offsets are little-endian with Y first: 0x34, 0x12, 0x78, 0x56
// is Y 0x1234 and X 0x5678.
const PldCase kCases[] = {
    {"unknown panel",
     0x30,
     0x10,
     {1, 2, 3, 4},
     6,
     0,
     0,
     0,
     "ACPI has no info about canera location - returning 0 as unknown"},
    {"unknown panel with other bits",
     0xF7,
     0xFF,
     {0xFF, 0xFF, 0xFF, 0xFF},
     6,
     0,
     0,
     0,
     "ACPI has no info about canera location - returning 0 as unknown"},
    {"front rotated 90",
     0x20,
     0x10,
     {0x10, 0x00, 0x20, 0x00},
     4,
     90,
     32,
     16,
     "ACPI reports location (32,16) rotated by 90 degrees"},
    {"code 1 rounds down to 0",
     0x00,
     0x08,
     {0, 0, 0, 0},
     0,
     0,
     0,
     0,
     "ACPI reports location (0,0) rotated by 0 degrees"},
    {"code 5 is 180",
     0x08,
     0x28,
     {0, 0, 0, 0},
     1,
     180,
     0,
     0,
     "ACPI reports location (0,0) rotated by 180 degrees"},
    {"code 7 is 270",
     0x18,
     0x38,
     {0, 0, 0, 0},
     3,
     270,
     0,
     0,
     "ACPI reports location (0,0) rotated by 270 degrees"},
    {"code 9 counts as 0",
     0x10,
     0x48,
     {0, 0, 0, 0},
     2,
     0,
     0,
     0,
     "ACPI reports location (0,0) rotated by 0 degrees"},
    {"code 15 counts as 0",
     0x28,
     0x78,
     {0, 0, 0, 0},
     5,
     0,
     0,
     0,
     "ACPI reports location (0,0) rotated by 0 degrees"},
    {"other bits ignored",
     0xC7 | 0x20,
     0x87 | 0x30,
     {0x34, 0x12, 0x78, 0x56},
     4,
     270,
     0x5678,
     0x1234,
     "ACPI reports location (22136,4660) rotated by 270 degrees"},
    {"panel 7 read like a known one",
     0x38,
     0x20,
     {1, 0, 2, 0},
     7,
     180,
     2,
     1,
     "ACPI reports location (2,1) rotated by 180 degrees"},
    {"offsets of 0xFFFF",
     0x20,
     0x00,
     {0xFF, 0xFF, 0xFF, 0xFF},
     4,
     0,
     65535,
     65535,
     "ACPI reports location (65535,65535) rotated by 0 degrees"},
};

class Placement : public testing::TestWithParam<PldCase> {};

TEST_P(Placement, FromThePldBits) {
  const PldCase& c = GetParam();
  tstest::CapturingLogger capture(qvrlog::kDebug);
  ACPI_PLD_BUFFER pld{};
  for (BYTE& b : pld.data) b = 0xA5;  // bits outside the fields read do not matter
  pld.data[8] = c.byte8;
  pld.data[14] = c.byte14;
  for (int i = 0; i < 4; ++i) pld.data[16 + i] = c.offsets[i];
  std::shared_ptr<nox::IHardwareWrapper> wrapper = std::make_shared<zanto::HardwareWrapper>(pld);
  const _DeviceBaseInfo info = wrapper->QueryPldBuffer();
  EXPECT_EQ(info.panel, c.panel);
  EXPECT_EQ(info.rotation, c.rotation);
  EXPECT_EQ(info.offsetX, c.offsetX);
  EXPECT_EQ(info.offsetY, c.offsetY);
  // Nothing else of the record is touched.
  _DeviceBaseInfo rest = info;
  // With the four checked fields cleared, whatever else the wrapper set shows up in the byte
  // comparison.
  rest.panel = rest.rotation = rest.offsetX = rest.offsetY = 0;
  const _DeviceBaseInfo zero{};
  EXPECT_EQ(std::memcmp(&rest, &zero, sizeof rest), 0);

  const auto records = capture.Records();
  // Fatal on purpose: records[0] must not be read from an empty list.
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].message, c.logged);
  EXPECT_EQ(records[0].level, qvrlog::kDebug);
  EXPECT_EQ(records[0].file, "CameraWrapper");
  EXPECT_EQ(records[0].function, "zanto::HardwareWrapper::HardwareWrapper(ACPI_PLD_BUFFER &)");
}

INSTANTIATE_TEST_SUITE_P(Buffers, Placement, testing::ValuesIn(kCases),
                         [](const auto& info) { return tstest::ReadableName(info.param.name); });

// A zeroed buffer decodes as panel 0, which counts as known, so its location line is dropped by
// level and not for lack of one.
TEST(Placement, SilentAboveDebug) {
  tstest::CapturingLogger capture(qvrlog::kInfo);
  ACPI_PLD_BUFFER pld{};
  zanto::HardwareWrapper wrapper(pld);
  EXPECT_TRUE(capture.Records().empty());
  EXPECT_EQ(wrapper.QueryPldBuffer().panel, 0);
}

}  // namespace
