// Threads: pthreads behind waitable handles. Thread ids are the kernel's thread ids, so every
// thread of the process (also those not started here) has one.
#include "platform/win32/threads.h"

#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>

#include "platform/win32/internal.h"
#include "platform/win32/strings.h"
#include "platform/win32/synch.h"

namespace {

// The object behind a thread handle; signalled when the thread ends. State guarded by WaitLock().
class ThreadObject : public platform::KernelObject {
 public:
  bool IsWaitable() const override { return true; }
  bool TryAcquire(bool&) override { return finished; }

  DWORD id = 0;
  bool finished = false;
  DWORD exitCode = STILL_ACTIVE;
  bool suspended = false;
  int priority = THREAD_PRIORITY_NORMAL;
  LPTHREAD_START_ROUTINE start = nullptr;
  LPVOID parameter = nullptr;
};

// Thrown by ExitThread, caught by the thread's entry.
struct ThreadExit {
  DWORD code;
};

struct Names {
  std::mutex mutex;
  std::map<DWORD, std::string> byThread;  // guarded by mutex
};

Names& ThreadNames() {
  static Names* names = new Names;
  return *names;
}

void Finish(const std::shared_ptr<ThreadObject>& thread, DWORD code);

// Per-thread state of any thread that used the layer; its end drops the thread's name and queue,
// and signals the handles of a thread not started by CreateThread (made by DuplicateHandle).
struct ThreadState {
  std::shared_ptr<ThreadObject> object;
  bool named = false;
  ~ThreadState() {
    const DWORD id = GetCurrentThreadId();
    if (named) {
      std::lock_guard<std::mutex> lock(ThreadNames().mutex);
      ThreadNames().byThread.erase(id);
    }
    platform::detail::DropMessageQueue(id);
    if (object && !object->start) Finish(object, 0);
  }
};

thread_local ThreadState t_state;

void Finish(const std::shared_ptr<ThreadObject>& thread, DWORD code) {
  {
    std::lock_guard<std::mutex> lock(platform::WaitLock());
    if (!thread->finished) {
      thread->finished = true;
      thread->exitCode = code;
    }
  }
  platform::NotifyWaitersOf(thread.get());
  platform::detail::WaitCondition().notify_all();  // a suspended thread that was terminated
}

void* ThreadEntry(void* arg) {
  std::shared_ptr<ThreadObject> thread(
      std::move(*static_cast<std::shared_ptr<ThreadObject>*>(arg)));
  delete static_cast<std::shared_ptr<ThreadObject>*>(arg);
  t_state.object = thread;
  t_state.named = true;  // a name given from outside goes with the thread too
  std::condition_variable& cv = platform::detail::WaitCondition();
  {
    std::unique_lock<std::mutex> lock(platform::WaitLock());
    thread->id = GetCurrentThreadId();
    cv.notify_all();
    cv.wait(lock, [&] { return !thread->suspended || thread->finished; });
    if (thread->finished) return nullptr;  // terminated before it ran
  }
  DWORD code;
  try {
    code = thread->start(thread->parameter);
  } catch (const ThreadExit& exit) {
    code = exit.code;
  }
  Finish(thread, code);
  return nullptr;
}

std::shared_ptr<ThreadObject> ThreadOf(HANDLE handle) {
  if (handle == GetCurrentThread()) {
    return std::static_pointer_cast<ThreadObject>(platform::detail::CurrentThreadObject());
  }
  return platform::LookupHandleAs<ThreadObject>(handle);
}

}  // namespace

namespace platform::detail {
void TrackThread() { (void)t_state.named; }

std::shared_ptr<KernelObject> CurrentThreadObject() {
  if (!t_state.object) {
    auto thread = std::make_shared<ThreadObject>();
    thread->id = GetCurrentThreadId();
    t_state.object = thread;
  }
  return t_state.object;
}
}  // namespace platform::detail

HANDLE CreateThread(LPSECURITY_ATTRIBUTES, SIZE_T stackSize, LPTHREAD_START_ROUTINE start,
                    LPVOID parameter, DWORD flags, LPDWORD threadId) {
  if (!start) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto thread = std::make_shared<ThreadObject>();
  thread->start = start;
  thread->parameter = parameter;
  thread->suspended = (flags & CREATE_SUSPENDED) != 0;

  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  if (stackSize != 0) pthread_attr_setstacksize(&attr, std::max<SIZE_T>(stackSize, 64 * 1024));
  auto* arg = new std::shared_ptr<ThreadObject>(thread);
  pthread_t pthread;
  const int rc = pthread_create(&pthread, &attr, ThreadEntry, arg);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    delete arg;
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  {
    // The id is the kernel's, known once the thread runs.
    std::unique_lock<std::mutex> lock(platform::WaitLock());
    platform::detail::WaitCondition().wait(lock, [&] { return thread->id != 0; });
  }
  if (threadId) *threadId = thread->id;
  return platform::RegisterHandle(thread);
}

