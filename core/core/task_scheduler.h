// Task schedulers: run the scheduler's callbacks inline in the submitting thread or, one after
// the other, on a worker thread of their own ("NumberThreads" 1).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "core/qvr_scheduler.h"

namespace qvrcore {

class TaskScheduler {
 public:
  virtual ~TaskScheduler() = default;
  // Runs task->Run(sts) now or later; never releases the task.
  virtual qvrStatus Execute(QVRSchedulerService::Callback* task, qvrStatus sts) = 0;
};

// Runs each task at once in the calling thread.
class FakeScheduler : public TaskScheduler {
 public:
  qvrStatus Execute(QVRSchedulerService::Callback* task, qvrStatus sts) override;
};

// Queues the tasks and runs them in order on one worker thread. Deleting it lets a running task
// finish and drops the queued ones; the queue outlives the scheduler while the worker still runs.
class PThreadScheduler : public TaskScheduler {
 public:
  // Use Create: the worker may fail to start.
  PThreadScheduler();
  ~PThreadScheduler() override;
  qvrStatus Execute(QVRSchedulerService::Callback* task, qvrStatus sts) override;

  // Null when the worker thread cannot be started.
  static std::unique_ptr<PThreadScheduler> Create();

  // Workers of any scheduler that have not ended yet.
  static int RunningWorkers();

  // How long the destructor waits for the worker before leaving it to end on its own.
  static constexpr unsigned kStopWaitMs = 1000;

 private:
  struct Shared;
  static uint32_t WorkerMain(void* parameter);

  std::shared_ptr<Shared> shared_;
  void* worker_ = nullptr;
};

// "Software\Kolva\TSSDK" "NumberThreads" (32-bit view) of 1 gives the worker thread; anything
// else, or no value, the inline scheduler. Null when the worker cannot be started.
std::unique_ptr<TaskScheduler> CreateTaskScheduler();

// The trace text of a running task: its name and " (Async execution)", or "Unknown Async task".
std::string TaskTraceText(const char16_t* name);

}  // namespace qvrcore
