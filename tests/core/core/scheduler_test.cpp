/*
 * Drives the scheduler through its service interfaces. Outputs are plain addresses that are marked
 * in progress and later completed with a status; a request over inputs runs its callback when none
 * is pending any more or when one fails. An address that was never marked counts as ready, so
 * marking must come before the request. Sync points hold a status of their own, which is signalled
 * separately and which threads wait for, singly or in groups. Schedulers created over the same
 * storage word form a group that shares the master's work, and most tests use one scheduler over a
 * word of their own.
 */
#include "core/core/scheduler.h"

#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <thread>
#include <vector>

#include "core/qvr_status.h"
#include "platform/win32/handles.h"
#include "platform/win32/synch.h"
#include "tests/core/core/core_fixtures.h"
#include "tests/support/test_support.h"

namespace {

using coretest::RecordingLogger;
using coretest::Task;
using qvrcore::Scheduler;

// The session's storage word for the scheduler's record, as a test holds it.
struct StorageHost : qvrcore::SchedulerHost {
  // The word is borrowed and must outlive the group, since the last Release writes null into it.
  explicit StorageHost(void** word) : word(word) {}
  void** LocateMasterStorage() override { return word; }
  void** word;
};

// Owns one reference and drops it on destruction. Tests that release by hand set base to null
// afterwards, or the destructor would release a second time. The pointers from service and impl
// are borrowed.
struct SchedulerRef {
  QVRBase* base = nullptr;
  ~SchedulerRef() {
    if (base) base->Release();
  }
  QVRSchedulerService* service() {
    return static_cast<QVRSchedulerService*>(base->QueryInstance(QVRSchedulerService::CUID));
  }
  // QVRBase is reached through more than one interface of Scheduler, so the cast has to name the
  // QVRScheduler path first; a direct downcast would be ambiguous.
  Scheduler* impl() { return static_cast<Scheduler*>(static_cast<QVRScheduler*>(base)); }
};

struct SyncPointRef {
  QVRSyncPoint* sp = nullptr;
  ~SyncPointRef() {
    if (sp) sp->Release();
  }
  QVRSyncPointService* service() {
    return static_cast<QVRSyncPointService*>(sp->QueryInstance(QVRSyncPointService::CUID));
  }
  // Asks for the class id and not for an interface id, because the downcast is valid only for the
  // scheduler's own kind of sync point.
  Scheduler::SyncPoint* impl() {
    return static_cast<Scheduler::SyncPoint*>(
        static_cast<QVRSyncPoint*>(sp->QueryInstance(Scheduler::kSyncPointClassId)));
  }
};

class SchedulerTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(Scheduler::Create(std::make_unique<StorageHost>(&storage_), &scheduler_.base),
              QVR_STATUS_NO_ERROR);
    service_ = scheduler_.service();
  }
  void TearDown() override {
    // Drops the sync points while scheduler_ still holds its reference, which goes only when the
    // members are destroyed after TearDown.
    for (auto& sp : points_) sp.reset();
  }
  // The returned pointer is borrowed from points_. Tests reach the newest entry through
  // points_.back(), so they must fetch its service or impl before making another. The check is an
  // EXPECT because ASSERT cannot be used in a function that returns a value.
  QVRSyncPoint* MakeSyncPoint(std::vector<void*> outputs) {
    points_.push_back(std::make_unique<SyncPointRef>());
    EXPECT_EQ(service_->CreateSyncPoint(static_cast<int>(outputs.size()), outputs.data(),
                                        &points_.back()->sp),
              QVR_STATUS_NO_ERROR);
    return points_.back()->sp;
  }
  // Returns whether the marking was accepted, not sts: marking an output as failed with -201 still
  // returns 0.
  qvrStatus Mark(std::vector<void*> outputs, qvrStatus sts) {
    return service_->MarkOutputs(static_cast<int>(outputs.size()), outputs.data(), sts);
  }
  qvrStatus Request(std::vector<void*> inputs, Task* task) {
    return service_->RequestInputs(static_cast<int>(inputs.size()), inputs.data(), task);
  }

  // Declared before scheduler_, and so destroyed after it, because releasing the last scheduler
  // still writes here.
  void* storage_ = nullptr;
  SchedulerRef scheduler_;
  QVRSchedulerService* service_ = nullptr;
  std::vector<std::unique_ptr<SyncPointRef>> points_;
  // Only the addresses serve, as three distinct output keys. The values are not looked at.
  int a_ = 0, b_ = 0, c_ = 0;
  void* A = &a_;
  void* B = &b_;
  void* C = &c_;
};

