// Named mutexes, sections and events shared between processes of one system root.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <thread>

#include "platform/win32/internal.h"
#include "platform/win32/paths.h"
#include "platform/win32/security.h"
#include "platform/win32/windows.h"
#include "tests/support/event_recorder.h"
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

// True while shared memory holds the named mutex `name` of this system root.
bool MutexInSharedMemory(const std::u16string& name) {
  const std::string path = platform::detail::NamedObjectPath('m', name);
  return !path.empty() && std::filesystem::exists(path);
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

// A child of fork() holds an object as a process of its own: its open and close neither take nor
// drop the parent's hold (were it counted under the parent's id, its close would end the object
// while the parent still held it).
TEST(NamedObjects, AForkedChildHoldsAndLetsGoAsItself) {
  HANDLE event = CreateEventW(nullptr, TRUE, FALSE, u"Global\\TsForked");
  ASSERT_NE(event, nullptr);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    HANDLE open = OpenEventW(EVENT_MODIFY_STATE, FALSE, u"Global\\TsForked");
    const bool ok = open && SetEvent(open);
    if (open) CloseHandle(open);
    CloseHandle(event);  // the copy of the parent's handle: the child holds nothing now
    ::_exit(ok ? 0 : 1);
  }
  int status = -1;
  const bool ended =
      tstest::Eventually([&] { return ::waitpid(child, &status, WNOHANG) == child; }, 20000);
  if (!ended) {
    ::kill(child, SIGKILL);
    ::waitpid(child, &status, 0);
  }
  ASSERT_TRUE(ended);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child did not set it";
  HANDLE again = OpenEventW(SYNCHRONIZE, FALSE, u"Global\\TsForked");
  EXPECT_NE(again, nullptr) << "the child's close ended the parent's object";
  EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);
  if (again) CloseHandle(again);
  CloseHandle(event);
}

// What a descriptor from SDDL text makes of a new section's file: shared by the camera group
// (0660, that group) or its owner's alone (0600).
struct SectionAccess {
  const char* what;
  const char16_t* sddl;  // null: no security attributes at all
  mode_t mode;
};
void PrintTo(const SectionAccess& c, std::ostream* os) { *os << c.what; }

class SectionAccessBySddl : public testing::TestWithParam<SectionAccess> {};

TEST_P(SectionAccessBySddl, GivesTheModeAndGroup) {
  const SectionAccess& c = GetParam();
  SECURITY_ATTRIBUTES attributes{};
  attributes.nLength = sizeof attributes;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (c.sddl) {
    ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(c.sddl, SDDL_REVISION_1,
                                                                     &descriptor, nullptr));
    attributes.lpSecurityDescriptor = descriptor;
  }
  const std::u16string name = u"Global\\TsAccess" + Wide(c.what);
  HANDLE section = CreateFileMappingW(INVALID_HANDLE_VALUE, c.sddl ? &attributes : nullptr,
                                      PAGE_READWRITE, 0, 4096, name.c_str());
  ASSERT_NE(section, nullptr);
  if (descriptor) LocalFree(descriptor);
  struct stat st {};
  ASSERT_EQ(::stat(platform::detail::NamedObjectPath('s', name).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, c.mode);
  if (c.mode == 0660) {
    EXPECT_EQ(st.st_gid, platform::CameraGroup());
  }
  CloseHandle(section);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SectionAccessBySddl,
    testing::Values(
        SectionAccess{"interactive_users", u"D:P(A;OICI;GA;;;SY)(A;OICI;GA;;;BA)(A;OICI;GA;;;IU)",
                      0660},
        SectionAccess{"everyone", u"D:(A;;GA;;;WD)", 0660},
        SectionAccess{"anonymous_logons", u"D:(A;;GA;;;AN)", 0660},
        SectionAccess{"system_and_administrators", u"D:P(A;OICI;GA;;;SY)(A;OICI;GA;;;BA)", 0600},
        SectionAccess{"interactive_users_denied", u"D:P(A;OICI;GA;;;SY)(D;OICI;GA;;;IU)", 0600},
        SectionAccess{"no_attributes", nullptr, 0600}),
    [](const testing::TestParamInfo<SectionAccess>& info) { return std::string(info.param.what); });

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

// --- A process outside the camera group --------------------------------------------------------

// Drops to user nobody with only its own group: outside the camera group.
bool BecomeOutsider() {
  passwd* nobody = getpwnam("nobody");
  return nobody && setgroups(0, nullptr) == 0 && setgid(nobody->pw_gid) == 0 &&
         setuid(nobody->pw_uid) == 0;
}

