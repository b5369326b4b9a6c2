// Events. Unnamed events live in the process; named events live in shared memory so that every
// process of the system root sees one object (their waiters poll for changes made elsewhere).
#include <atomic>

#include "platform/win32/internal.h"
#include "platform/win32/synch.h"
#include "platform/win32/threads.h"

namespace {

using platform::detail::SharedObject;

// Win32 event calls built on two kernel-object kinds, one with its state in process memory and one
// with its state in a shared block. The create and open calls reduce their arguments to two flags
// and a UTF-16 name and meet in MakeEvent, which picks the kind by whether the name is empty and
// registers a handle. SetEvent and ResetEvent pass through WithEvent, which changes the state
// under WaitLock() and then wakes waits so that they look again. Waits take the signal through
// TryAcquire and can hand it back through Unacquire.
class EventBase : public platform::KernelObject {
 public:
  bool IsWaitable() const override { return true; }
  virtual void Set() = 0;
  virtual void Reset() = 0;
};

// State guarded by WaitLock().
class LocalEvent : public EventBase {
 public:
  LocalEvent(bool manual, bool initial) : manual_(manual), signalled_(initial) {}
  bool TryAcquire(bool&) override {
    if (!signalled_) return false;
    // An auto-reset event is consumed by the wait that takes it, so one Set() satisfies one wait;
    // a manual-reset event stays signalled until Reset().
    if (!manual_) signalled_ = false;
    return true;
  }
  void Unacquire() override {
    // Restores the signal that TryAcquire cleared. A manual-reset event lost nothing, so there is
    // nothing to give back.
    if (!manual_) signalled_ = true;
  }
  void Set() override { signalled_ = true; }
  void Reset() override { signalled_ = false; }

 private:
  const bool manual_;
  bool signalled_;
};

struct SharedEventState {
  std::atomic<uint32_t> signalled;
  uint32_t manual;
};
// An atomic that needed a lock could keep that lock in process memory, where it would not hold off
// other processes.
static_assert(std::atomic<uint32_t>::is_always_lock_free);

class NamedEvent : public EventBase {
 public:
  explicit NamedEvent(std::shared_ptr<SharedObject> shared)
      : shared_(std::move(shared)), state_(static_cast<SharedEventState*>(shared_->Data())) {}
  bool NeedsPolling() const override { return true; }
  bool TryAcquire(bool&) override {
    if (state_->manual) return state_->signalled.load() != 0;
    // WaitLock() excludes only this process's threads, so the step from 1 to 0 must be atomic: of
    // several processes racing for one auto-reset signal, one wins.
    uint32_t expected = 1;
    return state_->signalled.compare_exchange_strong(expected, 0);
  }
  void Unacquire() override {
    if (!state_->manual) state_->signalled.store(1);
  }
  void Set() override { state_->signalled.store(1); }
  void Reset() override { state_->signalled.store(0); }

 private:
  // Must stay declared before state_: members are initialised in declaration order, and state_ is
  // taken from shared_->Data().
  std::shared_ptr<SharedObject> shared_;
  SharedEventState* state_;
};

struct EventInit {
  bool manual;
  bool initial;
};

HANDLE MakeEvent(bool manual, bool initial, const std::u16string& name, bool create) {
  if (name.empty()) {
    if (!create) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return nullptr;
    }
    SetLastError(ERROR_SUCCESS);
    return platform::RegisterHandle(std::make_shared<LocalEvent>(manual, initial));
  }
  // The lambda below captures nothing, so the flags reach it through the context pointer.
  EventInit init{manual, initial};
  bool existed = false;
  DWORD error = ERROR_SUCCESS;
  auto shared = SharedObject::Open(
      'e', name, create, sizeof(SharedEventState), sizeof(SharedEventState),
      [](void* data, void* context) {
        auto* state = new (data) SharedEventState;
        const auto* init = static_cast<EventInit*>(context);
        state->signalled.store(init->initial ? 1 : 0);
        state->manual = init->manual ? 1 : 0;
      },
      &init, existed, error);
  if (!shared) {
    SetLastError(error);
    return nullptr;
  }
  HANDLE handle = platform::RegisterHandle(std::make_shared<NamedEvent>(std::move(shared)));
  // Creating a name that already exists still yields a working handle; the last error is how the
  // caller learns of it. It is set after RegisterHandle so that it is the final word.
  SetLastError(existed && create ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
  return handle;
}

template <class F>
BOOL WithEvent(HANDLE handle, F f) {
  auto event = platform::LookupHandleAs<EventBase>(handle);
  if (!event) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  {
    std::lock_guard<std::mutex> lock(platform::WaitLock());
    f(*event);
  }
  // Other handles of a named event in this process are objects of their own: wake them all.
  if (event->NeedsPolling()) {
    platform::NotifyWaiters();
  } else {
    // Waits are recorded by object address; the local shared_ptr keeps that address valid until
    // the call is done.
    platform::NotifyWaitersOf(event.get());
  }
  return TRUE;
}

std::u16string Wide(LPCWSTR name) { return name ? std::u16string(name) : std::u16string(); }

}  // namespace

HANDLE CreateEventW(LPSECURITY_ATTRIBUTES, BOOL manualReset, BOOL initialState, LPCWSTR name) {
  return MakeEvent(manualReset != FALSE, initialState != FALSE, Wide(name), true);
}

HANDLE CreateEventA(LPSECURITY_ATTRIBUTES, BOOL manualReset, BOOL initialState, LPCSTR name) {
  return MakeEvent(manualReset != FALSE, initialState != FALSE, platform::detail::WidenName(name),
                   true);
}

HANDLE CreateEventExW(LPSECURITY_ATTRIBUTES, LPCWSTR name, DWORD flags, DWORD) {
  return MakeEvent(flags & CREATE_EVENT_MANUAL_RESET, flags & CREATE_EVENT_INITIAL_SET, Wide(name),
                   true);
}

HANDLE CreateEventExA(LPSECURITY_ATTRIBUTES, LPCSTR name, DWORD flags, DWORD) {
  return MakeEvent(flags & CREATE_EVENT_MANUAL_RESET, flags & CREATE_EVENT_INITIAL_SET,
                   platform::detail::WidenName(name), true);
}

HANDLE OpenEventW(DWORD, BOOL, LPCWSTR name) { return MakeEvent(false, false, Wide(name), false); }

BOOL SetEvent(HANDLE event) {
  return WithEvent(event, [](EventBase& e) { e.Set(); });
}

BOOL ResetEvent(HANDLE event) {
  return WithEvent(event, [](EventBase& e) { e.Reset(); });
}

// Releases the waiters that are blocked right now, then resets. Without a record of waiters this
// sets the event, lets the waiters run, and resets.
BOOL PulseEvent(HANDLE event) {
  if (!SetEvent(event)) return FALSE;
  Sleep(0);
  return ResetEvent(event);
}
