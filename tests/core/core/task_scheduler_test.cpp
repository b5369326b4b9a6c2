/*
 * Checks how a task scheduler is chosen from a registry value and how the two kinds run their
 * tasks. CreateTaskScheduler gives either a PThreadScheduler, which queues tasks for one worker
 * thread, or a FakeScheduler, which runs the task inside Execute on the calling thread. The Task
 * fixture records the status and thread of its runs, and Hold and Open let a test park a run
 * halfway. The stop tests combine this with a test clock and delete the scheduler on another
 * thread, so that the destructor's wait for its worker can be seen, ended or made to run out.
 */
#include "core/core/task_scheduler.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <future>
#include <string>
#include <vector>

#include "core/qvr_status.h"
#include "tests/core/core/core_fixtures.h"
#include "tests/support/test_support.h"

namespace {

using coretest::SetSdkValue;
using coretest::Task;
using qvrcore::CreateTaskScheduler;
using qvrcore::FakeScheduler;
using qvrcore::PThreadScheduler;

struct ValueCase {
  const char* name;
  bool present;
  DWORD type;
  std::vector<uint8_t> data;
  REGSAM view;
  bool worker;
};

class TaskSchedulerChoice : public testing::TestWithParam<ValueCase> {};

TEST_P(TaskSchedulerChoice, OnlyTheNumberOneGivesTheWorker) {
  const ValueCase& c = GetParam();
  if (c.present) {
    // The size written is that of data, so a row can store fewer or more bytes than a DWORD has.
    // view picks the registry view that gets the value; the scheduler's choice looks in the 32-bit
    // one.
    SetSdkValue(u"NumberThreads", c.type, c.data.data(), static_cast<DWORD>(c.data.size()), c.view);
  }
  std::unique_ptr<qvrcore::TaskScheduler> scheduler = CreateTaskScheduler();
  ASSERT_TRUE(scheduler);
  // Both casts are checked, so that a scheduler of some third kind would fail in every row.
  EXPECT_EQ(dynamic_cast<PThreadScheduler*>(scheduler.get()) != nullptr, c.worker);
  EXPECT_EQ(dynamic_cast<FakeScheduler*>(scheduler.get()) != nullptr, !c.worker);
}

// The text row starts with the byte 49, the character 1, so it reads as 49 and not as the number
// 1.
INSTANTIATE_TEST_SUITE_P(
    Values, TaskSchedulerChoice,
    testing::Values(
        ValueCase{"no key", false, 0, {}, KEY_WOW64_32KEY, false},
        ValueCase{"dword 0", true, REG_DWORD, {0, 0, 0, 0}, KEY_WOW64_32KEY, false},
        ValueCase{"dword 1", true, REG_DWORD, {1, 0, 0, 0}, KEY_WOW64_32KEY, true},
        ValueCase{"dword 2", true, REG_DWORD, {2, 0, 0, 0}, KEY_WOW64_32KEY, false},
        ValueCase{"dword all ones", true, REG_DWORD, {255, 255, 255, 255}, KEY_WOW64_32KEY, false},
        ValueCase{
            "one in the 64 bit view only", true, REG_DWORD, {1, 0, 0, 0}, KEY_WOW64_64KEY, false},
        // The type is not looked at: one byte of 1 reads as the number 1.
        ValueCase{"binary single byte 1", true, REG_BINARY, {1}, KEY_WOW64_32KEY, true},
        ValueCase{"text 1", true, REG_SZ, {'1', 0, 0, 0}, KEY_WOW64_32KEY, false},
        ValueCase{"empty binary", true, REG_BINARY, {}, KEY_WOW64_32KEY, false},
        // Too long for 32 bits: nothing is read.
        ValueCase{"qword 1", true, REG_QWORD, {1, 0, 0, 0, 0, 0, 0, 0}, KEY_WOW64_32KEY, false}),
    [](const testing::TestParamInfo<ValueCase>& info) {
      return tstest::ReadableName(info.param.name);
    });

struct TraceCase {
  const char* name;
  std::u16string task;  // "-" for a null name
  std::string text;
};

class TaskTrace : public testing::TestWithParam<TraceCase> {};

TEST_P(TaskTrace, EachRunIsTracedAtTraceLevelUnderItsText) {
  const TraceCase& c = GetParam();
  coretest::RecordingLogger logger(qvrlog::kTrace);
  Task task(c.task == u"-" ? nullptr : c.task.c_str());
  FakeScheduler scheduler;
  EXPECT_EQ(scheduler.Execute(&task, -5), QVR_STATUS_NO_ERROR);
  EXPECT_EQ(task.Statuses(), std::vector<qvrStatus>{-5});
  EXPECT_EQ(logger.Scopes(), (std::vector<std::string>{"+5000 " + c.text, "-5000 " + c.text}));
}

// The suffix has 18 characters, so 241 + 18 = 259 just fits. A name of 300 is cut at 259 and loses
// the suffix altogether.
INSTANTIATE_TEST_SUITE_P(
    Names, TaskTrace,
    testing::Values(TraceCase{"null name", u"-", "Unknown Async task"},
                    TraceCase{"named", u"frame read", "frame read (Async execution)"},
                    TraceCase{"long name cut to 259", std::u16string(300, u'x'),
                              std::string(259, 'x')},
                    TraceCase{"name of 241 fills 259 exactly", std::u16string(241, u'y'),
                              std::string(241, 'y') + " (Async execution)"}),
    [](const testing::TestParamInfo<TraceCase>& info) {
      return tstest::ReadableName(info.param.name);
    });

TEST(TaskTraceOff, NoScopeWhenTheLevelIsOff) {
  coretest::RecordingLogger logger(qvrlog::kDebug);
  Task task;
  FakeScheduler().Execute(&task, 0);
  EXPECT_TRUE(logger.Scopes().empty());
  // The task itself still runs; only its trace is left out.
  EXPECT_EQ(task.Finished(), 1);
}

TEST(FakeSchedulerRun, RunsInTheCallingThread) {
  Task task;
  FakeScheduler scheduler;
  scheduler.Execute(&task, 3);
  ASSERT_EQ(task.Threads().size(), 1u);
  EXPECT_EQ(task.Threads()[0], std::this_thread::get_id());
}

TEST(PThreadSchedulerRun, TasksRunInOrderOnOneWorkerOneAtATime) {
  auto scheduler = PThreadScheduler::Create();
  ASSERT_TRUE(scheduler);
  std::mutex orderLock;
  std::vector<int> order;
  std::vector<std::unique_ptr<Task>> tasks;
  for (int i = 0; i < 8; ++i) {
    tasks.push_back(std::make_unique<Task>());
    // i is captured by value, because the task may run after the loop has moved on.
    tasks.back()->onRun = [&, i](qvrStatus) {
      std::lock_guard<std::mutex> lock(orderLock);
      order.push_back(i);
    };
  }
  Task shared;  // submitted between the others: runs never overlap
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(scheduler->Execute(tasks[i].get(), i), QVR_STATUS_NO_ERROR);
    scheduler->Execute(&shared, 100 + i);
  }
  // The eighth run of shared is the last entry queued, so once it has finished the earlier entries
  // have run too, and order can be read without its lock.
  ASSERT_TRUE(shared.WaitFinished(8));
  ASSERT_TRUE(tasks[7]->WaitFinished(1));
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7}));
  EXPECT_EQ(shared.MaxInFlight(), 1);
  const std::thread::id worker = shared.Threads()[0];
  EXPECT_NE(worker, std::this_thread::get_id());
  for (auto& task : tasks) EXPECT_EQ(task->Threads()[0], worker);
  for (auto id : shared.Threads()) EXPECT_EQ(id, worker);
}

