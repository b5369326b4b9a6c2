// Boxed values (IPropertyValue) and the value types of Windows.Foundation and Windows.Foundation
// .Numerics the system uses. Reading a box as another type gives TYPE_E_TYPEMISMATCH; Unbox adds
// the cast rules of C++ code: a null value is E_POINTER, anything but a box of exactly that type
// is the invalid cast (E_NOINTERFACE).
#pragma once

#include <vector>

#include "platform/winrt/inspectable.h"

namespace Windows::Foundation {

// 100-ns units.
struct TimeSpan {
  INT64 Duration;
};

enum class PropertyType : INT32 {
  Empty = 0,
  UInt8 = 1,
  Int16 = 2,
  UInt16 = 3,
  Int32 = 4,
  UInt32 = 5,
  Int64 = 6,
  UInt64 = 7,
  Single = 8,
  Double = 9,
  Char16 = 10,
  Boolean = 11,
  String = 12,
  Inspectable = 13,
  TimeSpan = 15,
  SingleArray = 1032,
};

struct IPropertyValue : IInspectable {
  virtual HRESULT STDMETHODCALLTYPE get_Type(PropertyType* type) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetUInt8(BYTE* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetInt32(INT32* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetUInt32(UINT32* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetInt64(INT64* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetUInt64(UINT64* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetSingle(FLOAT* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetDouble(DOUBLE* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetBoolean(boolean* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetString(HSTRING* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetTimeSpan(TimeSpan* value) = 0;
  // The array is CoTaskMemAlloc'ed; the caller frees it.
  virtual HRESULT STDMETHODCALLTYPE GetSingleArray(UINT32* length, FLOAT** value) = 0;

 protected:
  ~IPropertyValue() = default;
};

}  // namespace Windows::Foundation
TS_DECLARE_IID(Windows::Foundation::IPropertyValue, "3E196F6F-3A78-45DA-9B53-16FD9CE813B3");

namespace Windows::Foundation::Numerics {
struct Vector2 {
  FLOAT X, Y;
};
struct Vector3 {
  FLOAT X, Y, Z;
};
struct Quaternion {
  FLOAT X, Y, Z, W;
};
}  // namespace Windows::Foundation::Numerics

namespace platform::winrt {

// The PropertyValue statics. Each gives a new box with one reference; `value` must not be null
// (E_POINTER).
HRESULT CreateUInt8(BYTE v, IInspectable** value);
HRESULT CreateInt32(INT32 v, IInspectable** value);
HRESULT CreateUInt32(UINT32 v, IInspectable** value);
HRESULT CreateInt64(INT64 v, IInspectable** value);
HRESULT CreateUInt64(UINT64 v, IInspectable** value);
HRESULT CreateSingle(FLOAT v, IInspectable** value);
HRESULT CreateDouble(DOUBLE v, IInspectable** value);
HRESULT CreateBoolean(boolean v, IInspectable** value);
HRESULT CreateString(HSTRING v, IInspectable** value);
HRESULT CreateTimeSpan(Windows::Foundation::TimeSpan v, IInspectable** value);
// E_POINTER for a null `v` with a length.
HRESULT CreateSingleArray(UINT32 length, const FLOAT* v, IInspectable** value);

// Reads a box of exactly T's type: E_POINTER for null, E_NOINTERFACE for anything else.
// T: BYTE, INT32, UINT32, INT64, UINT64, FLOAT, DOUBLE, bool, HString, TimeSpan,
// std::vector<FLOAT>.
template <class T>
HRESULT Unbox(IInspectable* box, T* out);

// Box<T>(v) / Unbox<T>(box) that throw HResultError, for code inside a component.
template <class T>
platform::ComPtr<IInspectable> Box(const T& v);
template <class T>
T UnboxOrThrow(IInspectable* box) {
  T v{};
  ThrowIfFailed(Unbox(box, &v));
  return v;
}

}  // namespace platform::winrt
