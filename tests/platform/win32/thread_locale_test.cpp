// Each thread's locale: the user's at first, set by id or to one of the two defaults.
#include <gtest/gtest.h>

#include <thread>

#include "platform/win32/errors.h"
#include "platform/win32/sysinfo.h"

namespace {

TEST(ThreadLocale, SetPerThreadWithTheDefaultsStandingForTheirLocale) {
  EXPECT_EQ(GetThreadLocale(), 1033u);
  ASSERT_TRUE(SetThreadLocale(1031));
  EXPECT_EQ(GetThreadLocale(), 1031u);
  LCID other = 0;
  std::thread([&] { other = GetThreadLocale(); }).join();
  EXPECT_EQ(other, 1033u) << "another thread keeps its own";
  ASSERT_TRUE(SetThreadLocale(LOCALE_SYSTEM_DEFAULT));
  EXPECT_EQ(GetThreadLocale(), GetSystemDefaultLCID());
  SetLastError(0);
  EXPECT_FALSE(SetThreadLocale(0));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  EXPECT_FALSE(SetThreadLocale(0x10409));
  EXPECT_EQ(GetThreadLocale(), 1033u);
}

}  // namespace
