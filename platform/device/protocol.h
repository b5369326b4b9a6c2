// Wire protocol between the device-facing stand-ins (platform/) and the simulated camera (camsim/).
//
// One Unix stream socket, "camsim/camsim.sock" under the system root. Every message is a frame:
// a 16-byte header followed by `size` payload bytes. A client sends requests; camsim answers each
// with a reply carrying the request's sequence number, and may push messages (device events,
// feature data) with sequence number 0 at any time. Payloads are built with WireWriter and read
// with WireReader: little-endian integers, strings and byte blocks as a 32-bit length and bytes.
// Text is UTF-8 on the wire; the stand-ins convert to UTF-16 at their own surface.
#pragma once

#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace platform::device {

inline constexpr uint32_t kProtocolMagic = 0x4D534354;  // "TCSM"
inline constexpr uint32_t kProtocolVersion = 1;
inline constexpr uint32_t kMaxFramePayload = 16u << 20;

enum class FrameKind : uint16_t {
  Request = 1,
  Reply = 2,
  Push = 3,
};

// Request operations. A reply's `status` is a Win32 error code (0: success); for control
// operations a failed reply carries a UTF-8 message as its body.
enum class Op : uint16_t {
  Hello = 1,           // u32 magic, u32 version -> u32 version
  ListInterfaces = 2,  // -> u32 n, n InterfaceRecord
  Subscribe = 3,       // -> u32 n, n InterfaceRecord (present now); then DeviceEvent pushes

  // Device handle: one connection carries at most one open interface.
  Open = 10,       // str path -> u32 interface number, u8 alt settings, u32 n, n EndpointRecord
  WritePipe = 11,  // u8 pipe, bytes data -> u32 transferred
  ReadPipe = 12,   // u8 pipe, u32 length -> bytes data (reply may come much later, or never)
  CancelTransfer = 13,  // u32 seq of a pending ReadPipe/WritePipe -> nothing; no reply for it after
  ResetPipe = 14,       // u8 pipe -> nothing (drops data queued on the pipe)
  AbortPipe =
      15,  // u8 pipe -> nothing (pending transfers of the pipe end with ERROR_OPERATION_ABORTED)
  ControlTransfer = 16,  // reserved for the default control pipe (setup packet + data)

  // Feature requests served by handlers registered in camsim (streams, extension units, DFU, ACPI).
  Feature = 30,  // str service, u32 op, bytes body -> bytes body

  // Control of the simulator (the `camsim` command line and tests).
  CtlList = 50,          // -> str text (one line per camera)
  CtlAddCamera = 51,     // u16 product id -> str camera id
  CtlRemoveCamera = 52,  // str camera
  CtlPlug = 53,          // str camera
  CtlUnplug = 54,        // str camera
  CtlReenumerate = 55,   // str camera, str mode ("normal" or "dfu")
  CtlGetState = 56,      // str camera -> str text ("key = value" lines)
  CtlSetState = 57,      // str camera, str key, str value
  CtlSetFault =
      58,  // str camera, str kind, i32 opcode (-1 any), i32 count (-1 until cleared), i32 arg
  CtlClearFaults = 59,  // str camera
  CtlStop = 60,         // -> nothing; camsim exits after replying
};

enum class PushKind : uint16_t {
  DeviceEvent = 1,  // u32 DeviceEventKind, InterfaceRecord
  FeatureData = 2,  // str service, u32 op, bytes body
  DeviceGone = 3,   // the open interface of this connection was removed
};

enum class DeviceEventKind : uint32_t {
  Arrival = 1,
  Removal = 2,
};

// Win32 error codes carried in reply status words (numbers as the platform defines them).
namespace wire_error {
inline constexpr uint32_t kSuccess = 0;
inline constexpr uint32_t kFileNotFound = 2;
inline constexpr uint32_t kAccessDenied = 5;
inline constexpr uint32_t kInvalidHandle = 6;
inline constexpr uint32_t kBadCommand = 22;
inline constexpr uint32_t kWriteFault = 29;
inline constexpr uint32_t kGenFailure = 31;
inline constexpr uint32_t kNotSupported = 50;
inline constexpr uint32_t kInvalidParameter = 87;
inline constexpr uint32_t kSemTimeout = 121;
inline constexpr uint32_t kInsufficientBuffer = 122;
inline constexpr uint32_t kInvalidName = 123;
inline constexpr uint32_t kBadPipe = 230;
inline constexpr uint32_t kOperationAborted = 995;
inline constexpr uint32_t kIoIncomplete = 996;
inline constexpr uint32_t kIoPending = 997;
inline constexpr uint32_t kDeviceNotConnected = 1167;
}  // namespace wire_error

struct FrameHeader {
  uint32_t size;    // payload bytes after the header
  uint16_t kind;    // FrameKind
  uint16_t op;      // Op for requests and replies, PushKind for pushes
  uint32_t seq;     // request sequence number, echoed by the reply; 0 for pushes
  uint32_t status;  // replies: Win32 error code; requests and pushes: 0
};
static_assert(sizeof(FrameHeader) == 16);

