// A service's state as tests read it through the service-control stand-in, and a bounded wait
// for it.
#pragma once

#include <cstdint>

#include "platform/scm/winsvc.h"
#include "tests/support/event_recorder.h"

namespace tstest {

// The service's status; all zero when it cannot be queried.
inline SERVICE_STATUS_PROCESS ServiceStatus(SC_HANDLE service) {
  SERVICE_STATUS_PROCESS status{};
  DWORD needed = 0;
  if (!QueryServiceStatusEx(service, SC_STATUS_PROCESS_INFO, reinterpret_cast<LPBYTE>(&status),
                            sizeof status, &needed)) {
    return SERVICE_STATUS_PROCESS{};
  }
  return status;
}

// The service's current state; 0 when it cannot be queried.
inline DWORD ServiceState(SC_HANDLE service) { return ServiceStatus(service).dwCurrentState; }

// The service's process while it runs; 0 when it does not or cannot be queried.
inline DWORD ServicePid(SC_HANDLE service) { return ServiceStatus(service).dwProcessId; }

// Polls (real time, bounded) until the service reaches `state`.
inline bool WaitForServiceState(SC_HANDLE service, DWORD state, uint64_t realMs = 20000) {
  return Eventually([&] { return ServiceState(service) == state; }, realMs, 2);
}

}  // namespace tstest
