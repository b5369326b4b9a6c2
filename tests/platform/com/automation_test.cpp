// BSTR, VARIANT and SAFEARRAY.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/com/oleauto.h"

namespace {

// Counts its references; never deletes itself (lives on the test's stack).
struct Counted final : IUnknown {
  // The 1 stands for the test's own reference. A test that ends with 1 again has shown that each
  // AddRef was matched by a Release.
  ULONG refs = 1;
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** ppv) override {
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs; }
  ULONG STDMETHODCALLTYPE Release() override { return --refs; }
};

TEST(Bstr, LengthPrefixedAndTerminated) {
  BSTR s = SysAllocString(u"camera");
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(SysStringLen(s), 6u);
  EXPECT_EQ(SysStringByteLen(s), 12u);
  uint32_t prefix = 0;
  // The length sits in the four bytes just before the text and counts bytes without the
  // terminator: 6 units of 2 bytes give 12.
  std::memcpy(&prefix, reinterpret_cast<BYTE*>(s) - 4, 4);
  EXPECT_EQ(prefix, 12u);
  EXPECT_EQ(s[6], 0);
  SysFreeString(s);

  // Embedded nulls count; a null source gives zeros.
  BSTR withNull = SysAllocStringLen(u"a\0b", 3);
  EXPECT_EQ(SysStringLen(withNull), 3u);
  EXPECT_EQ(withNull[2], u'b');
  SysFreeString(withNull);
  BSTR blank = SysAllocStringLen(nullptr, 4);
  EXPECT_EQ(SysStringLen(blank), 4u);
  EXPECT_EQ(std::u16string(blank, 4), std::u16string(4, u'\0'));
  SysFreeString(blank);

  BSTR bytes = SysAllocStringByteLen("abc", 3);
  EXPECT_EQ(SysStringByteLen(bytes), 3u);
  // An odd byte length is allowed, and the length in characters rounds down: 3 / 2 = 1.
  EXPECT_EQ(SysStringLen(bytes), 1u);
  SysFreeString(bytes);

  EXPECT_EQ(SysAllocString(nullptr), nullptr);
  EXPECT_EQ(SysStringLen(nullptr), 0u);
  // 0x80000000 units of 2 bytes need 2^32 bytes, one more than a 32-bit prefix can express, so the
  // call must fail rather than wrap to 0.
  EXPECT_EQ(SysAllocStringLen(nullptr, 0x80000000u), nullptr);  // beyond the prefix
  SysFreeString(nullptr);
}

TEST(Variant, InitClearCopyOwnedValues) {
  VARIANT v;
  // Garbage first, so that VT_EMPTY below can only come from VariantInit, which must not try to
  // free the old contents.
  std::memset(&v, 0xAB, sizeof(v));
  VariantInit(&v);
  EXPECT_EQ(v.vt, VT_EMPTY);

  v.vt = VT_BSTR;
  v.bstrVal = SysAllocString(u"name");
  VARIANT copy;
  VariantInit(&copy);
  ASSERT_EQ(VariantCopy(&copy, &v), S_OK);
  EXPECT_EQ(copy.vt, VT_BSTR);
  // Each variant owns its own string; a shared pointer would be freed twice once both are cleared.
  EXPECT_NE(copy.bstrVal, v.bstrVal);
  EXPECT_EQ(std::u16string(copy.bstrVal), u"name");
  EXPECT_EQ(VariantClear(&v), S_OK);
  EXPECT_EQ(v.vt, VT_EMPTY);

  // Copying over a destination frees what it held.
  Counted object;
  VARIANT unk;
  VariantInit(&unk);
  unk.vt = VT_UNKNOWN;
  unk.punkVal = &object;
  // The reference that unk owns, making two. VariantCopy then frees the string in copy and adds a
  // third, and the two clears bring the count back to 1.
  object.AddRef();
  ASSERT_EQ(VariantCopy(&copy, &unk), S_OK);
  EXPECT_EQ(object.refs, 3u);
  EXPECT_EQ(VariantClear(&copy), S_OK);
  EXPECT_EQ(VariantClear(&unk), S_OK);
  EXPECT_EQ(object.refs, 1u);

  // A type tag with the raw contents of the value, written and read through llVal so that
  // floating-point kinds are compared bit for bit.
  struct Scalar {
    VARTYPE vt;
    LONGLONG bits;
  };
  for (Scalar s : {Scalar{VT_I4, -5}, Scalar{VT_UI4, 7}, Scalar{VT_BOOL, VARIANT_TRUE},
                   Scalar{VT_R8, 0x400921FB54442D18LL}, Scalar{VT_R4, 0x40490FDB}}) {
    VARIANT a;
    VariantInit(&a);
    a.vt = s.vt;
    a.llVal = s.bits;
    VARIANT b;
    VariantInit(&b);
    ASSERT_EQ(VariantCopy(&b, &a), S_OK);
    EXPECT_EQ(b.vt, s.vt);
    // All eight bytes must survive, even for a four-byte kind: -5 is stored sign-extended, and a
    // copy of the low half alone would not compare equal.
    EXPECT_EQ(b.llVal, s.bits);
  }

  VARIANT bad;
  VariantInit(&bad);
  // A tag that VariantClear and VariantCopy must both refuse. Nothing is owned here, so the failed
  // clear leaves nothing behind.
  bad.vt = 0x0FFF;
  EXPECT_EQ(VariantClear(&bad), DISP_E_BADVARTYPE);
  EXPECT_EQ(VariantCopy(&copy, &bad), DISP_E_BADVARTYPE);
  EXPECT_EQ(VariantCopy(nullptr, &copy), E_INVALIDARG);
}

