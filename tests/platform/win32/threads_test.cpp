// Threads, names, message queues, windows, critical sections, Interlocked.
#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <string>
#include <thread>

#include "platform/win32/windows.h"
#include "tests/support/test_support.h"

namespace {

// Hands the creator's parameter back as the exit code, so one value checks both the way in and the
// way out.
DWORD ReturnParameter(LPVOID p) { return static_cast<DWORD>(reinterpret_cast<uintptr_t>(p)); }

TEST(CreateThread, HandleIsSignalledWithExitCodeAtEnd) {
  DWORD id = 0;
  HANDLE thread = CreateThread(nullptr, 0, ReturnParameter, reinterpret_cast<LPVOID>(42), 0, &id);
  ASSERT_NE(thread, nullptr);
  EXPECT_NE(id, 0u);
  EXPECT_EQ(GetThreadId(thread), id);
  EXPECT_EQ(WaitForSingleObject(thread, 10000), WAIT_OBJECT_0);
  DWORD code = 0;
  EXPECT_TRUE(GetExitCodeThread(thread, &code));
  EXPECT_EQ(code, 42u);
  EXPECT_TRUE(CloseHandle(thread));
}

// Shared by a test and the thread it starts. The event is manual-reset, so a SetEvent made before
// the thread reaches its wait still lets it through.
struct Gate {
  HANDLE go = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  std::atomic<bool> ran{false};
  DWORD seenId = 0;
  ~Gate() { CloseHandle(go); }
};

// Records that it ran and under which id, then stays blocked until the test sets the event, which
// lets a test look at the thread while it is surely alive.
DWORD WaitForGate(LPVOID p) {
  auto* gate = static_cast<Gate*>(p);
  gate->seenId = GetCurrentThreadId();
  gate->ran = true;
  WaitForSingleObject(gate->go, INFINITE);
  return 7;
}

TEST(CreateThread, SuspendedRunsOnlyAfterResume) {
  Gate gate;
  DWORD id = 0;
  HANDLE thread = CreateThread(nullptr, 0, WaitForGate, &gate, CREATE_SUSPENDED, &id);
  ASSERT_NE(thread, nullptr);
  // Gives a thread that wrongly started at once the time to set the flag.
  Sleep(10);
  EXPECT_FALSE(gate.ran);
  DWORD code = 0;
  GetExitCodeThread(thread, &code);
  EXPECT_EQ(code, STILL_ACTIVE);
  // The return value is the suspend count before the call: 1 for a thread created suspended, which
  // this call brings to 0 so that it runs.
  EXPECT_EQ(ResumeThread(thread), 1u);
  SetEvent(gate.go);
  EXPECT_EQ(WaitForSingleObject(thread, 10000), WAIT_OBJECT_0);
  EXPECT_TRUE(gate.ran);
  // seenId is a plain field; it is read only after the wait on the thread handle has succeeded,
  // when the thread no longer writes it.
  EXPECT_EQ(gate.seenId, id);
  CloseHandle(thread);
}

// The closed gate keeps the thread from ending by itself with 7, so the handle can become
// signalled only through TerminateThread, and it must be so at once, with the code given there.
TEST(CreateThread, TerminateSignalsHandleWithGivenCode) {
  Gate gate;
  HANDLE thread = CreateThread(nullptr, 0, WaitForGate, &gate, 0, nullptr);
  EXPECT_EQ(WaitForSingleObject(thread, 0), WAIT_TIMEOUT);
  EXPECT_TRUE(TerminateThread(thread, 99));
  EXPECT_EQ(WaitForSingleObject(thread, 0), WAIT_OBJECT_0);
  DWORD code = 0;
  GetExitCodeThread(thread, &code);
  EXPECT_EQ(code, 99u);
  SetEvent(gate.go);  // let the abandoned thread finish; its own code does not replace 99
  Sleep(10);
  GetExitCodeThread(thread, &code);
  EXPECT_EQ(code, 99u);
  CloseHandle(thread);
}

// Needs no return statement because ExitThread does not come back; the 5 must reach the handle
// just as a returned value would.
DWORD CallsExitThread(LPVOID) { ExitThread(5); }

TEST(CreateThread, ExitThreadSetsCode) {
  HANDLE thread = CreateThread(nullptr, 0, CallsExitThread, nullptr, 0, nullptr);
  EXPECT_EQ(WaitForSingleObject(thread, 10000), WAIT_OBJECT_0);
  DWORD code = 0;
  GetExitCodeThread(thread, &code);
  EXPECT_EQ(code, 5u);
  CloseHandle(thread);
}

// Covers both kinds of bad handle: null, and a valid handle to an object that is not a thread.
// ResumeThread reports failure as -1, since 0 is a possible suspend count.
TEST(CreateThread, BadHandles) {
  DWORD code = 0;
  EXPECT_FALSE(GetExitCodeThread(nullptr, &code));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  EXPECT_EQ(ResumeThread(event), static_cast<DWORD>(-1));  // not a thread
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  CloseHandle(event);
}

// Linux limits a thread name to 16 bytes with the terminator, so the kernel's copy ends after
// "Zanto_MessagePu" while the platform's own table has the full text. A separate thread is renamed
// to leave the test runner's name alone.
TEST(ThreadName, KernelKeeps15CharactersTableKeepsAll) {
  std::string kernel;
  std::string full;
  std::thread([&] {
    platform::SetThreadName("Zanto_MessagePumpThread");
    char buffer[32] = {};
    pthread_getname_np(pthread_self(), buffer, sizeof buffer);
    kernel = buffer;
    full = platform::GetThreadName();
  }).join();
  EXPECT_EQ(kernel, "Zanto_MessagePu");
  EXPECT_EQ(full, "Zanto_MessagePumpThread");
}

TEST(ThreadName, SetThreadDescriptionNamesTheThread) {
  DWORD id = 0;
  std::string name;
  std::thread([&] {
    id = GetCurrentThreadId();
    SetThreadDescription(GetCurrentThread(), u"Zanto_MessagesThread");
    // Looked up by id while the thread still runs, since its entry is dropped when it ends.
    name = platform::GetThreadName(id);
  }).join();
  EXPECT_EQ(name, "Zanto_MessagesThread");
  EXPECT_EQ(platform::GetThreadName(id), "");  // gone with the thread
}

// GetMessageW returns 0 for WM_QUIT, which ends the reader's loop before the message is recorded.
// The quit code is then still in msg.wParam, here 3.
TEST(MessageQueue, PostedMessagesArriveInOrderThenQuit) {
  HANDLE ready = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  std::vector<UINT> seen;
  int quitCode = -1;
  DWORD id = 0;
  std::thread reader([&] {
    id = GetCurrentThreadId();
    // Set after id is stored, so the posting thread never reads an id that is still 0.
    SetEvent(ready);
    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) seen.push_back(msg.message);
    quitCode = static_cast<int>(msg.wParam);
  });
  WaitForSingleObject(ready, INFINITE);
  // The reader may not have read yet: its queue exists from the first post.
  EXPECT_TRUE(PostThreadMessageW(id, WM_USER + 1, 0, 0));
  EXPECT_TRUE(PostThreadMessageW(id, WM_USER + 2, 0, 0));
  EXPECT_TRUE(PostThreadMessageW(id, WM_QUIT, 3, 0));
  // The reader fills seen and quitCode without a lock; joining it first makes them fit to read
  // here.
  reader.join();
  EXPECT_EQ(seen, (std::vector<UINT>{WM_USER + 1, WM_USER + 2}));
  EXPECT_EQ(quitCode, 3);
  CloseHandle(ready);
}

