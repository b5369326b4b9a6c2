// The manager's two threads: the message pump with its hidden window, which receives the device
// and power notifications and runs their handling, and the messages thread, which finishes part
// closes.
#include "hwlib/legacy/base/bounded_format.h"
#include "hwlib/legacy/base/log_service.h"
#include "hwlib/legacy/base/named_thread.h"
#include "hwlib/legacy/device/manager.h"

namespace {

constexpr DWORD kThreadStartWaitMs = 2000;
constexpr UINT kFinishColorClose = 0;
constexpr UINT kFinishDepthClose = 1;
constexpr UINT kMessagesThreadQuit = 255;

void Log(const std::string& text) { ZantoLog(LogLevel_Debug, text); }

}  // namespace

// Both threads are started before either is waited for, so they come up side by side; with a limit
// of 2000 ms each, the two waits take about 4 s at worst. A failure of one does not skip the check
// of the other, so the log names each thread that did not start.
TZANTO_STATUS Manager::BeginThreads() {
  TZANTO_STATUS result = zantoSuccess;
  // Reset before the pump thread exists; a later reset could wipe out a failure that
  // OnNotificationsUnavailable has already stored.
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
  // Two running threads are not enough for success: if the notifications could not be set up, that
  // failure is what the caller gets.
  if (result == zantoSuccess) result = m_notificationStatus;
  return result;
}

DWORD WINAPI Manager::MessagePumpThread(LPVOID argument) {
  auto* manager = static_cast<Manager*>(argument);
  RunNotificationWindow(*manager, &Manager::ManagerWindowProc, manager->m_window,
                        manager->m_pumpThreadStarted);
  return 0;
}

void Manager::LogNotificationFailure(Failure failure, DWORD) {
  switch (failure) {
    case Failure::RegisterClass:
      Log("RegisterClass failed\n");
      break;
    case Failure::CreateWindow:
      Log("CreateWindow failed\n");
      break;
    case Failure::DeviceNotifications:
      Log("register UVC events Failed!\n");
      break;
    case Failure::PowerNotification:
      Log("Failed to register for notification of power scheme changes!\n");
      break;
  }
}

void Manager::OnNotificationsUnavailable() {
  Log("Device and power notifications are not available; cameras that come or go will not be "
      "seen");
  m_notificationStatus = zantoFailure;
}

// A window procedure is a plain function with no object passed in, so the manager comes from
// Current().
LRESULT Manager::ManagerWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  return DispatchNotificationMessage(Current(), window, message, wParam, lParam);
}

DWORD WINAPI Manager::MessagesThread(LPVOID argument) {
  auto* manager = static_cast<Manager*>(argument);
  MSG msg{};
  // The queue exists before the start is reported, so a quit posted at once is not lost.
  PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE);
  SetEvent(manager->m_messagesThreadStarted);
  for (;;) {
    const BOOL got = GetMessageW(&msg, nullptr, 0, 0);
    // On an error GetMessageW has not filled msg, so the loop ends before its fields are read.
    if (got == -1) break;
    if (msg.message == kMessagesThreadQuit) break;
    // The message number picks the part and wParam carries the slot index.
    if (msg.message == kFinishColorClose) manager->FinishPartClose(static_cast<int>(msg.wParam), 0);
    if (msg.message == kFinishDepthClose) manager->FinishPartClose(static_cast<int>(msg.wParam), 1);
  }
  return 0;
}

// The slot is held from AcquireCamera to ReleaseCamera, and the release also runs when the slot or
// its streams are gone. Part 0 is colour and 1 is depth here, unlike the 1 and 2 of the part
// waits.
void Manager::FinishPartClose(int index, int part) {
  if (!AcquireCamera(index)) return;
  if (ZantoCameraObjects* slot = FindSlot(index)) {
    if (CameraStreams* streams = slot->Streams()) streams->FinishClose(part);
  }
  ReleaseCamera(index);
}
