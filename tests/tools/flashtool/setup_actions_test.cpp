// The setup check and the registry steps against the registry stand-in of this test's system
// root: the plug-in files and registration, the depth interfaces' plug-in value, and the hide
// value under every USB instance, each refused to a user other than the registry's owner; and the
// registry key class they stand on.
#include <gtest/gtest.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/registry/winreg.h"
#include "platform/win32/paths.h"
#include "service/common/win32_registry.h"
#include "tests/support/test_support.h"
#include "tools/flashtool/setup_actions.h"

namespace {

// The registry steps a user other than the registry's owner may try, and what each gives it:
// the writes are refused as access denied, the check reads what root registered.
struct DeniedStep {
  const char* name;
  int (*run)();
  // The full code; the child can pass on only its low byte, so the parent compares `result &
  // 0xFF`: -1002 becomes 22 and 0 stays 0.
  int result;
};
// Parent and child both use this table: the test sends a row's name and the child looks the row up
// again by it, so names must be unique. Lambdas without captures convert to the plain function
// pointer.
const DeniedStep kDeniedSteps[] = {
    {"hide the camera", [] { return RegistryActions::AddHideCamKey(); }, -1002},
    {"plug in value", [] { return RegistryActions::AddMft0Key(); }, -1002},
    {"registration check", [] { return FileActions::CheckMft0Registered(); }, 0},
};

// Relative to HKEY_LOCAL_MACHINE, which MakeKey and Value supply. It has no trailing backslash,
// unlike kUsb, so callers add one before a subkey.
const std::u16string kClassKey =
    u"SYSTEM\\CurrentControlSet\\Control\\DeviceClasses\\{E5323777-F976-4f5b-9B55-B94699C46E44}";
const std::u16string kUsb = u"SYSTEM\\CurrentControlSet\\Enum\\USB\\";

// Creates missing parent keys too and opens a key that already exists, so one call with the
// deepest path is enough. A failed ASSERT leaves only this helper; the calling test runs on with
// the failure recorded.
void MakeKey(const std::u16string& path) {
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                            nullptr, &key, nullptr),
            ERROR_SUCCESS);
  RegCloseKey(key);
}

// The value's bytes, empty when missing.
std::vector<uint8_t> Value(const std::u16string& path, const std::u16string& name, DWORD* type) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
    return {};
  // Room for 512 bytes: a longer value makes the query fail and so reads as empty, just like a
  // missing one.
  std::vector<uint8_t> data(512);
  DWORD size = static_cast<DWORD>(data.size());
  const LSTATUS status = RegQueryValueExW(key, name.c_str(), nullptr, type, data.data(), &size);
  RegCloseKey(key);
  if (status != ERROR_SUCCESS) return {};
  // The query replaced the buffer size with the number of bytes stored, so the result's length can
  // be checked exactly.
  data.resize(size);
  return data;
}

// The second interface gets two instances, so a walk that stops after the first one fails here.
TEST(HideCamera, WritesTheValueUnderEveryInstanceOfBothInterfaces) {
  const std::vector<std::u16string> instances = {
      kUsb + u"VID_7A3C&PID_0A66&MI_00\\6&1a2b&0&0000",
      kUsb + u"VID_7A3C&PID_0A66&MI_02\\6&1a2b&0&0002",
      kUsb + u"VID_7A3C&PID_0A66&MI_02\\7&99&0&0002",
  };
  // The parameter keys must be there first: the step is expected to write into them, and gives
  // -1003 where an instance lacks one.
  for (const auto& instance : instances) MakeKey(instance + u"\\Device Parameters");
  EXPECT_EQ(RegistryActions::AddHideCamKey(), 0);
  for (const auto& instance : instances) {
    DWORD type = 0;
    const auto data = Value(instance + u"\\Device Parameters", u"SkipCameraEnumeration", &type);
    // Must stop the test on a wrong size, because data[0] below would be read out of bounds on an
    // empty result.
    ASSERT_EQ(data.size(), 4u);
    EXPECT_EQ(type, REG_DWORD);
    EXPECT_EQ(data[0], 1);
  }
}

