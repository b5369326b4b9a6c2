// Named mutexes, sections and events shared between processes of one system root.
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/win32/internal.h"
#include <stdlib.h>

#include <cstring>
#include <ostream>
#include <string>
#include <thread>

#include "platform/win32/windows.h"
#include "tests/support/test_support.h"

namespace {

std::u16string Wide(const std::string& s) { return platform::Utf8ToUtf16(s); }

}  // namespace

// Takes the named mutex args[0], reports "held", releases it on "release".
TS_CHILD_MAIN(hold_mutex) {
  HANDLE mutex = CreateMutexW(nullptr, FALSE, Wide(args.at(0)).c_str());
  if (!mutex || WaitForSingleObject(mutex, 5000) != WAIT_OBJECT_0) return 1;
  tstest::child::Signal("held");
  if (!tstest::child::WaitFor("release", 20000)) return 2;
  if (!ReleaseMutex(mutex)) return 3;
  CloseHandle(mutex);
  return 0;
}

// Maps section args[0], checks it holds args[1], writes args[2] after it.
TS_CHILD_MAIN(read_section) {
  HANDLE section = OpenFileMappingW(FILE_MAP_ALL_ACCESS, FALSE, Wide(args.at(0)).c_str());
  if (!section) return 1;
  auto* view = static_cast<char*>(MapViewOfFile(section, FILE_MAP_ALL_ACCESS, 0, 0, 0));
  if (!view) return 2;
  if (std::string(view) != args.at(1)) return 3;
  std::strcpy(view + 100, args.at(2).c_str());
  UnmapViewOfFile(view);
  CloseHandle(section);
  return 0;
}

// Opens event args[0] and sets it.
TS_CHILD_MAIN(set_event) {
  HANDLE event = OpenEventW(EVENT_MODIFY_STATE, FALSE, Wide(args.at(0)).c_str());
  if (!event) return 1;
  return SetEvent(event) ? 0 : 2;
}

// Creates a set event and a held mutex named args[0], reports "made", then waits to be killed.
TS_CHILD_MAIN(make_and_hang) {
  const std::u16string name = Wide(args.at(0));
  if (!CreateEventW(nullptr, TRUE, TRUE, name.c_str())) return 1;
  if (!CreateMutexW(nullptr, TRUE, name.c_str())) return 2;
  tstest::child::Signal("made");
  tstest::child::WaitFor("never", 20000);
  return 0;
}

namespace {

constexpr char16_t kMutexName[] = u"Global\\TsTestMutex";

class HeldByChild : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(child_.WaitForMessage("held"));
    mutex_ = CreateMutexW(nullptr, FALSE, kMutexName);
    ASSERT_NE(mutex_, nullptr);
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  }
  void TearDown() override { CloseHandle(mutex_); }

  tstest::ChildProcess child_{"hold_mutex", {"Global\\TsTestMutex"}};
  HANDLE mutex_ = nullptr;
};

TEST_F(HeldByChild, WaitTimesOutWithRealClock) {
  EXPECT_EQ(WaitForSingleObject(mutex_, 30), WAIT_TIMEOUT);
  ASSERT_TRUE(child_.Send("release"));
  EXPECT_EQ(child_.Wait(), 0);
  EXPECT_EQ(WaitForSingleObject(mutex_, 5000), WAIT_OBJECT_0);
  EXPECT_TRUE(ReleaseMutex(mutex_));
}

TEST_F(HeldByChild, WaitTimesOutWithTestClock) {
  tstest::TestClockScope clock;
  DWORD result = 0;
  std::thread waiter([&] { result = WaitForSingleObject(mutex_, 5000); });
  ASSERT_TRUE(clock.WaitForPendingWaits());
  clock.Advance(4999);
  ASSERT_TRUE(clock.WaitForPendingWaits());
  clock.Advance(1);
  waiter.join();
  EXPECT_EQ(result, WAIT_TIMEOUT);
}

