/*
 * Runs callbacks once the outputs they depend on are finished, and lets callers wait for results.
 * Schedulers created on the same host storage form a group: the first becomes the master, and the
 * others use its maps, locks and task scheduler. MarkOutputs announces outputs as in progress,
 * RequestInputs attaches a callback to those still pending, and a later MarkOutputs with a final
 * status submits the callbacks that became due. Failures stay in failed_ for later requests until
 * the output is started again or a sync point covering it is destroyed. Sync points are signalled
 * separately, through SignalSyncPoint.
 */
#include "core/core/scheduler.h"

#include <cstring>
#include <new>
#include <string>

#include "core/logging/core_log.h"
#include "core/qvr_logging_service.h"
#include "core/qvr_status.h"
#include "platform/win32/handles.h"
#include "platform/win32/synch.h"

namespace qvrcore {

namespace {

constexpr const char* kSource = "corescheduler";
constexpr size_t kMaxWait = 64;

bool StartsWithInline(const char16_t* name) {
  static constexpr char kPrefix[] = "(inline)";
  if (!name) return false;
  // The prefix's terminator is left out of the count. A shorter name fails at its own terminator,
  // which matches no prefix character, so nothing past its end is read.
  for (size_t i = 0; i < sizeof kPrefix - 1; ++i) {
    if (name[i] != static_cast<char16_t>(kPrefix[i])) return false;
  }
  return true;
}

int LevelOf(qvrStatus sts) { return sts < 0 ? qvrlog::kError : qvrlog::kVerbose; }

}  // namespace

// ---- the scheduler

Scheduler::Scheduler(std::unique_ptr<SchedulerHost> host) : host_(std::move(host)), master_(this) {}

qvrStatus Scheduler::Create(std::unique_ptr<SchedulerHost> host, QVRBase** instance,
                            TaskSchedulerFactory factory) {
  if (!instance) return QVR_STATUS_HANDLE_INVALID;
  auto* scheduler = new (std::nothrow) Scheduler(std::move(host));
  if (!scheduler) {
    QVRCORE_CHECK_FAILED(kSource, "ss2");
    *instance = nullptr;
    return QVR_STATUS_ALLOC_FAILED;
  }
  *instance = static_cast<QVRScheduler*>(scheduler);
  // Init can fail after it has put this scheduler in the host's storage; the destructor reached
  // through Release takes it out again.
  const qvrStatus sts = scheduler->Init(factory);
  if (sts < 0) {
    // A group without a task scheduler could run no task: hand out nothing.
    scheduler->Release();
    *instance = nullptr;
  }
  return sts;
}

void** Scheduler::LocateMasterStorage() {
  if (!host_) {
    QVRCORE_CHECK_FAILED(kSource, "session");
    return nullptr;
  }
  return host_->LocateMasterStorage();
}

qvrStatus Scheduler::Init(TaskSchedulerFactory factory) {
  void** storage = LocateMasterStorage();
  if (storage && *storage) {
    // The storage holds a QVRScheduler pointer as void*, so it must be cast back to that type
    // before the step down to Scheduler. Joining raises members_ but takes no reference on the
    // master.
    master_ = static_cast<Scheduler*>(static_cast<QVRScheduler*>(*storage));
    std::lock_guard<std::recursive_mutex> lock(master_->outputLock_);
    ++master_->members_;
    return QVR_STATUS_NO_ERROR;
  }
  if (storage) *storage = static_cast<QVRScheduler*>(this);
  master_ = this;
  members_ = 1;
  taskScheduler_ = factory();
  if (!taskScheduler_) {
    QVRCORE_CHECK_FAILED(kSource, "task_scheduler");
    return QVR_STATUS_ALLOC_FAILED;
  }
  return QVR_STATUS_NO_ERROR;
}

Scheduler::~Scheduler() {
  QVRCORE_LOG(qvrlog::kDebug, kSource, "this = %p", static_cast<void*>(this));
  void** storage = LocateMasterStorage();
  bool last;
  {
    // The block ends the lock before the teardown, because the mutex may belong to the very object
    // being destroyed.
    std::lock_guard<std::recursive_mutex> lock(master_->outputLock_);
    last = --master_->members_ == 0;
  }
  if (last) {
    if (storage && *storage == static_cast<QVRScheduler*>(this)) *storage = nullptr;
    taskScheduler_.reset();
  }
}

QVRBase* Scheduler::QueryInstance(int cuid) {
  if (cuid == QVRScheduler::CUID || cuid == QVRScheduler::CUID2 || cuid == 0) {
    return static_cast<QVRScheduler*>(this);
  }
  if (cuid == QVRSchedulerService::CUID) return static_cast<QVRSchedulerService*>(this);
  if (cuid == QVRAddRef::CUID) return reinterpret_cast<QVRBase*>(static_cast<QVRAddRef*>(this));
  return nullptr;
}

void Scheduler::Release() {
  if (refs_.fetch_sub(1) == 1) delete this;
}

int Scheduler::AddRef() { return refs_.fetch_add(1) + 1; }

qvrStatus Scheduler::SetUserValue(int value) {
  userValue_ = value;
  return QVR_STATUS_NO_ERROR;
}

int Scheduler::QueryUserValue() { return userValue_; }

// A task whose name begins with "(inline)" runs on the calling thread before this returns; others
// go to the master's task scheduler. The task must not be null.
qvrStatus Scheduler::SubmitTask(Callback* task, qvrStatus sts) {
  const char16_t* name = task->QueryName();
  if (StartsWithInline(name)) {
    std::string text;
    if (LogEnabled(qvrlog::kTrace)) text = Narrow(name, TraceScope::kMaxName);
    TraceScope scope(qvrlog::kTrace, text.c_str());
    task->Run(sts);
    return QVR_STATUS_NO_ERROR;
  }
  std::string text;
  // The name is converted only when tracing is on, and text is declared before scope so that it
  // outlives it.
  if (LogEnabled(qvrlog::kTrace)) text = name ? "SubmitTask " + Narrow(name) : "SubmitTask";
  TraceScope scope(qvrlog::kTrace, text.c_str());
  TaskScheduler* tasks = master_->taskScheduler_.get();
  if (!tasks) return QVR_STATUS_FEATURE_UNSUPPORTED;
  return tasks->Execute(task, sts);
}

qvrStatus Scheduler::CreateSyncPoint(int n, void** outputs, QVRSyncPoint** sp) {
  if (!sp) {
    QVRCORE_CHECK_FAILED(kSource, "sp");
    return QVR_STATUS_HANDLE_INVALID;
  }
  if (n < 0) return QVR_STATUS_PARAM_UNSUPPORTED;
  if (n > 0 && !outputs) {
    QVRCORE_CHECK_FAILED(kSource, "outputs");
    return QVR_STATUS_HANDLE_INVALID;
  }
  auto* created = new (std::nothrow) SyncPoint(this, n, outputs);
  // CreateEventW returns null on failure, so a sync point without an event is treated like a
  // failed allocation.
  if (!created || !created->event_) {
    QVRCORE_CHECK_FAILED(kSource, "*sp");
    if (created) created->Release();
    *sp = nullptr;
    return QVR_STATUS_ALLOC_FAILED;
  }
  *sp = created;
  return QVR_STATUS_NO_ERROR;
}

qvrStatus Scheduler::MarkOutputs(int n, void** outputs, qvrStatus sts) {
  if (!outputs) {
    QVRCORE_CHECK_FAILED(kSource, "outputs");
    return QVR_STATUS_HANDLE_INVALID;
  }
  if (n < 0) return QVR_STATUS_PARAM_UNSUPPORTED;
  TraceScope scope(qvrlog::kVerbose, "MarkOutputs");
  Scheduler* m = master_;
  if (sts != QVR_STATUS_EXEC_INPROGRESS && sts != QVR_STATUS_NO_ERROR) {
    QVRCORE_LOG(qvrlog::kInfo, kSource, "MarkOutputs with sts=%d", sts);
  }
  if (LogEnabled(qvrlog::kVerbose)) {
    for (int i = 0; i < n; ++i) {
      if (outputs[i]) {
        QVRCORE_LOG(qvrlog::kVerbose, kSource, "output=%p, status=%d", outputs[i], sts);
      }
    }
  }

  if (sts == QVR_STATUS_EXEC_INPROGRESS) {
    {
      std::lock_guard<std::recursive_mutex> lock(m->outputLock_);
      for (int i = 0; i < n; ++i) {
        // An output that is already pending keeps its entry and the requests waiting on it.
        if (outputs[i]) m->pending_.try_emplace(outputs[i]);
      }
    }
    std::lock_guard<std::recursive_mutex> lock(m->statusLock_);
    for (int i = 0; i < n; ++i) {
      // A new run of the output clears the failure left by an earlier one, which new requests
      // would otherwise still receive.
      if (outputs[i]) m->failed_.erase(outputs[i]);
    }
    return QVR_STATUS_NO_ERROR;
  }

  if (sts < 0) {
    // The failure is stored before the entries leave pending_, so a RequestInputs that starts
    // after they are gone still finds it.
    std::lock_guard<std::recursive_mutex> lock(m->statusLock_);
    for (int i = 0; i < n; ++i) {
      if (outputs[i]) m->failed_[outputs[i]] = sts;
    }
  }

  std::lock_guard<std::recursive_mutex> lock(m->outputLock_);
  // Due callbacks are copied out first, because their requests are erased in the loop and an
  // inline task may change the maps while it runs.
  std::vector<Request> fire;
  for (int i = 0; i < n; ++i) {
    if (!outputs[i]) continue;
    auto entry = m->pending_.find(outputs[i]);
    if (entry == m->pending_.end()) continue;
    for (RequestList::iterator request : entry->second) {
      // A failure takes the callback at once and clears it, but the request stays until its last
      // output is done, since other pending entries still refer to it. For a request on A and B, A
      // failing leaves remaining at 1 and causes one submission; B then brings it to 0 and the
      // request is erased without a second one.
      if (sts < 0 && request->callback) {
        fire.push_back(*request);
        request->callback = nullptr;
      }
      if (--request->remaining == 0) {
        if (request->callback) fire.push_back(*request);
        m->requests_.erase(request);
      }
    }
    m->pending_.erase(entry);
  }
  // Submitted under the output lock: an inline task may come back into the scheduler.
  for (const Request& request : fire) {
    if (request.callback) SubmitTask(request.callback, sts);
  }
  return QVR_STATUS_NO_ERROR;
}

qvrStatus Scheduler::RequestInputs(int n, void** inputs, Callback* cb) {
  if (!cb) {
    QVRCORE_CHECK_FAILED(kSource, "cb");
    return QVR_STATUS_HANDLE_INVALID;
  }
  TraceScope scope(qvrlog::kVerbose, "RequestInputs");
  if (n == 0) return SubmitTask(cb, QVR_STATUS_NO_ERROR);
  if (n < 0) return QVR_STATUS_PARAM_UNSUPPORTED;
  if (!inputs) {
    QVRCORE_CHECK_FAILED(kSource, "inputs");
    return QVR_STATUS_HANDLE_INVALID;
  }
  Scheduler* m = master_;
  bool failed = false;
  qvrStatus failure = QVR_STATUS_NO_ERROR;
  {
    std::lock_guard<std::recursive_mutex> lock(m->statusLock_);
    // The first failed input in array order decides the status, and the callback is submitted with
    // it without waiting for the other inputs.
    for (int i = 0; i < n && !failed; ++i) {
      if (!inputs[i]) continue;
      auto found = m->failed_.find(inputs[i]);
      if (found != m->failed_.end()) {
        failed = true;
        failure = found->second;
      }
    }
  }
  if (failed) {
    SubmitTask(cb, failure);
    return QVR_STATUS_NO_ERROR;
  }

  // Held over the whole loop, so another thread cannot finish an output halfway and bring
  // remaining to zero while inputs are still being added.
  std::lock_guard<std::recursive_mutex> lock(m->outputLock_);
  RequestList::iterator request = m->requests_.end();
  for (int i = 0; i < n; ++i) {
    if (!inputs[i]) continue;
    auto entry = m->pending_.find(inputs[i]);
    if (entry == m->pending_.end()) continue;
    // The request is made at the first pending input; end() means there is none yet. Inputs
    // neither pending nor failed count as ready: with A pending, B finished and C pending,
    // remaining becomes 2. An input given twice is counted twice and listed twice, so the count
    // still comes out.
    if (request == m->requests_.end()) {
      request = m->requests_.insert(m->requests_.end(), Request{1, cb});
    } else {
      ++request->remaining;
    }
    entry->second.push_back(request);
  }
  if (request == m->requests_.end()) SubmitTask(cb, QVR_STATUS_NO_ERROR);
  return QVR_STATUS_NO_ERROR;
}

// ---- sync points

Scheduler::SyncPoint::SyncPoint(Scheduler* scheduler, int n, void** outputs)
    : scheduler_(scheduler),
      event_(CreateEventW(nullptr, TRUE, FALSE, nullptr)),
      status_(QVR_STATUS_EXEC_INPROGRESS) {
  // The event made above is manual-reset, so once signalled it also lets later waiters through.
  for (int i = 0; i < n; ++i) {
    if (outputs[i]) outputs_.push_back(outputs[i]);
  }
}

Scheduler::SyncPoint::~SyncPoint() {
  if (status_.load() == QVR_STATUS_EXEC_INPROGRESS) {
    QVRCORE_LOG(qvrlog::kFatal, kSource, "Attempt to delete SP before it was signaled!!!\n");
  }
  if (event_) CloseHandle(event_);
  Scheduler* m = scheduler_->master_;
  std::lock_guard<std::recursive_mutex> lock(m->statusLock_);
  // With the failure forgotten, a later request on the output counts it as ready unless it is
  // marked again.
  for (void* output : outputs_) m->failed_.erase(output);
}

QVRBase* Scheduler::SyncPoint::QueryInstance(int cuid) {
  // SynchronizeExINT uses kSyncPointClassId to recognise objects of this class before casting, so
  // no other implementation may answer to it.
  if (cuid == QVRSyncPoint::CUID || cuid == kSyncPointClassId || cuid == 0) {
    return static_cast<QVRSyncPoint*>(this);
  }
  if (cuid == QVRSyncPointService::CUID) return static_cast<QVRSyncPointService*>(this);
  if (cuid == QVRAddRef::CUID) return reinterpret_cast<QVRBase*>(static_cast<QVRAddRef*>(this));
  return nullptr;
}

void Scheduler::SyncPoint::Release() {
  if (refs_.fetch_sub(1) == 1) delete this;
}

int Scheduler::SyncPoint::AddRef() { return refs_.fetch_add(1) + 1; }

qvrStatus Scheduler::SyncPoint::SignalSyncPoint(qvrStatus sts) {
  TraceScope scope(qvrlog::kVerbose, "SignalSyncPoint");
  QVRCORE_LOG(qvrlog::kVerbose, kSource, "syncpoint = %p", static_cast<void*>(this));
  QVRCORE_LOG(LevelOf(sts), kSource, "sts = %d", sts);
  // The status has to be stored before the event is set, or a woken waiter could still read the
  // in-progress value.
  status_.store(sts);
  SetEvent(event_);
  return QVR_STATUS_NO_ERROR;
}

qvrStatus Scheduler::SyncPoint::Synchronize(int timeout) {
  TraceScope scope(qvrlog::kVerbose, "Synchronize");
  QVRCORE_LOG(qvrlog::kVerbose, kSource, "syncpoint = %p", static_cast<void*>(this));
  QVRCORE_LOG(qvrlog::kVerbose, kSource, "timeout = %d", timeout);
  if (!event_) return QVR_STATUS_HANDLE_INVALID;
  // Zero only polls and can return QVR_STATUS_EXEC_INPROGRESS. In the wait below, a timeout of -1
  // converts to INFINITE.
  if (timeout == 0) return status_.load();
  if (WaitForSingleObjectEx(event_, static_cast<DWORD>(timeout), FALSE) == WAIT_TIMEOUT) {
    QVRCORE_LOG(qvrlog::kError, kSource,
                "Function Scheduler::SyncPoint::Synchronize returned QVR_STATUS_EXEC_TIMEOUT = %s",
                QVRStatusText(QVR_STATUS_EXEC_TIMEOUT));
    return QVR_STATUS_EXEC_TIMEOUT;
  }
  return status_.load();
}

qvrStatus Scheduler::SyncPoint::SynchronizeExINT(int n, QVRSyncPoint* sps[], int m, void* events[],
                                                 int* idx, int timeout) {
  static constexpr const char* kUnsupported =
      "Function Scheduler::SyncPoint::SynchronizeExINT returned QVR_STATUS_PARAM_UNSUPPORTED = %s";
  TraceScope scope(qvrlog::kVerbose, "SynchronizeExINT");
  if (n < 0 || m < 0) return QVR_STATUS_PARAM_UNSUPPORTED;
  if ((n > 0 && !sps) || (m > 0 && !events)) {
    QVRCORE_CHECK_FAILED(kSource, n > 0 && !sps ? "sps" : "events");
    return QVR_STATUS_HANDLE_INVALID;
  }
  if (LogEnabled(qvrlog::kVerbose)) {
    for (int i = 0; i < n; ++i) {
      if (sps[i]) {
        QVRCORE_LOG(qvrlog::kVerbose, kSource, "sps[%d] = %p", i, static_cast<void*>(sps[i]));
      }
    }
    QVRCORE_LOG(qvrlog::kVerbose, kSource, "timeout = %d", timeout);
  }
  // WaitForMultipleObjectsEx takes at most 64 handles. Null entries count toward the limit too, so
  // the arrays below cannot overflow.
  if (static_cast<size_t>(n) + static_cast<size_t>(m) > kMaxWait) {
    QVRCORE_LOG(qvrlog::kError, kSource, kUnsupported, QVRStatusText(QVR_STATUS_PARAM_UNSUPPORTED));
    return QVR_STATUS_PARAM_UNSUPPORTED;
  }

  HANDLE handles[kMaxWait];
  SyncPoint* points[kMaxWait];
  DWORD count = 0;
  for (int i = 0; i < n; ++i) {
    // Null entries are skipped, so handles is packed: sync points first, events after them, with
    // points[k] matching handles[k].
    if (!sps[i]) continue;
    // Only this scheduler's sync points have an event to wait on.
    auto* point = static_cast<SyncPoint*>(
        static_cast<QVRSyncPoint*>(sps[i]->QueryInstance(kSyncPointClassId)));
    if (!point || !point->event_) {
      QVRCORE_LOG(qvrlog::kError, kSource, kUnsupported,
                  QVRStatusText(QVR_STATUS_PARAM_UNSUPPORTED));
      return QVR_STATUS_PARAM_UNSUPPORTED;
    }
    points[count] = point;
    handles[count++] = point->event_;
  }
  const DWORD pointCount = count;
  for (int l = 0; l < m; ++l) {
    if (events[l]) handles[count++] = events[l];
  }

  // With idx the wait ends at the first signalled object; without it all of them must be
  // signalled. An empty list makes the wait fail and ends in the unsupported status below.
  const DWORD result = WaitForMultipleObjectsEx(count, handles, idx ? FALSE : TRUE,
                                                static_cast<DWORD>(timeout), FALSE);
  if (result == WAIT_TIMEOUT) return QVR_STATUS_EXEC_TIMEOUT;
  DWORD k;
  if (result < WAIT_OBJECT_0 + count) {
    k = result - WAIT_OBJECT_0;
  } else if (result >= WAIT_ABANDONED_0 && result < WAIT_ABANDONED_0 + count) {
    k = result - WAIT_ABANDONED_0;
  } else {
    QVRCORE_LOG(qvrlog::kError, kSource, kUnsupported, QVRStatusText(QVR_STATUS_PARAM_UNSUPPORTED));
    return QVR_STATUS_PARAM_UNSUPPORTED;
  }

  if (idx) {
    if (k < pointCount) {
      // Position in sps, null entries counted.
      DWORD seen = 0;
      // For sps {A, null, B} handle 1 is B: A raises seen to 1, the null is passed over, and B
      // matches at i = 2.
      for (int i = 0; i < n; ++i) {
        if (!sps[i]) continue;
        if (seen++ == k) {
          *idx = i;
          break;
        }
      }
      const qvrStatus sts = points[k]->status_.load();
      QVRCORE_LOG(LevelOf(sts), kSource,
                  "Function Scheduler::SyncPoint::SynchronizeExINT returned "
                  "sps[i]->QueryInstance<SyncPoint>()->status = %s",
                  QVRStatusText(sts));
      return sts;
    }
    // Events continue the handle numbering after the points, but idx counts original positions.
    // With those three sps and events {null, E}, E is handle 2 and idx becomes 3 + 1 = 4.
    DWORD seen = pointCount;
    for (int l = 0; l < m; ++l) {
      if (!events[l]) continue;
      if (seen++ == k) {
        *idx = n + l;
        break;
      }
    }
    QVRCORE_LOG(qvrlog::kVerbose, kSource,
                "Function Scheduler::SyncPoint::SynchronizeExINT returned QVR_STATUS_NO_ERROR = %s",
                QVRStatusText(QVR_STATUS_NO_ERROR));
    return QVR_STATUS_NO_ERROR;
  }

  // After a wait for all, the first negative status in sps order is returned; events carry no
  // status.
  for (DWORD i = 0; i < pointCount; ++i) {
    const qvrStatus sts = points[i]->status_.load();
    if (sts < 0) {
      QVRCORE_LOG(qvrlog::kError, kSource,
                  "Function Scheduler::SyncPoint::SynchronizeExINT returned sts = %s",
                  QVRStatusText(sts));
      return sts;
    }
  }
  QVRCORE_LOG(qvrlog::kVerbose, kSource,
              "Function Scheduler::SyncPoint::SynchronizeExINT returned QVR_STATUS_NO_ERROR = %s",
              QVRStatusText(QVR_STATUS_NO_ERROR));
  return QVR_STATUS_NO_ERROR;
}

qvrStatus Scheduler::SyncPoint::QueryOutputStatus(void* output) {
  if (!event_) return QVR_STATUS_HANDLE_INVALID;
  Scheduler* m = scheduler_->master_;
  std::lock_guard<std::recursive_mutex> lock(m->statusLock_);
  auto found = m->failed_.find(output);
  // A failure recorded for the output itself goes before the status of the sync point as a whole.
  return found != m->failed_.end() ? found->second : status_.load();
}

}  // namespace qvrcore