struct HideCase {
  const char* name;
  std::vector<std::u16string> keys;
  int result;
};
// A missing interface key is an error, but two interface keys with no instances are not: there is
// nothing to write, so the result is 0. In the third row one complete interface does not make up
// for the other's missing parameters.
const HideCase kHideCases[] = {
    {"no colour interface", {kUsb + u"VID_7A3C&PID_0A66&MI_02\\1\\Device Parameters"}, -1003},
    {"no depth interface", {kUsb + u"VID_7A3C&PID_0A66&MI_00\\1\\Device Parameters"}, -1003},
    {"instance without parameters",
     {kUsb + u"VID_7A3C&PID_0A66&MI_00\\1",
      kUsb + u"VID_7A3C&PID_0A66&MI_02\\1\\Device Parameters"},
     -1003},
    {"no instances", {kUsb + u"VID_7A3C&PID_0A66&MI_00", kUsb + u"VID_7A3C&PID_0A66&MI_02"}, 0},
};
class HideCameraFailure : public testing::TestWithParam<HideCase> {};
TEST_P(HideCameraFailure, GivesTheCode) {
  for (const auto& key : GetParam().keys) MakeKey(key);
  EXPECT_EQ(RegistryActions::AddHideCamKey(), GetParam().result);
}
INSTANTIATE_TEST_SUITE_P(Keys, HideCameraFailure, testing::ValuesIn(kHideCases),
                         [](const auto& info) { return tstest::ReadableName(info.param.name); });

TEST(Mft0Key, WritesTheClassIdUnderTheDepthInterfacesOnly) {
  const std::u16string depth = u"##?#USB#VID_7A3C&PID_0A66&MI_02#6&1a2b&0&0002#{e5323777}";
  // The same interface pattern in lower case: the match must ignore case, since this key is
  // expected to get the value too.
  const std::u16string lower = u"##?#usb#vid_7a3c&pid_0a66&mi_02#7&99#{e5323777}";
  const std::u16string colour = u"##?#USB#VID_7A3C&PID_0A66&MI_00#6&1a2b&0&0000#{e5323777}";
  for (const auto& name : {depth, lower, colour}) {
    MakeKey(kClassKey + u"\\" + name + u"\\#GLOBAL\\Device Parameters");
  }
  EXPECT_EQ(RegistryActions::AddMft0Key(), 0);
  const std::u16string id = u"{590620BE-78DD-4D53-BF61-2B5754739790}";
  for (const auto& name : {depth, lower}) {
    DWORD type = 0;
    const auto data = Value(kClassKey + u"\\" + name + u"\\#GLOBAL\\Device Parameters",
                            u"CameraPostProcessingPluginCLSID", &type);
    EXPECT_EQ(type, REG_SZ);
    // Size in bytes, not characters: 38 * 2 = 76, plus 2 for the terminator, gives 78. It also
    // guards the 38-character read below.
    ASSERT_EQ(data.size(), 78u);  // 38 characters and the null
    EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(data.data()), 38), id);
  }
  DWORD type = 0;
  EXPECT_TRUE(Value(kClassKey + u"\\" + colour + u"\\#GLOBAL\\Device Parameters",
                    u"CameraPostProcessingPluginCLSID", &type)
                  .empty());
}

// The three calls build on each other: no class key gives -1003, a class key holding only a colour
// interface gives 0, and adding a depth interface without parameters gives -1003 again. The keys
// stay between calls, so the order matters.
TEST(Mft0Key, NoClassKeyIsAnInvalidPathAndNoMatchIsSuccess) {
  EXPECT_EQ(RegistryActions::AddMft0Key(), -1003);
  MakeKey(kClassKey + u"\\##?#USB#VID_7A3C&PID_0A66&MI_00#1#{e5323777}");
  EXPECT_EQ(RegistryActions::AddMft0Key(), 0);
  // A matching interface without its parameters key.
  MakeKey(kClassKey + u"\\##?#USB#VID_7A3C&PID_0A66&MI_02#1#{e5323777}");
  EXPECT_EQ(RegistryActions::AddMft0Key(), -1003);
}

