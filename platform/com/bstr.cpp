// BSTR: [byte length, 32 bits][text][null character]; the BSTR points at the text.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "platform/com/oleauto.h"

namespace {

constexpr size_t kPrefix = sizeof(uint32_t);

// Room for bytes of text, their length prefix and a two-byte terminator. Null when the length
// does not fit the prefix or memory runs out.
BSTR AllocateBytes(const void* data, size_t bytes) {
  if (bytes > UINT32_MAX - kPrefix - sizeof(OLECHAR)) return nullptr;
  // One more byte keeps an odd byte length terminated by a full null character.
  auto* block = static_cast<BYTE*>(std::malloc(kPrefix + bytes + sizeof(OLECHAR) + 1));
  if (!block) return nullptr;
  auto length = static_cast<uint32_t>(bytes);
  std::memcpy(block, &length, kPrefix);
  BYTE* text = block + kPrefix;
  if (data) {
    std::memcpy(text, data, bytes);
  } else {
    std::memset(text, 0, bytes);
  }
  std::memset(text + bytes, 0, sizeof(OLECHAR) + 1);
  return reinterpret_cast<BSTR>(text);
}

uint32_t ByteLength(BSTR bstr) {
  uint32_t length;
  std::memcpy(&length, reinterpret_cast<const BYTE*>(bstr) - kPrefix, kPrefix);
  return length;
}

}  // namespace

BSTR SysAllocString(const OLECHAR* psz) {
  if (!psz) return nullptr;
  size_t length = 0;
  while (psz[length]) ++length;
  if (length > UINT32_MAX / sizeof(OLECHAR)) return nullptr;
  return AllocateBytes(psz, length * sizeof(OLECHAR));
}

BSTR SysAllocStringLen(const OLECHAR* strIn, UINT ui) {
  if (ui > UINT32_MAX / sizeof(OLECHAR)) return nullptr;
  return AllocateBytes(strIn, static_cast<size_t>(ui) * sizeof(OLECHAR));
}

BSTR SysAllocStringByteLen(LPCSTR psz, UINT len) { return AllocateBytes(psz, len); }

void SysFreeString(BSTR bstrString) {
  if (bstrString) std::free(reinterpret_cast<BYTE*>(bstrString) - kPrefix);
}

UINT SysStringLen(BSTR pbstr) { return pbstr ? ByteLength(pbstr) / sizeof(OLECHAR) : 0; }

UINT SysStringByteLen(BSTR bstr) { return bstr ? ByteLength(bstr) : 0; }
