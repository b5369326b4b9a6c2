/*
 * Drives the service module from outside: controls go straight into HandlerEx, command lines into
 * ParseCommandLine, and object creation through the camera class's creator. A recording service
 * stands behind the module, so a handled control shows up as a line in a vector, a log message or
 * an event log entry. The registration tests write to the registry and the service manager, which
 * outlive a single module object, so they unregister at their end and later tests start from a
 * clean state. One of them also runs a child process as a second user and steps it along with
 * messages.
 */
#include "service/host/jv_service_module.h"

#include <gtest/gtest.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "platform/eventlog/eventlog.h"
#include "platform/registry/winreg.h"
#include "platform/win32/paths.h"
#include "platform/win32/security.h"
#include "platform/scm/winsvc.h"
#include "service/com/camera_platform.h"
#include "service/host/camera_object.h"
#include "service/host/device_platform.h"
#include "service/host/entry.h"
#include "tests/service/capturing_logger.h"
#include "tests/support/test_support.h"

namespace {

using tstest::CapturingLogger;

// The service name the executable's string table gives.
const char16_t kStrings[] = {0,    0,    0,    0,    12,   u'T', u'e', u's', u's', u'a',
                             u'v', u'i', u'e', u'w', u'N', u'o', u'x', 0,    0,    0,
                             0,    0,    0,    0,    0,    0,    0,    0};
// The module reads its name from string 100. String tables come in blocks of 16: 100 / 16 + 1 is
// block 7, and 100 % 16 is entry 4. That is why kStrings has four zero lengths (strings 96 to 99),
// then length 12 with its units, then eleven zero lengths for 101 to 111. The registration runs in
// a static object's constructor, before main starts a test.
struct StringsRegistrar {
  StringsRegistrar() {
    platform::RegisterResourceOf(this, u"module_test", RT_STRING, 7, kStrings, sizeof kStrings);
  }
} g_strings;

// Writes down what the module asks of the service, in call order. It holds the vector by
// reference, so the vector must outlive the module that owns this object.
class RecordingService : public nox::IService {
 public:
  explicit RecordingService(std::vector<std::string>& calls) : calls_(calls) {}
  void OnConnect(std::u16string path) override {
    calls_.push_back("connect " + platform::Utf16ToUtf8(path));
  }
  void OnDisconnect(std::u16string path) override {
    calls_.push_back("disconnect " + platform::Utf16ToUtf8(path));
  }
  void OnResume() override {
    calls_.push_back("resume");
    // The call is recorded before the throw, so a failing resume still counts as delivered.
    if (fail) throw std::runtime_error("resume failed");
  }
  void OnSuspend() override { calls_.push_back("suspend"); }
  bool fail = false;

 private:
  std::vector<std::string>& calls_;
};

// Returns the first string of every entry under the service's name, oldest test included, as
// nothing here empties the log. Callers therefore take the count beforehand or look at the last
// entry alone.
std::vector<std::string> EventTexts() {
  std::vector<std::string> texts;
  for (const platform::EventLogEntry& e : platform::ReadEventLog()) {
    if (e.source == "TessaviewNox" && !e.strings.empty()) texts.push_back(e.strings[0]);
  }
  return texts;
}

// A device-interface broadcast as the control carries it: the record, the name and its
// terminator, the size counting them.
std::vector<BYTE> InterfaceEvent(const std::u16string& name, DWORD type = 5, bool terminate = true,
                                 DWORD sizeCut = 0) {
  // The name starts at byte 28, after the 12-byte header and the 16-byte class GUID. With u"abcd"
  // and its terminator the record is 28 + 5 * 2 = 38 bytes.
  std::vector<BYTE> data(28 + (name.size() + (terminate ? 1 : 0)) * 2, 0);
  // sizeCut lowers the size the record claims and leaves the buffer whole, so a handler that
  // ignores the size field would read the full name and be noticed.
  const DWORD size = static_cast<DWORD>(data.size()) - sizeCut;
  std::memcpy(data.data(), &size, 4);
  std::memcpy(data.data() + 4, &type, 4);
  std::memcpy(data.data() + 28, name.data(), name.size() * 2);
  return data;
}

// Gives each test a module that already has a service, along with a log and a call list to check
// it by.
class ModuleTest : public ::testing::Test {
 protected:
  ModuleTest() {
    auto service = std::make_unique<RecordingService>(calls);
    // The raw pointer is taken before ownership moves into the module. It is for setting `fail`
    // and is good for as long as the module keeps the service.
    recording = service.get();
    module.SetServiceForTesting(std::move(service));
  }
  // Compares whole messages, not parts of them, so "... 4" is not found in a line that merely
  // contains it.
  bool Logged(const std::string& text) {
    for (const tstest::LogRecord& r : log.Records()) {
      if (r.message == text) return true;
    }
    return false;
  }