// Compares addresses as void*, so each id must yield exactly the sub-object of its interface. Id 0
// stands for the main interface, and an id of another kind of object yields null.
TEST_F(SchedulerTest, InterfacesAreFoundByTheirIds) {
  QVRBase* base = scheduler_.base;
  struct Case {
    int id;
    void* expected;
  } cases[] = {
      {0, static_cast<QVRScheduler*>(scheduler_.impl())},
      {QVRScheduler::CUID, static_cast<QVRScheduler*>(scheduler_.impl())},
      {QVRScheduler::CUID2, static_cast<QVRScheduler*>(scheduler_.impl())},
      {QVRSchedulerService::CUID, static_cast<QVRSchedulerService*>(scheduler_.impl())},
      {QVRAddRef::CUID, static_cast<QVRAddRef*>(scheduler_.impl())},
      {QVRSyncPoint::CUID, nullptr},
      {0x12345678, nullptr},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(static_cast<void*>(base->QueryInstance(c.id)), c.expected) << std::hex << c.id;
    // Through the second sub-object the answer is the same.
    EXPECT_EQ(static_cast<void*>(service_->QueryInstance(c.id)), c.expected) << std::hex << c.id;
  }
  QVRSyncPoint* sp = MakeSyncPoint({A});
  Scheduler::SyncPoint* impl = points_.back()->impl();
  struct SpCase {
    int id;
    void* expected;
  } spCases[] = {
      {0, static_cast<QVRSyncPoint*>(impl)},
      {QVRSyncPoint::CUID, static_cast<QVRSyncPoint*>(impl)},
      {Scheduler::kSyncPointClassId, static_cast<QVRSyncPoint*>(impl)},
      {QVRSyncPointService::CUID, static_cast<QVRSyncPointService*>(impl)},
      {QVRAddRef::CUID, static_cast<QVRAddRef*>(impl)},
      {QVRScheduler::CUID, nullptr},
  };
  for (const SpCase& c : spCases) {
    EXPECT_EQ(static_cast<void*>(sp->QueryInstance(c.id)), c.expected) << std::hex << c.id;
  }
  // Pins the numbers themselves. The lookups above use the names and would still pass if an id
  // changed.
  EXPECT_EQ(QVRScheduler::CUID, 0x44454853);
  EXPECT_EQ(QVRSchedulerService::CUID, 0x32484353);
  EXPECT_EQ(QVRSyncPoint::CUID, 0x50534853);
  EXPECT_EQ(Scheduler::kSyncPointClassId, 0x324E5042);
  EXPECT_EQ(QVRSyncPointService::CUID, 0x314E5953);
  EXPECT_EQ(QVRAddRef::CUID, 0x53534142);
}

TEST_F(SchedulerTest, UserValueAndReferenceCount) {
  QVRScheduler* s = static_cast<QVRScheduler*>(scheduler_.base);
  EXPECT_EQ(s->QueryUserValue(), 0);
  EXPECT_EQ(s->SetUserValue(-7), QVR_STATUS_NO_ERROR);
  EXPECT_EQ(s->QueryUserValue(), -7);
  // QueryInstance returns the address of the QVRAddRef part itself, as the id test checks, so the
  // pointer is reinterpreted without adjustment.
  auto* addRef = reinterpret_cast<QVRAddRef*>(s->QueryInstance(QVRAddRef::CUID));
  // 2 is the creation's reference plus this one; the QueryInstance calls before it added none.
  EXPECT_EQ(addRef->AddRef(), 2);
  service_->Release();  // through the second sub-object: one reference left
  EXPECT_EQ(s->QueryUserValue(), -7);
}

TEST(SchedulerGroup, TheFirstIsMasterTheOthersShareItUntilTheLastGoes) {
  void* storage = nullptr;
  SchedulerRef master, member;
  ASSERT_EQ(Scheduler::Create(std::make_unique<StorageHost>(&storage), &master.base), 0);
  EXPECT_EQ(storage, static_cast<void*>(master.base));
  ASSERT_EQ(Scheduler::Create(std::make_unique<StorageHost>(&storage), &member.base), 0);
  EXPECT_EQ(member.impl()->master(), master.impl());
  EXPECT_EQ(master.impl()->master(), master.impl());

  // Work marked through one member is seen by the other.
  int out = 0;
  void* outputs[] = {&out};
  Task task;
  // The state of an output belongs to the group: the member marks it pending, the master's request
  // therefore waits, and the member's completion runs the callback.
  ASSERT_EQ(member.service()->MarkOutputs(1, outputs, QVR_STATUS_EXEC_INPROGRESS), 0);
  ASSERT_EQ(master.service()->RequestInputs(1, outputs, &task), 0);
  EXPECT_TRUE(task.Statuses().empty());
  ASSERT_EQ(member.service()->MarkOutputs(1, outputs, 0), 0);
  EXPECT_EQ(task.Statuses(), std::vector<qvrStatus>{0});

  member.base->Release();
  member.base = nullptr;
  // A member that leaves does not touch the word. Only the last release clears it, which lets the
  // next creation become a master.
  EXPECT_EQ(storage, static_cast<void*>(master.base));
  master.base->Release();
  master.base = nullptr;
  EXPECT_EQ(storage, nullptr);

  // The next creation starts a new group.
  SchedulerRef next;
  ASSERT_EQ(Scheduler::Create(std::make_unique<StorageHost>(&storage), &next.base), 0);
  EXPECT_EQ(next.impl()->master(), next.impl());
}

