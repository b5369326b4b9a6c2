// The wire form of values: scalars, BSTR, VARIANT (with one-dimensional SAFEARRAYs of scalars,
// strings or VARIANTs) and interface references.
//
// VARIANT: u16 type, then
//   VT_EMPTY, VT_NULL        nothing
//   a scalar type            the value in its own width
//   VT_BSTR                  a BSTR
//   VT_ARRAY | element type  u8 present; if present: i32 lower bound, u32 count, the elements
// The arrays of one message hold at most kMaxArrayValues VARIANTs and strings in all.
#include <bit>
#include <cstring>

#include "platform/com/rpcproxy.h"
#include "platform/com/variant_internal.h"

static_assert(std::endian::native == std::endian::little, "the wire form is the memory form");

namespace platform::com::rpc {
namespace {

constexpr uint32_t kNullBstr = 0xFFFFFFFFu;

bool IsArrayElement(VARTYPE vt) {
  return ScalarWidth(vt) != 0 || vt == VT_BSTR || vt == VT_VARIANT;
}

// The fewest bytes one element of the type takes on the wire: bounds what a count can claim.
uint32_t MinElementBytes(VARTYPE vt) {
  if (uint32_t width = ScalarWidth(vt)) return width;
  return vt == VT_BSTR ? sizeof(uint32_t) : sizeof(VARTYPE);
}

}  // namespace

Writer::~Writer() {
  // A message that never went out takes its object references back.
  if (marshaller_) {
    for (uint64_t id : marshalled_) marshaller_->ReleaseMarshalled(id);
  }
}

void Writer::Reset() {
  if (marshaller_) {
    for (uint64_t id : marshalled_) marshaller_->ReleaseMarshalled(id);
  }
  marshalled_.clear();
  bytes_.clear();
  valuesLeft_ = kMaxArrayValues;
  status_ = S_OK;
}

void Writer::PutBytes(const void* data, size_t size) {
  if (FAILED(status_)) return;
  if (size > kMaxMessageBytes || bytes_.size() + size > kMaxMessageBytes) return Fail(kBadStubData);
  const auto* p = static_cast<const uint8_t*>(data);
  bytes_.insert(bytes_.end(), p, p + size);
}

void Writer::PutBstr(BSTR value) {
  if (!value) return PutScalar(kNullBstr);
  uint32_t bytes = SysStringByteLen(value);
  if (bytes >= kMaxMessageBytes) return Fail(kBadStubData);
  PutScalar(bytes);
  PutBytes(value, bytes);
}

void Writer::PutVariant(const VARIANT& value, int depth) {
  if (depth > kMaxVariantDepth) return Fail(DISP_E_BADVARTYPE);
  const VARTYPE vt = value.vt;
  if (vt & VT_ARRAY) {
    if ((vt & ~(VT_ARRAY | VT_TYPEMASK)) || !IsArrayElement(vt & VT_TYPEMASK)) {
      return Fail(DISP_E_BADVARTYPE);
    }
    PutScalar(vt);
    return PutArray(value.parray, depth);
  }
  if (vt == VT_EMPTY || vt == VT_NULL) return PutScalar(vt);
  if (vt == VT_BSTR) {
    PutScalar(vt);
    return PutBstr(value.bstrVal);
  }
  if (uint32_t width = ScalarWidth(vt)) {
    PutScalar(vt);
    return PutBytes(&value.llVal, width);
  }
  // By-reference values point into the sender's memory; objects travel only as typed arguments.
  Fail(DISP_E_BADVARTYPE);
}

void Writer::PutArray(SAFEARRAY* array, int depth) {
  if (!array) return PutScalar<uint8_t>(0);
  VARTYPE vt = VT_EMPTY;
  if (SafeArrayGetDim(array) != 1 || FAILED(SafeArrayGetVartype(array, &vt))) {
    return Fail(DISP_E_BADVARTYPE);
  }
  PutScalar<uint8_t>(1);
  const auto& bound = array->rgsabound[0];
  PutScalar<int32_t>(bound.lLbound);
  PutScalar<uint32_t>(bound.cElements);
  if (uint32_t width = ScalarWidth(vt)) {
    if (static_cast<uint64_t>(width) * bound.cElements > kMaxMessageBytes) {
      return Fail(kBadStubData);
    }
    return PutBytes(array->pvData, static_cast<size_t>(width) * bound.cElements);
  }
  if (bound.cElements > valuesLeft_) return Fail(kBadStubData);  // the receiver would refuse it
  valuesLeft_ -= bound.cElements;
  for (ULONG i = 0; i < bound.cElements && SUCCEEDED(status_); ++i) {
    if (vt == VT_BSTR) {
      PutBstr(static_cast<BSTR*>(array->pvData)[i]);
    } else {
      PutVariant(static_cast<VARIANT*>(array->pvData)[i], depth + 1);
    }
  }
}

void Writer::PutInterface(IUnknown* object, REFIID iid) {
  if (FAILED(status_)) return;
  if (!object) return PutScalar<uint8_t>(0);
  if (!marshaller_) return Fail(E_NOTIMPL);
  if (HRESULT hr = marshaller_->MarshalInterface(*this, object, iid); FAILED(hr)) Fail(hr);
}

bool Reader::GetBytes(void* out, size_t size) {
  if (FAILED(status_) || size > size_ - pos_) {
    Fail();
    std::memset(out, 0, size);
    return false;
  }
  std::memcpy(out, data_ + pos_, size);
  pos_ += size;
  return true;
}

BSTR Reader::GetBstr() {
  auto bytes = GetScalar<uint32_t>();
  if (FAILED(status_) || bytes == kNullBstr) return nullptr;
  if (bytes > remaining()) {
    Fail();
    return nullptr;
  }
  BSTR value = SysAllocStringByteLen(reinterpret_cast<LPCSTR>(data_ + pos_), bytes);
  if (!value) {
    Fail(E_OUTOFMEMORY);
    return nullptr;
  }
  pos_ += bytes;
  return value;
}

void Reader::GetVariant(VARIANT& out, int depth) {
  VariantInit(&out);
  if (depth > kMaxVariantDepth) return Fail();
  const auto vt = GetScalar<VARTYPE>();
  if (FAILED(status_)) return;
  if (vt & VT_ARRAY) {
    const VARTYPE element = vt & VT_TYPEMASK;
    if ((vt & ~(VT_ARRAY | VT_TYPEMASK)) || !IsArrayElement(element)) return Fail();
    SAFEARRAY* array = GetArray(element, depth);
    if (FAILED(status_)) return;
    out.vt = vt;
    out.parray = array;
    return;
  }
  if (vt == VT_EMPTY || vt == VT_NULL) {
    out.vt = vt;
    return;
  }
  if (vt == VT_BSTR) {
    BSTR text = GetBstr();
    if (FAILED(status_)) return;
    out.vt = VT_BSTR;
    out.bstrVal = text;
    return;
  }
  if (uint32_t width = ScalarWidth(vt)) {
    if (!GetBytes(&out.llVal, width)) return;
    out.vt = vt;
    return;
  }
  Fail();
}

SAFEARRAY* Reader::GetArray(VARTYPE vt, int depth) {
  const auto present = GetScalar<uint8_t>();
  if (present > 1) Fail();
  if (FAILED(status_) || present == 0) return nullptr;
  const auto lower = GetScalar<int32_t>();
  const auto count = GetScalar<uint32_t>();
  if (FAILED(status_)) return nullptr;
  // Every element takes some bytes: a count the message cannot hold is refused before allocating,
  // and so is one beyond the values a message may carry.
  if (static_cast<uint64_t>(count) * MinElementBytes(vt) > remaining()) {
    Fail();
    return nullptr;
  }
  if (!ScalarWidth(vt)) {
    if (count > valuesLeft_) {
      Fail();
      return nullptr;
    }
    valuesLeft_ -= count;
  }
  SAFEARRAY* array = SafeArrayCreateVector(vt, lower, count);
  if (!array) {
    Fail(E_OUTOFMEMORY);
    return nullptr;
  }
  if (uint32_t width = ScalarWidth(vt)) {
    GetBytes(array->pvData, static_cast<size_t>(width) * count);
  } else {
    for (uint32_t i = 0; i < count && SUCCEEDED(status_); ++i) {
      if (vt == VT_BSTR) {
        static_cast<BSTR*>(array->pvData)[i] = GetBstr();
      } else {
        GetVariant(static_cast<VARIANT*>(array->pvData)[i], depth + 1);
      }
    }
  }
  if (FAILED(status_)) {
    SafeArrayDestroy(array);
    return nullptr;
  }
  return array;
}

void Reader::GetInterface(REFIID iid, void** ppv) {
  *ppv = nullptr;
  if (FAILED(status_)) return;
  if (!marshaller_) {
    // Without a connection only a null reference can be read.
    if (GetScalar<uint8_t>() != 0) Fail();
    return;
  }
  if (HRESULT hr = marshaller_->UnmarshalInterface(*this, iid, ppv); FAILED(hr)) Fail(hr);
}

}  // namespace platform::com::rpc
