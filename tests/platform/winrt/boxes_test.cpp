/*
 * Checks boxed values: a value goes in through Box or a Create function and comes out through the
 * getters of IPropertyValue or through Unbox and UnboxOrThrow. Reading is strict, with no
 * conversion between types. The getters answer a wrong type with TYPE_E_TYPEMISMATCH, while the
 * unbox helpers report E_NOINTERFACE, as a return value or inside an HResultError. The last test
 * looks at a box through IInspectable alone.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "platform/winrt/collections.h"
#include "platform/winrt/property_value.h"

namespace {

using namespace platform::winrt;
using Windows::Foundation::IPropertyValue;
using Windows::Foundation::PropertyType;
using Windows::Foundation::TimeSpan;

// Every getter on a box of each type: the matching one gives the value, the others refuse.
TEST(BoxesTest, EachGetterReadsOnlyItsOwnType) {
  struct Case {
    const char* name;
    PropertyType type;
    platform::ComPtr<IInspectable> box;
  } cases[] = {
      {"UInt8", PropertyType::UInt8, Box<BYTE>(7)},
      {"Int32", PropertyType::Int32, Box<INT32>(-7)},
      {"UInt32", PropertyType::UInt32, Box<UINT32>(7)},
      {"Int64", PropertyType::Int64, Box<INT64>(-7)},
      {"UInt64", PropertyType::UInt64, Box<UINT64>(7)},
      {"Single", PropertyType::Single, Box<FLOAT>(0.5f)},
      {"Double", PropertyType::Double, Box<DOUBLE>(0.25)},
      {"Boolean", PropertyType::Boolean, Box<bool>(true)},
      {"String", PropertyType::String, Box<HString>(HString(u"s"))},
      {"TimeSpan", PropertyType::TimeSpan, Box<TimeSpan>(TimeSpan{166667})},
      {"SingleArray", PropertyType::SingleArray, Box<std::vector<FLOAT>>({1, 2, 3})},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    platform::ComPtr<IPropertyValue> pv;
    ASSERT_EQ(c.box.As(&pv), S_OK);
    PropertyType t{};
    ASSERT_EQ(pv->get_Type(&t), S_OK);
    EXPECT_EQ(t, c.type);
    // The result a getter must give on the current box: S_OK for its own type, a mismatch for
    // another. A UInt32 box thus refuses GetInt32, although 7 would fit.
    auto want = [&](PropertyType own) { return own == c.type ? S_OK : TYPE_E_TYPEMISMATCH; };
    BYTE u8;
    INT32 i32;
    UINT32 u32;
    INT64 i64;
    UINT64 u64;
    FLOAT f;
    DOUBLE d;
    boolean b;
    TimeSpan ts;
    HString s;
    UINT32 n;
    // Stays null when the array getter refuses, so the CoTaskMemFree below does nothing then; on
    // the array box it frees the copy handed out.
    FLOAT* a = nullptr;
    EXPECT_EQ(pv->GetUInt8(&u8), want(PropertyType::UInt8));
    EXPECT_EQ(pv->GetInt32(&i32), want(PropertyType::Int32));
    EXPECT_EQ(pv->GetUInt32(&u32), want(PropertyType::UInt32));
    EXPECT_EQ(pv->GetInt64(&i64), want(PropertyType::Int64));
    EXPECT_EQ(pv->GetUInt64(&u64), want(PropertyType::UInt64));
    EXPECT_EQ(pv->GetSingle(&f), want(PropertyType::Single));
    EXPECT_EQ(pv->GetDouble(&d), want(PropertyType::Double));
    EXPECT_EQ(pv->GetBoolean(&b), want(PropertyType::Boolean));
    EXPECT_EQ(pv->GetTimeSpan(&ts), want(PropertyType::TimeSpan));
    EXPECT_EQ(pv->GetString(s.ReleaseAndGetAddressOf()), want(PropertyType::String));
    EXPECT_EQ(pv->GetSingleArray(&n, &a), want(PropertyType::SingleArray));
    CoTaskMemFree(a);
    // Expected of every box, including those of another type, so the null check has to come before
    // the type check.
    EXPECT_EQ(pv->GetUInt32(nullptr), E_POINTER);
  }
  // The indexes are positions in the table above: 2 is UInt32, 7 Boolean, 8 String, 9 TimeSpan and
  // 10 SingleArray. A new row belongs at the end, or these must change.
  EXPECT_EQ(UnboxOrThrow<UINT32>(cases[2].box.Get()), 7u);
  EXPECT_EQ(UnboxOrThrow<bool>(cases[7].box.Get()), true);
  EXPECT_EQ(UnboxOrThrow<HString>(cases[8].box.Get()).Str(), u"s");
  EXPECT_EQ(UnboxOrThrow<TimeSpan>(cases[9].box.Get()).Duration, 166667);
  EXPECT_EQ(UnboxOrThrow<std::vector<FLOAT>>(cases[10].box.Get()), (std::vector<FLOAT>{1, 2, 3}));
}

// A null box or a null result pointer gives E_POINTER. An object that is no box, or a box of
// another type, gives E_NOINTERFACE.
TEST(BoxesTest, UnboxGivesTheCastErrors) {
  UINT32 v = 0;
  EXPECT_EQ(Unbox<UINT32>(nullptr, &v), E_POINTER);
  EXPECT_EQ(Unbox<UINT32>(Box<INT32>(1).Get(), &v), E_NOINTERFACE);  // no numeric conversion
  platform::ComPtr<Windows::Foundation::Collections::IPropertySet> notABox;
  ASSERT_EQ(CreatePropertySet(&notABox), S_OK);
  EXPECT_EQ(Unbox<UINT32>(notABox.Get(), &v), E_NOINTERFACE);
  EXPECT_EQ(Unbox<UINT32>(Box<UINT32>(1).Get(), nullptr), E_POINTER);
  try {
    // A TimeSpan wraps a single 64-bit number, yet it must not come out as a plain INT64.
    UnboxOrThrow<INT64>(Box<TimeSpan>(TimeSpan{1}).Get());
    ADD_FAILURE() << "no exception";
  } catch (const HResultError& e) {
    EXPECT_EQ(e.code(), E_NOINTERFACE);
  }
  // A junk value that is never followed; it shows that a failed create sets the result to null
  // instead of leaving it alone.
  IInspectable* out = reinterpret_cast<IInspectable*>(1);
  EXPECT_EQ(CreateSingleArray(2, nullptr, &out), E_POINTER);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(CreateUInt32(1, nullptr), E_POINTER);
  // NaN stays NaN; the box does not judge values.
  EXPECT_TRUE(std::isnan(UnboxOrThrow<FLOAT>(Box<FLOAT>(NAN).Get())));
}

TEST(BoxesTest, BoxesAreInspectable) {
  auto box = Box<INT32>(3);
  HString name;
  ASSERT_EQ(box->GetRuntimeClassName(name.ReleaseAndGetAddressOf()), S_OK);
  EXPECT_FALSE(name.View().empty());
  TrustLevel level = FullTrust;
  ASSERT_EQ(box->GetTrustLevel(&level), S_OK);
  EXPECT_EQ(level, BaseTrust);
  ULONG n = 0;
  IID* iids = nullptr;
  ASSERT_EQ(box->GetIids(&n, &iids), S_OK);
  // The list holds IPropertyValue alone, without IInspectable, and the caller frees it.
  ASSERT_EQ(n, 1u);
  EXPECT_TRUE(IsEqualIID(iids[0], platform::IidOf<IPropertyValue>()));
  CoTaskMemFree(iids);
  EXPECT_EQ(box->GetIids(nullptr, &iids), E_INVALIDARG);
}

}  // namespace
