// Errors and HRESULTs, UTF-8/UTF-16, time through the clock, paths, system texts, APCs.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <ostream>
#include <string>
#include <vector>
#include <thread>

#include "platform/win32/windows.h"
#include "tests/support/test_support.h"

namespace {

// Checks Win32 calls and platform helpers against fixed expected values. The conversion and path
// tests are driven by tables: each case struct goes through one TEST_P body. Time tests hold a
// TestClockScope and move time by hand until it is destroyed. In the APC tests a second thread
// publishes a real handle to itself and sets an event before the main thread queues CountApc to
// it. Error codes are read right after the failing call, on the same thread, because each thread
// has its own last error and a later call may replace it.
TEST(LastError, IsPerThread) {
  SetLastError(ERROR_ACCESS_DENIED);
  // Starts at 1, so that reading 0 afterwards proves the new thread wrote its own value.
  DWORD other = 1;
  std::thread([&] { other = GetLastError(); }).join();
  EXPECT_EQ(other, ERROR_SUCCESS);
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
}

TEST(Hresult, HelpersAndValues) {
  EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_SUCCESS), S_OK);
  // The Win32 code goes into the low 16 bits under 0x80070000: 1722 is 0x6BA, hence 0x800706BA.
  EXPECT_EQ(HRESULT_FROM_WIN32(RPC_S_SERVER_UNAVAILABLE), static_cast<HRESULT>(0x800706BA));
  EXPECT_EQ(HRESULT_CODE(HRESULT_FROM_WIN32(RPC_S_SERVER_UNAVAILABLE)), 1722u);
  EXPECT_EQ(HRESULT_FACILITY(E_INVALIDARG), FACILITY_WIN32);
  EXPECT_EQ(HRESULT_FROM_WIN32(static_cast<DWORD>(E_FAIL)), E_FAIL);  // already an HRESULT
  // S_FALSE is 1: the severity bit is clear, so it counts as success though it isn't S_OK.
  EXPECT_TRUE(SUCCEEDED(S_FALSE));
  EXPECT_TRUE(FAILED(RPC_E_CHANGED_MODE));
  // Severity 1 in bit 31, facility 4 from bit 16 and the code 0x200 add up to 0x80040200.
  EXPECT_EQ(MAKE_HRESULT(SEVERITY_ERROR, FACILITY_ITF, 0x200), static_cast<HRESULT>(0x80040200));
}

// The texts are string objects, not pointers, so that the case with an embedded NUL keeps its
// length of 3.
struct Utf {
  const char* what;
  std::string utf8;
  std::u16string utf16;
};
// gtest finds this by argument-dependent lookup, so it must stay in the namespace of Utf. Failures
// then show the case's name instead of raw bytes.
void PrintTo(const Utf& c, std::ostream* os) { *os << c.what; }

class Utf8Utf16 : public testing::TestWithParam<Utf> {};

TEST_P(Utf8Utf16, RoundTrip) {
  EXPECT_EQ(platform::Utf8ToUtf16(GetParam().utf8), GetParam().utf16);
  EXPECT_EQ(platform::Utf16ToUtf8(GetParam().utf16), GetParam().utf8);
}

// The lambda turns what into the test's name, so each must be unique and use only letters, digits
// and underscores. The two-byte literal is split because \x9F followed by e would be read as one
// longer hex escape.
INSTANTIATE_TEST_SUITE_P(
    Cases, Utf8Utf16,
    testing::Values(Utf{"empty", "", u""}, Utf{"ascii", "ZANTO1_5.dll", u"ZANTO1_5.dll"},
                    Utf{"two_byte",
                        "Gr\xC3\xBC\xC3\x9F"
                        "e",
                        u"Gr\u00FC\u00DFe"},
                    Utf{"three_byte", "\xE2\x82\xAC", u"\u20AC"},
                    Utf{"surrogate_pair", "\xF0\x9F\x93\xB7", u"\U0001F4F7"},
                    Utf{"embedded_null", std::string("a\0b", 3), std::u16string(u"a\0b", 3)}),
    [](const testing::TestParamInfo<Utf>& info) { return std::string(info.param.what); });

