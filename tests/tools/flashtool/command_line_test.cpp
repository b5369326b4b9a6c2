// The command manager over an engine that records what it is asked: which work flow each command
// line chooses, the OEM-id list and its parsing, the flags, and the log option.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "tests/support/test_support.h"
#include "tools/flashtool/command_mgr.h"

namespace {

// Answers every camera work flow at once; burns answer from a table of OEM ids.
class RecordingEngine : public CFlashtool {
 public:
  // The vector is borrowed. The test keeps it and hands the engine itself to the manager, so the
  // record is read through the test's own variable.
  explicit RecordingEngine(std::vector<std::string>* calls) : calls_(calls) {}
  int WFConnectionCheck() override { return Record("isConnected", 0); }
  int WFPrintVersion() override { return Record("printVer", 0); }
  int WFReset() override { return Record("reset", 0); }
  // One, not zero, so the comparison's answer can be told from the burn's: a burn of id 7 also
  // records cmpVer, yet its rows expect 0, while -cmpVer alone expects 1.
  int WFCompareVersions() override { return Record("cmpVer", 1); }
  int WFHelp() override { return Record("help", 0); }
  int WFRecovery() override { return Record("recovery", -102); }
  // The entry is built from the parsed request, so 0x1F is recorded as "burn 31", with the flags
  // following in a fixed order. Ids 7 and 0 succeed; others get -2, the mismatch code after which
  // the manager goes on to the next id of the list.
  int WFFlashtool(Zanto::OEMInfo request, bool force, bool confirmed) override {
    return Record("burn " + std::to_string(request.OemId) + (force ? " force" : "") +
                      (confirmed ? " confirmed" : ""),
                  request.OemId == 7 || request.OemId == 0 ? 0 : -2);
  }
  int GetLastStatus() override { return 0; }

