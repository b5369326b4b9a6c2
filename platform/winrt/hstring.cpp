/*
 * Keeps strings as heap blocks that carry their own reference count: creating copies the text and
 * starts the count at one, duplicating raises it, and deleting lowers it and frees the block at
 * zero.
 */
#include "platform/winrt/hstring.h"

#include <atomic>
#include <new>

struct HSTRING__ {
  std::atomic<ULONG> refs{1};
  std::u16string text;
};

HRESULT WindowsCreateString(const WCHAR* source, UINT32 length, HSTRING* string) {
  if (!string) return E_INVALIDARG;
  *string = nullptr;
  // Tested before `source`, so a null `source` with length 0 succeeds and allocates nothing.
  if (length == 0) return S_OK;
  if (!source) return E_POINTER;
  auto* s = new (std::nothrow) HSTRING__;
  if (!s) return E_OUTOFMEMORY;
  // Copying the text may throw, so the block is freed and the failure leaves as an HRESULT.
  try {
    s->text.assign(source, length);
  } catch (const std::bad_alloc&) {
    delete s;
    return E_OUTOFMEMORY;
  }
  *string = s;
  return S_OK;
}

HRESULT WindowsDeleteString(HSTRING string) {
  // fetch_sub returns the count before the decrement, so 1 marks the last owner; acq_rel orders
  // other threads' earlier use before the delete.
  if (string && string->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) delete string;
  return S_OK;
}

HRESULT WindowsDuplicateString(HSTRING string, HSTRING* newString) {
  if (!newString) return E_INVALIDARG;
  if (string) string->refs.fetch_add(1, std::memory_order_relaxed);
  *newString = string;
  return S_OK;
}

const WCHAR* WindowsGetStringRawBuffer(HSTRING string, UINT32* length) {
  if (length) *length = string ? static_cast<UINT32>(string->text.size()) : 0;
  return string ? string->text.c_str() : u"";
}

UINT32 WindowsGetStringLen(HSTRING string) {
  return string ? static_cast<UINT32>(string->text.size()) : 0;
}

BOOL WindowsIsStringEmpty(HSTRING string) { return WindowsGetStringLen(string) == 0; }

HRESULT WindowsCompareStringOrdinal(HSTRING string1, HSTRING string2, INT32* result) {
  if (!result) return E_INVALIDARG;
  UINT32 n1 = 0, n2 = 0;
  const WCHAR* p1 = WindowsGetStringRawBuffer(string1, &n1);
  const WCHAR* p2 = WindowsGetStringRawBuffer(string2, &n2);
  std::u16string_view a(p1, n1), b(p2, n2);
  int c = a.compare(b);
  *result = c < 0 ? -1 : (c > 0 ? 1 : 0);
  return S_OK;
}

namespace platform::winrt {

std::string Narrow(HSTRING h) {
  std::string out;
  UINT32 n = 0;
  const WCHAR* p = WindowsGetStringRawBuffer(h, &n);
  out.reserve(n);
  // One '?' per unit, so a surrogate pair gives two.
  for (UINT32 i = 0; i < n; ++i) out.push_back(p[i] < 0x80 ? static_cast<char>(p[i]) : '?');
  return out;
}

}  // namespace platform::winrt
