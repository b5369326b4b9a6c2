// The process-wide "Zanto KS_Ctrl" thread that carries every get and set of an extension-unit
// control, and the request it carries. A kernel-streaming call can hang in the driver: the caller
// waits 500 ms for its request; when it does not complete, the thread is abandoned (it ends by
// itself once its call returns and touches nothing but its own request), a new one is started
// and the request is posted again, up to 10 attempts. Each request lives on the heap, shared by
// the caller and every thread it was posted to, so a late answer never reaches freed memory.
//
// Any thread may run requests; the controller's handle and id are replaced for all callers at a
// restart, one restart at a time.
#pragma once

#include <atomic>
#include <memory>

#include "hwlib/legacy/base/zanto_types.h"
#include "platform/com/unknwn.h"
#include "platform/win32/windows.h"

struct KsControlRequest {
  enum Operation { kSet = 0, kGet = 1 };
  enum Width { k8 = 0, k16 = 1 };

  KsControlRequest();
  ~KsControlRequest();
  KsControlRequest(const KsControlRequest&) = delete;
  KsControlRequest& operator=(const KsControlRequest&) = delete;

  // What the request addresses, copied in: the unit's set, its node (a reference) and index.
  GUID set{};
  platform::ComPtr<IUnknown> node;
  unsigned char nodeId = 0;
  bool haveSource = false;  // the unit was initialised; a get or set without it fails
  HANDLE done;              // auto-reset, closed with the last owner
  int operation = kGet;
  int control = 0;
  unsigned short value = 0;
  int width = k8;
  TZANTO_STATUS result = zantoFailure;
  std::atomic<bool> finished{false};  // the first completion wins; a later one is dropped
};

namespace ks_controller {

inline constexpr DWORD kAttemptMs = 500;
inline constexpr int kAttempts = 10;
inline constexpr const char* kThreadName = "Zanto KS_Ctrl";

// Starts a controller thread when none runs.
void Start();
// Asks the current thread to end and forgets it (a thread inside a hung call ends after it).
void Stop();
// Runs the request on the controller thread, restarting a hung one; `stuckText` is logged at
// each attempt that timed out. Fills result (and value for a get); 1010 after ten time-outs.
void Run(const std::shared_ptr<KsControlRequest>& request, const char* stuckText);
// For tests: the current thread's id (0 while none runs) and how many were started in all.
DWORD CurrentThreadId();
unsigned long ThreadsStarted();

}  // namespace ks_controller
