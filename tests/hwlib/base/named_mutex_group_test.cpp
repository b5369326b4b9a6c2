// The command mutex is shared by the camera group: a process of another user in the group opens
// the same mutex (and finds it held), a process of a user outside the group cannot open it.
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "hwlib/base/named_mutex_helper.h"
#include "platform/win32/paths.h"
#include "tests/support/test_support.h"

using namespace Zanto;

namespace {

constexpr const char* kGroup = "video";
constexpr const char* kDeviceId = "6&2b3c4d5e&0";
constexpr uid_t kOtherUser = 65534;
constexpr gid_t kOtherUsersOwnGroup = 65534;

gid_t GroupId(const char* name) {
  group* found = getgrnam(name);
  return found ? found->gr_gid : static_cast<gid_t>(-1);
}

// Becomes the other user, with or without the camera group, then tries the mutex the parent
// holds: 0 when it is held by the parent (same mutex), 10 when it cannot be opened.
TS_CHILD_MAIN(other_user) {
  const bool inGroup = args.size() > 0 && args[0] == "in-group";
  const gid_t camera = GroupId(kGroup);
  const gid_t groups[] = {inGroup ? camera : kOtherUsersOwnGroup};
  if (setgroups(1, groups) != 0 || setgid(kOtherUsersOwnGroup) != 0 || setuid(kOtherUser) != 0)
    return 20;
  NamedMutexHelper helper;
  if (helper.UpdateId(kDeviceId) != zantoSuccess) return 10;
  const TZANTO_STATUS status = helper.Aquire(50);
  helper.Close();
  return status == zantoCannotGetWinUsbMutex ? 0 : 11;
}

class NamedMutexGroup : public testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) {
      GTEST_SKIP() << "running a process as another user of the camera group needs root";
    }
    if (GroupId(kGroup) == static_cast<gid_t>(-1)) {
      GTEST_SKIP() << "the camera group \"" << kGroup << "\" does not exist on this machine";
    }
    setenv("TESSAVIEW_CAMERA_GROUP", kGroup, 1);
    // The system root is the test's own; the camera group may enter it.
    const std::string root = platform::SystemRoot();
    ASSERT_EQ(chown(root.c_str(), static_cast<uid_t>(-1), GroupId(kGroup)), 0);
    ASSERT_EQ(chmod(root.c_str(), 0770), 0);
    ASSERT_EQ(helper.UpdateId(kDeviceId), zantoSuccess);
    ASSERT_EQ(helper.Aquire(0), zantoSuccess);
  }
  void TearDown() override {
    helper.Release();
    helper.Close();
  }
  NamedMutexHelper helper;
};

TEST_F(NamedMutexGroup, AnotherUserInTheGroupOpensTheSameMutex) {
  tstest::ChildProcess child("other_user", {"in-group"});
  EXPECT_EQ(child.Wait(), 0);
}

TEST_F(NamedMutexGroup, AUserOutsideTheGroupCannotOpenIt) {
  tstest::ChildProcess child("other_user", {"outside"});
  EXPECT_EQ(child.Wait(), 10);
}

TEST_F(NamedMutexGroup, TheMutexBelongsToTheCameraGroupWithMode0660) {
  // The shared-memory object behind the mutex: the one of the root's objects that names the id.
  bool seen = false;
  const std::string folder = platform::NamedObjectFolder();
  ASSERT_FALSE(folder.empty());
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    if (name.find("ZANTO_DLL_WINUSB_MUTEX6%262b3c4d5e%260") == std::string::npos) continue;
    struct stat st {};
    ASSERT_EQ(stat(entry.path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0660u) << name;
    EXPECT_EQ(st.st_gid, GroupId(kGroup)) << name;
    seen = true;
  }
  EXPECT_TRUE(seen);
}

}  // namespace
