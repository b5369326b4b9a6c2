// qvrsession_probe as the main job runs it: a process of its own that creates a session in the
// test's system root, finds the camera module beside the camera service's program and prints
// the implementation and the hidden-camera list, and reads samples through the sync points of
// the session's scheduler.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/registry/winreg.h"
#include "platform/win32/paths.h"
#include "tests/support/test_support.h"

namespace {

namespace fs = std::filesystem;

TEST(Probe, HelpSaysWhatItPrints) {
  const tstest::CommandResult r = tstest::RunCommand(std::string(QVRSESSION_PROBE) + " --help");
  EXPECT_EQ(r.code, 0);
  EXPECT_NE(r.output.find("usage: qvrsession_probe"), std::string::npos);
  EXPECT_NE(r.output.find("--read N"), std::string::npos);
  for (const char* bad : {" --bogus", " --read", " --read -1", " --read x", " --read 2x"}) {
    EXPECT_EQ(tstest::RunCommand(std::string(QVRSESSION_PROBE) + bad).code, 2) << bad;
  }
}

// The main job's root has no camera module: reading says so and is no failure.
TEST(Probe, ReadWithoutACaptureSaysThereIsNone) {
  const fs::path root = fs::path(::testing::TempDir()) / "probe-empty-root";
  std::error_code ignored;
  fs::remove_all(root, ignored);
  fs::create_directories(root);
  const tstest::CommandResult r =
      tstest::RunCommand("TESSAVIEW_ROOT=" + root.string() + " " + QVRSESSION_PROBE + " --read 3");
  fs::remove_all(root, ignored);
  EXPECT_EQ(r.code, 0) << r.output;
  EXPECT_NE(r.output.find("read: no 'ZNJV' capture"), std::string::npos) << r.output;
  EXPECT_EQ(r.output.find("sample "), std::string::npos) << r.output;
}

// The folders a session names are shown where they lie on this system: the Windows folders of
// the SDK under the system root, never as "C:\...".
TEST(Probe, FoldersAreShownAsPathsOfThisSystem) {
  const fs::path root = fs::path(::testing::TempDir()) / "probe-folders-root";
  std::error_code ignored;
  fs::remove_all(root, ignored);
  fs::create_directories(root);
  const tstest::CommandResult r =
      tstest::RunCommand("TESSAVIEW_ROOT=" + root.string() + " " + QVRSESSION_PROBE);
  fs::remove_all(root, ignored);
  EXPECT_EQ(r.code, 0) << r.output;
  EXPECT_NE(r.output.find("data folder: " + root.string() + "/C/ProgramData/"), std::string::npos)
      << r.output;
  EXPECT_NE(r.output.find("user folder: " + root.string() + "/C/Users/"), std::string::npos)
      << r.output;
  EXPECT_NE(r.output.find("module folder: /"), std::string::npos) << r.output;
  EXPECT_EQ(r.output.find("C:\\"), std::string::npos) << r.output;
}

// The main job's image section: a YUY2 frame read in every format, and a pool that reuses its
// images over 100 frames.
TEST(Probe, ImagesAreReadInEveryFormatAndThePoolReusesThem) {
  const fs::path root = fs::path(::testing::TempDir()) / "probe-images-root";
  std::error_code ignored;
  fs::remove_all(root, ignored);
  fs::create_directories(root);
  const tstest::CommandResult r = tstest::RunCommand("TESSAVIEW_ROOT=" + root.string() + " " +
                                                     QVRSESSION_PROBE + " --images 100");
  fs::remove_all(root, ignored);
  EXPECT_EQ(r.code, 0) << r.output;
  EXPECT_NE(r.output.find("images: imported 640x480 YUY2"), std::string::npos) << r.output;
  for (const char* format : {"YUY2", "NV12", "RGB32", "RGB24", "Y8"}) {
    EXPECT_NE(r.output.find(std::string("  read ") + format + " "), std::string::npos) << format;
  }
  EXPECT_NE(r.output.find("first bytes 255 255 255"), std::string::npos) << r.output;  // white bar
  EXPECT_NE(r.output.find("pool: 100 frames, pool size 3, free 3, images allocated 3"),
            std::string::npos)
      << r.output;
  EXPECT_EQ(tstest::RunCommand(std::string(QVRSESSION_PROBE) + " --images x").code, 2);
}

// The camera module as the camera service's ImagePath leads to it.
void InstallCameraModule(const std::string& module = "qvrtest_capture14") {
  const std::string folder = platform::TranslatePath(u"C:\\Program Files\\Kolva\\TSNOX\\x64");
  fs::create_directories(folder);
  std::error_code ignored;
  fs::remove(folder + "/libqvrcamera_nox_m410.so", ignored);
  fs::create_symlink(std::string(TEST_MODULE_DIR) + "/lib" + module + ".so",
                     folder + "/libqvrcamera_nox_m410.so");
  HKEY key = nullptr;
  ASSERT_EQ(
      RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SYSTEM\\CurrentControlSet\\Services\\TessaviewNox", 0,
                      nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
      ERROR_SUCCESS);
  const std::u16string image = u"C:\\Program Files (x86)\\Kolva\\TSNOX\\bin\\TessaviewNox.exe";
  RegSetValueExW(key, u"ImagePath", 0, REG_SZ, reinterpret_cast<const BYTE*>(image.c_str()),
                 static_cast<DWORD>((image.size() + 1) * 2));
  RegCloseKey(key);
}

TEST(Probe, FindsTheModuleOfTheCameraService) {
  InstallCameraModule();
  const tstest::CommandResult r = tstest::RunCommand(QVRSESSION_PROBE);
  ASSERT_EQ(r.code, 0) << r.output;
  EXPECT_NE(r.output.find("version 6.0"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("Test capture"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("iuid 'ZNJV' v1.4"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("hidden cameras: =Cam RGB|=Cam DPT|"), std::string::npos) << r.output;
}

// Each read waits on its sync point and hands back both streams of one frame; the module's
// frames come 1/30 s apart.
TEST(Probe, ReadsSamplesThroughSyncPoints) {
  InstallCameraModule();
  const tstest::CommandResult r = tstest::RunCommand(std::string(QVRSESSION_PROBE) + " --read 2");
  ASSERT_EQ(r.code, 0) << r.output;
  EXPECT_NE(r.output.find("read: capture Test capture v1.4\n"), std::string::npos) << r.output;
  const size_t at = r.output.find("sample 0:");
  ASSERT_NE(at, std::string::npos) << r.output;
  EXPECT_EQ(r.output.substr(at),
            "sample 0: color 64x48 time stamp 333333\n"
            "sample 0: depth 32x24 time stamp 333333\n"
            "sample 1: color 64x48 time stamp 666666\n"
            "sample 1: depth 32x24 time stamp 666666\n");
}

// The provider takes no capture of 1.2 or older: such a module is listed but not read.
TEST(Probe, ReadPassesOverAnOldCapture) {
  InstallCameraModule("qvrtest_capture12");
  const tstest::CommandResult r = tstest::RunCommand(std::string(QVRSESSION_PROBE) + " --read 1");
  ASSERT_EQ(r.code, 0) << r.output;
  EXPECT_NE(r.output.find("iuid 'ZNJV' v1.2"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("read: no 'ZNJV' capture"), std::string::npos) << r.output;
  EXPECT_EQ(r.output.find("sample "), std::string::npos) << r.output;
}

}  // namespace
