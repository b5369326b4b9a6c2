// The camsim process and its control command line, run as the scripts run them.
#include "camsim/vcam.h"
#include "platform/ks/camsim_video_inputs.h"
#include "platform/com/objbase.h"
#include "platform/device/client.h"
#include "platform/dshow/dshow.h"
#include "platform/winusb/winusb.h"
#include "tests/support/camsim_process.h"
#include "tests/support/event_recorder.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <csignal>
#include <unistd.h>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

namespace {

// The arguments form one command-line string, so a value with spaces needs its own quotes (see
// `vcam name`) and a pipe may follow the command. The result carries the exit code and the output
// the tests search.
tstest::CommandResult Camsim(const std::string& args) {
  return tstest::RunCamsim(CAMSIM_EXECUTABLE, args);
}

// Leaves no server behind for the next test. TearDown also runs after a fatal ASSERT has ended the
// body early, and the result of `stop` is ignored because a test may have stopped camsim already
// or never started it.
class CamsimCli : public ::testing::Test {
 protected:
  void TearDown() override { Camsim("stop"); }
};

TEST_F(CamsimCli, StartListUnplugPlugStop) {
  auto start = Camsim("start --cameras 2 --product 0A66");
  ASSERT_EQ(start.code, 0) << start.output;
  auto list = Camsim("list");
  ASSERT_EQ(list.code, 0) << list.output;
  EXPECT_NE(list.output.find("cam0 pid=0A66 generation=1.0 plugged"), std::string::npos)
      << list.output;
  EXPECT_NE(list.output.find("cam1 pid=0A66"), std::string::npos) << list.output;

  EXPECT_EQ(Camsim("unplug cam1").code, 0);
  EXPECT_NE(Camsim("list").output.find("cam1 pid=0A66 generation=1.0 unplugged"),
            std::string::npos);
  // A plugged camera contributes 8 interfaces here: with cam1 unplugged only cam0's 8 remain, and
  // plugging it back makes 16.
  EXPECT_EQ(platform::device::ListInterfaces().size(), 8u);
  EXPECT_EQ(Camsim("plug cam1").code, 0);
  EXPECT_EQ(platform::device::ListInterfaces().size(), 16u);

  EXPECT_EQ(Camsim("state cam0 firmware_version 2.41.0.0").code, 0);
  EXPECT_NE(Camsim("state cam0").output.find("firmware_version = 2.41.0.0"), std::string::npos);

  auto stop = Camsim("stop");
  EXPECT_EQ(stop.code, 0) << stop.output;
  EXPECT_TRUE(platform::device::ListInterfaces().empty());

  // The state outlives the process.
  ASSERT_EQ(Camsim("start").code, 0);
  // The second start names no cameras, so cam0 and its firmware version can only come from what
  // the first process saved.
  EXPECT_NE(Camsim("state cam0").output.find("firmware_version = 2.41.0.0"), std::string::npos);
}

TEST_F(CamsimCli, SubscribersSeeTheCommandLineUnplugAndPlug) {
  ASSERT_EQ(Camsim("start --cameras 1").code, 0);
  // The subscription lives in this process while the unplug and plug run in others, so the events
  // have to cross from the camsim server to its client.
  tstest::EventRecorder<platform::device::DeviceEvent> recorder;
  uint64_t id = platform::device::SubscribeDeviceEvents(
      [&](const platform::device::DeviceEvent& e) { recorder.Record(e); });
  ASSERT_EQ(Camsim("unplug cam0").code, 0);
  ASSERT_TRUE(recorder.WaitForCount(8, 5000));
  ASSERT_EQ(Camsim("plug cam0").code, 0);
  // The count is cumulative: 8 removals from the unplug plus 8 arrivals from the plug. Waiting for
  // the first 8 before plugging is what lets the loop below tell the two kinds apart by index.
  ASSERT_TRUE(recorder.WaitForCount(16, 5000));
  platform::device::UnsubscribeDeviceEvents(id);
  const std::vector<platform::device::DeviceEvent> events = recorder.Events();
  for (size_t i = 0; i < events.size(); ++i) {
    EXPECT_EQ(events[i].kind, i < 8 ? platform::device::DeviceEventKind::Removal
                                    : platform::device::DeviceEventKind::Arrival);
    EXPECT_EQ(events[i].iface.camera, "cam0");
  }
}

// Sends GVD on the first camera's command interface; the echo, or 0 when nothing came.
int32_t GvdEcho() {
  // The callers run a single camera, so one record has interface number 4. The path is looked up
  // afresh on each call.
  std::string path;
  for (auto& r : platform::device::ListInterfaces()) {
    if (r.interfaceNumber == 4) path = r.path;
  }
  std::u16string wide = platform::Utf8ToUtf16(path);
  // WinUSB requires a handle opened with FILE_FLAG_OVERLAPPED, even though the transfers below
  // pass no OVERLAPPED and so block until they finish.
  HANDLE device = CreateFileW(wide.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                              FILE_FLAG_OVERLAPPED, nullptr);
  if (device == INVALID_HANDLE_VALUE) return 0;
  WINUSB_INTERFACE_HANDLE usb = nullptr;
  int32_t echo = 0;
  if (WinUsb_Initialize(device, &usb)) {
    // The fifth byte, 59, is the opcode that the fault in the test below matches and the value a
    // successful answer echoes. The 19 bytes not listed are zero.
    UCHAR packet[24] = {20, 0, 0xAB, 0xCD, 59};
    UCHAR answer[1024] = {};
    ULONG n = 0;
    // The read is tried only after a successful write and overwrites `n`, so `n >= 4` checks the
    // length of the answer, not of the request. If a step fails, `echo` keeps its 0.
    if (WinUsb_WritePipe(usb, 0x01, packet, sizeof(packet), &n, nullptr) &&
        WinUsb_ReadPipe(usb, 0x81, answer, sizeof(answer), &n, nullptr) && n >= 4) {
      // Copied into a signed integer so that a refusal shows as a negative number, such as -5.
      std::memcpy(&echo, answer, 4);
    }
    // The WinUSB handle was made from the device handle, so it is freed before that one is closed.
    WinUsb_Free(usb);
  }
  CloseHandle(device);
  return echo;
}

// Checks a fault's life cycle through real commands, then a change of USB identity. GvdEcho opens
// the device anew each time, so no handle is held across the re-enumeration.
TEST_F(CamsimCli, FaultsAndReenumerationFromTheCommandLine) {
  ASSERT_EQ(Camsim("start --cameras 1").code, 0);
  auto r = Camsim("fault cam0 refused --opcode 59 --count 1 --arg 5");
  ASSERT_EQ(r.code, 0) << r.output;
  EXPECT_NE(Camsim("state cam0").output.find("faults = refused(opcode 59, count 1, arg 5)"),
            std::string::npos);
  // The fault has count 1 and argument 5: the first command is refused with -5 and uses it up, so
  // the second gets its normal echo, 59.
  EXPECT_EQ(GvdEcho(), -5);
  EXPECT_EQ(GvdEcho(), 59);
  ASSERT_EQ(Camsim("fault cam0 refused").code, 0);
  ASSERT_EQ(Camsim("clear-faults cam0").code, 0);
  // The second fault was cleared before a command could meet it, so this one is answered normally.
  EXPECT_EQ(GvdEcho(), 59);

  ASSERT_EQ(Camsim("reenumerate cam0 dfu").code, 0);
  auto list = platform::device::ListInterfaces();
  // In dfu mode the 8 interfaces give way to a single one with another product id. The size is
  // asserted, not just expected, because `list[0]` is read next.
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].productId, 0x0A95);
  EXPECT_NE(Camsim("list").output.find("cam0 pid=0A95 generation=1.5 plugged mode=dfu"),
            std::string::npos);
  ASSERT_EQ(Camsim("reenumerate cam0 normal").code, 0);
  EXPECT_EQ(platform::device::ListInterfaces().size(), 8u);
}

