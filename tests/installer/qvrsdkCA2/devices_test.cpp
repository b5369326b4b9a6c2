// The virtual camera's device actions against camsim in another process: its cameras' functions
// and the device nodes beside them, checked with `camsim devnode list` after each action.
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>

#include "platform/msi/wcautil.h"
#include "platform/win32/paths.h"
#include "tests/installer/qvrsdkCA2/action_fixture.h"
#include "tests/support/camsim_process.h"

// Drives the add, update and delete actions and the partner-camera check in process, while the
// device nodes they work on belong to a camsim server started for each test. A test seeds nodes or
// faults with camsim commands, runs an action through the fixture, then compares the return code,
// the log and the node list. The INF path reaches add and update as CustomActionData; delete and
// the partner check run without properties. Order matters within a test: add creates the node
// without a driver, and update then binds the driver to it.
extern "C" UINT AddDeviceCA(MSIHANDLE install);
extern "C" UINT UpdateDriverCA(MSIHANDLE install);
extern "C" UINT DelDeviceCA(MSIHANDLE install);
extern "C" UINT _50A0E8B7_115D_44DA_A9BE_329990124DFB(MSIHANDLE install);

namespace {

// Appears in expected log lines and node lists alike, so it must match the installed driver's
// description character for character.
constexpr const char* kDescription = "Kolva(R) Tessaview(TM) 3D Camera Virtual Driver";
// In upper case, as the node list prints it, although the INF written in SetUp spells the same
// GUID in lower case.
constexpr const char* kImageClass = "{6BDD1FC6-810F-11D0-BEC7-08002BE2092F}";

class DeviceActions : public testing::Test {
 protected:
  void SetUp() override {
    camsim = std::make_unique<tstest::ChildProcess>(tstest::StartCamsimServer(CAMSIM_EXECUTABLE));
    inf = platform::SystemRoot() + "/vcam.inf";
    // The text exercises the INF parsing: a comment line before the section, a comment after a
    // value, spaces round the equals sign, and a second Class key under [Strings] that must not
    // replace Image from [Version]. The node name ROOT\IMAGE\0000 in the tests depends on that.
    std::ofstream(inf) << "; the virtual camera\n[Version]\nSignature=\"$WINDOWS NT$\"\n"
                          "Class = Image ; still and video\nClassGuid={6bdd1fc6-810f-11d0-bec7-"
                          "08002be2092f}\n[Strings]\nClass=NotThisOne\n";
  }
  // Runs before the fixture's members are destroyed, so the server is told to stop while its
  // process object still exists.
  void TearDown() override { tstest::RunCamsim(CAMSIM_EXECUTABLE, "stop"); }

  static std::string Camsim(const std::string& args) {
    return tstest::CamsimOrThrow(CAMSIM_EXECUTABLE, args);
  }
  static std::string Nodes() { return Camsim("devnode list"); }
  // ids is a comma-separated list and may hold spaces, as in "root\tessaviewvd,second id", hence
  // the quotes. more is appended unquoted so that it can carry several options; a value with
  // spaces in it, such as a description, needs quotes of its own.
  static void AddNode(const std::string& id, const std::string& ids, const std::string& more = "") {
    Camsim("devnode add '" + id + "' " + kImageClass + " '" + ids + "' " + more);
  }
  catest::ActionRun Run(UINT (*action)(MSIHANDLE), const std::u16string& data) {
    return catest::Run(action, {{u"CustomActionData", data}});
  }
  std::u16string Inf() const { return platform::Utf8ToUtf16(inf); }

