// Random UUIDs and their text: the layout clients parse, the version and variant bits, and the
// calls with missing arguments.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "platform/com/objbase.h"
#include "platform/com/rpcdce.h"

namespace {

std::u16string Text(const UUID& uuid) {
  RPC_WSTR text = nullptr;
  EXPECT_EQ(UuidToStringW(&uuid, &text), RPC_S_OK);
  std::u16string copy = text ? text : u"";
  EXPECT_EQ(RpcStringFreeW(&text), RPC_S_OK);
  EXPECT_EQ(text, nullptr);
  return copy;
}

TEST(Uuid, TextIsLowerCaseWithoutBracesAndMatchesTheGuidText) {
  constexpr UUID kSample = {
      0x9BEB6E81, 0x725D, 0x4DF9, {0xBD, 0x62, 0xCC, 0xE2, 0x43, 0x12, 0xA2, 0x8F}};
  EXPECT_EQ(Text(kSample), u"9beb6e81-725d-4df9-bd62-cce24312a28f");
  EXPECT_EQ(Text(GUID_NULL), u"00000000-0000-0000-0000-000000000000");
  // Leading zeros of every field are kept.
  constexpr UUID kSmall = {0x1, 0x2, 0x3, {0x0, 0x4, 0x0, 0x0, 0x0, 0x0, 0x0, 0x5}};
  EXPECT_EQ(Text(kSmall), u"00000001-0002-0003-0004-000000000005");
}

TEST(Uuid, CreatedUuidsAreVersion4Variant1AndDistinct) {
  std::set<std::u16string> seen;
  for (int i = 0; i < 200; ++i) {
    UUID uuid{};
    ASSERT_EQ(UuidCreate(&uuid), RPC_S_OK);
    EXPECT_EQ(uuid.Data3 >> 12, 4);
    EXPECT_EQ(uuid.Data4[0] >> 6, 2);
    const std::u16string text = Text(uuid);
    ASSERT_EQ(text.size(), 36u);
    for (size_t at = 0; at < text.size(); ++at) {
      const char16_t c = text[at];
      if (at == 8 || at == 13 || at == 18 || at == 23) {
        EXPECT_EQ(c, u'-');
      } else {
        EXPECT_TRUE((c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f')) << "at " << at;
      }
    }
    EXPECT_EQ(text[14], u'4');
    // The braced form of the same id parses back to it.
    CLSID parsed{};
    ASSERT_EQ(CLSIDFromString((u"{" + text + u"}").c_str(), &parsed), S_OK);
    EXPECT_TRUE(IsEqualGUID(parsed, uuid));
    seen.insert(text);
  }
  EXPECT_EQ(seen.size(), 200u);
}

TEST(Uuid, MissingArgumentsAreRefused) {
  UUID uuid{};
  RPC_WSTR text = nullptr;
  EXPECT_EQ(UuidCreate(nullptr), RPC_S_INVALID_ARG);
  EXPECT_EQ(UuidToStringW(nullptr, &text), RPC_S_INVALID_ARG);
  EXPECT_EQ(text, nullptr);
  EXPECT_EQ(UuidToStringW(&uuid, nullptr), RPC_S_INVALID_ARG);
  EXPECT_EQ(RpcStringFreeW(nullptr), RPC_S_INVALID_ARG);
  EXPECT_EQ(RpcStringFreeW(&text), RPC_S_OK);  // a null text is left alone
}

}  // namespace
