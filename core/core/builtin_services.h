// What the session takes from the SDK core's built-in services: the export records it registers
// at start, the data-access notification it forwards to, and the adapter it puts in front of the
// capture of an older camera module. The records live for the whole process and nobody frees
// them; the notifier and an adapter belong to whoever got them.
#pragma once

#include <cstdint>
#include <memory>

#include "core/qvr_session_service.h"

class QVRCapture;

namespace qvrcore {

// Head of the chain scheduler -> allocator -> audio converter; the scheduler's record links to
// AllocatorRecordChain(). Null (and logged) when the scheduler is not built in.
QVRSessionService::DLLExportTable* SchedulerRecordChain();

// The allocator's record followed by the audio converter's: the tail of the scheduler's chain.
QVRSessionService::DLLExportTable* AllocatorRecordChain();

// The power manager's record, alone in its chain. Null (and logged) when not built in.
QVRSessionService::DLLExportTable* PowerManagerRecord();

// A session's data-access counters and their report to the notification application. Any
// thread may call it; it lives as long as the session that made it.
class DataAccessNotifier {
 public:
  virtual ~DataAccessNotifier() = default;
  // Counts one access of `kind` (0 to 15; others count nothing) and reports when due; 0.
  virtual qvrStatus NotifyDataAccess(int kind) = 0;
  // The id recorded for exactly this text, or for a new text the next free one (recorded).
  virtual int32_t NameId(const char16_t* name) = 0;
};

// Prepares the notification record and opens the mailslot, at session start. Null (and logged)
// when notification is not built in; the session then answers its calls with a failure.
std::unique_ptr<DataAccessNotifier> CreateDataAccessNotifier();

// The adapter in front of the capture of a 'ZNJV' module older than 1.4, `versionCode` being
// major * 10 + minor of the module's description. On success *adapter (one reference) owns the
// caller's reference to `capture`; on failure the caller keeps it and *adapter is null.
qvrStatus CreateCaptureAdapter(QVRCapture* capture, int versionCode, QVRCapture** adapter);

}  // namespace qvrcore
