// The firmware tool's console texts byte for byte: result codes, camera statuses, hardware types,
// the verdict of each work flow, and the log copy of a long text cut at 1023 characters.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include "platform/win32/paths.h"
#include "tests/support/test_support.h"
#include "tools/flashtool/message_display.h"
#include "tools/flashtool/tool_log.h"

namespace {

struct CodeRow {
  int code;
  const char* text;
};

// The texts are compared whole, so the space at the end of -5 and the two at the end of -16 must
// stay. The last three codes have no text of their own and check the fallback, which puts the
// number in: 1 gives "Unknown Error. status=1".
const CodeRow kCodes[] = {
    {0, "No Error"},
    {101, "Same FW Version. Will not Perform the Update"},
    {102, "Failed to parse FW version"},
    {-1, "Invalid parameter see /? for usage"},
    {-2, "Camera OEM ID does not match the provided OEM ID."},
    {-3, "Failed to init camera"},
    {-4, "General Camera Failure"},
    {-5, "Failed to downgrade. Force was not requested "},
    {-6, "Failed to stop 'Kolva(R) Tessaview(TM) Nox Service'"},
    {-7, "Failed to start 'Kolva(R) Tessaview(TM) Nox Service'"},
    {-8, "Invalid FW File or file not found"},
    {-9, "Failed to get FW File Revision"},
    {-13, "Error No Confirmation "},
    {-14, "Error Update Failed Recovery Passed "},
    {-15, "Error Update Failed Recovery Failed "},
    {-16, "Error Recovery Required. Update should be performed  "},
    {-17, "Failed to read OEM Info"},
    {-18, "Failed to write OEM Info"},
    {-19, "Invalid Log Path"},
    {-20, "Failed to Open Log File"},
    {-100, "Error ZANTO Error"},
    {-101, "Exceeded maximum FW updates"},
    {-1000, "Error Post Update General Error"},
    {-1001, "Error Registry Key Manipulation Failed"},
    {-1002, "Error Registry Key Access Denied"},
    {-1003, "Error Invalid Registry Path"},
    {-1004,
     "Missing Mft0 file. \nMake Sure the Following files exist \nC:/Program Files (x86)/Common "
     "Files/Kolva/TSNOX/bin/win32/KolvaTessaview3DcameraPlugin.dll, "
     "\n\t\t\t\t\t\t\t\t\t\tC:/Program Files/Common "
     "Files/Kolva/TSNOX/bin/x64/KolvaTessaview3DcameraPlugin.dll"},
    {-1005, "Error MFT0 files not registered"},
    {-10000, "General Error"},
    {-102, "Unknown Error. status=-102"},
    {100, "Unknown Error. status=100"},
    {1, "Unknown Error. status=1"},
};

class ExitCodeText : public testing::TestWithParam<CodeRow> {};
TEST_P(ExitCodeText, IsTheTablesText) {
  EXPECT_EQ(GetExitCodeMessage(GetParam().code), GetParam().text);
}
// The number names the test. Codes such as 101 and -101 differ only in sign, so ReadableName must
// keep their names apart.
INSTANTIATE_TEST_SUITE_P(Codes, ExitCodeText, testing::ValuesIn(kCodes), [](const auto& info) {
  return tstest::ReadableName(std::to_string(info.param.code));
});

// Runs print with standard output redirected and returns what it wrote. The flush moves text still
// in the stdio buffer into the capture before it is read back. Captures do not nest, so print must
// not start one itself.
std::string Printed(const std::function<void()>& print) {
  testing::internal::CaptureStdout();
  print();
  std::fflush(stdout);
  return testing::internal::GetCapturedStdout();
}

struct StatusRow {
  int status;
  const char* text;
};
// The line ends differ: 0 and 1000 to 1050 end with a blank line, the later known codes with a
// single line end. The last four rows are numbers without a text of their own: 1200, 1045 and 5030
// lie between known codes and -1 below them, and all four print "Unknown".
const StatusRow kStatuses[] = {
    {0, "Zanto Camera status: Success\n\n"},
    {1000, "Zanto Camera status: Error start\n\n"},
    {1010, "Zanto Camera status: Operation failure\n\n"},
    {1020, "Zanto Camera status: Received null argument\n\n"},
    {1030, "Zanto Camera status: Received wrong argument\n\n"},
    {1040, "Zanto Camera status: Out of memory error\n\n"},
    {1050, "Zanto Camera status: Invalid value\n\n"},
    {1060, "Zanto Camera status: Value is out of range\n"},
    {1070, "Zanto Camera status: Time out\n"},
    {1080, "Zanto Camera status: Feature is not implemented\n"},
    {1090, "Zanto Camera status: Feature is not supported\n"},
    {1100, "Zanto Camera status: Feature not initialized\n"},
    {1110, "Zanto Camera status: Value not found\n"},
    {1120, "Zanto Camera status: Requested object already opened/exists\n"},
    {1130, "Zanto Camera status: Requested device not connected\n"},
    {1140, "Zanto Camera status: Sync function called at async scope and vice versa\n"},
    {1150, "Zanto Camera status: Device not configured\n"},
    {1160, "Zanto Camera status: Item unavailable\n"},
    {1170, "Zanto Camera status: Supported in internal build only\n"},
    {1180, "Zanto Camera status: Firmware version not supported\n"},
    {1190, "Zanto Camera status: Buffer is too small\n"},
    {1210, "Zanto Camera status: Cannot set current profile\n"},
    {1220, "Zanto Camera status: Cannot start stream\n"},
    {1240, "Zanto Camera status: Second stream of same type not allowed\n"},
    {1250, "Zanto Camera status: DFU failed, OEM ID mismatch\n"},
    {1260, "Zanto Camera status: Object not exist\n"},
    {1270, "Zanto Camera status: Stream of same type already exist\n"},
    {1280, "Zanto Camera status: Camera is in recovery mode\n"},
    {1290, "Zanto Camera status: Camera MF create attributes failed\n"},
    {1300, "Zanto Camera status: Camera MF create device source activate\n"},
    {1310, "Zanto Camera status: Camera create device\n"},
    {1320, "Zanto Camera status: Camera activate current HW color configuration failed\n"},
    {1420, "Zanto Camera status: Getting FW data failed\n"},
    {2000, "Zanto Camera status: Firmware updated failed\n"},
    {2010, "Zanto Camera status: Install driver failed\n"},
    {2020, "Zanto Camera status: DFU mode detected while not expected\n"},
    {2030, "Zanto Camera status: DFU get status failed\n"},
    {3010, "Zanto Camera status: Old calibration\n"},
    {4999, "Zanto Camera status: Error end\n"},
    {5000, "Zanto Camera status: Warning start\n"},
    {5010, "Zanto Camera status: Already initialized\n"},
    {5020, "Zanto Camera status: Already exist\n"},
    {9999, "Zanto Camera status: warning end\n"},
    {1200, "Zanto Camera status: Unknown\n"},
    {1045, "Zanto Camera status: Unknown\n"},
    {5030, "Zanto Camera status: Unknown\n"},
    {-1, "Zanto Camera status: Unknown\n"},
};
class StatusText : public testing::TestWithParam<StatusRow> {};
// The cast lets a row carry a number that may have no enumerator. The lambda needs no capture
// because GetParam() is static.
TEST_P(StatusText, IsPrintedExactly) {
  EXPECT_EQ(Printed([] { printZantoStatus(Zanto::TZANTO_STATUS(GetParam().status)); }),
            GetParam().text);
}
INSTANTIATE_TEST_SUITE_P(Statuses, StatusText, testing::ValuesIn(kStatuses), [](const auto& info) {
  return tstest::ReadableName(std::to_string(info.param.status));
});

struct TypeRow {
  int32_t hwType;
  const char* name;
};
// The numbers run in blocks, and the rows test mainly their ends and the values just outside. QS
// covers 1 to 9 and goes on at 100: 9 gives QS8 (9 - 1), 100 gives QS9, and 107 gives QS16 (107 -
// 100 + 9). QSP does the same from 10 to 18 and from 200 to 207, and the PRQ names lie between 19
// and 25. 26, 99, 108, 199 and 208 fall next to a block and give HWType_None, as do 0 and -1.
const TypeRow kTypes[] = {
    {1, "QS"},
    {2, "QS1"},
    {9, "QS8"},
    {100, "QS9"},
    {107, "QS16"},
    {10, "QSP"},
    {11, "QSP1"},
    {18, "QSP8"},
    {200, "QSP9"},
    {207, "QSP16"},
    {19, "PRQ"},
    {20, "PRQ14A"},
    {22, "PRQ14C"},
    {23, "PRQ15A"},
    {25, "PRQ15C"},
    {0, "HWType_None"},
    {26, "HWType_None"},
    {99, "HWType_None"},
    {108, "HWType_None"},
    {199, "HWType_None"},
    {208, "HWType_None"},
    {-1, "HWType_None"},
};
class HardwareType : public testing::TestWithParam<TypeRow> {};
TEST_P(HardwareType, HasItsName) {
  VersionInfoPrint camera{};
  camera.hwRevision.hwType = GetParam().hwType;
  const std::string out = Printed([&] { MessageDisplay::PrintVersion(camera); });
  // The blank line after the name is part of the search: without it "QS" would also be found in
  // "QS1" or "QSP".
  EXPECT_NE(out.find(std::string("HW Type         =  ") + GetParam().name + "\n\n"),
            std::string::npos)
      << out;
}
INSTANTIATE_TEST_SUITE_P(Types, HardwareType, testing::ValuesIn(kTypes), [](const auto& info) {
  return tstest::ReadableName(std::to_string(info.param.hwType));
});

// kVerdicts copies this text while the file's globals are set up in order of definition, so this
// string, kValidate and kVersion must stay above that table. The mix of tabs and spaces is
// compared as it stands.
const std::string kHelp =
    "\n=========\nUsage:   \n=========\n"
    "-oemId:oemid1[,oemid2...]    Burn new version firmware image\n"
    "-isConnected                 Check camera connection status\n"
    "-reset                       Reset camera\n"
    "-cmpVer\t\t\t\t\t   Compare File version with FW Version.\n \t\t\t0:same versions, 1:Update "
    "Required, 2:Downgrade Required (use -force) \n"
    "-printVer                    Print version information\n"
    "-force                       Force burn firmware image; Allow downgrade\n"
    "-confirmed                   FW Update is confirmed no verification questions will be "
    "displayed\n"
    "-updateRegistry              Update Required Registry Keys after Flashtool\n"
    "-checkSetup                  Check Setup checks mft0 exists and is registered\n"
    "-log:LogDirectory            Write log to the specified directory\n"
    "/help or /? or -?            Get help info for the tool\n";

// The four parts of the firmware version differ, so a swapped pair shows in the text. Serial
// number, OEM id and ASIC version are printed in hexadecimal without a prefix, so 255 becomes
// "ff", while the size stays decimal as 224.
VersionInfoPrint Camera() {
  VersionInfoPrint camera{};
  camera.fwRevision.major = 2;
  camera.fwRevision.minor = 1;
  camera.fwRevision.build = 5;
  camera.fwRevision.revision = 3;
  camera.fwRevision.moduleSerial = 255;
  camera.fwRevision.gvdSize = 224;
  camera.dllRevision = {2, 11, 40, 0};
  // In order: hardware type 1, printed as QS, then the OEM id and the ASIC version.
  camera.hwRevision = {1, 0x1f, 0xabc};
  return camera;
}
// The revision stays zero and is still printed, as the last part of 3.7.1.0.
Zanto::FWRevisionInfo File() {
  Zanto::FWRevisionInfo file{};
  file.major = 3;
  file.minor = 7;
  file.build = 1;
  return file;
}

// Both versions come before the comparison's verdict for results 0, 1, 2 and 7, but not for 100,
// which prints its error text alone.
const std::string kValidate =
    "\n====================================\nCamera Firmware Version:   \n"
    "====================================\nCamera FW Version      =  2.1.5.3\n"
    "\n====================================\nFirmware file Version:   \n"
    "====================================\nFile FW Version      =  3.7.1.0\n\n";
// Follows the values of Camera(), so a number changed there must be changed here too, and in
// kValidate if it belongs to the firmware version.
const std::string kVersion =
    "Camera Connection State = Connected\n\n====================================\n"
    "Camera Firmware/Hardware Version:   \n====================================\n\n"
    "FW Version      =  2.1.5.3\nSerialNumber    =  ff\nsize            =  224\n\n"
    "HW Type         =  QS\n\nOEM ID          =  1f\nASIC Version    =  abc\n\n"
    "\n====================================\nZanto Camera DLL Version:   \n"
    "====================================\n\nDLL Version     =  2.11.40.0\n";

// Work flow and status are plain numbers that the test casts to their enums. The text is a
// std::string and not a pointer because some rows are joined from kValidate or kHelp at start-up.
struct VerdictRow {
  const char* name;
  int workFlow;
  int result;
  int status;
  std::string text;
};
const VerdictRow kVerdicts[] = {
    {"burn done", 0, 0, 0,
     "\n\nCamera Connection State = Connected\nOEM ID matches\nFW Version is new\n\n\nBurn The New "
     "FW Image Completed Successfully\n"},
    {"validate done", 3, 0, 0,
     "\n\nCamera Connection State = Connected\nOEM ID matches\n\n\nBurn The New FW Image "
     "Completed Successfully\n"},
    {"burn same version", 0, 101, 0, "Same FW Version. Will not Perform the Update\n\n\nWarn!\n\n"},
    {"burn init failed", 0, -3, 1130,
     "Failed to init camera\nZanto Camera status: Requested device not connected\n\n\nFailed!\n\n"},
    {"recovery failed", 8, -4, 2000,
     "General Camera Failure\nZanto Camera status: Firmware updated failed\n\n\nFailed!\n\n"},
    {"recovery done", 8, 0, 0,
     "\n\nCamera Connection State = Recovery\n\n\nRecovery Completed Successfully\n"},
    {"connected", 1, 0, 0, "Camera Connection State = Connected\n\n"},
    {"versions", 2, 0, 0, kVersion},
    {"reset done", 4, 0, 0, "Reset Camera completed successfully\n"},
    {"reset failed", 4, -4, 1010,
     "General Camera Failure\nZanto Camera status: Operation failure\n\n"},
    {"compare same", 5, 0, 0,
     kValidate + "Same file version and camera FW version no updated required.\n"},
    {"compare update", 5, 1, 0,
     kValidate + "File version greater than camera version, Upgrade is recommended.\n"},
    {"compare downgrade", 5, 2, 0,
     kValidate + "Camera version greater than file version. To downgrade use -force\n"},
    {"compare internal", 5, 7, 0, kValidate + "Internal error. status 7\n"},
    {"compare 100", 5, 100, 0, "Unknown Error. status=100\n"},
    {"registry done", 6, 0, 0, "Registry Keys Were updated successfully\n\n"},
    {"registry denied", 6, -1002, 0, "Error Registry Key Access Denied\n"},
    {"help", 7, 0, 0, kHelp},
    {"usage done", 9, 0, 0, kHelp},
    {"usage failed", 9, -1, 0, "Invalid parameter see /? for usage\n" + kHelp},
    {"setup done", 10, 0, 0, "\n\nMFT0 files exist and are Registered\n"},
    {"none done", 11, 0, 0, kHelp},
    {"none failed", 11, -1, 0, "Invalid parameter see /? for usage\n"},
    {"log path", 11, -19, 0, "Invalid Log Path\n"},
};
class Verdict : public testing::TestWithParam<VerdictRow> {};
// The rows share the same two versions, so the exact match also shows that texts without a version
// leave them out.
TEST_P(Verdict, IsPrintedExactly) {
  const VerdictRow& row = GetParam();
  EXPECT_EQ(Printed([&] {
              MessageDisplay::PrintWorkFlowResult(CommandMgrBase::WORK_FLOW(row.workFlow),
                                                  row.result, Zanto::TZANTO_STATUS(row.status),
                                                  Camera(), File());
            }),
            row.text);
}
// The row's name is used here, not its numbers, because several rows share a work flow and a
// result may occur more than once.
INSTANTIATE_TEST_SUITE_P(WorkFlows, Verdict, testing::ValuesIn(kVerdicts),
                         [](const auto& info) { return tstest::ReadableName(info.param.name); });

TEST(Header, FramesTheTitleUnderTheProductVersion) {
  const std::string out = Printed([] { MessageDisplay::PrintHeader("Reset"); });
  const std::string stars(58, '*');
  // The version is taken from the tool itself, so this frame stays right when the number changes;
  // the expectation below is the one that pins it.
  EXPECT_EQ(out, "\n\n" + stars + "\nFlashtool " + FlashtoolProductVersion() + "\nReset:   \n" +
                     stars + "\n\n");
  // A fixed number: raising the tool's product version means changing it here as well.
  EXPECT_EQ(FlashtoolProductVersion(), "1.4.27.0");
}

// The console gets the whole text; the log copy stops at 1023 characters.
TEST(Header, ALongTitleIsCutInTheLogOnly) {
  const int level = 1;
  const std::string root = platform::SystemRoot() + "/logs";
  // Open gets the parent directory; the files are looked for below in its FlashtoolLogDir.
  // Widening the path char by char is right only for an ASCII root. Without an open log the rest
  // of the test has nothing to check, so a failure ends it here.
  ASSERT_EQ(ToolLog::Instance().Open(level, std::u16string(root.begin(), root.end()).c_str()), 0);
  // Well past 1023, so the cut falls inside the title and not in the characters that follow it.
  const std::string title(2000, 't');
  const std::string out = Printed([&] { MessageDisplay::PrintHeader(title); });
  EXPECT_NE(out.find(title + ":   \n"), std::string::npos);
  std::string log;
  for (const auto& entry :
       std::filesystem::directory_iterator(platform::SystemRoot() + "/logs/FlashtoolLogDir")) {
    std::ifstream in(entry.path());
    // This replaces what an earlier file left, so log ends up with the text of the last file
    // visited, and the title has to be in that one.
    log.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  // The pattern is a tab followed by three times the letter t. The tab stands right before the
  // title in the log line, so finding it fixes where the copy begins.
  const size_t at = log.find("\tttt");
  ASSERT_NE(at, std::string::npos) << log;
  const size_t end = log.find('\n', at);
  // Adding one skips the tab. Uncut, the line would count 2004 characters, 2000 of the title and 4
  // for the colon and three spaces. If the line end were missing, end would be npos and the check
  // would fail too.
  EXPECT_EQ(end - (at + 1), 1023u);
}

}  // namespace