TEST(SafeArray, VectorBoundsAccessAndLocks) {
  SAFEARRAY* sa = SafeArrayCreateVector(VT_UI1, 0, 24);
  ASSERT_NE(sa, nullptr);
  EXPECT_EQ(SafeArrayGetDim(sa), 1u);
  EXPECT_EQ(SafeArrayGetElemsize(sa), 1u);
  LONG lower = -1, upper = -1;
  EXPECT_EQ(SafeArrayGetLBound(sa, 1, &lower), S_OK);
  EXPECT_EQ(SafeArrayGetUBound(sa, 1, &upper), S_OK);
  EXPECT_EQ(lower, 0);
  EXPECT_EQ(upper, 23);
  // Dimensions are numbered from 1, so for a vector both 2 and 0 are out of range.
  EXPECT_EQ(SafeArrayGetLBound(sa, 2, &lower), DISP_E_BADINDEX);
  EXPECT_EQ(SafeArrayGetUBound(sa, 0, &upper), DISP_E_BADINDEX);
  VARTYPE vt = VT_EMPTY;
  EXPECT_EQ(SafeArrayGetVartype(sa, &vt), S_OK);
  EXPECT_EQ(vt, VT_UI1);

  void* data = nullptr;
  ASSERT_EQ(SafeArrayAccessData(sa, &data), S_OK);
  // Element i holds i * 3, at most 69, which fits a byte. Later checks rely on it: index 5 gives
  // 15 and index 23 gives 69.
  for (int i = 0; i < 24; ++i) static_cast<BYTE*>(data)[i] = static_cast<BYTE>(i * 3);
  EXPECT_EQ(SafeArrayDestroy(sa), DISP_E_ARRAYISLOCKED);  // still there
  EXPECT_EQ(SafeArrayUnaccessData(sa), S_OK);
  // Each access takes one lock and each unaccess drops one; with none left, a further unaccess is
  // an error and must not drive the count below zero.
  EXPECT_EQ(SafeArrayUnaccessData(sa), E_UNEXPECTED);

  LONG index = 5;
  BYTE b = 0;
  EXPECT_EQ(SafeArrayGetElement(sa, &index, &b), S_OK);
  EXPECT_EQ(b, 15);
  index = 24;
  EXPECT_EQ(SafeArrayGetElement(sa, &index, &b), DISP_E_BADINDEX);
  index = -1;
  EXPECT_EQ(SafeArrayPutElement(sa, &index, &b), DISP_E_BADINDEX);

  SAFEARRAY* copy = nullptr;
  ASSERT_EQ(SafeArrayCopy(sa, &copy), S_OK);
  ASSERT_EQ(SafeArrayAccessData(copy, &data), S_OK);
  EXPECT_EQ(static_cast<BYTE*>(data)[23], 69);
  SafeArrayUnaccessData(copy);
  EXPECT_EQ(SafeArrayDestroy(copy), S_OK);
  EXPECT_EQ(SafeArrayDestroy(sa), S_OK);

  // Copying null succeeds and must overwrite copy, which still holds the address of the array
  // destroyed above.
  EXPECT_EQ(SafeArrayCopy(nullptr, &copy), S_OK);
  EXPECT_EQ(copy, nullptr);
  EXPECT_EQ(SafeArrayDestroy(nullptr), S_OK);
  EXPECT_EQ(SafeArrayLock(nullptr), E_INVALIDARG);
  EXPECT_EQ(SafeArrayGetVartype(nullptr, &vt), E_INVALIDARG);
}

