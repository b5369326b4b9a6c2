// The manager's two threads: the message pump with its hidden window, which receives the device
// and power notifications and runs their handling, and the messages thread.
#include "hwlib/base/log_service.h"
#include "hwlib/base/thread_start_helper.h"
#include "hwlib/api/device/manager.h"

using namespace Zanto;

namespace {

// The number a thread message must carry to end the loop in MessagesThreadProc.
constexpr UINT kMessagesThreadQuit = 255;

}  // namespace

// Starts both threads before waiting for either, so their start-up overlaps; the two waits run one
// after the other, and the call can therefore block for up to twice kThreadStartWaitMs. A missed
// start does not skip the second wait, so each thread that fails to report gets its own log line.
// The handles and ids stay in the members on failure too.
TZANTO_STATUS Manager::BeginThreads() {
  TZANTO_STATUS result = zantoSuccess;
  // Cleared before the pump thread exists, so that a failure recorded while it starts is not
  // overwritten.
  m_notificationStatus = zantoSuccess;
  ThreadStartHelper::ThreadInfo pump = ThreadStartHelper::BeginNamed<Manager*>(
      "Zanto_MessagePump", &Manager::MessagePumpThreadProc, this);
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
    // Reached only when both threads reported in time; a start timeout keeps its own zantoFailure.
    result = m_notificationStatus;
  }
  return result;
}

void Manager::MessagePumpThreadProc(Manager* manager) {
  // The ready event handed over here is the one BeginThreads waits on.
  RunNotificationWindow(*manager, &Manager::ManagerWindowProc, manager->m_window,
                        manager->m_MessagePumpReady);
}

// The severity falls with the step: a missing class or window is an error, missing device
// notifications a warning, a missing power notification only information. lastError is printed for
// the first two alone.
void Manager::LogNotificationFailure(Failure failure, DWORD lastError) {
  switch (failure) {
    case Failure::RegisterClass:
      ZLOG_ERROR("RegisterClass failed, last error = " << lastError);
      break;
    case Failure::CreateWindow:
      ZLOG_ERROR("CreateWindow failed, last error = " << lastError);
      break;
    case Failure::DeviceNotifications:
      ZLOG_WARN("Register UVC events Failed!\n");
      break;
    case Failure::PowerNotification:
      ZLOG_INFO("Failed to register for notification of power scheme changes!\n");
      break;
  }
}

void Manager::OnNotificationsUnavailable() {
  ZLOG_ERROR(
      "Device and power notifications are not available; cameras that come or go "
      "will not be seen");
  // Only recorded here; BeginThreads turns it into its result after its waits.
  m_notificationStatus = zantoFailure;
}

LRESULT Manager::ManagerWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  // A window procedure has no parameter for its owner, so the manager comes from Current().
  return DispatchNotificationMessage(Current(), window, message, wParam, lParam);
}

void Manager::MessagesThreadProc(Manager* manager) {
  SetEvent(manager->m_MessagesThreadStarted);
  MSG msg{};
  for (;;) {
    // The null window filter lets through messages posted to the thread itself, which belong to no
    // window.
    GetMessageW(&msg, nullptr, 0, 0);
    if (msg.message == kMessagesThreadQuit) break;
    if (msg.message == kMessagesSyncLogNotification) manager->SyncLogNotification();
  }
}
