// A small service for the manager tests. Its image path chooses how it behaves:
//   (none)        a service that runs until stopped; pause and continue only with "pausable";
//   "exit"        ends at once, without a dispatcher;
//   "hang"        never connects a dispatcher;
//   "stop-late=MS" reports stop pending at the stop control and stopped MS ms (real time) later;
//   "never-stop"  answers the first stop control with stop pending and stays so (a second control
//                 stops it; 120 s real time after the first it stops anyway, so none outlives its
//                 test);
//   "start-once"  runs the first time the system root starts it, and fails every later start
//                 (ERROR_SERVICE_SPECIFIC_ERROR, code 7);
// and ServiceMain's arguments "fail=N" (stops with a service-specific exit code N) or
// "args-to-exit" (the argument count becomes the service-specific exit code).
// Control 200 answers error 1234; other user-defined controls succeed.
// With "events" it registers for the video interfaces' device notifications on its status handle
// and accepts power events (not with "nopower"), and appends every control its handler gets to
// "<root>/controls.log", one line each: "<control> <event type>[ <device path>]".
// With "com" it serves the class kDaemonClass (scm_test_daemon.h) as a service does: COM
// security, the class object registered suspended, running reported, then the class resumed.
// With "stop-at-start" it reports stopped (service-specific code 2) right after it starts.
#include <unistd.h>

#include <fcntl.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "platform/com/objbase.h"
#include "platform/device/dbt.h"
#include "platform/ks/ksmedia.h"
#include "platform/win32/paths.h"

#include "platform/scm/winsvc.h"
#include "platform/win32/strings.h"
#include "platform/win32/synch.h"
#include "tests/platform/scm/scm_test_daemon.h"

