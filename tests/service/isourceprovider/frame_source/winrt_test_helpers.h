// Reading and writing property sets in tests of the frame source's runtime objects.
#pragma once

#include <gtest/gtest.h>

#include <string_view>

#include "platform/winrt/collections.h"
#include "platform/winrt/property_value.h"

namespace tessaview_test {

using PropertySetPtr = platform::ComPtr<Windows::Foundation::Collections::IPropertySet>;

// EXPECT rather than ASSERT, as in the other helpers that return a value: ASSERT would need a void
// function.
inline PropertySetPtr NewPropertySet() {
  PropertySetPtr set;
  EXPECT_EQ(platform::winrt::CreatePropertySet(&set), S_OK);
  return set;
}

// Hands the status back unchecked, so the caller decides whether it matters. The temporary key
// string lives until Insert returns, and the null last argument declines the answer whether a
// value was replaced.
inline HRESULT Put(Windows::Foundation::Collections::IPropertySet* set, std::u16string_view key,
                   IInspectable* value) {
  return set->Insert(platform::winrt::HString(key).Get(), value, nullptr);
}

// A failed lookup is recorded together with the key's name, and the test runs on with whatever the
// pointer then holds.
inline platform::ComPtr<IInspectable> Get(Windows::Foundation::Collections::IPropertySet* set,
                                          std::u16string_view key) {
  platform::ComPtr<IInspectable> value;
  EXPECT_EQ(set->Lookup(platform::winrt::HString(key).Get(), &value), S_OK)
      << platform::winrt::Narrow(platform::winrt::HString(key).Get());
  return value;
}

// T has to be the type the value was boxed as; a UINT32 entry is not read as INT32.
template <class T>
T GetAs(Windows::Foundation::Collections::IPropertySet* set, std::u16string_view key) {
  T v{};
  EXPECT_EQ(platform::winrt::Unbox(Get(set, key).Get(), &v), S_OK);
  return v;
}

inline UINT32 SizeOf(Windows::Foundation::Collections::IPropertySet* set) {
  UINT32 n = 0;
  EXPECT_EQ(set->get_Size(&n), S_OK);
  return n;
}

inline bool Has(Windows::Foundation::Collections::IPropertySet* set, std::u16string_view key) {
  boolean found = 0;
  EXPECT_EQ(set->HasKey(platform::winrt::HString(key).Get(), &found), S_OK);
  return found != 0;
}

}  // namespace tessaview_test