  // Members are built in this order and destroyed in reverse. The log is in place before the
  // module exists, and the call list is still there while the module and its service go away.
  CapturingLogger log{qvrlog::kDebug};
  std::vector<std::string> calls;
  RecordingService* recording = nullptr;
  CJvServiceQvrModule module{nullptr};
};

// One row: the control sent, what HandlerEx must return, the service calls it must cause, and
// whether it must write a "Bad service request" event.
struct ControlCase {
  const char* name;
  DWORD control;
  DWORD eventType;
  DWORD result;
  std::vector<std::string> calls;
  bool badRequest;
};

class HandlerTest : public ModuleTest, public ::testing::WithParamInterface<ControlCase> {};

TEST_P(HandlerTest, ControlsReachTheServiceAsTheTableSays) {
  const ControlCase& c = GetParam();
  const std::vector<BYTE> arrival = InterfaceEvent(u"\\\\?\\usb#vid_2bc5#x");
  // Device events alone get a record. The other controls get null, so a handler that read their
  // data would fail here.
  void* data =
      c.control == SERVICE_CONTROL_DEVICEEVENT ? const_cast<BYTE*>(arrival.data()) : nullptr;
  // Entries from earlier tests are still in the log; the count lets the check below look at just
  // what this control wrote.
  const size_t before = EventTexts().size();
  EXPECT_EQ(CJvServiceQvrModule::HandlerEx(c.control, c.eventType, data, &module), c.result);
  EXPECT_EQ(calls, c.calls);
  const std::vector<std::string> events = EventTexts();
  const std::vector<std::string> written(events.begin() + static_cast<long>(before), events.end());
  EXPECT_EQ(written, c.badRequest ? std::vector<std::string>{"Bad service request"}
                                  : std::vector<std::string>{});
}

// The result does not tell an unknown control from a known one: 128 and 0xFFFFFFFF return 0 as
// well and differ by the event they write. A result of 1 belongs to the power events the service
// is not told of, here 10 and 7. Of the two resume events, 18 reaches the service and 7 does not,
// so one wake-up does not resume it twice.
const ControlCase kControls[] = {
    {"Pause", 2, 0, 0, {}, false},
    {"Continue", 3, 0, 0, {}, false},
    {"Interrogate", 4, 0, 0, {}, false},
    {"Shutdown", 5, 0, 0, {}, false},
    {"UserDefined", 128, 0, 0, {}, true},
    {"Unknown", 0xFFFFFFFF, 0, 0, {}, true},
    {"Arrival", 11, 0x8000, 0, {"connect \\\\?\\usb#vid_2bc5#x"}, false},
    {"RemoveComplete", 11, 0x8004, 0, {"disconnect \\\\?\\usb#vid_2bc5#x"}, false},
    {"QueryRemoveIsOnlyLogged", 11, 0x8001, 0, {}, false},
    {"OtherDeviceEvent", 11, 0x7, 0, {}, false},
    {"Suspend", 13, 4, 0, {"suspend"}, false},
    {"ResumeAutomatic", 13, 18, 0, {"resume"}, false},
    {"PowerStatusChange", 13, 10, 1, {}, false},
    {"ResumeSuspend", 13, 7, 1, {}, false},
};
INSTANTIATE_TEST_SUITE_P(Controls, HandlerTest, ::testing::ValuesIn(kControls),
                         [](const auto& info) { return std::string(info.param.name); });

// The first line is logged for every power event, the DONE line just for one the service has
// finished handling. Event 10 is not passed on, so it has no DONE line. A throwing OnResume must
// not leave HandlerEx: its text goes to the log and the event log, DONE is left out, and the
// result is still 0.
TEST_F(ModuleTest, PowerEventLinesAndAFailedResume) {
  EXPECT_EQ(CJvServiceQvrModule::HandlerEx(13, 10, nullptr, &module), 1u);
  EXPECT_TRUE(Logged("SuspendResumeNotificationCalllback 10"));
  EXPECT_FALSE(Logged("SuspendResumeNotificationCalllback DONE 10"));
  EXPECT_EQ(CJvServiceQvrModule::HandlerEx(13, 4, nullptr, &module), 0u);
  EXPECT_TRUE(Logged("SuspendResumeNotificationCalllback DONE 4"));
  recording->fail = true;
  EXPECT_EQ(CJvServiceQvrModule::HandlerEx(13, 18, nullptr, &module), 0u);
  EXPECT_TRUE(Logged("resume failed"));
  EXPECT_FALSE(Logged("SuspendResumeNotificationCalllback DONE 18"));
  EXPECT_EQ(EventTexts().back(), "resume failed");
}

// A raw record, empty standing for a null pointer, and the calls it must lead to.
struct EventDataCase {
  const char* name;
  std::vector<BYTE> data;
  std::vector<std::string> calls;
};

class DeviceEventDataTest : public ModuleTest,
                            public ::testing::WithParamInterface<EventDataCase> {};

TEST_P(DeviceEventDataTest, ReadsNothingPastTheRecord) {
  // The copy is a heap block of exactly the record's length, so a read beyond it leaves the
  // allocation, where a memory checker can see it.
  std::vector<BYTE> data = GetParam().data;
  void* pointer = data.empty() ? nullptr : data.data();
  EXPECT_EQ(CJvServiceQvrModule::HandlerEx(11, 0x8000, pointer, &module), 0u);
  EXPECT_EQ(calls, GetParam().calls);
  // 32768 is 0x8000. The line is expected even for null or malformed data, so the event type must
  // be logged whatever the data holds.
  EXPECT_TRUE(Logged("OnDeviceEvent Type: 32768"));
}

// A 12-byte record whose claimed size is free to differ from its real one: Header(8, 5) has all 12
// bytes but claims fewer than a header needs.
std::vector<BYTE> Header(DWORD size, DWORD type) {
  std::vector<BYTE> data(12, 0);
  std::memcpy(data.data(), &size, 4);
  std::memcpy(data.data() + 4, &type, 4);
  return data;
}

// A record that is null, claims under 12 bytes, has another type or ends before the name at byte
// 28 causes no call. From there the claimed size bounds the name: "ab" without a terminator claims
// 32 bytes and gives (32 - 28) / 2 = 2 units, and "abcd" cut by 6 claims 38 - 6 = 32 and gives
// "ab" too. An empty name is still passed on.
INSTANTIATE_TEST_SUITE_P(
    Data, DeviceEventDataTest,
    ::testing::Values(
        EventDataCase{"Null", {}, {}}, EventDataCase{"ShortHeader", Header(8, 5), {}},
        EventDataCase{"NotAnInterface", Header(12, 2), {}},
        EventDataCase{"InterfaceRecordCutShort", Header(12, 5), {}},
        EventDataCase{"EmptyName", InterfaceEvent(u""), {"connect "}},
        EventDataCase{"Unterminated", InterfaceEvent(u"ab", 5, false), {"connect ab"}},
        EventDataCase{"SizeCutsTheName", InterfaceEvent(u"abcd", 5, true, 6), {"connect ab"}}),
    [](const auto& info) { return std::string(info.param.name); });

// Controls can arrive while the module has no service object. They must be answered with 0 and not
// reach through the null pointer.
TEST(ModuleEarlyEvents, EventsBeforeTheServiceObjectAreDropped) {
  CapturingLogger log{qvrlog::kDebug};
  CJvServiceQvrModule module(nullptr);
  const std::vector<BYTE> arrival = InterfaceEvent(u"x");
  EXPECT_EQ(CJvServiceQvrModule::HandlerEx(11, 0x8000, const_cast<BYTE*>(arrival.data()), &module),
            0u);
  EXPECT_EQ(CJvServiceQvrModule::HandlerEx(13, 4, nullptr, &module), 0u);
}

// Of 300 units the event log gets the first 255; the rest is dropped without an error.
TEST_F(ModuleTest, LongEventTextIsCutAt255) {
  module.LogEvent(std::u16string(300, u'a'));
  EXPECT_EQ(EventTexts().back(), std::string(255, 'a'));
}

TEST(ModuleName, ComesFromString100) {
  CJvServiceQvrModule module(nullptr);
  // This holds through the string block registered at the top; without it the module would find no
  // string 100.
  EXPECT_EQ(std::u16string(module.m_szServiceName), u"TessaviewNox");
  EXPECT_EQ(module.m_status.dwServiceType, SERVICE_WIN32_OWN_PROCESS);
  EXPECT_EQ(module.m_status.dwCurrentState, SERVICE_STOPPED);
  EXPECT_EQ(module.m_status.dwControlsAccepted, SERVICE_ACCEPT_STOP);
  EXPECT_EQ(module.m_dwTimeOut, 5000u);
  EXPECT_EQ(module.m_dwPause, 1000u);
  EXPECT_TRUE(module.m_bDelayShutdown);
}

// --- command lines ---

struct SwitchCase {
  const char* name;
  std::u16string commandLine;
  bool continues;  // no switch ended the run
};

class SwitchTest : public ::testing::TestWithParam<SwitchCase> {};

TEST_P(SwitchTest, RegistrationSwitchesEndTheRun) {
  CJvServiceQvrModule module(nullptr);
  // Starts as a failure so that S_OK afterwards proves ParseCommandLine wrote it, even when no
  // switch matched.
  HRESULT hr = E_UNEXPECTED;
  EXPECT_EQ(module.ParseCommandLine(GetParam().commandLine.c_str(), &hr), GetParam().continues);
  if (GetParam().continues) {
    EXPECT_EQ(hr, S_OK);
  }
  // Whatever registered is removed again.
  HRESULT ignored;
  module.ParseCommandLine(u"-UnregServer", &ignored);
}

// A switch needs a leading '-' or '/' and must match as a whole word, in any case and at any place
// in the line. "RegServer" lacks the sign and "-RegServers" is a longer word, so both are passed
// over and the run continues. So do -Embedding and -multi-experimental, which register nothing.
INSTANTIATE_TEST_SUITE_P(
    CommandLines, SwitchTest,
    ::testing::Values(SwitchCase{"Empty", u"", true}, SwitchCase{"Blanks", u"   ", true},
                      SwitchCase{"Unknown", u"-Bogus /x", true},
                      SwitchCase{"WordWithoutSwitchSign", u"RegServer", true},
                      SwitchCase{"LongerWord", u"-RegServers", true},
                      SwitchCase{"MultiOnly", u"-multi-experimental", true},
                      SwitchCase{"Embedding", u"-Embedding", true},
                      SwitchCase{"RegServer", u"-RegServer", false},
                      SwitchCase{"SlashAnyCase", u"/rEgSeRvEr", false},
                      SwitchCase{"UnregServer", u"-unregserver", false},
                      SwitchCase{"ServiceAfterOthers", u"-x -multi-experimental /SERVICE", false},
                      SwitchCase{"PerUser", u"-RegServerPerUser", false}),
    [](const auto& info) { return std::string(info.param.name); });

// False means the key could not be opened for reading, whatever the reason, a refused access
// included.
bool KeyExists(HKEY root, const std::u16string& path) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(root, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
  RegCloseKey(key);
  return true;
}

// Reads through HKEY_CLASSES_ROOT, the merged view in which a user's key hides the machine's key
// of the same name. The empty string means no value was found: either the AppID is missing or it
// names no service.
std::u16string LocalService() {
  char16_t value[260] = {};
  // The registry counts this size in bytes, terminator included, not in characters: 520 for the
  // 260 units.
  DWORD size = sizeof value;
  if (RegGetValueW(HKEY_CLASSES_ROOT, u"AppID\\{FB60A006-5DBD-4C16-AA27-D1C44442EADF}",
                   u"LocalService", RRF_RT_REG_SZ, nullptr, value, &size) != ERROR_SUCCESS) {
    return u"";
  }
  return value;
}

bool ServiceInstalled() {
  SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
  SC_HANDLE service = OpenServiceW(manager, u"TessaviewNox", SERVICE_QUERY_CONFIG);
  if (service) CloseServiceHandle(service);
  CloseServiceHandle(manager);
  // The handle is already closed here; it is compared with null and not used again.
  return service != nullptr;
}

// Walks one machine through its states: service, plain local server, service again, nothing. The
// order matters, as each step has to undo what the one before it left.
TEST(Registration, ServiceRegistersAllAndUnregServerRemovesIt) {
  const std::u16string classKey = u"CLSID\\{9BEB6E81-725D-4DF9-BD62-CCE24312A28F}";
  const std::u16string typeLibKey = u"TypeLib\\{CBAC0C8B-D189-4E91-9613-A2A4BAEA40D6}\\1.0";
  CJvServiceQvrModule module(nullptr);
  HRESULT hr = E_UNEXPECTED;
  ASSERT_FALSE(module.ParseCommandLine(u"-Service", &hr));
  ASSERT_EQ(hr, S_OK);
  EXPECT_EQ(LocalService(), u"TessaviewNox");
  EXPECT_TRUE(ServiceInstalled());
  EXPECT_TRUE(KeyExists(HKEY_CLASSES_ROOT, classKey + u"\\LocalServer32"));
  EXPECT_TRUE(KeyExists(HKEY_CLASSES_ROOT, typeLibKey));

  // RegServer turns the service back into a plain local server.
  ASSERT_FALSE(module.ParseCommandLine(u"/regserver", &hr));
  ASSERT_EQ(hr, S_OK);
  // The class stays registered while LocalService is gone, so COM would start the executable
  // itself instead of a service.
  EXPECT_EQ(LocalService(), u"");
  EXPECT_FALSE(ServiceInstalled());
  EXPECT_TRUE(KeyExists(HKEY_CLASSES_ROOT, classKey));

  // Registers the service once more, so that -UnregServer has a service to remove and not just
  // keys.
  ASSERT_FALSE(module.ParseCommandLine(u"-Service", &hr));
  ASSERT_FALSE(module.ParseCommandLine(u"-UnregServer", &hr));
  ASSERT_EQ(hr, S_OK);
  EXPECT_FALSE(ServiceInstalled());
  EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, classKey));
  EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, typeLibKey));
  EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, u"AppID\\{FB60A006-5DBD-4C16-AA27-D1C44442EADF}"));
}

