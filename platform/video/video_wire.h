// Wire form of the camera's video functions between the Media Foundation and kernel-streaming
// stand-ins and camsim: three feature services of camsim's socket (platform/device/protocol.h).
//
//  "video": one streaming session per connection.
//    kOpenFunction   str path -> FunctionRecord
//    kStartStream    u32 media type index -> u32 frame period in microseconds (0: deliver at once)
//    kReadFrame      -> u32 frame number, bytes frame
//    kStopStream     -> nothing
//    kInitializeMft  str path -> nothing (the one call made on the pass-through transform)
//  "uvc": the standard video controls of a colour function (any connection).
//    kGet            str path, u32 UvcInterface, i32 property -> i32 value, i32 flags
//    kSet            str path, u32 UvcInterface, i32 property, i32 value, i32 flags
//    kGetRange       str path, u32 UvcInterface, i32 property -> i32 min, max, step, default, caps
//  "xu": the extension unit of a video function (any connection; events on the enabling one).
//    kTopology       str path -> u32 n, n x 16-byte node type GUID
//    kProperty       str path, u32 node, 16-byte set, u32 control, u32 flags, bytes data, u32 reply
//                    length -> bytes reply
//    kEnableEvent    str path, u32 node -> nothing; then kEventFired pushes (str path) on this
//                    connection whenever the firmware raises the unit's event
//    kDisableEvent   str path -> nothing
//  "videoctl": what tests and the command line switch on the camera (any connection).
//    kRaiseError     str camera, u32 interface number, u32 firmware last-error number
//    kSetFault       str camera, str kind, i32 interface number (-1 any), i32 count (-1 until
//                    cleared), i32 arg
//    kClearFaults    str camera
//    kCounters       str camera -> str text ("name = value" lines)
//
// A failed reply carries a Win32 error code as its status; where the platform reports an HRESULT
// the body holds it (u32). Fault kinds: "read_error" (arg: HRESULT of the failed read),
// "start_error" (arg: HRESULT, 0 = MF_E_HW_MFT_FAILED_START_STREAMING), "uvc_fail" (arg:
// property, -1 any), "xu_hang" (arg: control, -1 any; the request is answered once the faults
// are cleared or the camera goes), "xu_fail" (arg: control, -1 any).
#pragma once

#include <cstdint>

namespace platform::video_wire {

inline constexpr const char* kVideoService = "video";
inline constexpr const char* kUvcService = "uvc";
inline constexpr const char* kXuService = "xu";
inline constexpr const char* kControlService = "videoctl";

enum VideoOp : uint32_t {
  kOpenFunction = 1,
  kStartStream = 2,
  kReadFrame = 3,
  kStopStream = 4,
  kInitializeMft = 5,
};

enum UvcOp : uint32_t {
  kGet = 1,
  kSet = 2,
  kGetRange = 3,
};

enum UvcInterface : uint32_t {
  kCameraControl = 0,
  kVideoProcAmp = 1,
};

enum XuOp : uint32_t {
  kTopology = 1,
  kProperty = 2,
  kEnableEvent = 3,
  kDisableEvent = 4,
  kEventFired = 10,  // push
};

enum ControlOp : uint32_t {
  kRaiseError = 1,
  kSetFault = 2,
  kClearFaults = 3,
  kCounters = 4,
};

// FunctionRecord: u32 interface number, u32 generation (0: 1.0, 1: 1.5), str friendly name,
// u8 has UVC controls, u8 has pass-through transform, u32 n, n MediaTypeRecord.
// MediaTypeRecord: 16-byte subtype GUID, u32 width, u32 height, u32 rate min numerator,
// denominator, rate max numerator, denominator, u8 has type attribute, u32 type attribute,
// u32 frame bytes.

}  // namespace platform::video_wire
