// qvrsession_probe as the main job runs it: a process of its own that creates a session in the
// test's system root, finds the camera module beside the camera service's program and prints
// the implementation and the hidden-camera list.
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
  EXPECT_NE(tstest::RunCommand(std::string(QVRSESSION_PROBE) + " --bogus").code, 0);
}

TEST(Probe, FindsTheModuleOfTheCameraService) {
  const std::string folder = platform::TranslatePath(u"C:\\Program Files\\Kolva\\TSNOX\\x64");
  fs::create_directories(folder);
  fs::create_symlink(std::string(TEST_MODULE_DIR) + "/libqvrtest_capture14.so",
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
  const tstest::CommandResult r = tstest::RunCommand(QVRSESSION_PROBE);
  ASSERT_EQ(r.code, 0) << r.output;
  EXPECT_NE(r.output.find("version 6.0"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("Test capture"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("iuid 'ZNJV' v1.4"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("hidden cameras: =Cam RGB|=Cam DPT|"), std::string::npos) << r.output;
}

}  // namespace