// Outside the camera group, tries to take the named mutex args[0] first and hold it, then to
// make a file in the root's object folder args[1], to open and to remove its entry args[2]. The
// exit code has a bit for each that worked (0: none did).
TS_CHILD_MAIN(outsider_named_objects) {
  if (!BecomeOutsider()) return 100;
  int worked = 0;
  HANDLE mutex = CreateMutexW(nullptr, TRUE, Wide(args.at(0)).c_str());
  if (mutex) worked |= 1;
  tstest::child::Signal("tried");
  if (!tstest::child::WaitFor("go on", 10000)) return 101;
  if (mutex) CloseHandle(mutex);
  const std::string made = args.at(1) + "/e.TsOutsidersOwn";
  const int fd = ::open(made.c_str(), O_RDWR | O_CREAT | O_EXCL, 0666);
  if (fd >= 0) {
    worked |= 2;
    ::close(fd);
  }
  const int entry = ::open(args.at(2).c_str(), O_RDWR);
  if (entry >= 0) {
    worked |= 4;
    ::close(entry);
  }
  if (::unlink(args.at(2).c_str()) == 0) worked |= 8;
  return worked;
}

// Outside the camera group, makes the folder args[0] (open to all) with a mutex entry args[1] in
// it.
TS_CHILD_MAIN(outsider_takes_folder) {
  if (!BecomeOutsider()) return 100;
  if (::mkdir(args.at(0).c_str(), 0777) != 0 || ::chmod(args.at(0).c_str(), 0777) != 0) return 1;
  const int fd = ::open(args.at(1).c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
  if (fd < 0) return 2;
  ::close(fd);
  return 0;
}

// The test process is root and in the camera group; a child drops to a user outside it. The
// system root is open for others to enter and read, so only the named objects' own protection
// stands between the outsider and them.
class OutsideTheCameraGroup : public testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) {
      GTEST_SKIP() << "needs root: the test drops a child process to a user outside the group";
    }
    if (!getpwnam("nobody") || !getgrnam("video")) {
      GTEST_SKIP() << "needs the user nobody and the group video";
    }
    ::setenv("TESSAVIEW_CAMERA_GROUP", "video", 1);
    ASSERT_EQ(::chmod(platform::SystemRoot().c_str(), 0755), 0);
  }
  void TearDown() override { ::unsetenv("TESSAVIEW_CAMERA_GROUP"); }
};

TEST_F(OutsideTheCameraGroup, CannotCreateHoldOpenOrRemoveNamedObjects) {
  // An object of the group, so that the root's folder and an entry exist.
  HANDLE event = CreateEventW(nullptr, TRUE, FALSE, u"Global\\TsGroupsEvent");
  ASSERT_NE(event, nullptr);
  const std::string folder = platform::NamedObjectFolder();
  ASSERT_FALSE(folder.empty());
  const std::string entry = platform::detail::NamedObjectPath('e', u"Global\\TsGroupsEvent");

  // As a camera's command mutex: an outsider comes first and would hold it.
  tstest::ChildProcess outsider("outsider_named_objects",
                                {"Global\\ZANTO_DLL_WINUSB_MUTEX6&2b3c4d5e&0", folder, entry});
  ASSERT_TRUE(outsider.WaitForMessage("tried"));
  HANDLE mutex = CreateMutexW(nullptr, TRUE, u"Global\\ZANTO_DLL_WINUSB_MUTEX6&2b3c4d5e&0");
  EXPECT_NE(mutex, nullptr) << "error " << GetLastError();
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);  // the group's own, new mutex
  if (mutex) {
    EXPECT_EQ(WaitForSingleObject(mutex, 0), WAIT_OBJECT_0);  // owned: taken again, recursively
    EXPECT_TRUE(ReleaseMutex(mutex));
    EXPECT_TRUE(ReleaseMutex(mutex));
  }
  ASSERT_TRUE(outsider.Send("go on"));
  EXPECT_EQ(outsider.Wait(), 0) << "1 created the mutex, 2 made a file, 4 opened, 8 removed";
  EXPECT_TRUE(std::filesystem::exists(entry));
  if (mutex) CloseHandle(mutex);
  CloseHandle(event);
}

// What the calls write to standard error.
std::string StandardErrorOf(const std::function<void()>& calls) {
  int ends[2];
  if (::pipe(ends) != 0) return "(no pipe)";
  std::fflush(stderr);
  const int kept = ::dup(2);
  ::dup2(ends[1], 2);
  ::close(ends[1]);
  calls();
  std::fflush(stderr);
  ::dup2(kept, 2);
  ::close(kept);
  std::string text;
  char chunk[512];
  for (ssize_t n; (n = ::read(ends[0], chunk, sizeof chunk)) > 0;) text.append(chunk, n);
  ::close(ends[0]);
  return text;
}