// PostQuitMessage is called before the two posts yet must be delivered after them: WM_QUIT shows
// up only once no posted message is left.
TEST(MessageQueue, PeekFiltersAndPostQuitComesLast) {
  const DWORD self = GetCurrentThreadId();
  MSG msg;
  EXPECT_FALSE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));
  PostQuitMessage(4);
  PostThreadMessageW(self, WM_USER + 5, 1, 2);
  PostThreadMessageW(self, WM_APP, 0, 0);
  // The filter skips the earlier WM_USER + 5, and PM_NOREMOVE leaves WM_APP in place. The next
  // unfiltered reads therefore still return both, in the order they were posted.
  ASSERT_TRUE(PeekMessageW(&msg, nullptr, WM_APP, WM_APP, PM_NOREMOVE));
  EXPECT_EQ(msg.message, WM_APP);
  ASSERT_TRUE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));
  EXPECT_EQ(msg.message, WM_USER + 5);
  EXPECT_EQ(msg.wParam, 1u);
  EXPECT_EQ(msg.lParam, 2);
  EXPECT_EQ(GetMessageW(&msg, nullptr, 0, 0), TRUE);
  EXPECT_EQ(msg.message, WM_APP);
  EXPECT_EQ(GetMessageW(&msg, nullptr, 0, 0), FALSE);
  EXPECT_EQ(msg.message, WM_QUIT);
  EXPECT_EQ(msg.wParam, 4u);
}