// The per-user switches work in the current user's classes alone: the machine's registration and
// its service stay as they were, and afterwards HKEY_CLASSES_ROOT shows the machine's again.
TEST(Registration, PerUserSwitchesWriteAndRemoveOnlyTheCurrentUsersKeys) {
  const std::u16string appIdKey = u"AppID\\{FB60A006-5DBD-4C16-AA27-D1C44442EADF}";
  const std::u16string classKey = u"CLSID\\{9BEB6E81-725D-4DF9-BD62-CCE24312A28F}";
  const std::u16string typeLibKey = u"TypeLib\\{CBAC0C8B-D189-4E91-9613-A2A4BAEA40D6}\\1.0";
  const std::u16string machine = u"SOFTWARE\\Classes\\";
  const std::u16string user = u"Software\\Classes\\";
  CJvServiceQvrModule module(nullptr);
  HRESULT hr = E_UNEXPECTED;
  ASSERT_FALSE(module.ParseCommandLine(u"-Service", &hr));
  ASSERT_EQ(hr, S_OK);
  // Looks under HKEY_LOCAL_MACHINE directly. The merged view would show the user's keys in front
  // of the machine's and could hide damage to them.
  auto machineIntact = [&] {
    EXPECT_TRUE(ServiceInstalled());
    char16_t value[64] = {};
    DWORD size = sizeof value;
    EXPECT_EQ(RegGetValueW(HKEY_LOCAL_MACHINE, (machine + appIdKey).c_str(), u"LocalService",
                           RRF_RT_REG_SZ, nullptr, value, &size),
              ERROR_SUCCESS);
    EXPECT_EQ(std::u16string(value), u"TessaviewNox");
    EXPECT_TRUE(KeyExists(HKEY_LOCAL_MACHINE, machine + classKey + u"\\LocalServer32"));
    EXPECT_TRUE(KeyExists(HKEY_LOCAL_MACHINE, machine + typeLibKey));
  };

  ASSERT_FALSE(module.ParseCommandLine(u"-RegServerPerUser", &hr));
  ASSERT_EQ(hr, S_OK);
  EXPECT_TRUE(KeyExists(HKEY_CURRENT_USER, user + appIdKey));
  EXPECT_TRUE(KeyExists(HKEY_CURRENT_USER, user + classKey + u"\\LocalServer32"));
  EXPECT_TRUE(KeyExists(HKEY_CURRENT_USER, user + typeLibKey));
  // With no buffer the call just asks whether the value is there and how long it is.
  DWORD size = 0;
  EXPECT_EQ(RegGetValueW(HKEY_CURRENT_USER, (user + appIdKey).c_str(), u"LocalService",
                         RRF_RT_REG_SZ, nullptr, nullptr, &size),
            ERROR_FILE_NOT_FOUND)
      << "a user's registration is a local server's";
  // The merged classes now find the user's AppID, which names no service; the machine's keeps it.
  EXPECT_EQ(LocalService(), u"");
  machineIntact();

  ASSERT_FALSE(module.ParseCommandLine(u"/unregserverperuser", &hr));
  ASSERT_EQ(hr, S_OK);
  EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, user + appIdKey));
  EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, user + classKey));
  // Checks the type library's own key, above the 1.0 version, so an empty parent left behind
  // counts as a failure.
  EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER,
                         u"Software\\Classes\\TypeLib\\"
                         u"{CBAC0C8B-D189-4E91-9613-A2A4BAEA40D6}"));
  machineIntact();
  // With the user's AppID gone, the merged view falls through to the machine's key again.
  EXPECT_EQ(LocalService(), u"TessaviewNox");
  EXPECT_TRUE(KeyExists(HKEY_CLASSES_ROOT, classKey + u"\\LocalServer32"));

  ASSERT_FALSE(module.ParseCommandLine(u"-UnregServer", &hr));
  EXPECT_FALSE(ServiceInstalled());
}