TEST(SchedulerGroup, WithoutASessionTheSchedulerIsItsOwnMaster) {
  RecordingLogger logger;
  SchedulerRef s;
  // A missing host is logged as an error but does not fail the creation.
  ASSERT_EQ(Scheduler::Create(nullptr, &s.base), 0);
  EXPECT_EQ(s.impl()->master(), s.impl());
  EXPECT_TRUE(logger.Has(qvrlog::kError, "failed on session", "corescheduler"));
  Task task;
  EXPECT_EQ(s.service()->RequestInputs(0, nullptr, &task), 0);
  EXPECT_EQ(task.Finished(), 1);
}

// Passed to Create as the factory, to make the scheduler's initialisation fail.
std::unique_ptr<qvrcore::TaskScheduler> NoTaskScheduler() { return nullptr; }

TEST(SchedulerGroup, AFailedInitHandsOutNothingAndFreesTheStorageWord) {
  RecordingLogger logger;
  void* storage = nullptr;
  QVRBase* instance = reinterpret_cast<QVRBase*>(&storage);  // not left as it was
  EXPECT_EQ(Scheduler::Create(std::make_unique<StorageHost>(&storage), &instance, &NoTaskScheduler),
            QVR_STATUS_ALLOC_FAILED);
  EXPECT_EQ(instance, nullptr);
  // If the word still named the failed scheduler, the next creation would join a master that no
  // longer exists.
  EXPECT_EQ(storage, nullptr);
  EXPECT_TRUE(logger.Has(qvrlog::kError, "failed on task_scheduler", "corescheduler"));
  // A later creation is a master with a task scheduler of its own.
  SchedulerRef s;
  ASSERT_EQ(Scheduler::Create(std::make_unique<StorageHost>(&storage), &s.base), 0);
  EXPECT_EQ(storage, static_cast<void*>(s.base));
  Task task;
  EXPECT_EQ(s.service()->RequestInputs(0, nullptr, &task), 0);
  EXPECT_EQ(task.Finished(), 1);
}

// ---- inputs and outputs

struct RequestCase {
  const char* name;
  // Before the request: outputs marked in progress, then outputs completed with a status.
  std::vector<int> pending;
  std::vector<std::pair<int, qvrStatus>> completedBefore;
  std::vector<int> inputs;  // -1 for a null entry
  // After the request, completions in order.
  std::vector<std::pair<int, qvrStatus>> completedAfter;
  std::vector<qvrStatus> runsBefore;  // runs right after the request
  std::vector<qvrStatus> runsAfter;   // all runs at the end
};

class RequestInputsCase : public SchedulerTest, public testing::WithParamInterface<RequestCase> {};

TEST_P(RequestInputsCase, TheCallbackRunsOnceWithTheRightStatus) {
  const RequestCase& c = GetParam();
  void* outs[] = {A, B, C};
  for (int i : c.pending) ASSERT_EQ(Mark({outs[i]}, QVR_STATUS_EXEC_INPROGRESS), 0);
  // A completion does not need an earlier in-progress mark: some cases store a failure or warning
  // for an output that was never pending.
  for (auto [i, sts] : c.completedBefore) ASSERT_EQ(Mark({outs[i]}, sts), 0);
  std::vector<void*> inputs;
  for (int i : c.inputs) inputs.push_back(i < 0 ? nullptr : outs[i]);
  Task task;
  EXPECT_EQ(Request(inputs, &task), QVR_STATUS_NO_ERROR);
  EXPECT_EQ(task.Statuses(), c.runsBefore);
  for (auto [i, sts] : c.completedAfter) ASSERT_EQ(Mark({outs[i]}, sts), 0);
  EXPECT_EQ(task.Statuses(), c.runsAfter);
}

// With B failed as -201 and C as -202, the inputs {A, C, B} report -202: the first failure in
// input order counts, not the first that happened. When all pending inputs succeed, the callback
// gets the status of the last completion, so 0 followed by 104 gives 104. A failure does not wait
// for the rest: -201 on A runs the callback while B is pending, and B's later 0 runs nothing.
INSTANTIATE_TEST_SUITE_P(
    Cases, RequestInputsCase,
    testing::Values(
        RequestCase{"unknown inputs run at once", {}, {}, {0, 1}, {}, {0}, {0}},
        RequestCase{"completed inputs run at once", {0}, {{0, 0}}, {0, -1}, {}, {0}, {0}},
        RequestCase{"failed input runs at once with its failure",
                    {},
                    {{1, -201}, {2, -202}},
                    {0, 2, 1},
                    {},
                    {-202},
                    {-202}},
        RequestCase{
            "waits for every pending input", {0, 1}, {}, {0, 1}, {{0, 0}, {1, 104}}, {}, {104}},
        RequestCase{"first failure runs it once, the second completion nothing",
                    {0, 1},
                    {},
                    {0, 1},
                    {{0, -201}, {1, 0}},
                    {},
                    {-201}},
        RequestCase{"the same pending output twice needs one completion",
                    {0},
                    {},
                    {0, 0},
                    {{0, 0}},
                    {},
                    {0}},
        RequestCase{"only pending inputs are awaited", {1}, {}, {0, -1, 1}, {{1, 0}}, {}, {0}},
        RequestCase{"marking in progress again clears a failure",
                    {2},
                    {{0, -201}, {0, QVR_STATUS_EXEC_INPROGRESS}},
                    {0},
                    {{0, 0}},
                    {},
                    {0}},
        RequestCase{"a warning completion is not a failure", {}, {{0, 101}}, {0}, {}, {0}, {0}}),
    [](const testing::TestParamInfo<RequestCase>& info) {
      return tstest::ReadableName(info.param.name);
    });

