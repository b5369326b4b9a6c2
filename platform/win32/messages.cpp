// Per-thread message queues and hidden windows. A thread's queue holds posted messages and
// messages sent to its windows from other threads; the latter run inside the thread's
// GetMessageW/PeekMessageW, as on Windows.
#include "platform/win32/messages.h"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <unordered_map>

#include "platform/win32/internal.h"
#include "platform/win32/threads.h"
#include "platform/win32/resources.h"
#include "platform/win32/timeapi.h"

namespace {

// Emulates Win32 message delivery on two process-wide tables, one of queues by thread id and one
// of windows by handle. A posted message joins the target thread's queue, is handed out by
// GetMessageW or PeekMessageW, and reaches the window procedure through DispatchMessageW. A
// message sent across threads waits in the queue's second list until the owner's pump runs it,
// while the sender sleeps on that same queue's condition. Each table and each queue has its own
// mutex; the code holds one at a time, and none while a window procedure runs.
struct Sent {
  HWND window;
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
  LRESULT result = 0;
  bool started = false;  // the window procedure took it; guarded by the target queue's mutex
  bool done = false;     // guarded by the target queue's mutex
};

// Shared by its owner thread and by senders, so it can outlive its removal from the table. Both
// kinds of waiter block on the one condition, which is why it is signalled with notify_all:
// notify_one could wake a sender when the owner was meant.
struct Queue {
  std::mutex mutex;
  std::condition_variable arrived;         // new posted or sent message, or a sent one done
  std::deque<MSG> messages;                // guarded by mutex
  std::deque<std::shared_ptr<Sent>> sent;  // guarded by mutex
  bool quit = false;                       // PostQuitMessage was called; guarded by mutex
  int quitCode = 0;                        // guarded by mutex
  bool dropped = false;                    // the thread ended; guarded by mutex
};

struct Queues {
  std::mutex mutex;
  std::unordered_map<DWORD, std::shared_ptr<Queue>> byThread;  // guarded by mutex
};

// Allocated once and not freed, so threads still running while the process exits do not meet a
// destroyed table. AllWindows does the same.
Queues& AllQueues() {
  static Queues* queues = new Queues;
  return *queues;
}

struct Window {
  WNDPROC proc;
  DWORD thread;
  LONG_PTR userData = 0;
};

struct WindowClass {
  WNDPROC proc;
  ATOM atom;
};

struct Windows {
  std::mutex mutex;
  std::map<uintptr_t, Window> byHandle;           // guarded by mutex
  std::map<std::u16string, WindowClass> classes;  // guarded by mutex; lower-case names
  // Grows by 2 for each window, 0x20000 and then 0x20002, so a stale handle does not come to name
  // a newer window.
  uintptr_t next = 0x20000;                       // guarded by mutex
  ATOM nextAtom = 0xC000;                         // guarded by mutex
};

Windows& AllWindows() {
  static Windows* windows = new Windows;
  return *windows;
}

// Folds ASCII letters only: "MyClass" and "MYCLASS" share a key, while other letters keep their
// case.
std::u16string Lower(std::u16string s) {
  for (char16_t& c : s) {
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
  }
  return s;
}

// Copies the record out so that callers can run the procedure without the lock. The copy can go
// stale as soon as the lock is released.
bool FindWindow(HWND hwnd, Window& out) {
  Windows& windows = AllWindows();
  std::lock_guard<std::mutex> lock(windows.mutex);
  auto it = windows.byHandle.find(reinterpret_cast<uintptr_t>(hwnd));
  if (it == windows.byHandle.end()) return false;
  out = it->second;
  return true;
}

bool ThreadOfThisProcess(DWORD id) {
  struct stat st {};
  return ::stat(("/proc/self/task/" + std::to_string(id)).c_str(), &st) == 0;
}

// The thread's queue; made on demand when `create`.
std::shared_ptr<Queue> QueueOf(DWORD id, bool create) {
  Queues& queues = AllQueues();
  std::lock_guard<std::mutex> lock(queues.mutex);
  auto it = queues.byThread.find(id);
  if (it != queues.byThread.end()) return it->second;
  if (!create) return nullptr;
  auto queue = std::make_shared<Queue>();
  queues.byThread.emplace(id, queue);
  return queue;
}

std::shared_ptr<Queue> OwnQueue() {
  platform::detail::TrackThread();
  return QueueOf(GetCurrentThreadId(), true);
}

// Queue of a live thread of this process (for posts to threads that have not read yet).
std::shared_ptr<Queue> TargetQueue(DWORD id) {
  std::shared_ptr<Queue> queue = QueueOf(id, false);
  // QueueOf looks again under its lock, so two threads posting first at the same moment share one
  // queue.
  if (!queue && ThreadOfThisProcess(id)) queue = QueueOf(id, true);
  return queue;
}

// Range ends are inclusive: 0x0400 to 0x04FF takes 0x04FF but not 0x0500. A null window accepts
// messages for windows and for the thread alike.
bool Matches(const MSG& msg, HWND window, UINT min, UINT max) {
  if (window == reinterpret_cast<HWND>(static_cast<intptr_t>(-1))) {
    if (msg.hwnd) return false;  // thread messages only
  } else if (window && msg.hwnd != window) {
    return false;
  }
  if (min == 0 && max == 0) return true;
  return msg.message >= min && msg.message <= max;
}

// With queue.mutex held: runs the messages sent to this thread's windows (unlocking meanwhile).
void RunSent(Queue& queue, std::unique_lock<std::mutex>& lock) {
  while (!queue.sent.empty()) {
    std::shared_ptr<Sent> sent = queue.sent.front();
    // Taken off the list before unlocking, since the procedure may itself pump messages and
    // re-enter this function; the entry would otherwise run twice.
    queue.sent.pop_front();
    sent->started = true;
    // The procedure may send, post or destroy windows, which needs these locks. The caller must
    // therefore expect the queue to have changed on return.
    lock.unlock();
    Window window{};
    // The window is looked up now and not at send time, so one destroyed while its message waited
    // yields 0, and a replaced procedure takes effect.
    const LRESULT result =
        FindWindow(sent->window, window)
            ? window.proc(sent->window, sent->message, sent->wParam, sent->lParam)
            : 0;
    lock.lock();
    sent->result = result;
    sent->done = true;
    queue.arrived.notify_all();
  }
}

// With queue.mutex held: takes (or copies) the first matching posted message.
bool Take(Queue& queue, LPMSG out, HWND window, UINT min, UINT max, bool remove) {
  for (auto it = queue.messages.begin(); it != queue.messages.end(); ++it) {
    if (!Matches(*it, window, min, max)) continue;
    *out = *it;
    if (remove) queue.messages.erase(it);
    return true;
  }
  // WM_QUIT from PostQuitMessage comes once the queue holds nothing else that matches.
  if (queue.quit && Matches(MSG{nullptr, WM_QUIT, 0, 0, 0, {}}, window, min, max)) {
    *out = MSG{nullptr, WM_QUIT, static_cast<WPARAM>(queue.quitCode), 0, GetTickCount(), {}};
    // Quit is a flag and not a queue entry: two PostQuitMessage calls before a read give one
    // WM_QUIT, with the later code.
    if (remove) queue.quit = false;
    return true;
  }
  return false;
}

BOOL Post(const std::shared_ptr<Queue>& queue, HWND window, UINT message, WPARAM wParam,
          LPARAM lParam) {
  {
    std::lock_guard<std::mutex> lock(queue->mutex);
    queue->messages.push_back(MSG{window, message, wParam, lParam, GetTickCount(), {}});
  }
  queue->arrived.notify_all();
  return TRUE;
}

}  // namespace

