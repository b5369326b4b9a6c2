// WaitForSingleObject / WaitForMultipleObjects over platform::KernelObject, and Sleep.
#include <sched.h>

#include <algorithm>
#include <deque>
#include <unordered_map>
#include <utility>

#include "platform/win32/clock.h"
#include "platform/win32/internal.h"
#include "platform/win32/synch.h"
#include "platform/win32/threads.h"

namespace {

// Objects changed by other processes are re-checked this often (real time).
constexpr auto kPollInterval = std::chrono::milliseconds(1);

using platform::KernelObject;
using platform::Nanoseconds;

using Apc = std::pair<PAPCFUNC, ULONG_PTR>;

// Queued calls per thread id; guarded by WaitLock().
std::unordered_map<DWORD, std::deque<Apc>>& Apcs() {
  // Never destroyed, so threads still running at process exit can go on using it.
  static auto* apcs = new std::unordered_map<DWORD, std::deque<Apc>>;
  return *apcs;
}

// With WaitLock held via `lock`: runs the calling thread's queued calls (unlocked); false if none.
bool RunApcs(std::unique_lock<std::mutex>& lock) {
  auto it = Apcs().find(GetCurrentThreadId());
  if (it == Apcs().end() || it->second.empty()) return false;
  std::deque<Apc> calls;
  // The queue is taken out before unlocking, so the calls may themselves wait or queue more.
  // Anything they queue for this thread lands in a new entry and runs at a later alertable check.
  calls.swap(it->second);
  Apcs().erase(it);
  lock.unlock();
  for (const Apc& call : calls) call.first(call.second);
  // Callers go on to use state guarded by WaitLock, so it must be held again on return.
  lock.lock();
  return true;
}

// With WaitLock held: the result if the wait is satisfied now, else WAIT_TIMEOUT.
DWORD TryComplete(std::shared_ptr<KernelObject>* objects, DWORD count, bool waitAll) {
  // The lowest ready index wins and only that object is acquired: with objects 1 and 2 ready, the
  // result is WAIT_OBJECT_0 + 1.
  if (!waitAll) {
    for (DWORD i = 0; i < count; ++i) {
      bool abandoned = false;
      if (objects[i]->TryAcquire(abandoned))
        return (abandoned ? WAIT_ABANDONED_0 : WAIT_OBJECT_0) + i;
    }
    return WAIT_TIMEOUT;
  }
  // Acquires in order and, at the first object that is not ready, gives back those already taken
  // in reverse order. WaitLock stays held throughout, so a wait for all does not sit on part of
  // its objects while it sleeps.
  DWORD taken = 0;
  // MAXIMUM_WAIT_OBJECTS stands for none, as valid indexes are below it.
  DWORD firstAbandoned = MAXIMUM_WAIT_OBJECTS;
  for (; taken < count; ++taken) {
    bool abandoned = false;
    if (!objects[taken]->TryAcquire(abandoned)) break;
    if (abandoned && firstAbandoned == MAXIMUM_WAIT_OBJECTS) firstAbandoned = taken;
  }
  if (taken == count) {
    return firstAbandoned == MAXIMUM_WAIT_OBJECTS ? WAIT_OBJECT_0
                                                  : WAIT_ABANDONED_0 + firstAbandoned;
  }
  while (taken > 0) objects[--taken]->Unacquire();
  return WAIT_TIMEOUT;
}

// Common path of the four WaitFor calls; WaitLock must not be held on entry. Arguments and handles
// are all checked before the waiter is registered, so a failed call acquires nothing.
DWORD Wait(DWORD count, const HANDLE* handles, bool waitAll, DWORD milliseconds, bool alertable) {
  if (count == 0 || count > MAXIMUM_WAIT_OBJECTS || !handles) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return WAIT_FAILED;
  }
  // These references keep the objects alive for the whole wait, even if a handle is closed
  // meanwhile.
  std::shared_ptr<KernelObject> objects[MAXIMUM_WAIT_OBJECTS];
  bool poll = false;
  for (DWORD i = 0; i < count; ++i) {
    objects[i] = platform::LookupHandle(handles[i]);
    if (!objects[i] || !objects[i]->IsWaitable()) {
      SetLastError(ERROR_INVALID_HANDLE);
      return WAIT_FAILED;
    }
    poll = poll || objects[i]->NeedsPolling();
    if (waitAll) {
      for (DWORD j = 0; j < i; ++j) {
        // Compares objects, not handles, so two handles to the same object are caught too.
        if (objects[j] == objects[i]) {  // one object twice in a wait for all
          SetLastError(ERROR_INVALID_PARAMETER);
          return WAIT_FAILED;
        }
      }
    }
  }