 private:
  int Record(const std::string& call, int result) {
    calls_->push_back(call);
    return result;
  }
  std::vector<std::string>* calls_;
};

// The program path comes last and has a default, so a row names it only when the path itself
// matters.
struct LineCase {
  const char* name;
  std::vector<std::u16string> args;  // argument 1 on; argument 0 is the program path
  int result;
  // In the order they were made; empty where the line is refused, or has nothing to do, before the
  // engine is reached.
  std::vector<std::string> calls;
  int workFlow;
  const char* program = "/opt/tool/Flashtool";
};

// An id that reads as zero counts only when typed as "0": "00", "0x0" and "zz" are refused with
// -1. 4294967303 is 2^32 + 7, so its low 32 bits leave 7; text past 64 bits is clamped to the
// largest int64_t, whose low 32 bits are 4294967295. A bad id ends the list but keeps the work
// flow of an id tried before it: "31,zz,7" burns 31, returns -1 and stays WF_UPDATE_FW, whereas
// "%s%n%x" alone stays WF_NONE. Flags are found inside an argument too, but not in argument 0.
const LineCase kLines[] = {
    {"no argument is help", {}, 0, {"help"}, CommandMgrBase::WF_HELP},
    {"help", {u"-help"}, 0, {"help"}, CommandMgrBase::WF_HELP},
    {"double dash help", {u"--help"}, 0, {"help"}, CommandMgrBase::WF_HELP},
    {"question", {u"-?"}, 0, {"help"}, CommandMgrBase::WF_HELP},
    {"slash help", {u"/help"}, 0, {"help"}, CommandMgrBase::WF_HELP},
    {"slash question", {u"/?"}, 0, {"help"}, CommandMgrBase::WF_HELP},
    {"upper help is no option", {u"-HELP"}, -1, {}, CommandMgrBase::WF_NONE},
    {"upper reset is no option", {u"-Reset"}, -1, {}, CommandMgrBase::WF_NONE},
    {"connection", {u"-isConnected"}, 0, {"isConnected"}, CommandMgrBase::WF_CONNECTION_CHECK},
    {"versions", {u"-printVer"}, 0, {"printVer"}, CommandMgrBase::WF_PRINT_VERSION},
    {"reset", {u"-reset"}, 0, {"reset"}, CommandMgrBase::WF_RESET},
    {"compare", {u"-cmpVer"}, 1, {"cmpVer"}, CommandMgrBase::WF_COMPARE_VERSIONS},
    {"burn", {u"-oemId:7"}, 0, {"burn 7", "cmpVer"}, CommandMgrBase::WF_UPDATE_FW},
    {"upper option", {u"-OEMID:7"}, 0, {"burn 7", "cmpVer"}, CommandMgrBase::WF_UPDATE_FW},
    {"option inside", {u"x-oemId:7"}, 0, {"burn 7", "cmpVer"}, CommandMgrBase::WF_UPDATE_FW},
    {"hex id", {u"-oemId:0x7"}, 0, {"burn 7", "cmpVer"}, CommandMgrBase::WF_UPDATE_FW},
    {"upper x reads as decimal", {u"-oemId:0X7"}, -1, {}, CommandMgrBase::WF_NONE},
    {"id zero burns", {u"-oemId:0"}, 0, {"burn 0", "cmpVer"}, CommandMgrBase::WF_UPDATE_FW},
    {"double zero", {u"-oemId:00"}, -1, {}, CommandMgrBase::WF_NONE},
    {"hex zero", {u"-oemId:0x0"}, -1, {}, CommandMgrBase::WF_NONE},
    {"empty list", {u"-oemId:"}, 0, {}, CommandMgrBase::WF_NONE},
    {"digits then letters",
     {u"-oemId:7abc"},
     0,
     {"burn 7", "cmpVer"},
     CommandMgrBase::WF_UPDATE_FW},
    {"mismatch then match",
     {u"-oemId:0x1F,7,9"},
     0,
     {"burn 31", "burn 7", "cmpVer"},
     CommandMgrBase::WF_UPDATE_FW},
    {"mismatch all", {u"-oemId:31,9"}, -2, {"burn 31", "burn 9"}, CommandMgrBase::WF_UPDATE_FW},
    {"bad id stops the list", {u"-oemId:31,zz,7"}, -1, {"burn 31"}, CommandMgrBase::WF_UPDATE_FW},
    {"percent id", {u"-oemId:%s%n%x"}, -1, {}, CommandMgrBase::WF_NONE},
    {"id above 32 bits is cut",
     {u"-oemId:4294967303"},
     0,
     {"burn 7", "cmpVer"},
     CommandMgrBase::WF_UPDATE_FW},
    {"id past 64 bits is clamped",
     {u"-oemId:99999999999999999999999"},
     -2,
     {"burn 4294967295"},
     CommandMgrBase::WF_UPDATE_FW},
    {"hex past 64 bits is clamped",
     {u"-oemId:0x1ffffffffffffffffff"},
     -2,
     {"burn 4294967295"},
     CommandMgrBase::WF_UPDATE_FW},
    {"flags anywhere",
     {u"-oemId:7", u"a-forceb", u"-confirmed"},
     0,
     {"burn 7 force confirmed", "cmpVer"},
     CommandMgrBase::WF_UPDATE_FW},
    {"flags in the program path set nothing",
     {u"-oemId:7"},
     0,
     {"burn 7", "cmpVer"},
     CommandMgrBase::WF_UPDATE_FW,
     "/opt/-force-confirmed-updateRegistry/Flashtool"},
    {"log option as argument 1", {u"-log:/tmp"}, -1, {}, CommandMgrBase::WF_NONE},
    {"nothing matches", {u"burn"}, -1, {}, CommandMgrBase::WF_NONE},
};

class CommandLine : public testing::TestWithParam<LineCase> {};

TEST_P(CommandLine, ChoosesTheWorkFlow) {
  const LineCase& line = GetParam();
  // The strings own the text that argv points into, so the list is filled completely before the
  // first c_str() is taken; adding a word later could move the strings and leave the pointers
  // dangling. Copying char by char into char16_t is enough because the program paths here are
  // ASCII.
  std::vector<std::u16string> words{
      std::u16string(line.program, line.program + std::strlen(line.program))};
  words.insert(words.end(), line.args.begin(), line.args.end());
  std::vector<const char16_t*> argv;
  for (const auto& word : words) argv.push_back(word.c_str());
  std::vector<std::string> calls;
  // The manager takes the engine over. The calls vector is declared before it and so is destroyed
  // after it, which keeps the engine's pointer valid to the end.
  CommandMgr manager(static_cast<int>(argv.size()), argv.data(),
                     std::make_unique<RecordingEngine>(&calls));
  // The capture ends before the first expectation, so a failure message reaches the real output
  // and can carry the captured text.
  testing::internal::CaptureStdout();
  const int result = manager.ExecuteCommand();
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(result, line.result) << out;
  EXPECT_EQ(calls, line.calls);
  EXPECT_EQ(manager.WorkFlow(), line.workFlow);
}

// Test names may hold only letters, digits and underscores and must be unique, so the row names
// pass through ReadableName and must still differ after it.
INSTANTIATE_TEST_SUITE_P(Lines, CommandLine, testing::ValuesIn(kLines),
                         [](const auto& info) { return tstest::ReadableName(info.param.name); });

// A mismatching id is named in the report as it was typed, never read as a format.
TEST(CommandLineReport, NamesAMismatchingIdVerbatim) {
  const std::vector<std::u16string> words{u"Flashtool", u"-oemId:9%n%s"};
  const char16_t* argv[] = {words[0].c_str(), words[1].c_str()};
  std::vector<std::string> calls;
  CommandMgr manager(2, argv, std::make_unique<RecordingEngine>(&calls));
  testing::internal::CaptureStdout();
  // Parsing stops at the first percent sign and gives 9, which the engine refuses with -2. The
  // report has to go back to the typed text, since the number has lost the rest.
  EXPECT_EQ(manager.ExecuteCommand(), -2);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("OEM ID mismatch: 9%n%s\n\n"), std::string::npos) << out;
}

