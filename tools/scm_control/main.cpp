// scm_control: the service control manager stand-in from the command line.
//   scm_control start <service> [argument...]   starts it; ends once its dispatcher is up
//   scm_control stop <service>                  asks it to stop; ends once it has stopped
//   scm_control query <service>                 prints its status
// Exit code 0 on success, 1 for a bad command line, 2 when the manager refuses (its error is
// printed).
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/scm/winsvc.h"
#include "platform/win32/clock.h"
#include "platform/win32/strings.h"
#include "platform/win32/sysinfo.h"
#include "platform/win32/threads.h"

namespace {

// How long stop waits for the stopped report (platform clock), and how often it looks.
constexpr uint64_t kStopWaitMs = 30000;
// With 20 ms between queries, the 30000 ms limit allows at most about 1500 looks at the service.
constexpr DWORD kStopPollMs = 20;

constexpr const char* kUsage =
    "usage: scm_control start <service> [argument...]\n"
    "       scm_control stop <service>\n"
    "       scm_control query <service>\n"
    "       scm_control --help\n"
    "Starts, stops or queries a service of the system root (TESSAVIEW_ROOT).\n";

const char* StateName(DWORD state) {
  switch (state) {
    case SERVICE_STOPPED:
      return "STOPPED";
    case SERVICE_START_PENDING:
      return "START_PENDING";
    case SERVICE_STOP_PENDING:
      return "STOP_PENDING";
    case SERVICE_RUNNING:
      return "RUNNING";
    case SERVICE_CONTINUE_PENDING:
      return "CONTINUE_PENDING";
    case SERVICE_PAUSE_PENDING:
      return "PAUSE_PENDING";
    case SERVICE_PAUSED:
      return "PAUSED";
    default:
      return "UNKNOWN";
  }
}

// Takes the calling thread's last error before anything else can overwrite it, so call it straight
// after the failed call, before closing handles or printing. It returns 2, the exit code for a
// refusal, which callers pass on as their own result.
int Refused(const char* what, const std::string& name) {
  const DWORD error = GetLastError();
  char text[256] = {};
  const DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                      nullptr, error, 0, text, sizeof text, nullptr);
  // FormatMessageA returns length 0 when it has no text for the code; the string is then empty and
  // the brackets are left out. System messages end in a line break, which is trimmed so that the
  // closing bracket stays on the same line.
  std::string said(text, length);
  while (!said.empty() && (said.back() == '\n' || said.back() == '\r')) said.pop_back();
  std::fprintf(stderr, "scm_control: %s %s failed: error %u%s%s%s\n", what, name.c_str(),
               static_cast<unsigned>(error), said.empty() ? "" : " (", said.c_str(),
               said.empty() ? "" : ")");
  return 2;
}

// The structure has a fixed size, so the needed size is required by the call but not looked at. On
// false the last error is still the query's own, ready for Refused.
bool Query(SC_HANDLE service, SERVICE_STATUS_PROCESS& status) {
  DWORD needed = 0;
  return QueryServiceStatusEx(service, SC_STATUS_PROCESS_INFO, reinterpret_cast<LPBYTE>(&status),
                              sizeof status, &needed) != FALSE;
}

void Print(const std::string& name, const SERVICE_STATUS_PROCESS& status) {
  std::printf("SERVICE_NAME: %s\n", name.c_str());
  std::printf("STATE: %u %s\n", static_cast<unsigned>(status.dwCurrentState),
              StateName(status.dwCurrentState));
  std::printf("PID: %u\n", static_cast<unsigned>(status.dwProcessId));
  std::printf("WIN32_EXIT_CODE: %u\n", static_cast<unsigned>(status.dwWin32ExitCode));
  std::printf("SERVICE_EXIT_CODE: %u\n", static_cast<unsigned>(status.dwServiceSpecificExitCode));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (argc < 3) {
    std::fputs(kUsage, stderr);
    return 1;
  }
  const std::string command = argv[1];
  const std::string name = argv[2];
  // Only start accepts words after the service name; stop and query need exactly one name, so a
  // stray argument ends with the usage text and exit code 1.
  if ((command != "start" && argc != 3) ||
      (command != "start" && command != "stop" && command != "query")) {
    std::fputs(kUsage, stderr);
    return 1;
  }
  SC_HANDLE manager = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CONNECT);
  if (!manager) return Refused("open manager for", name);
  // One handle serves whichever command was given, so it asks for the query, start and stop rights
  // together; the query right is also needed after a start or stop, for the final status.
  SC_HANDLE service =
      OpenServiceA(manager, name.c_str(), SERVICE_QUERY_STATUS | SERVICE_START | SERVICE_STOP);
  if (!service) {
    const int code = Refused(command.c_str(), name);
    CloseServiceHandle(manager);
    return code;
  }
  int code = 0;
  // Zeroed because 0 is not a service state: until a query fills it in, it cannot be mistaken for
  // SERVICE_STOPPED.
  SERVICE_STATUS_PROCESS status{};
  if (command == "start") {
    // Holds only the words after the service name, as pointers into argv. With none, the count
    // passed is 0.
    std::vector<LPCSTR> args;
    for (int i = 3; i < argc; ++i) args.push_back(argv[i]);
    if (!StartServiceA(service, static_cast<DWORD>(args.size()), args.data())) {
      code = Refused("start", name);
    }
  } else if (command == "stop") {
    SERVICE_STATUS control{};
    if (!ControlService(service, SERVICE_CONTROL_STOP, &control)) {
      code = Refused("stop", name);
    } else {
      platform::Deadline deadline = platform::Deadline::FromMs(kStopWaitMs);
      // Each pass refreshes the status first and checks the time last, so a service that stopped
      // during the final sleep still counts as stopped.
      while (Query(service, status) && status.dwCurrentState != SERVICE_STOPPED &&
             deadline.Left()) {
        Sleep(kStopPollMs);
      }
      if (status.dwCurrentState != SERVICE_STOPPED) {
        // Running out of time is not a failed system call, so the error that Refused prints has to
        // be set by hand.
        SetLastError(ERROR_SERVICE_REQUEST_TIMEOUT);
        code = Refused("stop", name);
      }
    }
  }
  // All three commands meet here: query has done nothing yet, while start and stop show the state
  // they led to. After a refusal this is skipped, which keeps the first error as the only one
  // reported.
  if (code == 0) {
    if (Query(service, status)) {
      Print(name, status);
    } else {
      code = Refused("query", name);
    }
  }
  CloseServiceHandle(service);
  CloseServiceHandle(manager);
  return code;
}
