// Random UUIDs from the kernel's generator, and their lower-case text.
#include <sys/random.h>

#include <cerrno>
#include <new>

#include "platform/com/rpcdce.h"

namespace {

constexpr int kUuidTextLength = 36;  // without the terminator

// Writes exactly `digits` digits, padded with zeros, filling from the right because the low nibble
// comes off first. 0x4A with 4 digits gives "004a"; `out` then stands just past them.
void PutHex(WCHAR*& out, unsigned long long value, int digits) {
  static const char kDigits[] = "0123456789abcdef";
  for (int i = digits - 1; i >= 0; --i) {
    out[i] = static_cast<WCHAR>(kDigits[value & 0xF]);
    value >>= 4;
  }
  out += digits;
}

bool FillRandom(void* data, size_t size) {
  auto* at = static_cast<unsigned char*>(data);
  while (size > 0) {
    // One call may deliver fewer bytes than asked, or be interrupted by a signal, so the loop runs
    // until nothing is left to fill.
    const ssize_t n = ::getrandom(at, size, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    at += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

RPC_STATUS UuidCreate(UUID* uuid) {
  if (!uuid) return RPC_S_INVALID_ARG;
  UUID made{};
  if (!FillRandom(&made, sizeof made)) return RPC_S_UUID_NO_ADDRESS;
  // The top nibble becomes 4, the version of random UUIDs: 0xABCD turns into 0x4BCD.
  made.Data3 = static_cast<WORD>((made.Data3 & 0x0FFF) | 0x4000);
  // The top two bits become binary 10, the standard variant: 0xFF turns into 0xBF.
  made.Data4[0] = static_cast<BYTE>((made.Data4[0] & 0x3F) | 0x80);
  *uuid = made;
  return RPC_S_OK;
}

RPC_STATUS UuidToStringW(const UUID* uuid, RPC_WSTR* text) {
  if (!uuid || !text) return RPC_S_INVALID_ARG;
  // The caller owns this buffer and gives it back through RpcStringFreeW, whose delete[] matches
  // this new[].
  auto* out = new (std::nothrow) WCHAR[kUuidTextLength + 1];
  if (!out) return RPC_S_OUT_OF_MEMORY;
  WCHAR* at = out;
  PutHex(at, uuid->Data1, 8);
  *at++ = u'-';
  PutHex(at, uuid->Data2, 4);
  *at++ = u'-';
  PutHex(at, uuid->Data3, 4);
  *at++ = u'-';
  PutHex(at, uuid->Data4[0], 2);
  PutHex(at, uuid->Data4[1], 2);
  *at++ = u'-';
  for (int i = 2; i < 8; ++i) PutHex(at, uuid->Data4[i], 2);
  *at = 0;
  *text = out;
  return RPC_S_OK;
}

RPC_STATUS RpcStringFreeW(RPC_WSTR* text) {
  if (!text) return RPC_S_INVALID_ARG;
  delete[] * text;
  *text = nullptr;
  return RPC_S_OK;
}