struct SetupCase {
  const char* name;
  const char* x86;  // null: unset
  const char* x64;
  bool file32;
  bool file64;
  bool exists;
};
// Only the first row succeeds. In the last two rows both files are on disk and just one variable
// is unset, which alone must make the check false.
const SetupCase kSetups[] = {
    {"both files", "C:\\Program Files (x86)", "C:\\Program Files", true, true, true},
    {"no 64 bit file", "C:\\Program Files (x86)", "C:\\Program Files", true, false, false},
    {"no 32 bit file", "C:\\Program Files (x86)", "C:\\Program Files", false, true, false},
    {"no x86 variable", nullptr, "C:\\Program Files", true, true, false},
    {"no x64 variable", "C:\\Program Files (x86)", nullptr, true, true, false},
};
class PluginFiles : public testing::TestWithParam<SetupCase> {};
TEST_P(PluginFiles, ExistOnlyWhenBothAreThere) {
  const SetupCase& c = GetParam();
  const std::string root = platform::SystemRoot();
  // Puts a one-byte file at the place the check should look, so presence counts here and not the
  // content. Drive C: is the folder /C under the system root.
  auto place = [&](const std::string& folder) {
    std::filesystem::create_directories(root + folder);
    std::ofstream(root + folder + "/KolvaTessaview3DcameraPlugin.dll") << "x";
  };
  if (c.file32) place("/C/Program Files (x86)/Common Files/Kolva/TSNOX/bin/win32");
  if (c.file64) place("/C/Program Files/Common Files/Kolva/TSNOX/bin/x64");
  // The environment belongs to the whole process, so each case sets or unsets both variables
  // rather than inherit what an earlier case left.
  if (c.x86)
    setenv("ProgramFiles(x86)", c.x86, 1);
  else
    unsetenv("ProgramFiles(x86)");
  if (c.x64)
    setenv("ProgramW6432", c.x64, 1);
  else
    unsetenv("ProgramW6432");
  EXPECT_EQ(FileActions::CheckMft0Exists(), c.exists);
}
INSTANTIATE_TEST_SUITE_P(Files, PluginFiles, testing::ValuesIn(kSetups),
                         [](const auto& info) { return tstest::ReadableName(info.param.name); });

TEST(Mft0Registration, NeedsBothViews) {
  EXPECT_EQ(FileActions::CheckMft0Registered(), -1005);
  // The key alone counts as registered here; no value is written under it.
  MakeKey(u"SOFTWARE\\Classes\\CLSID\\{590620BE-78DD-4D53-BF61-2B5754739790}\\InprocServer32");
  EXPECT_EQ(FileActions::CheckMft0Registered(), -1005);  // the 32-bit view still missing
  MakeKey(
      u"SOFTWARE\\Wow6432Node\\Classes\\CLSID\\{590620BE-78DD-4D53-BF61-2B5754739790}\\"
      u"InprocServer32");
  EXPECT_EQ(FileActions::CheckMft0Registered(), 0);
}

// As user nobody, runs the registry step named by args[0]; its result's low byte is the exit
// code (100: could not drop to nobody).
TS_CHILD_MAIN(step_as_other_user) {
  passwd* nobody = getpwnam("nobody");
  // The order is fixed: groups and group id go first, because after setuid the process no longer
  // has the right to change them.
  if (!nobody || setgroups(0, nullptr) != 0 || setgid(nobody->pw_gid) != 0 ||
      setuid(nobody->pw_uid) != 0) {
    return 100;
  }
  for (const DeniedStep& step : kDeniedSteps) {
    // An exit status holds 8 bits, so -1002 leaves as 22. That differs from 100 and 101, which
    // mark a failed set-up of the child.
    if (args.at(0) == step.name) return step.run() & 0xFF;
  }
  // No row has the given name.
  return 101;
}

