// The process-wide handle table.
#include "platform/win32/handles.h"

#include <unordered_map>
#include <unordered_set>

#include "platform/win32/internal.h"

namespace platform {
namespace {

// Maps HANDLE values to shared kernel objects and records blocked waits so that state changes can
// wake them. Registering stores an object under a fresh value, lookups give out shared ownership,
// and closing removes the value and calls OnLastHandleClosed when no other handle names the
// object. Threads about to block enter themselves with RegisterWaiter, and the notify calls signal
// the condition variables found there. The handle table and the waiter registry each have their
// own mutex.
constexpr intptr_t kCurrentProcess = -1;
constexpr intptr_t kCurrentThread = -2;

struct HandleTable {
  std::mutex mutex;
  std::unordered_map<uintptr_t, std::shared_ptr<KernelObject>> objects;  // guarded by mutex
  // Handles per object. The shared_ptr count cannot serve for this, as it also includes references
  // held by lookups in progress.
  std::unordered_map<KernelObject*, size_t> counts;                      // guarded by mutex
  uintptr_t next = 0x1000;                                               // guarded by mutex
};

// Leaked on purpose: threads still running at exit may close handles.
HandleTable& Table() {
  static HandleTable* table = new HandleTable;
  return *table;
}

}  // namespace

std::mutex& WaitLock() {
  // Never destroyed, so threads still running during exit can lock it.
  static std::mutex* lock = new std::mutex;
  return *lock;
}

namespace detail {
std::condition_variable& WaitCondition() {
  static std::condition_variable* cv = new std::condition_variable;
  return *cv;
}
std::condition_variable& SleepCondition() {
  static std::condition_variable* cv = new std::condition_variable;
  return *cv;
}
}  // namespace detail

namespace {

// Blocked waits, by object; guarded by its own mutex, which is taken after WaitLock() when both
// are needed, and alone by the notify calls (which may run with or without WaitLock()).
struct WaiterRegistry {
  std::mutex mutex;
  std::unordered_multimap<const KernelObject*, detail::Waiter*> byObject;
  // Lets NotifyWaiters reach each waiter once, however many objects it waits on.
  std::unordered_set<detail::Waiter*> all;
};

WaiterRegistry& Waiters() {
  static WaiterRegistry* registry = new WaiterRegistry;
  return *registry;
}

}  // namespace

namespace detail {

// The registry keeps raw pointers, so a waiter must be unregistered, with the same objects, before
// it is destroyed.
void RegisterWaiter(Waiter* waiter, const std::shared_ptr<KernelObject>* objects, size_t count) {
  WaiterRegistry& registry = Waiters();
  std::lock_guard<std::mutex> lock(registry.mutex);
  registry.all.insert(waiter);
  for (size_t i = 0; i < count; ++i) registry.byObject.emplace(objects[i].get(), waiter);
}

void UnregisterWaiter(Waiter* waiter, const std::shared_ptr<KernelObject>* objects, size_t count) {
  WaiterRegistry& registry = Waiters();
  std::lock_guard<std::mutex> lock(registry.mutex);
  registry.all.erase(waiter);
  for (size_t i = 0; i < count; ++i) {
    auto range = registry.byObject.equal_range(objects[i].get());
    for (auto it = range.first; it != range.second; ++it) {
      if (it->second == waiter) {
        // Removes one entry per listed object, which balances RegisterWaiter even if an object is
        // listed twice. The loop must stop here because the erased iterator cannot be advanced.
        registry.byObject.erase(it);
        break;
      }
    }
  }
}

}  // namespace detail

void NotifyWaitersOf(const KernelObject* object) {
  WaiterRegistry& registry = Waiters();
  // Held while signalling, so a waiter cannot unregister and vanish between being found and being
  // notified.
  std::lock_guard<std::mutex> lock(registry.mutex);
  auto range = registry.byObject.equal_range(object);
  for (auto it = range.first; it != range.second; ++it) it->second->cv.notify_all();
}

void NotifyWaiters() {
  detail::WaitCondition().notify_all();
  WaiterRegistry& registry = Waiters();
  std::lock_guard<std::mutex> lock(registry.mutex);
  for (detail::Waiter* waiter : registry.all) waiter->cv.notify_all();
}

HANDLE RegisterHandle(std::shared_ptr<KernelObject> object) {
  if (!object) return nullptr;
  HandleTable& table = Table();
  std::lock_guard<std::mutex> lock(table.mutex);
  const uintptr_t value = table.next;
  // Values only grow (0x1000, 0x1004, ...), so a stale handle does not come to name a newer
  // object.
  table.next += 4;
  // Counted before the move on the next line, which leaves object empty.
  ++table.counts[object.get()];
  table.objects.emplace(value, std::move(object));
  return reinterpret_cast<HANDLE>(value);
}

std::shared_ptr<KernelObject> LookupHandle(HANDLE handle) {
  HandleTable& table = Table();
  std::lock_guard<std::mutex> lock(table.mutex);
  auto it = table.objects.find(reinterpret_cast<uintptr_t>(handle));
  // The copy is made under the mutex, so the object outlives a CloseHandle on another thread for
  // as long as the caller keeps it.
  return it == table.objects.end() ? nullptr : it->second;
}

}  // namespace platform

HANDLE GetCurrentProcess() { return reinterpret_cast<HANDLE>(platform::kCurrentProcess); }
HANDLE GetCurrentThread() { return reinterpret_cast<HANDLE>(platform::kCurrentThread); }

BOOL CloseHandle(HANDLE handle) {
  const auto value = reinterpret_cast<intptr_t>(handle);
  if (value == platform::kCurrentProcess || value == platform::kCurrentThread) return TRUE;
  // Declared outside the locked block so that the callback, and the destructor if this is the last
  // reference, run without the table mutex and may use handle functions themselves.
  std::shared_ptr<platform::KernelObject> object;
  bool last = false;
  {
    platform::HandleTable& table = platform::Table();
    std::lock_guard<std::mutex> lock(table.mutex);
    auto it = table.objects.find(static_cast<uintptr_t>(value));
    if (it == table.objects.end()) {
      SetLastError(ERROR_INVALID_HANDLE);
      return FALSE;
    }
    object = std::move(it->second);
    table.objects.erase(it);
    auto count = table.counts.find(object.get());
    // With two handles to one object, the first close takes the count from 2 to 1 and calls
    // nothing; the second reaches 0 and triggers the callback.
    if (--count->second == 0) {
      table.counts.erase(count);
      last = true;
    }
  }
  if (last) object->OnLastHandleClosed();
  return TRUE;
}

BOOL DuplicateHandle(HANDLE sourceProcess, HANDLE source, HANDLE targetProcess, LPHANDLE target,
                     DWORD, BOOL, DWORD options) {
  if (sourceProcess != GetCurrentProcess() || targetProcess != GetCurrentProcess() || !target) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // The pseudo handle means whichever thread uses it, so it is resolved here to the calling
  // thread's object and the new handle keeps naming that thread.
  std::shared_ptr<platform::KernelObject> object = source == GetCurrentThread()
                                                       ? platform::detail::CurrentThreadObject()
                                                       : platform::LookupHandle(source);
  if (!object) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  *target = platform::RegisterHandle(object);
  // Closing after registering takes the count from 1 to 2 and back to 1, so moving a handle this
  // way does not trigger OnLastHandleClosed.
  if (options & DUPLICATE_CLOSE_SOURCE) CloseHandle(source);
  return TRUE;
}
