/*
 * Watches a Windows service for running and stopped states and passes each later notification to a
 * handler. One thread registers, waits alertably and receives the callback as an APC on itself; it
 * then runs the handler on a detached thread, so a slow handler does not delay the next
 * registration. The destructor stops the watching thread first, then waits for handlers still
 * running, through a counter the hand-over threads share.
 */
#include "service/isourceprovider/service_status_monitor.h"

#include <exception>
#include <stdexcept>
#include <string>
#include <thread>

#include "platform/win32/synch.h"
#include "platform/win32/threads.h"
#include "core/logging/log_utils.h"

namespace TessaviewCam {

namespace {

constexpr int kDebug = 10000;
constexpr int kInfo = 20000;
constexpr int kError = 40000;
// RUNNING is 0x8 and STOPPED 0x1, so a stop reaches the handler as mask 0x1.
constexpr DWORD kWatchedStates = SERVICE_NOTIFY_RUNNING | SERVICE_NOTIFY_STOPPED;
constexpr DWORD kWakeAccess = SYNCHRONIZE | EVENT_MODIFY_STATE;

// Set on hand-over threads: a monitor destroyed from one does not wait for itself.
thread_local bool t_inHandOver = false;

}  // namespace

// The destructor does not run when a constructor throws, so each failure path closes what was
// opened before it.
ServiceStatusMonitor::ServiceStatusMonitor(Handler handler) : handler_(std::move(handler)) {
  SC_HANDLE manager = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ENUMERATE_SERVICE);
  if (!manager) {
    throw std::runtime_error("Failed creating service control handler, errorcode : " +
                             std::to_string(GetLastError()));
  }
  serviceHandle_ = OpenServiceA(manager, kServiceName, SERVICE_QUERY_STATUS);
  // Saved before CloseServiceHandle, which may overwrite the last error.
  const DWORD openError = serviceHandle_ ? 0 : GetLastError();
  CloseServiceHandle(manager);
  if (!serviceHandle_) {
    throw std::runtime_error("Failed open nox service control handler, errorcode : " +
                             std::to_string(openError));
  }
  // The event is named, so monitors using the same name share one object. With no flags it resets
  // automatically, and one signal releases a single waiter.
  wakeEvent_ = CreateEventExA(nullptr, kWakeEventName, 0, kWakeAccess);
  if (!wakeEvent_) {
    const DWORD error = GetLastError();
    CloseServiceHandle(serviceHandle_);
    throw std::runtime_error("Failed creating the service status event, errorcode : " +
                             std::to_string(error));
  }
  notify_.dwVersion = SERVICE_NOTIFY_STATUS_CHANGE;
  notify_.pfnNotifyCallback = &ServiceStatusMonitor::OnNotify;
  notify_.pContext = this;
  // Started last, because Loop uses the handles and the filled notify_ at once.
  thread_ = CreateThread(nullptr, 0, &ServiceStatusMonitor::ThreadMain, this, 0, nullptr);
  if (!thread_) {
    const DWORD error = GetLastError();
    CloseHandle(wakeEvent_);
    CloseServiceHandle(serviceHandle_);
    throw std::runtime_error("Failed to start the service status thread, errorcode : " +
                             std::to_string(error));
  }
}

ServiceStatusMonitor::~ServiceStatusMonitor() {
  // Cleared before the wake, so Loop sees it when the wait returns.
  running_ = false;
  // Our own thread is woken with an APC: a signal on the shared event could wake another
  // monitor's wait instead and leave this join without an end.
  QueueUserAPC(&ServiceStatusMonitor::OnWake, thread_, 0);
  // The handles may be closed only after this wait, as Loop uses them until it returns. It also
  // means no new hand-over can start afterwards.
  WaitForSingleObject(thread_, INFINITE);
  CloseHandle(thread_);
  CloseHandle(wakeEvent_);
  CloseServiceHandle(serviceHandle_);
  // A hand-over still running must not outlive what its handler reaches.
  if (!t_inHandOver) {
    // A hand-over thread counts itself in running, so waiting here from one would never end.
    std::unique_lock<std::mutex> lock(handOvers_->lock);
    handOvers_->done.wait(lock, [this] { return handOvers_->running == 0; });
  }
}

DWORD ServiceStatusMonitor::ThreadMain(LPVOID self) {
  static_cast<ServiceStatusMonitor*>(self)->Loop();
  return 0;
}

// Runs on Loop's own thread, during its alertable wait, so the two delivery fields need no lock.
void ServiceStatusMonitor::OnNotify(PVOID parameter) {
  auto* notify = static_cast<SERVICE_NOTIFYA*>(parameter);
  auto* self = static_cast<ServiceStatusMonitor*>(notify->pContext);
  self->delivered_ = true;
  self->deliveredMask_ = notify->dwNotificationTriggered;
}

// Empty on purpose: the delivery of any APC already ends an alertable wait.
void ServiceStatusMonitor::OnWake(ULONG_PTR) {}

void ServiceStatusMonitor::Loop() {
  while (running_) {
    // A registration delivers one callback at most, so every pass registers anew.
    const DWORD error = NotifyServiceStatusChangeA(serviceHandle_, kWatchedStates, &notify_);
    if (error != ERROR_SUCCESS) {
      TSSDK_LOG(kError, "Failed to register Service status notifications, system error code : %lu",
                static_cast<unsigned long>(error));
      // Ends the watching for good, with no further hand-overs; the destructor's wait then returns
      // at once.
      return;
    }
    // Ends when our callback ran or shutdown woke us; anything else signalled the shared event
    // for another monitor, and our registration is still pending.
    while (running_ && !delivered_) WaitForSingleObjectEx(wakeEvent_, INFINITE, TRUE);
    if (!running_) return;
    delivered_ = false;
    // Registering while the service is already in a watched state reports that state at once. That
    // is no change, so the first delivery is not handed over.
    if (firstNotification_) {
      firstNotification_ = false;
      TSSDK_LOG_TEXT(kDebug, "Service status monitor armed");
      continue;
    }
    HandOver(deliveredMask_);
  }
}

void ServiceStatusMonitor::HandOver(DWORD mask) {
  // The new thread gets its own references to the counter and the handler and never touches this
  // monitor, which may be destroyed meanwhile.
  std::shared_ptr<HandOvers> handOvers = handOvers_;
  {
    std::lock_guard<std::mutex> lock(handOvers->lock);
    // Counted before the thread starts, so the destructor cannot see zero while a hand-over is on
    // its way.
    ++handOvers->running;
  }
  Handler handler = handler_;
  auto run = [handOvers, handler, mask] {
    t_inHandOver = true;
    try {
      handler(mask);
    } catch (const std::exception& e) {
      TSSDK_LOG(kError, "Service status hand-over failed: %s", e.what());
    } catch (...) {
      TSSDK_LOG_TEXT(kError, "Service status hand-over failed");
    }
    std::lock_guard<std::mutex> lock(handOvers->lock);
    --handOvers->running;
    handOvers->done.notify_all();
  };
  try {
    std::thread(run).detach();
  } catch (const std::system_error& e) {
    TSSDK_LOG(kError, "Service status hand-over not started: %s", e.what());
    std::lock_guard<std::mutex> lock(handOvers->lock);
    // Takes back the count for a thread that never ran; otherwise the destructor would wait
    // forever.
    --handOvers->running;
    handOvers->done.notify_all();
  }
  TSSDK_LOG(kInfo, "Service status 0x%lx handed over", static_cast<unsigned long>(mask));
}

}  // namespace TessaviewCam
