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
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "platform/scm/winsvc.h"
#include "platform/win32/paths.h"
#include "platform/win32/strings.h"
#include "platform/win32/synch.h"

namespace {

SERVICE_STATUS_HANDLE g_status = nullptr;
HANDLE g_stop = nullptr;
bool g_pausable = false;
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
  status.dwControlsAccepted =
      state == SERVICE_STOPPED
          ? 0
          : SERVICE_ACCEPT_STOP | (g_pausable ? SERVICE_ACCEPT_PAUSE_CONTINUE : 0);
  status.dwWin32ExitCode = exitCode;
  status.dwServiceSpecificExitCode = specific;
  SetServiceStatus(g_status, &status);
}

DWORD Handler(DWORD control, DWORD, LPVOID, LPVOID context) {
  if (context != &g_status) return ERROR_INVALID_PARAMETER;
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
  Report(SERVICE_START_PENDING);
  if (g_startOnce) {
    const std::string marker = platform::SystemRoot() + "/scm_test_daemon.started";
    if (::access(marker.c_str(), F_OK) == 0) failWith = 7;
    if (FILE* file = std::fopen(marker.c_str(), "w")) std::fclose(file);
  }
  if (failWith) {
    Report(SERVICE_STOPPED, ERROR_SERVICE_SPECIFIC_ERROR, failWith);
    return;
  }
  Report(SERVICE_RUNNING);
  WaitForSingleObject(g_stop, INFINITE);
  if (g_stopLateMs > 0) ::usleep(static_cast<useconds_t>(g_stopLateMs) * 1000);
  if (argsToExit) {
    Report(SERVICE_STOPPED, ERROR_SERVICE_SPECIFIC_ERROR, argc);
  } else {
    Report(SERVICE_STOPPED);
  }
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "exit") == 0) return 3;
    if (std::strcmp(argv[i], "hang") == 0) {
      for (;;) ::pause();
    }
    if (std::strcmp(argv[i], "pausable") == 0) g_pausable = true;
    if (std::strncmp(argv[i], "stop-late=", 10) == 0) g_stopLateMs = std::atol(argv[i] + 10);
    if (std::strcmp(argv[i], "never-stop") == 0) g_neverStop = true;
    if (std::strcmp(argv[i], "start-once") == 0) g_startOnce = true;
  }
  char16_t name[] = u"TestService";
  SERVICE_TABLE_ENTRYW table[] = {{name, ServiceMain}, {nullptr, nullptr}};
  if (!StartServiceCtrlDispatcherW(table)) return static_cast<int>(GetLastError());
  return 0;
}