DWORD ResumeThread(HANDLE handle) {
  auto thread = ThreadOf(handle);
  if (!thread) {
    SetLastError(ERROR_INVALID_HANDLE);
    return static_cast<DWORD>(-1);
  }
  DWORD previous;
  {
    std::lock_guard<std::mutex> lock(platform::WaitLock());
    previous = thread->suspended ? 1 : 0;
    thread->suspended = false;
  }
  platform::NotifyWaiters();
  return previous;
}

BOOL GetExitCodeThread(HANDLE handle, LPDWORD exitCode) {
  auto thread = ThreadOf(handle);
  if (!thread || !exitCode) {
    SetLastError(thread ? ERROR_INVALID_PARAMETER : ERROR_INVALID_HANDLE);
    return FALSE;
  }
  std::lock_guard<std::mutex> lock(platform::WaitLock());
  *exitCode = thread->finished ? thread->exitCode : STILL_ACTIVE;
  return TRUE;
}

void ExitThread(DWORD exitCode) {
  if (t_state.object && t_state.object->start) throw ThreadExit{exitCode};
  // A thread not started by CreateThread: record the code for handles made by DuplicateHandle.
  if (t_state.object) Finish(t_state.object, exitCode);
  pthread_exit(nullptr);
}

BOOL TerminateThread(HANDLE handle, DWORD exitCode) {
  auto thread = ThreadOf(handle);
  if (!thread) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  const DWORD id = thread->id;
  Finish(thread, exitCode);
  platform::detail::DropMessageQueue(id);
  return TRUE;
}

DWORD GetThreadId(HANDLE handle) {
  auto thread = ThreadOf(handle);
  if (!thread) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  return thread->id;
}

BOOL SetThreadPriority(HANDLE handle, int priority) {
  auto thread = ThreadOf(handle);
  if (!thread) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  // Recorded only: scheduling priorities need privileges the system does not have here.
  std::lock_guard<std::mutex> lock(platform::WaitLock());
  thread->priority = priority;
  return TRUE;
}

int GetThreadPriority(HANDLE handle) {
  auto thread = ThreadOf(handle);
  if (!thread) {
    SetLastError(ERROR_INVALID_HANDLE);
    return THREAD_PRIORITY_ERROR_RETURN;
  }
  std::lock_guard<std::mutex> lock(platform::WaitLock());
  return thread->priority;
}

HRESULT SetThreadDescription(HANDLE handle, PCWSTR description) {
  if (!description) return E_INVALIDARG;
  if (handle != GetCurrentThread()) {
    auto thread = ThreadOf(handle);
    if (!thread) return HRESULT_FROM_WIN32(ERROR_INVALID_HANDLE);
    if (thread->id != GetCurrentThreadId()) {
      // Another thread: only our table learns the name (the kernel name is set by the thread).
      std::lock_guard<std::mutex> lock(ThreadNames().mutex);
      ThreadNames().byThread[thread->id] = platform::Utf16ToUtf8(description);
      return S_OK;
    }
  }
  platform::SetThreadName(platform::Utf16ToUtf8(description));
  return S_OK;
}

DWORD GetCurrentThreadId() {
  thread_local DWORD id = static_cast<DWORD>(::syscall(SYS_gettid));
  return id;
}

DWORD GetCurrentProcessId() { return static_cast<DWORD>(::getpid()); }

namespace platform {

void SetThreadName(const std::string& name) {
  // The kernel keeps 15 bytes; cut at a character boundary.
  size_t cut = std::min<size_t>(name.size(), 15);
  while (cut > 0 && cut < name.size() && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) {
    --cut;
  }
  pthread_setname_np(pthread_self(), name.substr(0, cut).c_str());
  {
    std::lock_guard<std::mutex> lock(ThreadNames().mutex);
    ThreadNames().byThread[GetCurrentThreadId()] = name;
  }
  t_state.named = true;
}

std::string GetThreadName(DWORD threadId) {
  if (threadId == 0) threadId = GetCurrentThreadId();
  std::lock_guard<std::mutex> lock(ThreadNames().mutex);
  auto it = ThreadNames().byThread.find(threadId);
  return it == ThreadNames().byThread.end() ? std::string() : it->second;
}

}  // namespace platform