TEST(SafeArray, NonZeroLowerBoundAndRefusedShapes) {
  // The element count comes first, then the lower bound: three elements from 10, so the upper
  // bound is 10 + 3 - 1 = 12.
  SAFEARRAYBOUND bound{3, 10};
  SAFEARRAY* sa = SafeArrayCreate(VT_I4, 1, &bound);
  ASSERT_NE(sa, nullptr);
  LONG upper = 0;
  SafeArrayGetUBound(sa, 1, &upper);
  EXPECT_EQ(upper, 12);
  LONG index = 12;
  LONG value = -42;
  EXPECT_EQ(SafeArrayPutElement(sa, &index, &value), S_OK);
  LONG out = 0;
  EXPECT_EQ(SafeArrayGetElement(sa, &index, &out), S_OK);
  EXPECT_EQ(out, -42);
  index = 9;
  EXPECT_EQ(SafeArrayGetElement(sa, &index, &out), DISP_E_BADINDEX);
  SafeArrayDestroy(sa);

  SAFEARRAYBOUND two[2] = {{2, 0}, {2, 0}};
  // Arrays of two dimensions are refused, as are the element types VT_EMPTY and VT_DECIMAL below.
  EXPECT_EQ(SafeArrayCreate(VT_I4, 2, two), nullptr);
  EXPECT_EQ(SafeArrayCreateVector(VT_EMPTY, 0, 1), nullptr);
  EXPECT_EQ(SafeArrayCreateVector(VT_DECIMAL, 0, 1), nullptr);
  SAFEARRAY* empty = SafeArrayCreateVector(VT_VARIANT, 0, 0);
  ASSERT_NE(empty, nullptr);
  SafeArrayGetUBound(empty, 1, &upper);
  // An array without elements is valid, and its upper bound lies one below the lower: 0 + 0 - 1 =
  // -1.
  EXPECT_EQ(upper, -1);
  SafeArrayDestroy(empty);
}

TEST(SafeArray, StringsAndReferencesAreOwnedByTheArray) {
  SAFEARRAY* strings = SafeArrayCreateVector(VT_BSTR, 0, 2);
  ASSERT_NE(strings, nullptr);
  LONG index = 1;
  BSTR text = SysAllocString(u"pool");
  // For strings, as for interface pointers, the value itself is passed to SafeArrayPutElement,
  // whereas SafeArrayGetElement takes the address of a variable to fill.
  ASSERT_EQ(SafeArrayPutElement(strings, &index, text), S_OK);
  SysFreeString(text);  // the array keeps its own copy
  BSTR got = nullptr;
  ASSERT_EQ(SafeArrayGetElement(strings, &index, &got), S_OK);
  EXPECT_EQ(std::u16string(got), u"pool");
  // SafeArrayGetElement returned a fresh copy, which belongs to the caller.
  SysFreeString(got);
  index = 0;
  ASSERT_EQ(SafeArrayGetElement(strings, &index, &got), S_OK);
  // A slot never written reads as a null string with S_OK, not as an error.
  EXPECT_EQ(got, nullptr);
  SAFEARRAY* copy = nullptr;
  ASSERT_EQ(SafeArrayCopy(strings, &copy), S_OK);
  // Destroyed before the copy is read, so the text found below cannot be borrowed from the source.
  SafeArrayDestroy(strings);
  index = 1;
  ASSERT_EQ(SafeArrayGetElement(copy, &index, &got), S_OK);
  EXPECT_EQ(std::u16string(got), u"pool");
  SysFreeString(got);
  SafeArrayDestroy(copy);

  Counted object;
  SAFEARRAY* refs = SafeArrayCreateVector(VT_UNKNOWN, 0, 1);
  index = 0;
  ASSERT_EQ(SafeArrayPutElement(refs, &index, static_cast<IUnknown*>(&object)), S_OK);
  EXPECT_EQ(object.refs, 2u);
  ASSERT_EQ(SafeArrayCopy(refs, &copy), S_OK);
  EXPECT_EQ(object.refs, 3u);
  ASSERT_EQ(SafeArrayPutElement(refs, &index, nullptr), S_OK);  // replaces and releases
  EXPECT_EQ(object.refs, 2u);
  SafeArrayDestroy(refs);
  SafeArrayDestroy(copy);
  // The overwritten slot gave back one reference earlier; destroying refs, now holding null,
  // changes nothing, and destroying copy gives back the last one beyond the test's own.
  EXPECT_EQ(object.refs, 1u);
}

