// What the manager side and the service side of the service control stand-in share: the files of
// a service in "<root>/scm" and the control wire.
//
// Files of a service, named after a hash of its case-folded name:
// - ".status": the status record (below), replaced whole by rename, so a reader sees one report;
// - ".life": locked (flock, exclusive) by the dispatcher for the life of the daemon; the kernel
//   drops the lock when the process ends however it ends, which is how a killed daemon is told;
// - ".guard": locked briefly by whoever starts the service or records its death;
// - ".sock": the dispatcher's control socket; ".log": the daemon's standard output and error.
//
// Control wire (host byte order): the request is kControlMagic and the control code (two 32-bit
// words); the reply is the handler's result and the status record. Requests follow one another
// on a connection; the peer is checked once, when it connects. Clients keep their connection
// between controls and the dispatcher keeps a bounded number open, closing the oldest.
// Device and power events never travel on it: they carry data the handler reads, and come from
// this process's own notifications only.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>

#include "platform/scm/winsvc.h"

namespace platform::scm {

constexpr uint32_t kControlMagic = 0x31434353;  // "SCC1"
// How long a start waits for the dispatcher and a control for its handler (platform clock).
constexpr uint64_t kServiceTimeoutMs = 30000;
// The environment that tells a daemon which service the manager started it as, and its
// start arguments (UTF-8, each ended by a unit separator).
constexpr const char* kServiceNameVariable = "TS_SCM_SERVICE";
constexpr const char* kServiceArgsVariable = "TS_SCM_ARGS";

// The control of a request read off the wire; false for anything but one whole request of a
// control a caller may send (stop, pause, continue, interrogate, 128-255).
bool ParseControlRequest(const uint8_t* bytes, size_t size, DWORD& control);

struct StatusRecord {
  SERVICE_STATUS_PROCESS status{};
  uint32_t daemon = 0;      // the process id of the run, kept when it stops
  uint32_t dispatcher = 0;  // 1 once the run's dispatcher has connected, kept when it stops
};

// "<root>/scm", made (camera group, 01770) when missing; empty when it cannot be.
std::string Folder();
// "<root>/scm/<hash>" + suffix for the service `name` (compared without regard to case).
std::string ServiceFile(std::u16string_view name, const char* suffix);

// The same path without making the folder, for readers: a file of theirs cannot be there when
// the folder is not.
std::string ExistingServiceFile(std::u16string_view name, const char* suffix);

// The record, or nothing when the service never reported (no file).
std::optional<StatusRecord> ReadStatus(std::u16string_view name);
bool WriteStatus(std::u16string_view name, const StatusRecord& record);

// True while a daemon of the service holds its life lock.
bool DaemonAlive(std::u16string_view name);

// An advisory lock on a file of the service, released at the end of the scope.
class FileLock {
 public:
  // Waits (bounded) for the lock; locked() tells whether it was taken.
  FileLock(const std::string& path, bool wait);
  ~FileLock();
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  bool locked() const { return locked_; }
  // Why it was not taken: the file could not be made or opened (a read-only root says
  // ERROR_WRITE_PROTECT, another user's ERROR_ACCESS_DENIED), or it stayed held
  // (ERROR_SERVICE_REQUEST_TIMEOUT).
  DWORD Refusal() const { return refusal_; }
  // Leaves the descriptor open and locked for the life of the process (the dispatcher's).
  int Release();

 private:
  int fd_ = -1;
  bool locked_ = false;
  DWORD refusal_ = 0;
};

// The registry key of the service, "SYSTEM\CurrentControlSet\Services\<name>" under HKLM.
std::u16string ServiceKey(std::u16string_view name);
// Removes the service's key if it was marked for deletion; for the end of a run.
void DeleteIfMarked(std::u16string_view name);

}  // namespace platform::scm
