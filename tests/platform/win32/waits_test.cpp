// Events and the wait functions.
#include <gtest/gtest.h>

#include <chrono>
#include <ostream>
#include <string>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/win32/windows.h"
#include "tests/support/test_support.h"

namespace {

// Owns one event per entry, unsignalled at first: true makes it manual-reset, false auto-reset.
// The destructor closes them, so threads that use them must be joined before the object goes.
struct Events {
  explicit Events(std::vector<bool> manual) {
    for (bool m : manual) handles.push_back(CreateEventW(nullptr, m, FALSE, nullptr));
  }
  ~Events() {
    for (HANDLE h : handles) CloseHandle(h);
  }
  std::vector<HANDLE> handles;
};

// With events 1 and 2 set, the three polls give 1, then 2, then a timeout, because each success
// resets the one auto-reset event it reports.
TEST(WaitForMultipleObjects, LowestSignalledIndexWinsAndOnlyItIsConsumed) {
  Events events({false, false, false});
  SetEvent(events.handles[1]);
  SetEvent(events.handles[2]);
  EXPECT_EQ(WaitForMultipleObjects(3, events.handles.data(), FALSE, 0), WAIT_OBJECT_0 + 1);
  // Event 2 (auto-reset) was not consumed by that wait.
  EXPECT_EQ(WaitForMultipleObjects(3, events.handles.data(), FALSE, 0), WAIT_OBJECT_0 + 2);
  EXPECT_EQ(WaitForMultipleObjects(3, events.handles.data(), FALSE, 0), WAIT_TIMEOUT);
}

// Event 0 is auto-reset and event 1 manual-reset, which shows both effects of a wait for all:
// nothing is taken while one is missing, and success resets only the auto-reset one.
TEST(WaitForMultipleObjects, WaitAllTakesAllOrNothing) {
  Events events({false, true});
  SetEvent(events.handles[0]);
  EXPECT_EQ(WaitForMultipleObjects(2, events.handles.data(), TRUE, 0), WAIT_TIMEOUT);
  // The failed wait-all left the auto-reset event signalled.
  EXPECT_EQ(WaitForSingleObject(events.handles[0], 0), WAIT_OBJECT_0);
  SetEvent(events.handles[0]);
  SetEvent(events.handles[1]);
  EXPECT_EQ(WaitForMultipleObjects(2, events.handles.data(), TRUE, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(events.handles[0], 0), WAIT_TIMEOUT);   // consumed
  EXPECT_EQ(WaitForSingleObject(events.handles[1], 0), WAIT_OBJECT_0);  // manual stays set
}

// Sets the last slot of a full array, so the wait has to look at all 64 handles. One more is
// refused, as the BadWaits cases show.
TEST(WaitForMultipleObjects, SixtyFourHandlesWork) {
  Events events(std::vector<bool>(MAXIMUM_WAIT_OBJECTS, false));
  SetEvent(events.handles[63]);
  EXPECT_EQ(WaitForMultipleObjects(64, events.handles.data(), FALSE, 0), WAIT_OBJECT_0 + 63);
}

TEST(WaitForMultipleObjects, WakesWhenAnotherThreadSignals) {
  Events events({false, false});
  std::thread setter([&] {
    // Gives the main thread time to block first. The result is the same if it has not, since the
    // event stays set until a wait takes it.
    Sleep(5);
    SetEvent(events.handles[1]);
  });
  EXPECT_EQ(WaitForMultipleObjects(2, events.handles.data(), FALSE, INFINITE), WAIT_OBJECT_0 + 1);
  setter.join();
}

// One refused call: how many handles to pass, which bad value, if any, replaces the first of them,
// and the error expected.
struct BadWait {
  const char* what;
  DWORD count;
  bool useClosed;
  bool useNull;
  DWORD error;
};
// gtest finds this by argument lookup and prints the case's name in place of its raw bytes.
void PrintTo(const BadWait& c, std::ostream* os) { *os << c.what; }

class BadWaits : public testing::TestWithParam<BadWait> {};

// The filler handle is a signalled event, so a wait that overlooked the bad argument would succeed
// at once instead of returning WAIT_FAILED.
TEST_P(BadWaits, FailWithClearError) {
  const BadWait& c = GetParam();
  HANDLE good = CreateEventW(nullptr, TRUE, TRUE, nullptr);
  HANDLE closed = CreateEventW(nullptr, TRUE, TRUE, nullptr);
  CloseHandle(closed);
  // One slot above the limit, so that the case with a count of 65 still points at a full array.
  HANDLE handles[MAXIMUM_WAIT_OBJECTS + 1];
  for (auto& h : handles) h = good;
  if (c.useClosed) handles[0] = closed;
  if (c.useNull) handles[0] = nullptr;
  // Clears the error so that a value left by an earlier call cannot pass for the one expected.
  SetLastError(0);
  EXPECT_EQ(WaitForMultipleObjects(c.count, handles, FALSE, 0), WAIT_FAILED) << c.what;
  EXPECT_EQ(GetLastError(), c.error) << c.what;
  CloseHandle(good);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BadWaits,
    testing::Values(BadWait{"closed handle", 1, true, false, ERROR_INVALID_HANDLE},
                    BadWait{"null handle", 2, false, true, ERROR_INVALID_HANDLE},
                    BadWait{"zero count", 0, false, false, ERROR_INVALID_PARAMETER},
                    BadWait{"count_65", 65, false, false, ERROR_INVALID_PARAMETER}),
    [](const testing::TestParamInfo<BadWait>& info) {
      // gtest test names take no spaces, so "closed handle" becomes "closed_handle".
      std::string name = info.param.what;
      for (char& c : name) {
        if (c == ' ') c = '_';
      }
      return name;
    });

TEST(WaitForSingleObject, BadHandles) {
  SetLastError(0);
  EXPECT_EQ(WaitForSingleObject(nullptr, 0), WAIT_FAILED);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  EXPECT_EQ(WaitForSingleObject(INVALID_HANDLE_VALUE, 0), WAIT_FAILED);
  EXPECT_FALSE(SetEvent(nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  HANDLE e = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  EXPECT_TRUE(CloseHandle(e));
  // The first close made the handle invalid, so a second close and a SetEvent on it must both
  // fail.
  EXPECT_FALSE(CloseHandle(e));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  EXPECT_FALSE(SetEvent(e));
}

// Time moves only through Advance, so the edge can be checked exactly: 2999 ms leave the 3000 ms
// wait running and 1 more ends it.
TEST(WaitForSingleObject, TimeoutFollowsTestClock) {
  tstest::TestClockScope clock;
  HANDLE e = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  DWORD result = 0;
  std::thread waiter([&] { result = WaitForSingleObject(e, 3000); });
  // The clock may move only once the wait has begun. A wait that started after the advance would
  // count its 3000 ms from the later time and never end.
  ASSERT_TRUE(clock.WaitForPendingWaits());
  clock.Advance(2999);
  EXPECT_TRUE(clock.WaitForPendingWaits());  // still waiting
  clock.Advance(1);
  waiter.join();
  EXPECT_EQ(result, WAIT_TIMEOUT);
  CloseHandle(e);
}

// Twenty seconds of sleep pass without that much real time, once the sleeper is known to be
// waiting on the test clock.
TEST(Sleep, FollowsTestClock) {
  tstest::TestClockScope clock;
  bool done = false;
  std::thread sleeper([&] {
    Sleep(20000);
    done = true;
  });
  ASSERT_TRUE(clock.WaitForPendingWaits());
  clock.Advance(20000);
  sleeper.join();
  EXPECT_TRUE(done);
}

}  // namespace

namespace {

// The thread ends without releasing the mutex, so the next waiter is given it together with
// WAIT_ABANDONED. That wait and the one after both count, so two releases succeed and the third
// finds no ownership left.
TEST(UnnamedMutex, OwnerThreadEndLeavesAbandoned) {
  HANDLE mutex = CreateMutexW(nullptr, FALSE, nullptr);
  std::thread([&] { EXPECT_EQ(WaitForSingleObject(mutex, 0), WAIT_OBJECT_0); }).join();
  EXPECT_EQ(WaitForSingleObject(mutex, 0), WAIT_ABANDONED);
  EXPECT_EQ(WaitForSingleObject(mutex, 0), WAIT_OBJECT_0);  // recursive, and no longer abandoned
  EXPECT_TRUE(ReleaseMutex(mutex));
  EXPECT_TRUE(ReleaseMutex(mutex));
  EXPECT_FALSE(ReleaseMutex(mutex));
  EXPECT_EQ(GetLastError(), ERROR_NOT_OWNER);
  CloseHandle(mutex);
}

// Asks from other threads, because a wait by the owner would succeed at once. The second thread
// releases what it took, which keeps the mutex from ending up abandoned.
TEST(UnnamedMutex, InitialOwnerHoldsIt) {
  HANDLE mutex = CreateMutexW(nullptr, TRUE, nullptr);
  DWORD other = 0;
  std::thread([&] { other = WaitForSingleObject(mutex, 0); }).join();
  EXPECT_EQ(other, WAIT_TIMEOUT);
  EXPECT_TRUE(ReleaseMutex(mutex));
  std::thread([&] {
    other = WaitForSingleObject(mutex, 0);
    ReleaseMutex(mutex);
  }).join();
  EXPECT_EQ(other, WAIT_OBJECT_0);
  CloseHandle(mutex);
}

// WaitForMs returns false when the time runs out with the predicate still false. The first round
// ends by the clock alone, the second by a notification alone.
TEST(ClockCondition, TimedWaitFollowsTestClockAndNotifyWakes) {
  tstest::TestClockScope clock;
  std::mutex m;
  platform::ClockCondition cv;
  bool flag = false;
  bool timedOut = false;
  std::thread waiter([&] {
    std::unique_lock<std::mutex> lock(m);
    timedOut = !cv.WaitForMs(lock, 5000, [&] { return flag; });
  });
  ASSERT_TRUE(clock.WaitForPendingWaits());
  clock.Advance(5000);
  waiter.join();
  EXPECT_TRUE(timedOut);

  // timedOut is still true from the first round, so the false checked at the end has to come from
  // this wait. The clock is not advanced again.
  std::thread notified([&] {
    std::unique_lock<std::mutex> lock(m);
    timedOut = !cv.WaitForMs(lock, 5000, [&] { return flag; });
  });
  ASSERT_TRUE(clock.WaitForPendingWaits());
  {
    // The flag changes under the mutex the waiter tests it with, so the change cannot fall between
    // its test and its going to sleep, where the notification would be lost.
    std::lock_guard<std::mutex> lock(m);
    flag = true;
  }
  cv.NotifyAll();
  notified.join();
  EXPECT_FALSE(timedOut);
}

}  // namespace

namespace {

// Follows one event through three handles: closing the first leaves it usable through the copy,
// and closing the last one ends its use.
TEST(DuplicateHandle, NamesTheSameObject) {
  HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  HANDLE copy = nullptr;
  ASSERT_TRUE(DuplicateHandle(GetCurrentProcess(), event, GetCurrentProcess(), &copy, 0, FALSE,
                              DUPLICATE_SAME_ACCESS));
  EXPECT_NE(copy, event);
  EXPECT_TRUE(CloseHandle(event));
  EXPECT_TRUE(SetEvent(copy));  // the object lives on with its other handle
  EXPECT_EQ(WaitForSingleObject(copy, 0), WAIT_OBJECT_0);
  HANDLE moved = nullptr;
  // DUPLICATE_CLOSE_SOURCE closes copy as part of the call, which is why closing it again fails.
  // The event is manual-reset, so it is still set when seen through moved.
  ASSERT_TRUE(DuplicateHandle(GetCurrentProcess(), copy, GetCurrentProcess(), &moved, 0, FALSE,
                              DUPLICATE_CLOSE_SOURCE));
  EXPECT_FALSE(CloseHandle(copy));
  EXPECT_EQ(WaitForSingleObject(moved, 0), WAIT_OBJECT_0);
  EXPECT_TRUE(CloseHandle(moved));
  EXPECT_FALSE(DuplicateHandle(GetCurrentProcess(), moved, GetCurrentProcess(), &copy, 0, FALSE,
                               DUPLICATE_SAME_ACCESS));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

// The wide text has no line break, yet one follows it in the output; the second text brings its
// own and gets no other. The u with umlaut arrives as the two UTF-8 bytes C3 BC.
TEST(OutputDebugString, GoesToStandardError) {
  testing::internal::CaptureStderr();
  OutputDebugStringW(u"Zanto: \u00FCber");
  OutputDebugStringA("second line\n");
  // The literal is split after \xBC because b and e are hex digits too and would be read as part
  // of the escape.
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Zanto: \xC3\xBC"
            "ber\nsecond line\n");
}

}  // namespace

namespace {

// Every call on a null, closed or wrong-kind handle fails with ERROR_INVALID_HANDLE.
struct BadHandleCall {
  // Serves as the test's name and also decides, by whether it contains "Thread", which wrong kind
  // of handle the test passes.
  const char* what;
  // Wraps the function so that failure is always FALSE, whatever the function itself returns for
  // it.
  BOOL (*call)(HANDLE bad);
};
void PrintTo(const BadHandleCall& c, std::ostream* os) { *os << c.what; }

class BadHandleCalls : public testing::TestWithParam<BadHandleCall> {};

TEST_P(BadHandleCalls, FailWithInvalidHandle) {
  HANDLE closed = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  CloseHandle(closed);
  // The thread ends at once, but its handle stays valid until closed, so it can stand in as a
  // handle that is no event, mutex or mapping.
  HANDLE thread = CreateThread(
      nullptr, 0, [](LPVOID) -> DWORD { return 0; }, nullptr, 0, nullptr);
  for (HANDLE bad : {static_cast<HANDLE>(nullptr), closed, INVALID_HANDLE_VALUE}) {
    SetLastError(0);
    EXPECT_FALSE(GetParam().call(bad));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  }
  // A handle of another kind.
  const std::string what = GetParam().what;
  // "GetExitCodeThread" is given an event, "SetEvent" the thread: each function gets a live handle
  // that it cannot work on.
  HANDLE other =
      what.find("Thread") != std::string::npos ? CreateEventW(nullptr, 0, 0, nullptr) : thread;
  SetLastError(0);
  EXPECT_FALSE(GetParam().call(other));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  // Closes only an event made just above; when other is the thread handle, the last line closes
  // it.
  if (other != thread) CloseHandle(other);
  WaitForSingleObject(thread, INFINITE);
  CloseHandle(thread);
}

// ResumeThread fails with -1 and MapViewOfFile with null, so their lambdas turn these into FALSE.
INSTANTIATE_TEST_SUITE_P(
    Cases, BadHandleCalls,
    testing::Values(BadHandleCall{"SetEvent", [](HANDLE h) { return SetEvent(h); }},
                    BadHandleCall{"ResetEvent", [](HANDLE h) { return ResetEvent(h); }},
                    BadHandleCall{"ReleaseMutex", [](HANDLE h) { return ReleaseMutex(h); }},
                    BadHandleCall{"GetExitCodeThread",
                                  [](HANDLE h) {
                                    DWORD code;
                                    return GetExitCodeThread(h, &code);
                                  }},
                    BadHandleCall{
                        "ResumeThread",
                        [](HANDLE h) { return static_cast<BOOL>(ResumeThread(h) != DWORD(-1)); }},
                    BadHandleCall{"MapViewOfFile",
                                  [](HANDLE h) {
                                    return static_cast<BOOL>(
                                        MapViewOfFile(h, FILE_MAP_READ, 0, 0, 0) != nullptr);
                                  }}),
    [](const testing::TestParamInfo<BadHandleCall>& info) { return std::string(info.param.what); });

}  // namespace

namespace {

// Of the 60000 ms wait, 59990 pass on the test clock. The last 10 must then pass on the real one,
// or the join below would not return.
TEST(TestClock, WaitsCarryTheirTimeLeftAcrossAClockChange) {
  HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  DWORD result = 0;
  std::thread waiter;
  {
    // Held in an inner scope while the waiter is declared outside it, so the clock goes first and
    // the thread carries on without it.
    auto clock = std::make_unique<tstest::TestClockScope>();
    waiter = std::thread([&] { result = WaitForSingleObject(event, 60000); });
    ASSERT_TRUE(clock->WaitForPendingWaits());
    clock->Advance(59990);
    // The scope ends with the wait still running: it goes on with the real clock, with the
    // 10 ms that were left, and never touches the destroyed test clock.
  }
  waiter.join();
  EXPECT_EQ(result, WAIT_TIMEOUT);
  CloseHandle(event);
}

}  // namespace

namespace {

using std::chrono::hours;
using std::chrono::milliseconds;

// A change of clock never moves the process's time back: not when a test clock that ran an hour
// ahead goes, nor when a clock that would start behind the one it replaces comes in. A wait begun
// on the real clock after such a change still lasts its time.
TEST(TestClock, AChangeOfClockNeverMovesTimeBack) {
  platform::TestClock behind;  // made now; an hour behind once the next one has gone
  platform::Nanoseconds before;
  ULONGLONG ticksBefore = 0;
  {
    tstest::TestClockScope ahead;
    ahead.Advance(std::chrono::duration_cast<milliseconds>(hours(1)).count());
    // Both readings are taken an hour ahead, just before the scope ends, and set the floor for
    // what follows.
    before = platform::GetClock().Monotonic();
    ticksBefore = GetTickCount64();
  }
  const platform::Nanoseconds after = platform::GetClock().Monotonic();
  EXPECT_GE(after, before) << "the test clock's removal moved time back";
  EXPECT_GE(GetTickCount64(), ticksBefore);

  // Installed by hand and not through a scope, so SetClock(nullptr) has to take it out again
  // before this local object is destroyed.
  platform::SetClock(&behind);
  EXPECT_GE(platform::GetClock().Monotonic(), after) << "installing a clock moved time back";
  platform::SetClock(nullptr);

  HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  // Measured with the standard library's clock, which the platform's clock changes do not touch.
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(WaitForSingleObject(event, 20), WAIT_TIMEOUT);
  const auto waited = std::chrono::steady_clock::now() - start;
  // (A wait that missed the carried time would block for the hour carried.)
  EXPECT_GE(waited, milliseconds(20));
  CloseHandle(event);
}

}  // namespace