// As user nobody: registers per user, tells the parent and waits for its word, then unregisters,
// reading the machine's classes it may not write throughout.
// The exit code has a bit per step that went wrong (0: none; 100: could not drop to nobody).
TS_CHILD_MAIN(per_user_registration) {
  // Nobody, a member of the camera group (by a supplementary group).
  passwd* nobody = getpwnam("nobody");
  // Looked up while still root, as it is needed for the group change that comes before the user
  // change.
  const gid_t camera = platform::CameraGroup();
  // setuid comes last: once root is given up, the process may no longer change its groups. A
  // missing user ends the chain before nobody is dereferenced.
  if (!nobody || setgroups(1, &camera) != 0 || setgid(nobody->pw_gid) != 0 ||
      setuid(nobody->pw_uid) != 0) {
    return 100;
  }
  const std::u16string classKey =
      u"Software\\Classes\\CLSID\\{9BEB6E81-725D-4DF9-BD62-CCE24312A28F}\\LocalServer32";
  // Steps add their bits and carry on, so one run reports every failure: 6 means no class was
  // written (2) and the exchange with the parent failed (4). The bits end at 128, which fits the
  // eight bits of an exit status.
  int wrong = 0;
  // The merged classes show the machine's service, then the user's AppID, which names none,
  // then the machine's again.
  if (LocalService() != u"TessaviewNox") wrong |= 32;
  CJvServiceQvrModule module(nullptr);
  HRESULT hr = E_UNEXPECTED;
  // ParseCommandLine returns true when no switch ended the run, so true is the failure here.
  if (module.ParseCommandLine(u"-RegServerPerUser", &hr) || hr != S_OK) wrong |= 1;
  if (!KeyExists(HKEY_CURRENT_USER, classKey)) wrong |= 2;
  if (LocalService() != u"") wrong |= 64;
  // Holds the registration in place until the parent has looked at its own view. If the signal
  // fails, the wait is skipped.
  if (!tstest::child::Signal("registered") || !tstest::child::WaitFor("unregister")) wrong |= 4;
  // Runs even if the exchange failed, so the child does not leave its keys behind.
  if (module.ParseCommandLine(u"-UnregServerPerUser", &hr) || hr != S_OK) wrong |= 8;
  if (KeyExists(HKEY_CURRENT_USER, classKey)) wrong |= 16;
  if (LocalService() != u"TessaviewNox") wrong |= 128;
  return wrong;
}