TEST(Utf8Utf16, InvalidInputBecomesReplacement) {
  // Bad input doesn't fail here: in these cases a broken sequence becomes one U+FFFD as a whole,
  // so the two bytes E2 82 give a single character.
  EXPECT_EQ(platform::Utf8ToUtf16("a\xFF"
                                  "b"),
            u"a\uFFFDb");
  EXPECT_EQ(platform::Utf8ToUtf16("\xE2\x82"), u"\uFFFD");                         // cut short
  EXPECT_EQ(platform::Utf8ToUtf16("\xC0\xAF"), u"\uFFFD");                         // overlong
  EXPECT_EQ(platform::Utf16ToUtf8(std::u16string(1, u'\xD800')), "\xEF\xBF\xBD");  // lone half
}

TEST(Utf8Utf16, WindowsConversionCalls) {
  EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "abc", -1, nullptr, 0), 4);  // with the null
  WCHAR wide[8];
  EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "abc", -1, wide, 8), 4);
  EXPECT_EQ(std::u16string(wide), u"abc");
  // With an explicit length the NUL is not counted, yet three characters still don't fit in two,
  // and the call returns 0.
  EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "abc", 3, wide, 2), 0);
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  // This flag turns the replacement of bad bytes into a failure.
  EXPECT_EQ(MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, "\xFF", 1, wide, 8), 0);
  EXPECT_EQ(GetLastError(), ERROR_NO_UNICODE_TRANSLATION);
  char narrow[8];
  // The euro sign takes three bytes in UTF-8, and the length of -1 adds the NUL, which makes 4.
  EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, u"\u20AC", -1, narrow, 8, nullptr, nullptr), 4);
  EXPECT_STREQ(narrow, "\xE2\x82\xAC");
}

TEST(Time, TicksCounterAndSystemTimeFollowTestClock) {
  tstest::TestClockScope clock;
  const ULONGLONG ticks = GetTickCount64();
  LARGE_INTEGER frequency, before, after;
  QueryPerformanceFrequency(&frequency);
  QueryPerformanceCounter(&before);
  SYSTEMTIME start;
  GetSystemTime(&start);
  EXPECT_EQ(start.wYear, 2024);
  EXPECT_EQ(start.wMonth, 1);
  EXPECT_EQ(start.wDay, 1);

  clock.Advance(90061001);  // 1 day, 1 h, 1 min, 1 s, 1 ms
  EXPECT_EQ(GetTickCount64() - ticks, 90061001u);
  QueryPerformanceCounter(&after);
  // Counter units become milliseconds; multiplying before dividing keeps the fraction of a second
  // that integer division would drop.
  EXPECT_EQ((after.QuadPart - before.QuadPart) * 1000 / frequency.QuadPart, 90061001);
  SYSTEMTIME now;
  GetSystemTime(&now);
  EXPECT_EQ(now.wDay, 2);
  EXPECT_EQ(now.wHour, 1);
  EXPECT_EQ(now.wMinute, 1);
  EXPECT_EQ(now.wSecond, 1);
  EXPECT_EQ(now.wMilliseconds, 1);
  EXPECT_EQ(now.wDayOfWeek, 2);  // 2024-01-02 was a Tuesday
}

