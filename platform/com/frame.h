// Messages between two processes on one connection. Each frame is a u32 length (the bytes that
// follow, at most kMaxFrameBytes) and then:
//   u8 kind, u8 flags, u16 reserved (0), u64 call id   the call a reply answers
//   the header of the kind:
//     kHello           u32 protocol version, u32 process id
//     kActivate        GUID class id, GUID interface id
//     kRequest         u64 object id, GUID interface id, u16 method slot
//     kQueryInterface  u64 object id, GUID interface id
//     kRelease         u64 object id, u32 references
//     kReply           nothing
//   with kFlagNested (any kind but a hello or a reply): u64 the call it is nested in
//   the body (rpcproxy.h): a request's in values, a reply's HRESULT and out values.
// Every frame but a reply is answered by one reply with the same call id, except a release with
// kFlagNoReply (only on a release): its sender does not wait for it. kFlagNested marks a call made
// by a thread while it serves the peer's call `nestedIn` on this connection (a callback calling
// back): the peer serves it on the thread that waits for that call, where it still waits.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "platform/com/guiddef.h"
#include "platform/com/rpcproxy.h"

namespace platform::com::rpc {

enum class FrameKind : uint8_t {
  kHello = 1,
  kActivate = 2,
  kRequest = 3,
  kQueryInterface = 4,
  kRelease = 5,
  kReply = 6,
};

// A release that is not answered.
constexpr uint8_t kFlagNoReply = 0x01;
// A call made while serving the peer's call `nestedIn`; its id follows the kind's header.
constexpr uint8_t kFlagNested = 0x02;

constexpr uint32_t kProtocolVersion = 1;
constexpr size_t kLengthBytes = sizeof(uint32_t);
constexpr size_t kCommonHeaderBytes = 12;
// The largest header (a request) with the largest body.
constexpr uint32_t kMaxFrameBytes = kMaxMessageBytes + 64;
// A hello, the only frame a server takes before the hello.
constexpr uint32_t kHelloFrameBytes = kCommonHeaderBytes + 8;
// How much a frame's buffer grows at least while its bytes arrive.
constexpr size_t kFrameGrowthBytes = 64 * 1024;

struct Frame {
  FrameKind kind = FrameKind::kReply;
  uint8_t flags = 0;  // kFlagNoReply on a kRelease, kFlagNested
  uint64_t callId = 0;
  uint64_t nestedIn = 0;   // with kFlagNested: the peer's call this one is made within
  uint64_t objectId = 0;   // kRequest, kQueryInterface, kRelease
  GUID iid = GUID_NULL;    // kActivate, kRequest, kQueryInterface
  GUID clsid = GUID_NULL;  // kActivate
  uint16_t method = 0;     // kRequest
  uint32_t count = 0;      // kRelease
  uint32_t version = 0;    // kHello
  uint32_t pid = 0;        // kHello
  const uint8_t* body = nullptr;
  size_t bodySize = 0;
};

// The length prefix and header of a frame whose body has `bodySize` bytes.
void EncodeFrameHeader(const Frame& frame, size_t bodySize, std::vector<uint8_t>& out);
// The length prefix, header and body of a frame, ready to send.
void EncodeFrame(const Frame& frame, const std::vector<uint8_t>& body, std::vector<uint8_t>& out);
// The length that a prefix announces; kBadStubData when it is shorter than a header or longer
// than any frame.
HRESULT DecodeFrameLength(const uint8_t (&prefix)[kLengthBytes], uint32_t& length);
// The longest frame (after its length prefix) of a kind: the kinds without a body are their header
// alone (and the call they are nested in); a request or a reply carries at most one message. 0
// for an unknown kind.
uint32_t MaxFrameLength(uint8_t kind);
// Reads one frame through `read` (which gives exactly the bytes asked for, or false): its length
// prefix, then its bytes after the prefix into `frame`. A length beyond `maxLength` is refused
// before any of the frame is read, one beyond what the frame's kind can carry as soon as its
// header is in (kBadStubData). The buffer grows with the bytes that arrive (at most twice those
// and kFrameGrowthBytes), so an announced length costs nothing until its bytes come.
// kServerUnavailable when `read` fails.
HRESULT ReadFrame(const std::function<bool(void* data, size_t size)>& read, uint32_t maxLength,
                  std::vector<uint8_t>& frame);
// One frame's bytes after its length prefix. Refuses an unknown kind, an unknown flag, kFlagNoReply
// but on a release, kFlagNested on a hello or a reply, non-zero reserved fields or a header cut
// short with kBadStubData; `frame.body` then points into `data`.
HRESULT DecodeFrame(const uint8_t* data, size_t size, Frame& frame);

}  // namespace platform::com::rpc
