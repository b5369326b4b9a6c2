// Service control manager stand-in. The service database is the registry stand-in
// (HKLM\SYSTEM\CurrentControlSet\Services\<name>, with ImagePath); a started service is a daemon
// of the system root, in a session of its own. Its status lives in "<root>/scm" where every
// process of the root reads it; controls reach the service's dispatcher over its Unix socket,
// shared with the camera group and checked on the peer's credentials.
#pragma once

#include "platform/win32/errors.h"
#include "platform/win32/synch.h"
#include "platform/win32/types.h"

struct SC_HANDLE__;
typedef SC_HANDLE__* SC_HANDLE;
typedef SC_HANDLE* LPSC_HANDLE;
struct SERVICE_STATUS_HANDLE__;
typedef SERVICE_STATUS_HANDLE__* SERVICE_STATUS_HANDLE;

constexpr DWORD ERROR_CALL_NOT_IMPLEMENTED = 120;  // a handler's answer to a control it ignores
constexpr DWORD ERROR_INVALID_LEVEL = 124;
constexpr DWORD ERROR_INVALID_SERVICE_CONTROL = 1052;
constexpr DWORD ERROR_SERVICE_REQUEST_TIMEOUT = 1053;
constexpr DWORD ERROR_SERVICE_ALREADY_RUNNING = 1056;
constexpr DWORD ERROR_SERVICE_DISABLED = 1058;
constexpr DWORD ERROR_SERVICE_DOES_NOT_EXIST = 1060;
constexpr DWORD ERROR_SERVICE_CANNOT_ACCEPT_CTRL = 1061;
constexpr DWORD ERROR_FAILED_SERVICE_CONTROLLER_CONNECT = 1063;
constexpr DWORD ERROR_EXCEPTION_IN_SERVICE = 1064;
constexpr DWORD ERROR_DATABASE_DOES_NOT_EXIST = 1065;
constexpr DWORD ERROR_SERVICE_SPECIFIC_ERROR = 1066;
constexpr DWORD ERROR_PROCESS_ABORTED = 1067;
constexpr DWORD ERROR_SERVICE_MARKED_FOR_DELETE = 1072;
constexpr DWORD ERROR_SERVICE_EXISTS = 1073;
constexpr DWORD ERROR_SERVICE_NEVER_STARTED = 1077;
constexpr DWORD ERROR_SERVICE_NOT_IN_EXE = 1083;

// Access rights.
constexpr DWORD SC_MANAGER_CONNECT = 0x0001;
constexpr DWORD SC_MANAGER_CREATE_SERVICE = 0x0002;
constexpr DWORD SC_MANAGER_ENUMERATE_SERVICE = 0x0004;
constexpr DWORD SC_MANAGER_LOCK = 0x0008;
constexpr DWORD SC_MANAGER_QUERY_LOCK_STATUS = 0x0010;
constexpr DWORD SC_MANAGER_MODIFY_BOOT_CONFIG = 0x0020;
constexpr DWORD SC_MANAGER_ALL_ACCESS = 0xF003F;
constexpr DWORD SERVICE_QUERY_CONFIG = 0x0001;
constexpr DWORD SERVICE_CHANGE_CONFIG = 0x0002;
constexpr DWORD SERVICE_QUERY_STATUS = 0x0004;
constexpr DWORD SERVICE_ENUMERATE_DEPENDENTS = 0x0008;
constexpr DWORD SERVICE_START = 0x0010;
constexpr DWORD SERVICE_STOP = 0x0020;
constexpr DWORD SERVICE_PAUSE_CONTINUE = 0x0040;
constexpr DWORD SERVICE_INTERROGATE = 0x0080;
constexpr DWORD SERVICE_USER_DEFINED_CONTROL = 0x0100;
constexpr DWORD SERVICE_ALL_ACCESS = 0xF01FF;
// DELETE (platform/win32/synch.h) is needed by DeleteService; the generic rights and
// MAXIMUM_ALLOWED are mapped to the service rights as the system maps them.

// Service types, start types, error control.
constexpr DWORD SERVICE_KERNEL_DRIVER = 0x01;
constexpr DWORD SERVICE_WIN32_OWN_PROCESS = 0x10;
constexpr DWORD SERVICE_WIN32_SHARE_PROCESS = 0x20;
constexpr DWORD SERVICE_INTERACTIVE_PROCESS = 0x100;
constexpr DWORD SERVICE_BOOT_START = 0;
constexpr DWORD SERVICE_SYSTEM_START = 1;
constexpr DWORD SERVICE_AUTO_START = 2;
constexpr DWORD SERVICE_DEMAND_START = 3;
constexpr DWORD SERVICE_DISABLED = 4;
constexpr DWORD SERVICE_ERROR_IGNORE = 0;
constexpr DWORD SERVICE_ERROR_NORMAL = 1;
constexpr DWORD SERVICE_ERROR_SEVERE = 2;
constexpr DWORD SERVICE_ERROR_CRITICAL = 3;

