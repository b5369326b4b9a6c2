// UTF-8 <-> UTF-16 conversions of the library's texts.
#include <gtest/gtest.h>

#include "hwlib/base/text_conversion.h"

namespace {

// One character for each UTF-8 length from one to four bytes. The last, U+1F600, lies beyond 16
// bits and becomes the surrogate pair D83D DE00, which has to join up again on the way back.
TEST(TextConversion, RoundTripsEveryPlane) {
  const std::string utf8 = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80";  // a, e-acute, euro, emoji
  const std::u16string wide = Utf8ToWide(utf8);
  EXPECT_EQ(wide, (std::u16string{u'a', 0x00E9, 0x20AC, 0xD83D, 0xDE00}));
  EXPECT_EQ(WideToUtf8(wide), utf8);
  EXPECT_EQ(Utf8ToWide(""), u"");
}

// Each byte that cannot be decoded gives a U+FFFD of its own, so the two bytes E2 82 become two of
// them. The first literal is split because "b" would otherwise be read as another digit of the
// hexadecimal escape.
TEST(TextConversion, InvalidUtf8BecomesReplacementCharacters) {
  EXPECT_EQ(Utf8ToWide("a\xFF"
                       "b"),
            (std::u16string{u'a', 0xFFFD, u'b'}));
  EXPECT_EQ(Utf8ToWide("\xE2\x82"), (std::u16string{0xFFFD, 0xFFFD}));  // cut short
  EXPECT_EQ(Utf8ToWide("\xC0\x80"), (std::u16string{0xFFFD, 0xFFFD}));  // overlong
}

// D800 without its partner is not dropped or replaced but written as the three bytes ED A0 80, a
// form that strict UTF-8 does not allow.
TEST(TextConversion, UnpairedSurrogateIsEncodedOnItsOwn) {
  EXPECT_EQ(WideToUtf8(std::u16string{0xD800, u'x'}), "\xED\xA0\x80x");
}

}  // namespace
