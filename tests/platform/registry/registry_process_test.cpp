// Two processes of one system root share the registry.
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <thread>

#include "platform/registry/winreg.h"
#include "platform/win32/paths.h"
#include "platform/win32/security.h"
#include "tests/support/test_support.h"

namespace {

constexpr const char16_t* kSharedKey = u"SOFTWARE\\Kolva\\Shared";
constexpr DWORD kWritesPerProcess = 200;

std::u16string Number(DWORD n) {
  std::string text = std::to_string(n);
  return std::u16string(text.begin(), text.end());
}

HKEY CreateShared() {
  HKEY key = nullptr;
  if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, kSharedKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                      nullptr) != ERROR_SUCCESS) {
    return nullptr;
  }
  return key;
}

bool ReadDword(HKEY key, const std::u16string& name, DWORD& value) {
  DWORD size = sizeof(value);
  return RegGetValueW(key, nullptr, name.c_str(), RRF_RT_REG_DWORD, nullptr, &value, &size) ==
         ERROR_SUCCESS;
}

// Writes values prefix0..prefixN-1 into the shared key, each holding its index.
bool WriteMany(HKEY key, const std::u16string& prefix) {
  for (DWORD i = 0; i < kWritesPerProcess; ++i) {
    std::u16string name = prefix + Number(i);
    if (RegSetValueExW(key, name.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&i),
                       sizeof(i)) != ERROR_SUCCESS) {
      return false;
    }
  }
  return true;
}

}  // namespace

TS_CHILD_MAIN(reader_writer) {
  HKEY key = CreateShared();
  if (!key) return 10;
  // Answers the parent's value, then writes its own while the parent writes too.
  if (!tstest::child::WaitFor("written")) return 11;
  DWORD value = 0;
  if (!ReadDword(key, u"FromParent", value) || value != 1234) return 12;
  DWORD reply = value + 1;
  if (RegSetValueExW(key, u"FromChild", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&reply),
                     sizeof(reply)) != ERROR_SUCCESS) {
    return 13;
  }
  tstest::child::Signal("replied");
  if (!tstest::child::WaitFor("go")) return 14;
  if (!WriteMany(key, u"child")) return 15;
  RegCloseKey(key);
  return 0;
}

TEST(RegistryProcesses, TwoProcessesReadAndWriteOneKey) {
  HKEY key = CreateShared();
  ASSERT_NE(key, nullptr);
  tstest::ChildProcess child("reader_writer");

  DWORD value = 1234;
  ASSERT_EQ(RegSetValueExW(key, u"FromParent", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value),
                           sizeof(value)),
            ERROR_SUCCESS);
  ASSERT_TRUE(child.Send("written"));
  ASSERT_TRUE(child.WaitForMessage("replied"));
  DWORD reply = 0;
  ASSERT_TRUE(ReadDword(key, u"FromChild", reply));
  EXPECT_EQ(reply, 1235u);

  // Both write at once; nothing is lost.
  ASSERT_TRUE(child.Send("go"));
  EXPECT_TRUE(WriteMany(key, u"parent"));
  EXPECT_EQ(child.Wait(), 0);

  DWORD values = 0;
  ASSERT_EQ(RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &values,
                             nullptr, nullptr, nullptr, nullptr),
            ERROR_SUCCESS);
  EXPECT_EQ(values, 2 + 2 * kWritesPerProcess);
  for (DWORD i = 0; i < kWritesPerProcess; i += 37) {
    DWORD v = 0;
    EXPECT_TRUE(ReadDword(key, u"child" + Number(i), v));
    EXPECT_EQ(v, i);
    EXPECT_TRUE(ReadDword(key, u"parent" + Number(i), v));
    EXPECT_EQ(v, i);
  }
  RegCloseKey(key);
}

TS_CHILD_MAIN(deleter) {
  if (RegDeleteTreeW(HKEY_LOCAL_MACHINE, kSharedKey) != ERROR_SUCCESS) return 1;
  return 0;
}

TEST(RegistryProcesses, KeyDeletedByAnotherProcess) {
  HKEY key = CreateShared();
  ASSERT_NE(key, nullptr);
  tstest::ChildProcess child("deleter");
  ASSERT_EQ(child.Wait(), 0);
  DWORD value = 1;
  EXPECT_EQ(
      RegSetValueExW(key, u"v", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof(value)),
      ERROR_KEY_DELETED);
  HKEY again = nullptr;
  EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, kSharedKey, 0, KEY_READ, &again),
            ERROR_FILE_NOT_FOUND);
  RegCloseKey(key);
}

TEST(RegistryProcesses, ThreadsShareTheStore) {
  HKEY key = CreateShared();
  ASSERT_NE(key, nullptr);
  std::thread other([&] { EXPECT_TRUE(WriteMany(key, u"thread")); });
  EXPECT_TRUE(WriteMany(key, u"main"));
  other.join();
  DWORD values = 0;
  ASSERT_EQ(RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &values,
                             nullptr, nullptr, nullptr, nullptr),
            ERROR_SUCCESS);
  EXPECT_EQ(values, 2 * kWritesPerProcess);
  RegCloseKey(key);
}

