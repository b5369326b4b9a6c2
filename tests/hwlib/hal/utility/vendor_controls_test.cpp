/*
 * Checks the CRC-32 routine and the conversions between the camera's control table
 * (TCtrlContainerTable) and Zanto::OEMInfo. MakeExposureTable supplies the list of exposure times
 * that both directions share: ApplyOEMInfo turns an exposure index into a time, and TableToOEMInfo
 * finds the nearest listed time and turns it back into an index. The other tests fix what each
 * direction may overwrite: which fields belong to the camera, how the auto flags are encoded and
 * how descriptor texts are cut.
 */
#include "hwlib/hal/utility/vendor_controls.h"

#include <gtest/gtest.h>

#include <cstring>

#include "tests/support/test_support.h"

namespace {

TEST(Crc32, CheckValueOfStandardString) {
  const char* s = "123456789";
  // Only the nine digits are hashed, without the terminating null. 0xCBF43926 is the well-known
  // check value of the common CRC-32, so a changed polynomial, bit order or final inversion shows
  // up here.
  EXPECT_EQ(vendor_controls::Crc32(reinterpret_cast<const unsigned char*>(s), 9), 0xCBF43926u);
}

TEST(Crc32, EmptyInputGivesZero) {
  const unsigned char b[1] = {0x55};
  EXPECT_EQ(vendor_controls::Crc32(b, 0), 0u);
  // The length is signed, and a negative one counts as empty instead of wrapping to a huge size.
  EXPECT_EQ(vendor_controls::Crc32(b, -3), 0u);
}

struct NearestCase {
  int time;
  int expected;
};

class NearestExposure : public ::testing::TestWithParam<NearestCase> {};

TEST_P(NearestExposure, Value) {
  const auto table = vendor_controls::MakeExposureTable();
  EXPECT_EQ(vendor_controls::NearestExposureValue(table, GetParam().time), GetParam().expected);
  // The fallback value 1 is not a key of the table, and looking up a time without a match must not
  // add an entry.
  EXPECT_EQ(table.size(), 8u);
}

// A tie goes to the longer time: 125 is 42 away from both 83 and 167 and gives 167, and 7500 is
// 2500 away from both 5000 and 10000 and gives 10000. Times outside 83 to 10000 are not clamped
// but give 1, so 82 and 10001 both do.
INSTANTIATE_TEST_SUITE_P(Table, NearestExposure,
                         ::testing::Values(NearestCase{100, 83}, NearestCase{125, 167},
                                           NearestCase{7000, 5000}, NearestCase{20000, 1},
                                           NearestCase{10000, 10000}, NearestCase{10001, 1},
                                           NearestCase{0, 1}, NearestCase{83, 83},
                                           NearestCase{82, 1}, NearestCase{700, 625},
                                           NearestCase{-1, 1}, NearestCase{7500, 10000}),
                         [](const auto& info) {
                           // gtest wants unique names made of letters, digits and underscores. The
                           // -1 case has a minus sign, hence ReadableName, and a time listed twice
                           // would clash.
                           return "Time" + tstest::ReadableName(std::to_string(info.param.time));
                         });

TEST(ExposureTable, KeysAndIndices) {
  const auto table = vendor_controls::MakeExposureTable();
  const uint32_t keys[8] = {83, 167, 312, 625, 1250, 2500, 5000, 10000};
  int k = 0;
  // Relies on the table iterating in ascending order of time. The longest time, 10000, has index 0
  // and each shorter one is one lower, down to -7 for 83.
  for (const auto& [time, index] : table) {
    EXPECT_EQ(time, keys[k]);
    EXPECT_EQ(index, k - 7);
    ++k;
  }
}

}  // namespace

#include "hwlib/base/zanto_records.h"

