/*
 * Checks string handles, ordinal comparison, and the property set and vector that store such
 * handles. Each test builds its own objects, so none depends on another having run. The collection
 * tests do depend on the order of their calls, since later steps rely on what earlier ones stored
 * or left out.
 */
#include "platform/winrt/hstring.h"

#include <gtest/gtest.h>

#include "platform/winrt/collections.h"

namespace {

using platform::winrt::HString;

TEST(HStringTest, CreateRefusesBadArgumentsAndKeepsEmbeddedNulls) {
  // A non-null marker, so the null check below can pass only if a call wrote to it. It must not be
  // used as a string.
  HSTRING h = reinterpret_cast<HSTRING>(1);
  EXPECT_EQ(WindowsCreateString(u"abc", 3, nullptr), E_INVALIDARG);
  EXPECT_EQ(WindowsCreateString(nullptr, 2, &h), E_POINTER);
  EXPECT_EQ(h, nullptr);  // the out value is cleared on failure
  ASSERT_EQ(WindowsCreateString(nullptr, 0, &h), S_OK);
  EXPECT_EQ(h, nullptr);  // the empty string is the null HSTRING
  EXPECT_TRUE(WindowsIsStringEmpty(h));
  EXPECT_STREQ(reinterpret_cast<const char*>(WindowsGetStringRawBuffer(h, nullptr)), "");

  // A scan for the terminator would stop after one character; the length reported must be the
  // stored count of 3.
  const char16_t text[] = {u'a', 0, u'b'};
  ASSERT_EQ(WindowsCreateString(text, 3, &h), S_OK);
  UINT32 n = 0;
  const WCHAR* p = WindowsGetStringRawBuffer(h, &n);
  EXPECT_EQ(std::u16string_view(p, n), std::u16string_view(text, 3));
  EXPECT_EQ(p[3], 0);  // terminated past the content

  HSTRING dup = nullptr;
  EXPECT_EQ(WindowsDuplicateString(h, nullptr), E_INVALIDARG);
  ASSERT_EQ(WindowsDuplicateString(h, &dup), S_OK);
  WindowsDeleteString(h);  // the duplicate keeps the text alive
  EXPECT_EQ(WindowsGetStringLen(dup), 3u);
  WindowsDeleteString(dup);
  EXPECT_EQ(WindowsDeleteString(nullptr), S_OK);
}

TEST(HStringTest, CompareIsOrdinal) {
  // Order goes by unsigned code unit: 'B' is 0x42 and 'a' is 0x61, so that row gives -1, and
  // 0xFFFF sorts after 'z' (0x7A), which a signed comparison would reverse.
  struct Case {
    std::u16string_view a, b;
    INT32 result;
  } cases[] = {
      {u"", u"", 0},    {u"", u"a", -1},     {u"a", u"", 1},       {u"B", u"a", -1},
      {u"ab", u"a", 1}, {u"abc", u"abc", 0}, {u"\xFFFF", u"z", 1},
  };
  for (const auto& c : cases) {
    HString a(c.a), b(c.b);
    INT32 r = 7;
    ASSERT_EQ(WindowsCompareStringOrdinal(a.Get(), b.Get(), &r), S_OK);
    EXPECT_EQ(r, c.result) << platform::winrt::Narrow(a.Get()) << " vs "
                           << platform::winrt::Narrow(b.Get());
  }
  EXPECT_EQ(WindowsCompareStringOrdinal(nullptr, nullptr, nullptr), E_INVALIDARG);
}

TEST(HStringTest, PropertySetErrorsAndOrdinalKeys) {
  using Windows::Foundation::Collections::IPropertySet;
  platform::ComPtr<IPropertySet> set;
  ASSERT_EQ(platform::winrt::CreatePropertySet(&set), S_OK);
  EXPECT_EQ(platform::winrt::CreatePropertySet(nullptr), E_POINTER);

  platform::ComPtr<IInspectable> value;
  HString missing(u"missing");
  EXPECT_EQ(set->Lookup(missing.Get(), &value), E_BOUNDS);
  EXPECT_EQ(set->Remove(missing.Get()), E_BOUNDS);
  EXPECT_EQ(set->Lookup(missing.Get(), nullptr), E_POINTER);

  boolean replaced = 9;
  HString b(u"b"), a(u"a"), upper(u"B");
  ASSERT_EQ(set->Insert(b.Get(), nullptr, &replaced), S_OK);  // a null value is a value
  EXPECT_EQ(replaced, 0);
  // Storing the set in itself makes a reference cycle, so the entry has to be overwritten before
  // the test ends or the set would never be freed.
  ASSERT_EQ(set->Insert(b.Get(), set.Get(), &replaced), S_OK);
  EXPECT_EQ(replaced, 1);
  ASSERT_EQ(set->Insert(a.Get(), nullptr, nullptr), S_OK);
  ASSERT_EQ(set->Insert(upper.Get(), nullptr, nullptr), S_OK);
  ASSERT_EQ(set->Lookup(b.Get(), &value), S_OK);
  EXPECT_EQ(value.Get(), static_cast<IInspectable*>(set.Get()));
  ASSERT_EQ(set->Insert(b.Get(), nullptr, nullptr), S_OK);  // drops the cycle again

  platform::ComPtr<Windows::Foundation::Collections::IVectorView<HSTRING>> keys;
  ASSERT_EQ(set->GetKeys(&keys), S_OK);
  UINT32 n = 0;
  ASSERT_EQ(keys->get_Size(&n), S_OK);
  ASSERT_EQ(n, 3u);
  std::u16string order;
  for (UINT32 i = 0; i < n; ++i) {
    HString k;
    ASSERT_EQ(keys->GetAt(i, k.ReleaseAndGetAddressOf()), S_OK);
    order += k.Str();
  }
  // Ordinal order, not the order of insertion b, a, B: 0x42, 0x61, 0x62. The repeated inserts of b
  // replaced one entry, hence three keys.
  EXPECT_EQ(order, u"Bab");
  HString k;
  EXPECT_EQ(keys->GetAt(3, k.ReleaseAndGetAddressOf()), E_BOUNDS);
}

TEST(HStringTest, VectorBoundsAndLiveView) {
  auto v = platform::winrt::Make<platform::winrt::Vector<HSTRING>>();
  platform::ComPtr<Windows::Foundation::Collections::IVectorView<HSTRING>> view;
  ASSERT_EQ(v->GetView(&view), S_OK);
  HString x(u"x"), out;
  // The calls run from top to bottom while the array is built, all on one vector. The failing ones
  // leave it empty, so the insert at 0 must stay last: placed first, it would make GetAt(0)
  // succeed.
  struct Case {
    const char* call;
    HRESULT hr;
  } cases[] = {
      {"GetAt", v->GetAt(0, out.ReleaseAndGetAddressOf())},
      {"SetAt", v->SetAt(0, x.Get())},
      {"RemoveAt", v->RemoveAt(0)},
      {"RemoveAtEnd", v->RemoveAtEnd()},
      {"InsertAt past end", v->InsertAt(1, x.Get())},
      {"InsertAt end", v->InsertAt(0, x.Get())},
  };
  const HRESULT expected[] = {E_BOUNDS, E_BOUNDS, E_BOUNDS, E_BOUNDS, E_BOUNDS, S_OK};
  for (size_t i = 0; i < std::size(cases); ++i)
    EXPECT_EQ(cases[i].hr, expected[i]) << cases[i].call;
  UINT32 n = 0, index = 5;
  boolean found = 0;
  ASSERT_EQ(view->get_Size(&n), S_OK);
  EXPECT_EQ(n, 1u);  // the view follows the vector
  // The handle is a new one, not the one inserted, so the match has to be by content.
  ASSERT_EQ(view->IndexOf(HString(u"x").Get(), &index, &found), S_OK);
  EXPECT_TRUE(found);
  EXPECT_EQ(index, 0u);
  ASSERT_EQ(view->IndexOf(HString(u"y").Get(), &index, &found), S_OK);
  EXPECT_FALSE(found);
}

}  // namespace