// A good burn whose version read afterwards fails (the restarted camera service holds the camera
// again: 1410) or succeeds; the versions the engine holds are the camera's from before the burn
// unless a read since then succeeded.
class BurntEngine : public CFlashtool {
 public:
  explicit BurntEngine(bool readSince) : readSince_(readSince) {}
  int WFFlashtool(Zanto::OEMInfo, bool, bool) override { return 0; }
  // The failure text has no line end of its own, yet the test below expects the report to start on
  // a new line after it.
  int WFCompareVersions() override {
    if (readSince_) return 0;
    std::printf("CZANTO_DLL::InitCamera() failed, error code: 1410");
    return -3;
  }
  int GetLastStatus() override { return readSince_ ? 0 : 1410; }
  void get_m_FWFileInfo(Zanto::FWRevisionInfo& info) override {
    info = {};
    info.major = 3;
    info.minor = 7;
    info.build = 1;
  }
  // Without a later read this is still 2.5.3. CameraVersionRead() returns false in the same case,
  // so a caller can tell that these numbers are out of date.
  void get_m_verInfo(VersionInfoPrint& info) override {
    info = {};
    info.fwRevision.major = readSince_ ? 3 : 2;
    info.fwRevision.minor = readSince_ ? 7 : 5;
    info.fwRevision.build = readSince_ ? 1 : 3;
  }
  bool CameraVersionRead() const override { return readSince_; }

 private:
  bool readSince_;
};

// The burn's report shows the version the camera runs, or that it could not be read; never the
// version from before the burn under its success.
TEST(CommandLineReport, ABurnsReportShowsTheCamerasVersionOrThatItCouldNotBeRead) {
  for (const bool readSince : {false, true}) {
    SCOPED_TRACE(readSince);
    const std::vector<std::u16string> words{u"Flashtool", u"-oemId:7", u"-confirmed"};
    const char16_t* argv[] = {words[0].c_str(), words[1].c_str(), words[2].c_str()};
    CommandMgr manager(3, argv, std::make_unique<BurntEngine>(readSince));
    testing::internal::CaptureStdout();
    // The burn's success stands even when the comparison after it returns -3, so both passes
    // expect 0.
    EXPECT_EQ(manager.ExecuteCommand(), 0);
    // Printed inside the same capture, so the engine's own failure line and the report can be
    // checked as one run of text.
    manager.PrintResults(0);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("Burn The New FW Image Completed Successfully"), std::string::npos) << out;
    EXPECT_EQ(out.find("Camera FW Version 2.5.3.0"), std::string::npos) << out;
    if (readSince) {
      EXPECT_NE(out.find("File Version 3.7.1.0\nCamera FW Version 3.7.1.0\n"), std::string::npos)
          << out;
    } else {
      EXPECT_NE(out.find("CZANTO_DLL::InitCamera() failed, error code: 1410\nFile Version "
                         "3.7.1.0\nCamera FW Version could not be read\n"),
                std::string::npos)
          << out;
    }
  }
}

