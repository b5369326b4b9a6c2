// Who may open a named object: the creating user only, or the camera group.
#include <gtest/gtest.h>

#include <grp.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "platform/win32/windows.h"
#include "tests/support/test_support.h"

namespace {

// Mode and group of the shared-memory object of a named mutex of this system root.
struct stat ObjectOf(const std::string& name) {
  struct stat st {};
  for (const auto& entry : std::filesystem::directory_iterator("/dev/shm")) {
    const std::string file = entry.path().filename();
    if (file.find(platform::SystemRootTag()) != std::string::npos &&
        file.find(name) != std::string::npos) {
      stat(entry.path().c_str(), &st);
    }
  }
  return st;
}

HANDLE Create(const char16_t* name, bool cameraGroup) {
  SECURITY_ATTRIBUTES attributes{};
  attributes.nLength = sizeof(attributes);
  attributes.lpSecurityDescriptor =
      cameraGroup ? platform::CameraGroupSecurityDescriptor() : nullptr;
  return CreateMutexW(&attributes, FALSE, name);
}

TEST(ObjectAccess, WithoutTheCameraGroupAnObjectIsTheOwnersOnly) {
  HANDLE mutex = Create(u"Global\\private_one", false);
  ASSERT_NE(nullptr, mutex);
  EXPECT_EQ(0600u, ObjectOf("private_one").st_mode & 0777);
  CloseHandle(mutex);
}

TEST(ObjectAccess, SharedObjectTakesTheConfiguredGroupAndMode0660) {
  // The test's own group stands in for the camera group: one the process may give its files.
  const group* own = getgrgid(getegid());
  ASSERT_NE(nullptr, own);
  setenv("TESSAVIEW_CAMERA_GROUP", own->gr_name, 1);
  EXPECT_EQ(getegid(), platform::CameraGroupId());
  HANDLE mutex = Create(u"Global\\shared_one", true);
  ASSERT_NE(nullptr, mutex);
  const struct stat st = ObjectOf("shared_one");
  EXPECT_EQ(0660u, st.st_mode & 0777);
  EXPECT_EQ(getegid(), st.st_gid);
  CloseHandle(mutex);
  unsetenv("TESSAVIEW_CAMERA_GROUP");
}

TEST(ObjectAccess, AnAbsentCameraGroupFallsBackToTheOwnersGroup) {
  setenv("TESSAVIEW_CAMERA_GROUP", "no_such_group_here", 1);
  EXPECT_EQ(getegid(), platform::CameraGroupId());
  HANDLE mutex = Create(u"Global\\shared_two", true);
  ASSERT_NE(nullptr, mutex);
  EXPECT_EQ(0660u, ObjectOf("shared_two").st_mode & 0777);
  EXPECT_EQ(getegid(), ObjectOf("shared_two").st_gid);
  CloseHandle(mutex);
  unsetenv("TESSAVIEW_CAMERA_GROUP");
}

}  // namespace