// Another user of the system root, who may read the machine's registry but not write it,
// registers and unregisters the server for itself: neither the machine's registration nor the
// first user's classes see any of it.
TEST(Registration, PerUserSwitchesOfAnotherUserStayInThatUsersRegistry) {
  // Changing to another user and changing the root's group both need root.
  if (geteuid() != 0) GTEST_SKIP() << "needs root: a child process drops to the user nobody";
  if (!getpwnam("nobody")) GTEST_SKIP() << "needs the user nobody";
  const std::u16string classKey = u"CLSID\\{9BEB6E81-725D-4DF9-BD62-CCE24312A28F}";
  const std::u16string user = u"Software\\Classes\\";
  CJvServiceQvrModule module(nullptr);
  HRESULT hr = E_UNEXPECTED;
  ASSERT_FALSE(module.ParseCommandLine(u"-Service", &hr));
  ASSERT_EQ(hr, S_OK);
  // Nobody makes its own hive in the root, as a member of the camera group may: the root is the
  // camera group's to write, as the installer makes it (a root others may write is refused).
  const std::string root = platform::SystemRoot();
  // An owner of -1 leaves the owner as it is and changes the group alone.
  ASSERT_EQ(::chown(root.c_str(), static_cast<uid_t>(-1), platform::CameraGroup()), 0);
  ASSERT_EQ(::chmod(root.c_str(), 0770), 0);
  // Started after the machine registration and the new permissions, since the child expects to see
  // the service and has to create its hive at once.
  tstest::ChildProcess child("per_user_registration");
  const bool registered = child.WaitForMessage("registered");
  // EXPECT rather than ASSERT: the test has to go on to collect the child, restore the root's mode
  // and unregister.
  EXPECT_TRUE(registered);
  // The parent still runs as root, so HKEY_CURRENT_USER here is root's, not the child's.
  EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, user + classKey)) << "nobody's keys are root's";
  EXPECT_EQ(LocalService(), u"TessaviewNox");
  EXPECT_TRUE(ServiceInstalled());
  if (registered) child.Send("unregister");
  const int code = child.Wait();
  ::chmod(root.c_str(), 0700);
  EXPECT_EQ(code, 0) << "1 registration failed, 2 wrote no class, 4 no word with the parent, "
                        "8 unregistration failed, 16 the class stayed, 32/64/128 the merged "
                        "classes did not show the machine's service, the user's AppID, the "
                        "machine's service again";
  EXPECT_TRUE(KeyExists(HKEY_CLASSES_ROOT, classKey + u"\\LocalServer32"));
  EXPECT_EQ(LocalService(), u"TessaviewNox");
  EXPECT_TRUE(ServiceInstalled());
  // Removes the machine registration made at the start; the Entry test below relies on there being
  // no AppID key.
  ASSERT_FALSE(module.ParseCommandLine(u"-UnregServer", &hr));
}

