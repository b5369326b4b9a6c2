// The hidden message-only window "MINWINAPP" through which a device manager of either generation
// hears of device interfaces and power changes: its pump, its registrations for the
// command-channel and capture interface classes and for power settings, and the dispatch of what
// it receives. The manager owns the window (NotificationWindowOwner), does the work and writes
// the log lines in its own generation's words.
//
// Threads: everything here runs on the manager's pump thread, except UnregisterNotifications at
// the manager's end, once the pump has stopped.
#pragma once

#include <atomic>

#include "platform/win32/windows.h"

inline constexpr const char16_t* kNotificationWindowClass = u"MINWINAPP";

// The window's registrations (pump thread).
struct NotificationRegistrations {
  void* device[2] = {nullptr, nullptr};  // command-channel class, capture class
  void* power = nullptr;
};

class NotificationWindowOwner {
 public:
  enum class Failure { RegisterClass, CreateWindow, DeviceNotifications, PowerNotification };
  // `lastError` is GetLastError() right after the failed call.
  virtual void LogNotificationFailure(Failure failure, DWORD lastError) = 0;
  // The window could not register what it listens for (all its registrations are undone): the
  // library goes on with the cameras present, and the manager's BeginThreads reports it.
  virtual void OnNotificationsUnavailable() = 0;
  virtual NotificationRegistrations& Registrations() = 0;
  virtual void OnSystemSuspend() = 0;
  virtual void OnSystemResume() = 0;
  // Whether a DFU-mode camera is present, told to the firmware-update service.
  virtual bool CheckDFUExistanceAndReport() = 0;
  virtual void OnDfuDeviceArrived() = 0;
  virtual void OnInterfaceArrived(const char16_t* path) = 0;  // path null for no interface
  virtual void OnInterfaceRemoved(const char16_t* path) = 0;

 protected:
  ~NotificationWindowOwner() = default;
};

// The pump thread's body: registers the window class with `proc`, makes the window (whose
// WM_CREATE registers the notifications), publishes it in `window`, signals `started` and pumps
// until the window is destroyed; then clears `window`. Without a class or a window it logs,
// signals `started` and returns at once. Posted messages above WM_DEVICECHANGE stay in the
// queue; sent messages are always handled.
void RunNotificationWindow(NotificationWindowOwner& owner, WNDPROC proc, std::atomic<HWND>& window,
                           HANDLE started);

// The window procedure's work; `owner` null (no manager) leaves every message to DefWindowProcW.
LRESULT DispatchNotificationMessage(NotificationWindowOwner* owner, HWND window, UINT message,
                                    WPARAM wParam, LPARAM lParam);

// Undoes the registrations that were made (safe to call twice).
void UnregisterNotifications(NotificationRegistrations& registrations);