// Deletion runs on another thread, so that a destructor that never returns fails the test.
std::future<void> DeleteAsync(std::unique_ptr<PThreadScheduler> scheduler) {
  return std::async(std::launch::async, [s = std::move(scheduler)]() mutable { s.reset(); });
}

TEST(PThreadSchedulerStop, AnIdleWorkerEndsThroughTheWakeUpEntry) {
  tstest::TestClockScope clock;  // never advanced: only the worker's end lets the wait return
  // The count is static and not tied to this scheduler, so only its change is compared.
  const int before = PThreadScheduler::RunningWorkers();
  auto scheduler = PThreadScheduler::Create();
  ASSERT_TRUE(scheduler);
  EXPECT_EQ(PThreadScheduler::RunningWorkers(), before + 1);
  auto done = DeleteAsync(std::move(scheduler));
  ASSERT_EQ(done.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(PThreadScheduler::RunningWorkers(), before);
}

TEST(PThreadSchedulerStop, TheRunningTaskFinishesAndQueuedOnesAreDropped) {
  tstest::TestClockScope clock;
  auto scheduler = PThreadScheduler::Create();
  Task running;
  running.Hold();
  Task queued;
  scheduler->Execute(&running, 0);
  // The task must have left the queue before the stop begins, or it could be dropped along with
  // the others.
  ASSERT_TRUE(running.WaitStarted(1));
  scheduler->Execute(&queued, 1);
  scheduler->Execute(&queued, 2);
  auto done = DeleteAsync(std::move(scheduler));
  ASSERT_TRUE(clock.WaitForPendingWaits(1));  // the destructor waits for the worker
  // Opened only once the destructor is waiting. Any earlier, the worker could finish and take up
  // queued before it is told to stop.
  running.Open();
  ASSERT_EQ(done.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(running.Finished(), 1);
  EXPECT_TRUE(queued.Statuses().empty());
}

// Here the destructor's wait runs out while the worker is still busy. The worker then goes on
// without the scheduler object, so it may touch only state that it shares in owning.
TEST(PThreadSchedulerStop, AWorkerStillRunningAfterTheWaitKeepsItsQueueAndLock) {
  tstest::TestClockScope clock;
  const int before = PThreadScheduler::RunningWorkers();
  auto scheduler = PThreadScheduler::Create();
  Task running;
  running.Hold();
  Task queued;
  scheduler->Execute(&running, 0);
  ASSERT_TRUE(running.WaitStarted(1));
  scheduler->Execute(&queued, 1);
  auto done = DeleteAsync(std::move(scheduler));
  ASSERT_TRUE(clock.WaitForPendingWaits(1));
  clock.Advance(PThreadScheduler::kStopWaitMs);
  // The destructor gives up on the worker, which is still inside its task.
  ASSERT_EQ(done.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(running.Finished(), 0);
  running.Open();
  ASSERT_TRUE(running.WaitFinished(1));
  // The worker reads its stop flag and leaves through the state it still shares.
  for (int i = 0; i < 1000 && PThreadScheduler::RunningWorkers() != before; ++i) {
    // WaitFinished covers the task and not the worker's exit, which follows it, so the count is
    // polled, for at most about 1000 * 10 ms = 10 s.
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(PThreadScheduler::RunningWorkers(), before);
  EXPECT_TRUE(queued.Statuses().empty());
}

}  // namespace
