#include "hwlib/hal/vendor_controls.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

TEST(Crc32, CheckValueOfStandardString) {
    const char* s = "123456789";
    EXPECT_EQ(vendor_controls::Crc32(reinterpret_cast<const unsigned char*>(s), 9), 0xCBF43926u);
}

TEST(Crc32, EmptyInputGivesZero) {
    const unsigned char b[1] = {0x55};
    EXPECT_EQ(vendor_controls::Crc32(b, 0), 0u);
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
    EXPECT_EQ(table.size(), 8u);
}

INSTANTIATE_TEST_SUITE_P(
    Table, NearestExposure,
    ::testing::Values(NearestCase{100, 83}, NearestCase{125, 167}, NearestCase{7000, 5000},
                      NearestCase{20000, 1}, NearestCase{10000, 10000}, NearestCase{10001, 1},
                      NearestCase{0, 1}, NearestCase{83, 83}, NearestCase{82, 1},
                      NearestCase{700, 625}, NearestCase{-1, 1}, NearestCase{7500, 10000}));

TEST(ExposureTable, KeysAndIndices) {
    const auto table = vendor_controls::MakeExposureTable();
    const uint32_t keys[8] = {83, 167, 312, 625, 1250, 2500, 5000, 10000};
    int k = 0;
    for (const auto& [time, index] : table) {
        EXPECT_EQ(time, keys[k]);
        EXPECT_EQ(index, k - 7);
        ++k;
    }
}

}  // namespace
