// The labels of stream masks: the four low bits by name, in bit order, higher bits ignored.
#include "service/libnox/stream_type.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/test_support.h"

namespace {

struct MaskCase {
  // Becomes the test's name through ReadableName, so each row needs one that stays distinct after
  // that conversion; gtest rejects duplicate parameter names.
  const char* name;
  int32_t mask;
  // Exact text: labels joined by a comma with no space, and empty when none of the low four bits
  // is set.
  const char* text;
};

class StreamTypeToStringTest : public testing::TestWithParam<MaskCase> {};

TEST_P(StreamTypeToStringTest, NamesTheLowFourBits) {
  EXPECT_EQ(nox::StreamTypeToString(GetParam().mask), GetParam().text);
}

// For example, 0x21 is 32 + 1, and its low four bits leave 1, hence "Color"; 9 is 8 + 1, and the
// two unset bits between leave no empty entry or extra comma.
const MaskCase kMasks[] = {
    {"none", 0, ""},
    {"colour", 1, "Color"},
    {"depth", 2, "Depth"},
    {"infrared", 4, "IR"},
    {"left", 8, "Left"},
    {"depth and infrared", 6, "Depth,IR"},
    {"all three of the camera", 7, "Color,Depth,IR"},
    {"colour and left skip the middle", 9, "Color,Left"},
    {"all four", 15, "Color,Depth,IR,Left"},
    {"right alone is no name", 16, ""},
    {"higher bits ignored", 0x21, "Color"},
    {"every bit", -1, "Color,Depth,IR,Left"},
    {"only high bits", static_cast<int32_t>(0x7FFFFFF0), ""},
};
INSTANTIATE_TEST_SUITE_P(Masks, StreamTypeToStringTest, testing::ValuesIn(kMasks),
                         [](const auto& info) { return tstest::ReadableName(info.param.name); });

}  // namespace
