// The post-processing plug-in value on the camera's video-camera interface instances.
#include <gtest/gtest.h>

#include <string>

#include "platform/msi/wcautil.h"
#include "tests/installer/qvrsdkCA2/action_fixture.h"

extern "C" UINT AddMFT0RegistryCA(MSIHANDLE install);
extern "C" UINT RemoveMFT0RegistryCA(MSIHANDLE install);
// The worker takes no installer handle, unlike the two actions. The last test that calls it
// directly therefore puts WcaInitialize before it and WcaFinalize after it.
extern "C" UINT UpdateMFT0RegistryValue(int registryAction);

namespace {

const std::u16string kClass =
    u"SYSTEM\\CurrentControlSet\\Control\\DeviceClasses\\{E5323777-F976-4f5b-9B55-B94699C46E44}";
// The first two names carry VID_7A3C&PID_0A66&MI_02 in capitals and differ in the part after it,
// where 6&1a sorts before 6&2b. kLower has the same ids in small letters and kOther has different
// ids, so a pass over all four should touch only the first two.
const std::u16string kFirst = u"##?#USB#VID_7A3C&PID_0A66&MI_02#6&1a&0&0002#{e5323777-f976-4f5b}";
const std::u16string kSecond = u"##?#USB#VID_7A3C&PID_0A66&MI_02#6&2b&0&0002#{e5323777-f976-4f5b}";
const std::u16string kLower = u"##?#usb#vid_7a3c&pid_0a66&mi_02#6&3c&0&0002#{e5323777-f976-4f5b}";
const std::u16string kOther = u"##?#USB#VID_046D&PID_0825&MI_00#6&4d&0&0000#{e5323777-f976-4f5b}";
const std::u16string kName = u"CameraPostProcessingPluginCLSID";
const std::string kValue = "{590620BE-78DD-4D53-BF61-2B5754739790}";

// The value sits two levels below the instance key, so an instance can exist without this key. One
// failure test relies on that by creating the instance key alone.
std::u16string Parameters(const std::u16string& instance) {
  return kClass + u"\\" + instance + u"\\#GLOBAL\\Device Parameters";
}

class Mft0 : public testing::Test {
 protected:
  void SetUp() override {
    // Only keys are made here, no values, so any value a test finds was written by the test itself
    // or by the action.
    for (const auto& instance : {kFirst, kSecond, kLower, kOther})
      catest::CreateMachineKey(Parameters(instance));
  }
  // A missing value comes back as the text "<absent>", so presence, absence and content are all
  // checked with one string comparison.
  static std::string Value(const std::u16string& instance) {
    return catest::MachineString(Parameters(instance), kName);
  }
};

TEST_F(Mft0, AddWritesEveryCameraInstanceInEnumerationOrderAndNothingElse) {
  const catest::ActionRun run = catest::Run(AddMFT0RegistryCA);
  EXPECT_EQ(run.result, 0u) << run.Text();
  EXPECT_EQ(Value(kFirst), kValue);
  EXPECT_EQ(Value(kSecond), kValue);
  EXPECT_EQ(Value(kLower), "<absent>");  // the marker is matched case-sensitively
  EXPECT_EQ(Value(kOther), "<absent>");
  const std::string a = "AddMFT0RegistryCA action:  ";
  // This has to be an ASSERT: the fixed indexes below would read past the end of a shorter log.
  ASSERT_GE(run.log.size(), 3u) << run.Text();
  EXPECT_EQ(run.log[0], a + "Starting Custom Action AddMFT0RegistryCA...");
  // The count covers all four subkeys, the two that do not match included, so it is larger than
  // the number of values added.
  EXPECT_EQ(run.log[1], a + "nNumber of sub keys: 4\n");
  // Enumeration order of the class key's subkeys: the two instances, each by its index + 1.
  std::vector<std::string> detected;
  for (const std::string& line : run.log)
    if (line.find("detected Tessa view depth device") != std::string::npos)
      detected.push_back(line);
  ASSERT_EQ(detected.size(), 2u) << run.Text();
  // The leading ") " and the closing newline pin both ends of the name, so a longer or shorter
  // instance name does not pass. The index printed before it is not compared.
  EXPECT_NE(detected[0].find(") " + platform::Utf16ToUtf8(kFirst) + "\n"), std::string::npos);
  EXPECT_NE(detected[1].find(") " + platform::Utf16ToUtf8(kSecond) + "\n"), std::string::npos);
  EXPECT_EQ(run.Count("Adding MFT0 registry key"), 2u);
  EXPECT_EQ(run.log.back(), a + "Update MFT0 Registry Success...");
}

TEST_F(Mft0, RemoveDeletesWhatIsThereAndPassesOverWhatIsNot) {
  catest::SetMachineString(Parameters(kFirst), kName, platform::Utf8ToUtf16(kValue));
  // This instance gets a value of its own so that a removal ignoring case would show up as a lost
  // "kept".
  catest::SetMachineString(Parameters(kLower), kName, u"kept");
  const catest::ActionRun run = catest::Run(RemoveMFT0RegistryCA);
  EXPECT_EQ(run.result, 0u) << run.Text();
  EXPECT_EQ(Value(kFirst), "<absent>");
  EXPECT_EQ(Value(kLower), "kept");
  const std::string r = "RemoveMFT0RegistryCA action:  ";
  EXPECT_TRUE(run.Logged(r + "Starting Custom Action RemoveMFT0RegistryCA..."));
  EXPECT_TRUE(run.Logged(r + "MFT0 registry value exists trying to remove"));
  EXPECT_TRUE(run.Logged(r + "MFT0 registry value does not exist"));  // the second instance
  EXPECT_TRUE(run.Logged(r + "Update MFT0 Registry Success..."));
}

TEST_F(Mft0, VerboseLinesOnlyWhenTheEngineLogsVerbosely) {
  // The last argument turns verbose logging off. The whole log is then compared, so one extra line
  // fails the test as surely as a missing one.
  const catest::ActionRun run = catest::Run(AddMFT0RegistryCA, {}, false);
  EXPECT_EQ(run.result, 0u);
  EXPECT_EQ(run.log,
            std::vector<std::string>{"AddMFT0RegistryCA action:  Update MFT0 Registry Success..."});
}

// This is a plain TEST without the fixture, so no class key is created. The result is Win32 error
// 2, file not found, wrapped as an HRESULT: 0x80070000 + 2 = 0x80070002.
TEST(Mft0Failures, NoClassKeyFailsWithTheOpenError) {
  const catest::ActionRun run = catest::Run(AddMFT0RegistryCA);
  EXPECT_EQ(run.result, 0x80070002u);
  EXPECT_TRUE(run.Logged("AddMFT0RegistryCA action:  Error 0x80070002: Failed to open key " +
                         platform::Utf16ToUtf8(kClass)))
      << run.Text();
}

TEST(Mft0Failures, AnInstanceWithoutDeviceParametersFailsThePass) {
  // The name matches the camera, so the action goes on to open Device Parameters below it, which
  // was not created. The count of 1 checks that the error is logged a single time.
  catest::CreateMachineKey(kClass + u"\\" + kFirst);
  const catest::ActionRun run = catest::Run(RemoveMFT0RegistryCA);
  EXPECT_EQ(run.result, 0x80070002u);
  EXPECT_EQ(run.Count("Error 0x80070002: Failed to open key " +
                      platform::Utf16ToUtf8(Parameters(kFirst))),
            1u)
      << run.Text();
}

TEST(Mft0Failures, NoCameraInstanceStillSucceeds) {
  // The one subkey is counted but does not match, and finding nothing to update is a success
  // rather than an error.
  catest::CreateMachineKey(Parameters(kOther));
  const catest::ActionRun run = catest::Run(AddMFT0RegistryCA);
  EXPECT_EQ(run.result, 0u);
  EXPECT_TRUE(run.Logged("AddMFT0RegistryCA action:  nNumber of sub keys: 1\n"));
  EXPECT_EQ(run.Count("detected"), 0u);
}

// Another value of the worker's argument only opens and closes each instance's key.
TEST_F(Mft0, AnotherActionValueChangesNothing) {
  catest::SetMachineString(Parameters(kFirst), kName, u"x");
  const catest::ActionRun run = catest::Run([](MSIHANDLE install) {
    WcaInitialize(install, "test");
    const UINT result = UpdateMFT0RegistryValue(2);
    WcaFinalize(result);
    return result;
  });
  EXPECT_EQ(run.result, 0u);
  // The "x" that is still there rules out both a delete and an overwrite, and the absent value in
  // the second instance rules out an add.
  EXPECT_EQ(Value(kFirst), "x");
  EXPECT_EQ(Value(kSecond), "<absent>");
}

}  // namespace
