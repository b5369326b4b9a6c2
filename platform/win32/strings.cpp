// UTF-8 <-> UTF-16 conversion (hand-written: the standard codecvt facets are deprecated and do not
// replace invalid input).
#include "platform/win32/strings.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "platform/win32/errors.h"

namespace platform {
namespace {

// Both decoders return U+FFFD for malformed input, so a conversion runs to the end of the text.
// The `valid` flag alone tells a strict caller that something was replaced.
constexpr char32_t kReplacement = 0xFFFD;

// Decodes one code point at text[i], advancing i; `valid` is cleared for invalid input.
char32_t DecodeUtf8(std::string_view text, size_t& i, bool& valid) {
  // The caller guarantees i < text.size(). Taking the lead byte first means every call advances,
  // which is what ends the loop in ToUtf16.
  const auto b0 = static_cast<unsigned char>(text[i++]);
  if (b0 < 0x80) return b0;
  int extra;
  char32_t cp;
  char32_t min;
  // The lead byte gives the number of continuation bytes and the first payload bits. `min` is the
  // smallest code point that needs that length, so the check after the loop can reject overlong
  // forms: C0 80 would decode to 0, below 0x80.
  if ((b0 & 0xE0) == 0xC0) {
    extra = 1, cp = b0 & 0x1F, min = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    extra = 2, cp = b0 & 0x0F, min = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    extra = 3, cp = b0 & 0x07, min = 0x10000;
  } else {
    valid = false;
    return kReplacement;
  }
  for (int k = 0; k < extra; ++k) {
    // The byte that breaks the sequence is not consumed and starts the next call: E2 41 gives
    // U+FFFD and then "A".
    if (i >= text.size() || (static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
      valid = false;
      return kReplacement;
    }
    // Each continuation byte adds six bits: E2 82 AC goes 0x2, 0x82, 0x20AC.
    cp = (cp << 6) | (static_cast<unsigned char>(text[i++]) & 0x3F);
  }
  // The whole sequence has been consumed by now, so an encoded surrogate such as ED A0 80 yields
  // one replacement, not three.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    valid = false;
    return kReplacement;
  }
  return cp;
}

// Same contract as DecodeUtf8. An unpaired surrogate consumes only its own unit, so the character
// after it survives.
char32_t DecodeUtf16(std::u16string_view text, size_t& i, bool& valid) {
  const char16_t c = text[i++];
  if (c < 0xD800 || c > 0xDFFF) return c;
  if (c <= 0xDBFF && i < text.size() && text[i] >= 0xDC00 && text[i] <= 0xDFFF) {
    const char16_t low = text[i++];
    // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
    return 0x10000 + ((static_cast<char32_t>(c) - 0xD800) << 10) + (low - 0xDC00);
  }
  valid = false;
  return kReplacement;
}

// Expects a code point from a decoder, at most 0x10FFFF, which keeps the high half within
// D800..DBFF. For 0x1F600 the remainder 0xF600 splits into 0x3D and 0x200, giving D83D DE00.
void AppendUtf16(std::u16string& out, char32_t cp) {
  if (cp < 0x10000) {
    out.push_back(static_cast<char16_t>(cp));
  } else {
    cp -= 0x10000;
    out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
    out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
  }
}

// Writes the shortest form, the only one DecodeUtf8 accepts back: 0x20AC becomes E2 82 AC.
void AppendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// `valid` is only ever cleared here, so the caller must start it at true. The reserve is enough
// for any input, since no sequence yields more UTF-16 units than it has bytes.
std::u16string ToUtf16(std::string_view text, bool& valid) {
  std::u16string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) AppendUtf16(out, DecodeUtf8(text, i, valid));
  return out;
}

// Here the reserve is only a first guess: one unit can become three bytes, and the string then
// grows.
std::string ToUtf8(std::u16string_view text, bool& valid) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) AppendUtf8(out, DecodeUtf16(text, i, valid));
  return out;
}

}  // namespace

std::u16string Utf8ToUtf16(std::string_view text) {
  bool valid = true;
  return ToUtf16(text, valid);
}

std::string Utf16ToUtf8(std::u16string_view text) {
  bool valid = true;
  return ToUtf8(text, valid);
}

size_t WideLength(const WCHAR* text) { return text ? std::char_traits<char16_t>::length(text) : 0; }

}  // namespace platform

