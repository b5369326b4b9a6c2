// ATL's safe-array wrapper over the one-dimensional SAFEARRAY: CComSafeArray<T> owns an array
// and keeps it locked while it holds it, so its elements can be read in place. Failed automation
// calls and indexes outside the bounds throw CAtlException.
#pragma once

#include "platform/com/atl/atlbase.h"
#include "platform/com/oleauto.h"

namespace ATL {

template <class T>
struct _ATL_AutomationType;

#define TS_ATL_AUTOMATION_TYPE(type, vartype)     \
  template <>                                     \
  struct _ATL_AutomationType<type> {              \
    static constexpr VARTYPE type_vt = (vartype); \
  }
TS_ATL_AUTOMATION_TYPE(CHAR, VT_I1);
TS_ATL_AUTOMATION_TYPE(BYTE, VT_UI1);
TS_ATL_AUTOMATION_TYPE(SHORT, VT_I2);
TS_ATL_AUTOMATION_TYPE(USHORT, VT_UI2);
TS_ATL_AUTOMATION_TYPE(LONG, VT_I4);
TS_ATL_AUTOMATION_TYPE(ULONG, VT_UI4);
TS_ATL_AUTOMATION_TYPE(LONGLONG, VT_I8);
TS_ATL_AUTOMATION_TYPE(ULONGLONG, VT_UI8);
TS_ATL_AUTOMATION_TYPE(FLOAT, VT_R4);
TS_ATL_AUTOMATION_TYPE(DOUBLE, VT_R8);
TS_ATL_AUTOMATION_TYPE(VARIANT, VT_VARIANT);
#undef TS_ATL_AUTOMATION_TYPE

// Element types whose SetAt needs no deep copy (scalars); VARIANT elements are copied with
// VariantCopy.
template <class T>
class CComSafeArray {
 public:
  static constexpr VARTYPE kVarType = _ATL_AutomationType<T>::type_vt;

  CComSafeArray() noexcept = default;
  // A new array of count elements from lowerBound.
  explicit CComSafeArray(ULONG count, LONG lowerBound = 0) { Create(count, lowerBound); }
  // A locked copy of psa.
  explicit CComSafeArray(const SAFEARRAY* psa) { CopyFrom(psa); }
  CComSafeArray(const CComSafeArray& other) {
    if (other.m_psa) CopyFrom(other.m_psa);
  }
  CComSafeArray& operator=(const CComSafeArray& other) {
    if (this != &other) {
      if (other.m_psa) {
        CopyFrom(other.m_psa);
      } else {
        Destroy();
      }
    }
    return *this;
  }
  ~CComSafeArray() { Destroy(); }

  HRESULT Create(ULONG count = 0, LONG lowerBound = 0) {
    SAFEARRAY* psa = SafeArrayCreateVector(kVarType, lowerBound, count);
    if (!psa) AtlThrow(E_OUTOFMEMORY);
    return Adopt(psa);
  }

  // Takes psa over (of type T, one dimension) and locks it.
  HRESULT Attach(SAFEARRAY* psa) {
    if (!psa) AtlThrow(E_INVALIDARG);
    Check(psa);
    return Adopt(psa);
  }
  // Gives the array back unlocked; the wrapper is empty afterwards.
  SAFEARRAY* Detach() {
    if (!m_psa) return nullptr;
    AtlCheck(SafeArrayUnlock(m_psa));
    return std::exchange(m_psa, nullptr);
  }

  // Replaces the held array by a locked deep copy of psa (of type T, one dimension).
  HRESULT CopyFrom(const SAFEARRAY* psa) {
    if (!psa) AtlThrow(E_INVALIDARG);
    auto* source = const_cast<SAFEARRAY*>(psa);
    Check(source);
    SAFEARRAY* copy = nullptr;
    AtlCheck(SafeArrayCopy(source, &copy));
    if (!copy) AtlThrow(E_OUTOFMEMORY);
    return Adopt(copy);
  }
  // A new unlocked deep copy for the caller.
  HRESULT CopyTo(LPSAFEARRAY* out) const {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (!m_psa) return E_INVALIDARG;
    return SafeArrayCopy(m_psa, out);
  }

  HRESULT Destroy() {
    if (!m_psa) return S_OK;
    SAFEARRAY* psa = std::exchange(m_psa, nullptr);
    HRESULT hr = SafeArrayUnlock(psa);
    if (SUCCEEDED(hr)) hr = SafeArrayDestroy(psa);
    return hr;
  }

  LONG GetLowerBound() const {
    LONG bound = 0;
    AtlCheck(SafeArrayGetLBound(Held(), 1, &bound));
    return bound;
  }
  LONG GetUpperBound() const {
    LONG bound = 0;
    AtlCheck(SafeArrayGetUBound(Held(), 1, &bound));
    return bound;
  }
  ULONG GetCount() const { return Held()->rgsabound[0].cElements; }

  // The element at index, in place; an index outside the bounds throws E_INVALIDARG.
  T& GetAt(LONG index) const {
    void* element = nullptr;
    const HRESULT hr = SafeArrayPtrOfIndex(Held(), &index, &element);
    if (FAILED(hr) || !element) AtlThrow(E_INVALIDARG);
    return *static_cast<T*>(element);
  }
  T& operator[](LONG index) const { return GetAt(index); }
  // Stores a copy of value at index.
  HRESULT SetAt(LONG index, const T& value) {
    T& slot = GetAt(index);
    if constexpr (kVarType == VT_VARIANT) {
      return AtlCheck(VariantCopy(&slot, &value));
    } else {
      slot = value;
      return S_OK;
    }
  }

  operator LPSAFEARRAY() const noexcept { return m_psa; }
  LPSAFEARRAY* GetSafeArrayPtr() noexcept { return &m_psa; }

  LPSAFEARRAY m_psa = nullptr;

 private:
  SAFEARRAY* Held() const {
    if (!m_psa) AtlThrow(E_UNEXPECTED);
    return m_psa;
  }
  static void Check(SAFEARRAY* psa) {
    if (SafeArrayGetDim(psa) != 1) AtlThrow(E_INVALIDARG);
    VARTYPE vt = VT_EMPTY;
    AtlCheck(SafeArrayGetVartype(psa, &vt));
    if (vt != kVarType) AtlThrow(E_INVALIDARG);
  }
  HRESULT Adopt(SAFEARRAY* psa) {
    const HRESULT hr = SafeArrayLock(psa);
    if (FAILED(hr)) {
      SafeArrayDestroy(psa);
      AtlThrow(hr);
    }
    Destroy();
    m_psa = psa;
    return S_OK;
  }
};

}  // namespace ATL
