// HSTRING: the immutable, reference-counted UTF-16 string of the Windows Runtime. A null HSTRING is
// the empty string, so every function accepts one. platform::winrt::HString owns one reference.
#pragma once

#include <string>
#include <string_view>

#include "platform/win32/errors.h"
#include "platform/win32/types.h"

struct HSTRING__;
typedef HSTRING__* HSTRING;

// Copies `length` units of `source` (which may hold embedded nulls). Length 0 gives the null
// HSTRING. E_INVALIDARG for a null `string`, E_POINTER for a null `source` with a length.
HRESULT WindowsCreateString(const WCHAR* source, UINT32 length, HSTRING* string);
HRESULT WindowsDeleteString(HSTRING string);
HRESULT WindowsDuplicateString(HSTRING string, HSTRING* newString);
// Never null: the empty string for a null HSTRING. `length` may be null.
const WCHAR* WindowsGetStringRawBuffer(HSTRING string, UINT32* length);
UINT32 WindowsGetStringLen(HSTRING string);
BOOL WindowsIsStringEmpty(HSTRING string);
// Ordinal (unit by unit) comparison: -1, 0 or 1. E_INVALIDARG for a null `result`.
HRESULT WindowsCompareStringOrdinal(HSTRING string1, HSTRING string2, INT32* result);

namespace platform::winrt {

// Owns one reference to an HSTRING.
class HString {
 public:
  HString() = default;
  explicit HString(std::u16string_view text) { Set(text); }
  HString(const HString& other) { WindowsDuplicateString(other.h_, &h_); }
  HString(HString&& other) noexcept : h_(other.h_) { other.h_ = nullptr; }
  HString& operator=(HString other) noexcept {
    std::swap(h_, other.h_);
    return *this;
  }
  ~HString() { WindowsDeleteString(h_); }

  // Takes over a reference the caller owns.
  static HString Attach(HSTRING h) {
    HString s;
    s.h_ = h;
    return s;
  }
  // A new reference to `h`.
  static HString Copy(HSTRING h) {
    HString s;
    WindowsDuplicateString(h, &s.h_);
    return s;
  }
  HRESULT Set(std::u16string_view text) {
    WindowsDeleteString(h_);
    h_ = nullptr;
    return WindowsCreateString(text.data(), static_cast<UINT32>(text.size()), &h_);
  }
  HSTRING Get() const { return h_; }
  // For out parameters: drops the current string first.
  HSTRING* ReleaseAndGetAddressOf() {
    WindowsDeleteString(h_);
    h_ = nullptr;
    return &h_;
  }
  // Hands the reference to the caller.
  HSTRING Detach() {
    HSTRING h = h_;
    h_ = nullptr;
    return h;
  }
  std::u16string_view View() const {
    UINT32 n = 0;
    const WCHAR* p = WindowsGetStringRawBuffer(h_, &n);
    return {p, n};
  }
  std::u16string Str() const { return std::u16string(View()); }
  bool operator==(const HString& o) const { return View() == o.View(); }

 private:
  HSTRING h_ = nullptr;
};

// UTF-8 of a HSTRING, for logs and tools (units outside ASCII become '?').
std::string Narrow(HSTRING h);

}  // namespace platform::winrt
