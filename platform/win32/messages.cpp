// Per-thread message queues.
#include "platform/win32/messages.h"

#include <sys/stat.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <unordered_map>

#include "platform/win32/internal.h"
#include "platform/win32/threads.h"
#include "platform/win32/timeapi.h"

namespace {

struct Queue {
  std::mutex mutex;
  std::condition_variable arrived;
  std::deque<MSG> messages;  // guarded by mutex
  bool quit = false;         // PostQuitMessage was called; guarded by mutex
  int quitCode = 0;          // guarded by mutex
};

struct Queues {
  std::mutex mutex;
  std::unordered_map<DWORD, std::shared_ptr<Queue>> byThread;  // guarded by mutex
};

Queues& AllQueues() {
  static Queues* queues = new Queues;
  return *queues;
}

bool ThreadOfThisProcess(DWORD id) {
  struct stat st {};
  return ::stat(("/proc/self/task/" + std::to_string(id)).c_str(), &st) == 0;
}

// The thread's queue; made on demand when `create` (for posts only if the thread is alive).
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

bool Matches(const MSG& msg, HWND window, UINT min, UINT max) {
  if (window && msg.hwnd != window) return false;
  if (min == 0 && max == 0) return true;
  return msg.message >= min && msg.message <= max;
}

// With queue->mutex held: takes (or copies) the first matching message.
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
    if (remove) queue.quit = false;
    return true;
  }
  return false;
}

}  // namespace

namespace platform::detail {
void DropMessageQueue(DWORD threadId) {
  Queues& queues = AllQueues();
  std::lock_guard<std::mutex> lock(queues.mutex);
  queues.byThread.erase(threadId);
}
}  // namespace platform::detail

BOOL PostThreadMessageW(DWORD threadId, UINT message, WPARAM wParam, LPARAM lParam) {
  std::shared_ptr<Queue> queue = QueueOf(threadId, false);
  if (!queue && ThreadOfThisProcess(threadId)) queue = QueueOf(threadId, true);
  if (!queue) {
    SetLastError(ERROR_INVALID_THREAD_ID);
    return FALSE;
  }
  {
    std::lock_guard<std::mutex> lock(queue->mutex);
    queue->messages.push_back(MSG{nullptr, message, wParam, lParam, GetTickCount(), {}});
  }
  queue->arrived.notify_all();
  return TRUE;
}

BOOL GetMessageW(LPMSG msg, HWND window, UINT filterMin, UINT filterMax) {
  if (!msg) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return -1;
  }
  platform::detail::TrackThread();
  std::shared_ptr<Queue> queue = QueueOf(GetCurrentThreadId(), true);
  std::unique_lock<std::mutex> lock(queue->mutex);
  queue->arrived.wait(lock, [&] { return Take(*queue, msg, window, filterMin, filterMax, true); });
  return msg->message == WM_QUIT ? FALSE : TRUE;
}

BOOL PeekMessageW(LPMSG msg, HWND window, UINT filterMin, UINT filterMax, UINT removeFlags) {
  if (!msg) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  platform::detail::TrackThread();
  std::shared_ptr<Queue> queue = QueueOf(GetCurrentThreadId(), true);
  std::lock_guard<std::mutex> lock(queue->mutex);
  return Take(*queue, msg, window, filterMin, filterMax, (removeFlags & PM_REMOVE) != 0) ? TRUE
                                                                                        : FALSE;
}

void PostQuitMessage(int exitCode) {
  platform::detail::TrackThread();
  std::shared_ptr<Queue> queue = QueueOf(GetCurrentThreadId(), true);
  {
    std::lock_guard<std::mutex> lock(queue->mutex);
    queue->quit = true;
    queue->quitCode = exitCode;
  }
  queue->arrived.notify_all();
}
