// The manager's two threads: the message pump with its hidden window, which receives the device
// and power notifications and runs their handling, and the messages thread.
#include "hwlib/base/log_service.h"
#include "hwlib/base/thread_start_helper.h"
#include "hwlib/api/device/manager.h"
#include "platform/device/dbt.h"

using namespace Zanto;

namespace {

constexpr const char16_t* kWindowClass = u"MINWINAPP";
constexpr UINT kMessagesThreadQuit = 255;

// {175695CD-30D9-4F87-8BE3-5A8270F49A31}: the camera's firmware command (hardware-monitor)
// interfaces.
constexpr GUID kHardwareMonitorClass = {
    0x175695CD, 0x30D9, 0x4F87, {0x8B, 0xE3, 0x5A, 0x82, 0x70, 0xF4, 0x9A, 0x31}};
// KSCATEGORY_CAPTURE {65E8773D-8F56-11D0-A3B9-00A0C9223196}: the colour and depth interfaces.
constexpr GUID kCaptureClass = {
    0x65E8773D, 0x8F56, 0x11D0, {0xA3, 0xB9, 0x00, 0xA0, 0xC9, 0x22, 0x31, 0x96}};

}  // namespace

TZANTO_STATUS Manager::BeginThreads() {
  TZANTO_STATUS result = zantoSuccess;
  m_notificationStatus = zantoSuccess;
  ThreadStartHelper::ThreadInfo pump =
      ThreadStartHelper::BeginNamed<Manager*>("Zanto_MessagePump", &Manager::InitWindow, this);
  m_MessagePumpThread = pump.handle;
  m_MessagePumpThreadId = pump.id;
  ThreadStartHelper::ThreadInfo messages = ThreadStartHelper::BeginNamed<Manager*>(
      "Zanto_MessagesThread", &Manager::MessagesThreadProc, this);
  m_MessagesThread = messages.handle;
  m_MessagesThreadId = messages.id;

  if (WaitForSingleObject(m_MessagePumpReady, kThreadStartWaitMs) != WAIT_OBJECT_0) {
    ZLOG_ERROR("Manager::BeginThreads Events Thread didn't start");
    result = zantoFailure;
  }
  if (WaitForSingleObject(m_MessagesThreadStarted, kThreadStartWaitMs) != WAIT_OBJECT_0) {
    ZLOG_ERROR("Manager::BeginThreads Message Thread didn't start");
    result = zantoFailure;
  }
  // Without its notifications the library still serves the cameras present now.
  if (result == zantoSuccess && m_notificationStatus != zantoSuccess) {
    result = m_notificationStatus;
  }
  return result;
}

void Manager::InitWindow(Manager* manager) {
  UnregisterClassW(kWindowClass, nullptr);
  WNDCLASSW windowClass{};
  windowClass.lpfnWndProc = &Manager::ManagerWindowProc;
  windowClass.lpszClassName = kWindowClass;
  if (!RegisterClassW(&windowClass)) {
    ZLOG_ERROR("RegisterClass failed, last error = " << GetLastError());
    SetEvent(manager->m_MessagePumpReady);
  }
  HWND window = CreateWindowExW(0, kWindowClass, nullptr, 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                nullptr, nullptr);
  if (!window) {
    ZLOG_ERROR("CreateWindow failed, last error = " << GetLastError());
    SetEvent(manager->m_MessagePumpReady);
  }
  manager->m_window = window;
  manager->RunMessagePump();
}

void Manager::RunMessagePump() {
  SetEvent(m_MessagePumpReady);
  MSG msg{};
  // Posted messages above WM_DEVICECHANGE stay in the queue; sent messages are always handled.
  for (;;) {
    const BOOL got = GetMessageW(&msg, nullptr, 0, WM_DEVICECHANGE);
    if (got == 0 || got == -1) break;
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
}

int Manager::DoRegisterDeviceInterfaceToHwnd(HWND window) {
  DEV_BROADCAST_DEVICEINTERFACE_W filter{};
  filter.dbcc_size = sizeof(filter);
  filter.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
  filter.dbcc_classguid = kHardwareMonitorClass;
  m_deviceNotifications[0] =
      RegisterDeviceNotificationW(window, &filter, DEVICE_NOTIFY_WINDOW_HANDLE);
  filter.dbcc_classguid = kCaptureClass;
  m_deviceNotifications[1] =
      RegisterDeviceNotificationW(window, &filter, DEVICE_NOTIFY_WINDOW_HANDLE);
  if (!m_deviceNotifications[0] || !m_deviceNotifications[1]) {
    ZLOG_WARN("Register UVC events Failed!\n");
    return 0;
  }
  m_powerNotification = RegisterPowerSettingNotification(window, &GUID_POWERSCHEME_PERSONALITY,
                                                         DEVICE_NOTIFY_WINDOW_HANDLE);
  if (!m_powerNotification) {
    ZLOG_INFO("Failed to register for notification of power scheme changes!\n");
    return 0;
  }
  return 1;
}

void Manager::UnregisterNotifications() {
  for (void*& handle : m_deviceNotifications) {
    if (handle) UnregisterDeviceNotification(handle);
    handle = nullptr;
  }
  if (m_powerNotification) UnregisterPowerSettingNotification(m_powerNotification);
  m_powerNotification = nullptr;
}

LRESULT Manager::ManagerWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  Manager* manager = Current();
  if (!manager) return DefWindowProcW(window, message, wParam, lParam);
  switch (message) {
    case WM_CREATE:
      // A failed registration is logged and the library goes on with the cameras present now;
      // BeginThreads reports it.
      if (manager->DoRegisterDeviceInterfaceToHwnd(window) == 0) {
        ZLOG_ERROR(
            "Device and power notifications are not available; cameras that come or go "
            "will not be seen");
        manager->UnregisterNotifications();
        manager->m_notificationStatus = zantoFailure;
      }
      return TRUE;
    case WM_CLOSE:
      manager->UnregisterNotifications();
      DestroyWindow(window);
      return TRUE;
    case WM_DESTROY:
      // The quit message ends the pump's loop, and with it the thread.
      PostQuitMessage(0);
      return TRUE;
    case WM_POWERBROADCAST:
      if (wParam == PBT_APMSUSPEND) {
        manager->PrepareForSystemSleepMode();
      } else if (wParam == PBT_APMRESUMESUSPEND || wParam == PBT_APMRESUMEAUTOMATIC) {
        manager->ResumeFromSystemSleepMode();
      }
      return TRUE;
    case WM_DEVICECHANGE:
      manager->OnWindowDeviceChange(wParam, lParam);
      return TRUE;
    default:
      return DefWindowProcW(window, message, wParam, lParam);
  }
}

void Manager::MessagesThreadProc(Manager* manager) {
  SetEvent(manager->m_MessagesThreadStarted);
  MSG msg{};
  for (;;) {
    GetMessageW(&msg, nullptr, 0, 0);
    if (msg.message == kMessagesThreadQuit) break;
  }
}
