// The cross-process mutex of one camera's firmware command channel, named
// "Global\ZANTO_DLL_WINUSB_MUTEX<device id>". Every process that uses the library takes it around
// each command exchange, so exchanges of two processes never interleave on the bulk pipes.
//
// The object has no lock of its own: the command channel calls UpdateId and Close only while no
// exchange of that channel runs, and Aquire and Release on one thread, once each per exchange.
// Copies share the handle; it is closed only by Close.
//
// The mutex is shared with the camera group (platform/win32/object_access.h), never with every
// account: the service and each camera user's processes reach it, and both library generations
// create and open the same object with the same access, so they exclude each other too.
#pragma once

#include "hwlib/base/generation_status.h"
#include "hwlib/base/zanto_export.h"

class ZANTO_EXPORT NamedMutexHelper {
 public:
  // Unbound. The library exports the constructor and the assignment with the other members.
  NamedMutexHelper();
  NamedMutexHelper(const NamedMutexHelper&) = default;
  NamedMutexHelper& operator=(const NamedMutexHelper& other);

  // Binds the object to the mutex of this device id (narrow text, at most 255 characters), creating
  // it when no process has it yet. zantoSuccess or zantoFailure.
  Zanto::TZANTO_STATUS UpdateId(const char* deviceId);

  // Waits up to the time-out for ownership. zantoSuccess when owned (also when the previous owner
  // died holding it); zantoCannotGetWinUsbMutex on time-out, and also when the wait cannot be made
  // at all (no bound mutex, a bad handle), so no exchange ever runs without the lock.
  Zanto::TZANTO_STATUS Aquire(int timeoutMs);

  // Gives up ownership; silently nothing when not owned.
  void Release();

  // Closes the handle when one is bound; a second call does nothing.
  void Close();

  // The bound handle, null when unbound.
  void* Handle() const { return handle; }

 private:
  enum CreateOpenMutexStatus {
    CreateOpenSucceeded = 0,
    CreateOpenFailed = 1,
    CreateFoundExisting = 2,
  };

  CreateOpenMutexStatus CreateNamedMutex(const char* deviceId);
  CreateOpenMutexStatus OpenNamedMutex(const char* deviceId);

  void* handle = nullptr;  // HANDLE of the named mutex; null when unbound
};
