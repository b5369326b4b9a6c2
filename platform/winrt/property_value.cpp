/*
 * Wraps plain C++ values in immutable COM objects and reads them back with strict type matching.
 * The Create functions pair a PropertyType with a variant payload and go through MakeBox, which
 * builds a BoxObject. Box picks the Create function for a C++ type and throws on failure; Unbox
 * goes the other way, checking the type tag before it calls the matching getter. CopyIids, at the
 * end, is a separate helper that copies an interface-id list into CoTaskMemAlloc memory.
 */
#include "platform/winrt/property_value.h"

#include <cstring>
#include <variant>

namespace platform::winrt {
namespace {

using Windows::Foundation::IPropertyValue;
using Windows::Foundation::PropertyType;
using Windows::Foundation::TimeSpan;

// boolean and BYTE are one C++ type; a flag is held apart from a byte.
struct Flag {
  boolean v;
};
using Payload = std::variant<BYTE, INT32, UINT32, INT64, UINT64, FLOAT, DOUBLE, Flag, HString,
                             TimeSpan, std::vector<FLOAT>>;

// The tag and the payload are const and set together in the constructor, so reads need no lock.
// They must agree: get_Type reports the tag, while the getters look only at which alternative the
// variant holds.
class BoxObject final : public Inspectable<BoxObject, IPropertyValue> {
 public:
  static constexpr char16_t kRuntimeClassName[] = u"Windows.Foundation.IReference`1";
  BoxObject(PropertyType type, Payload v) : type_(type), v_(std::move(v)) {}

