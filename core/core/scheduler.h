// The core's scheduler "Core Framework Scheduler" and its sync points. All schedulers of one
// session form a group around the first (the master), whose maps, locks and task scheduler every
// member uses.
#pragma once

#include <atomic>
#include <list>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "core/core/task_scheduler.h"
#include "core/qvr_scheduler.h"

namespace qvrcore {

// Where a scheduler group keeps its master: the session's storage word of the scheduler's
// built-in implementation. It must outlive every scheduler made with it.
class SchedulerHost {
 public:
  virtual ~SchedulerHost() = default;
  // The storage word, or null when the session has none.
  virtual void** LocateMasterStorage() = 0;
};

class Scheduler : public QVRScheduler, public QVRSchedulerService, public QVRAddRef {
 public:
  // The id of the implementation class of the scheduler's sync points.
  static constexpr int kSyncPointClassId =
      static_cast<int>(qvr::FourCharacterCode('B', 'P', 'N', '2'));

  class SyncPoint;

  using TaskSchedulerFactory = std::unique_ptr<TaskScheduler> (*)();

  // Makes a scheduler and joins (or starts) the group of `host`'s session; a new group gets its
  // task scheduler from `factory`. On failure *instance is null and nothing is left behind. A
  // null host makes a group of its own.
  static qvrStatus Create(std::unique_ptr<SchedulerHost> host, QVRBase** instance,
                          TaskSchedulerFactory factory = &CreateTaskScheduler);

  QVRBase* QueryInstance(int cuid) override;
  void Release() override;
  int AddRef() override;

  qvrStatus SetUserValue(int value) override;
  int QueryUserValue() override;

  qvrStatus RequestInputs(int n, void** inputs, Callback* cb) override;
  qvrStatus MarkOutputs(int n, void** outputs, qvrStatus sts) override;
  qvrStatus CreateSyncPoint(int n, void** outputs, QVRSyncPoint** sp) override;

  virtual ~Scheduler();
  // Runs the task inline when its name starts with "(inline)", else on the group's task
  // scheduler.
  virtual qvrStatus SubmitTask(Callback* task, qvrStatus sts);

  Scheduler* master() const { return master_; }

 private:
  struct Request {
    int remaining;
    Callback* callback;
  };
  using RequestList = std::list<Request>;

  explicit Scheduler(std::unique_ptr<SchedulerHost> host);
  qvrStatus Init(TaskSchedulerFactory factory);
  void** LocateMasterStorage();

  std::atomic<int> refs_{1};
  std::unique_ptr<SchedulerHost> host_;
  Scheduler* master_;
  int userValue_ = 0;
  std::recursive_mutex outputLock_;
  std::recursive_mutex statusLock_;
  int members_ = 0;
  RequestList requests_;
  std::unordered_map<void*, std::vector<RequestList::iterator>> pending_;
  std::unordered_map<void*, qvrStatus> failed_;
  std::unique_ptr<TaskScheduler> taskScheduler_;

  friend class SyncPoint;
};

class Scheduler::SyncPoint : public QVRSyncPoint, public QVRSyncPointService, public QVRAddRef {
 public:
  SyncPoint(Scheduler* scheduler, int n, void** outputs);

  QVRBase* QueryInstance(int cuid) override;
  void Release() override;
  int AddRef() override;

  qvrStatus Synchronize(int timeout) override;
  qvrStatus SynchronizeExINT(int n, QVRSyncPoint* sps[], int m, void* events[], int* idx,
                             int timeout) override;
  qvrStatus SignalSyncPoint(qvrStatus sts) override;

  virtual ~SyncPoint();
  // The output's failure recorded by the scheduler, else this sync point's status.
  virtual qvrStatus QueryOutputStatus(void* output);

 private:
  Scheduler* scheduler_;
  void* event_;
  std::atomic<qvrStatus> status_;
  std::vector<void*> outputs_;
  std::atomic<int> refs_{1};

  friend class Scheduler;
};

}  // namespace qvrcore
