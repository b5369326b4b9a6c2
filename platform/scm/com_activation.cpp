// Starting the service of a COM class whose AppID names a "LocalService": COM sits below this
// family, so the starter is installed into it when the library loads.
#include <string>

#include "platform/com/objbase.h"
#include "platform/scm/winsvc.h"

namespace {

DWORD Start(const std::u16string& name) {
  SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
  if (!manager) return GetLastError();
  SC_HANDLE service = OpenServiceW(manager, name.c_str(), SERVICE_START | SERVICE_QUERY_STATUS);
  DWORD error = service ? ERROR_SUCCESS : GetLastError();
  if (service && !StartServiceW(service, 0, nullptr)) error = GetLastError();
  if (service) CloseServiceHandle(service);
  CloseServiceHandle(manager);
  return error;
}

bool Alive(const std::u16string& name) {
  SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
  if (!manager) return false;
  SC_HANDLE service = OpenServiceW(manager, name.c_str(), SERVICE_QUERY_STATUS);
  SERVICE_STATUS_PROCESS status{};
  DWORD needed = 0;
  const bool alive =
      service &&
      QueryServiceStatusEx(service, SC_STATUS_PROCESS_INFO, reinterpret_cast<LPBYTE>(&status),
                           sizeof status, &needed) &&
      status.dwCurrentState != SERVICE_STOPPED && status.dwCurrentState != SERVICE_STOP_PENDING;
  if (service) CloseServiceHandle(service);
  CloseServiceHandle(manager);
  return alive;
}

const platform::com::ServiceStarter kStarter{Start, Alive};
[[maybe_unused]] const bool kInstalled = [] {
  platform::com::SetServiceStarter(&kStarter);
  return true;
}();

}  // namespace
