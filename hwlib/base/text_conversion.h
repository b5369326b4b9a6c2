// UTF-8 <-> UTF-16 conversions of the library's texts. Invalid UTF-8 bytes become U+FFFD; every
// UTF-16 unit has a UTF-8 form (an unpaired surrogate is encoded on its own), so neither fails.
#pragma once

#include <string>
#include <string_view>

std::u16string Utf8ToWide(std::string_view utf8);
std::string WideToUtf8(std::u16string_view wide);
