// Deleting a service when the product is removed or replaced. No stop request is ever sent: a
// service still running stays until the next restart, for which the reboot flag is set.
#include <string>

#include "installer/qvrsdkCA2/common.h"
#include "platform/scm/winsvc.h"
#include "platform/win32/errors.h"
#include "platform/win32/synch.h"
#include "platform/win32/threads.h"
#include "platform/win32/timeapi.h"

namespace {

using qvrsdkca::HresultFromWin32;

// Compared only after a pause and a fresh query, so a wait can run past this by about one pause, 3
// seconds at most, plus the time of the query.
constexpr DWORD kStopWaitMs = 30000;
constexpr DWORD kDeletionSettleMs = 2000;

// A service handle closed at the end of its scope.
class Handle {
 public:
  // Takes ownership. A null handle from a failed open is accepted and shows up as false in the
  // bool test.
  explicit Handle(SC_HANDLE handle) : handle_(handle) {}
  ~Handle() { Close(); }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  SC_HANDLE get() const { return handle_; }
  explicit operator bool() const { return handle_ != nullptr; }
  // Clearing the member makes a second call harmless: DelServiceCA closes early by hand, and the
  // destructor then finds nothing left to close.
  void Close() {
    if (handle_) CloseServiceHandle(handle_);
    handle_ = nullptr;
  }

 private:
  SC_HANDLE handle_;
};

// Needs a handle opened with SERVICE_QUERY_STATUS; one opened with DELETE alone is refused.
bool Query(SC_HANDLE service, SERVICE_STATUS_PROCESS& status) {
  DWORD needed = 0;
  return QueryServiceStatusEx(service, SC_STATUS_PROCESS_INFO, reinterpret_cast<LPBYTE>(&status),
                              sizeof status, &needed) != FALSE;
}

// Whether the service is stopped, waiting a bounded time for one that is stopping.
bool WaitForServiceStop(const std::u16string& name) {
  Handle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
  if (!manager) {
    WcaLogError(HresultFromWin32(GetLastError()), "OpenSCManager() failed.");
    return false;
  }
  WcaLog(LOGMSG_STANDARD, "OpenSCManager success...");
  Handle service(OpenServiceW(manager.get(), name.c_str(), DELETE | SERVICE_QUERY_STATUS));
  WcaLog(LOGMSG_STANDARD, "opening service...");
  if (!service) {
    const DWORD error = GetLastError();
    // A service that is already gone has nothing left to wait for, so it counts as stopped.
    if (error == ERROR_SERVICE_DOES_NOT_EXIST) {
      WcaLog(LOGMSG_STANDARD, "Service not found.");
      return true;
    }
    WcaLogError(HresultFromWin32(error), "OpenService('%ls') failed. Something went wrong.",
                name.c_str());
    return false;
  }
  // Taken before the first query, so the limit covers the whole wait and not each round.
  const DWORD start = GetTickCount();
  SERVICE_STATUS_PROCESS status{};
  if (!Query(service.get(), status)) {
    WcaLog(LOGMSG_STANDARD, "QueryServiceStatusEx failed (%d). Unknown status of service\n",
           static_cast<int>(GetLastError()));
    return false;
  }
  WcaLog(LOGMSG_STANDARD, "Service status is: (%d)", static_cast<int>(status.dwCurrentState));
  // Waiting would gain nothing here, as no stop has been requested.
  if (status.dwCurrentState == SERVICE_RUNNING) {
    WcaLog(LOGMSG_STANDARD, "Service is running");
    return false;
  }
  if (status.dwCurrentState == SERVICE_STOPPED) {
    WcaLog(LOGMSG_STANDARD, "Service is already stopped.");
    return true;
  }
  // Runs only while the stop is under way. If a query shows yet another state, such as paused, the
  // loop ends and the function reports false.
  while (status.dwCurrentState == SERVICE_STOP_PENDING) {
    WcaLog(LOGMSG_STANDARD, "Service is in state STOP_PENDING...");
    // A tenth of the service's own hint, held between 1 and 3 seconds: a hint of 5000 gives 500
    // and is raised to 1000, 20000 gives 2000, and 60000 gives 6000 and is cut to 3000.
    DWORD pause = status.dwWaitHint / 10;
    if (pause < 1000) pause = 1000;
    if (pause > 3000) pause = 3000;
    Sleep(pause);
    if (!Query(service.get(), status)) {
      WcaLog(LOGMSG_STANDARD, "QueryServiceStatusEx failed (%d). Unknown status of service",
             static_cast<int>(GetLastError()));
      return false;
    }
    if (status.dwCurrentState == SERVICE_STOPPED) {
      WcaLog(LOGMSG_STANDARD, "Service stopped successfully.");
      return true;
    }
    // Unsigned subtraction stays right when the tick count wraps: from 0xFFFFFF00 to 0x00000100 it
    // gives 0x200, or 512 ms.
    if (GetTickCount() - start > kStopWaitMs) {
      WcaLog(LOGMSG_STANDARD, "Waiting for service stop timeout.");
      return false;
    }
  }
  return false;
}

// Whether the service has left the database.
bool IsServiceDeleted(const std::u16string& name) {
  // Gives the service manager time to drop the entry after the last handle to the service has
  // closed.
  Sleep(kDeletionSettleMs);
  Handle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
  if (!manager) {
    WcaLogError(HresultFromWin32(GetLastError()), "OpenSCManager() failed.");
    return false;
  }
  WcaLog(LOGMSG_STANDARD, "OpenSCManager success...");
  // The open is the test itself: if it succeeds, the entry is still in the database.
  Handle service(OpenServiceW(manager.get(), name.c_str(), DELETE));
  WcaLog(LOGMSG_STANDARD, "opening service...");
  if (service) {
    WcaLog(LOGMSG_STANDARD, "OpenService success... This means that service is not deleted.");
    return false;
  }
  const DWORD error = GetLastError();
  if (error == ERROR_SERVICE_DOES_NOT_EXIST) {
    WcaLog(LOGMSG_STANDARD, "Service not found: it was deleted successfully.");
    return true;
  }
  // The state is unknown here, so the answer is false and the caller asks for a reboot.
  WcaLogError(HresultFromWin32(error),
              "OpenService('%ls') failed. Something went wrong, reboot is required", name.c_str());
  return false;
}

// Lets each exit of DelServiceCA finalise and return the same code in one statement.
UINT Finish(UINT result) {
  WcaFinalize(result);
  return result;
}

}  // namespace

