// The manager's two threads: the message pump with its hidden window, which receives the device
// and power notifications and runs their handling, and the messages thread, which finishes part
// closes.
#include "hwlib/legacy/base/bounded_format.h"
#include "hwlib/legacy/base/log_service.h"
#include "hwlib/legacy/base/named_thread.h"
#include "hwlib/legacy/device/manager.h"
#include "platform/device/dbt.h"

namespace {

constexpr const char16_t* kWindowClass = u"MINWINAPP";
constexpr DWORD kThreadStartWaitMs = 2000;
constexpr UINT kFinishColorClose = 0;
constexpr UINT kFinishDepthClose = 1;
constexpr UINT kMessagesThreadQuit = 255;
constexpr DWORD kRemovalSettleMs = 500;

// {175695CD-30D9-4F87-8BE3-5A8270F49A31}: the camera's command-channel interfaces.
constexpr GUID kCommandChannelClass = {
    0x175695CD, 0x30D9, 0x4F87, {0x8B, 0xE3, 0x5A, 0x82, 0x70, 0xF4, 0x9A, 0x31}};
// KSCATEGORY_CAPTURE {65E8773D-8F56-11D0-A3B9-00A0C9223196}: the colour and depth interfaces.
constexpr GUID kCaptureClass = {
    0x65E8773D, 0x8F56, 0x11D0, {0xA3, 0xB9, 0x00, 0xA0, 0xC9, 0x22, 0x31, 0x96}};

void Log(const std::string& text) { ZantoLog(LogLevel_Debug, text); }

}  // namespace

TZANTO_STATUS Manager::BeginThreads() {
  TZANTO_STATUS result = zantoSuccess;
  m_notificationStatus = zantoSuccess;
  m_pumpThread =
      StartNamedThread(&Manager::MessagePumpThread, this, "Zanto MessagePump", &m_pumpThreadId);
  m_messagesThread = StartNamedThread(&Manager::MessagesThread, this, "Zanto Messages_Thread",
                                      &m_messagesThreadId);
  if (!m_pumpThread ||
      WaitForSingleObject(m_pumpThreadStarted, kThreadStartWaitMs) != WAIT_OBJECT_0) {
    Log("Manager::BeginThreads Events Thread didn't start\n");
    result = zantoFailure;
  }
  if (!m_messagesThread ||
      WaitForSingleObject(m_messagesThreadStarted, kThreadStartWaitMs) != WAIT_OBJECT_0) {
    Log("Manager::BeginThreads Message Thread didn't start\n");
    result = zantoFailure;
  }
  if (result == zantoSuccess) result = m_notificationStatus;
  return result;
}

DWORD WINAPI Manager::MessagePumpThread(LPVOID argument) {
  auto* manager = static_cast<Manager*>(argument);
  UnregisterClassW(kWindowClass, nullptr);
  WNDCLASSW windowClass{};
  windowClass.lpfnWndProc = &Manager::ManagerWindowProc;
  windowClass.lpszClassName = kWindowClass;
  if (!RegisterClassW(&windowClass)) {
    Log("RegisterClass failed\n");
    SetEvent(manager->m_pumpThreadStarted);
    return 0;
  }
  HWND window = CreateWindowExW(0, kWindowClass, nullptr, 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                nullptr, nullptr);
  if (!window) {
    Log("CreateWindow failed\n");
    SetEvent(manager->m_pumpThreadStarted);
    return 0;
  }
  manager->m_window = window;
  SetEvent(manager->m_pumpThreadStarted);
  MSG msg{};
  for (;;) {
    const BOOL got = GetMessageW(&msg, nullptr, 0, WM_DEVICECHANGE);
    if (got == 0 || got == -1) break;
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  manager->m_window = nullptr;
  return 0;
}

bool Manager::RegisterNotifications(HWND window) {
  DEV_BROADCAST_DEVICEINTERFACE_W filter{};
  filter.dbcc_size = sizeof(filter);
  filter.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
  filter.dbcc_classguid = kCommandChannelClass;
  m_deviceNotifications[0] =
      RegisterDeviceNotificationW(window, &filter, DEVICE_NOTIFY_WINDOW_HANDLE);
  filter.dbcc_classguid = kCaptureClass;
  m_deviceNotifications[1] =
      RegisterDeviceNotificationW(window, &filter, DEVICE_NOTIFY_WINDOW_HANDLE);
  if (!m_deviceNotifications[0] || !m_deviceNotifications[1]) {
    Log("register UVC events Failed!\n");
    return false;
  }
  m_powerNotification = RegisterPowerSettingNotification(window, &GUID_POWERSCHEME_PERSONALITY,
                                                         DEVICE_NOTIFY_WINDOW_HANDLE);
  if (!m_powerNotification) {
    Log("Failed to register for notification of power scheme changes!\n");
    return false;
  }
  return true;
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
      // A library inside another program must not end that program: a failed registration is
      // logged, the library goes on with the cameras present, and BeginThreads reports 1010.
      if (!manager->RegisterNotifications(window)) {
        Log("Device and power notifications are not available; cameras that come or go will not "
            "be seen");
        manager->UnregisterNotifications();
        manager->m_notificationStatus = zantoFailure;
      }
      return TRUE;
    case WM_CLOSE:
      manager->UnregisterNotifications();
      DestroyWindow(window);
      return TRUE;
    case WM_DESTROY:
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

void Manager::OnWindowDeviceChange(WPARAM code, LPARAM data) {
  const auto* record = reinterpret_cast<const DEV_BROADCAST_DEVICEINTERFACE_W*>(data);
  const char16_t* path = nullptr;
  if (record && record->dbcc_devicetype == DBT_DEVTYP_DEVICEINTERFACE) path = record->dbcc_name;
  switch (code) {
    case DBT_DEVNODES_CHANGED:
      if (CheckDFUExistanceAndReport()) OnEventCallback(DFUDeviceConnected, nullptr);
      break;
    case DBT_DEVICEARRIVAL:
      if (CheckDFUExistanceAndReport()) {
        OnEventCallback(DFUDeviceConnected, nullptr);
      } else {
        OnEventCallback(DeviceConnected, path);
      }
      break;
    case DBT_DEVICEREMOVECOMPLETE:
      Sleep(kRemovalSettleMs);
      CheckDFUExistanceAndReport();
      OnEventCallback(DeviceDisconnected, path);
      break;
    default:
      break;
  }
}

DWORD WINAPI Manager::MessagesThread(LPVOID argument) {
  auto* manager = static_cast<Manager*>(argument);
  MSG msg{};
  // The queue exists before the start is reported, so a quit posted at once is not lost.
  PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE);
  SetEvent(manager->m_messagesThreadStarted);
  for (;;) {
    const BOOL got = GetMessageW(&msg, nullptr, 0, 0);
    if (got == -1) break;
    if (msg.message == kMessagesThreadQuit) break;
    if (msg.message == kFinishColorClose) manager->FinishPartClose(static_cast<int>(msg.wParam), 0);
    if (msg.message == kFinishDepthClose) manager->FinishPartClose(static_cast<int>(msg.wParam), 1);
  }
  return 0;
}

void Manager::FinishPartClose(int index, int part) {
  if (!AcquireCamera(index)) return;
  if (ZantoCameraObjects* slot = FindSlot(index)) {
    if (CameraStreams* streams = slot->Streams()) streams->FinishClose(part);
  }
  ReleaseCamera(index);
}