struct SplitCase {
  std::u16string text;
  std::vector<std::u16string> parts;
};
class Split : public testing::TestWithParam<SplitCase> {};
// An empty part is kept before or between commas but not after the last one: ",a" gives two parts,
// "a," gives one. Empty text gives none, in keeping with "-oemId:" above, which burns nothing and
// returns 0. A line end is ordinary text and does not cut.
TEST_P(Split, CutsAtCommas) { EXPECT_EQ(SplitString(GetParam().text, u','), GetParam().parts); }
INSTANTIATE_TEST_SUITE_P(Texts, Split,
                         testing::Values(SplitCase{u"a,b", {u"a", u"b"}},
                                         SplitCase{u"a,,b", {u"a", u"", u"b"}},
                                         SplitCase{u",a", {u"", u"a"}}, SplitCase{u"a,", {u"a"}},
                                         SplitCase{u"", {}},
                                         SplitCase{u"a\nb,c", {u"a\nb", u"c"}}));

struct IdCase {
  std::u16string text;
  int64_t value;
};
class OemIdText : public testing::TestWithParam<IdCase> {};
// Leading blanks and a sign are taken, reading stops at the first character that does not fit, and
// text without a number gives 0, so the caller has to tell a real zero from bad text itself.
// Values past either end of int64_t are clamped, not wrapped.
TEST_P(OemIdText, ReadsAsTheRuntimeDoes) {
  EXPECT_EQ(ParseOemId(GetParam().text), GetParam().value);
}
// Only the lower-case "0x" switches to base 16; "0X1F" is read as decimal and stops after its 0.
// The text behind the prefix is read as a hexadecimal number in its own right, so "0x0x1f" may
// repeat the prefix and "0x -1" may still have a blank and a sign.
INSTANTIATE_TEST_SUITE_P(Ids, OemIdText,
                         testing::Values(IdCase{u"12", 12}, IdCase{u"  12", 12}, IdCase{u"-5", -5},
                                         IdCase{u"12abc", 12}, IdCase{u"0x1F", 31},
                                         IdCase{u"0x0x1f", 31}, IdCase{u"0x -1", -1},
                                         IdCase{u"0X1F", 0}, IdCase{u"0x", 0}, IdCase{u"zz", 0},
                                         IdCase{u"", 0}, IdCase{u"%d", 0}, IdCase{u"1\u00e92", 1},
                                         IdCase{u"99999999999999999999", INT64_MAX},
                                         IdCase{u"-99999999999999999999", INT64_MIN}));

struct LogCase {
  std::vector<std::u16string> args;
  bool found;
  std::u16string directory;
};
class LogOption : public testing::TestWithParam<LogCase> {};
// With two log options the last one wins. The directory starts at the fifth character of the
// argument, counted from zero, which is the length of "-log:" and not the end of the match:
// "x-log:abc" therefore gives ":abc". An option without a directory is still found, with empty
// text.
TEST_P(LogOption, TakesTheLastArgumentAfterTheProgram) {
  std::vector<const char16_t*> argv;
  for (const auto& word : GetParam().args) argv.push_back(word.c_str());
  std::u16string directory;
  EXPECT_EQ(ParseLogOption(static_cast<int>(argv.size()), argv.data(), directory),
            GetParam().found);
  // Where no option is found, the content of directory is left unchecked.
  if (GetParam().found) {
    EXPECT_EQ(directory, GetParam().directory);
  }
}
// The fifth row has the option inside the program path, which must not count, and the last has no
// argument after the program at all.
INSTANTIATE_TEST_SUITE_P(
    Arguments, LogOption,
    testing::Values(LogCase{{u"Flashtool", u"-log:/var/log"}, true, u"/var/log"},
                    LogCase{{u"Flashtool", u"x-log:abc"}, true, u":abc"},
                    LogCase{{u"Flashtool", u"-log:a", u"-log:b"}, true, u"b"},
                    LogCase{{u"Flashtool", u"-log:"}, true, u""},
                    LogCase{{u"/opt/-log:x/Flashtool", u"-reset"}, false, u""},
                    LogCase{{u"Flashtool"}, false, u""}));

}  // namespace