// The error comes back as the bare Win32 number 2, not wrapped as a failure HRESULT, so FAILED()
// is false for it and a caller has to compare the value.
TEST(Entry, StartWithoutAnAppIdKeyReturnsTheRegistryError) {
  CJvServiceQvrModule module(nullptr);
  EXPECT_EQ(module.Start(0), static_cast<HRESULT>(ERROR_FILE_NOT_FOUND));
}

struct SelectionCase {
  std::u16string commandLine;
  bool multi;
};
class SelectionTest : public ::testing::TestWithParam<SelectionCase> {};
// Unlike the registration switches, this is a plain substring search that minds case:
// "x-multi-experimentalx" selects the multi-camera mode and "-Multi-Experimental" does not.
TEST_P(SelectionTest, ByCaseAnywhere) {
  EXPECT_EQ(noxhost::SelectsMultiCamera(GetParam().commandLine), GetParam().multi);
}
INSTANTIATE_TEST_SUITE_P(CommandLines, SelectionTest,
                         ::testing::Values(SelectionCase{u"", false},
                                           SelectionCase{u"-multi-experimental", true},
                                           SelectionCase{u"-Service -multi-experimental", true},
                                           SelectionCase{u"x-multi-experimentalx", true},
                                           SelectionCase{u"-Multi-Experimental", false},
                                           SelectionCase{u"-multi-experimenta", false},
                                           SelectionCase{u"-multi experimental", false}));

}  // namespace