TEST_F(CamsimCli, ServeInTheForegroundEndsCleanlyOnSigterm) {
  // The lambda tells when the server is ready: the camera's interfaces are listed. A signal sent
  // before that would test an interrupted start instead of a clean end.
  auto server = tstest::StartCamsimServer(CAMSIM_EXECUTABLE, {"--cameras", "1"}, [] {
    return !platform::device::ListInterfaces().empty();
  });
  ::kill(server.Pid(), SIGTERM);
  // Yields no value if the process has not ended within 5 seconds, so a hang is told apart from a
  // bad exit code.
  auto code = server.WaitFor(5000);
  ASSERT_TRUE(code.has_value());
  EXPECT_EQ(*code, 0);
  // With the server gone there is nothing to connect to, and opening a connection gives null.
  EXPECT_EQ(platform::device::Connection::Open(), nullptr);
}

// One row of the usage table: a command line with the exit code and a piece of the output it must
// give.
struct UsageCase {
  // Becomes part of the test's name, so it must be unique in the table and made of letters and
  // digits.
  const char* name;
  const char* args;
  int code;
  const char* message;  // names the bad argument
};

// Builds on CamsimCli for its TearDown, so a row that started a server by mistake would not affect
// the next.
class CamsimUsage : public CamsimCli, public ::testing::WithParamInterface<UsageCase> {};

