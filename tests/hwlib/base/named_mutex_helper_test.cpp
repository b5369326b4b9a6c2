// The command-channel mutex shared by every process that uses the camera.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "hwlib/base/named_mutex_helper.h"
#include "platform/win32/windows.h"
#include "tests/hwlib/base/log_capture.h"
#include "tests/support/test_support.h"

using namespace Zanto;

namespace {

// A device id as the command channel keeps it: characters a path would not allow.
constexpr const char* kDeviceId = "6&2a5b3c1&0&0004#{175695cd-30d9-4f87-8be3-5a8270f49a31}\\x";

// Binds the id, takes the mutex, reports "held", then either releases it on "release" or stays
// holding it until it is killed.
TS_CHILD_MAIN(hold_mutex) {
  // Each failing step has its own exit code: 2 for the bind, 3 for the lock, 4 for a release that
  // never came. A parent that expects 0 from Wait() therefore checks the whole sequence.
  NamedMutexHelper mutex;
  if (mutex.UpdateId(args.at(0).c_str()) != zantoSuccess) return 2;
  if (mutex.Aquire(5000) != zantoSuccess) return 3;
  // Sent only once the lock is owned, so a parent that has seen "held" can rely on the mutex being
  // taken.
  tstest::child::Signal("held");
  // The bound lets the child end by itself, with code 4, if the parent never sends the word.
  if (!tstest::child::WaitFor("release", 60000)) return 4;
  mutex.Release();
  mutex.Close();
  return 0;
}

// OpenMutexW opens only an object that already exists, so a non-null handle shows that UpdateId
// created the mutex under the prefix followed by the unaltered id.
TEST(NamedMutexHelper, MutexCarriesTheDeviceIdInItsGlobalName) {
  NamedMutexHelper mutex;
  ASSERT_EQ(mutex.UpdateId(kDeviceId), zantoSuccess);
  const std::u16string name = u"Global\\ZANTO_DLL_WINUSB_MUTEX" + platform::Utf8ToUtf16(kDeviceId);
  HANDLE opened = OpenMutexW(MUTEX_ALL_ACCESS, FALSE, name.c_str());
  EXPECT_NE(opened, nullptr);
  if (opened) CloseHandle(opened);
  mutex.Close();
}

// Runs the wait on the test clock, so the limit is checked to the last unit: at 4999 the waiter is
// still blocked, and one more step ends it.
TEST(NamedMutexHelper, SecondProcessWaitsOutTheTimeOutThenGets1330) {
  tstest::ChildProcess holder("hold_mutex", {kDeviceId});
  ASSERT_TRUE(holder.WaitForMessage("held"));

  NamedMutexHelper mutex;
  ASSERT_EQ(mutex.UpdateId(kDeviceId), zantoSuccess);  // finds it present and opens it
  LogCapture capture;
  tstest::TestClockScope clock;
  // -1 marks "still waiting". The value is atomic because the waiter thread writes it while the
  // test reads it.
  std::atomic<int> result{-1};
  std::thread waiter([&] { result = mutex.Aquire(5000); });
  // Time may be moved only after the waiter has begun its wait; an earlier step would not count
  // against its 5000.
  ASSERT_TRUE(clock.WaitForPendingWaits(1));
  clock.Advance(4999);
  EXPECT_EQ(result.load(), -1);
  clock.Advance(1);
  waiter.join();
  EXPECT_EQ(result.load(), zantoCannotGetWinUsbMutex);
  EXPECT_TRUE(capture.Has("ERROR", "didn't succeed to lock winUsb named Mutex"));

  // Once the holder lets go, the exchange goes through.
  holder.Send("release");
  // The child's exit has to come first: Aquire(0) does not wait, so the mutex must already be free
  // when it is called.
  EXPECT_EQ(holder.Wait(), 0);
  EXPECT_EQ(mutex.Aquire(0), zantoSuccess);
  mutex.Release();
  mutex.Close();
}

// Windows passes the mutex of a dead owner to the next waiter with a wait result of its own, and
// Aquire has to report that as success. The test clock is never advanced, so the waiter cannot
// have returned through its time-out.
TEST(NamedMutexHelper, OwnerThatDiesHoldingItDoesNotBlockTheNextWaiter) {
  tstest::ChildProcess holder("hold_mutex", {kDeviceId});
  ASSERT_TRUE(holder.WaitForMessage("held"));
  NamedMutexHelper mutex;
  ASSERT_EQ(mutex.UpdateId(kDeviceId), zantoSuccess);

  tstest::TestClockScope clock;
  std::atomic<int> result{-1};
  std::thread waiter([&] { result = mutex.Aquire(5000); });
  ASSERT_TRUE(clock.WaitForPendingWaits(1));
  holder.Kill();
  waiter.join();
  EXPECT_EQ(result.load(), zantoSuccess);
  mutex.Release();
  mutex.Close();
}

// The child holds camera-A throughout, so a zero time-out on camera-B succeeds only if the two ids
// lead to two separate mutexes.
TEST(NamedMutexHelper, DifferentIdsAreIndependent) {
  tstest::ChildProcess holder("hold_mutex", {"camera-A"});
  ASSERT_TRUE(holder.WaitForMessage("held"));
  NamedMutexHelper other;
  ASSERT_EQ(other.UpdateId("camera-B"), zantoSuccess);
  EXPECT_EQ(other.Aquire(0), zantoSuccess);
  other.Release();
  other.Close();
  holder.Send("release");
  EXPECT_EQ(holder.Wait(), 0);
}

// Covers both ways of having no handle, never bound and closed after binding. Each must give the
// same status as a time-out, since a caller that took it for success would go on without the lock.
TEST(NamedMutexHelper, WaitWithoutABoundMutexIsNotReportedAsObtained) {
  LogCapture capture;
  NamedMutexHelper unbound;
  EXPECT_EQ(unbound.Handle(), nullptr);
  EXPECT_EQ(unbound.Aquire(5000), zantoCannotGetWinUsbMutex);
  EXPECT_TRUE(capture.Has("ERROR", "didn't succeed to lock winUsb named Mutex"));

  NamedMutexHelper closed;
  ASSERT_EQ(closed.UpdateId("camera-C"), zantoSuccess);
  closed.Close();
  EXPECT_EQ(closed.Aquire(0), zantoCannotGetWinUsbMutex);
}

TEST(NamedMutexHelper, RebindingKeepsExactlyTheNewHandle) {
  NamedMutexHelper mutex;
  ASSERT_EQ(mutex.UpdateId("camera-D"), zantoSuccess);
  void* first = mutex.Handle();
  ASSERT_NE(first, nullptr);
  ASSERT_EQ(mutex.UpdateId("camera-E"), zantoSuccess);
  EXPECT_NE(mutex.Handle(), nullptr);
  EXPECT_NE(mutex.Handle(), first);
  // This fails only while the old value has not been handed out again, so open no other handle
  // between the rebinding and this line.
  EXPECT_FALSE(CloseHandle(first));  // already closed by the rebinding
  mutex.Close();
}

TEST(NamedMutexHelper, CloseTwiceAndReleaseWithoutOwnershipAreHarmless) {
  NamedMutexHelper mutex;
  ASSERT_EQ(mutex.UpdateId("camera-F"), zantoSuccess);
  mutex.Release();  // not owned: nothing happens
  mutex.Close();
  EXPECT_EQ(mutex.Handle(), nullptr);
  // The handle already reads null here, so the second Close must not touch the earlier value,
  // which may by then belong to another object.
  mutex.Close();
  EXPECT_EQ(mutex.Handle(), nullptr);
}

// The object is bound first so that the failing call has something to drop: a null id does not
// keep the former binding. The failing CloseHandle shows that the old handle was closed and not
// merely forgotten.
TEST(NamedMutexHelper, NullIdFailsAndLeavesTheObjectUnbound) {
  LogCapture capture;
  NamedMutexHelper mutex;
  ASSERT_EQ(mutex.UpdateId("camera-G"), zantoSuccess);
  void* bound = mutex.Handle();
  EXPECT_EQ(mutex.UpdateId(nullptr), zantoFailure);
  EXPECT_EQ(mutex.Handle(), nullptr);
  EXPECT_FALSE(CloseHandle(bound));
  EXPECT_TRUE(capture.Has("WARN", "Returning with status zantoFailure"));
}

}  // namespace
