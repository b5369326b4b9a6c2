// The folders of the system's own (the system root, its com/) are used only where no one
// outside the camera group can have made them or can write them; the default root is one only
// root can make.
#include <gtest/gtest.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/win32/errors.h"
#include "platform/win32/paths.h"
#include "platform/win32/security.h"
#include "tests/support/test_support.h"

namespace {

TEST(SystemRoot, TheDefaultIsAFolderOnlyRootCanMake) {
  const char* set = std::getenv("TESSAVIEW_ROOT");
  const std::string kept = set ? set : "";
  ::unsetenv("TESSAVIEW_ROOT");
  EXPECT_EQ(platform::SystemRoot(), platform::kDefaultSystemRoot);
  if (!kept.empty()) ::setenv("TESSAVIEW_ROOT", kept.c_str(), 1);
  struct stat parent {};
  const auto folder = std::filesystem::path(platform::kDefaultSystemRoot).parent_path();
  ASSERT_EQ(::stat(folder.c_str(), &parent), 0);
  EXPECT_EQ(parent.st_uid, 0u);
  EXPECT_EQ(parent.st_mode & 022, 0u) << folder;
}

struct FolderCase {
  const char* what;
  mode_t mode;
  bool nobodysOwn;   // owned by the user nobody, else by this process's user
  bool cameraGroup;  // of the camera group, else of nobody's group (or ours when ours)
  bool trusted;
};
void PrintTo(const FolderCase& c, std::ostream* os) { *os << c.what; }

class RootFolders : public testing::TestWithParam<FolderCase> {};

TEST_P(RootFolders, AreTrustedOnlyWhenMadeInsideTheGroupAndWritableByNoOneElse) {
  const FolderCase& c = GetParam();
  passwd* nobody = getpwnam("nobody");
  if (geteuid() != 0 || !nobody) {
    GTEST_SKIP() << "needs root and the user nobody: the folder is given to a user and a group";
  }
  const std::string folder = platform::SystemRoot() + "/folder";
  ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
  const uid_t owner = c.nobodysOwn ? nobody->pw_uid : ::geteuid();
  const gid_t group = c.cameraGroup ? platform::CameraGroup() : nobody->pw_gid;
  ASSERT_EQ(::chown(folder.c_str(), owner, group), 0);
  ASSERT_EQ(::chmod(folder.c_str(), c.mode), 0);
  EXPECT_EQ(platform::CheckRootFolder(folder), c.trusted ? 0u : ERROR_ACCESS_DENIED);

  // A link to it is judged by its target, and by who made the link.
  const std::string link = platform::SystemRoot() + "/link";
  ASSERT_EQ(::symlink(folder.c_str(), link.c_str()), 0);
  EXPECT_EQ(platform::CheckRootFolder(link), c.trusted ? 0u : ERROR_ACCESS_DENIED);
  if (c.trusted) {
    ASSERT_EQ(::lchown(link.c_str(), nobody->pw_uid, nobody->pw_gid), 0);
    EXPECT_EQ(platform::CheckRootFolder(link), ERROR_ACCESS_DENIED) << "a link nobody made";
  }
  std::filesystem::remove(link);
  std::filesystem::remove(folder);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RootFolders,
    testing::Values(FolderCase{"our own, closed", 0700, false, true, true},
                    FolderCase{"our own, readable by all", 0755, false, true, true},
                    FolderCase{"writable by the camera group", 01770, false, true, true},
                    FolderCase{"writable by others", 0777, false, true, false},
                    FolderCase{"sticky and writable by others", 01777, false, true, false},
                    FolderCase{"writable by another group", 0770, false, false, false},
                    FolderCase{"another user's", 0755, true, false, false},
                    FolderCase{"another user's of the camera group", 0770, true, true, true}),
    [](const testing::TestParamInfo<FolderCase>& info) {
      return tstest::ReadableName(info.param.what);
    });

TEST(RootFolders, AFolderThatIsNotThereIsNoRefusal) {
  EXPECT_EQ(platform::CheckRootFolder(platform::SystemRoot() + "/not-there"), 0u);
}

}  // namespace