// The profile-set shape: VT_ARRAY|VT_VARIANT whose elements are VT_ARRAY|VT_UI1 of 24 bytes.
TEST(SafeArray, ArrayOfByteArraysCopiesDeeply) {
  constexpr LONG kProfiles = 3;
  SAFEARRAY* outer = SafeArrayCreateVector(VT_VARIANT, 0, kProfiles);
  ASSERT_NE(outer, nullptr);
  for (LONG i = 0; i < kProfiles; ++i) {
    SAFEARRAY* record = SafeArrayCreateVector(VT_UI1, 0, 24);
    BYTE* bytes = nullptr;
    ASSERT_EQ(SafeArrayAccessData(record, reinterpret_cast<void**>(&bytes)), S_OK);
    // Each record gets its own fill value, 0x10, 0x11 and 0x12, so a mixed-up or shared record
    // would show in the check after the copy.
    std::memset(bytes, 0x10 + i, 24);
    SafeArrayUnaccessData(record);
    VARIANT element;
    VariantInit(&element);
    element.vt = VT_ARRAY | VT_UI1;
    element.parray = record;
    ASSERT_EQ(SafeArrayPutElement(outer, &i, &element), S_OK);
    // Frees record through the variant that owns it; outer keeps the duplicate made by
    // SafeArrayPutElement.
    VariantClear(&element);
  }
  VARIANT set;
  VariantInit(&set);
  set.vt = VT_ARRAY | VT_VARIANT;
  // From here set owns outer, and VariantClear destroys it together with its nested arrays; a
  // separate SafeArrayDestroy would free it twice.
  set.parray = outer;
  EXPECT_EQ(set.vt, 0x200C);

  VARIANT copy;
  VariantInit(&copy);
  ASSERT_EQ(VariantCopy(&copy, &set), S_OK);
  ASSERT_EQ(VariantClear(&set), S_OK);  // the copy stands alone

  VARTYPE vt = VT_EMPTY;
  ASSERT_EQ(SafeArrayGetVartype(copy.parray, &vt), S_OK);
  EXPECT_EQ(vt, VT_VARIANT);
  for (LONG i = 0; i < kProfiles; ++i) {
    VARIANT element;  // uninitialised on purpose: GetElement fills it
    ASSERT_EQ(SafeArrayGetElement(copy.parray, &i, &element), S_OK);
    ASSERT_EQ(element.vt, VT_ARRAY | VT_UI1);
    // The array flag 0x2000 combined with VT_UI1, 0x11; the outer variant above has VT_VARIANT,
    // 0x0C, in its place.
    EXPECT_EQ(element.vt, 0x2011);
    BYTE* bytes = nullptr;
    ASSERT_EQ(SafeArrayAccessData(element.parray, reinterpret_cast<void**>(&bytes)), S_OK);
    EXPECT_EQ(bytes[23], 0x10 + i);
    SafeArrayUnaccessData(element.parray);
    // The element is this loop's own deep copy, so it has to be cleared in every round, and only
    // after its data access has ended.
    VariantClear(&element);
  }

  // A locked array inside a variant cannot be cleared.
  ASSERT_EQ(SafeArrayLock(copy.parray), S_OK);
  // The refusal must leave the variant whole: copy.parray is used right after to unlock the array,
  // and the second clear then succeeds.
  EXPECT_EQ(VariantClear(&copy), DISP_E_ARRAYISLOCKED);
  ASSERT_EQ(SafeArrayUnlock(copy.parray), S_OK);
  EXPECT_EQ(VariantClear(&copy), S_OK);
}

}  // namespace