namespace {

// One call to the creator: whether it gets an outer object and an out pointer, the interface asked
// for, and the result.
struct CreationCase {
  const char* name;
  bool outer;
  bool out;
  IID iid;
  HRESULT result;
};

class CameraClassTest : public ::testing::TestWithParam<CreationCase> {};

TEST_P(CameraClassTest, CreatorRefusesAggregationAndOtherInterfaces) {
  CapturingLogger log;
  CJvServiceQvrModule module(nullptr);
  const CreationCase& c = GetParam();
  const LONG locks = module.GetLockCount();
  // A non-null marker, so that a failed creation which forgets to clear the out pointer is seen.
  void* object = reinterpret_cast<void*>(0x1);
  // Any non-null pointer asks for aggregation; the module's address is simply one at hand.
  void* outer = c.outer ? &module : nullptr;
  EXPECT_EQ(
      CJv3dCameraClass::_CreatorClass::CreateInstance(outer, c.iid, c.out ? &object : nullptr),
      c.result);
  if (c.out && FAILED(c.result)) {
    EXPECT_EQ(object, nullptr);
  }
  if (SUCCEEDED(c.result)) {
    auto* camera = static_cast<IUnknown*>(object);
    // A living object holds one lock on the module, which keeps the server from being counted idle
    // while a client has it.
    EXPECT_EQ(module.GetLockCount(), locks + 1);
    // Zero shows that creation handed out exactly one reference and this was the last.
    EXPECT_EQ(camera->Release(), 0u);
  }
  // Nothing is left behind: the object's module lock is gone with it.
  EXPECT_EQ(module.GetLockCount(), locks);
}

// A missing out pointer is reported before aggregation: with both wrong, the result is E_POINTER
// and not CLASS_E_NOAGGREGATION.
INSTANTIATE_TEST_SUITE_P(
    Creation, CameraClassTest,
    ::testing::Values(CreationCase{"Camera", false, true, IID_IJv3dCamera, S_OK},
                      CreationCase{"Unknown", false, true, IID_IUnknown, S_OK},
                      CreationCase{"OtherInterface", false, true, IID_IJv3dDevice, E_NOINTERFACE},
                      CreationCase{"Aggregated", true, true, IID_IJv3dCamera,
                                   CLASS_E_NOAGGREGATION},
                      CreationCase{"AggregatedWithoutOut", true, false, IID_IJv3dCamera, E_POINTER},
                      CreationCase{"NoOut", false, false, IID_IJv3dCamera, E_POINTER}),
    [](const auto& info) { return std::string(info.param.name); });

// The class the module serves is the camera object proper: it answers from the registry the
// service sets, and fails (never an empty success) while none is set.
struct RegistryCase {
  const char* name;
  bool registrySet;
  HRESULT count;
  INT expectedCount;
};

class CameraObjectTest : public ::testing::TestWithParam<RegistryCase> {
 protected:
  // The platform pointer is shared by the whole process, so it is cleared for the tests that
  // follow, also after a failed assertion.
  void TearDown() override { nox::com::SetCameraPlatform(nullptr); }
};

TEST_P(CameraObjectTest, AnswersFromTheServiceRegistryAndChecksItsOutPointers) {
  const RegistryCase& c = GetParam();
  CapturingLogger log;
  CJvServiceQvrModule module(nullptr);
  nox::com::SetCameraPlatform(c.registrySet ? &nox::Platform::Instance() : nullptr);
  IJv3dCamera* camera = nullptr;
  ASSERT_EQ(CJv3dCameraClass::_CreatorClass::CreateInstance(nullptr, IID_IJv3dCamera,
                                                            reinterpret_cast<void**>(&camera)),
            S_OK);
  // Starts at -1 so that a reported count of 0 is known to have been written.
  INT count = -1;
  EXPECT_EQ(camera->QueryDeviceNum(0, &count), c.count);
  if (SUCCEEDED(c.count)) {
    EXPECT_EQ(count, c.expectedCount);
  }
  EXPECT_EQ(camera->QueryDeviceNum(0, nullptr), E_POINTER);
  // No camera is registered either way: no device to hand out.
  IJv3dDevice* device = reinterpret_cast<IJv3dDevice*>(0x1);
  // An empty registry and no registry give the same E_FAIL, and both must clear the out pointer.
  EXPECT_EQ(camera->GetDevice(0, 0, &device), E_FAIL);
  EXPECT_EQ(device, nullptr);
  EXPECT_EQ(camera->GetDevice(0, 0, nullptr), E_POINTER);
  EXPECT_EQ(camera->SubscribeToDeviceListChanged(nullptr), E_POINTER);
  EXPECT_EQ(camera->UnsubscribeToDeviceListChanged(nullptr), E_POINTER);
  bool noRegistry = false;
  bool nullPointer = false;
  for (const tstest::LogRecord& r : log.Records()) {
    noRegistry |= r.message == "No device platform";
    nullPointer |= r.message == "NULL pointer";
  }
  // The message must appear when no registry is set and must be absent when one is, so it tells
  // the two E_FAIL cases apart in the log.
  EXPECT_EQ(noRegistry, !c.registrySet);
  EXPECT_TRUE(nullPointer);
  // Released before the module leaves scope, as the object holds a lock on it.
  camera->Release();
}

// For NotSet the expected count is not looked at, because the call fails before there is one.
INSTANTIATE_TEST_SUITE_P(Registry, CameraObjectTest,
                         ::testing::Values(RegistryCase{"NotSet", false, E_FAIL, 0},
                                           RegistryCase{"ServiceRegistry", true, S_OK, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
