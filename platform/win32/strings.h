// UTF-8 <-> UTF-16 conversion. Wide text of the system is UTF-16 (WCHAR = char16_t); narrow text
// is UTF-8, which also stands for the ANSI code page.
#pragma once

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

namespace platform {

// Invalid sequences become U+FFFD.
std::u16string Utf8ToUtf16(std::string_view text);
std::string Utf16ToUtf8(std::u16string_view text);
// Length of a null-terminated wide string; 0 for null.
size_t WideLength(const WCHAR* text);

}  // namespace platform
