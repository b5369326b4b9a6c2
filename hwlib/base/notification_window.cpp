/*
 * Runs a message-only window on the calling thread and turns the device and power messages it
 * receives into calls on its owner. RunNotificationWindow creates the window, and WM_CREATE,
 * handled inside that creation call, makes the registrations through the owner's shared record.
 * The pump then feeds DispatchNotificationMessage until WM_CLOSE undoes the registrations and
 * destroys the window, which ends the loop.
 */
#include "hwlib/base/notification_window.h"

#include "platform/device/dbt.h"

namespace {

// {175695CD-30D9-4F87-8BE3-5A8270F49A31}: the camera's command-channel (hardware-monitor)
// interfaces.
constexpr GUID kCommandChannelClass = {
    0x175695CD, 0x30D9, 0x4F87, {0x8B, 0xE3, 0x5A, 0x82, 0x70, 0xF4, 0x9A, 0x31}};
// KSCATEGORY_CAPTURE {65E8773D-8F56-11D0-A3B9-00A0C9223196}: the colour and depth interfaces.
constexpr GUID kCaptureClass = {
    0x65E8773D, 0x8F56, 0x11D0, {0xA3, 0xB9, 0x00, 0xA0, 0xC9, 0x22, 0x31, 0x96}};
// A removal is handled once the system has settled the device's other interfaces.
constexpr DWORD kRemovalSettleMs = 500;

using Failure = NotificationWindowOwner::Failure;

// Stops at the first failing step and leaves earlier registrations in the owner's record; the
// WM_CREATE branch undoes them.
bool RegisterNotifications(NotificationWindowOwner& owner, HWND window) {
  NotificationRegistrations& registrations = owner.Registrations();
  DEV_BROADCAST_DEVICEINTERFACE_W filter{};
  filter.dbcc_size = sizeof(filter);
  filter.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
  filter.dbcc_classguid = kCommandChannelClass;
  registrations.device[0] =
      RegisterDeviceNotificationW(window, &filter, DEVICE_NOTIFY_WINDOW_HANDLE);
  filter.dbcc_classguid = kCaptureClass;
  registrations.device[1] =
      RegisterDeviceNotificationW(window, &filter, DEVICE_NOTIFY_WINDOW_HANDLE);
  if (!registrations.device[0] || !registrations.device[1]) {
    owner.LogNotificationFailure(Failure::DeviceNotifications, GetLastError());
    return false;
  }
  registrations.power = RegisterPowerSettingNotification(window, &GUID_POWERSCHEME_PERSONALITY,
                                                         DEVICE_NOTIFY_WINDOW_HANDLE);
  if (!registrations.power) {
    owner.LogNotificationFailure(Failure::PowerNotification, GetLastError());
    return false;
  }
  return true;
}

void DispatchDeviceChange(NotificationWindowOwner& owner, WPARAM code, LPARAM data) {
  const auto* record = reinterpret_cast<const DEV_BROADCAST_DEVICEINTERFACE_W*>(data);
  const char16_t* path = nullptr;
  // Only an interface record carries a name. The text lies inside the message's own record, and
  // the path stays null for other device types or no record.
  if (record && record->dbcc_devicetype == DBT_DEVTYP_DEVICEINTERFACE) path = record->dbcc_name;
  switch (code) {
    case DBT_DEVNODES_CHANGED:
      if (owner.CheckDFUExistanceAndReport()) owner.OnDfuDeviceArrived();
      break;
    case DBT_DEVICEARRIVAL:
      // A DFU camera takes precedence: while one is present, an arriving interface is reported as
      // a DFU arrival and its path is not passed on.
      if (owner.CheckDFUExistanceAndReport()) {
        owner.OnDfuDeviceArrived();
      } else {
        owner.OnInterfaceArrived(path);
      }
      break;
    case DBT_DEVICEREMOVECOMPLETE:
      // The wait blocks the pump thread, so removals queue behind each other: three in a row take
      // at least 1.5 seconds.
      Sleep(kRemovalSettleMs);
      owner.CheckDFUExistanceAndReport();
      owner.OnInterfaceRemoved(path);
      break;
    default:
      break;
  }
}

}  // namespace

void RunNotificationWindow(NotificationWindowOwner& owner, WNDPROC proc, std::atomic<HWND>& window,
                           HANDLE started) {
  // Drops a class left under this name by an earlier run, which would make RegisterClassW fail;
  // with none registered, the call merely fails.
  UnregisterClassW(kNotificationWindowClass, nullptr);
  WNDCLASSW windowClass{};
  windowClass.lpfnWndProc = proc;
  windowClass.lpszClassName = kNotificationWindowClass;
  if (!RegisterClassW(&windowClass)) {
    owner.LogNotificationFailure(Failure::RegisterClass, GetLastError());
    // Signalled on failure too, so that a thread waiting on the event wakes; `window` has not been
    // set then.
    SetEvent(started);
    return;
  }
  HWND made = CreateWindowExW(0, kNotificationWindowClass, nullptr, 0, 0, 0, 0, 0, HWND_MESSAGE,
                              nullptr, nullptr, nullptr);
  if (!made) {
    owner.LogNotificationFailure(Failure::CreateWindow, GetLastError());
    SetEvent(started);
    return;
  }
  // Published before the event, so a waiter that wakes can read the handle.
  window = made;
  SetEvent(started);
  MSG msg{};
  for (;;) {
    // WM_QUIT is retrieved whatever the filter range, and returns 0; -1 is an error.
    const BOOL got = GetMessageW(&msg, nullptr, 0, WM_DEVICECHANGE);
    if (got == 0 || got == -1) break;
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  window = nullptr;
}

LRESULT DispatchNotificationMessage(NotificationWindowOwner* owner, HWND window, UINT message,
                                    WPARAM wParam, LPARAM lParam) {
  if (!owner) return DefWindowProcW(window, message, wParam, lParam);
  switch (message) {
    case WM_CREATE:
      // A library inside another program must not end that program: a failed registration
      // leaves the library with the cameras present now.
      if (!RegisterNotifications(*owner, window)) {
        UnregisterNotifications(owner->Registrations());
        owner->OnNotificationsUnavailable();
      }
      // Only -1 would make CreateWindowExW fail, so the window survives a failed registration.
      return TRUE;
    case WM_CLOSE:
      UnregisterNotifications(owner->Registrations());
      // Sends WM_DESTROY before returning, and must run on the thread that created the window.
      DestroyWindow(window);
      return TRUE;
    case WM_DESTROY:
      // The quit message ends the pump's loop, and with it the thread.
      PostQuitMessage(0);
      return TRUE;
    case WM_POWERBROADCAST:
      if (wParam == PBT_APMSUSPEND) {
        // One wake can bring both codes, so OnSystemResume may run twice for one suspend.
        owner->OnSystemSuspend();
      } else if (wParam == PBT_APMRESUMESUSPEND || wParam == PBT_APMRESUMEAUTOMATIC) {
        owner->OnSystemResume();
      }
      return TRUE;
    case WM_DEVICECHANGE:
      DispatchDeviceChange(*owner, wParam, lParam);
      return TRUE;
    default:
      return DefWindowProcW(window, message, wParam, lParam);
  }
}

void UnregisterNotifications(NotificationRegistrations& registrations) {
  // Iterates by reference so that the null is stored in the record; entries never registered are
  // skipped.
  for (void*& handle : registrations.device) {
    if (handle) UnregisterDeviceNotification(handle);
    handle = nullptr;
  }
  if (registrations.power) UnregisterPowerSettingNotification(registrations.power);
  registrations.power = nullptr;
}
