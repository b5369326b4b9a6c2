/*
 * Checks GUIDs as text in both directions and the interface ids tied to types. One sample GUID is
 * written out, parsed back as a CLSID and as an IID, and compared by value; a list of malformed
 * texts must then fail in both parsers. The last test reads ids at compile time and through
 * IID_PPV_ARGS.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/com/objbase.h"

namespace {

struct IWidget : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE Poke() = 0;
};

}  // namespace

TS_DECLARE_IID(IWidget, "{F7C74E79-5A14-4365-B4BD-33A434E2AD28}");

namespace {

constexpr GUID kSample = {
    0x9BEB6E81, 0x725D, 0x4DF9, {0xBD, 0x62, 0xCC, 0xE2, 0x43, 0x12, 0xA2, 0x8F}};

TEST(Guid, TextRoundTrip) {
  OLECHAR text[39];
  // The text takes 38 characters (32 hex digits, 4 hyphens, 2 braces) and the terminator makes 39.
  // The returned count includes the terminator, so a buffer of 38 gets 0.
  ASSERT_EQ(StringFromGUID2(kSample, text, 39), 39);
  EXPECT_EQ(std::u16string(text), u"{9BEB6E81-725D-4DF9-BD62-CCE24312A28F}");
  EXPECT_EQ(StringFromGUID2(kSample, text, 38), 0);

  CLSID parsed{};
  ASSERT_EQ(CLSIDFromString(u"{9beb6e81-725d-4df9-bd62-cce24312a28f}", &parsed), S_OK);
  EXPECT_TRUE(IsEqualCLSID(parsed, kSample));
  IID iid{};
  ASSERT_EQ(IIDFromString(text, &iid), S_OK);
  EXPECT_TRUE(IsEqualIID(iid, kSample));

  LPOLESTR allocated = nullptr;
  ASSERT_EQ(StringFromCLSID(kSample, &allocated), S_OK);
  EXPECT_EQ(std::u16string(allocated), std::u16string(text));
  CoTaskMemFree(allocated);

  // A null text is no error but means GUID_NULL; parsed still holds the sample here, so the check
  // shows it is overwritten.
  ASSERT_EQ(CLSIDFromString(nullptr, &parsed), S_OK);
  EXPECT_TRUE(IsEqualGUID(parsed, GUID_NULL));
}

TEST(Guid, MalformedTextIsRefused) {
  const char16_t* bad[] = {
      u"",
      u"9BEB6E81-725D-4DF9-BD62-CCE24312A28F",     // no braces
      u"{9BEB6E81-725D-4DF9-BD62-CCE24312A28F",    // one brace
      u"{9BEB6E81-725D-4DF9-BD62-CCE24312A28FF}",  // too long
      u"{9BEB6E8G-725D-4DF9-BD62-CCE24312A28F}",   // not hex
      u"{9BEB6E81_725D-4DF9-BD62-CCE24312A28F}",   // wrong separator
      u"{9BEB6E81-725D-4DF9-BD62-CCE24312A28F}x",  // trailing text
  };
  for (const char16_t* text : bad) {
    CLSID clsid = kSample;
    // The same bad text gives a different error from each parser, so callers cannot test for one
    // code.
    EXPECT_EQ(CLSIDFromString(text, &clsid), CO_E_CLASSSTRING);
    IID iid{};
    EXPECT_EQ(IIDFromString(text, &iid), E_INVALIDARG);
  }
  EXPECT_EQ(CLSIDFromString(u"{9BEB6E81-725D-4DF9-BD62-CCE24312A28F}", nullptr), E_INVALIDARG);
}

TEST(Guid, DeclaredInterfaceIds) {
  constexpr GUID widget = platform::IidOf<IWidget>();
  // Data4[7] is the last byte of the text: ...AD28 ends in 0x28.
  static_assert(widget.Data1 == 0xF7C74E79 && widget.Data4[7] == 0x28);
  static_assert(
      IsEqualIID(IID_IUnknown, platform::GuidFromText("00000000-0000-0000-C000-000000000046")));
  EXPECT_FALSE(IsEqualIID(platform::IidOf<IWidget>(), IID_IUnknown));
  EXPECT_TRUE(platform::IidOf<IClassFactory>() == IID_IClassFactory);

  // The id comes from the pointer's static type, so a null pointer is enough.
  IWidget** out = nullptr;
  auto check = [](REFIID iid, void** pp) {
    return IsEqualIID(iid, platform::IidOf<IWidget>()) && pp == nullptr;
  };
  EXPECT_TRUE(check(IID_PPV_ARGS(out)));
}

}  // namespace