TEST(Time, SystemTimeToFileTimeRoundTrip) {
  // The third field is the day of the week, so 29 is the day: a leap day in its last second but
  // one.
  const SYSTEMTIME st{2024, 2, 0, 29, 23, 59, 58, 999};
  FILETIME ft;
  ASSERT_TRUE(SystemTimeToFileTime(&st, &ft));
  SYSTEMTIME back;
  ASSERT_TRUE(FileTimeToSystemTime(&ft, &back));
  EXPECT_EQ(back.wYear, 2024);
  EXPECT_EQ(back.wMonth, 2);
  EXPECT_EQ(back.wDay, 29);
  EXPECT_EQ(back.wMilliseconds, 999);
  // FILETIME counts 100-nanosecond steps from this date, so both halves must be zero.
  const SYSTEMTIME epoch{1601, 1, 0, 1, 0, 0, 0, 0};
  ASSERT_TRUE(SystemTimeToFileTime(&epoch, &ft));
  EXPECT_EQ(ft.dwLowDateTime, 0u);
  EXPECT_EQ(ft.dwHighDateTime, 0u);
  const SYSTEMTIME bad{2023, 2, 0, 29, 0, 0, 0, 0};  // not a leap year
  EXPECT_FALSE(SystemTimeToFileTime(&bad, &ft));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST(Time, RealClockIsBackAfterScope) {
  {
    // The inner block ends the scope before the ticks are read, so the Sleep below has to move the
    // real clock.
    tstest::TestClockScope clock;
    clock.Advance(1000000);
  }
  const ULONGLONG a = GetTickCount64();
  Sleep(2);
  EXPECT_GE(GetTickCount64(), a + 2);
}

struct PathCase {
  const char* windows;
  std::string linux;  // "@" stands for the system root
};
void PrintTo(const PathCase& c, std::ostream* os) { *os << c.windows; }

class TranslatePath : public testing::TestWithParam<PathCase> {};

TEST_P(TranslatePath, MapsIntoSystemRoot) {
  // The root is known only at run time, so the table writes it as @ and it is put in here. Both
  // the narrow and the wide overload must give the same result.
  std::string expected = GetParam().linux;
  if (!expected.empty() && expected[0] == '@')
    expected = platform::SystemRoot() + expected.substr(1);
  EXPECT_EQ(platform::TranslatePath(std::string_view(GetParam().windows)), expected);
  EXPECT_EQ(platform::TranslatePath(platform::Utf8ToUtf16(GetParam().windows)), expected);
}

// A drive letter becomes an upper-case folder under the root, while relative and Linux paths stay
// outside it. Parent steps stop at the drive folder: C:\..\..\etc\passwd ends in /C/etc/passwd.
INSTANTIATE_TEST_SUITE_P(Cases, TranslatePath,
                         testing::Values(PathCase{"C:\\Program Files\\Tessaview\\x.xml",
                                                  "@/C/Program Files/Tessaview/x.xml"},
                                         PathCase{"c:/Windows", "@/C/Windows"},
                                         PathCase{"D:\\", "@/D"},
                                         PathCase{"\\\\?\\C:\\Temp\\a", "@/C/Temp/a"},
                                         PathCase{".\\config.xml", "./config.xml"},
                                         PathCase{"logs\\today.log", "logs/today.log"},
                                         PathCase{"/already/linux", "/already/linux"},
                                         PathCase{"C:\\Tessaview\\.\\x\\..\\y", "@/C/Tessaview/y"},
                                         PathCase{"C:\\..\\..\\etc\\passwd", "@/C/etc/passwd"}),
                         [](const auto& info) {
                           // The index keeps names unique even when two paths reduce to the same
                           // readable text.
                           return tstest::ReadableName(info.param.windows) + "_" +
                                  std::to_string(info.index);
                         });

TEST(Paths, RegisteredCommandLinesSplitIntoWords) {
  struct Case {
    std::u16string line;
    bool ok;
    std::vector<std::string> words;  // "@" stands for the system root
  };
  // Quotes keep a program path with blanks in one word, and runs of blanks separate words. An
  // unclosed quote, an empty program and a blank line are refused.
  const Case cases[] = {
      {u"\"C:\\Program Files\\Tessaview\\svc.exe\" -a  b",
       true,
       {"@/C/Program Files/Tessaview/svc.exe", "-a", "b"}},
      {u"  C:\\bin\\svc.exe -Embedding", true, {"@/C/bin/svc.exe", "-Embedding"}},
      {u"/usr/bin/daemon", true, {"/usr/bin/daemon"}},
      {u"\"C:\\unclosed -x", false, {}},
      {u"\"\" -x", false, {}},
      {u"   ", false, {}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> words;
    EXPECT_EQ(platform::SplitCommandLine(c.line, words), c.ok) << platform::Utf16ToUtf8(c.line);
    if (!c.ok) continue;
    std::vector<std::string> expected = c.words;
    // Cases marked ok need a non-empty first word, since its first character is read here.
    if (expected[0][0] == '@') expected[0] = platform::SystemRoot() + expected[0].substr(1);
    EXPECT_EQ(words, expected) << platform::Utf16ToUtf8(c.line);
  }
}

TEST(Paths, SystemRootIsThisTestsOwn) {
  const std::string root = platform::SystemRoot();
  // TESSAVIEW_ROOT must be set when this runs, as a std::string can't be built from a null
  // pointer.
  EXPECT_EQ(root, std::string(getenv("TESSAVIEW_ROOT")));
  EXPECT_EQ(access(root.c_str(), W_OK), 0);
  EXPECT_EQ(platform::SystemRootTag().size(), 8u);
}

TEST(Paths, CurrentDirectory) {
  const DWORD needed = GetCurrentDirectoryW(0, nullptr);
  std::u16string buffer(needed, u'\0');
  // The size query counts the NUL, the successful call doesn't, hence needed - 1.
  EXPECT_EQ(GetCurrentDirectoryW(needed, buffer.data()), needed - 1);
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  // Going through c_str() drops the NUL that is still part of buffer's length.
  EXPECT_EQ(platform::Utf16ToUtf8(buffer.c_str()), cwd);
}

TEST(FormatMessage, SystemTextInLocalBuffer) {
  LPWSTR text = nullptr;
  // With ALLOCATE_BUFFER the argument is really the address of the pointer, hence the cast. The
  // call stores a block there that the caller must release with LocalFree, which returns null on
  // success.
  const DWORD n = FormatMessageW(
      FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_ALLOCATE_BUFFER,
      nullptr, ERROR_ACCESS_DENIED, 0x400, reinterpret_cast<LPWSTR>(&text), 0, nullptr);
  ASSERT_GT(n, 2u);
  EXPECT_EQ(std::u16string(text), u"Access is denied.\r\n");
  EXPECT_EQ(LocalFree(text), nullptr);
  EXPECT_EQ(FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_ALLOCATE_BUFFER, nullptr,
                           0x7654321, 0, reinterpret_cast<LPWSTR>(&text), 0, nullptr),
            0u);
  EXPECT_EQ(GetLastError(), ERROR_MR_MID_NOT_FOUND);
}

TEST(Version, IsWindows10) {
  OSVERSIONINFOW info{};
  // Five DWORDs and 128 wide characters: 20 + 256 = 276 bytes.
  info.dwOSVersionInfoSize = 276;
  ASSERT_TRUE(GetVersionExW(&info));
  EXPECT_EQ(info.dwMajorVersion, 10u);
  OSVERSIONINFOEXW wanted{};
  wanted.dwOSVersionInfoSize = sizeof wanted;
  wanted.dwMajorVersion = 6;
  wanted.dwMinorVersion = 2;
  ULONGLONG mask = VerSetConditionMask(0, VER_MAJORVERSION, VER_GREATER_EQUAL);
  mask = VerSetConditionMask(mask, VER_MINORVERSION, VER_GREATER_EQUAL);
  // The major version decides first: 10 is above 6, so the wanted minor version 2 doesn't matter.
  // Against 11 below, the same test fails.
  EXPECT_TRUE(VerifyVersionInfoW(&wanted, VER_MAJORVERSION | VER_MINORVERSION, mask));
  wanted.dwMajorVersion = 11;
  wanted.dwMinorVersion = 0;
  EXPECT_FALSE(VerifyVersionInfoW(&wanted, VER_MAJORVERSION | VER_MINORVERSION, mask));
  EXPECT_EQ(GetLastError(), ERROR_OLD_WIN_VERSION);
}

// Runs on the thread it was queued to and adds one to the int whose address it gets. That int must
// outlive the call, and the tests read it only after joining the thread.
void CountApc(ULONG_PTR p) { ++*reinterpret_cast<int*>(p); }

TEST(Apc, RunsInAlertableWaitOnly) {
  // Auto-reset: the plain wait uses up the one signal, so only the APC can end the alertable wait
  // after it.
  HANDLE wake = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  HANDLE queued = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  HANDLE thread = nullptr;
  int calls = 0;
  DWORD plain = 0;
  DWORD alertable = 0;
  std::thread waiter([&] {
    // GetCurrentThread gives a pseudo-handle that means whichever thread uses it, so the main
    // thread needs a real duplicate. It is stored before queued is set, so the main thread never
    // reads it too early.
    DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), &thread, 0, FALSE,
                    DUPLICATE_SAME_ACCESS);
    SetEvent(queued);
    plain = WaitForSingleObject(wake, INFINITE);  // the APC does not end this one
    alertable = WaitForSingleObjectEx(wake, INFINITE, TRUE);
  });
  WaitForSingleObject(queued, INFINITE);
  EXPECT_EQ(QueueUserAPC(CountApc, thread, reinterpret_cast<ULONG_PTR>(&calls)), 1u);
  // Gives the waiter time to sit in the plain wait with the APC already pending; wake is set only
  // afterwards.
  Sleep(5);
  SetEvent(wake);
  waiter.join();
  EXPECT_EQ(plain, WAIT_OBJECT_0);
  EXPECT_EQ(alertable, WAIT_IO_COMPLETION);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(QueueUserAPC(CountApc, nullptr, 0), 0u);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  CloseHandle(thread);
  CloseHandle(wake);
  CloseHandle(queued);
}

}  // namespace