namespace platform::detail {
// The queue leaves the table first so that new lookups miss it, and is marked last. A sender that
// fetched it earlier is either in the list and released here, or sees dropped once it gets the
// lock.
void DropMessageQueue(DWORD threadId) {
  std::shared_ptr<Queue> queue;
  {
    Queues& queues = AllQueues();
    std::lock_guard<std::mutex> lock(queues.mutex);
    auto it = queues.byThread.find(threadId);
    // A thread without a queue owns no windows, because CreateWindowExW makes the queue, so
    // nothing is left to clean.
    if (it == queues.byThread.end()) return;
    queue = it->second;
    queues.byThread.erase(it);
  }
  {
    // The ended thread's windows go with it.
    Windows& windows = AllWindows();
    std::lock_guard<std::mutex> lock(windows.mutex);
    for (auto it = windows.byHandle.begin(); it != windows.byHandle.end();) {
      it = it->second.thread == threadId ? windows.byHandle.erase(it) : std::next(it);
    }
  }
  // Senders waiting on the ended thread get 0.
  std::lock_guard<std::mutex> lock(queue->mutex);
  queue->dropped = true;
  for (auto& sent : queue->sent) sent->done = true;
  queue->sent.clear();
  queue->arrived.notify_all();
}
}  // namespace platform::detail