// Current states.
constexpr DWORD SERVICE_STOPPED = 1;
constexpr DWORD SERVICE_START_PENDING = 2;
constexpr DWORD SERVICE_STOP_PENDING = 3;
constexpr DWORD SERVICE_RUNNING = 4;
constexpr DWORD SERVICE_CONTINUE_PENDING = 5;
constexpr DWORD SERVICE_PAUSE_PENDING = 6;
constexpr DWORD SERVICE_PAUSED = 7;

// Controls accepted.
constexpr DWORD SERVICE_ACCEPT_STOP = 0x01;
constexpr DWORD SERVICE_ACCEPT_PAUSE_CONTINUE = 0x02;
constexpr DWORD SERVICE_ACCEPT_SHUTDOWN = 0x04;
constexpr DWORD SERVICE_ACCEPT_POWEREVENT = 0x40;

// Control codes.
constexpr DWORD SERVICE_CONTROL_STOP = 1;
constexpr DWORD SERVICE_CONTROL_PAUSE = 2;
constexpr DWORD SERVICE_CONTROL_CONTINUE = 3;
constexpr DWORD SERVICE_CONTROL_INTERROGATE = 4;
constexpr DWORD SERVICE_CONTROL_SHUTDOWN = 5;
constexpr DWORD SERVICE_CONTROL_DEVICEEVENT = 11;
constexpr DWORD SERVICE_CONTROL_POWEREVENT = 13;

constexpr DWORD SC_STATUS_PROCESS_INFO = 0;
constexpr DWORD SERVICE_RUNS_IN_SYSTEM_PROCESS = 0x1;

// Notification masks of NotifyServiceStatusChangeW: one bit per current state (1 << (state - 1)).
constexpr DWORD SERVICE_NOTIFY_STOPPED = 0x01;
constexpr DWORD SERVICE_NOTIFY_START_PENDING = 0x02;
constexpr DWORD SERVICE_NOTIFY_STOP_PENDING = 0x04;
constexpr DWORD SERVICE_NOTIFY_RUNNING = 0x08;
constexpr DWORD SERVICE_NOTIFY_CONTINUE_PENDING = 0x10;
constexpr DWORD SERVICE_NOTIFY_PAUSE_PENDING = 0x20;
constexpr DWORD SERVICE_NOTIFY_PAUSED = 0x40;
constexpr DWORD SERVICE_NOTIFY_STATUS_CHANGE = 2;  // the SERVICE_NOTIFYW version

struct SERVICE_STATUS {
  DWORD dwServiceType;
  DWORD dwCurrentState;
  DWORD dwControlsAccepted;
  DWORD dwWin32ExitCode;
  DWORD dwServiceSpecificExitCode;
  DWORD dwCheckPoint;
  DWORD dwWaitHint;
};
typedef SERVICE_STATUS* LPSERVICE_STATUS;

struct SERVICE_STATUS_PROCESS {
  DWORD dwServiceType;
  DWORD dwCurrentState;
  DWORD dwControlsAccepted;
  DWORD dwWin32ExitCode;
  DWORD dwServiceSpecificExitCode;
  DWORD dwCheckPoint;
  DWORD dwWaitHint;
  DWORD dwProcessId;
  DWORD dwServiceFlags;
};
typedef SERVICE_STATUS_PROCESS* LPSERVICE_STATUS_PROCESS;

typedef void (*PFN_SC_NOTIFY_CALLBACK)(PVOID parameter);
struct SERVICE_NOTIFYW {
  DWORD dwVersion;
  PFN_SC_NOTIFY_CALLBACK pfnNotifyCallback;
  PVOID pContext;
  DWORD dwNotificationStatus;
  SERVICE_STATUS_PROCESS ServiceStatus;
  DWORD dwNotificationTriggered;
  LPWSTR pszServiceNames;
};
typedef SERVICE_NOTIFYW* PSERVICE_NOTIFYW;
// The ANSI form: the same record but for the narrow name list.
struct SERVICE_NOTIFYA {
  DWORD dwVersion;
  PFN_SC_NOTIFY_CALLBACK pfnNotifyCallback;
  PVOID pContext;
  DWORD dwNotificationStatus;
  SERVICE_STATUS_PROCESS ServiceStatus;
  DWORD dwNotificationTriggered;
  LPSTR pszServiceNames;
};
typedef SERVICE_NOTIFYA* PSERVICE_NOTIFYA;

typedef void (*LPSERVICE_MAIN_FUNCTIONW)(DWORD argc, LPWSTR* argv);
struct SERVICE_TABLE_ENTRYW {
  LPWSTR lpServiceName;
  LPSERVICE_MAIN_FUNCTIONW lpServiceProc;
};
typedef DWORD (*LPHANDLER_FUNCTION_EX)(DWORD control, DWORD eventType, LPVOID eventData,
                                       LPVOID context);