TEST_F(SchedulerTest, RequestWithNoInputsReturnsTheSubmissionsResult) {
  Task task;
  // A null array is accepted when the count is 0; with a count of 2 it is refused.
  EXPECT_EQ(service_->RequestInputs(0, nullptr, &task), QVR_STATUS_NO_ERROR);
  EXPECT_EQ(task.Statuses(), std::vector<qvrStatus>{0});
}

struct BadArgumentCase {
  const char* name;
  int call;  // 0 RequestInputs, 1 MarkOutputs, 2 CreateSyncPoint
  int n;
  bool nullArray;
  bool nullOther;  // callback or result pointer
  qvrStatus expected;
  const char* message;  // "" for none
};

class BadArguments : public SchedulerTest, public testing::WithParamInterface<BadArgumentCase> {};

TEST_P(BadArguments, AreRefusedWithAStatusAndChangeNothing) {
  const BadArgumentCase& c = GetParam();
  RecordingLogger logger;
  void* array[2] = {A, B};
  void** outputs = c.nullArray ? nullptr : array;
  Task task;
  // A recognisable address, to show that a refused CreateSyncPoint leaves the result as it was,
  // unlike Create, which sets it to null.
  QVRSyncPoint* sp = reinterpret_cast<QVRSyncPoint*>(&task);
  qvrStatus sts = 0;
  switch (c.call) {
    case 0:
      sts = service_->RequestInputs(c.n, outputs, c.nullOther ? nullptr : &task);
      break;
    case 1:
      // Marks in progress so that a call wrongly accepted would leave A pending and the probe
      // below would not run.
      sts = service_->MarkOutputs(c.n, outputs, QVR_STATUS_EXEC_INPROGRESS);
      break;
    case 2:
      sts = service_->CreateSyncPoint(c.n, outputs, c.nullOther ? nullptr : &sp);
      break;
  }
  EXPECT_EQ(sts, c.expected);
  EXPECT_TRUE(task.Statuses().empty());
  if (c.call == 2 && !c.nullOther) {
    EXPECT_EQ(sp, reinterpret_cast<QVRSyncPoint*>(&task));  // left as it was
  }
  if (*c.message) {
    EXPECT_TRUE(logger.Has(qvrlog::kError, c.message, "corescheduler"));
  }
  // Nothing was marked: a request over A runs at once.
  Task probe;
  EXPECT_EQ(Request({A}, &probe), 0);
  EXPECT_EQ(probe.Statuses(), std::vector<qvrStatus>{0});
}

// Null pointers give -101 with a logged message and negative counts give -2, for which no message
// is expected. MarkOutputs refuses a null array even with a count of 0, where RequestInputs would
// take it.
INSTANTIATE_TEST_SUITE_P(
    Cases, BadArguments,
    testing::Values(
        BadArgumentCase{"request null callback", 0, 1, false, true, -101, "failed on cb"},
        BadArgumentCase{"request negative count", 0, -1, false, false, -2, ""},
        BadArgumentCase{"request null array with a count", 0, 2, true, false, -101,
                        "failed on inputs"},
        BadArgumentCase{"mark null array", 1, 0, true, false, -101, "failed on outputs"},
        BadArgumentCase{"mark negative count", 1, -3, false, false, -2, ""},
        BadArgumentCase{"create null result", 2, 1, false, true, -101, "failed on sp"},
        BadArgumentCase{"create negative count", 2, -1, false, false, -2, ""},
        BadArgumentCase{"create null array with a count", 2, 2, true, false, -101,
                        "failed on outputs"}),
    [](const testing::TestParamInfo<BadArgumentCase>& info) {
      return tstest::ReadableName(info.param.name);
    });

