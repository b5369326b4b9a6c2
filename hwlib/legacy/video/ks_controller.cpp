#include "hwlib/legacy/video/ks_controller.h"

#include <mutex>

#include "hwlib/legacy/base/bounded_format.h"
#include "hwlib/legacy/base/log_service.h"
#include "hwlib/legacy/base/named_thread.h"
#include "platform/ks/ks.h"
#include "platform/ks/ksmedia.h"

namespace {

constexpr ULONG kGetFlags = KSPROPERTY_TYPE_GET | KSPROPERTY_TYPE_TOPOLOGY;
constexpr ULONG kSetFlags = KSPROPERTY_TYPE_SET | KSPROPERTY_TYPE_TOPOLOGY;
constexpr DWORD kStartLimitMs = 5000;

// The process-wide controller.
struct Controller {
  std::mutex mutex;  // guards the fields below
  HANDLE thread = nullptr;
  DWORD threadId = 0;
  uint64_t generation = 0;  // of the current thread; a replaced thread ends after its request
  unsigned long started = 0;
};
Controller& State() {
  static Controller* const state = new Controller;  // threads may outlive static destruction
  return *state;
}

std::mutex& RestartLock() {
  static std::mutex* const lock = new std::mutex;  // one start at a time
  return *lock;
}

bool IsCurrent(uint64_t generation) {
  std::lock_guard<std::mutex> lock(State().mutex);
  return State().generation == generation;
}

struct ThreadStart {
  HANDLE started;
  uint64_t generation;
};

// One get or set of 8 or 16 bits on the request's node.
template <class T>
bool SendTyped(KsControlRequest& r, T& value) {
  if (!r.haveSource) return false;
  if (!r.node) {
    // A unit without an extension node reads 0 and takes every write.
    if (r.operation == KsControlRequest::kGet) value = 0;
    return true;
  }
  platform::ComPtr<IKsControl> control;
  if (FAILED(r.node->QueryInterface(IID_PPV_ARGS(&control)))) return false;
  KSP_NODE property{};
  property.Property.Set = r.set;
  property.Property.Id = static_cast<ULONG>(r.control);
  property.Property.Flags = r.operation == KsControlRequest::kGet ? kGetFlags : kSetFlags;
  property.NodeId = r.nodeId;
  ZantoLog(LogLevel_Debug, "Starting KSProperty");
  ULONG returned = 0;
  const HRESULT hr = control->KsProperty(reinterpret_cast<PKSPROPERTY>(&property), sizeof(property),
                                         &value, sizeof(T), &returned);
  control.Reset();
  ZantoLog(LogLevel_Debug, "KSProperty usage ended");
  return hr >= 0;
}

void Execute(KsControlRequest& r) {
  bool ok = false;
  unsigned short value = r.value;
  if (r.width == KsControlRequest::k8) {
    unsigned char v = static_cast<unsigned char>(value);
    ok = SendTyped(r, v);
    value = v;
  } else {
    unsigned short v = value;
    ok = SendTyped(r, v);
    value = v;
  }
  bool expected = false;
  if (!r.finished.compare_exchange_strong(expected, true)) return;  // given up on already
  if (r.operation == KsControlRequest::kGet) r.value = ok ? value : 0;
  r.result = ok ? zantoSuccess : zantoFailure;
  SetEvent(r.done);
}

using Holder = std::shared_ptr<KsControlRequest>;

DWORD WINAPI ControllerThread(LPVOID raw) {
  const ThreadStart start = *static_cast<ThreadStart*>(raw);
  delete static_cast<ThreadStart*>(raw);
  MSG msg;
  PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE);  // the queue exists before anyone posts
  SetEvent(start.started);
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
    if (!msg.wParam) continue;
    std::unique_ptr<Holder> holder(reinterpret_cast<Holder*>(msg.wParam));
    if (!IsCurrent(start.generation)) break;  // replaced: the caller posts to the new thread
    if (!(*holder)->finished.load()) Execute(**holder);
    holder.reset();
    if (!IsCurrent(start.generation)) break;  // replaced while its request hung
  }
  // Requests still queued belong to callers that have posted them anew elsewhere.
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    if (msg.message == WM_NULL && msg.wParam) delete reinterpret_cast<Holder*>(msg.wParam);
  }
  return 0;
}