TEST(MessageQueue, PostToUnknownThreadFails) {
  EXPECT_FALSE(PostThreadMessageW(0x7ffffff0, WM_USER, 0, 0));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_THREAD_ID);
}

// Written by the window's thread without a lock. The test reads procThread after SendMessageW has
// returned and lastPosted after the join, when the writes are done.
struct PumpState {
  DWORD pumpThread = 0;
  DWORD procThread = 0;
  UINT lastPosted = 0;
};
PumpState g_pump;

// Keeps the creation parameter as the window's user data, answers WM_DEVICECHANGE with wParam + 1
// so the sender can recognise the reply, and on WM_USER ends the loop of the thread it runs on.
LRESULT PumpProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_CREATE) {
    auto* create = reinterpret_cast<CREATESTRUCTW*>(lParam);
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    return 0;
  }
  if (message == WM_DEVICECHANGE) {
    g_pump.procThread = GetCurrentThreadId();
    return static_cast<LRESULT>(wParam + 1);
  }
  if (message == WM_USER) {
    g_pump.lastPosted = message;
    PostQuitMessage(0);
    return 0;
  }
  return DefWindowProcW(hwnd, message, wParam, lParam);
}

// A window belongs to the thread that created it: a message sent from the test thread must run
// PumpProc on the pump thread and bring its result back.
TEST(Window, SentMessagesRunOnTheWindowThread) {
  WNDCLASSW wc{};
  wc.lpfnWndProc = PumpProc;
  wc.lpszClassName = u"MINWINAPP";
  ASSERT_NE(RegisterClassW(&wc), 0);
  EXPECT_EQ(RegisterClassW(&wc), 0);
  EXPECT_EQ(GetLastError(), ERROR_CLASS_ALREADY_EXISTS);

  HANDLE created = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  HWND hwnd = nullptr;
  int cookie = 0;
  std::thread pump([&] {
    g_pump.pumpThread = GetCurrentThreadId();
    // Only the address of cookie matters: it must travel through CREATESTRUCTW into the window's
    // user data.
    hwnd = CreateWindowExW(0, u"MINWINAPP", u"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr,
                           &cookie);
    // Comes after hwnd is assigned, so the test thread finds the handle in place once its wait
    // ends.
    SetEvent(created);
    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) DispatchMessageW(&msg);
    DestroyWindow(hwnd);
  });
  WaitForSingleObject(created, INFINITE);
  ASSERT_NE(hwnd, nullptr);
  EXPECT_EQ(GetWindowLongPtrW(hwnd, GWLP_USERDATA), reinterpret_cast<LONG_PTR>(&cookie));
  EXPECT_EQ(SendMessageW(hwnd, WM_DEVICECHANGE, 41, 0), 42);
  EXPECT_EQ(g_pump.procThread, g_pump.pumpThread);
  // Starts the shutdown: PumpProc posts the quit message, GetMessageW returns 0, and the pump
  // thread destroys its own window before it ends.
  EXPECT_TRUE(PostMessageW(hwnd, WM_USER, 0, 0));
  pump.join();
  EXPECT_EQ(g_pump.lastPosted, WM_USER);
  EXPECT_FALSE(IsWindow(hwnd));
  EXPECT_FALSE(PostMessageW(hwnd, WM_USER, 0, 0));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
  // Possible now that the class's window is gone; the second call finds no such class.
  EXPECT_TRUE(UnregisterClassW(u"MINWINAPP", nullptr));
  EXPECT_FALSE(UnregisterClassW(u"MINWINAPP", nullptr));
  CloseHandle(created);
}

// The owner enters twice and so must leave twice before anyone else gets in. The attempts to be
// refused are made on another thread, because the owner's own would succeed.
TEST(CriticalSection, IsRecursiveAndExcludesOtherThreads) {
  CRITICAL_SECTION cs;
  InitializeCriticalSection(&cs);
  EnterCriticalSection(&cs);
  EXPECT_TRUE(TryEnterCriticalSection(&cs));
  BOOL other = TRUE;
  std::thread([&] { other = TryEnterCriticalSection(&cs); }).join();
  EXPECT_FALSE(other);
  LeaveCriticalSection(&cs);
  LeaveCriticalSection(&cs);
  std::thread([&] {
    other = TryEnterCriticalSection(&cs);
    if (other) LeaveCriticalSection(&cs);
  }).join();
  EXPECT_TRUE(other);
  DeleteCriticalSection(&cs);
}