TEST_F(SchedulerTest, AnInlineCallbackMayComeBackIntoTheScheduler) {
  Task second;
  Task first;
  // The callback runs on the stack of the Mark call that completed A, so the lock must let in the
  // thread that already holds it. Otherwise these two calls would hang.
  first.onRun = [&](qvrStatus) {
    // Inside the output lock of the completion that ran it.
    EXPECT_EQ(Mark({B}, QVR_STATUS_EXEC_INPROGRESS), 0);
    EXPECT_EQ(Request({B}, &second), 0);
  };
  ASSERT_EQ(Mark({A}, QVR_STATUS_EXEC_INPROGRESS), 0);
  ASSERT_EQ(Request({A}, &first), 0);
  ASSERT_EQ(Mark({A}, 0), 0);
  EXPECT_EQ(first.Finished(), 1);
  EXPECT_TRUE(second.Statuses().empty());
  // The request made inside the callback must have stayed registered for B, and now receives B's
  // own status, not that of A.
  ASSERT_EQ(Mark({B}, -301), 0);
  EXPECT_EQ(second.Statuses(), std::vector<qvrStatus>{-301});
}

// A name beginning with "(inline)" keeps the task in the submitting thread even though a worker
// exists. The number given to SubmitTask is the status the callback receives.
TEST(SchedulerSubmit, AnInlineNamedTaskRunsInTheSubmittingThreadBesideAWorker) {
  coretest::NumberThreadsScope worker(1);
  void* storage = nullptr;
  SchedulerRef s;
  ASSERT_EQ(Scheduler::Create(std::make_unique<StorageHost>(&storage), &s.base), 0);
  Task inlineTask(u"(inline) copy");
  Task queuedTask(u"copy");
  EXPECT_EQ(s.impl()->SubmitTask(&inlineTask, 7), 0);
  EXPECT_EQ(s.impl()->SubmitTask(&queuedTask, 8), 0);
  // The queued task runs on the worker, so its thread list may be read only after this wait. The
  // inline task was finished when SubmitTask returned.
  ASSERT_TRUE(queuedTask.WaitFinished(1));
  EXPECT_EQ(inlineTask.Threads(), std::vector<std::thread::id>{std::this_thread::get_id()});
  EXPECT_NE(queuedTask.Threads()[0], std::this_thread::get_id());
  EXPECT_EQ(inlineTask.Statuses(), std::vector<qvrStatus>{7});
}

TEST_F(SchedulerTest, SubmissionsAreTracedByName) {
  RecordingLogger logger(qvrlog::kTrace);
  Task named(u"read");
  Task unnamed(nullptr);
  Task inl(u"(inline)x");
  scheduler_.impl()->SubmitTask(&named, 0);
  scheduler_.impl()->SubmitTask(&unnamed, 0);
  scheduler_.impl()->SubmitTask(&inl, 0);
  // With no worker in play, the run is nested inside its SubmitTask scope. A task without a name
  // gets a fixed label, and an inline one opens just its own scope, with none for SubmitTask.
  EXPECT_EQ(
      logger.Scopes(),
      (std::vector<std::string>{
          "+5000 SubmitTask read", "+5000 read (Async execution)", "-5000 read (Async execution)",
          "-5000 SubmitTask read", "+5000 SubmitTask", "+5000 Unknown Async task",
          "-5000 Unknown Async task", "-5000 SubmitTask", "+5000 (inline)x", "-5000 (inline)x"}));
}

// ---- sync points

TEST_F(SchedulerTest, SynchronizeReturnsTheLastSignalledStatus) {
  QVRSyncPoint* sp = MakeSyncPoint({A, nullptr});
  // A time-out of 0 is a poll: an unsignalled sync point answers "in progress" and not "timed
  // out".
  EXPECT_EQ(sp->Synchronize(0), QVR_STATUS_EXEC_INPROGRESS);
  EXPECT_EQ(points_.back()->service()->SignalSyncPoint(104), 0);
  EXPECT_EQ(sp->Synchronize(0), 104);
  EXPECT_EQ(sp->Synchronize(-1), 104);
  // A sync point may be signalled again, and later waits see the newest status.
  EXPECT_EQ(points_.back()->service()->SignalSyncPoint(-201), 0);
  EXPECT_EQ(sp->Synchronize(1000), -201);
}