// As user nobody (not in the camera group), reads a value of the shared key, opens the key for
// writing and makes a key below it. args[0] "reads" when the root lets it reach the store. The
// exit code has a bit for each call that did not answer as it should: 1 the read (the value, or
// ERROR_ACCESS_DENIED when the store is out of reach), 2 the open for writing and 4 the creation
// (ERROR_ACCESS_DENIED both: the store is another user's).
TS_CHILD_MAIN(other_user) {
  passwd* nobody = getpwnam("nobody");
  if (!nobody || setgroups(0, nullptr) != 0 || setgid(nobody->pw_gid) != 0 ||
      setuid(nobody->pw_uid) != 0) {
    return 100;
  }
  const bool reaches = !args.empty() && args[0] == "reads";
  int wrong = 0;
  DWORD value = 0, size = sizeof value;
  const LSTATUS read = RegGetValueW(HKEY_LOCAL_MACHINE, kSharedKey, u"Shared", RRF_RT_REG_DWORD,
                                    nullptr, &value, &size);
  if (reaches ? (read != ERROR_SUCCESS || value != 77) : read != ERROR_ACCESS_DENIED) wrong |= 1;
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kSharedKey, 0, KEY_SET_VALUE, &key) != ERROR_ACCESS_DENIED)
    wrong |= 2;
  if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Kolva\\Shared\\Below", 0, nullptr, 0,
                      KEY_ALL_ACCESS, nullptr, &key, nullptr) != ERROR_ACCESS_DENIED) {
    wrong |= 4;
  }
  return wrong;
}

// The registry is the file of the user who made it: another user reads it where the system root
// lets it reach the file, and is refused everything else; nothing it tried is in the store.
class RegistryOfAnotherUser : public testing::TestWithParam<mode_t> {};
TEST_P(RegistryOfAnotherUser, ReadsWhereItReachesTheFileAndWritesNothing) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root: a child process drops to the user nobody";
  if (!getpwnam("nobody")) GTEST_SKIP() << "needs the user nobody";
  HKEY key = CreateShared();
  ASSERT_NE(key, nullptr);
  const DWORD shared = 77;
  ASSERT_EQ(RegSetValueExW(key, u"Shared", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&shared),
                           sizeof shared),
            ERROR_SUCCESS);
  ASSERT_EQ(::chmod(platform::SystemRoot().c_str(), GetParam()), 0);
  tstest::ChildProcess child("other_user", {GetParam() == 0755 ? "reads" : "refused"});
  const int code = child.Wait();
  ::chmod(platform::SystemRoot().c_str(), 0700);
  EXPECT_EQ(code, 0) << "1 read, 2 opened to write, 4 created (100: could not drop to nobody)";
  HKEY below = nullptr;
  EXPECT_EQ(RegOpenKeyExW(key, u"Below", 0, KEY_READ, &below), ERROR_FILE_NOT_FOUND);
  RegCloseKey(key);
}
INSTANTIATE_TEST_SUITE_P(SystemRoot, RegistryOfAnotherUser, testing::Values(0755, 0700),
                         [](const testing::TestParamInfo<mode_t>& info) {
                           return info.param == 0755 ? std::string("OpenToOthers")
                                                     : std::string("ClosedToOthers");
                         });

namespace {

constexpr const char16_t* kUserKey = u"Software\\Kolva\\Own";

// Becomes the user nobody, a member of the camera group (by a supplementary group).
bool DropToNobody() {
  passwd* nobody = getpwnam("nobody");
  const gid_t camera = platform::CameraGroup();
  return nobody && setgroups(1, &camera) == 0 && setgid(nobody->pw_gid) == 0 &&
         setuid(nobody->pw_uid) == 0;
}

// Lets the camera group write the system root (a root others may write is refused), as the
// installer makes it; closed again at the end of the scope.
class RootOfTheCameraGroup {
 public:
  RootOfTheCameraGroup() : root_(platform::SystemRoot()) {
    ok_ = ::chown(root_.c_str(), static_cast<uid_t>(-1), platform::CameraGroup()) == 0 &&
          ::chmod(root_.c_str(), 0770) == 0;
  }
  ~RootOfTheCameraGroup() { ::chmod(root_.c_str(), 0700); }
  bool ok() const { return ok_; }