// Starts a thread and makes it the current one; returns once it serves its queue.
void StartThread() {
  HANDLE started = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  if (!started) return;
  uint64_t generation;
  {
    std::lock_guard<std::mutex> lock(State().mutex);
    generation = ++State().generation;
  }
  DWORD id = 0;
  HANDLE thread = StartNamedThread(ControllerThread, new ThreadStart{started, generation},
                                   ks_controller::kThreadName, &id);
  if (thread) {
    {
      std::lock_guard<std::mutex> lock(State().mutex);
      if (State().thread) CloseHandle(State().thread);  // the abandoned thread runs on alone
      State().thread = thread;
      State().threadId = id;
      ++State().started;
    }
    // Bounded: a thread that never comes up leaves its requests to time out and retry.
    WaitForSingleObject(started, kStartLimitMs);
  }
  CloseHandle(started);
}

// Replaces the thread a timed-out request was posted to, unless another caller did already.
void Restart(uint64_t postedGeneration) {
  std::lock_guard<std::mutex> restart(RestartLock());
  if (!IsCurrent(postedGeneration)) return;
  StartThread();
}

}  // namespace

KsControlRequest::KsControlRequest() : done(CreateEventW(nullptr, FALSE, FALSE, nullptr)) {}

KsControlRequest::~KsControlRequest() {
  if (done) CloseHandle(done);
}

namespace ks_controller {

void Start() {
  std::lock_guard<std::mutex> restart(RestartLock());
  {
    std::lock_guard<std::mutex> lock(State().mutex);
    if (State().thread) return;
  }
  StartThread();
}

void Stop() {
  std::lock_guard<std::mutex> restart(RestartLock());
  HANDLE thread;
  DWORD id;
  {
    std::lock_guard<std::mutex> lock(State().mutex);
    thread = State().thread;
    id = State().threadId;
    State().thread = nullptr;
    State().threadId = 0;
    ++State().generation;  // a thread inside a hung request ends once the call returns
  }
  if (!thread) return;
  PostThreadMessageW(id, WM_QUIT, 0, 0);
  WaitForSingleObject(thread, kAttemptMs);
  CloseHandle(thread);
}

void Run(const std::shared_ptr<KsControlRequest>& request, const char* stuckText) {
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    DWORD threadId;
    uint64_t generation;
    {
      std::lock_guard<std::mutex> lock(State().mutex);
      threadId = State().threadId;
      generation = State().generation;
    }
    auto* holder = new Holder(request);
    if (!threadId || !PostThreadMessageW(threadId, WM_NULL, reinterpret_cast<WPARAM>(holder), 0))
      delete holder;
    if (WaitForSingleObject(request->done, kAttemptMs) == WAIT_OBJECT_0) return;
    if (request->finished.load()) {
      // Answered right at the limit: its thread is between claiming and signalling.
      WaitForSingleObject(request->done, kAttemptMs);
      return;
    }
    ZantoLog(LogLevel_Debug, stuckText);
    Restart(generation);
  }
  bool expected = false;
  if (request->finished.compare_exchange_strong(expected, true)) {
    request->result = zantoFailure;
    if (request->operation == KsControlRequest::kGet) request->value = 0;
  } else {
    WaitForSingleObject(request->done, kAttemptMs);
    return;
  }
  ZantoLog(LogLevel_Debug,
           FormatBounded("KsProperty didn't succeeded after %d retries", kAttempts));
}

DWORD CurrentThreadId() {
  std::lock_guard<std::mutex> lock(State().mutex);
  return State().threadId;
}

unsigned long ThreadsStarted() {
  std::lock_guard<std::mutex> lock(State().mutex);
  return State().started;
}

}  // namespace ks_controller