// Increment and decrement return the new value, the exchange calls the old one. From 5, v goes to
// 6, 5, 9 and 11; comparing with 11 matches and stores 1, while comparing with 7 fails and leaves
// 1.
TEST(Interlocked, ReturnValuesAsOnWindows) {
  LONG v = 5;
  EXPECT_EQ(InterlockedIncrement(&v), 6);
  EXPECT_EQ(InterlockedDecrement(&v), 5);
  EXPECT_EQ(InterlockedExchange(&v, 9), 5);
  EXPECT_EQ(InterlockedExchangeAdd(&v, 2), 9);
  EXPECT_EQ(InterlockedCompareExchange(&v, 1, 11), 11);
  EXPECT_EQ(v, 1);
  EXPECT_EQ(InterlockedCompareExchange(&v, 3, 7), 1);
  EXPECT_EQ(v, 1);
}

}  // namespace

namespace {

// The window that PingProc sends back to. It is set before the second thread starts and is read on
// that thread.
std::atomic<HWND> g_peer{nullptr};

// For a wParam of 4, WM_USER sends WM_USER + 1 to the peer, which answers 40, and adds 1, so the
// first sender gets 41.
LRESULT PingProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_USER) {
    // Sends back to the other thread's window while that thread waits on our answer.
    return SendMessageW(g_peer.load(), WM_USER + 1, wParam, 0) + 1;
  }
  if (message == WM_USER + 1) return static_cast<LRESULT>(wParam * 10);
  return DefWindowProcW(hwnd, message, wParam, lParam);
}

// The test thread has no message loop. It must run PingProc for its own window while it is blocked
// inside SendMessageW, or both threads would wait for each other for good.
TEST(Window, ThreadsThatSendToEachOtherDoNotBlock) {
  WNDCLASSW wc{};
  wc.lpfnWndProc = PingProc;
  wc.lpszClassName = u"TsPing";
  ASSERT_NE(RegisterClassW(&wc), 0);
  HWND mine =
      CreateWindowExW(0, u"TsPing", u"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
  g_peer = mine;
  HANDLE created = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  HWND theirs = nullptr;
  std::thread other([&] {
    theirs =
        CreateWindowExW(0, u"TsPing", u"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
    SetEvent(created);
    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) DispatchMessageW(&msg);
    DestroyWindow(theirs);
  });
  WaitForSingleObject(created, INFINITE);
  EXPECT_EQ(SendMessageW(theirs, WM_USER, 4, 0), 41);
  // The loop ends as GetMessageW takes this message out, so it never reaches PingProc.
  PostMessageW(theirs, WM_QUIT, 0, 0);
  other.join();
  DestroyWindow(mine);
  UnregisterClassW(u"TsPing", nullptr);
  CloseHandle(created);
}

}  // namespace

namespace {

// std::thread starts the thread here, not CreateThread, yet its handle must behave the same:
// unsignalled while it runs, signalled after its end, with exit code 0.
TEST(ThreadHandle, OfAThreadNotStartedHereIsSignalledAtItsEnd) {
  HANDLE handle = nullptr;
  HANDLE ready = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  HANDLE go = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  std::thread other([&] {
    // GetCurrentThread gives a pseudo handle that means whichever thread uses it. The thread has
    // to duplicate it itself to get a real handle that others can wait on.
    DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), &handle, 0, FALSE,
                    DUPLICATE_SAME_ACCESS);
    SetEvent(ready);
    WaitForSingleObject(go, INFINITE);
  });
  WaitForSingleObject(ready, INFINITE);
  EXPECT_EQ(WaitForSingleObject(handle, 0), WAIT_TIMEOUT);
  SetEvent(go);
  EXPECT_EQ(WaitForSingleObject(handle, 10000), WAIT_OBJECT_0);
  other.join();
  // Starting from STILL_ACTIVE, the 0 expected below can only have been written by the call.
  DWORD code = STILL_ACTIVE;
  EXPECT_TRUE(GetExitCodeThread(handle, &code));
  EXPECT_EQ(code, 0u);
  for (HANDLE h : {handle, ready, go}) CloseHandle(h);
}

}  // namespace