// Without a running camsim: what the command line alone decides.
TEST_P(CamsimUsage, NamesTheBadArgument) {
  auto r = Camsim(GetParam().args);
  EXPECT_EQ(r.code, GetParam().code) << r.output;
  EXPECT_NE(r.output.find(GetParam().message), std::string::npos) << r.output;
}

// Exit code 0 goes with help, 2 with a command line refused as it stands, and 1 with a valid
// request that finds no camsim running. The large numbers guard against silent wrapping: cut to 32
// bits, 99999999999 would become 1215752191 and 4294967296 would become 0, both plausible values.
// They must be refused and quoted as typed.
INSTANTIATE_TEST_SUITE_P(
    Table, CamsimUsage,
    ::testing::Values(
        UsageCase{"Help", "--help", 0, "usage: camsim"},
        UsageCase{"HelpOfACommand", "fault --help", 0, "-1: every command"},
        UsageCase{"UnknownCommand", "bogus", 2, "\"bogus\""},
        UsageCase{"MissingOperand", "add", 2, "add: missing argument"},
        UsageCase{"ExtraOperand", "list cam0", 2, "\"cam0\""},
        UsageCase{"BadProduct", "add 12345", 2, "12345"},
        UsageCase{"CountWraps", "fault cam0 refused --count 99999999999", 2, "--count 99999999999"},
        UsageCase{"NegativeCount", "fault cam0 refused --count -2", 2, "--count -2"},
        UsageCase{"OptionWithoutValue", "fault cam0 refused --opcode", 2, "--opcode needs a value"},
        UsageCase{"UnknownOption", "fault cam0 refused --bogus 1", 2, "\"--bogus\""},
        UsageCase{"ServeCameras", "start --cameras 17", 2, "--cameras 17"},
        UsageCase{"NotRunning", "list", 1, "camsim is not running"},
        UsageCase{"VcamHelp", "vcam --help", 0, "acquire <width> <height> 30|60"},
        UsageCase{"VcamInHelp", "--help", 0, "vcam <request>"},
        UsageCase{"VcamNoRequest", "vcam", 2, "needs a request"},
        UsageCase{"VcamUnknown", "vcam bogus", 2, "\"bogus\""},
        UsageCase{"VcamRateByName", "vcam acquire 640 480 45", 2, "30 or 60"},
        UsageCase{"VcamPinArity", "vcam pin 4 1 640", 2, "pin: <from> <to>"},
        UsageCase{"VcamStateRange", "vcam pin 4294967296 1", 2, "4294967296"},
        UsageCase{"VcamWriteValue", "vcam write vpa 0 x", 2, "32-bit number or auto"},
        UsageCase{"VcamPropertySet", "vcam read other 0", 2, "vpa, cc or a number"},
        UsageCase{"VcamFailTarget", "vcam fail 5 0x80004005", 2, "a method 0 to 4, or event"},
        UsageCase{"VcamLostValue", "vcam lost maybe", 2, "lost: on or off"},
        UsageCase{"VcamNotRunning", "vcam show", 1, "no camsim is running"}),
    [](const ::testing::TestParamInfo<UsageCase>& info) { return std::string(info.param.name); });