  std::unique_ptr<tstest::ChildProcess> camsim;
  std::string inf;
};

TEST_F(DeviceActions, AddThenUpdateMakesOneDriverDeviceAndASecondAddIsSkipped) {
  const catest::ActionRun add = Run(AddDeviceCA, Inf());
  EXPECT_EQ(add.result, 0u) << add.Text();
  // No driver and no description yet: these are what the update below fills in on the same node.
  EXPECT_EQ(Nodes(), std::string("ROOT\\IMAGE\\0000 present=1 class=") + kImageClass +
                         " driver=- ids=ROOT\\TESSAVIEWVD description=\n");
  EXPECT_TRUE(add.Logged("AddDeviceCA:  Reboot is not required. Continuing installation..."));
  EXPECT_EQ(catest::RebootFlag(), "<absent>");

  const catest::ActionRun update = Run(UpdateDriverCA, Inf());
  EXPECT_EQ(update.result, 0u) << update.Text();
  EXPECT_TRUE(update.Logged("UpdateDriverCA:  Driver updated successfully..."));
  EXPECT_EQ(Nodes(), std::string("ROOT\\IMAGE\\0000 present=1 class=") + kImageClass +
                         " driver=vcam ids=ROOT\\TESSAVIEWVD description=" + kDescription + "\n");

  // This add finds the description that the update gave the node, so the count is 1 and the step
  // is skipped.
  const catest::ActionRun again = Run(AddDeviceCA, Inf());
  EXPECT_EQ(again.result, 0u);
  // The skip is logged in the error format with code 0x0, yet the action returns success.
  EXPECT_TRUE(again.Logged(std::string("AddDeviceCA:  Error 0x0: ") + kDescription +
                           " count = 1. AddDevice step will be skipped."))
      << again.Text();
  EXPECT_EQ(again.Count("SetupDiGetINFClass"), 0u);
  EXPECT_EQ(Nodes().find("0001"), std::string::npos);
}

TEST_F(DeviceActions, UpdateSetsTheRebootFlagWhenTheDriverAsksForARestart) {
  // The device is added before the restart switch is turned on, so the flag read at the end comes
  // from the update alone.
  ASSERT_EQ(Run(AddDeviceCA, Inf()).result, 0u);
  Camsim("devnode reboot on");
  const catest::ActionRun update = Run(UpdateDriverCA, Inf());
  EXPECT_EQ(update.result, 0u) << update.Text();
  EXPECT_EQ(catest::RebootFlag(), "1");
  EXPECT_TRUE(update.Logged("UpdateDriverCA:  Registry value set successfully."));
}

TEST_F(DeviceActions, UpdateWithoutTheDeviceFailsWithTheDriverError) {
  const catest::ActionRun update = Run(UpdateDriverCA, Inf());
  EXPECT_EQ(update.result, 0xE000020Bu) << update.Text();  // ERROR_NO_SUCH_DEVINST, as it is
  EXPECT_TRUE(
      update.Logged("UpdateDriverCA:  Error 0xe000020b: UpdateDriverForPlugAndPlayDevices() "
                    "failed for  hwid ROOT\\TESSAVIEWVD"))
      << update.Text();
}

// Devices of the driver's description count present or not; two refuse the install.
TEST_F(DeviceActions, TwoInstalledDevicesRefuseTheInstall) {
  AddNode("ROOT\\IMAGE\\0007", "ROOT\\TESSAVIEWVD",
          std::string("--description '") + kDescription + "'");
  AddNode("ROOT\\IMAGE\\0008", "ROOT\\TESSAVIEWVD",
          std::string("--absent --description '") + kDescription + "'");
  const catest::ActionRun add = Run(AddDeviceCA, Inf());
  // 1603 is ERROR_INSTALL_FAILURE, the 0x643 of the log line.
  EXPECT_EQ(add.result, 1603u);
  EXPECT_TRUE(add.Logged(std::string("AddDeviceCA:  Error 0x643: ") + kDescription +
                         " count > 1. Installation can`t be proceeded."))
      << add.Text();
  // A device created by the action would take number 0000, as in the first test, so its absence
  // shows that the refusal came before any creation.
  EXPECT_EQ(Nodes().find("ROOT\\IMAGE\\0000"), std::string::npos);
}

// One way for AddDeviceCA to fail. Win32 errors come back as HRESULTs (2 becomes 0x80070002),
// while SetupAPI codes such as 0xE0000209 come back unchanged.
struct AddFailure {
  const char* name;
  const char* prepare;  // a camsim command, "" for none
  const char* infText;  // nullptr: no INF file at all
  UINT result;
  // Part of a log line; exactly one line of the run must contain it.
  const char* line;
};

class AddDeviceFailures : public DeviceActions, public testing::WithParamInterface<AddFailure> {};

TEST_P(AddDeviceFailures, FailBeforeOrWithoutADevice) {
  const AddFailure& c = GetParam();
  if (*c.prepare) Camsim(c.prepare);
  // SetUp has already written a valid INF, so a case either overwrites it from the start or
  // deletes it.
  if (c.infText) {
    std::ofstream(inf, std::ios::trunc) << c.infText;
  } else {
    std::remove(inf.c_str());
  }
  const catest::ActionRun add = Run(AddDeviceCA, Inf());
  EXPECT_EQ(add.result, c.result) << add.Text();
  EXPECT_EQ(add.Count(c.line), 1u) << add.Text();
  // Holds for the refused creation too: no half-registered node may remain.
  EXPECT_EQ(Nodes(), "");
}

// ClassNameOver31 has 26 + 7 = 33 characters, too many for SetupAPI's 32-character class name
// buffer, and ends in ERROR_INSUFFICIENT_BUFFER (122, 0x7A). NodeRefused has a valid INF and sets
// fault code 5, which comes back as 0x80070005.
INSTANTIATE_TEST_SUITE_P(
    Cases, AddDeviceFailures,
    testing::Values(
        AddFailure{"NoInf", "", nullptr, 0x80070002u, "SetupDiGetINFClass('"},
        AddFailure{"InfWithoutClass", "", "[Version]\nSignature=x\n", 0xE0000209u,
                   "SetupDiGetINFClass('"},
        AddFailure{"InfWithABadClassId", "", "[Version]\nClass=Image\nClassGuid={nope}\n",
                   0xE0000209u, "SetupDiGetINFClass('"},
        AddFailure{"ClassNameOver31", "", "[Version]\nClass=ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefg\n",
                   0x8007007Au, "SetupDiGetINFClass('"},
        AddFailure{"NodeRefused", "devnode fault create 5",
                   "[Version]\nClass=Image\nClassGuid={6bdd1fc6-810f-11d0-bec7-08002be2092f}\n",
                   0x80070005u, "Error 0x80070005: Class installer failed to create devnode"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(DeviceActions, DataOf259CharactersFailsBeforeAnyDeviceChange) {
  // This node has the virtual camera's hardware id but no driver, so an update that went ahead
  // would show in its driver and description fields.
  AddNode("ROOT\\IMAGE\\0005", "ROOT\\TESSAVIEWVD");
  const std::u16string data(259, u'x');
  for (auto action : {AddDeviceCA, UpdateDriverCA}) {
    const catest::ActionRun run = Run(action, data);
    // 34 is ERANGE, returned as it is and not as an HRESULT. The log line quotes the data, so the
    // search uses only its first characters.
    EXPECT_EQ(run.result, 34u) << run.Text();
    EXPECT_EQ(run.Count("wcsncpy_s('xxx"), 1u) << run.Text();
  }
  EXPECT_EQ(Nodes(), std::string("ROOT\\IMAGE\\0005 present=1 class=") + kImageClass +
                         " driver=- ids=ROOT\\TESSAVIEWVD description=\n");
}

TEST_F(DeviceActions, DelRemovesTheVirtualDevicesOnly) {
  // A simulated camera beside the nodes, so that the last check can show that the removal leaves
  // it alone.
  Camsim("add 0A66");
  AddNode("ROOT\\IMAGE\\0000", "ROOT\\TESSAVIEWVD");
  AddNode("ROOT\\ZJ\\0001", "zJcAmErA");
  // The first id has 16 characters, so index 16 is its NUL. Index 17 is the list's closing NUL
  // only when no second id follows; here it holds the "s" of "second id", and the node stays.
  AddNode("ROOT\\IMAGE\\0002", "root\\tessaviewvd,second id");  // index 17 is no NUL
  // Index 9 holds the "l" of "Plus". For the plain 8-character ZJCamera it would be the closing
  // NUL after the string's own NUL at index 8.
  AddNode("ROOT\\IMAGE\\0003", "ZJCameraPlus");
  AddNode("ROOT\\IMAGE\\0004", "ROOT\\TESSAVIEWVD", "--absent");  // only present devices
  AddNode("ROOT\\IMAGE\\0005", "x", "--hwid-error 13");           // passed over silently
  AddNode("ROOT\\IMAGE\\0006", "x", "--hwid-error 5");            // logged, passed over
  const catest::ActionRun del = catest::Run(DelDeviceCA);
  EXPECT_EQ(del.result, 0u) << del.Text();
  const std::string left = Nodes();
  // The space after the number ends the instance id in the list, so a longer id can't match by
  // accident.
  EXPECT_EQ(left.find("ROOT\\IMAGE\\0000 "), std::string::npos) << left;
  EXPECT_EQ(left.find("ROOT\\ZJ\\0001 "), std::string::npos) << left;
  for (const char* kept : {"0002 ", "0003 ", "0004 ", "0005 ", "0006 "})
    EXPECT_NE(left.find(std::string("ROOT\\IMAGE\\") + kept), std::string::npos) << left;
  // One for ROOT\IMAGE\0000 and one for ROOT\ZJ\0001.
  EXPECT_EQ(del.Count("SetupDiCallClassInstaller success..."), 2u);
  EXPECT_EQ(
      del.Count("Error 0x80070005: SetupDiGetDeviceRegistryPropertyW SPDRP_HARDWAREID failed"), 1u);
  // Searched without the code, the message still occurs once, so the node with error 13 left no
  // such line under another code.
  EXPECT_EQ(del.Count("SPDRP_HARDWAREID failed"), 1u);
  EXPECT_TRUE(del.Logged("DelDeviceCA:  Device List loop finished..."));
  EXPECT_TRUE(del.Logged("DelDeviceCA:  DelDeviceCA success..."));
  // The camera's functions are still there.
  EXPECT_NE(Camsim("list").find("plugged"), std::string::npos);
}

// An enumeration that fails midway leaves the devices after the failure unseen: the action
// fails with the enumeration's error instead of reporting success.
TEST_F(DeviceActions, DelFailsWhenTheEnumerationFailsMidway) {
  AddNode("ROOT\\IMAGE\\0000", "ROOT\\TESSAVIEWVD");
  AddNode("ROOT\\OTHER\\0001", "other", "--enum-error 31");
  AddNode("ROOT\\IMAGE\\0002", "ROOT\\TESSAVIEWVD");
  const catest::ActionRun del = catest::Run(DelDeviceCA);
  // Error 31 is 0x1F, wrapped as 0x8007001F.
  EXPECT_EQ(del.result, 0x8007001Fu) << del.Text();
  EXPECT_TRUE(del.Logged("DelDeviceCA:  Error 0x8007001f: SetupDiEnumDeviceInfo() failed."));
  EXPECT_EQ(del.Count("DelDeviceCA success..."), 0u);
  // Nodes go one by one during the walk: 0000 is already removed when the second entry fails and
  // is not restored, while 0002 is never reached.
  const std::string left = Nodes();
  EXPECT_EQ(left.find("ROOT\\IMAGE\\0000 "), std::string::npos);
  EXPECT_NE(left.find("ROOT\\IMAGE\\0002 "), std::string::npos);
}

TEST_F(DeviceActions, DelFailsWithARefusedRemovalAndFlagsARestartWhenAsked) {
  AddNode("ROOT\\IMAGE\\0000", "ROOT\\TESSAVIEWVD");
  Camsim("devnode fault remove 5");
  const catest::ActionRun refused = catest::Run(DelDeviceCA);
  EXPECT_EQ(refused.result, 0x80070005u);
  EXPECT_TRUE(
      refused.Logged("DelDeviceCA:  Error 0x80070005: SetupDiCallClassInstaller() failed."));
  // Code 0 clears the fault. The refused run left the node in place, so the second run has
  // something to remove and can ask for the restart.
  Camsim("devnode fault remove 0");
  Camsim("devnode reboot on");
  const catest::ActionRun removed = catest::Run(DelDeviceCA);
  EXPECT_EQ(removed.result, 0u) << removed.Text();
  EXPECT_EQ(catest::RebootFlag(), "1");
  EXPECT_EQ(Nodes(), "");
}

// One device, or none, and the "0" or "1" the action must store. ids is comma-separated, as for
// AddNode.
struct PartnerCase {
  const char* name;
  const char* instance;  // "" for no device
  const char* ids;
  const char* property;
};

class PartnerCamera : public DeviceActions, public testing::WithParamInterface<PartnerCase> {};

TEST_P(PartnerCamera, TheInstallerPropertyTellsWhetherOneIsAttached) {
  // The simulated camera is plugged in for each case, so the "0" of the None case also shows that
  // it does not count as a partner device.
  Camsim("add 0A66");
  if (*GetParam().instance) AddNode(GetParam().instance, GetParam().ids);
  const catest::ActionRun run = catest::Run(_50A0E8B7_115D_44DA_A9BE_329990124DFB);
  EXPECT_EQ(run.result, 0u);
  // The answer is stored under the action's own name. at() throws when the property was never set,
  // so a missing answer fails the test just as a wrong one does.
  EXPECT_EQ(run.properties.at(u"_50A0E8B7_115D_44DA_A9BE_329990124DFB"),
            platform::Utf8ToUtf16(GetParam().property));
  EXPECT_TRUE(run.log.empty());  // the library is not initialised by this action
}

// A fragment may stand in a later id and have more text after it, as &MI_00 shows, but its letters
// must be all upper or all lower case. NotOnTheUsbEnumerator holds a proper fragment and still
// gives "0", because its node sits under ROOT and not USB.
INSTANTIATE_TEST_SUITE_P(
    Devices, PartnerCamera,
    testing::Values(PartnerCase{"None", "", "", "0"},
                    PartnerCase{"LowerCaseFragment", "USB\\VID_5B2E&PID_4096\\1",
                                "usb\\vid_5b2e&pid_4096&rev_0001", "1"},
                    PartnerCase{"SecondIdOfTheList", "USB\\VID_2113&PID_0145\\2",
                                "USB\\OTHER,USB\\VID_2113&PID_0145&MI_00", "1"},
                    PartnerCase{"MixedCaseIsNoFragment", "USB\\VID_5B2E&PID_4096\\3",
                                "USB\\Vid_5b2e&Pid_4096", "0"},
                    PartnerCase{"NotOnTheUsbEnumerator", "ROOT\\PARTNER\\0000", "VID_5B2E&PID_4096",
                                "0"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