 private:
  std::string root_;
  bool ok_ = false;
};

// Writes `text` as the value "Who" of HKCU\Software\Kolva\Own.
LSTATUS WriteOwn(const std::u16string& text) {
  HKEY key = nullptr;
  LSTATUS status = RegCreateKeyExW(HKEY_CURRENT_USER, kUserKey, 0, nullptr, 0, KEY_ALL_ACCESS,
                                   nullptr, &key, nullptr);
  if (status != ERROR_SUCCESS) return status;
  status = RegSetValueExW(key, u"Who", 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                          static_cast<DWORD>((text.size() + 1) * sizeof(char16_t)));
  RegCloseKey(key);
  return status;
}

std::u16string ReadOwn() {
  char16_t text[64] = {};
  DWORD size = sizeof text;
  if (RegGetValueW(HKEY_CURRENT_USER, kUserKey, u"Who", RRF_RT_REG_SZ, nullptr, text, &size) !=
      ERROR_SUCCESS) {
    return u"<absent>";
  }
  return text;
}

// As user nobody: sees none of the parent's keys under HKEY_CURRENT_USER, writes its own and
// reads them back. The exit code has a bit per step that went wrong (0: none).
TS_CHILD_MAIN(own_user) {
  if (!DropToNobody()) return 100;
  int wrong = 0;
  if (ReadOwn() != u"<absent>") wrong |= 1;
  if (WriteOwn(u"nobody") != ERROR_SUCCESS) wrong |= 2;
  if (ReadOwn() != u"nobody") wrong |= 4;
  return wrong;
}

// The current user's registry is that user's alone: two users of one system root each see only
// their own keys, and each hive is a file of its user that nobody else may read or write.
TEST(RegistryOfEachUser, HoldsOnlyThatUsersKeys) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root: a child process drops to the user nobody";
  passwd* nobody = getpwnam("nobody");
  if (!nobody) GTEST_SKIP() << "needs the user nobody";
  ASSERT_EQ(WriteOwn(u"root"), ERROR_SUCCESS);
  // Nobody makes its own hive in the root, as a member of a camera group may.
  const std::string root = platform::SystemRoot();
  int code = -1;
  {
    RootOfTheCameraGroup shared;
    ASSERT_TRUE(shared.ok());
    tstest::ChildProcess child("own_user");
    code = child.Wait();
  }
  EXPECT_EQ(code, 0) << "1 saw root's key, 2 could not write, 4 did not read back its own";
  EXPECT_EQ(ReadOwn(), u"root") << "nobody's write reached root's keys";

  for (uid_t uid : {uid_t{0}, nobody->pw_uid}) {
    struct stat info {};
    const std::string hive = root + "/registry-user-" + std::to_string(uid) + ".sqlite3";
    ASSERT_EQ(::stat(hive.c_str(), &info), 0) << hive;
    EXPECT_EQ(info.st_uid, uid) << hive;
    EXPECT_EQ(info.st_mode & 0777, 0600u) << hive;
  }
}

// A hive file at the user's name that is another user's is not taken as the user's keys.
TS_CHILD_MAIN(foreign_hive) {
  if (!DropToNobody()) return 100;
  int wrong = 0;
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, u"Software", 0, KEY_READ, &key) != ERROR_ACCESS_DENIED) {
    wrong |= 1;
  }
  if (WriteOwn(u"nobody") != ERROR_ACCESS_DENIED) wrong |= 2;
  return wrong;
}

// Where nobody's hive belongs lies a file that is not nobody's own: root's, or nobody's but open
// to everyone's writes.
struct ForeignHive {
  const char* name;
  bool nobodysOwn;
  mode_t mode;
};
class RegistryOfEachUserForeign : public testing::TestWithParam<ForeignHive> {};

TEST_P(RegistryOfEachUserForeign, AHiveThatIsNotTheUsersOwnIsRefused) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root: a child process drops to the user nobody";
  passwd* nobody = getpwnam("nobody");
  if (!nobody) GTEST_SKIP() << "needs the user nobody";
  ASSERT_EQ(RegCloseKey(CreateShared()), ERROR_SUCCESS);  // the root exists
  const std::string root = platform::SystemRoot();
  const std::string hive = root + "/registry-user-" + std::to_string(nobody->pw_uid) + ".sqlite3";
  ::unlink(hive.c_str());
  const int fd = ::open(hive.c_str(), O_CREAT | O_EXCL | O_WRONLY, 0600);
  ASSERT_GE(fd, 0);
  ::close(fd);
  ASSERT_EQ(::chmod(hive.c_str(), GetParam().mode), 0);
  if (GetParam().nobodysOwn) {
    ASSERT_EQ(::chown(hive.c_str(), nobody->pw_uid, nobody->pw_gid), 0);
  }
  int code = -1;
  {
    RootOfTheCameraGroup shared;
    ASSERT_TRUE(shared.ok());
    tstest::ChildProcess child("foreign_hive");
    code = child.Wait();
  }
  EXPECT_EQ(code, 0) << "1 read the file as its hive, 2 wrote into it";
  struct stat info {};
  ASSERT_EQ(::stat(hive.c_str(), &info), 0);
  EXPECT_EQ(info.st_size, 0) << "nothing was written into the file";
}

INSTANTIATE_TEST_SUITE_P(Files, RegistryOfEachUserForeign,
                         testing::Values(ForeignHive{"AnotherUsers", false, 0644},
                                         ForeignHive{"WritableByOthers", true, 0666}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