// One device interface as camsim presents it; the stand-ins answer SetupAPI queries from it.
struct InterfaceRecord {
  std::string path;          // "\\?\usb#vid_7a3c&pid_0a66&mi_04#6&1f2a3b4c&0&0004#{175695cd-...}"
  std::string classGuid;     // "{175695CD-30D9-4F87-8BE3-5A8270F49A31}"
  std::string instanceId;    // "USB\VID_7A3C&PID_0A66&MI_04\6&1F2A3B4C&0&0004"
  std::string friendlyName;  // SPDRP_FRIENDLYNAME
  std::string description;   // SPDRP_DEVICEDESC
  std::string location;      // SPDRP_LOCATION_INFORMATION
  std::string hardwareId;    // SPDRP_HARDWAREID (first entry)
  std::string camera;        // camsim's id of the camera the interface belongs to
  uint16_t vendorId = 0;
  uint16_t productId = 0;
  int32_t interfaceNumber = -1;  // USB interface number; -1 for the device as a whole
  std::vector<uint8_t> pld;      // the node's ACPI _PLD buffer; empty: the node has none
};

// One endpoint of an opened interface (USB endpoint descriptor fields).
struct EndpointRecord {
  uint8_t address = 0;  // bit 7 set: IN
  uint8_t type = 0;     // 0 control, 1 isochronous, 2 bulk, 3 interrupt
  uint16_t maxPacketSize = 0;
  uint8_t interval = 0;
};

class WireWriter {
 public:
  WireWriter& U8(uint8_t v) {
    out_.push_back(v);
    return *this;
  }
  WireWriter& U16(uint16_t v) { return Raw(&v, 2); }
  WireWriter& U32(uint32_t v) { return Raw(&v, 4); }
  WireWriter& I32(int32_t v) { return Raw(&v, 4); }
  WireWriter& U64(uint64_t v) { return Raw(&v, 8); }
  WireWriter& Str(std::string_view s) {
    U32(static_cast<uint32_t>(s.size()));
    return Raw(s.data(), s.size());
  }
  WireWriter& Bytes(std::span<const uint8_t> b) {
    U32(static_cast<uint32_t>(b.size()));
    return Raw(b.data(), b.size());
  }
  WireWriter& Interface(const InterfaceRecord& r) {
    Str(r.path).Str(r.classGuid).Str(r.instanceId).Str(r.friendlyName).Str(r.description);
    Str(r.location).Str(r.hardwareId).Str(r.camera);
    return U16(r.vendorId).U16(r.productId).I32(r.interfaceNumber).Bytes(r.pld);
  }
  WireWriter& Endpoint(const EndpointRecord& e) {
    return U8(e.address).U8(e.type).U16(e.maxPacketSize).U8(e.interval);
  }
  std::vector<uint8_t>& data() { return out_; }
  std::vector<uint8_t> Take() { return std::move(out_); }

 private:
  // Little-endian host (x86-64 only): values go out in memory order.
  WireWriter& Raw(const void* p, size_t n) {
    const auto* b = static_cast<const uint8_t*>(p);
    out_.insert(out_.end(), b, b + n);
    return *this;
  }
  std::vector<uint8_t> out_;
};

// Reads a payload; any read past the end marks the reader failed and yields zeros/empties, so a
// malformed message is detected once by ok() instead of at every field.
class WireReader {
 public:
  explicit WireReader(std::span<const uint8_t> in) : in_(in) {}
  uint8_t U8() {
    uint8_t v = 0;
    Raw(&v, 1);
    return v;
  }
  uint16_t U16() {
    uint16_t v = 0;
    Raw(&v, 2);
    return v;
  }
  uint32_t U32() {
    uint32_t v = 0;
    Raw(&v, 4);
    return v;
  }
  int32_t I32() {
    int32_t v = 0;
    Raw(&v, 4);
    return v;
  }
  uint64_t U64() {
    uint64_t v = 0;
    Raw(&v, 8);
    return v;
  }
  std::string Str() {
    auto b = Block();
    return std::string(b.begin(), b.end());
  }
  std::vector<uint8_t> Bytes() {
    auto b = Block();
    return std::vector<uint8_t>(b.begin(), b.end());
  }
  std::span<const uint8_t> Block() {
    uint32_t n = U32();
    if (!ok_ || n > in_.size() - pos_) {
      ok_ = false;
      return {};
    }
    auto s = in_.subspan(pos_, n);
    pos_ += n;
    return s;
  }
  InterfaceRecord Interface() {
    InterfaceRecord r;
    r.path = Str();
    r.classGuid = Str();
    r.instanceId = Str();
    r.friendlyName = Str();
    r.description = Str();
    r.location = Str();
    r.hardwareId = Str();
    r.camera = Str();
    r.vendorId = U16();
    r.productId = U16();
    r.interfaceNumber = I32();
    r.pld = Bytes();
    return r;
  }
  EndpointRecord Endpoint() {
    EndpointRecord e;
    e.address = U8();
    e.type = U8();
    e.maxPacketSize = U16();
    e.interval = U8();
    return e;
  }
  bool ok() const { return ok_; }
  bool AtEnd() const { return pos_ == in_.size(); }

 private:
  void Raw(void* p, size_t n) {
    if (!ok_ || n > in_.size() - pos_) {
      ok_ = false;
      return;
    }
    std::memcpy(p, in_.data() + pos_, n);
    pos_ += n;
  }
  std::span<const uint8_t> in_;
  size_t pos_ = 0;
  bool ok_ = true;
};

}  // namespace platform::device