BOOL PostThreadMessageW(DWORD threadId, UINT message, WPARAM wParam, LPARAM lParam) {
  std::shared_ptr<Queue> queue = TargetQueue(threadId);
  if (!queue) {
    SetLastError(ERROR_INVALID_THREAD_ID);
    return FALSE;
  }
  return Post(queue, nullptr, message, wParam, lParam);
}

BOOL GetMessageW(LPMSG msg, HWND window, UINT filterMin, UINT filterMax) {
  if (!msg) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return -1;
  }
  std::shared_ptr<Queue> queue = OwnQueue();
  std::unique_lock<std::mutex> lock(queue->mutex);
  for (;;) {
    RunSent(*queue, lock);
    if (Take(*queue, msg, window, filterMin, filterMax, true)) break;
    // No message slips in before this wait: RunSent returns with the lock held and the list empty,
    // Take runs under the same hold, and wait releases it atomically. A wake-up may be for a
    // message the filter rejects, so the loop checks anew.
    queue->arrived.wait(lock);
  }
  return msg->message == WM_QUIT ? FALSE : TRUE;
}

BOOL PeekMessageW(LPMSG msg, HWND window, UINT filterMin, UINT filterMax, UINT removeFlags) {
  if (!msg) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::shared_ptr<Queue> queue = OwnQueue();
  std::unique_lock<std::mutex> lock(queue->mutex);
  // Sent messages run even if the filter matches nothing or PM_REMOVE is absent, so a thread that
  // only peeks still answers its senders.
  RunSent(*queue, lock);
  return Take(*queue, msg, window, filterMin, filterMax, (removeFlags & PM_REMOVE) != 0) ? TRUE
                                                                                         : FALSE;
}

void PostQuitMessage(int exitCode) {
  std::shared_ptr<Queue> queue = OwnQueue();
  {
    std::lock_guard<std::mutex> lock(queue->mutex);
    queue->quit = true;
    queue->quitCode = exitCode;
  }
  queue->arrived.notify_all();
}