// The keys are root's, written as the camera arrived: a user without the rights to write is
// refused each write as access denied, reads them, and nothing it tried is written.
class RegistryStepOfAnotherUser : public testing::TestWithParam<DeniedStep> {};
TEST_P(RegistryStepOfAnotherUser, WritesNothing) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root: a child process drops to the user nobody";
  if (!getpwnam("nobody")) GTEST_SKIP() << "needs the user nobody";
  const std::u16string depth = kUsb + u"VID_7A3C&PID_0A66&MI_02\\6&1a2b&0&0002\\Device Parameters";
  const std::u16string colour = kUsb + u"VID_7A3C&PID_0A66&MI_00\\6&1a2b&0&0000\\Device Parameters";
  const std::u16string plugIn =
      kClassKey +
      u"\\##?#USB#VID_7A3C&PID_0A66&MI_02#6&1a2b&0&0002#{e5323777}\\#GLOBAL\\Device "
      u"Parameters";
  // The keys must exist, or the write steps could end in -1003 for a missing path before access
  // rights matter.
  for (const auto& key : {depth, colour, plugIn}) MakeKey(key);
  // Both registration views are needed for the check step to give its 0.
  MakeKey(u"SOFTWARE\\Classes\\CLSID\\{590620BE-78DD-4D53-BF61-2B5754739790}\\InprocServer32");
  MakeKey(
      u"SOFTWARE\\Wow6432Node\\Classes\\CLSID\\{590620BE-78DD-4D53-BF61-2B5754739790}\\"
      u"InprocServer32");
  const std::string root = platform::SystemRoot();
  // Lets the other user pass through the root folder to reach the registry; the mode goes back to
  // 0700 once the child has ended.
  ASSERT_EQ(::chmod(root.c_str(), 0755), 0);
  tstest::ChildProcess child("step_as_other_user", {GetParam().name});
  const int code = child.Wait();
  ::chmod(root.c_str(), 0700);
  EXPECT_EQ(code, GetParam().result & 0xFF);
  // Read back by the parent as root, so an empty result comes from a missing value and not from a
  // refused read.
  DWORD type = 0;
  EXPECT_TRUE(Value(depth, u"SkipCameraEnumeration", &type).empty());
  EXPECT_TRUE(Value(colour, u"SkipCameraEnumeration", &type).empty());
  EXPECT_TRUE(Value(plugIn, u"CameraPostProcessingPluginCLSID", &type).empty());
}
INSTANTIATE_TEST_SUITE_P(Steps, RegistryStepOfAnotherUser, testing::ValuesIn(kDeniedSteps),
                         [](const auto& info) { return tstest::ReadableName(info.param.name); });

TEST(RegistryKeyClass, OpensWalksAndNamesKeys) {
  using kolva::win32::RegistryKey;
  try {
    RegistryKey missing(u"SOFTWARE\\Missing", false, false);
    // Reached only if the constructor did not throw.
    FAIL();
  } catch (const kolva::win32::Win32Exception& e) {
    // Code 2 is ERROR_FILE_NOT_FOUND, the 0x2 in the message below.
    EXPECT_EQ(e.Code(), 2u);
    // rfind with position 0 can match only at the start, so this is a prefix test that leaves the
    // system's error text open.
    EXPECT_EQ(std::string(e.what()).rfind("RegOpenKeyEx: (error 0x2) ", 0), 0u) << e.what();
  }
  MakeKey(u"SOFTWARE\\Walk\\Empty");
  const RegistryKey empty(u"SOFTWARE\\Walk\\Empty", KEY_READ);
  // With no subkeys the first iterator already equals end, so a loop over it runs zero times.
  EXPECT_TRUE(empty.begin(KEY_READ) == empty.end());
  EXPECT_EQ(empty.Name(), u"Empty");
  MakeKey(u"SOFTWARE\\Walk\\alpha");
  MakeKey(u"SOFTWARE\\Walk\\beta");
  const RegistryKey walk(u"SOFTWARE\\Walk", KEY_READ);
  std::vector<std::u16string> names;
  for (auto it = walk.begin(KEY_READ); it != walk.end(); it++) names.push_back(it->Name());
  // Empty, alpha and beta; only the count is checked, not the order of the walk.
  EXPECT_EQ(names.size(), 3u);
  EXPECT_TRUE(walk.begin(std::wregex(L"zzz"), KEY_READ) == walk.end());
  // "BET" finds "beta", so the filter searches within the name and keeps the regex's own case
  // flag.
  auto filtered = walk.begin(std::wregex(L"BET", std::regex::icase), KEY_READ);
  ASSERT_FALSE(filtered == walk.end());
  // Path gives the whole path below the hive, where Name gives just the last part.
  EXPECT_EQ(filtered->Path(), u"SOFTWARE\\Walk\\beta");
}

}  // namespace