// Here camsim is running, so these refusals may depend on its cameras. Code 1 marks a request that
// cannot be met, such as an unknown camera or a second start; code 2 marks a bad value, key or
// mode. The misspelt `firmware_verison` is deliberate: an unknown key must be refused, not stored.
TEST_F(CamsimCli, ClearErrors) {
  struct Case {
    const char* args;
    int code;
    const char* message;
  };
  ASSERT_EQ(Camsim("start --cameras 1").code, 0);
  for (const Case& c :
       {Case{"unplug cam5", 1, "no camera \"cam5\""},
        Case{"plug nosuch", 1, "no camera \"nosuch\""}, Case{"state cam9", 1, "no camera \"cam9\""},
        Case{"fault cam9 refused", 1, "no camera"},
        Case{"fault cam0 melt", 2, "unknown fault \"melt\""}, Case{"add 0A69", 2, "not one of"},
        Case{"fault cam0 refused --opcode 99999", 2, "--opcode 99999"},
        Case{"state cam0 firmware_verison 3.1.0.0", 2, "firmware_verison"},
        Case{"state cam0 id cam3", 2, "id"}, Case{"state cam0 firmware_version x.y", 2, "x.y"},
        Case{"reenumerate cam0 sideways", 2, "mode is normal or dfu"},
        Case{"start", 1, "already running"}}) {
    auto r = Camsim(c.args);
    EXPECT_EQ(r.code, c.code) << c.args << ": " << r.output;
    EXPECT_NE(r.output.find(c.message), std::string::npos) << c.args << ": " << r.output;
  }
  // A refused value leaves the state as it was.
  EXPECT_EQ(Camsim("state cam0").output.find("firmware_verison"), std::string::npos);
  // Still the value from before the loop, although `x.y` was offered for this key.
  EXPECT_NE(Camsim("state cam0").output.find("firmware_version = 3.6.0.4"), std::string::npos);
}

TEST_F(CamsimCli, AStateChangeThatCannotBeSavedFailsWithTheReason) {
  ASSERT_EQ(Camsim("start --cameras 1").code, 0);
  // Puts a directory with something in it where the save needs a temporary file. It can be neither
  // opened for writing nor replaced by a file, and unlike missing permissions this also stops a
  // process running as root.
  const std::string blocker = platform::device::SimulatorDir() + "/cameras/cam0.state.tmp/x";
  std::filesystem::create_directories(blocker);
  for (const char* args : {"state cam0 firmware_version 3.9.0.0", "unplug cam0"}) {
    auto r = Camsim(args);
    EXPECT_EQ(r.code, 1) << args << ": " << r.output;
    EXPECT_NE(r.output.find("cannot save"), std::string::npos) << args << ": " << r.output;
  }
  // The failed unplug must not take effect in memory either: cam0 is still listed as plugged, in
  // step with its saved state.
  EXPECT_NE(Camsim("list").output.find("cam0 pid=0AA3 generation=1.5 plugged"), std::string::npos);
  // The parent of the blocker is `cam0.state.tmp` itself, so the directory goes together with its
  // entry.
  std::filesystem::remove_all(std::filesystem::path(blocker).parent_path());
}