TEST_F(SchedulerTest, SynchronizeTimesOutOnTheClock) {
  tstest::TestClockScope clock;
  RecordingLogger logger;
  QVRSyncPoint* sp = MakeSyncPoint({A});
  auto result = std::async(std::launch::async, [&] { return sp->Synchronize(500); });
  // The clock may move only once the waiter is waiting. Advanced earlier, the 500 would be counted
  // from a later start and the wait would not end at the second step.
  ASSERT_TRUE(clock.WaitForPendingWaits(1));
  clock.Advance(499);
  // After 499 of 500 the wait must still stand. The 50 milliseconds of real time give a waiter
  // that woke too early the chance to show it.
  EXPECT_EQ(result.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
  clock.Advance(1);
  ASSERT_EQ(result.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(result.get(), QVR_STATUS_EXEC_TIMEOUT);
  EXPECT_TRUE(logger.Has(qvrlog::kError,
                         "Function Scheduler::SyncPoint::Synchronize returned "
                         "QVR_STATUS_EXEC_TIMEOUT = QVR_STATUS_EXEC_TIMEOUT (Operation time out)",
                         "corescheduler"));
}

TEST_F(SchedulerTest, ASignalWakesAWaiter) {
  QVRSyncPoint* sp = MakeSyncPoint({A});
  auto result = std::async(std::launch::async, [&] { return sp->Synchronize(-1); });
  // May run before or after the waiter blocks. Both orders end the wait, because a signal stays
  // set.
  EXPECT_EQ(points_.back()->service()->SignalSyncPoint(0), 0);
  ASSERT_EQ(result.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(result.get(), 0);
}

TEST_F(SchedulerTest, OutputStatusComesFromTheFailureMapThenTheSyncPoint) {
  QVRSyncPoint* sp = MakeSyncPoint({A, B});
  Scheduler::SyncPoint* impl = points_.back()->impl();
  ASSERT_EQ(Mark({A, B}, QVR_STATUS_EXEC_INPROGRESS), 0);
  // Sets the sync point's own status, apart from the failure that the next line stores for A. C
  // has no stored failure and so falls back to this -202.
  points_.back()->service()->SignalSyncPoint(-202);
  ASSERT_EQ(Mark({A}, -202), 0);
  EXPECT_EQ(impl->QueryOutputStatus(A), -202);
  EXPECT_EQ(impl->QueryOutputStatus(C), -202);  // the sync point's own status
  points_.back()->service()->SignalSyncPoint(0);
  EXPECT_EQ(impl->QueryOutputStatus(B), 0);
  // Signalling 0 changes the answer for B, but A's stored failure still goes first.
  EXPECT_EQ(impl->QueryOutputStatus(A), -202);
  // Destroying the sync point forgets its outputs' failures.
  sp->Release();
  points_.back()->sp = nullptr;
  Task task;
  // Were the failure still stored, the callback would get -202 here.
  ASSERT_EQ(Request({A}, &task), 0);
  EXPECT_EQ(task.Statuses(), std::vector<qvrStatus>{0});
}

TEST_F(SchedulerTest, ReleasingAnUnsignalledSyncPointLogsAndDestroysIt) {
  RecordingLogger logger;
  MakeSyncPoint({A});
  // Fatal is only the level of the logged line: the release goes through and the test runs on.
  points_.back()->sp->Release();
  points_.back()->sp = nullptr;
  EXPECT_TRUE(logger.Has(qvrlog::kFatal, "Attempt to delete SP before it was signaled!!!\n",
                         "corescheduler"));
  QVRSyncPoint* signalled = MakeSyncPoint({B});
  points_.back()->service()->SignalSyncPoint(0);
  auto* addRef = reinterpret_cast<QVRAddRef*>(signalled->QueryInstance(QVRAddRef::CUID));
  EXPECT_EQ(addRef->AddRef(), 2);
  signalled->Release();
  EXPECT_EQ(signalled->Synchronize(0), 0);  // still alive
  // The single fatal line comes from the first sync point. The second was signalled, and giving up
  // its extra reference logs nothing.
  int fatal = 0;
  for (auto& line : logger.Lines()) fatal += line.level == qvrlog::kFatal;
  EXPECT_EQ(fatal, 1);
}

// Entries of a SynchronizeExINT call: 'S' a sync point signalled with the status, 'U' an
// unsignalled one, 'n' a null entry; events 'E' set, 'e' unset, 'n' null.
struct WaitCase {
  const char* name;
  std::string sps;
  std::vector<qvrStatus> statuses;  // one per 'S'
  std::string events;
  bool any;
  int timeout;
  qvrStatus expected;
  int idx;  // expected index in wait-for-any mode
};

class SynchronizeMany : public SchedulerTest, public testing::WithParamInterface<WaitCase> {
 protected:
  // Only real handles are in events_; null entries go straight to the call's array. The base
  // TearDown has to be called by hand, since this override replaces it.
  void TearDown() override {
    for (HANDLE e : events_) CloseHandle(e);
    SchedulerTest::TearDown();
  }
  std::vector<HANDLE> events_;
};

TEST_P(SynchronizeMany, WaitsAndReportsAsTheEntriesSay) {
  const WaitCase& c = GetParam();
  std::vector<QVRSyncPoint*> sps;
  size_t s = 0;
  for (char k : c.sps) {
    if (k == 'n') {
      sps.push_back(nullptr);
      continue;
    }
    QVRSyncPoint* sp = MakeSyncPoint({});
    // s advances only at an 'S', so in "USS" with {5, 6} the second entry gets 5 and the third 6.
    if (k == 'S') points_.back()->service()->SignalSyncPoint(c.statuses[s++]);
    sps.push_back(sp);
  }
  std::vector<void*> events;
  for (char k : c.events) {
    if (k == 'n') {
      events.push_back(nullptr);
      continue;
    }
    // Manual-reset events, so a wait that sees one set does not consume it.
    events_.push_back(CreateEventW(nullptr, TRUE, k == 'E', nullptr));
    events.push_back(events_.back());
  }
  // The call is made on a signalled sync point outside the arrays. It does not count as an entry:
  // "SU" still times out although this one is signalled.
  QVRSyncPoint* any = MakeSyncPoint({});
  points_.back()->service()->SignalSyncPoint(0);
  int idx = -99;
  // A non-null index pointer selects waiting for any entry, and null selects waiting for all. In
  // the second mode idx keeps its -99.
  EXPECT_EQ(any->SynchronizeExINT(static_cast<int>(sps.size()), sps.data(),
                                  static_cast<int>(events.size()), events.data(),
                                  c.any ? &idx : nullptr, c.timeout),
            c.expected);
  EXPECT_EQ(idx, c.any ? c.idx : -99);
}

// Positions run through the sync points and on into the events, nulls included: in "nU" with "nE"
// the set event is number 3. Waiting for any returns the status of the entry found, or 0 for an
// event. Waiting for all returns the first error in entry order and turns a warning such as 104
// into 0. Nulls also count towards the limit of 64, so 60 + 1 + 4 = 65 entries are refused, and a
// call with nothing but nulls is refused as well.
INSTANTIATE_TEST_SUITE_P(
    Cases, SynchronizeMany,
    testing::Values(
        WaitCase{"all with a warning is no error", "SS", {0, 104}, "", false, 0, 0, -99},
        WaitCase{"all returns the first error", "SSS", {0, -201, -202}, "", false, 100, -201, -99},
        WaitCase{"all times out at 0 when one is unsignalled", "SU", {0}, "", false, 0, -303, -99},
        WaitCase{"all over sync points and a set event", "nS", {0}, "E", false, 0, 0, -99},
        WaitCase{"any counts null entries", "nS", {-203}, "", true, 0, -203, 1},
        WaitCase{"any finds the lowest signalled", "USS", {5, 6}, "", true, 0, 5, 1},
        WaitCase{"any extra event after the sync points", "UU", {}, "E", true, 0, 0, 2},
        WaitCase{"any extra event after nulls", "nU", {}, "nE", true, 0, 0, 3},
        WaitCase{"any times out at 0 with nothing signalled", "U", {}, "e", true, 0, -303, -99},
        WaitCase{"no entries at all fail", "nn", {}, "n", false, 0, -2, -99},
        WaitCase{"64 entries are accepted", std::string(63, 'n') + "S", {7}, "", true, 0, 7, 63},
        WaitCase{"65 entries with nulls are refused",
                 std::string(64, 'n') + "S",
                 {0},
                 "",
                 true,
                 0,
                 -2,
                 -99},
        WaitCase{"65 entries across both arrays are refused",
                 std::string(60, 'n') + "S",
                 {0},
                 "nnnnE",
                 false,
                 0,
                 -2,
                 -99}),
    [](const testing::TestParamInfo<WaitCase>& info) {
      return tstest::ReadableName(info.param.name);
    });

TEST_F(SchedulerTest, SynchronizeManyRefusesBadCountsAndForeignSyncPoints) {
  QVRSyncPoint* sp = MakeSyncPoint({});
  points_.back()->service()->SignalSyncPoint(0);
  int idx = -1;
  EXPECT_EQ(sp->SynchronizeExINT(-1, nullptr, 0, nullptr, &idx, 0), -2);
  EXPECT_EQ(sp->SynchronizeExINT(0, nullptr, -1, nullptr, &idx, 0), -2);
  EXPECT_EQ(sp->SynchronizeExINT(2, nullptr, 0, nullptr, &idx, 0), -101);
  EXPECT_EQ(sp->SynchronizeExINT(1, &sp, 1, nullptr, &idx, 0), -101);
  // A sync point that is not this scheduler's has nothing to wait on.
  struct Foreign : QVRSyncPoint {
    // Answers null to any id, so the scheduler cannot find its own class behind this pointer.
    QVRBase* QueryInstance(int) override { return nullptr; }
    void Release() override {}
    qvrStatus Synchronize(int) override { return 0; }
    qvrStatus SynchronizeExINT(int, QVRSyncPoint**, int, void**, int*, int) override { return 0; }
  } foreign;
  QVRSyncPoint* mixed[] = {sp, &foreign};
  // sp is signalled and alone would satisfy a wait for any, yet one foreign entry refuses the
  // whole call and idx stays at -1.
  EXPECT_EQ(sp->SynchronizeExINT(2, mixed, 0, nullptr, &idx, 0), -2);
  EXPECT_EQ(idx, -1);
}

TEST_F(SchedulerTest, SynchronizeManyWaitsForAnyOnTheClock) {
  tstest::TestClockScope clock;
  QVRSyncPoint* a = MakeSyncPoint({A});
  // Fetched now, because points_.back() means b after the next line.
  QVRSyncPointService* aService = points_.back()->service();
  QVRSyncPoint* b = MakeSyncPoint({B});
  QVRSyncPoint* both[] = {a, b};
  int idx = -1;
  auto result = std::async(std::launch::async,
                           [&] { return a->SynchronizeExINT(2, both, 0, nullptr, &idx, 2000); });
  ASSERT_TRUE(clock.WaitForPendingWaits(1));
  // Ends the wait without any movement of the clock; the failure is returned as the result, with
  // a's position 0.
  aService->SignalSyncPoint(-201);
  ASSERT_EQ(result.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(result.get(), -201);
  EXPECT_EQ(idx, 0);
  // b alone times out once the clock passes the time-out.
  QVRSyncPoint* onlyB[] = {b};
  auto timeout = std::async(
      std::launch::async, [&] { return b->SynchronizeExINT(1, onlyB, 0, nullptr, nullptr, 300); });
  // The second wait must be pending before the clock moves, or the 300 would start counting too
  // late.
  ASSERT_TRUE(clock.WaitForPendingWaits(1));
  clock.Advance(300);
  ASSERT_EQ(timeout.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(timeout.get(), QVR_STATUS_EXEC_TIMEOUT);
  // Signals b before TearDown releases it, since releasing an unsignalled sync point logs a fatal
  // line.
  points_.back()->service()->SignalSyncPoint(0);
}

// The producer and consumer order the camera module uses, on a worker scheduler, from many
// threads at once.
TEST(SchedulerThreads, ProducersAndConsumersOnTheWorker) {
  coretest::NumberThreadsScope worker(1);
  void* storage = nullptr;
  SchedulerRef s;
  ASSERT_EQ(Scheduler::Create(std::make_unique<StorageHost>(&storage), &s.base), 0);
  QVRSchedulerService* service = s.service();
  constexpr int kThreads = 4;
  constexpr int kRounds = 200;
  std::vector<std::unique_ptr<Task>> tasks;
  // One task per thread takes the callbacks of all that thread's rounds, so its run count can be
  // checked against kRounds.
  for (int t = 0; t < kThreads; ++t) tasks.push_back(std::make_unique<Task>());
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      // The same two addresses return as keys in each round of this thread, while other threads
      // have their own. Marking them in progress again starts the round afresh.
      int slots[2];
      for (int r = 0; r < kRounds; ++r) {
        void* outs[] = {&slots[0], &slots[1]};
        service->MarkOutputs(2, outs, QVR_STATUS_EXEC_INPROGRESS);
        QVRSyncPoint* sp = nullptr;
        service->CreateSyncPoint(2, outs, &sp);
        // Comes after the marking, so it finds both outputs pending, and before the producer
        // starts, so the completion triggers the callback.
        service->RequestInputs(2, outs, tasks[t].get());
        std::thread producer([&] {
          auto* signal =
              static_cast<QVRSyncPointService*>(sp->QueryInstance(QVRSyncPointService::CUID));
          // Rounds 0, 3, 6 and so on fail, which mixes both outcomes on the same addresses.
          const qvrStatus sts = r % 3 == 0 ? -201 : 0;
          // Signalled before the outputs are completed, so a callback that looks at the sync point
          // finds its status already set.
          signal->SignalSyncPoint(sts);
          service->MarkOutputs(2, outs, sts);
        });
        EXPECT_EQ(sp->Synchronize(-1), r % 3 == 0 ? -201 : 0);
        // The producer uses a pointer borrowed from sp, so it must have ended before the reference
        // is dropped.
        producer.join();
        sp->Release();
      }
    });
  }
  for (auto& thread : threads) thread.join();
  for (auto& task : tasks) {
    // Callbacks may still be queued on the worker after the producers have been joined, hence the
    // wait. The count must then be exactly 200: one run per round, though two outputs were
    // completed.
    ASSERT_TRUE(task->WaitFinished(kRounds));
    EXPECT_EQ(task->Statuses().size(), static_cast<size_t>(kRounds));
  }
}

TEST(SchedulerThreads, CreationsJoinOneGroup) {
  void* storage = nullptr;
  // Held for the whole test, so the word never empties and all 4 * 50 = 200 creations must join
  // this master and not start a group.
  SchedulerRef master;
  ASSERT_EQ(Scheduler::Create(std::make_unique<StorageHost>(&storage), &master.base), 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 50; ++i) {
        SchedulerRef member;
        ASSERT_EQ(Scheduler::Create(std::make_unique<StorageHost>(&storage), &member.base), 0);
        EXPECT_EQ(member.impl()->master(), master.impl());
        QVRSyncPoint* sp = nullptr;
        // A sync point without outputs may be created from a null array. It is signalled before
        // its release to avoid the fatal log line.
        ASSERT_EQ(member.service()->CreateSyncPoint(0, nullptr, &sp), 0);
        static_cast<QVRSyncPointService*>(sp->QueryInstance(QVRSyncPointService::CUID))
            ->SignalSyncPoint(0);
        sp->Release();
      }
    });
  }
  for (auto& thread : threads) thread.join();
  // The members that came and went have left the word pointing at the master.
  EXPECT_EQ(storage, static_cast<void*>(master.base));
}

}  // namespace
