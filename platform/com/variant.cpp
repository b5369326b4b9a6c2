// VARIANT: clearing frees what the variant owns, copying duplicates it.
#include <cstring>

#include "platform/com/com_internal.h"
#include "platform/com/oleauto.h"
#include "platform/com/variant_internal.h"

namespace platform::com {

// IsScalarType reads a zero as "not a scalar", so a type added here is also accepted by
// IsValidVariantType and copied as plain bytes by VariantCopy.
uint32_t ScalarWidth(VARTYPE vt) {
  switch (vt) {
    case VT_I1:
    case VT_UI1:
      return 1;
    case VT_I2:
    case VT_UI2:
    case VT_BOOL:
      return 2;
    case VT_I4:
    case VT_UI4:
    case VT_INT:
    case VT_UINT:
    case VT_R4:
    case VT_ERROR:
    case VT_HRESULT:
      return 4;
    case VT_I8:
    case VT_UI8:
    case VT_R8:
    case VT_CY:
    case VT_DATE:
      return 8;
    default:
      return 0;
  }
}

bool IsScalarType(VARTYPE vt) { return ScalarWidth(vt) != 0; }

bool IsValidVariantType(VARTYPE vt) {
  if (vt & VT_BYREF) return true;  // the variant owns nothing
  VARTYPE base = vt & VT_TYPEMASK;
  if (vt & VT_ARRAY) return IsArrayElementType(base);
  // Past this check `vt` equals `base`, which lets VariantClear and VariantCopy compare the whole
  // `vt` with VT_BSTR or VT_UNKNOWN.
  if (vt & ~VT_TYPEMASK) return false;
  return base == VT_EMPTY || base == VT_NULL || base == VT_BSTR || base == VT_UNKNOWN ||
         IsScalarType(base);
}

}  // namespace platform::com

// Overwrites without freeing, so it suits raw memory or a variant whose contents are already
// released; for one that still owns something use VariantClear.
void VariantInit(VARIANTARG* pvarg) {
  if (!pvarg) return;
  std::memset(pvarg, 0, sizeof(*pvarg));
  pvarg->vt = VT_EMPTY;
}

HRESULT VariantClear(VARIANTARG* pvarg) {
  if (!pvarg) return E_INVALIDARG;
  VARTYPE vt = pvarg->vt;
  if (!platform::com::IsValidVariantType(vt)) return DISP_E_BADVARTYPE;
  if (!(vt & VT_BYREF)) {
    if (vt & VT_ARRAY) {
      // Returning here skips VariantInit, so after a failure the variant still holds its type and
      // array.
      if (HRESULT hr = SafeArrayDestroy(pvarg->parray); FAILED(hr)) return hr;
    } else if (vt == VT_BSTR) {
      SysFreeString(pvarg->bstrVal);
    } else if (vt == VT_UNKNOWN) {
      if (pvarg->punkVal) pvarg->punkVal->Release();
    }
  }
  // Without this the variant would keep a freed pointer, and a second clear would free it again.
  VariantInit(pvarg);
  return S_OK;
}

// The destination must already be initialised, because VariantClear reads its type to decide what
// to free.
HRESULT VariantCopy(VARIANTARG* pvargDest, const VARIANTARG* pvargSrc) {
  if (!pvargDest || !pvargSrc) return E_INVALIDARG;
  if (pvargDest == pvargSrc) return S_OK;
  VARTYPE vt = pvargSrc->vt;
  if (!platform::com::IsValidVariantType(vt)) return DISP_E_BADVARTYPE;
  // Duplicate first: the source may live inside what the destination owns.
  VARIANT copy = *pvargSrc;
  if (!(vt & VT_BYREF)) {
    if (vt & VT_ARRAY) {
      // Until a duplicate replaces it, `copy` holds the source's own pointer, so these early
      // returns must not clear it.
      if (HRESULT hr = SafeArrayCopy(pvargSrc->parray, &copy.parray); FAILED(hr)) return hr;
    } else if (vt == VT_BSTR && pvargSrc->bstrVal) {
      // Copying by byte length keeps embedded nulls and odd byte counts.
      copy.bstrVal = SysAllocStringByteLen(reinterpret_cast<LPCSTR>(pvargSrc->bstrVal),
                                           SysStringByteLen(pvargSrc->bstrVal));
      if (!copy.bstrVal) return E_OUTOFMEMORY;
    } else if (vt == VT_UNKNOWN && pvargSrc->punkVal) {
      pvargSrc->punkVal->AddRef();
    }
  }
  if (HRESULT hr = VariantClear(pvargDest); FAILED(hr)) {
    // The destination could not be cleared, so the duplicate is released here instead of leaking.
    VariantClear(&copy);
    return hr;
  }
  *pvargDest = copy;
  return S_OK;
}
