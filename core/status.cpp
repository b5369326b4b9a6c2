/*
 * Maps status codes and interface ids to fixed English text. Both functions walk a small constant
 * table from the top and return the first entry that matches, or a fallback string when none does.
 * They allocate nothing and keep no state, so concurrent calls need no lock.
 */
#include "core/qvr_status.h"

#include <cstdint>

namespace {

struct StatusText {
  qvrStatus status;
  const char* text;
};

// Zero is success, positive codes are warnings and negative ones errors. Lookup goes by value, so
// the order here is free, but a duplicated code would hide the later entry.
constexpr StatusText kTexts[] = {
    {0, "QVR_STATUS_NO_ERROR"},
    {101, "QVR_STATUS_TIME_GAP (Warning - time gap in time stamps)"},
    {102, "QVR_STATUS_PARAM_INPLACE (Warning - the same parameters already defined)"},
    {103, "QVR_STATUS_DATA_NOT_CHANGED (Warning - Data not changed)"},
    {104, "QVR_STATUS_PROCESS_FAILED (Warning - Module failure during processing)"},
    {-1, "QVR_STATUS_FEATURE_UNSUPPORTED (Unsupported feature)"},
    {-2, "QVR_STATUS_PARAM_UNSUPPORTED (Unsupported parameter)"},
    {-3, "QVR_STATUS_ITEM_UNAVAILABLE (Item not found/not available)"},
    {-101, "QVR_STATUS_HANDLE_INVALID (Invalid session, algorithm instance, or pointer)"},
    {-102, "QVR_STATUS_ALLOC_FAILED (Memory allocation failure)"},
    {-201, "QVR_STATUS_DEVICE_FAILED (device failed due to malfunctioning)"},
    {-202, "QVR_STATUS_DEVICE_LOST (device failed due to unplug or unavailability)"},
    {-203, "QVR_STATUS_DEVICE_BUSY (device busy)"},
    {-301, "QVR_STATUS_EXEC_ABORTED (Execution aborted due to errors in upstream components)"},
    {-302, "QVR_STATUS_EXEC_INPROGRESS (Asynchronous operation is in execution)"},
    {-303, "QVR_STATUS_EXEC_TIMEOUT (Operation time out)"},
    {-401, "QVR_STATUS_FILE_WRITE_FAILED (Failure in open file in WRITE mode)"},
    {-402, "QVR_STATUS_FILE_READ_FAILED (Failure in open file in READ mode)"},
    {-403, "QVR_STATUS_FILE_CLOSE_FAILED (Failure in close a file handle)"},
    {-501, "QVR_STATUS_DATA_UNAVAILABLE (Data not available for MW model or processing)"},
    {-502, "QVR_STATUS_DATA_NOT_INITIALIZED (Data failed to initialize)"},
    {-503, "QVR_STATUS_INIT_FAILED (Module failure during initialization)"},
    {-601, "QVR_STATUS_STREAM_CONFIG_CHANGED"},
    {-701, "QVR_STATUS_POWER_UID_ALREADY_REGISTER"},
    {-702, "QVR_STATUS_POWER_UID_NOT_REGISTERED"},
    {-703, "QVR_STATUS_POWER_ILLEGAL_STATE"},
    {-704, "QVR_STATUS_POWER_PROVIDER_NOT_EXISTS"},
    {-801,
     "QVR_STATUS_CAPTURE_CONFIG_ALREADY_SET (parameter cannot be changed since configuration for "
     "capturing has been already set)"},
};

struct InterfaceName {
  // Unsigned because 0x83F72A50 does not fit a signed 32-bit int and would be rejected as
  // narrowing in the braces below.
  uint32_t cuid;
  const char* name;
};

constexpr InterfaceName kNames[] = {
    {0, "QVRBase"},
    {0x20534553, "QVRSession"},
    {0x32534553, "QVRSessionService"},
    {0x50534853, "QVRSyncPoint"},
    {0x32484353, "QVRSchedulerService"},
    {0x24740F76, "QVRImage"},
    {0x395A39C8, "QVRAudio"},
    {0x83F72A50, "QVRCapture"},
};

}  // namespace

// The result is never null and points to a string literal, so the caller may keep it for good and
// must not free it.
const char* QVRStatusText(qvrStatus status) {
  for (const auto& entry : kTexts) {
    if (entry.status == status) return entry.text;
  }
  return "Unknown qvrStatus code";
}

const char* QVRInterfaceName(int cuid) {
  for (const auto& entry : kNames) {
    // Ids above 0x7FFFFFFF arrive as negative ints; the cast restores their bit pattern, so
    // -2080953776 matches 0x83F72A50 and gives "QVRCapture".
    if (entry.cuid == static_cast<uint32_t>(cuid)) return entry.name;
  }
  return "CUID_Unknown";
}
