// Shared internals of the win32 core (not for use outside platform/, and outside platform/win32
// only by the stand-ins that build on the core's messages).
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/win32/handles.h"
#include "platform/win32/types.h"

namespace platform::detail {

// The condition of thread start-up and other waits on the layer's own state (with WaitLock()).
std::condition_variable& WaitCondition();

// One blocked wait: it blocks on its own condition (with WaitLock()) and is registered with each
// object it waits on, so that a signal wakes only the waits on that object.
struct Waiter {
  std::condition_variable cv;
};
// With WaitLock() held.
void RegisterWaiter(Waiter* waiter, const std::shared_ptr<KernelObject>* objects, size_t count);
void UnregisterWaiter(Waiter* waiter, const std::shared_ptr<KernelObject>* objects, size_t count);
// The condition Sleep blocks on (with WaitLock()): woken only when the clock changes or an APC
// arrives, so that object signals do not wake sleepers.
std::condition_variable& SleepCondition();

// The file of the named object `name` ("Global\X", "Local\X" and "X" are the same object) of
// kind `kind` ('m' mutex, 's' section, 'e' event) in the current system root's object folder
// (paths.h); empty while the root has no folder.
std::string NamedObjectPath(char kind, std::u16string_view name);

// Wide name from an ANSI/UTF-8 one; null stays null.
std::u16string WidenName(LPCSTR name);

// The calling thread's own object (made on first use for threads not started by CreateThread).
std::shared_ptr<KernelObject> CurrentThreadObject();

// Makes sure the calling thread's end runs the layer's per-thread cleanup (queue, name).
void TrackThread();

// Called by the thread layer when a thread of this process ends (drops its queue).
void DropMessageQueue(DWORD threadId);

// SendMessageW for the stand-ins that deliver notifications to windows: gives up (0) once
// `cancel` is set while the window's thread has not taken the message yet, so a registration can
// be withdrawn from the window's own thread while its delivery thread waits to send.
LRESULT SendMessageUnlessCancelled(HWND window, UINT message, WPARAM wParam, LPARAM lParam,
                                   const std::atomic<bool>& cancel);

}  // namespace platform::detail

namespace platform::detail {

// One process's mapping of a named object, a file in the system root's object folder in shared
// memory (NamedObjectFolder, paths.h). The object begins with a header page (kind, size, a number
// of its own, and the processes that hold it); the object's data follows at kSharedDataOffset.
// Create and open run under a lock file of the system root, so a name is unlinked exactly when
// the last process lets go of it, and its memory is released then (the file is cut to nothing,
// so that no mapping anywhere keeps it). Only processes of the camera group can make, open or
// remove them: the lock file and the folder are the group's, and a process that cannot use them
// gets ERROR_ACCESS_DENIED.
//
// A process maps an object's file once, for all its handles, and keeps the files of objects it
// closed lately (a bounded number), so that opening one again costs no open and no mapping; the
// path is checked to still name that very file before a kept one is used.
constexpr size_t kSharedDataOffset = 4096;

// Which object a file holds: an object made later under the same name differs in `id`, even
// where the file system gives it the old file (an entry of another user, made anew in place).
struct ObjectIdentity {
  uint64_t device = 0;
  uint64_t inode = 0;
  uint64_t id = 0;
  bool operator==(const ObjectIdentity&) const = default;
};

// What a mapping of an object's memory needs to know of it once its handles are closed: which
// object it is, and whether this process has seen it go (its memory is released then, so such a
// mapping must never be handed out again).
struct ObjectLife {
  ObjectIdentity identity;
  std::atomic<bool> gone{false};
};

class ObjectFile;

class SharedObject {
 public:
  // Finds or creates the object. `mapData` bytes of data are mapped along with the header (0 for
  // sections, which map views themselves). `init` runs once, on the new object's data, before
  // any other process can see it. On failure returns null with `error` set (ERROR_FILE_NOT_FOUND
  // when opening a name that does not exist, ERROR_INVALID_HANDLE for a name of another kind).
  // A new object is the owner's alone (0600), or shared by the camera group (0660, security.h).
  // Dead objects (no live holder: their processes were killed) are removed when a new object is
  // made, and a dead object found by its name counts as absent.
  static std::shared_ptr<SharedObject> Open(char kind, std::u16string_view name, bool create,
                                            uint64_t dataSize, size_t mapData,
                                            void (*init)(void* data, void* context), void* context,
                                            bool& existed, DWORD& error,
                                            bool sharedByCameraGroup = false);
  ~SharedObject();
  SharedObject(const SharedObject&) = delete;
  SharedObject& operator=(const SharedObject&) = delete;

  void* Data() const { return data_; }
  uint64_t DataSize() const { return dataSize_; }
  int Fd() const;
  const std::shared_ptr<ObjectLife>& Life() const;

 private:
  SharedObject(std::shared_ptr<ObjectFile> file, uint64_t dataSize);
  std::shared_ptr<ObjectFile> file_;
  void* data_ = nullptr;
  uint64_t dataSize_ = 0;
};

}  // namespace platform::detail
