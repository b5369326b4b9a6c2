// Named library threads: the name table, caught exceptions and a clean end.
#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <string>

#include "hwlib/base/thread_start_helper.h"
#include "platform/win32/windows.h"
#include "tests/hwlib/base/log_capture.h"

namespace {

// Two manual-reset events, both unset at first: the thread sets one to say that it runs, and the
// test sets the other to let it finish. Thread bodies capture the gate by reference, so they must
// be joined before it goes out of scope.
struct Gate {
  HANDLE started = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  HANDLE proceed = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  ~Gate() {
    CloseHandle(started);
    CloseHandle(proceed);
  }
};

// Waits for the end, reads the exit code and closes the handle, so it can be called only once per
// thread. The wait comes first because a running thread reports STILL_ACTIVE as its code.
DWORD JoinAndExitCode(void* handle) {
  EXPECT_EQ(WaitForSingleObject(handle, 10000), WAIT_OBJECT_0);
  // A start value other than 0 shows that the code was really fetched.
  DWORD code = 12345;
  EXPECT_TRUE(GetExitCodeThread(handle, &code));
  CloseHandle(handle);
  return code;
}

TEST(ThreadStartHelper, RunningThreadIsListedUnderIdAndName) {
  Gate gate;
  std::atomic<uint32_t> seenId{0};
  uint32_t id = 0;
  void* handle = ThreadStartHelper::BeginNamed<int>(
      "Zanto_Test",
      [&](int value) {
        EXPECT_EQ(value, 7);
        // Stored before the event is set, so the test reads the finished value once its wait on
        // started returns.
        seenId = GetCurrentThreadId();
        SetEvent(gate.started);
        WaitForSingleObject(gate.proceed, 10000);
      },
      7, &id);
  ASSERT_NE(handle, nullptr);
  ASSERT_EQ(WaitForSingleObject(gate.started, 10000), WAIT_OBJECT_0);
  EXPECT_EQ(seenId.load(), id);
  // Taken while the thread is held at the gate, since its entry exists only as long as it runs.
  const auto names = ThreadStartHelper::ThreadNames();
  ASSERT_EQ(names.count(id), 1u);
  EXPECT_EQ(names.at(id), std::to_string(id) + ", Zanto_Test");
  SetEvent(gate.proceed);
  EXPECT_EQ(JoinAndExitCode(handle), 0u);
  // The entry must be gone by the time the thread has ended; a leftover one would give its name to
  // a later thread that receives the same id.
  EXPECT_EQ(ThreadStartHelper::ThreadNames().count(id), 0u);
}

// An exception that left a thread function would normally end the whole process. Here it must be
// logged, the thread must end with code 0, and its table entry must be removed just as after a
// normal return.
TEST(ThreadStartHelper, EscapingExceptionIsLoggedAndTheThreadEndsCleanly) {
  LogCapture capture;
  bool destroyed = false;
  struct Tracker {
    bool* flag;
    ~Tracker() {
      if (flag) *flag = true;
    }
  };
  auto tracker = std::make_shared<Tracker>(Tracker{&destroyed});
  ThreadStartHelper::ThreadInfo info = ThreadStartHelper::BeginNamed<std::shared_ptr<Tracker>>(
      "Thrower", [](std::shared_ptr<Tracker>) { throw std::runtime_error("boom"); }, tracker);
  tracker.reset();
  ASSERT_NE(info.handle, nullptr);
  EXPECT_EQ(JoinAndExitCode(info.handle), 0u);
  EXPECT_TRUE(capture.Has("ERROR", "Thread was terminated due to unhandled exception!"));
  EXPECT_TRUE(destroyed);  // the start arguments were freed
  EXPECT_EQ(ThreadStartHelper::ThreadNames().count(info.id), 0u);
}

// An int is not derived from std::exception, so a handler for that type alone would miss it. The
// log line is the same as for a standard exception.
TEST(ThreadStartHelper, NonStandardExceptionIsCaughtToo) {
  LogCapture capture;
  auto info = ThreadStartHelper::BeginNamed<int>(
      "Thrower2", [](int) { throw 5; }, 0);
  ASSERT_NE(info.handle, nullptr);
  EXPECT_EQ(JoinAndExitCode(info.handle), 0u);
  EXPECT_TRUE(capture.Has("ERROR", "Thread was terminated due to unhandled exception!"));
}

// The table is keyed by thread id, so equal names do not displace each other.
TEST(ThreadStartHelper, TwoThreadsOfOneNameHaveTwoEntries) {
  Gate gate;
  std::atomic<int> running{0};
  auto body = [&](int) {
    ++running;
    WaitForSingleObject(gate.proceed, 10000);
  };
  auto a = ThreadStartHelper::BeginNamed<int>("Twin", body, 1);
  auto b = ThreadStartHelper::BeginNamed<int>("Twin", body, 2);
  ASSERT_NE(a.handle, nullptr);
  ASSERT_NE(b.handle, nullptr);
  // Polls for about a second at most until both bodies are running, so that the snapshot below
  // finds both entries.
  for (int i = 0; i < 1000 && running < 2; ++i) Sleep(1);
  ASSERT_EQ(running.load(), 2);
  const auto names = ThreadStartHelper::ThreadNames();
  EXPECT_EQ(names.at(a.id), std::to_string(a.id) + ", Twin");
  EXPECT_EQ(names.at(b.id), std::to_string(b.id) + ", Twin");
  // The event is manual-reset, so setting it once releases both threads.
  SetEvent(gate.proceed);
  JoinAndExitCode(a.handle);
  JoinAndExitCode(b.handle);
}

// A second registration under the same id overwrites the first, and the text is kept exactly as
// given; the "id, name" form is put together by the caller.
TEST(ThreadStartHelper, TableEntriesCanBeReplacedAndRemoved) {
  ThreadStartHelper::RegisterThreadName(99, "99, first");
  ThreadStartHelper::RegisterThreadName(99, "99, second");
  EXPECT_EQ(ThreadStartHelper::ThreadNames().at(99), "99, second");
  ThreadStartHelper::UnregisterThreadName(99);
  EXPECT_EQ(ThreadStartHelper::ThreadNames().count(99), 0u);
}

}  // namespace
