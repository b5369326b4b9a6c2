// Mutexes. Unnamed: owned by a thread of this process, recursive. Named: a robust, recursive,
// process-shared pthread mutex in shared memory. Waits take it with trylock while they poll, so
// the wait's time-out follows the platform clock; a dead owner leaves EOWNERDEAD, which the next
// waiter sees as WAIT_ABANDONED.
#include <algorithm>
#include <cerrno>
#include <vector>

#include "platform/win32/internal.h"
#include "platform/win32/security.h"
#include "platform/win32/synch.h"
#include "platform/win32/threads.h"

namespace {

using platform::detail::SharedObject;

class MutexBase : public platform::KernelObject {
 public:
  bool IsWaitable() const override { return true; }
  // False when the calling thread does not own the mutex.
  virtual bool Release() = 0;
};

class LocalMutex;

// The unnamed mutexes the calling thread owns; at its end they become abandoned, as on Windows.
struct OwnedMutexes {
  std::vector<std::weak_ptr<LocalMutex>> owned;  // touched only with WaitLock() held
  ~OwnedMutexes();
};
thread_local OwnedMutexes t_owned;

// State guarded by WaitLock().
class LocalMutex : public MutexBase, public std::enable_shared_from_this<LocalMutex> {
 public:
  bool TryAcquire(bool& abandoned) override {
    const DWORD self = GetCurrentThreadId();
    if (count_ != 0 && owner_ != self) return false;
    if (count_ == 0) {
      t_owned.owned.push_back(weak_from_this());
      abandoned = abandoned_;
      abandoned_ = false;
    }
    owner_ = self;
    ++count_;
    return true;
  }
  void Unacquire() override { Release(); }
  bool Release() override {
    if (count_ == 0 || owner_ != GetCurrentThreadId()) return false;
    if (--count_ == 0) {
      owner_ = 0;
      auto& owned = t_owned.owned;
      owned.erase(std::remove_if(owned.begin(), owned.end(),
                                 [this](const std::weak_ptr<LocalMutex>& m) {
                                   auto p = m.lock();
                                   return !p || p.get() == this;
                                 }),
                  owned.end());
    }
    return true;
  }
  // With WaitLock held, at the end of the owning thread.
  void Abandon(DWORD thread) {
    if (count_ == 0 || owner_ != thread) return;
    owner_ = 0;
    count_ = 0;
    abandoned_ = true;
  }

 private:
  DWORD owner_ = 0;
  unsigned count_ = 0;
  bool abandoned_ = false;
};

OwnedMutexes::~OwnedMutexes() {
  if (owned.empty()) return;
  {
    std::lock_guard<std::mutex> lock(platform::WaitLock());
    for (auto& weak : owned) {
      if (auto mutex = weak.lock()) {
        mutex->Abandon(GetCurrentThreadId());
        platform::NotifyWaitersOf(mutex.get());
      }
    }
    owned.clear();
  }
}

class NamedMutex : public MutexBase {
 public:
  explicit NamedMutex(std::shared_ptr<SharedObject> shared)
      : shared_(std::move(shared)), mutex_(static_cast<pthread_mutex_t*>(shared_->Data())) {}
  bool NeedsPolling() const override { return true; }
  bool TryAcquire(bool& abandoned) override {
    const int rc = pthread_mutex_trylock(mutex_);
    if (rc == 0) return true;
    if (rc == EOWNERDEAD) {
      pthread_mutex_consistent(mutex_);
      abandoned = true;
      return true;
    }
    return false;  // EBUSY, or ENOTRECOVERABLE (never left so by us)
  }
  void Unacquire() override { pthread_mutex_unlock(mutex_); }
  bool Release() override {
    // A robust mutex's futex word holds its owner's thread id (glibc); asking first keeps a
    // wrong-thread release from reaching pthread_mutex_unlock at all.
    constexpr int kFutexTidMask = 0x3fffffff;
    if ((mutex_->__data.__lock & kFutexTidMask) != static_cast<int>(GetCurrentThreadId())) {
      return false;
    }
    return pthread_mutex_unlock(mutex_) == 0;
  }

