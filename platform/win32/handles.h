// Kernel-object handles: one process-wide table from HANDLE values to objects. Every family makes
// its own waitable or closable handle kinds by deriving from platform::KernelObject and calling
// RegisterHandle; CloseHandle, DuplicateHandle and the waits then work on them.
#pragma once

#include <memory>
#include <mutex>

#include "platform/win32/errors.h"
#include "platform/win32/types.h"

BOOL CloseHandle(HANDLE handle);

constexpr DWORD DUPLICATE_CLOSE_SOURCE = 0x1;
constexpr DWORD DUPLICATE_SAME_ACCESS = 0x2;
// Only duplication within this process is supported (source and target process handles are
// GetCurrentProcess()).
BOOL DuplicateHandle(HANDLE sourceProcess, HANDLE source, HANDLE targetProcess, LPHANDLE target,
                     DWORD access, BOOL inherit, DWORD options);

HANDLE GetCurrentProcess();  // pseudo handle, never needs closing
HANDLE GetCurrentThread();   // pseudo handle, never needs closing

namespace platform {

// Base of every object behind a HANDLE. The wait functions look at a waitable object's state only
// with WaitLock() held; whoever changes that state must hold WaitLock() too and then call
// NotifyWaitersOf(object) or NotifyWaiters() (after releasing it or while holding it).
class KernelObject {
 public:
  virtual ~KernelObject() = default;
  // False for objects that can be closed but not waited on (a wait then fails with
  // ERROR_INVALID_HANDLE).
  virtual bool IsWaitable() const { return false; }
  // With WaitLock() held, by the waiting thread: take the object if it is signalled (consume an
  // auto-reset event, own a mutex). Sets `abandoned` for a mutex whose owner died.
  virtual bool TryAcquire(bool& abandoned) {
    (void)abandoned;
    return false;
  }
  // With WaitLock() held: give back what TryAcquire took, when a wait for all objects could not
  // take the others.
  virtual void Unacquire() {}
  // Objects whose state can change outside this process (named mutex) are polled while waited on.
  virtual bool NeedsPolling() const { return false; }
  // File descriptor for objects backed by one (file mapping of a file handle), else -1.
  virtual int Fd() const { return -1; }
  // Called once when the last handle to the object is closed.
  virtual void OnLastHandleClosed() {}
};

std::mutex& WaitLock();
// Wakes the waits on `object` so that they re-check it.
void NotifyWaitersOf(const KernelObject* object);
// Wakes every wait so that it re-checks its objects.
void NotifyWaiters();

// Adds `object` to the handle table and returns its new handle (never null, never
// INVALID_HANDLE_VALUE, never reused in the life of the process).
HANDLE RegisterHandle(std::shared_ptr<KernelObject> object);
// The object behind `handle`, or null (closed, unknown, pseudo handle).
std::shared_ptr<KernelObject> LookupHandle(HANDLE handle);
template <class T>
std::shared_ptr<T> LookupHandleAs(HANDLE handle) {
  return std::dynamic_pointer_cast<T>(LookupHandle(handle));
}

}  // namespace platform