  HRESULT STDMETHODCALLTYPE get_Type(PropertyType* type) override {
    if (!type) return E_POINTER;
    *type = type_;
    return S_OK;
  }
  // No getter converts. A box made by CreateInt32(5) answers GetInt32 with 5 but GetInt64 with
  // TYPE_E_TYPEMISMATCH, although the value would fit.
  HRESULT STDMETHODCALLTYPE GetUInt8(BYTE* v) override { return Get(v); }
  HRESULT STDMETHODCALLTYPE GetInt32(INT32* v) override { return Get(v); }
  HRESULT STDMETHODCALLTYPE GetUInt32(UINT32* v) override { return Get(v); }
  HRESULT STDMETHODCALLTYPE GetInt64(INT64* v) override { return Get(v); }
  HRESULT STDMETHODCALLTYPE GetUInt64(UINT64* v) override { return Get(v); }
  HRESULT STDMETHODCALLTYPE GetSingle(FLOAT* v) override { return Get(v); }
  HRESULT STDMETHODCALLTYPE GetDouble(DOUBLE* v) override { return Get(v); }
  // Cannot use Get: with boolean and BYTE one type, it would look for the BYTE alternative and
  // miss the Flag.
  HRESULT STDMETHODCALLTYPE GetBoolean(boolean* v) override {
    if (!v) return E_POINTER;
    const Flag* f = std::get_if<Flag>(&v_);
    if (!f) return TYPE_E_TYPEMISMATCH;
    *v = f->v;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetTimeSpan(TimeSpan* v) override { return Get(v); }
  HRESULT STDMETHODCALLTYPE GetString(HSTRING* v) override {
    if (!v) return E_POINTER;
    *v = nullptr;
    const HString* s = std::get_if<HString>(&v_);
    if (!s) return TYPE_E_TYPEMISMATCH;
    // The caller gets a string handle of its own, to be freed with WindowsDeleteString; it stays
    // valid after the box is gone.
    return WindowsDuplicateString(s->Get(), v);
  }
  HRESULT STDMETHODCALLTYPE GetSingleArray(UINT32* length, FLOAT** v) override {
    if (!length || !v) return E_POINTER;
    *length = 0;
    *v = nullptr;
    const auto* a = std::get_if<std::vector<FLOAT>>(&v_);
    if (!a) return TYPE_E_TYPEMISMATCH;
    // Three floats take 12 bytes. An empty array still gets a zero-length allocation, so success
    // gives a non-null pointer that the caller must free even when the length is 0.
    auto* out = static_cast<FLOAT*>(CoTaskMemAlloc(a->size() * sizeof(FLOAT)));
    if (!out) return E_OUTOFMEMORY;
    if (!a->empty()) std::memcpy(out, a->data(), a->size() * sizeof(FLOAT));
    *length = static_cast<UINT32>(a->size());
    *v = out;
    return S_OK;
  }

 private:
  // Picks the variant alternative by the pointer's type. On a mismatch *v keeps its former value.
  template <class T>
  HRESULT Get(T* v) {
    if (!v) return E_POINTER;
    const T* p = std::get_if<T>(&v_);
    if (!p) return TYPE_E_TYPEMISMATCH;
    *v = *p;
    return S_OK;
  }

  const PropertyType type_;
  const Payload v_;
};

// The payload's alternative follows from the static type of the caller's argument, so each Create
// function must pass a tag that fits it. A wrong pair would compile, yet Unbox would then fail in
// the getter after passing the tag check.
HRESULT MakeBox(PropertyType type, Payload v, IInspectable** value) {
  if (!value) return E_POINTER;
  *value = nullptr;
  return ToHResult(
      [&] { *value = static_cast<IPropertyValue*>(new BoxObject(type, std::move(v))); });
}

// Maps the C++ type to the tag its box carries. Flags go by bool here, since boolean would be
// taken for BYTE and give UInt8.
template <class T>
constexpr PropertyType TypeOf() {
  if constexpr (std::is_same_v<T, BYTE>) return PropertyType::UInt8;
  if constexpr (std::is_same_v<T, INT32>) return PropertyType::Int32;
  if constexpr (std::is_same_v<T, UINT32>) return PropertyType::UInt32;
  if constexpr (std::is_same_v<T, INT64>) return PropertyType::Int64;
  if constexpr (std::is_same_v<T, UINT64>) return PropertyType::UInt64;
  if constexpr (std::is_same_v<T, FLOAT>) return PropertyType::Single;
  if constexpr (std::is_same_v<T, DOUBLE>) return PropertyType::Double;
  if constexpr (std::is_same_v<T, bool>) return PropertyType::Boolean;
  if constexpr (std::is_same_v<T, HString>) return PropertyType::String;
  if constexpr (std::is_same_v<T, TimeSpan>) return PropertyType::TimeSpan;
  if constexpr (std::is_same_v<T, std::vector<FLOAT>>) return PropertyType::SingleArray;
}

}  // namespace

HRESULT CreateUInt8(BYTE v, IInspectable** value) { return MakeBox(PropertyType::UInt8, v, value); }
HRESULT CreateInt32(INT32 v, IInspectable** value) {
  return MakeBox(PropertyType::Int32, v, value);
}
HRESULT CreateUInt32(UINT32 v, IInspectable** value) {
  return MakeBox(PropertyType::UInt32, v, value);
}
HRESULT CreateInt64(INT64 v, IInspectable** value) {
  return MakeBox(PropertyType::Int64, v, value);
}
HRESULT CreateUInt64(UINT64 v, IInspectable** value) {
  return MakeBox(PropertyType::UInt64, v, value);
}
HRESULT CreateSingle(FLOAT v, IInspectable** value) {
  return MakeBox(PropertyType::Single, v, value);
}
HRESULT CreateDouble(DOUBLE v, IInspectable** value) {
  return MakeBox(PropertyType::Double, v, value);
}
HRESULT CreateBoolean(boolean v, IInspectable** value) {
  // Any non-zero input is stored as 1, so a 2 reads back as 1.
  return MakeBox(PropertyType::Boolean, Flag{static_cast<boolean>(v ? 1 : 0)}, value);
}
HRESULT CreateString(HSTRING v, IInspectable** value) {
  return MakeBox(PropertyType::String, HString::Copy(v), value);
}
HRESULT CreateTimeSpan(TimeSpan v, IInspectable** value) {
  return MakeBox(PropertyType::TimeSpan, v, value);
}
HRESULT CreateSingleArray(UINT32 length, const FLOAT* v, IInspectable** value) {
  // Null with length 0 is allowed and makes an empty array; null with a length would read through
  // a null pointer.
  if (length && !v) {
    if (value) *value = nullptr;
    return E_POINTER;
  }
  // The vector is built before MakeBox is entered, so its allocation failure needs this outer
  // ToHResult.
  return ToHResult(
      [&] { return MakeBox(PropertyType::SingleArray, std::vector<FLOAT>(v, v + length), value); });
}

template <class T>
HRESULT Unbox(IInspectable* box, T* out) {
  if (!out) return E_POINTER;
  if (!box) return E_POINTER;
  platform::ComPtr<IPropertyValue> pv;
  if (FAILED(box->QueryInterface(IID_PPV_ARGS(&pv)))) return E_NOINTERFACE;
  PropertyType type{};
  // The tag check turns a wrong type into E_NOINTERFACE before a getter can answer
  // TYPE_E_TYPEMISMATCH. Unbox<INT64> on an Int32 box compares 4 with 6 and stops here.
  if (FAILED(pv->get_Type(&type)) || type != TypeOf<T>()) return E_NOINTERFACE;
  if constexpr (std::is_same_v<T, BYTE>) return pv->GetUInt8(out);
  if constexpr (std::is_same_v<T, INT32>) return pv->GetInt32(out);
  if constexpr (std::is_same_v<T, UINT32>) return pv->GetUInt32(out);
  if constexpr (std::is_same_v<T, INT64>) return pv->GetInt64(out);
  if constexpr (std::is_same_v<T, UINT64>) return pv->GetUInt64(out);
  if constexpr (std::is_same_v<T, FLOAT>) return pv->GetSingle(out);
  if constexpr (std::is_same_v<T, DOUBLE>) return pv->GetDouble(out);
  if constexpr (std::is_same_v<T, TimeSpan>) return pv->GetTimeSpan(out);
  if constexpr (std::is_same_v<T, bool>) {
    // GetBoolean writes a one-byte boolean, so it goes through a local; if it fails, *out becomes
    // false.
    boolean b = 0;
    HRESULT hr = pv->GetBoolean(&b);
    *out = b != 0;
    return hr;
  }
  if constexpr (std::is_same_v<T, HString>) return pv->GetString(out->ReleaseAndGetAddressOf());
  if constexpr (std::is_same_v<T, std::vector<FLOAT>>) {
    UINT32 n = 0;
    FLOAT* a = nullptr;
    HRESULT hr = pv->GetSingleArray(&n, &a);
    if (SUCCEEDED(hr)) {
      // Growing the vector can throw. ToHResult keeps the exception from skipping the
      // CoTaskMemFree below. With n of 0 the assign empties *out.
      hr = ToHResult([&] { out->assign(a, a + n); });
      CoTaskMemFree(a);
    }
    return hr;
  }
}

template <class T>
platform::ComPtr<IInspectable> Box(const T& v) {
  platform::ComPtr<IInspectable> box;
  // One branch is compiled for each supported T and overwrites this; E_FAIL remains, and throws
  // below, for a type without a branch.
  HRESULT hr = E_FAIL;
  if constexpr (std::is_same_v<T, BYTE>) hr = CreateUInt8(v, &box);
  if constexpr (std::is_same_v<T, INT32>) hr = CreateInt32(v, &box);
  if constexpr (std::is_same_v<T, UINT32>) hr = CreateUInt32(v, &box);
  if constexpr (std::is_same_v<T, INT64>) hr = CreateInt64(v, &box);
  if constexpr (std::is_same_v<T, UINT64>) hr = CreateUInt64(v, &box);
  if constexpr (std::is_same_v<T, FLOAT>) hr = CreateSingle(v, &box);
  if constexpr (std::is_same_v<T, DOUBLE>) hr = CreateDouble(v, &box);
  if constexpr (std::is_same_v<T, bool>) hr = CreateBoolean(v ? 1 : 0, &box);
  if constexpr (std::is_same_v<T, HString>) hr = CreateString(v.Get(), &box);
  if constexpr (std::is_same_v<T, TimeSpan>) hr = CreateTimeSpan(v, &box);
  if constexpr (std::is_same_v<T, std::vector<FLOAT>>)
    hr = CreateSingleArray(static_cast<UINT32>(v.size()), v.data(), &box);
  ThrowIfFailed(hr);
  return box;
}

// The header only declares Unbox and Box, so other source files link against the instantiations
// made here. A new type needs a line in this list as well as a branch in TypeOf, Unbox and Box,
// and an alternative in Payload.
#define TS_BOX_TYPE(T)                          \
  template HRESULT Unbox<T>(IInspectable*, T*); \
  template platform::ComPtr<IInspectable> Box<T>(const T&);
TS_BOX_TYPE(BYTE)
TS_BOX_TYPE(INT32)
TS_BOX_TYPE(UINT32)
TS_BOX_TYPE(INT64)
TS_BOX_TYPE(UINT64)
TS_BOX_TYPE(FLOAT)
TS_BOX_TYPE(DOUBLE)
TS_BOX_TYPE(bool)
TS_BOX_TYPE(HString)
TS_BOX_TYPE(TimeSpan)
TS_BOX_TYPE(std::vector<FLOAT>)
#undef TS_BOX_TYPE

HRESULT CopyIids(const IID* iids, ULONG count, ULONG* iidCount, IID** out) {
  // The caller owns the returned array and frees it with CoTaskMemFree. The count stays 0 until
  // the copy is done, so a failed allocation leaves 0 and null. Two ids take 32 bytes.
  if (!iidCount || !out) return E_INVALIDARG;
  *iidCount = 0;
  *out = static_cast<IID*>(CoTaskMemAlloc(count * sizeof(IID)));
  if (!*out) return E_OUTOFMEMORY;
  std::memcpy(*out, iids, count * sizeof(IID));
  *iidCount = count;
  return S_OK;
}

}  // namespace platform::winrt
