#include "core/core/task_scheduler.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>

#include "core/logging/core_log.h"
#include "core/qvr_logging_service.h"
#include "core/qvr_status.h"
#include "platform/registry/winreg.h"
#include "platform/win32/synch.h"
#include "platform/win32/threads.h"

namespace qvrcore {

namespace {

void RunTraced(QVRSchedulerService::Callback* task, qvrStatus sts) {
  const char16_t* name = task->QueryName();
  std::string text;
  if (LogEnabled(qvrlog::kTrace)) text = TaskTraceText(name);
  TraceScope scope(qvrlog::kTrace, text.c_str());
  task->Run(sts);
}

}  // namespace

std::string TaskTraceText(const char16_t* name) {
  std::string text = name ? Narrow(name) + " (Async execution)" : "Unknown Async task";
  if (text.size() > TraceScope::kMaxName) text.resize(TraceScope::kMaxName);
  return text;
}

qvrStatus FakeScheduler::Execute(QVRSchedulerService::Callback* task, qvrStatus sts) {
  if (task) RunTraced(task, sts);
  return QVR_STATUS_NO_ERROR;
}

// Owned jointly by the scheduler and its worker, so that a worker still running a task after
// the destructor gave up waiting finds its queue, lock and condition intact.
struct PThreadScheduler::Shared {
  struct Entry {
    QVRSchedulerService::Callback* task;
    qvrStatus sts;
  };
  std::deque<Entry> queue;
  std::condition_variable wake;
  std::mutex lock;
  std::atomic<bool> stop{false};
};

namespace {
std::atomic<int> g_runningWorkers{0};
}  // namespace

PThreadScheduler::PThreadScheduler() : shared_(std::make_shared<Shared>()) {}

std::unique_ptr<PThreadScheduler> PThreadScheduler::Create() {
  auto scheduler = std::make_unique<PThreadScheduler>();
  // The worker holds its own reference, handed over only once the thread runs.
  auto* ref = new std::shared_ptr<Shared>(scheduler->shared_);
  g_runningWorkers.fetch_add(1);
  scheduler->worker_ = CreateThread(nullptr, 0, &PThreadScheduler::WorkerMain, ref, 0, nullptr);
  if (!scheduler->worker_) {
    g_runningWorkers.fetch_sub(1);
    delete ref;
    return nullptr;
  }
  return scheduler;
}

int PThreadScheduler::RunningWorkers() { return g_runningWorkers.load(); }

uint32_t PThreadScheduler::WorkerMain(void* parameter) {
  std::shared_ptr<Shared> shared = std::move(*static_cast<std::shared_ptr<Shared>*>(parameter));
  delete static_cast<std::shared_ptr<Shared>*>(parameter);
  for (;;) {
    Shared::Entry entry;
    {
      std::unique_lock<std::mutex> lock(shared->lock);
      shared->wake.wait(lock, [&] { return !shared->queue.empty(); });
      entry = shared->queue.front();
      shared->queue.pop_front();
    }
    if (entry.task) RunTraced(entry.task, entry.sts);
    if (shared->stop.load()) break;
  }
  shared.reset();
  g_runningWorkers.fetch_sub(1);
  return 0;
}

qvrStatus PThreadScheduler::Execute(QVRSchedulerService::Callback* task, qvrStatus sts) {
  {
    std::lock_guard<std::mutex> lock(shared_->lock);
    shared_->queue.push_back({task, sts});
  }
  shared_->wake.notify_one();
  return QVR_STATUS_NO_ERROR;
}

PThreadScheduler::~PThreadScheduler() {
  if (!worker_) return;
  shared_->stop.store(true);
  {
    std::lock_guard<std::mutex> lock(shared_->lock);
    shared_->queue.push_back({nullptr, 0});
  }
  shared_->wake.notify_one();
  // A worker that is still inside a long task after this keeps the shared state alive and
  // ends, without taking another entry, once the task returns.
  WaitForSingleObject(worker_, kStopWaitMs);
  CloseHandle(worker_);
}

std::unique_ptr<TaskScheduler> CreateTaskScheduler() {
  uint32_t threads = 0;
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Kolva\\TSSDK", 0, KEY_READ | KEY_WOW64_32KEY,
                    &key) == ERROR_SUCCESS) {
    // Any type is taken as a number; a value that does not fit in 32 bits selects nothing.
    uint32_t value = 0;
    DWORD size = sizeof value;
    if (RegQueryValueExW(key, u"NumberThreads", nullptr, nullptr, reinterpret_cast<BYTE*>(&value),
                         &size) == ERROR_SUCCESS) {
      threads = value;
    }
    RegCloseKey(key);
  }
  if (threads == 1) return PThreadScheduler::Create();
  return std::make_unique<FakeScheduler>();
}

}  // namespace qvrcore