  const bool infinite = milliseconds == INFINITE;
  platform::detail::Waiter waiter;
  std::condition_variable& cv = waiter.cv;
  std::unique_lock<std::mutex> lock(platform::WaitLock());
  // The clock is read under WaitLock only: uninstalling a clock wakes such waits first.
  platform::Deadline deadline = platform::Deadline::FromMs(infinite ? 0 : milliseconds);
  // Registered under the lock before the first check, so a change between that check and the sleep
  // cannot go unnoticed.
  platform::detail::RegisterWaiter(&waiter, objects, count);
  // Declared after lock and waiter, so on every return it is destroyed first: the waiter is
  // unregistered while WaitLock is still held and before it goes away.
  struct Unregister {
    platform::detail::Waiter* waiter;
    std::shared_ptr<KernelObject>* objects;
    DWORD count;
    ~Unregister() { platform::detail::UnregisterWaiter(waiter, objects, count); }
  } unregister{&waiter, objects, count};
  for (;;) {
    // Queued calls come before the objects: if both are ready, the wait ends with
    // WAIT_IO_COMPLETION and acquires nothing.
    if (alertable && RunApcs(lock)) return WAIT_IO_COMPLETION;
    // Tried again after each wake-up, because another thread may have taken the object first or
    // the wake-up may be spurious.
    const DWORD result = TryComplete(objects, count, waitAll);
    if (result != WAIT_TIMEOUT) return result;
    if (milliseconds == 0) return WAIT_TIMEOUT;
    if (infinite) {
      if (poll) {
        cv.wait_for(lock, kPollInterval);
      } else {
        cv.wait(lock);
      }
      continue;
    }
    Nanoseconds left;
    // Checked after the objects, so one that becomes ready just at the deadline is still acquired.
    if (!deadline.Left(&left)) return WAIT_TIMEOUT;
    // With 50 ms left a polling wait sleeps 1 ms at most, with 0.4 ms left only that. Under a
    // manual clock the sleep is left to the clock.
    if (poll && !deadline.clock().IsManual()) {
      cv.wait_for(lock, std::min<Nanoseconds>(left, kPollInterval));
    } else {
      deadline.clock().WaitUntil(cv, lock, deadline.at());
    }
  }
}

}  // namespace

DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds) {
  return Wait(1, &handle, false, milliseconds, false);
}

DWORD WaitForSingleObjectEx(HANDLE handle, DWORD milliseconds, BOOL alertable) {
  return Wait(1, &handle, false, milliseconds, alertable != FALSE);
}

DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD milliseconds) {
  return Wait(count, handles, waitAll != FALSE, milliseconds, false);
}

DWORD WaitForMultipleObjectsEx(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD milliseconds,
                               BOOL alertable) {
  return Wait(count, handles, waitAll != FALSE, milliseconds, alertable != FALSE);
}

DWORD SleepEx(DWORD milliseconds, BOOL alertable) {
  std::unique_lock<std::mutex> lock(platform::WaitLock());
  if (alertable && RunApcs(lock)) return WAIT_IO_COMPLETION;
  if (milliseconds == 0) {
    // Released before yielding, so that a thread needing WaitLock can use the turn.
    lock.unlock();
    sched_yield();
    return 0;
  }
  std::condition_variable& cv = platform::detail::SleepCondition();
  const bool infinite = milliseconds == INFINITE;
  platform::Deadline deadline = platform::Deadline::FromMs(infinite ? 0 : milliseconds);
  // For INFINITE the deadline is a dummy and is not consulted; such a sleep ends only through a
  // queued call, and only if alertable.
  while (infinite || deadline.Left()) {
    if (infinite) {
      cv.wait(lock);
    } else {
      deadline.clock().WaitUntil(cv, lock, deadline.at());
    }
    // QueueUserAPC wakes all sleepers, so those without a call of their own loop back to sleep.
    if (alertable && RunApcs(lock)) return WAIT_IO_COMPLETION;
  }
  return 0;
}

void Sleep(DWORD milliseconds) { SleepEx(milliseconds, FALSE); }

DWORD QueueUserAPC(PAPCFUNC function, HANDLE thread, ULONG_PTR parameter) {
  // An id of 0 covers both a null function and a handle without a thread id; the error code tells
  // them apart.
  const DWORD id = function ? GetThreadId(thread) : 0;
  if (id == 0) {
    SetLastError(function ? ERROR_INVALID_HANDLE : ERROR_INVALID_PARAMETER);
    return 0;
  }
  {
    std::lock_guard<std::mutex> lock(platform::WaitLock());
    Apcs()[id].emplace_back(function, parameter);
  }
  // The target may be blocked in Wait or in SleepEx, which sleep on different conditions, so both
  // are notified.
  platform::NotifyWaiters();
  platform::detail::SleepCondition().notify_all();
  return 1;
}

BOOL SwitchToThread() {
  sched_yield();
  // sched_yield does not tell whether another thread ran, so the result is TRUE regardless.
  return TRUE;
}
