// The UTF-16 formatter, the temporary folder and the Windows version a system root reports.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "platform/win32/errors.h"
#include "platform/win32/paths.h"
#include "platform/win32/strings.h"
#include "platform/win32/sysinfo.h"
#include "tests/support/test_support.h"

namespace {

// Arguments of a variadic call cannot be kept in a table, so each case stores the whole call as a
// captureless lambda, which converts to this plain function pointer.
struct FormatCase {
  const char* name;
  std::u16string (*run)();
  std::u16string expected;
};

const FormatCase kFormatCases[] = {
    {"wide s", [] { return platform::FormatWide(u"[%s]", u"w\u00e9de"); }, u"[w\u00e9de]"},
    {"narrow S", [] { return platform::FormatWide(u"[%S]", "n\xc3\xa9"); }, u"[n\u00e9]"},
    {"hs and ls", [] { return platform::FormatWide(u"%hs%ls", "a", u"b"); }, u"ab"},
    {"null texts",
     [] { return platform::FormatWide(u"%s %S", (const char16_t*)nullptr, (const char*)nullptr); },
     u"(null) (null)"},
    {"width precision", [] { return platform::FormatWide(u"|%5s|%-4S|%.2s|", u"ab", "c", u"xyz"); },
     u"|   ab|c   |xy|"},
    {"star width", [] { return platform::FormatWide(u"|%*d|%-*d|", 4, 7, 3, 1); }, u"|   7|1  |"},
    {"numbers",
     [] {
       // 3000000000 does not fit a signed 32-bit int, so it shows that %u reads its argument as
       // unsigned. %05d pads 42 with zeros to five digits.
       return platform::FormatWide(u"%d %u %x %X %05d %+d", -12, 3000000000u, 255, 255, 42, 5);
     },
     u"-12 3000000000 ff FF 00042 +5"},
    {"long is 32-bit and I64",
     [] { return platform::FormatWide(u"%ld %lld %I64d", -1, -5000000000ll, 6000000000ll); },
     u"-1 -5000000000 6000000000"},
    {"floating", [] { return platform::FormatWide(u"%.2f %g", 31.25, 0.5); }, u"31.25 0.5"},
    {"chars", [] { return platform::FormatWide(u"%c%C", u'\u00e9', 'x'); }, u"\u00e9x"},
    {"percent and unknown", [] { return platform::FormatWide(u"100%% %q end"); }, u"100% %q end"},
    {"trailing percent", [] { return platform::FormatWide(u"cut %"); }, u"cut %"},
    {"n writes nothing",
     [] {
       // Only the text is checked: the %n and its pointer argument leave no trace between a and b.
       int n = 0;
       return platform::FormatWide(u"a%nb", &n);
     },
     u"ab"},
};

class FormatWideTest : public testing::TestWithParam<FormatCase> {};

TEST_P(FormatWideTest, Formats) { EXPECT_EQ(GetParam().run(), GetParam().expected); }

// gtest allows only letters, digits and underscores in a parameter name, while names such as "wide
// s" hold spaces.
INSTANTIATE_TEST_SUITE_P(Cases, FormatWideTest, testing::ValuesIn(kFormatCases),
                         [](const auto& info) { return tstest::ReadableName(info.param.name); });

// The capacity counts the terminator. "abc-12345" needs 10 units, so a capacity of 6 keeps the
// first five characters, "abc-1", and a zero.
TEST(StringCchPrintfW, CutsToCapacityAndTerminates) {
  WCHAR buffer[6];
  // Filling the buffer first means a missing terminator cannot be hidden by a zero that happened
  // to be there.
  for (WCHAR& c : buffer) c = u'#';
  EXPECT_EQ(StringCchPrintfW(buffer, 6, u"%s-%d", u"abc", 12345), STRSAFE_E_INSUFFICIENT_BUFFER);
  EXPECT_EQ(std::u16string(buffer), u"abc-1");
  // Five characters and the terminator fill the six units exactly, so this is success and not a
  // cut.
  EXPECT_EQ(StringCchPrintfW(buffer, 6, u"%S", "abcde"), S_OK);
  EXPECT_EQ(std::u16string(buffer), u"abcde");
  // A capacity of 1 has room for the terminator alone; a capacity of 0 has not even that, and
  // counts as a bad parameter instead of a short buffer.
  EXPECT_EQ(StringCchPrintfW(buffer, 1, u"x"), STRSAFE_E_INSUFFICIENT_BUFFER);
  EXPECT_EQ(buffer[0], 0);
  EXPECT_EQ(StringCchPrintfW(buffer, 0, u"x"), STRSAFE_E_INVALID_PARAMETER);
  EXPECT_EQ(StringCchPrintfW(nullptr, 6, u"x"), STRSAFE_E_INVALID_PARAMETER);
  EXPECT_EQ(StringCchPrintfW(buffer, 6, nullptr), STRSAFE_E_INVALID_PARAMETER);
  // A huge width is bounded rather than allocated.
  std::u16string wide = platform::FormatWide(u"%999999999d", 1);
  EXPECT_EQ(wide.size(), 65536u);
}

// The path has 16 characters. A call that succeeds returns that length without the terminator; one
// with too little room returns the size needed, 17, with it.
TEST(GetTempPathW, IsAnExistingPrivateFolderOfTheSystemRoot) {
  EXPECT_EQ(GetTempPathW(0, nullptr), 17u);
  WCHAR buffer[260];
  ASSERT_EQ(GetTempPathW(260, buffer), 16u);
  EXPECT_EQ(std::u16string(buffer), u"C:\\Windows\\Temp\\");
  // The drive letter becomes a folder under the system root, and the trailing backslash is
  // dropped.
  const std::string folder = platform::TranslatePath(std::u16string_view(buffer));
  EXPECT_EQ(folder, platform::SystemRoot() + "/C/Windows/Temp");
  struct stat st {};
  ASSERT_EQ(::stat(folder.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(GetTempPathW(16, buffer), 17u);
}

// Packs the version into the exit code the parent reads: 6.1 gives 6 * 10 + 1 = 61. A failed query
// gives 99.
TS_CHILD_MAIN(print_version) {
  OSVERSIONINFOW info{};
  info.dwOSVersionInfoSize = sizeof info;
  if (!GetVersionExW(&info)) return 99;
  return static_cast<int>(info.dwMajorVersion * 10 + info.dwMinorVersion);
}

// The defaults must be read first, because the version set below applies from then on.
TEST(WindowsVersion, TenByDefaultAndSettablePerSystemRootForEveryProcess) {
  OSVERSIONINFOW info{};
  info.dwOSVersionInfoSize = sizeof info;
  ASSERT_TRUE(GetVersionExW(&info));
  EXPECT_EQ(info.dwMajorVersion, 10u);
  EXPECT_EQ(info.dwMinorVersion, 0u);
  EXPECT_EQ(info.dwBuildNumber, 19045u);

  ASSERT_TRUE(platform::SetReportedWindowsVersion({6, 1, 7601}));
  RTL_OSVERSIONINFOW rtl{};
  rtl.dwOSVersionInfoSize = sizeof rtl;
  ASSERT_EQ(RtlGetVersion(&rtl), 0);
  EXPECT_EQ(rtl.dwMajorVersion, 6u);
  EXPECT_EQ(rtl.dwMinorVersion, 1u);
  EXPECT_EQ(rtl.dwBuildNumber, 7601u);
  // Started after the change, so its 61 shows that the setting reaches another process too.
  tstest::ChildProcess child("print_version");
  EXPECT_EQ(child.Wait(), 61);

  OSVERSIONINFOEXW wanted{};
  wanted.dwOSVersionInfoSize = sizeof wanted;
  wanted.dwMajorVersion = 10;
  // Asks whether the reported major version is at least 10; with 6 reported the answer is no.
  const ULONGLONG mask = VerSetConditionMask(0, VER_MAJORVERSION, VER_GREATER_EQUAL);
  EXPECT_FALSE(VerifyVersionInfoW(&wanted, VER_MAJORVERSION, mask));

  // The size field tells the call which structure it was given, and 3 fits none.
  rtl.dwOSVersionInfoSize = 3;
  EXPECT_NE(RtlGetVersion(&rtl), 0);
}

}  // namespace
