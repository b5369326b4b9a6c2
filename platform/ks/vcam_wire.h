// The virtual camera driver over camsim's socket: the feature service "vcam" that camsim's
// simulated driver serves, for the filter of another process and for `camsim vcam`.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "platform/ks/virtual_driver.h"

namespace platform::ks::vcam_wire {

inline constexpr std::string_view kService = "vcam";

// Requests (body -> reply body); the reply status is a Win32 error code.
enum Op : uint32_t {
  kList = 1,          // -> u8 present, str friendly name (UTF-8), str device path
  kEnableEvent = 2,   // bytes set (16), u32 id -> u32 HRESULT; then kSignal pushes
  kDisableEvent = 3,  // -> u32 HRESULT
  kMethod = 4,        // bytes set (16), u32 id, bytes data -> u32 HRESULT, u32 returned, bytes data
  // Scripting and records, for `camsim vcam`.
  kSetPresent = 20,    // u8; a change is announced as the driver's interface arriving or leaving
  kSetName = 21,       // str (UTF-8)
  kQueuePin = 22,      // u32 from, u32 to, u32 width, u32 height, u64 interval -> u32 msgId
  kQueueAcquire = 23,  // u32 width, u32 height, u32 fps -> u32 msgId
  kQueueRead = 24,     // u32 set, u32 id -> u32 msgId
  kQueueWrite = 25,    // u32 set, u32 id, i32 value, u8 automatic -> u32 msgId
  kQueueDisable = 26,  // -> u32 msgId
  kQueueRaw = 27,      // bytes (532) -> u32 msgId
  kRecords = 28,       // -> u32 n, n bytes reply; u32 n, n bytes panel; u64 frames; u32 size;
                       //    i64 median frame interval (0: none)
  kSaveLast = 29,      // str path
  kSaveEvery = 30,     // str directory, u32 n (0: none)
  kSetGetBytes = 31,   // u32: what the next GETs answer (0: no buffer)
  kFail = 32,          // u32 method 0-4 or 5 for the event, u32 HRESULT (0: serve again)
  kSetLost = 33,       // u8
};

// Pushed to the connection that enabled the event whenever a message waits.
inline constexpr uint32_t kSignal = 100;

// The driver in camsim's process, reached over one connection of its own. Null when camsim is
// not running.
std::shared_ptr<VirtualDriverEndpoint> OpenCamsimDriver();

}  // namespace platform::ks::vcam_wire
