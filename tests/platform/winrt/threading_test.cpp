/*
 * Runs work items on the WinRT thread pool and checks what the returned IAsyncAction reports after
 * success, a failure HRESULT, a thrown exception and a cancellation. A test wraps a lambda with
 * MakeWorkItemHandler, starts it with RunAsync, waits for it to end and then reads the outcome
 * from the action. The lambdas capture locals by reference, so an item has to end before the scope
 * holding those locals does.
 */
#include "platform/winrt/threading.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/win32/synch.h"

namespace {

using platform::ComPtr;
using platform::winrt::MakeWorkItemHandler;
using platform::winrt::WaitForAction;
using Windows::Foundation::AsyncStatus;
using Windows::Foundation::IAsyncAction;
using Windows::System::Threading::ThreadPool;

// Upper bound for waits that are expected to succeed, so a stuck item fails the test instead of
// hanging it.
constexpr DWORD kHangGuardMs = 10000;

TEST(ThreadPoolTest, RunsOnAnotherThreadAndReportsTheOutcome) {
  struct Case {
    const char* name;
    HRESULT body;
    AsyncStatus status;
    HRESULT results;
  } cases[] = {
      {"success", S_OK, AsyncStatus::Completed, S_OK},
      {"failure", E_ACCESSDENIED, AsyncStatus::Error, E_ACCESSDENIED},
  };
  for (const auto& c : cases) {
    // Written on the pool thread and read on this one after the wait, hence atomic.
    std::atomic<std::thread::id> ran{};
    ComPtr<IAsyncAction> action;
    ASSERT_EQ(ThreadPool::RunAsync(MakeWorkItemHandler([&](IAsyncAction*) {
                                     ran = std::this_thread::get_id();
                                     return c.body;
                                   }).Get(),
                                   &action),
              S_OK);
    // S_OK here means only that the action ended, also for the failing case; how it ended comes
    // from get_Status and GetResults.
    ASSERT_EQ(WaitForAction(action.Get(), kHangGuardMs), S_OK) << c.name;
    AsyncStatus status{};
    ASSERT_EQ(action->get_Status(&status), S_OK);
    EXPECT_EQ(status, c.status) << c.name;
    EXPECT_EQ(action->GetResults(), c.results) << c.name;
    EXPECT_NE(ran.load(), std::this_thread::get_id()) << c.name;
  }
}

TEST(ThreadPoolTest, ThrowingBodyFailsTheActionNotTheProcess) {
  ComPtr<IAsyncAction> action;
  // The return type is spelled out because a body that only throws would be deduced as void.
  ASSERT_EQ(ThreadPool::RunAsync(MakeWorkItemHandler([](IAsyncAction*) -> HRESULT {
                                   throw platform::winrt::HResultError(E_BOUNDS);
                                 }).Get(),
                                 &action),
            S_OK);
  ASSERT_EQ(WaitForAction(action.Get(), kHangGuardMs), S_OK);
  HRESULT code = S_OK;
  ASSERT_EQ(action->get_ErrorCode(&code), S_OK);
  EXPECT_EQ(code, E_BOUNDS);
}

TEST(ThreadPoolTest, WaitIsBoundedAndCancelIsSeen) {
  // Both events are manual-reset, so a wait succeeds whether it begins before or after the
  // SetEvent.
  HANDLE release = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  HANDLE started = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  std::atomic<bool> sawCancel{false};
  ComPtr<IAsyncAction> action;
  ASSERT_EQ(ThreadPool::RunAsync(MakeWorkItemHandler([&](IAsyncAction* self) {
                                   SetEvent(started);
                                   WaitForSingleObject(release, kHangGuardMs);
                                   AsyncStatus s{};
                                   self->get_Status(&s);
                                   sawCancel = s == AsyncStatus::Canceled;
                                   return S_OK;
                                 }).Get(),
                                 &action),
            S_OK);
  // The item cannot end before release is set, so a zero wait times out whether or not the body
  // has begun.
  EXPECT_EQ(WaitForAction(action.Get(), 0), HRESULT_FROM_WIN32(ERROR_TIMEOUT));
  EXPECT_EQ(action->GetResults(), E_ILLEGAL_METHOD_CALL);
  // Cancel a running item: it sees the cancellation (one not yet begun would not run at all).
  ASSERT_EQ(WaitForSingleObject(started, kHangGuardMs), WAIT_OBJECT_0);
  // Cancel comes before release is set: the body reads its status only after that event, so it
  // must find Canceled.
  ASSERT_EQ(action->Cancel(), S_OK);
  SetEvent(release);
  ASSERT_EQ(WaitForAction(action.Get(), kHangGuardMs), S_OK);
  EXPECT_TRUE(sawCancel);
  AsyncStatus status{};
  ASSERT_EQ(action->get_Status(&status), S_OK);
  // The status stays Canceled although the body returned S_OK.
  EXPECT_EQ(status, AsyncStatus::Canceled);
  CloseHandle(release);
  CloseHandle(started);

  EXPECT_EQ(ThreadPool::RunAsync(nullptr, nullptr), E_INVALIDARG);
  EXPECT_EQ(WaitForAction(nullptr, 0), E_POINTER);
  // The returned action may be dropped: the item still runs.
  std::atomic<bool> ran{false};
  // With no action to wait on, this event is the only sign that the item ran; ran is set before it
  // is signalled.
  HANDLE done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  ASSERT_EQ(ThreadPool::RunAsync(MakeWorkItemHandler([&](IAsyncAction*) {
                                   ran = true;
                                   SetEvent(done);
                                   return S_OK;
                                 }).Get(),
                                 nullptr),
            S_OK);
  EXPECT_EQ(WaitForSingleObject(done, kHangGuardMs), WAIT_OBJECT_0);
  EXPECT_TRUE(ran);
  CloseHandle(done);
}

}  // namespace
