// Text forms of GUIDs: "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}".
#include <cstring>

#include "platform/com/objbase.h"

namespace {

// 32 hex digits, 4 hyphens and 2 braces.
constexpr int kGuidTextLength = 38;  // without the terminator

// Fills the field from its last digit backwards, which pads with leading zeros: 0x1A in 4 digits
// becomes "001A". The out pointer is a reference and moves past the field, ready for the next
// separator.
void PutHex(OLECHAR*& out, unsigned long long value, int digits) {
  static const char kDigits[] = "0123456789ABCDEF";
  for (int i = digits - 1; i >= 0; --i) {
    out[i] = static_cast<OLECHAR>(kDigits[value & 0xF]);
    value >>= 4;
  }
  out += digits;
}

int HexValue(OLECHAR c) {
  if (c >= u'0' && c <= u'9') return c - u'0';
  if (c >= u'a' && c <= u'f') return c - u'a' + 10;
  if (c >= u'A' && c <= u'F') return c - u'A' + 10;
  return -1;
}

// Stops at the first character that is not a hex digit, leaving a partial value that callers must
// ignore. "1F" gives 1 * 16 + 15 = 31.
bool ReadHex(const OLECHAR* text, int digits, unsigned long long& value) {
  value = 0;
  for (int i = 0; i < digits; ++i) {
    int v = HexValue(text[i]);
    if (v < 0) return false;
    value = value * 16 + static_cast<unsigned>(v);
  }
  return true;
}

bool ParseBraced(LPCOLESTR text, GUID& out) {
  // Length first, so nothing past the terminator is read.
  int length = 0;
  while (length <= kGuidTextLength && text[length]) ++length;
  // The count stops at 39 for longer text, so text that is too long fails here just as short text
  // does.
  if (length != kGuidTextLength) return false;
  if (text[0] != u'{' || text[37] != u'}' || text[9] != u'-' || text[14] != u'-' ||
      text[19] != u'-' || text[24] != u'-') {
    return false;
  }
  unsigned long long v = 0;
  // Fields are gathered in a local, so out keeps its old value when a later field turns out
  // malformed.
  GUID g{};
  if (!ReadHex(text + 1, 8, v)) return false;
  g.Data1 = static_cast<DWORD>(v);
  if (!ReadHex(text + 10, 4, v)) return false;
  g.Data2 = static_cast<WORD>(v);
  if (!ReadHex(text + 15, 4, v)) return false;
  g.Data3 = static_cast<WORD>(v);
  for (int i = 0; i < 2; ++i) {
    if (!ReadHex(text + 20 + 2 * i, 2, v)) return false;
    g.Data4[i] = static_cast<BYTE>(v);
  }
  // The last group starts at 25, after the hyphen at 24. Its sixth byte reads positions 35 and 36,
  // just before the closing brace.
  for (int i = 0; i < 6; ++i) {
    if (!ReadHex(text + 25 + 2 * i, 2, v)) return false;
    g.Data4[2 + i] = static_cast<BYTE>(v);
  }
  out = g;
  return true;
}

// On success the caller owns the text and frees it with CoTaskMemFree.
HRESULT AllocText(REFGUID guid, LPOLESTR* out) {
  if (!out) return E_INVALIDARG;
  *out = static_cast<LPOLESTR>(CoTaskMemAlloc((kGuidTextLength + 1) * sizeof(OLECHAR)));
  if (!*out) return E_OUTOFMEMORY;
  StringFromGUID2(guid, *out, kGuidTextLength + 1);
  return S_OK;
}

}  // namespace

int StringFromGUID2(REFGUID rguid, LPOLESTR lpsz, int cchMax) {
  // A buffer under 39 characters gets nothing written and a return of 0. On success the returned
  // count, 39, includes the terminator.
  if (!lpsz || cchMax < kGuidTextLength + 1) return 0;
  OLECHAR* out = lpsz;
  *out++ = u'{';
  PutHex(out, rguid.Data1, 8);
  *out++ = u'-';
  PutHex(out, rguid.Data2, 4);
  *out++ = u'-';
  PutHex(out, rguid.Data3, 4);
  *out++ = u'-';
  // Data4 is written byte by byte in array order, its first two bytes forming the fourth group and
  // the other six the last.
  PutHex(out, rguid.Data4[0], 2);
  PutHex(out, rguid.Data4[1], 2);
  *out++ = u'-';
  for (int i = 2; i < 8; ++i) PutHex(out, rguid.Data4[i], 2);
  *out++ = u'}';
  *out = 0;
  return kGuidTextLength + 1;
}

HRESULT StringFromCLSID(REFCLSID rclsid, LPOLESTR* lplpsz) { return AllocText(rclsid, lplpsz); }

HRESULT StringFromIID(REFIID rclsid, LPOLESTR* lplpsz) { return AllocText(rclsid, lplpsz); }

HRESULT CLSIDFromString(LPCOLESTR lpsz, LPCLSID pclsid) {
  if (!pclsid) return E_INVALIDARG;
  // Null text means the null id and succeeds, while an empty string has the wrong length and
  // fails.
  if (!lpsz) {
    *pclsid = CLSID_NULL;
    return S_OK;
  }
  return ParseBraced(lpsz, *pclsid) ? S_OK : CO_E_CLASSSTRING;
}

HRESULT IIDFromString(LPCOLESTR lpsz, LPIID lpiid) {
  if (!lpiid) return E_INVALIDARG;
  if (!lpsz) {
    *lpiid = IID_NULL;
    return S_OK;
  }
  // Malformed text leaves *lpiid untouched and gives E_INVALIDARG, where CLSIDFromString gives
  // CO_E_CLASSSTRING.
  return ParseBraced(lpsz, *lpiid) ? S_OK : E_INVALIDARG;
}