TEST_F(HeldByChild, ReleaseAfterWaitBeganEndsTheWait) {
  tstest::TestClockScope clock;
  DWORD result = 0;
  std::thread waiter([&] {
    result = WaitForSingleObject(mutex_, 5000);
    ReleaseMutex(mutex_);
  });
  ASSERT_TRUE(clock.WaitForPendingWaits());
  ASSERT_TRUE(child_.Send("release"));
  waiter.join();
  EXPECT_EQ(result, WAIT_OBJECT_0);
}

TEST_F(HeldByChild, KilledOwnerLeavesAbandoned) {
  tstest::TestClockScope clock;
  child_.Kill();
  EXPECT_EQ(WaitForSingleObject(mutex_, 5000), WAIT_ABANDONED);
  // The abandoned mutex now belongs to us, in a normal state.
  EXPECT_TRUE(ReleaseMutex(mutex_));
  EXPECT_EQ(WaitForSingleObject(mutex_, 0), WAIT_OBJECT_0);
  EXPECT_TRUE(ReleaseMutex(mutex_));
}

TEST_F(HeldByChild, KilledOwnerInWaitForMultipleObjects) {
  HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  HANDLE handles[] = {event, mutex_};
  child_.Kill();
  EXPECT_EQ(WaitForMultipleObjects(2, handles, FALSE, 5000), WAIT_ABANDONED_0 + 1);
  EXPECT_TRUE(ReleaseMutex(mutex_));
  CloseHandle(event);
}

TEST(NamedMutex, RecursiveAndOwnedByOneThread) {
  HANDLE mutex = CreateMutexW(nullptr, TRUE, u"Local\\TsRecursive");
  ASSERT_NE(mutex, nullptr);
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
  EXPECT_EQ(WaitForSingleObject(mutex, 0), WAIT_OBJECT_0);
  DWORD other = 0;
  std::thread([&] { other = WaitForSingleObject(mutex, 0); }).join();
  EXPECT_EQ(other, WAIT_TIMEOUT);
  BOOL otherRelease = TRUE;
  DWORD otherError = 0;
  std::thread([&] {
    otherRelease = ReleaseMutex(mutex);
    otherError = GetLastError();
  }).join();
  EXPECT_FALSE(otherRelease);
  EXPECT_EQ(otherError, ERROR_NOT_OWNER);
  EXPECT_TRUE(ReleaseMutex(mutex));
  EXPECT_TRUE(ReleaseMutex(mutex));
  EXPECT_FALSE(ReleaseMutex(mutex));
  EXPECT_EQ(GetLastError(), ERROR_NOT_OWNER);
  CloseHandle(mutex);
}

TEST(NamedMutex, GlobalAndLocalPrefixesNameOneObject) {
  HANDLE a = CreateMutexW(nullptr, FALSE, u"Global\\TsSame");
  HANDLE b = CreateMutexW(nullptr, FALSE, u"Local\\TsSame");
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  HANDLE c = OpenMutexW(SYNCHRONIZE, FALSE, u"TsSame");
  EXPECT_NE(c, nullptr);
  for (HANDLE h : {a, b, c}) CloseHandle(h);
}

