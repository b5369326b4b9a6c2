// Encoding and decoding of frames (frame.h). The decoder reads only within the bytes it is given.
#include "platform/com/frame.h"

#include <algorithm>

namespace platform::com::rpc {

// Builds the header in a local Writer and replaces the contents of `out`. The length can only be
// filled in once the header is complete, because its size depends on the kind and the flags.
void EncodeFrameHeader(const Frame& frame, size_t bodySize, std::vector<uint8_t>& out) {
  Writer header;
  header.PutScalar<uint32_t>(0);  // length, filled in below
  header.PutScalar(static_cast<uint8_t>(frame.kind));
  header.PutScalar(frame.flags);
  header.PutScalar<uint16_t>(0);
  header.PutScalar(frame.callId);
  switch (frame.kind) {
    case FrameKind::kHello:
      header.PutScalar(frame.version);
      header.PutScalar(frame.pid);
      break;
    case FrameKind::kActivate:
      header.PutGuid(frame.clsid);
      header.PutGuid(frame.iid);
      break;
    case FrameKind::kRequest:
      header.PutScalar(frame.objectId);
      header.PutGuid(frame.iid);
      header.PutScalar(frame.method);
      break;
    case FrameKind::kQueryInterface:
      header.PutScalar(frame.objectId);
      header.PutGuid(frame.iid);
      break;
    case FrameKind::kRelease:
      header.PutScalar(frame.objectId);
      header.PutScalar(frame.count);
      break;
    case FrameKind::kReply:
      break;
  }
  // The flag alone decides whether the id is written. It must stay last in the header, where
  // DecodeFrame looks for it after the kind's own fields.
  if (frame.flags & kFlagNested) header.PutScalar(frame.nestedIn);
  out = std::move(header.bytes());
  // The body is counted though it is not in `out`, so exactly `bodySize` bytes must follow on the
  // socket. A hello has 24 header bytes here and no body: 24 - 4 + 0 announces 20.
  const auto length = static_cast<uint32_t>(out.size() - kLengthBytes + bodySize);
  std::memcpy(out.data(), &length, sizeof length);
}

void EncodeFrame(const Frame& frame, const std::vector<uint8_t>& body, std::vector<uint8_t>& out) {
  EncodeFrameHeader(frame, body.size(), out);
  out.insert(out.end(), body.begin(), body.end());
}

HRESULT DecodeFrameLength(const uint8_t (&prefix)[kLengthBytes], uint32_t& length) {
  std::memcpy(&length, prefix, sizeof length);
  // The lower bound is what lets ReadFrame fetch the 12 common header bytes without a further
  // check.
  if (length < kCommonHeaderBytes || length > kMaxFrameBytes) return kBadStubData;
  return S_OK;
}

// Only the kind is known here, so the nested id is counted whether or not the flag is set. A
// request's header comes to 12 + 8 + 16 + 2 + 8 = 46 bytes, within the 64 that kMaxFrameBytes
// allows.
uint32_t MaxFrameLength(uint8_t kind) {
  constexpr uint32_t kGuid = sizeof(GUID);
  constexpr uint32_t kNested = sizeof(uint64_t);
  switch (static_cast<FrameKind>(kind)) {
    case FrameKind::kHello:
      return kHelloFrameBytes;
    case FrameKind::kActivate:
      return kCommonHeaderBytes + 2 * kGuid + kNested;
    case FrameKind::kRequest:
      return kCommonHeaderBytes + 8 + kGuid + 2 + kNested + kMaxMessageBytes;
    case FrameKind::kQueryInterface:
      return kCommonHeaderBytes + 8 + kGuid + kNested;
    case FrameKind::kRelease:
      return kCommonHeaderBytes + 8 + 4 + kNested;
    case FrameKind::kReply:
      return kCommonHeaderBytes + kMaxMessageBytes;
  }
  // Any length that passed DecodeFrameLength is at least 12, so 0 makes ReadFrame refuse the
  // frame.
  return 0;
}

HRESULT ReadFrame(const std::function<bool(void* data, size_t size)>& read, uint32_t maxLength,
                  std::vector<uint8_t>& frame) {
  frame.clear();
  uint8_t prefix[kLengthBytes];
  if (!read(prefix, sizeof prefix)) return kServerUnavailable;
  uint32_t length = 0;
  if (FAILED(DecodeFrameLength(prefix, length)) || length > maxLength) return kBadStubData;
  frame.resize(kCommonHeaderBytes);
  if (!read(frame.data(), kCommonHeaderBytes)) return kServerUnavailable;
  // The prefix is not kept in `frame`, so byte 0 is the kind.
  if (length > MaxFrameLength(frame[0])) return kBadStubData;
  size_t have = kCommonHeaderBytes;
  while (have < length) {
    // Each step at most doubles what has arrived, or adds 64 KiB if that is more. A length of
    // 204800 is read as 12, then 65536, 65548 and 73704 bytes.
    const size_t step = std::min<size_t>(length - have, std::max(have, kFrameGrowthBytes));
    frame.reserve(have + step);
    frame.resize(have + step);
    if (!read(frame.data() + have, step)) return kServerUnavailable;
    have += step;
  }
  return S_OK;
}

HRESULT DecodeFrame(const uint8_t* data, size_t size, Frame& frame) {
  // Clears fields left from an earlier decode, so those the new kind lacks hold their defaults.
  frame = Frame{};
  Reader in(data, size);
  const auto kind = in.GetScalar<uint8_t>();
  const auto flags = in.GetScalar<uint8_t>();
  const auto reserved = in.GetScalar<uint16_t>();
  frame.callId = in.GetScalar<uint64_t>();
  if (FAILED(in.status()) || reserved != 0) return kBadStubData;
  frame.kind = static_cast<FrameKind>(kind);
  const bool call = frame.kind != FrameKind::kHello && frame.kind != FrameKind::kReply;
  // A release may carry both flags (0x03), other calls only 0x02, a hello or reply none. An
  // unknown kind counts as a call here and is refused by the switch below.
  const uint8_t allowed =
      (frame.kind == FrameKind::kRelease ? kFlagNoReply : 0) | (call ? kFlagNested : 0);
  if ((flags & ~allowed) != 0) return kBadStubData;
  frame.flags = flags;
  switch (frame.kind) {
    case FrameKind::kHello:
      frame.version = in.GetScalar<uint32_t>();
      frame.pid = in.GetScalar<uint32_t>();
      break;
    case FrameKind::kActivate:
      frame.clsid = in.GetGuid();
      frame.iid = in.GetGuid();
      break;
    case FrameKind::kRequest:
      frame.objectId = in.GetScalar<uint64_t>();
      frame.iid = in.GetGuid();
      frame.method = in.GetScalar<uint16_t>();
      break;
    case FrameKind::kQueryInterface:
      frame.objectId = in.GetScalar<uint64_t>();
      frame.iid = in.GetGuid();
      break;
    case FrameKind::kRelease:
      frame.objectId = in.GetScalar<uint64_t>();
      frame.count = in.GetScalar<uint32_t>();
      break;
    case FrameKind::kReply:
      break;
    default:
      return kBadStubData;
  }
  if (flags & kFlagNested) frame.nestedIn = in.GetScalar<uint64_t>();
  if (FAILED(in.status())) return kBadStubData;
  const size_t consumed = size - in.remaining();
  // Nothing is copied: the buffer behind `data` must outlive every use of `frame.body`.
  frame.body = data + consumed;
  frame.bodySize = in.remaining();
  return S_OK;
}

}  // namespace platform::com::rpc