ATOM RegisterClassExW(const WNDCLASSEXW* wc) {
  if (!wc || !wc->lpfnWndProc || !wc->lpszClassName || IS_INTRESOURCE(wc->lpszClassName)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  Windows& windows = AllWindows();
  std::lock_guard<std::mutex> lock(windows.mutex);
  const std::u16string name = Lower(wc->lpszClassName);
  if (windows.classes.count(name)) {
    SetLastError(ERROR_CLASS_ALREADY_EXISTS);
    return 0;
  }
  const ATOM atom = windows.nextAtom++;
  windows.classes[name] = WindowClass{wc->lpfnWndProc, atom};
  return atom;
}

ATOM RegisterClassW(const WNDCLASSW* wc) {
  if (!wc) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  WNDCLASSEXW ex{sizeof(WNDCLASSEXW), wc->style,        wc->lpfnWndProc,   wc->cbClsExtra,
                 wc->cbWndExtra,      wc->hInstance,    wc->hIcon,         wc->hCursor,
                 wc->hbrBackground,   wc->lpszMenuName, wc->lpszClassName, nullptr};
  return RegisterClassExW(&ex);
}

BOOL UnregisterClassW(LPCWSTR className, HINSTANCE) {
  if (!className || IS_INTRESOURCE(className)) {
    SetLastError(ERROR_CLASS_DOES_NOT_EXIST);
    return FALSE;
  }
  Windows& windows = AllWindows();
  std::lock_guard<std::mutex> lock(windows.mutex);
  if (windows.classes.erase(Lower(className)) == 0) {
    SetLastError(ERROR_CLASS_DOES_NOT_EXIST);
    return FALSE;
  }
  return TRUE;
}

HWND CreateWindowExW(DWORD exStyle, LPCWSTR className, LPCWSTR windowName, DWORD style, int x,
                     int y, int width, int height, HWND parent, HANDLE menu, HINSTANCE instance,
                     LPVOID param) {
  HWND hwnd;
  WNDPROC proc;
  {
    Windows& windows = AllWindows();
    std::lock_guard<std::mutex> lock(windows.mutex);
    auto it = className && !IS_INTRESOURCE(className) ? windows.classes.find(Lower(className))
                                                      : windows.classes.end();
    if (it == windows.classes.end()) {
      SetLastError(ERROR_CLASS_DOES_NOT_EXIST);
      return nullptr;
    }
    proc = it->second.proc;
    hwnd = reinterpret_cast<HWND>(windows.next);
    windows.next += 2;
    // Entered before WM_NCCREATE is delivered, because a procedure commonly stores its state with
    // SetWindowLongPtrW there, and that looks the handle up.
    windows.byHandle[reinterpret_cast<uintptr_t>(hwnd)] = Window{proc, GetCurrentThreadId()};
  }
  // Gives the thread a queue even if it has not read messages yet; DropMessageQueue relies on that
  // to remove its windows.
  OwnQueue();
  CREATESTRUCTW create{
      param,      instance,  menu,   parent, height, width, y, x, static_cast<LONG>(style),
      windowName, className, exStyle};
  const auto lParam = reinterpret_cast<LPARAM>(&create);
  // WM_NCCREATE refuses with 0 and WM_CREATE with -1. After either, the window still gets
  // WM_DESTROY and WM_NCDESTROY, so a procedure must cope with these without having seen
  // WM_CREATE.
  if (!proc(hwnd, WM_NCCREATE, 0, lParam) || proc(hwnd, WM_CREATE, 0, lParam) == -1) {
    DestroyWindow(hwnd);
    SetLastError(ERROR_CANCELLED);
    return nullptr;
  }
  return hwnd;
}

BOOL DestroyWindow(HWND hwnd) {
  Window window{};
  if (!FindWindow(hwnd, window)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  if (window.thread != GetCurrentThreadId()) {
    SetLastError(ERROR_ACCESS_DENIED);  // only the owning thread destroys a window
    return FALSE;
  }
  // The handle stays in the table during both messages, so the procedure can still fetch its user
  // data and release it.
  window.proc(hwnd, WM_DESTROY, 0, 0);
  window.proc(hwnd, WM_NCDESTROY, 0, 0);
  {
    Windows& windows = AllWindows();
    std::lock_guard<std::mutex> lock(windows.mutex);
    windows.byHandle.erase(reinterpret_cast<uintptr_t>(hwnd));
  }
  // Messages other threads still wait to send to the window end with 0, as on Windows.
  if (std::shared_ptr<Queue> queue = QueueOf(window.thread, false)) {
    std::lock_guard<std::mutex> lock(queue->mutex);
    // Only messages not yet begun are still in this list; one that is running was removed by
    // RunSent and finishes normally.
    for (auto it = queue->sent.begin(); it != queue->sent.end();) {
      if ((*it)->window != hwnd) {
        ++it;
        continue;
      }
      (*it)->done = true;
      it = queue->sent.erase(it);
    }
    queue->arrived.notify_all();
  }
  return TRUE;
}

BOOL IsWindow(HWND hwnd) {
  Window window{};
  return FindWindow(hwnd, window) ? TRUE : FALSE;
}

LRESULT DefWindowProcW(HWND, UINT message, WPARAM, LPARAM) {
  // CreateWindowExW reads 0 from WM_NCCREATE as a refusal, so a procedure that forwards it here
  // needs TRUE back.
  return message == WM_NCCREATE ? TRUE : 0;
}

LRESULT DispatchMessageW(const MSG* msg) {
  Window window{};
  if (!msg || !msg->hwnd || !FindWindow(msg->hwnd, window)) return 0;
  return window.proc(msg->hwnd, msg->message, msg->wParam, msg->lParam);
}

BOOL TranslateMessage(const MSG*) { return FALSE; }  // no keyboard input here

BOOL PostMessageW(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (!hwnd) return PostThreadMessageW(GetCurrentThreadId(), message, wParam, lParam);
  Window window{};
  std::shared_ptr<Queue> queue = FindWindow(hwnd, window) ? TargetQueue(window.thread) : nullptr;
  if (!queue) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  return Post(queue, hwnd, message, wParam, lParam);
}

namespace {

// SendMessageW, and with `cancel` the stand-ins' own delivery: a message not yet taken by the
// window's thread is withdrawn once `cancel` is set (a running one is waited for).
LRESULT Send(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam,
             const std::atomic<bool>* cancel) {
  Window window{};
  if (!FindWindow(hwnd, window)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  if (window.thread == GetCurrentThreadId()) return window.proc(hwnd, message, wParam, lParam);
  std::shared_ptr<Queue> queue = TargetQueue(window.thread);
  if (!queue) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  auto sent = std::make_shared<Sent>(Sent{hwnd, message, wParam, lParam});
  // While it waits, the sender runs messages sent to its own windows, so that two threads that
  // send to each other do not block each other (as on Windows).
  const std::shared_ptr<Queue> own = QueueOf(GetCurrentThreadId(), false);
  std::unique_lock<std::mutex> lock(queue->mutex);
  // A window whose thread has ended (a dead pump) answers at once.
  if (queue->dropped) return 0;
  queue->sent.push_back(sent);
  queue->arrived.notify_all();
  while (!sent->done) {
    // started is set under this same lock, so a message is either withdrawn or run, not both. Once
    // it has started, cancel has no effect and the sender waits for the procedure to end.
    if (cancel && cancel->load() && !sent->started) {
      queue->sent.erase(std::remove(queue->sent.begin(), queue->sent.end(), sent),
                        queue->sent.end());
      return 0;
    }
    // A thread without a queue has no windows and so nothing to serve meanwhile; without cancel as
    // well, it can sleep until notified.
    if (!own && !cancel) {
      queue->arrived.wait(lock);
      continue;
    }
    // Neither a set cancel flag nor a message in the own queue signals this condition, so both are
    // polled about every millisecond.
    queue->arrived.wait_for(lock, std::chrono::milliseconds(1));
    if (!own) continue;
    // Released before the own queue is locked. Two threads sending to each other could otherwise
    // each hold one queue's mutex and want the other's.
    lock.unlock();
    {
      std::unique_lock<std::mutex> ownLock(own->mutex);
      RunSent(*own, ownLock);
    }
    lock.lock();
  }
  return sent->result;
}

}  // namespace

namespace platform::detail {
LRESULT SendMessageUnlessCancelled(HWND window, UINT message, WPARAM wParam, LPARAM lParam,
                                   const std::atomic<bool>& cancel) {
  return Send(window, message, wParam, lParam, &cancel);
}
}  // namespace platform::detail

LRESULT SendMessageW(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  return Send(hwnd, message, wParam, lParam, nullptr);
}

LONG_PTR GetWindowLongPtrW(HWND hwnd, int index) {
  Windows& windows = AllWindows();
  std::lock_guard<std::mutex> lock(windows.mutex);
  auto it = windows.byHandle.find(reinterpret_cast<uintptr_t>(hwnd));
  if (it == windows.byHandle.end()) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  if (index == GWLP_USERDATA) return it->second.userData;
  if (index == GWLP_WNDPROC) return reinterpret_cast<LONG_PTR>(it->second.proc);
  SetLastError(ERROR_INVALID_PARAMETER);
  return 0;
}

LONG_PTR SetWindowLongPtrW(HWND hwnd, int index, LONG_PTR value) {
  Windows& windows = AllWindows();
  std::lock_guard<std::mutex> lock(windows.mutex);
  auto it = windows.byHandle.find(reinterpret_cast<uintptr_t>(hwnd));
  if (it == windows.byHandle.end()) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  LONG_PTR previous;
  if (index == GWLP_USERDATA) {
    previous = it->second.userData;
    it->second.userData = value;
  } else if (index == GWLP_WNDPROC && value) {
    previous = reinterpret_cast<LONG_PTR>(it->second.proc);
    it->second.proc = reinterpret_cast<WNDPROC>(value);
  } else {
    // Reached too for GWLP_WNDPROC with a null value, since a window without a procedure would
    // crash at its next message.
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  // Clears the last error so that a previous value of 0 can be told from a failure.
  SetLastError(ERROR_SUCCESS);
  return previous;
}

DWORD GetWindowThreadProcessId(HWND hwnd, LPDWORD processId) {
  Window window{};
  if (!FindWindow(hwnd, window)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  if (processId) *processId = GetCurrentProcessId();
  return window.thread;
}