namespace {

using vendor_controls::ApplyOEMInfo;
using vendor_controls::MakeExposureTable;
using vendor_controls::TableToOEMInfo;

// Assigning 2 to a bool would store true, so the byte is copied in to keep its value.
void SetFlagByte(bool& flag, uint8_t value) { std::memcpy(&flag, &value, 1); }

// Indices -7 to 0 have an entry; -8 and 2 lie just outside and give the time 1.
TEST(VendorTable, OemInfoExposureIndexToTime) {
  const auto exposures = MakeExposureTable();
  struct {
    int32_t index;
    uint32_t time;
  } const cases[] = {{-3, 1250}, {0, 10000}, {-7, 83}, {-8, 1}, {2, 1}};
  for (const auto& c : cases) {
    Zanto::OEMInfo info{};
    info.UvcExposureTimeAbsoluteControl = c.index;
    TCtrlContainerTable table{};
    ApplyOEMInfo(info, exposures, table);
    EXPECT_EQ(table.UvcExposureTimeAbsoluteControl, c.time) << c.index;
  }
}

// Goes through the nearest time first: 700 becomes 625 and so -4, and the tie at 125 becomes 167
// and so -6. Times out of range, 40 and 20000, end up at index 0, the same index as a real 10000.
TEST(VendorTable, TableExposureTimeToIndex) {
  const auto exposures = MakeExposureTable();
  struct {
    uint32_t time;
    int32_t index;
  } const cases[] = {{625, -4}, {700, -4}, {40, 0}, {10000, 0}, {125, -6}, {20000, 0}};
  for (const auto& c : cases) {
    TCtrlContainerTable table{};
    table.UvcExposureTimeAbsoluteControl = c.time;
    Zanto::OEMInfo info{};
    TableToOEMInfo(table, exposures, info);
    EXPECT_EQ(info.UvcExposureTimeAbsoluteControl, c.index) << c.time;
  }
  EXPECT_EQ(exposures.size(), 8u);
}

TEST(VendorTable, AutoFlagsBothWays) {
  const auto exposures = MakeExposureTable();
  Zanto::OEMInfo info{};
  SetFlagByte(info.UvcExposureTimeAbsoluteAutoControl, 2);  // not exactly 1
  SetFlagByte(info.UvcWhiteBalanceTemperatureAutoControl, 1);
  TCtrlContainerTable table{};
  ApplyOEMInfo(info, exposures, table);
  // For exposure, only the flag byte 1 selects 8; the 2 set above gives 1.
  EXPECT_EQ(table.UvcExposureTimeAbsoluteAutoControl, 1u);
  EXPECT_EQ(table.UvcWhiteBalanceTemperatureAutoControl, 1u);
  SetFlagByte(info.UvcExposureTimeAbsoluteAutoControl, 1);
  ApplyOEMInfo(info, exposures, table);
  EXPECT_EQ(table.UvcExposureTimeAbsoluteAutoControl, 8u);

  TCtrlContainerTable in{};
  // Coming back, the two flags differ: exposure is true for 8 but not for 2, while white balance
  // accepts 5.
  in.UvcExposureTimeAbsoluteAutoControl = 2;
  in.UvcWhiteBalanceTemperatureAutoControl = 5;
  Zanto::OEMInfo out{};
  TableToOEMInfo(in, exposures, out);
  EXPECT_FALSE(out.UvcExposureTimeAbsoluteAutoControl);
  EXPECT_TRUE(out.UvcWhiteBalanceTemperatureAutoControl);
  in.UvcExposureTimeAbsoluteAutoControl = 8;
  TableToOEMInfo(in, exposures, out);
  EXPECT_TRUE(out.UvcExposureTimeAbsoluteAutoControl);
}

// OemId travels from the info into the table, but VendorId, DeviceId and the reserved bytes must
// stay the camera's own. Descriptor texts come from neither side: both the x filling and
// "something else" give way to the fixed texts.
TEST(VendorTable, RoundTripKeepsCameraIdentityAndFixedTexts) {
  const auto exposures = MakeExposureTable();
  TCtrlContainerTable camera{};
  camera.OemId = 7;
  camera.VendorId = 0x7A3C;
  camera.DeviceId = 0x0AA3;
  for (size_t i = 0; i < sizeof(camera.reserved264); ++i) camera.reserved264[i] = uint8_t(i);
  std::memset(camera.DescriptorDpt.text, 'x', sizeof(camera.DescriptorDpt.text));

  Zanto::OEMInfo info{};
  info.OemId = 42;
  info.VendorId = 1;
  info.DeviceId = 2;
  std::strcpy(info.DescriptorDpt, "something else");
  info.UvcExposureTimeAbsoluteControl = -5;
  info.UvcHueControl = -12;
  info.UvcGammaControl = 300;
  info.EuConfidenceThreshold = 9;
  info.UvcWhiteBalanceTemperatureControl = 4600;

  TCtrlContainerTable table = camera;
  ApplyOEMInfo(info, exposures, table);
  EXPECT_EQ(table.OemId, 42u);
  EXPECT_EQ(table.VendorId, 0x7A3C);
  EXPECT_EQ(table.DeviceId, 0x0AA3);
  EXPECT_EQ(table.DescriptorDpt.type, 1);
  EXPECT_EQ(table.DescriptorDpt.length, 51);
  EXPECT_EQ(table.DescriptorRgb.length, 49);
  EXPECT_EQ(table.DescriptorDevName.length, 45);
  EXPECT_EQ(table.DescriptorOs.length, 45);
  EXPECT_EQ(std::memcmp(table.reserved264, camera.reserved264, sizeof(camera.reserved264)), 0);
  // Index -5 is the third entry, 312, which converts back to exactly -5 below.
  EXPECT_EQ(table.UvcExposureTimeAbsoluteControl, 312u);
  EXPECT_EQ(table.UvcGammaControl, 300u);
  EXPECT_EQ(table.EuConfidenceThreshold, 9u);

  Zanto::OEMInfo back{};
  TableToOEMInfo(table, exposures, back);
  EXPECT_EQ(back.OemId, 42u);
  EXPECT_EQ(back.VendorId, 0x7A3C);
  EXPECT_EQ(back.DeviceId, 0x0AA3);
  EXPECT_STREQ(back.DescriptorDpt, vendor_controls::kDescriptorDpt);
  EXPECT_STREQ(back.DescriptorRgb, vendor_controls::kDescriptorRgb);
  EXPECT_STREQ(back.DescriptorDevName, vendor_controls::kDescriptorDevName);
  EXPECT_STREQ(back.DescriptorOs, vendor_controls::kDescriptorOs);
  EXPECT_EQ(back.UvcExposureTimeAbsoluteControl, -5);
  EXPECT_EQ(back.UvcHueControl, -12);
  EXPECT_EQ(back.UvcWhiteBalanceTemperatureControl, 4600);
}

TEST(VendorTable, LongTableDescriptorIsCutAtItsFixedLength) {
  TCtrlContainerTable table{};
  std::memset(table.DescriptorRgb.text, 'r', 55);
  // Filled with 0x7F so that bytes the conversion leaves alone can be told from written ones. Of
  // the 55 letters 49 are kept, the null lands at index 49, and index 50 is the first untouched
  // byte.
  Zanto::OEMInfo info;
  std::memset(&info, 0x7F, sizeof(info));
  TableToOEMInfo(table, MakeExposureTable(), info);
  EXPECT_EQ(std::strlen(info.DescriptorRgb), 49u);
  EXPECT_EQ(info.DescriptorRgb[50], 0x7F);  // the rest of the field is not written
}

}  // namespace
