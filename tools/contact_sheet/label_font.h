// A 5 x 7 bitmap font for the contact sheet's labels: upper-case letters (lower case is drawn
// upper case), digits and the punctuation of file names.
#pragma once

#include <array>
#include <cstdint>

namespace contact_sheet {

inline constexpr int kGlyphWidth = 5;
inline constexpr int kGlyphHeight = 7;

// Row r of the glyph, bit 4 the leftmost column. Characters without a glyph draw as '?'.
using Glyph = std::array<uint8_t, kGlyphHeight>;
const Glyph& GlyphFor(char c);

}  // namespace contact_sheet
