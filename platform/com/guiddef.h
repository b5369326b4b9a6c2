// GUIDs, interface and class ids, and the way an interface type names its id.
//
// An interface declares its IID once, next to its declaration, at global scope:
//
//   struct IFoo : IUnknown { ... };
//   TS_DECLARE_IID(IFoo, "12345678-1234-1234-1234-123456789ABC");
//
// and code asks for it by type: platform::IidOf<IFoo>(), IID_PPV_ARGS(&foo), or
// unknown->QueryInterface(&foo). The text is checked when compiling: a malformed id does not build.
#pragma once

#include <cstring>
#include <string_view>
#include <type_traits>

#include "platform/win32/types.h"

struct GUID {
  DWORD Data1;
  WORD Data2;
  WORD Data3;
  BYTE Data4[8];
};
static_assert(sizeof(GUID) == 16);

typedef GUID IID;
typedef GUID CLSID;
typedef GUID* LPGUID;
typedef IID* LPIID;
typedef CLSID* LPCLSID;
typedef const GUID& REFGUID;
typedef const IID& REFIID;
typedef const CLSID& REFCLSID;

constexpr bool IsEqualGUID(REFGUID a, REFGUID b) {
  if (a.Data1 != b.Data1 || a.Data2 != b.Data2 || a.Data3 != b.Data3) return false;
  for (int i = 0; i < 8; ++i) {
    if (a.Data4[i] != b.Data4[i]) return false;
  }
  return true;
}
constexpr bool IsEqualIID(REFIID a, REFIID b) { return IsEqualGUID(a, b); }
constexpr bool IsEqualCLSID(REFCLSID a, REFCLSID b) { return IsEqualGUID(a, b); }
constexpr bool operator==(REFGUID a, REFGUID b) { return IsEqualGUID(a, b); }

// DEFINE_GUID(IID_IFoo, 0x12345678, 0x1234, 0x1234, 0x12, 0x34, ...): a named id constant.
#define DEFINE_GUID(name, l, w1, w2, b1, b2, b3, b4, b5, b6, b7, b8) \
  inline constexpr GUID name = {l, w1, w2, {b1, b2, b3, b4, b5, b6, b7, b8}}

inline constexpr GUID GUID_NULL = {0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}};
inline constexpr IID IID_NULL = GUID_NULL;
inline constexpr CLSID CLSID_NULL = GUID_NULL;

namespace platform {

namespace detail {
constexpr unsigned HexDigit(char c) {
  if (c >= '0' && c <= '9') return static_cast<unsigned>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<unsigned>(c - 'a' + 10);
  if (c >= 'A' && c <= 'F') return static_cast<unsigned>(c - 'A' + 10);
  throw "GUID text: not a hex digit";
}
constexpr unsigned long long HexField(std::string_view text, size_t pos, size_t digits) {
  unsigned long long v = 0;
  for (size_t i = 0; i < digits; ++i) v = v * 16 + HexDigit(text[pos + i]);
  return v;
}
}  // namespace detail

// "xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx", with or without braces. In a constant expression a
// malformed text is a compile error.
constexpr GUID GuidFromText(std::string_view text) {
  if (text.size() == 38) {
    if (text.front() != '{' || text.back() != '}') throw "GUID text: unbalanced braces";
    text = text.substr(1, 36);
  }
  if (text.size() != 36 || text[8] != '-' || text[13] != '-' || text[18] != '-' ||
      text[23] != '-') {
    throw "GUID text: wrong layout";
  }
  GUID g{};
  g.Data1 = static_cast<DWORD>(detail::HexField(text, 0, 8));
  g.Data2 = static_cast<WORD>(detail::HexField(text, 9, 4));
  g.Data3 = static_cast<WORD>(detail::HexField(text, 14, 4));
  g.Data4[0] = static_cast<BYTE>(detail::HexField(text, 19, 2));
  g.Data4[1] = static_cast<BYTE>(detail::HexField(text, 21, 2));
  for (size_t i = 0; i < 6; ++i)
    g.Data4[2 + i] = static_cast<BYTE>(detail::HexField(text, 24 + 2 * i, 2));
  return g;
}

// Specialised by TS_DECLARE_IID for every interface; using an interface that has none fails to
// compile.
template <class Interface>
struct InterfaceId;

template <class Interface>
constexpr const IID& IidOf() {
  return InterfaceId<std::remove_cv_t<Interface>>::value;
}

namespace detail {
// The interface behind an out pointer (I** or, with ComPtr, what &ptr gives).
template <class Out>
struct OutPointee;
template <class I>
struct OutPointee<I**> {
  using type = I;
};
template <class I>
void** AsPpv(I** pp) {
  return reinterpret_cast<void**>(pp);
}
}  // namespace detail

}  // namespace platform

#define TS_DECLARE_IID(Interface, text)                        \
  template <>                                                  \
  struct platform::InterfaceId<Interface> {                    \
    static constexpr IID value = platform::GuidFromText(text); \
  }

// Interface id and void** out pointer of an interface pointer variable, for QueryInterface and
// CoCreateInstance.
#define IID_PPV_ARGS(ppType)                                                                      \
  platform::IidOf<typename platform::detail::OutPointee<std::decay_t<decltype(ppType)>>::type>(), \
      platform::detail::AsPpv(ppType)
