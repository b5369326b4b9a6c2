/*
 * Converts whole strings between UTF-8 and UTF-16 by calling the system converter twice, first for
 * the size and then for the text. Empty input, input longer than INT_MAX units or a failed sizing
 * call gives an empty string.
 */
#include "service/common/text.h"

#include <climits>

#include "platform/win32/strings.h"

namespace nox {

std::u16string Utf8ToWide(const std::string& text) {
  if (text.empty() || text.size() > INT_MAX) return {};
  const int length = static_cast<int>(text.size());
  const int needed = MultiByteToWideChar(CP_UTF8, 0, text.data(), length, nullptr, 0);
  if (needed <= 0) return {};
  // The explicit input length means no terminator is counted: the two bytes of é give needed 1.
  std::u16string out(static_cast<size_t>(needed), u'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), length, out.data(), needed);
  return out;
}

std::string WideToUtf8(const std::u16string& text) {
  if (text.empty() || text.size() > INT_MAX) return {};
  const int length = static_cast<int>(text.size());
  const int needed =
      WideCharToMultiByte(CP_UTF8, 0, text.data(), length, nullptr, 0, nullptr, nullptr);
  if (needed <= 0) return {};
  std::string out(static_cast<size_t>(needed), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), length, out.data(), needed, nullptr, nullptr);
  return out;
}

}  // namespace nox