namespace {

TEST(Directories, ShellFormMakesEveryFolderOfAFullPath) {
  const std::u16string base = u"C:\\ProgramData\\Tessaview\\FlashtoolLogDir";
  EXPECT_EQ(SHCreateDirectoryExW(nullptr, base.c_str(), nullptr), ERROR_SUCCESS);
  EXPECT_EQ(
      access((platform::SystemRoot() + "/C/ProgramData/Tessaview/FlashtoolLogDir").c_str(), F_OK),
      0);
  // The error comes back as the return value here, not through GetLastError as with
  // CreateDirectoryW.
  EXPECT_EQ(SHCreateDirectoryExW(nullptr, base.c_str(), nullptr), ERROR_ALREADY_EXISTS);
  EXPECT_EQ(SHCreateDirectoryExW(nullptr, u"relative\\dir", nullptr), ERROR_BAD_PATHNAME);
}

TEST(Directories, CreateDirectoryMakesTheLastFolderOnly) {
  EXPECT_FALSE(CreateDirectoryW(u"C:\\Missing\\Child", nullptr));
  EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
  // The drive folder has to exist before Logs can be made in it. Either outcome will do, since
  // another test may have created it already.
  EXPECT_TRUE(CreateDirectoryW(u"C:\\", nullptr) || GetLastError() == ERROR_ALREADY_EXISTS);
  // Expects the folder to be absent, so no earlier test sharing this root may create it.
  EXPECT_TRUE(CreateDirectoryW(u"C:\\Logs", nullptr));
  EXPECT_FALSE(CreateDirectoryW(u"C:\\Logs", nullptr));
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
}

TEST(CommandLine, StartsWithTheProgram) {
  const std::u16string line = GetCommandLineW();
  const size_t name = line.find(u"platform_win32_core_test");
  ASSERT_NE(name, std::u16string::npos);
  EXPECT_EQ(line.find(u' '), line.find(u' ', name));  // no blank before the program's name
}

}  // namespace