// DeleteService only marks the service; its entry goes once the service has stopped and every
// handle to it is closed. The action therefore marks it, lets go of its own handles, waits and
// then looks again to decide whether a reboot is needed.
QVRSDKCA_EXPORT UINT DelServiceCA(MSIHANDLE install) {
  WcaInitialize(install, "DelServiceCA");
  std::u16string name;
  if (const UINT failure = qvrsdkca::ReadActionData(name)) return Finish(failure);
  WcaLog(LOGMSG_STANDARD, "Starting Custom Action DelServiceCA...");
  Handle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
  if (!manager) {
    const HRESULT hr = HresultFromWin32(GetLastError());
    WcaLogError(hr, "OpenSCManager() failed.");
    return Finish(hr);
  }
  WcaLog(LOGMSG_STANDARD, "OpenSCManager success...");
  Handle service(OpenServiceW(manager.get(), name.c_str(), DELETE));
  if (!service) {
    const DWORD error = GetLastError();
    const HRESULT hr = HresultFromWin32(error);
    // Nothing to delete is the wanted end state, so the action succeeds although the line is
    // logged as an error.
    if (error == ERROR_SERVICE_DOES_NOT_EXIST) {
      WcaLogError(hr, "Service '%ls' not found", name.c_str());
      return Finish(0);
    }
    WcaLogError(hr, "OpenService('%ls') failed", name.c_str());
    return Finish(hr);
  }
  WcaLog(LOGMSG_STANDARD, "OpenService success...");
  if (!DeleteService(service.get())) {
    // Saved before the handles are closed, since closing them may replace the thread's last error.
    const DWORD error = GetLastError();
    const HRESULT hr = HresultFromWin32(error);
    service.Close();
    manager.Close();
    WcaLogError(hr, "DeleteService() failed.");
    if (error == ERROR_SERVICE_MARKED_FOR_DELETE) {
      WcaLog(LOGMSG_STANDARD, "Service already marked for deletion. Reboot is required...");
    } else {
      WcaLogError(hr, "DeleteService() failed. Something went wrong, reboot is required.");
    }
    // Set for both kinds of failure, and the action still returns the error.
    qvrsdkca::SetRebootRequiredFlag();
    return Finish(hr);
  }
  // Both checks below depend on this: while our own service handle stayed open, the entry could
  // not leave the database and a reboot would be asked for every time.
  service.Close();
  manager.Close();
  WcaLog(LOGMSG_STANDARD, "DeleteService success...");
  WcaLog(LOGMSG_STANDARD, "Checking for reboot required...");
  // The result is not used. The call only gives a stopping service time to finish; the verdict
  // comes from IsServiceDeleted.
  WaitForServiceStop(name);
  if (IsServiceDeleted(name)) {
    WcaLog(LOGMSG_STANDARD, "Service is deleted. Reboot is not required.");
  } else {
    WcaLog(LOGMSG_STANDARD, "Service is not deleted. Reboot is required. Scheduling reboot...");
    qvrsdkca::SetRebootRequiredFlag();
  }
  WcaLog(LOGMSG_STANDARD, "DelServiceCA success...");
  return Finish(0);
}