// Outside the camera group, makes the folder args[0] (open to all) as a system root, with a lock
// file of its own in it, before the system comes.
TS_CHILD_MAIN(outsider_makes_root) {
  if (!BecomeOutsider()) return 100;
  if (::mkdir(args.at(0).c_str(), 0777) != 0 || ::chmod(args.at(0).c_str(), 0777) != 0) return 1;
  const int fd = ::open((args.at(0) + "/.named-objects.lock").c_str(), O_RDWR | O_CREAT, 0666);
  if (fd < 0) return 2;
  ::close(fd);
  return 0;
}

// A root an outsider made first, or a lock file an outsider owns in ours: every named object of
// that root is refused, and a line says which folder or file and why.
TEST_F(OutsideTheCameraGroup, ARootOrLockFileAnOutsiderMadeIsRefusedSayingWhich) {
  const std::string ours = platform::SystemRoot();
  // Where any user may make folders, as the old default root was.
  const std::string taken = "/tmp/ts-taken-root-" + std::to_string(::getpid());
  tstest::ChildProcess outsider("outsider_makes_root", {taken});
  ASSERT_EQ(outsider.Wait(), 0);
  ::setenv("TESSAVIEW_ROOT", taken.c_str(), 1);
  HANDLE mutex = nullptr;
  DWORD error = 0;
  std::string said = StandardErrorOf([&] {
    mutex = CreateMutexW(nullptr, FALSE, u"Global\\TsTakenRoot");
    error = GetLastError();
  });
  ::setenv("TESSAVIEW_ROOT", ours.c_str(), 1);
  EXPECT_EQ(mutex, nullptr);
  EXPECT_EQ(error, ERROR_ACCESS_DENIED);
  EXPECT_NE(said.find(taken + " refused: it is writable by others"), std::string::npos) << said;

  // Our own root, whose lock file an outsider holds (as one would that was let in once).
  const std::string root = ours + "/our-root";
  ASSERT_EQ(::mkdir(root.c_str(), 0755), 0);
  const std::string lock = root + "/.named-objects.lock";
  const int fd = ::open(lock.c_str(), O_RDWR | O_CREAT, 0666);
  ASSERT_GE(fd, 0);
  ::close(fd);
  passwd* nobody = getpwnam("nobody");
  ASSERT_EQ(::chown(lock.c_str(), nobody->pw_uid, nobody->pw_gid), 0);
  ASSERT_EQ(::chmod(lock.c_str(), 0666), 0);
  ::setenv("TESSAVIEW_ROOT", root.c_str(), 1);
  said = StandardErrorOf([&] {
    mutex = CreateMutexW(nullptr, FALSE, u"Global\\TsForeignLock");
    error = GetLastError();
  });
  ::setenv("TESSAVIEW_ROOT", ours.c_str(), 1);
  EXPECT_EQ(mutex, nullptr);
  EXPECT_EQ(error, ERROR_ACCESS_DENIED);
  EXPECT_NE(said.find(lock + " refused"), std::string::npos) << said;
  std::filesystem::remove_all(taken);
  std::filesystem::remove_all(root);
}

TEST_F(OutsideTheCameraGroup, AFolderTakenByAnOutsiderIsReplaced) {
  HANDLE first = CreateMutexW(nullptr, FALSE, u"Global\\TsFolderCheck");
  ASSERT_NE(first, nullptr);
  const std::string folder = platform::NamedObjectFolder();
  const std::string entry = platform::detail::NamedObjectPath('m', u"Global\\TsFolderCheck");
  CloseHandle(first);
  // The folder goes as /dev/shm does at a reboot, while the root still names it; an outsider
  // makes one of that name and puts the mutex's entry in it, its own.
  std::filesystem::remove_all(folder);
  ASSERT_FALSE(std::filesystem::exists(folder));
  tstest::ChildProcess outsider("outsider_takes_folder", {folder, entry});
  ASSERT_EQ(outsider.Wait(), 0);

  HANDLE mutex = CreateMutexW(nullptr, TRUE, u"Global\\TsFolderCheck");
  EXPECT_NE(mutex, nullptr) << "error " << GetLastError();
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
  const std::string replaced = platform::NamedObjectFolder();
  EXPECT_NE(replaced, folder);
  struct stat st {};
  ASSERT_EQ(::lstat(replaced.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 07777, 03770u);
  EXPECT_EQ(st.st_gid, platform::CameraGroup());
  if (mutex) {
    EXPECT_TRUE(ReleaseMutex(mutex));
    CloseHandle(mutex);
  }
  std::filesystem::remove_all(folder);
}

}  // namespace