namespace {

TEST(Apc, EndsAnAlertableSleep) {
  HANDLE ready = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  HANDLE thread = nullptr;
  int calls = 0;
  DWORD result = 0;
  std::thread sleeper([&] {
    DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), &thread, 0, FALSE,
                    DUPLICATE_SAME_ACCESS);
    SetEvent(ready);
    // Only an APC can end this sleep. One queued before the sleep begins stays pending and ends it
    // at once, so the order of the two threads doesn't matter; without it the join would hang.
    result = SleepEx(INFINITE, TRUE);
  });
  WaitForSingleObject(ready, INFINITE);
  QueueUserAPC(CountApc, thread, reinterpret_cast<ULONG_PTR>(&calls));
  sleeper.join();
  EXPECT_EQ(result, WAIT_IO_COMPLETION);
  EXPECT_EQ(calls, 1);
  CloseHandle(thread);
  CloseHandle(ready);
}

}  // namespace

namespace {

TEST(StringCch, CopyAlwaysTerminatesAndReportsCuts) {
  WCHAR buffer[4];
  EXPECT_EQ(StringCchCopyW(buffer, 4, u"abc"), S_OK);
  EXPECT_EQ(std::u16string(buffer), u"abc");
  // Four units hold three characters and the NUL, so the copy is cut to abc and still terminated.
  EXPECT_EQ(StringCchCopyW(buffer, 4, u"abcd"), STRSAFE_E_INSUFFICIENT_BUFFER);
  EXPECT_EQ(std::u16string(buffer), u"abc");
  // With no room even for the NUL, the size itself is refused as a bad parameter.
  EXPECT_EQ(StringCchCopyW(buffer, 0, u"a"), STRSAFE_E_INVALID_PARAMETER);
  size_t length = 9;
  EXPECT_EQ(StringCchLengthW(u"abc", 10, &length), S_OK);
  EXPECT_EQ(length, 3u);
  // The limit includes the NUL: abc needs 4, so with 3 no end is found and the call fails.
  EXPECT_EQ(StringCchLengthW(u"abc", 3, &length), STRSAFE_E_INVALID_PARAMETER);
}

}  // namespace