TEST(NamedMutex, OtherSystemRootDoesNotShareNames) {
  HANDLE mine = CreateMutexW(nullptr, FALSE, u"Global\\TsRootBound");
  ASSERT_NE(mine, nullptr);
  const std::string root = platform::SystemRoot();
  setenv("TESSAVIEW_ROOT", (root + "/other").c_str(), 1);
  SetLastError(0);
  EXPECT_EQ(OpenMutexW(SYNCHRONIZE, FALSE, u"Global\\TsRootBound"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  setenv("TESSAVIEW_ROOT", root.c_str(), 1);
  CloseHandle(mine);
}

TEST(NamedMutex, LastCloseRemovesTheName) {
  HANDLE mutex = CreateMutexW(nullptr, FALSE, u"Global\\TsGone");
  CloseHandle(mutex);
  EXPECT_EQ(OpenMutexW(SYNCHRONIZE, FALSE, u"Global\\TsGone"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

TEST(NamedObjects, EndWithTheLastProcessThatHeldThem) {
  tstest::ChildProcess child("make_and_hang", {"Global\\TsOrphan"});
  ASSERT_TRUE(child.WaitForMessage("made"));
  HANDLE open = OpenEventW(SYNCHRONIZE, FALSE, u"Global\\TsOrphan");
  EXPECT_NE(open, nullptr);
  CloseHandle(open);
  child.Kill();
  SetLastError(0);
  EXPECT_EQ(OpenMutexW(SYNCHRONIZE, FALSE, u"Global\\TsOrphan"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  HANDLE event = CreateEventW(nullptr, TRUE, FALSE, u"Global\\TsOrphan");
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);  // a new event, not the dead process's set one
  EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT);
  CloseHandle(event);
}

// True while /dev/shm holds the named mutex `name` of this system root.
bool MutexInSharedMemory(const std::u16string& name) {
  return std::filesystem::exists("/dev/shm" + platform::detail::PosixObjectName('m', name));
}

TEST(NamedObjects, OfAKilledLastHolderGoAtTheNextUseOfAnyNamedObject) {
  tstest::ChildProcess child("make_and_hang", {"Global\\TsLeftBehind"});
  ASSERT_TRUE(child.WaitForMessage("made"));
  ASSERT_TRUE(MutexInSharedMemory(u"Global\\TsLeftBehind"));
  child.Kill();
  // This process never opened it: any other named object it makes or closes clears it away.
  HANDLE other = CreateMutexW(nullptr, FALSE, u"Global\\TsSomethingElse");
  ASSERT_NE(other, nullptr);
  EXPECT_FALSE(MutexInSharedMemory(u"Global\\TsLeftBehind"));
  CloseHandle(other);
  EXPECT_FALSE(MutexInSharedMemory(u"Global\\TsSomethingElse"));
}

TEST_F(HeldByChild, AKilledOwnerWhileOthersHoldTheMutexStaysAndIsAbandoned) {
  child_.Kill();
  HANDLE other = CreateEventW(nullptr, TRUE, FALSE, u"Global\\TsUnrelated");  // sweeps
  EXPECT_TRUE(MutexInSharedMemory(kMutexName));
  EXPECT_EQ(WaitForSingleObject(mutex_, 1000), WAIT_ABANDONED);
  EXPECT_TRUE(ReleaseMutex(mutex_));
  CloseHandle(other);
}

TEST(NamedMutex, NamesWithAnyCharacterWork) {
  // Device ids carry backslashes, '#', '&' and braces.
  const std::u16string name =
      u"Global\\ZANTO_DLL_WINUSB_MUTEX\\\\?\\usb#vid_7a3c&pid_0aa2&mi_04#{dee824ef-729b}" +
      std::u16string(300, u'x');
  HANDLE mutex = CreateMutexW(nullptr, FALSE, name.c_str());
  ASSERT_NE(mutex, nullptr);
  HANDLE again = OpenMutexW(SYNCHRONIZE, FALSE, name.c_str());
  EXPECT_NE(again, nullptr);
  CloseHandle(again);
  CloseHandle(mutex);
}

TEST(NamedSection, SecondProcessReadsWhatFirstWrote) {
  HANDLE section =
      CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 8192, u"Global\\TsPool");
  ASSERT_NE(section, nullptr);
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
  auto* view = static_cast<char*>(MapViewOfFile(section, FILE_MAP_ALL_ACCESS, 0, 0, 0));
  ASSERT_NE(view, nullptr);
  std::strcpy(view, "frame 17");
  tstest::ChildProcess child("read_section", {"Global\\TsPool", "frame 17", "seen"});
  EXPECT_EQ(child.Wait(), 0);
  EXPECT_STREQ(view + 100, "seen");
  EXPECT_TRUE(UnmapViewOfFile(view));
  CloseHandle(section);
}

TEST(NamedSection, CreateOfExistingNameKeepsItsSize) {
  HANDLE a = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4096, u"TsSize");
  HANDLE b = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 65536, u"TsSize");
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  EXPECT_NE(MapViewOfFile(b, FILE_MAP_READ, 0, 0, 4096), nullptr);
  EXPECT_EQ(MapViewOfFile(b, FILE_MAP_READ, 0, 0, 8192), nullptr);  // beyond the real size
  CloseHandle(a);
  CloseHandle(b);
}

TEST(NamedSection, ViewKeepsSectionOpenAfterClose) {
  HANDLE a = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4096, u"TsView");
  void* view = MapViewOfFile(a, FILE_MAP_WRITE, 0, 0, 0);
  static_cast<char*>(view)[0] = 'v';
  CloseHandle(a);
  HANDLE b = OpenFileMappingW(FILE_MAP_READ, FALSE, u"TsView");
  ASSERT_NE(b, nullptr);
  auto* again = static_cast<char*>(MapViewOfFile(b, FILE_MAP_READ, 0, 0, 0));
  EXPECT_EQ(again[0], 'v');
  UnmapViewOfFile(again);
  UnmapViewOfFile(view);
  CloseHandle(b);
}

struct BadSection {
  const char* what;
  HANDLE (*call)();
  DWORD error;
};
void PrintTo(const BadSection& c, std::ostream* os) { *os << c.what; }

class BadSections : public testing::TestWithParam<BadSection> {};

TEST_P(BadSections, FailWithClearError) {
  SetLastError(0);
  EXPECT_EQ(GetParam().call(), nullptr);
  EXPECT_EQ(GetLastError(), GetParam().error);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BadSections,
    testing::Values(
        BadSection{"unknown_name", [] { return OpenFileMappingW(FILE_MAP_READ, FALSE, u"TsNone"); },
                   ERROR_FILE_NOT_FOUND},
        BadSection{"zero_size",
                   [] {
                     return CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 0,
                                               u"TsZero");
                   },
                   ERROR_INVALID_PARAMETER},
        BadSection{
            "bad_file_handle",
            [] { return CreateFileMappingW(nullptr, nullptr, PAGE_READWRITE, 0, 16, nullptr); },
            ERROR_INVALID_HANDLE},
        BadSection{"map_closed_handle",
                   [] {
                     HANDLE s = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0,
                                                   16, nullptr);
                     CloseHandle(s);
                     return static_cast<HANDLE>(MapViewOfFile(s, FILE_MAP_READ, 0, 0, 0));
                   },
                   ERROR_INVALID_HANDLE},
        BadSection{"write_view_of_readonly",
                   [] {
                     HANDLE s = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READONLY, 0,
                                                   16, nullptr);
                     HANDLE v = static_cast<HANDLE>(MapViewOfFile(s, FILE_MAP_WRITE, 0, 0, 0));
                     CloseHandle(s);
                     return v;
                   },
                   ERROR_ACCESS_DENIED},
        BadSection{"open_unknown_mutex",
                   [] { return OpenMutexW(SYNCHRONIZE, FALSE, u"TsNoMutex"); },
                   ERROR_FILE_NOT_FOUND}),
    [](const testing::TestParamInfo<BadSection>& info) { return std::string(info.param.what); });

TEST(NamedEvent, SetByAnotherProcess) {
  HANDLE event = CreateEventW(nullptr, FALSE, FALSE, u"Global\\TsWake");
  ASSERT_NE(event, nullptr);
  tstest::ChildProcess child("set_event", {"Global\\TsWake"});
  EXPECT_EQ(WaitForSingleObject(event, 10000), WAIT_OBJECT_0);
  EXPECT_EQ(child.Wait(), 0);
  EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT);  // auto-reset: consumed
  CloseHandle(event);
}

TEST(NamedEvent, OpenOfExistingReportsAlreadyExists) {
  HANDLE a = CreateEventW(nullptr, TRUE, TRUE, u"TsEvt");
  HANDLE b = CreateEventW(nullptr, FALSE, FALSE, u"TsEvt");
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  // The existing (manual, set) event is what b names.
  EXPECT_EQ(WaitForSingleObject(b, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(b, 0), WAIT_OBJECT_0);
  CloseHandle(a);
  CloseHandle(b);
}

}  // namespace