namespace {

SERVICE_STATUS_HANDLE g_status = nullptr;
HANDLE g_stop = nullptr;
bool g_pausable = false;
bool g_events = false;
bool g_com = false;
bool g_stopAtStart = false;

class Factory final : public platform::ComObject<Factory, IClassFactory> {
 public:
  HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override {
    *ppv = nullptr;
    if (outer) return CLASS_E_NOAGGREGATION;
    auto object = platform::ComPtr<IClassFactory>::Attach(new Factory);
    return object->QueryInterface(riid, ppv);
  }
  HRESULT STDMETHODCALLTYPE LockServer(BOOL) override { return S_OK; }
};
bool g_power = true;
int g_log = -1;
std::atomic<DWORD> g_state{SERVICE_START_PENDING};
long g_stopLateMs = 0;
bool g_neverStop = false;
bool g_startOnce = false;
std::atomic<int> g_stopControls{0};

void Report(DWORD state, DWORD exitCode = NO_ERROR, DWORD specific = 0) {
  g_state = state;
  SERVICE_STATUS status{};
  status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
  status.dwCurrentState = state;
  status.dwControlsAccepted = state == SERVICE_STOPPED
                                  ? 0
                                  : SERVICE_ACCEPT_STOP |
                                        (g_pausable ? SERVICE_ACCEPT_PAUSE_CONTINUE : 0) |
                                        (g_events && g_power ? SERVICE_ACCEPT_POWEREVENT : 0);
  status.dwWin32ExitCode = exitCode;
  status.dwServiceSpecificExitCode = specific;
  SetServiceStatus(g_status, &status);
}

void Record(DWORD control, DWORD type, LPVOID data) {
  if (g_log < 0) return;
  std::string line = std::to_string(control) + " " + std::to_string(type);
  if (control == SERVICE_CONTROL_DEVICEEVENT && data) {
    const auto* header = static_cast<const DEV_BROADCAST_HDR*>(data);
    if (header->dbch_devicetype == DBT_DEVTYP_DEVICEINTERFACE) {
      line += " " + platform::Utf16ToUtf8(
                        static_cast<const DEV_BROADCAST_DEVICEINTERFACE_W*>(data)->dbcc_name);
    }
  }
  line += "\n";
  (void)!::write(g_log, line.data(), line.size());  // O_APPEND: one whole line per write
}

DWORD Handler(DWORD control, DWORD type, LPVOID data, LPVOID context) {
  if (context != &g_status) return ERROR_INVALID_PARAMETER;
  Record(control, type, data);
  switch (control) {
    case SERVICE_CONTROL_STOP:
      Report(SERVICE_STOP_PENDING);
      if (g_neverStop && ++g_stopControls == 1) {
        std::thread([] {
          ::sleep(120);
          SetEvent(g_stop);
        }).detach();
        return NO_ERROR;
      }
      SetEvent(g_stop);
      return NO_ERROR;
    case SERVICE_CONTROL_PAUSE:
      Report(SERVICE_PAUSED);
      return NO_ERROR;
    case SERVICE_CONTROL_CONTINUE:
      Report(SERVICE_RUNNING);
      return NO_ERROR;
    case SERVICE_CONTROL_INTERROGATE:
      return NO_ERROR;
    case 200:
      return 1234;
    case SERVICE_CONTROL_DEVICEEVENT:
    case SERVICE_CONTROL_POWEREVENT:
      return NO_ERROR;
    default:
      return control >= 128 ? NO_ERROR : ERROR_CALL_NOT_IMPLEMENTED;
  }
}

void ServiceMain(DWORD argc, LPWSTR* argv) {
  g_status = RegisterServiceCtrlHandlerExW(argv[0], Handler, &g_status);
  if (!g_status) return;
  DWORD failWith = 0;
  bool argsToExit = false;
  for (DWORD i = 1; i < argc; ++i) {
    const std::string arg = platform::Utf16ToUtf8(argv[i]);
    if (arg.rfind("fail=", 0) == 0) failWith = static_cast<DWORD>(std::stoul(arg.substr(5)));
    if (arg == "args-to-exit") argsToExit = true;
  }
  g_stop = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  HDEVNOTIFY notification = nullptr;
  if (g_events) {
    DEV_BROADCAST_DEVICEINTERFACE_W filter{};
    filter.dbcc_size = sizeof filter;
    filter.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
    filter.dbcc_classguid = KSCATEGORY_VIDEO;
    notification = RegisterDeviceNotificationW(g_status, &filter, DEVICE_NOTIFY_SERVICE_HANDLE);
    if (!notification) {
      Report(SERVICE_STOPPED, ERROR_SERVICE_SPECIFIC_ERROR, GetLastError());
      return;
    }
  }
  Report(SERVICE_START_PENDING);
  if (g_startOnce) {
    const std::string marker = platform::SystemRoot() + "/scm_test_daemon.started";
    if (::access(marker.c_str(), F_OK) == 0) failWith = 7;
    if (FILE* file = std::fopen(marker.c_str(), "w")) std::fclose(file);
  }
  if (g_stopAtStart) failWith = 2;
  if (failWith) {
    Report(SERVICE_STOPPED, ERROR_SERVICE_SPECIFIC_ERROR, failWith);
    return;
  }
  DWORD cookie = 0;
  if (g_com) {
    auto factory = platform::ComPtr<IClassFactory>::Attach(new Factory);
    if (FAILED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)) ||
        FAILED(CoInitializeSecurity(nullptr, -1, nullptr, nullptr, RPC_C_AUTHN_LEVEL_PKT_PRIVACY,
                                    RPC_C_IMP_LEVEL_IDENTIFY, nullptr, 0x3040, nullptr)) ||
        FAILED(CoRegisterClassObject(kDaemonClass, factory.Get(), CLSCTX_LOCAL_SERVER,
                                     REGCLS_MULTIPLEUSE | REGCLS_SUSPENDED, &cookie))) {
      Report(SERVICE_STOPPED, ERROR_SERVICE_SPECIFIC_ERROR, 1);
      return;
    }
  }
  Report(SERVICE_RUNNING);
  if (g_com) CoResumeClassObjects();
  WaitForSingleObject(g_stop, INFINITE);
  if (g_stopLateMs > 0) ::usleep(static_cast<useconds_t>(g_stopLateMs) * 1000);
  if (g_com) {
    CoRevokeClassObject(cookie);
    CoUninitialize();
  }
  if (notification) UnregisterDeviceNotification(notification);
  if (argsToExit) {
    Report(SERVICE_STOPPED, ERROR_SERVICE_SPECIFIC_ERROR, argc);
  } else {
    Report(SERVICE_STOPPED);
  }
}

}  // namespace

int main(int argc, char** argv) {
  long exitLateMs = 0;  // the process ends that long after its dispatcher has returned
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "exit") == 0) return 3;
    if (std::strcmp(argv[i], "hang") == 0) {
      for (;;) ::pause();
    }
    if (std::strcmp(argv[i], "pausable") == 0) g_pausable = true;
    if (std::strncmp(argv[i], "stop-late=", 10) == 0) g_stopLateMs = std::atol(argv[i] + 10);
    if (std::strcmp(argv[i], "never-stop") == 0) g_neverStop = true;
    if (std::strcmp(argv[i], "start-once") == 0) g_startOnce = true;
    if (std::strcmp(argv[i], "events") == 0) g_events = true;
    if (std::strcmp(argv[i], "com") == 0) g_com = true;
    if (std::strcmp(argv[i], "stop-at-start") == 0) g_stopAtStart = true;
    if (std::strcmp(argv[i], "nopower") == 0) g_power = false;
    if (std::strncmp(argv[i], "exit-late=", 10) == 0) exitLateMs = std::atol(argv[i] + 10);
  }
  if (g_events) {
    const std::string log = platform::SystemRoot() + "/controls.log";
    g_log = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  }
  char16_t name[] = u"TestService";
  SERVICE_TABLE_ENTRYW table[] = {{name, ServiceMain}, {nullptr, nullptr}};
  if (!StartServiceCtrlDispatcherW(table)) return static_cast<int>(GetLastError());
  if (exitLateMs > 0) ::usleep(static_cast<useconds_t>(exitLateMs) * 1000);
  return 0;
}