TEST_F(CamsimCli, ADamagedStateFileStopsTheStartNamingItAndStays) {
  ASSERT_EQ(Camsim("start --cameras 1").code, 0);
  // Stopped before the file is touched, so the damage is met by a fresh start and no running
  // server can write over it.
  ASSERT_EQ(Camsim("stop").code, 0);
  const std::string file = platform::device::SimulatorDir() + "/cameras/cam0.state";
  // The temporary stream closes at the end of this statement, so the shortened text is on disk
  // before the next start reads it.
  std::ofstream(file, std::ios::trunc) << "product_id = 0A";  // cut short
  auto r = Camsim("start");
  EXPECT_EQ(r.code, 1) << r.output;
  EXPECT_NE(r.output.find(file), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("cut short"), std::string::npos) << r.output;
  // The damaged file is kept, not replaced by a default state, so what it still holds is not lost.
  EXPECT_TRUE(std::filesystem::exists(file));
}

// The processes of this test's system root whose program is camsim (servers and commands).
std::vector<pid_t> CamsimProcesses() {
  std::vector<pid_t> found;
  // Written as NAME=value, the form an entry has in a process's environment, so it can be compared
  // whole. This keeps camsim processes of other system roots out of the result.
  const std::string root = std::string("TESSAVIEW_ROOT=") + std::getenv("TESSAVIEW_ROOT");
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    // Only the entries of /proc with all-digit names are processes.
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::error_code ec;
    // A process may end during the scan, or its link may be unreadable. The error code overload
    // then gives an empty path, which does not match, instead of throwing.
    if (std::filesystem::read_symlink(entry.path() / "exe", ec).string() != CAMSIM_EXECUTABLE)
      continue;
    std::ifstream env(entry.path() / "environ", std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(env)), {});
    // The entries are separated by NUL bytes. Each is compared in full, so a root that merely
    // begins with ours does not match. When no NUL follows, `end` is npos: compare takes the rest
    // of the text and the loop ends.
    for (size_t at = 0; at < text.size();) {
      const size_t end = text.find('\0', at);
      if (text.compare(at, end - at, root) == 0) found.push_back(std::stoi(name));
      at = end == std::string::npos ? text.size() : end + 1;
    }
  }
  return found;
}

// Sixteen starts race for one system root. Exit codes alone could hide a second server that runs
// unseen, so the processes themselves are searched for after the stop.
TEST_F(CamsimCli, OfManyStartsAtOnceExactlyOneServesAndStopLeavesNone) {
  constexpr int kStarts = 16;
  std::vector<std::thread> starts;
  // Sized before the threads start: each writes its own element and nothing reallocates, so no
  // lock is needed. The results are read after the joins.
  std::vector<tstest::CommandResult> results(kStarts);
  for (int i = 0; i < kStarts; ++i)
    starts.emplace_back([&, i] { results[i] = Camsim("start --cameras 1"); });
  for (auto& t : starts) t.join();
  int started = 0;
  for (const tstest::CommandResult& r : results) {
    if (r.code == 0) {
      ++started;
    } else {
      // Losing the race must be reported as such; another kind of failure would also leave
      // `started` at 1.
      EXPECT_NE(r.output.find("already running"), std::string::npos) << r.output;
    }
  }
  EXPECT_EQ(started, 1);
  ASSERT_EQ(Camsim("stop").code, 0);
  std::vector<pid_t> left;
  // Processes may take a moment to go after `stop` returns, so this looks up to 200 times, 10 ms
  // apart: about 2 seconds.
  for (int i = 0; i < 200 && !(left = CamsimProcesses()).empty(); ++i) ::usleep(10000);
  EXPECT_TRUE(left.empty()) << left.size() << " camsim server(s) left that stop cannot reach";
  // TearDown's `stop` could not reach these either, so they are killed here.
  for (pid_t pid : left) ::kill(pid, SIGKILL);
}

