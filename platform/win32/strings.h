// UTF-8 <-> UTF-16 conversion. Wide text of the system is UTF-16 (WCHAR = char16_t); narrow text
// is UTF-8, which also stands for the ANSI code page.
#pragma once

#include <cstdarg>
#include <string>
#include <string_view>

#include "platform/win32/types.h"

constexpr UINT CP_ACP = 0;
constexpr UINT CP_OEMCP = 1;
constexpr UINT CP_UTF8 = 65001;
constexpr DWORD MB_ERR_INVALID_CHARS = 0x8;
constexpr DWORD WC_ERR_INVALID_CHARS = 0x80;

// Windows semantics: a length of -1 means null-terminated (and the result counts the null);
// a zero output size asks for the needed size. Invalid input becomes U+FFFD unless the
// *_ERR_INVALID_CHARS flag is given (then 0 and ERROR_NO_UNICODE_TRANSLATION).
int MultiByteToWideChar(UINT codePage, DWORD flags, LPCSTR text, int length, LPWSTR out,
                        int outSize);
int WideCharToMultiByte(UINT codePage, DWORD flags, LPCWSTR text, int length, LPSTR out,
                        int outSize, LPCSTR defaultChar, LPBOOL usedDefaultChar);

// Bounded copy (length in characters, with the null): the result is always null-terminated;
// STRSAFE_E_INSUFFICIENT_BUFFER when it had to be cut, STRSAFE_E_INVALID_PARAMETER for a zero
// or too large size.
constexpr HRESULT STRSAFE_E_INSUFFICIENT_BUFFER = static_cast<HRESULT>(0x8007007Au);
constexpr HRESULT STRSAFE_E_INVALID_PARAMETER = static_cast<HRESULT>(0x80070057u);
constexpr size_t STRSAFE_MAX_CCH = 2147483647;
HRESULT StringCchCopyW(LPWSTR dest, size_t destSize, LPCWSTR source);
HRESULT StringCchLengthW(LPCWSTR text, size_t maxLength, size_t* length);
// printf-style formatting into UTF-16 text, Windows' wide rules: "%s" (also "%ls", "%ws") takes
// UTF-16 text, "%S" and "%hs" 8-bit (UTF-8) text, "%c" a UTF-16 unit and "%C" an 8-bit char;
// null texts print "(null)"; width and precision of texts count UTF-16 units, and a width or
// precision above 65536 counts as 65536. "%n" writes nothing. The result is cut to
// destSize - 1 units and always null-terminated: STRSAFE_E_INSUFFICIENT_BUFFER when cut,
// STRSAFE_E_INVALID_PARAMETER for a null destination or format, or a zero or too large size.
HRESULT StringCchPrintfW(LPWSTR dest, size_t destSize, LPCWSTR format, ...);
HRESULT StringCchVPrintfW(LPWSTR dest, size_t destSize, LPCWSTR format, va_list arguments);

namespace platform {

// Invalid sequences become U+FFFD.
std::u16string Utf8ToUtf16(std::string_view text);
std::string Utf16ToUtf8(std::u16string_view text);
// Length of a null-terminated wide string; 0 for null.
size_t WideLength(const WCHAR* text);
// The whole result of StringCchVPrintfW's rules, uncut.
std::u16string VFormatWide(const WCHAR* format, va_list arguments);
std::u16string FormatWide(const WCHAR* format, ...);

}  // namespace platform
