// UTF-8 / UTF-16 conversions of whole strings, embedded nulls included; malformed input follows
// the system's replacement rules (U+FFFD) and never throws.
#pragma once

#include <string>

namespace nox {

std::u16string Utf8ToWide(const std::string& text);
std::string WideToUtf8(const std::u16string& text);

}  // namespace nox