// Runs `camsim start` as `$(...)` would, with its output on a pipe read to the end; the reader
// must see the end once start returns, also in a system root that does not exist yet.
TEST_F(CamsimCli, StartInANewRootDetachesFromTheCallersOutput) {
  const std::string root = std::string(std::getenv("TESSAVIEW_ROOT")) + "/new/deeper/root";
  ::setenv("TESSAVIEW_ROOT", root.c_str(), 1);
  // `cat` ends only when every holder of the pipe's write end has closed it, so a server that kept
  // the caller's output would make this call hang. The exit code is that of `cat`, which is why
  // the output is checked for the start itself.
  auto r = Camsim("start --cameras 1 | cat");
  EXPECT_EQ(r.code, 0) << r.output;
  EXPECT_NE(r.output.find("camsim started"), std::string::npos) << r.output;
  EXPECT_TRUE(std::filesystem::exists(root + "/camsim/camsim.log"));
  // Stopped while TESSAVIEW_ROOT still names the new root, since TearDown's `stop` will run with
  // the old one. The restored value is `root` without its last 16 characters, the length of
  // "/new/deeper/root".
  EXPECT_EQ(Camsim("stop").code, 0);
  ::setenv("TESSAVIEW_ROOT", std::string(root, 0, root.size() - 16).c_str(), 1);
}

struct UnusableRootCase {
  const char* name;
  const char* root;  // under the test's own system root; "file" is made a regular file
  // The system's own text for the error, which must reach the user.
  const char* cause;
};

class CamsimUnusableRoot : public CamsimCli,
                           public ::testing::WithParamInterface<UnusableRootCase> {};