 private:
  std::shared_ptr<SharedObject> shared_;
  pthread_mutex_t* mutex_;
};

void InitSharedMutex(void* data, void*) {
  pthread_mutexattr_t attr;
  pthread_mutexattr_init(&attr);
  pthread_mutexattr_setpshared(&attr, PTHREAD_PROCESS_SHARED);
  pthread_mutexattr_setrobust(&attr, PTHREAD_MUTEX_ROBUST);
  pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
  pthread_mutex_init(static_cast<pthread_mutex_t*>(data), &attr);
  pthread_mutexattr_destroy(&attr);
}

HANDLE MakeMutex(bool initialOwner, const std::u16string& name, bool create,
                 bool sharedByCameraGroup = false) {
  if (name.empty()) {
    if (!create) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return nullptr;
    }
    auto mutex = std::make_shared<LocalMutex>();
    if (initialOwner) {
      std::lock_guard<std::mutex> lock(platform::WaitLock());
      bool abandoned = false;
      mutex->TryAcquire(abandoned);
    }
    SetLastError(ERROR_SUCCESS);
    return platform::RegisterHandle(std::move(mutex));
  }
  bool existed = false;
  DWORD error = ERROR_SUCCESS;
  auto shared =
      SharedObject::Open('m', name, create, sizeof(pthread_mutex_t), sizeof(pthread_mutex_t),
                         InitSharedMutex, nullptr, existed, error, sharedByCameraGroup);
  if (!shared) {
    SetLastError(error);
    return nullptr;
  }
  auto mutex = std::make_shared<NamedMutex>(std::move(shared));
  // Windows grants initial ownership only to the creator of a new mutex.
  if (initialOwner && !existed) {
    bool abandoned = false;
    mutex->TryAcquire(abandoned);
  }
  HANDLE handle = platform::RegisterHandle(std::move(mutex));
  SetLastError(existed && create ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
  return handle;
}

std::u16string Wide(LPCWSTR name) { return name ? std::u16string(name) : std::u16string(); }

}  // namespace

HANDLE CreateMutexW(LPSECURITY_ATTRIBUTES attributes, BOOL initialOwner, LPCWSTR name) {
  return MakeMutex(initialOwner != FALSE, Wide(name), true, platform::OpenToEveryone(attributes));
}

HANDLE CreateMutexA(LPSECURITY_ATTRIBUTES attributes, BOOL initialOwner, LPCSTR name) {
  return MakeMutex(initialOwner != FALSE, platform::detail::WidenName(name), true,
                   platform::OpenToEveryone(attributes));
}

HANDLE CreateMutexExW(LPSECURITY_ATTRIBUTES attributes, LPCWSTR name, DWORD flags, DWORD) {
  return MakeMutex(flags & CREATE_MUTEX_INITIAL_OWNER, Wide(name), true,
                   platform::OpenToEveryone(attributes));
}

HANDLE OpenMutexW(DWORD, BOOL, LPCWSTR name) { return MakeMutex(false, Wide(name), false); }

BOOL ReleaseMutex(HANDLE handle) {
  auto mutex = platform::LookupHandleAs<MutexBase>(handle);
  if (!mutex) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  bool released;
  {
    std::lock_guard<std::mutex> lock(platform::WaitLock());
    released = mutex->Release();
  }
  if (!released) {
    SetLastError(ERROR_NOT_OWNER);
    return FALSE;
  }
  // Other handles of a named mutex in this process are objects of their own: wake them all.
  if (mutex->NeedsPolling()) {
    platform::NotifyWaiters();
  } else {
    platform::NotifyWaitersOf(mutex.get());
  }
  return TRUE;
}

// Critical sections: a recursive pthread mutex in the caller's structure.

void InitializeCriticalSection(LPCRITICAL_SECTION section) {
  pthread_mutexattr_t attr;
  pthread_mutexattr_init(&attr);
  pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
  pthread_mutex_init(&section->Mutex, &attr);
  pthread_mutexattr_destroy(&attr);
  section->OwningThread = 0;
  section->RecursionCount = 0;
}

BOOL InitializeCriticalSectionAndSpinCount(LPCRITICAL_SECTION section, DWORD) {
  InitializeCriticalSection(section);
  return TRUE;
}

BOOL InitializeCriticalSectionEx(LPCRITICAL_SECTION section, DWORD, DWORD) {
  InitializeCriticalSection(section);
  return TRUE;
}

void DeleteCriticalSection(LPCRITICAL_SECTION section) { pthread_mutex_destroy(&section->Mutex); }

void EnterCriticalSection(LPCRITICAL_SECTION section) {
  pthread_mutex_lock(&section->Mutex);
  section->OwningThread = GetCurrentThreadId();
  ++section->RecursionCount;
}

BOOL TryEnterCriticalSection(LPCRITICAL_SECTION section) {
  if (pthread_mutex_trylock(&section->Mutex) != 0) return FALSE;
  section->OwningThread = GetCurrentThreadId();
  ++section->RecursionCount;
  return TRUE;
}

void LeaveCriticalSection(LPCRITICAL_SECTION section) {
  if (--section->RecursionCount == 0) section->OwningThread = 0;
  pthread_mutex_unlock(&section->Mutex);
}
