// Watches the camera service through the service control manager's status notifications and
// hands every change to running or stopped, as its notify mask, to a handler on a thread of its
// own. The first notification after start (the state the service is already in) is not handed
// over.
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

#include "platform/scm/winsvc.h"
#include "platform/win32/handles.h"

namespace TessaviewCam {

class ServiceStatusMonitor {
 public:
  using Handler = std::function<void(unsigned long)>;

  // Raises std::runtime_error when the manager or the service cannot be opened.
  explicit ServiceStatusMonitor(Handler handler);
  // Stops watching; waits for the monitor thread and for hand-overs still running.
  ~ServiceStatusMonitor();
  ServiceStatusMonitor(const ServiceStatusMonitor&) = delete;
  ServiceStatusMonitor& operator=(const ServiceStatusMonitor&) = delete;

  static constexpr char kServiceName[] = "TessaviewNox";
  static constexpr char kWakeEventName[] = "Finished handling callback event";

 private:
  // Hand-overs in flight, shared with their detached threads so that none touches the monitor.
  struct HandOvers {
    std::mutex lock;
    std::condition_variable done;
    int running = 0;
  };

  static DWORD ThreadMain(LPVOID self);
  static void OnNotify(PVOID notify);
  static void OnWake(ULONG_PTR);
  void Loop();
  void HandOver(DWORD mask);

  Handler handler_;
  std::atomic<bool> running_{true};
  // Shared by name with every other monitor of the session: it may be signalled by others, so
  // a wake counts only when our own callback ran.
  HANDLE wakeEvent_ = nullptr;
  SERVICE_NOTIFYA notify_{};
  HANDLE thread_ = nullptr;
  SC_HANDLE serviceHandle_ = nullptr;
  bool firstNotification_ = true;  // monitor thread only, as the two below
  bool delivered_ = false;
  DWORD deliveredMask_ = 0;
  std::shared_ptr<HandOvers> handOvers_ = std::make_shared<HandOvers>();
};

}  // namespace TessaviewCam