// --- Manager side -------------------------------------------------------------------------
// Only the local computer (null or empty machine name) and the active database (null or
// "ServicesActive"). Access is recorded per handle and checked by each call; the boundary between
// users is the camera group of the root's files and of the service's socket.
SC_HANDLE OpenSCManagerW(LPCWSTR machineName, LPCWSTR databaseName, DWORD desiredAccess);
SC_HANDLE OpenSCManagerA(LPCSTR machineName, LPCSTR databaseName, DWORD desiredAccess);
SC_HANDLE OpenServiceW(SC_HANDLE manager, LPCWSTR serviceName, DWORD desiredAccess);
SC_HANDLE OpenServiceA(SC_HANDLE manager, LPCSTR serviceName, DWORD desiredAccess);
// Own-process services only. `dependencies` is a double-null-terminated list; load-order groups,
// tag ids and accounts other than the default are refused (ERROR_INVALID_PARAMETER).
SC_HANDLE CreateServiceW(SC_HANDLE manager, LPCWSTR serviceName, LPCWSTR displayName,
                         DWORD desiredAccess, DWORD serviceType, DWORD startType,
                         DWORD errorControl, LPCWSTR binaryPathName, LPCWSTR loadOrderGroup,
                         LPDWORD tagId, LPCWSTR dependencies, LPCWSTR serviceStartName,
                         LPCWSTR password);
SC_HANDLE CreateServiceA(SC_HANDLE manager, LPCSTR serviceName, LPCSTR displayName,
                         DWORD desiredAccess, DWORD serviceType, DWORD startType,
                         DWORD errorControl, LPCSTR binaryPathName, LPCSTR loadOrderGroup,
                         LPDWORD tagId, LPCSTR dependencies, LPCSTR serviceStartName,
                         LPCSTR password);
// A service that runs is marked for deletion (ERROR_SERVICE_MARKED_FOR_DELETE from then on) and
// leaves the database when it stops.
BOOL DeleteService(SC_HANDLE service);
BOOL CloseServiceHandle(SC_HANDLE handle);
// Starts the image path as a daemon of the system root and waits (30 s on the platform clock)
// until its dispatcher has connected. The arguments reach ServiceMain after the service name.
BOOL StartServiceW(SC_HANDLE service, DWORD numArgs, LPCWSTR* args);
BOOL StartServiceA(SC_HANDLE service, DWORD numArgs, LPCSTR* args);
// Stop, pause, continue, interrogate and user-defined controls (128-255); waits for the handler
// (30 s on the platform clock). A nonzero handler result fails the call with that error.
BOOL ControlService(SC_HANDLE service, DWORD control, LPSERVICE_STATUS status);
BOOL QueryServiceStatusEx(SC_HANDLE service, DWORD infoLevel, LPBYTE buffer, DWORD bufferSize,
                          LPDWORD bytesNeeded);
BOOL QueryServiceStatus(SC_HANDLE service, LPSERVICE_STATUS status);
// Once the service is in one of the states of `notifyMask`, `notify`'s callback is queued as an
// APC to the calling thread (run in its next alertable wait); one call, one notification. A
// state already told through the same handle is not told again: after the first registration
// a handle hears of changes only.
// Closing the service handle withdraws a notification not yet queued. Returns an error code.
DWORD NotifyServiceStatusChangeW(SC_HANDLE service, DWORD notifyMask, PSERVICE_NOTIFYW notify);
// The same for the ANSI record; the callback gets the caller's record.
DWORD NotifyServiceStatusChangeA(SC_HANDLE service, DWORD notifyMask, PSERVICE_NOTIFYA notify);

// --- Service side -------------------------------------------------------------------------
// Runs in the daemon the manager started: serves the service's controls on this thread, calls
// the entry's ServiceMain on a thread of its own, and returns once the service reported stopped.
// The handler also gets, on this thread and in the order they happen:
// - SERVICE_CONTROL_DEVICEEVENT with the event type (DBT_*) and the DEV_BROADCAST_* record, for
//   the device notifications registered to the status handle (DEVICE_NOTIFY_SERVICE_HANDLE,
//   platform/device/dbt.h);
// - SERVICE_CONTROL_POWEREVENT with the event type (PBT_APMSUSPEND, PBT_APMRESUMESUSPEND,
//   PBT_APMRESUMEAUTOMATIC) and no data, for camsim's power broadcasts while the service accepts
//   SERVICE_ACCEPT_POWEREVENT (camsim running when the dispatcher starts).
// No caller can send these two, nor SERVICE_CONTROL_SHUTDOWN.
// ERROR_FAILED_SERVICE_CONTROLLER_CONNECT in a process the manager did not start.
BOOL StartServiceCtrlDispatcherW(const SERVICE_TABLE_ENTRYW* serviceTable);
SERVICE_STATUS_HANDLE RegisterServiceCtrlHandlerExW(LPCWSTR serviceName,
                                                    LPHANDLER_FUNCTION_EX handler, LPVOID context);
BOOL SetServiceStatus(SERVICE_STATUS_HANDLE statusHandle, LPSERVICE_STATUS status);