// The code page is ignored and the text is read as UTF-8. Zero is returned on failure with the
// last error set; an outSize of 0 asks for the needed length in units.
int MultiByteToWideChar(UINT, DWORD flags, LPCSTR text, int length, LPWSTR out, int outSize) {
  if (!text || length < -1 || outSize < 0 || (outSize > 0 && !out)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  // With -1 the terminator is converted and counted too: "abc" returns 4. With an explicit length
  // no terminator is added.
  const size_t n = length == -1 ? std::strlen(text) + 1 : static_cast<size_t>(length);
  bool valid = true;
  const std::u16string wide = platform::ToUtf16(std::string_view(text, n), valid);
  if (!valid && (flags & MB_ERR_INVALID_CHARS)) {
    SetLastError(ERROR_NO_UNICODE_TRANSLATION);
    return 0;
  }
  if (outSize == 0) return static_cast<int>(wide.size());
  // A buffer that is too small is left untouched; there is no partial result.
  if (wide.size() > static_cast<size_t>(outSize)) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  std::memcpy(out, wide.data(), wide.size() * sizeof(WCHAR));
  return static_cast<int>(wide.size());
}

// Mirror of MultiByteToWideChar, with sizes in bytes and UTF-8 as the output. The default
// character is ignored: unpaired surrogates become U+FFFD, and usedDefaultChar is set to FALSE
// once the arguments pass the check.
int WideCharToMultiByte(UINT, DWORD flags, LPCWSTR text, int length, LPSTR out, int outSize, LPCSTR,
                        LPBOOL usedDefaultChar) {
  if (!text || length < -1 || outSize < 0 || (outSize > 0 && !out)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  if (usedDefaultChar) *usedDefaultChar = FALSE;
  const size_t n = length == -1 ? platform::WideLength(text) + 1 : static_cast<size_t>(length);
  bool valid = true;
  const std::string narrow = platform::ToUtf8(std::u16string_view(text, n), valid);
  if (!valid && (flags & WC_ERR_INVALID_CHARS)) {
    SetLastError(ERROR_NO_UNICODE_TRANSLATION);
    return 0;
  }
  if (outSize == 0) return static_cast<int>(narrow.size());
  if (narrow.size() > static_cast<size_t>(outSize)) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  std::memcpy(out, narrow.data(), narrow.size());
  return static_cast<int>(narrow.size());
}

HRESULT StringCchCopyW(LPWSTR dest, size_t destSize, LPCWSTR source) {
  if (!dest || destSize == 0 || destSize > STRSAFE_MAX_CCH) return STRSAFE_E_INVALID_PARAMETER;
  if (!source) source = u"";
  size_t i = 0;
  // Stopping at i + 1 keeps a unit for the terminator, so a short buffer gets a terminated prefix:
  // "hello" into 4 units leaves "hel" and reports the insufficient buffer.
  for (; i + 1 < destSize && source[i]; ++i) dest[i] = source[i];
  dest[i] = 0;
  return source[i] ? STRSAFE_E_INSUFFICIENT_BUFFER : S_OK;
}

HRESULT StringCchLengthW(LPCWSTR text, size_t maxLength, size_t* length) {
  if (!text || maxLength > STRSAFE_MAX_CCH) {
    if (length) *length = 0;
    return STRSAFE_E_INVALID_PARAMETER;
  }
  size_t n = 0;
  while (n < maxLength && text[n]) ++n;
  // maxLength must leave room for the terminator: "abc" fails with 3 and gives 3 with 4. A
  // maxLength of 0 fails as well.
  if (n == maxLength) {
    if (length) *length = 0;
    return STRSAFE_E_INVALID_PARAMETER;
  }
  if (length) *length = n;
  return S_OK;
}

namespace platform {
namespace {

// Bounds width and precision. Clamping after each digit also keeps the sum within an int, at most
// 65536 * 10 + 9.
constexpr int kMaxField = 65536;

// A width of -1 means none was given. Text longer than the width is never cut.
void AppendPadded(std::u16string& out, std::u16string_view text, bool left, int width) {
  const size_t pad =
      width > 0 && static_cast<size_t>(width) > text.size() ? width - text.size() : 0;
  if (!left) out.append(pad, u' ');
  out.append(text);
  if (left) out.append(pad, u' ');
}

}  // namespace

// Parses the format itself because strings here are wide by default; numbers are handed to
// snprintf through a rebuilt narrow specification. It works on a copy of the argument list.
// Argument types must match the Windows meaning of each length prefix.
std::u16string VFormatWide(const WCHAR* format, va_list arguments) {
  std::u16string out;
  if (!format) return out;
  va_list args;
  va_copy(args, arguments);
  for (const WCHAR* p = format; *p;) {
    if (*p != u'%') {
      out += *p++;
      continue;
    }
    // Remembers the percent sign so that an unfinished or unknown specification can be copied out
    // as written.
    const WCHAR* start = p++;
    std::string flags;
    while (*p == u'-' || *p == u'+' || *p == u' ' || *p == u'#' || *p == u'0') {
      flags += static_cast<char>(*p++);
    }
    int width = -1;
    if (*p == u'*') {
      width = va_arg(args, int);
      // A negative `*` width means left-aligned with the absolute value. INT32_MIN has no positive
      // counterpart in an int, so it goes straight to the cap.
      if (width < 0) {
        flags += '-';
        width = width == INT32_MIN ? kMaxField : -width;
      }
      ++p;
    } else {
      while (*p >= u'0' && *p <= u'9') {
        width = (width < 0 ? 0 : width) * 10 + (*p++ - u'0');
        if (width > kMaxField) width = kMaxField;
      }
    }
    if (width > kMaxField) width = kMaxField;
    int precision = -1;
    if (*p == u'.') {
      ++p;
      // A point without digits means precision 0, so "%.s" prints nothing.
      precision = 0;
      if (*p == u'*') {
        precision = va_arg(args, int);
        if (precision < 0) precision = -1;
        ++p;
      } else {
        while (*p >= u'0' && *p <= u'9') {
          precision = precision * 10 + (*p++ - u'0');
          if (precision > kMaxField) precision = kMaxField;
        }
      }
    }
    if (precision > kMaxField) precision = kMaxField;
    // Length: hh h l ll L z j t, and Windows' I64, I32, I and w.
    std::string length;
    // These two only steer s, S, c and C; `length` steers the numbers.
    bool narrowText = false, wideText = false;
    if (*p == u'h') {
      ++p;
      narrowText = true;
      length = "h";
      if (*p == u'h') length = "hh", ++p;
    } else if (*p == u'l') {
      ++p;
      wideText = true;
      length = "l";
      if (*p == u'l') length = "ll", ++p;
    } else if (*p == u'w') {
      ++p;
      wideText = true;
    } else if (*p == u'L' || *p == u'z' || *p == u'j' || *p == u't') {
      length = static_cast<char>(*p++);
    } else if (*p == u'I') {
      // The short-circuit tests never read past the terminator. I32 leaves `length` empty, which
      // reads a plain int.
      if (p[1] == u'6' && p[2] == u'4') {
        length = "ll", p += 3;
      } else if (p[1] == u'3' && p[2] == u'2') {
        p += 3;
      } else {
        length = "z", ++p;
      }
    }
    const WCHAR conv = *p;
    if (conv == 0) {
      out.append(start, p);
      break;
    }
    ++p;
    const bool left = flags.find('-') != std::string::npos;
    switch (conv) {
      case u'%':
        out += u'%';
        break;
      case u's':
      case u'S': {
        // Plain %s and %ls take wide text, %hs and plain %S take UTF-8, and %lS or %wS turns S
        // wide again.
        const bool narrow = conv == u'S' ? !wideText : narrowText;
        std::u16string text;
        if (narrow) {
          const char* s = va_arg(args, const char*);
          text = s ? Utf8ToUtf16(s) : u"(null)";
        } else {
          const WCHAR* s = va_arg(args, const WCHAR*);
          text = s ? std::u16string(s) : u"(null)";
        }
        // Precision counts UTF-16 units after conversion. The source was read up to its terminator
        // first, so a precision does not allow an unterminated string.
        if (precision >= 0 && text.size() > static_cast<size_t>(precision)) text.resize(precision);
        AppendPadded(out, text, left, width);
        break;
      }
      case u'c':
      case u'C': {
        const int value = va_arg(args, int);
        const bool narrow = conv == u'C' ? !wideText : narrowText;
        // Going through unsigned char stops sign extension: a char of 0xE9 gives U+00E9, not
        // U+FFE9.
        const char16_t unit = narrow ? static_cast<char16_t>(static_cast<unsigned char>(value))
                                     : static_cast<char16_t>(value);
        AppendPadded(out, std::u16string_view(&unit, 1), left, width);
        break;
      }
      // Nothing is written through the pointer, but it must be taken so that later conversions
      // read their own arguments.
      case u'n':
        (void)va_arg(args, void*);
        break;
      case u'd':
      case u'i':
      case u'u':
      case u'x':
      case u'X':
      case u'o':
      case u'p':
      case u'f':
      case u'F':
      case u'e':
      case u'E':
      case u'g':
      case u'G':
      case u'a':
      case u'A': {
        // Values read from `*` are written in as digits, so snprintf receives just one argument:
        // "%-8.3I64d" becomes "%-8.3lld".
        std::string spec = "%" + flags;
        if (width >= 0) spec += std::to_string(width);
        if (precision >= 0) spec += "." + std::to_string(precision);
        std::string text;
        // The first snprintf measures, the second writes. The extra char holds its terminator and
        // is trimmed afterwards.
        auto print = [&](auto value) {
          const int n = std::snprintf(nullptr, 0, spec.c_str(), value);
          if (n <= 0) return;
          text.resize(static_cast<size_t>(n) + 1);
          std::snprintf(text.data(), text.size(), spec.c_str(), value);
          text.resize(static_cast<size_t>(n));
        };
        const bool isInt = conv == u'd' || conv == u'i';
        const bool isUnsigned = conv == u'u' || conv == u'x' || conv == u'X' || conv == u'o';
        if (conv == u'p') {
          spec += 'p';
          print(va_arg(args, void*));
        } else if (isInt || isUnsigned) {
          const char c = static_cast<char>(conv);
          if (length == "ll" || length == "j") {
            spec += std::string("ll") + c;
            if (isInt)
              print(va_arg(args, long long));
            else
              print(va_arg(args, unsigned long long));
          } else if (length == "z" || length == "t" || length == "l") {
            // Windows' long is 32-bit; z and t follow the pointer size.
            if (length == "l") {
              // The l is dropped from the specification too, so that it agrees with the 32-bit
              // argument where the platform's long is 64-bit.
              spec += c;
              if (isInt)
                print(va_arg(args, int));
              else
                print(va_arg(args, unsigned int));
            } else {
              spec += std::string("z") + c;
              if (isInt)
                print(static_cast<ssize_t>(va_arg(args, ssize_t)));
              else
                print(va_arg(args, size_t));
            }
          } else {
            // Arguments for h and hh arrive promoted to int; snprintf narrows them, so %hhx of
            // 0x1FF prints ff.
            spec += length + c;
            if (isInt)
              print(va_arg(args, int));
            else
              print(va_arg(args, unsigned int));
          }
        } else if (length == "L") {
          spec += std::string("L") + static_cast<char>(conv);
          print(va_arg(args, long double));
        } else {
          // Floats arrive as double, so length prefixes other than L are left out.
          spec += static_cast<char>(conv);
          print(va_arg(args, double));
        }
        out += Utf8ToUtf16(text);
        break;
      }
      default:
        // Not a conversion: kept as written.
        out.append(start, p);
        break;
    }
  }
  va_end(args);
  return out;
}

std::u16string FormatWide(const WCHAR* format, ...) {
  va_list args;
  va_start(args, format);
  std::u16string out = VFormatWide(format, args);
  va_end(args);
  return out;
}

}  // namespace platform

HRESULT StringCchVPrintfW(LPWSTR dest, size_t destSize, LPCWSTR format, va_list arguments) {
  if (!dest || destSize == 0 || destSize > STRSAFE_MAX_CCH) return STRSAFE_E_INVALID_PARAMETER;
  if (!format) {
    dest[0] = 0;
    return STRSAFE_E_INVALID_PARAMETER;
  }
  const std::u16string text = platform::VFormatWide(format, arguments);
  // The text is formatted in full and then cut, keeping one unit for the terminator: "12345" into
  // 4 units leaves "123" and returns the insufficient-buffer code.
  const size_t n = text.size() < destSize ? text.size() : destSize - 1;
  std::memcpy(dest, text.data(), n * sizeof(WCHAR));
  dest[n] = 0;
  return n < text.size() ? STRSAFE_E_INSUFFICIENT_BUFFER : S_OK;
}

HRESULT StringCchPrintfW(LPWSTR dest, size_t destSize, LPCWSTR format, ...) {
  va_list args;
  va_start(args, format);
  const HRESULT hr = StringCchVPrintfW(dest, destSize, format, args);
  va_end(args);
  return hr;
}