TEST_P(CamsimUnusableRoot, IsReportedOnceWithItsCause) {
  const std::string base = std::getenv("TESSAVIEW_ROOT");
  // A regular file cannot serve as a directory whatever the user's permissions, so both rows fail
  // for root too: one uses the file as the root itself, the other as its parent.
  std::ofstream(base + "/file") << "x";
  const std::string root = base + "/" + GetParam().root;
  ::setenv("TESSAVIEW_ROOT", root.c_str(), 1);
  auto r = Camsim("start --cameras 1");
  EXPECT_EQ(r.code, 1) << r.output;
  EXPECT_NE(r.output.find("could not be created"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find(GetParam().cause), std::string::npos) << r.output;
  EXPECT_NE(r.output.find(root), std::string::npos) << r.output;
  // Counts newlines, so a cause reported a second time on its own line fails the test.
  size_t lines = 0;
  for (char c : r.output) lines += c == '\n';
  EXPECT_EQ(lines, 1u) << r.output;
  ::setenv("TESSAVIEW_ROOT", base.c_str(), 1);
}

INSTANTIATE_TEST_SUITE_P(Table, CamsimUnusableRoot,
                         ::testing::Values(UnusableRootCase{"AFile", "file", "Not a directory"},
                                           UnusableRootCase{"UnderAFile", "file/root",
                                                            "Not a directory"}),
                         [](const ::testing::TestParamInfo<UnusableRootCase>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace

namespace {

// The driver coming and going is announced as its root-enumerated video interface arriving and
// leaving, once for each change, so a service watching video interfaces hears of it.
TEST_F(CamsimCli, VcamPresenceChangesAreAnnouncedAsItsVideoInterface) {
  // Without cameras, no camera interface can add events of its own to the count.
  ASSERT_EQ(Camsim("start --cameras 0").code, 0);
  tstest::EventRecorder<platform::device::DeviceEvent> recorder;
  const uint64_t id = platform::device::SubscribeDeviceEvents(
      [&](const platform::device::DeviceEvent& e) { recorder.Record(e); });
  // Events come in order, so a repeated request that announced anything would show before the
  // last change's event.
  for (const char* request : {"absent", "absent", "present", "present", "absent", "present"})
    ASSERT_EQ(Camsim(std::string("vcam ") + request).code, 0) << request;
  // Six requests give four events. The driver starts present, so the first `absent` is a change
  // and the second is not; likewise for `present`; the last two are both changes.
  ASSERT_TRUE(recorder.WaitForCount(4, 5000));
  platform::device::UnsubscribeDeviceEvents(id);
  const std::vector<platform::device::DeviceEvent> events = recorder.Events();
  using Kind = platform::device::DeviceEventKind;
  const Kind kinds[] = {Kind::Removal, Kind::Arrival, Kind::Removal, Kind::Arrival};
  ASSERT_EQ(events.size(), 4u);
  for (size_t i = 0; i < events.size(); ++i) {
    EXPECT_EQ(events[i].kind, kinds[i]) << i;
    EXPECT_NE(events[i].iface.path.find("ROOT"), std::string::npos);
    EXPECT_EQ(events[i].iface.classGuid, "{6994AD05-93EF-11D0-A3CC-00A0C9223196}");
    EXPECT_GE(events[i].iface.interfaceNumber, 0);  // an interface, which services hear of
    EXPECT_TRUE(events[i].iface.camera.empty());
  }
  // It is announced, not listed among the cameras' interfaces.
  for (const auto& r : platform::device::ListInterfaces())
    EXPECT_EQ(r.path.find("ROOT"), std::string::npos);
}

// The driver in the camsim process, scripted by `camsim vcam` and used by this process through
// the video-input category: messages, replies, frames and their pictures, then its removal.
TEST_F(CamsimCli, VcamScriptsTheDriverThatAnotherProcessUses) {
  ASSERT_EQ(Camsim("start --cameras 1").code, 0);
  // The filter and its interface are used on this thread, so COM is initialised here and released
  // at the end, after the last interface pointer.
  ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
  ASSERT_EQ(Camsim("vcam name \"Test Driver\"").code, 0);
  // The first call returns the function that lists the devices, the second runs it. The list is
  // taken after the rename, as it is the new name that identifies the driver.
  const auto devices = platform::ks::CamsimVideoInputs()();
  ASSERT_FALSE(devices.empty());
  ASSERT_EQ(devices.back().friendlyName, u"Test Driver");
  IBaseFilter* filter = nullptr;
  ASSERT_EQ(devices.back().bindFilter(&filter), S_OK);
  IKsControl* ks = nullptr;
  ASSERT_EQ(filter->QueryInterface(platform::IidOf<IKsControl>(), reinterpret_cast<void**>(&ks)),
            S_OK);
  // `ks` holds its own reference, so the object stays alive without `filter`.
  filter->Release();
  const GUID eventSet = platform::GuidFromText("142C1AC0-072A-11D0-A5D6-28DB04C10001");
  const GUID methodSet = platform::GuidFromText("142C1AC0-072A-11D0-A5D6-28DB04C10002");
  // Manual reset and initially unsignalled, so a signal given before the wait below is not missed.
  HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  KSEVENT e{eventSet, 0, KSEVENT_TYPE_ENABLE};
  KSEVENTDATA d{};
  d.NotificationType = KSEVENTF_EVENT_HANDLE;
  d.EventHandle.Event = event;
  ULONG returned = 0;
  ASSERT_EQ(ks->KsEvent(&e, sizeof(e), &d, sizeof(d), &returned), S_OK);
  // Sends one method request; `id` selects the method and `returned` is overwritten by each call,
  // so it must be checked before the next. Below, 0 fetches a message, 1 replies, 2 gets the next
  // frame's announcement and 3 passes the frame's bytes.
  auto call = [&](ULONG id, void* data, ULONG length) {
    KSMETHOD method{methodSet, id, 4};
    return ks->KsMethod(&method, sizeof(method), data, length, &returned);
  };

  auto queued = Camsim("vcam acquire 640 480 60");
  ASSERT_EQ(queued.code, 0) << queued.output;
  EXPECT_NE(queued.output.find("queued message 1"), std::string::npos) << queued.output;
  // The message was queued by another process, and the event enabled above is how this one learns
  // that it can be fetched.
  ASSERT_EQ(WaitForSingleObject(event, 10000), WAIT_OBJECT_0);
  camsim::VcamMessage m;
  ASSERT_EQ(call(0, &m, sizeof(m)), S_OK);
  ASSERT_EQ(returned, sizeof(m));
  // The reply reuses the fetched message and changes just these two fields, so it keeps message id
  // 1, which `vcam show` must report below.
  m.type = 5;
  m.dataSize = 4;
  ASSERT_EQ(call(1, &m, sizeof(m)), S_OK);

  // The process id keeps runs at the same time out of each other's directory.
  const std::string dir =
      std::filesystem::temp_directory_path() / ("vcam_frames_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  ASSERT_EQ(Camsim("vcam frames " + dir + " 2").code, 0);
  // Two bytes per pixel: 640 * 480 * 2 = 614400, the size `vcam show` must report as last
  // announced.
  std::vector<uint8_t> frame(640 * 480 * 2, 0x80);
  camsim::VcamMessage get;
  const auto size = static_cast<uint32_t>(frame.size());
  // The frame's size is written 4 bytes into the message data, so each method 2 call announces
  // what the following method 3 call delivers.
  std::memcpy(get.data + 4, &size, 4);
  for (int i = 0; i < 2; ++i) {
    ASSERT_EQ(call(2, &get, sizeof(get)), S_OK);
    ASSERT_EQ(call(3, frame.data(), size), S_OK);
  }
  auto show = Camsim("vcam show");
  ASSERT_EQ(show.code, 0) << show.output;
  EXPECT_NE(show.output.find("reply type=5 accessType=0 msgId=1 dataSize=4 status=0x00000000"),
            std::string::npos)
      << show.output;
  EXPECT_NE(show.output.find("frames 2, last announced 614400 bytes"), std::string::npos)
      << show.output;
  // `frames` was given 2, so of the two frames sent the second is saved and the first is not.
  EXPECT_TRUE(std::filesystem::exists(dir + "/frame_000002.png"));
  EXPECT_FALSE(std::filesystem::exists(dir + "/frame_000001.png"));
  const std::string png = dir + "/last.png";
  ASSERT_EQ(Camsim("vcam frame " + png).code, 0);
  std::ifstream in(png, std::ios::binary);
  char magic[4] = {};
  in.read(magic, 4);
  // A PNG file starts with a non-text byte followed by the letters PNG, so the comparison skips
  // the first. If the file could not be read, the zeroed buffer does not match.
  EXPECT_EQ(std::string(magic + 1, 3), "PNG");

  // Faults on request: a failing GET, a GET without a buffer, a lost device.
  ASSERT_EQ(Camsim("vcam fail 2 0x80004005").code, 0);
  EXPECT_EQ(call(2, &get, sizeof(get)), static_cast<HRESULT>(0x80004005));
  ASSERT_EQ(Camsim("vcam fail 2 0").code, 0);
  ASSERT_EQ(Camsim("vcam get-bytes 0").code, 0);
  ASSERT_EQ(call(2, &get, sizeof(get)), S_OK);
  // The GET itself succeeds but reports zero bytes, a case a caller would miss if it checked only
  // the result code.
  EXPECT_EQ(returned, 0u);
  ASSERT_EQ(Camsim("vcam lost on").code, 0);
  EXPECT_TRUE(FAILED(call(0, &m, sizeof(m))));
  ASSERT_EQ(Camsim("vcam lost off").code, 0);

  // Removed: the category no longer lists it and the open filter fails at once.
  ASSERT_EQ(Camsim("vcam absent").code, 0);
  for (const auto& device : platform::ks::CamsimVideoInputs()())
    EXPECT_NE(device.friendlyName, u"Test Driver");
  // `ks` was obtained before the removal and is still held, so this shows that an open filter
  // fails, beyond no longer being listed.
  EXPECT_TRUE(FAILED(call(2, &get, sizeof(get))));
  ks->Release();
  CloseHandle(event);
  std::filesystem::remove_all(dir);
  CoUninitialize();
}

}  // namespace
