// The hardware-id walks on lists as SetupAPI leaves them in a zero-filled buffer.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "installer/qvrsdkCA2/hardware_ids.h"

namespace {

struct Case {
  const char* name;
  std::u16string list;  // as written, NULs included
  size_t units;         // the buffer's size in characters (zero-filled beyond the list)
  bool remove;
};

class RemoveWalk : public testing::TestWithParam<Case> {};

TEST_P(RemoveWalk, FindsOnlyTheVirtualCameraIds) {
  std::vector<char16_t> buffer(GetParam().units, 0);
  std::copy_n(GetParam().list.begin(), std::min(GetParam().list.size(), buffer.size()),
              buffer.begin());
  EXPECT_EQ(qvrsdkca::IsVirtualCameraHardwareIdList(buffer.data(), buffer.size()),
            GetParam().remove);
}

INSTANTIATE_TEST_SUITE_P(
    Lists, RemoveWalk,
    testing::Values(
        Case{"RootIdAlone", std::u16string(u"ROOT\\TESSAVIEWVD\0", 17), 256, true},
        Case{"RootIdWithASecond", std::u16string(u"root\\tessaviewvd\0x\0", 19), 256, false},
        Case{"ZjCameraAnyCase", std::u16string(u"zJcAmErA\0", 9), 256, true},
        // The test is the pattern at a string's start and a NUL at index 9: one character more
        // still ends there, two do not.
        Case{"ZjCameraOneLonger", std::u16string(u"ZJCameraX\0", 10), 256, true},
        Case{"ZjCameraTwoLonger", std::u16string(u"ZJCameraXY\0", 11), 256, false},
        Case{"PatternNotAtAStringStart", std::u16string(u"xzjcamera\0", 10), 256, false},
        // The index test reads within the buffer: one of 9 characters has no index 9.
        Case{"BufferTooShortForTheIndex", std::u16string(u"zjcamera\0", 9), 9, false},
        Case{"Empty", u"", 256, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PartnerWalk, ReadsOnlyTheBytesSetupApiWrote) {
  std::vector<char16_t> buffer(4096, 0);
  const std::u16string list(u"USB\\A\0USB\\VID_5B2E&PID_4096&REV_1\0", 34);
  std::copy(list.begin(), list.end(), buffer.begin());
  EXPECT_TRUE(qvrsdkca::HasPartnerHardwareId(buffer.data(), buffer.size(), list.size() * 2));
  // Claimed bytes that end before the second id leave it unread.
  EXPECT_FALSE(qvrsdkca::HasPartnerHardwareId(buffer.data(), buffer.size(), 12));
  // A claim beyond the buffer is cut to the buffer.
  std::vector<char16_t> small(list.begin(), list.begin() + 20);
  EXPECT_FALSE(qvrsdkca::HasPartnerHardwareId(small.data(), small.size(), 1u << 20));
  // Mixed case is no fragment.
  const std::u16string mixed(u"USB\\Vid_5b2e&Pid_4096\0", 22);
  EXPECT_FALSE(qvrsdkca::HasPartnerHardwareId(mixed.data(), mixed.size(), mixed.size() * 2));
}

}  // namespace
