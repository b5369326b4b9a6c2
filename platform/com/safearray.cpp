// One-dimensional SAFEARRAY. The descriptor is preceded by a hidden header that keeps the element
// type (FADF_HAVEVARTYPE); the elements live in a block of their own, zeroed when created (null
// strings and references, VT_EMPTY variants).
#include <atomic>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>

#include "platform/com/oleauto.h"
#include "platform/com/variant_internal.h"

namespace {

// Above this the lock count is taken as corrupt rather than wrapped.
constexpr ULONG kMaxLocks = 65535;

// Aligned to 16 bytes, so the SAFEARRAY that follows it in Block starts at offset 16.
struct alignas(16) Header {
  VARTYPE vt;
};

struct Block {
  Header header;
  SAFEARRAY array;
};

// Steps back from the public pointer to the start of its Block. This holds only for a descriptor
// made by SafeArrayCreate: one built elsewhere has no Header in front of it.
Block* BlockOf(SAFEARRAY* psa) {
  return reinterpret_cast<Block*>(reinterpret_cast<BYTE*>(psa) - offsetof(Block, array));
}

// Bytes per element, or 0 for a type an array cannot hold; SafeArrayCreate and IsArrayElementType
// rely on that 0 to refuse it.
ULONG ElementSize(VARTYPE vt) {
  if (const uint32_t width = platform::com::ScalarWidth(vt)) return width;
  switch (vt) {
    case VT_BSTR:
      return sizeof(BSTR);
    case VT_UNKNOWN:
      return sizeof(IUnknown*);
    case VT_VARIANT:
      return sizeof(VARIANT);
    default:
      return 0;
  }
}

USHORT FeaturesOf(VARTYPE vt) {
  USHORT features = FADF_HAVEVARTYPE;
  if (vt == VT_BSTR) features |= FADF_BSTR;
  if (vt == VT_UNKNOWN) features |= FADF_UNKNOWN;
  if (vt == VT_VARIANT) features |= FADF_VARIANT;
  return features;
}

// Widened to size_t before multiplying, so large arrays do not wrap at 32 bits. The index is
// zero-based and already checked: index 3 of 24-byte VARIANTs lies 72 bytes in.
BYTE* Element(SAFEARRAY* psa, ULONG index) {
  return static_cast<BYTE*>(psa->pvData) + static_cast<size_t>(index) * psa->cbElements;
}

// The element offset of an index, or DISP_E_BADINDEX.
HRESULT Offset(SAFEARRAY* psa, const LONG* rgIndices, ULONG& index) {
  if (!psa || !rgIndices) return E_INVALIDARG;
  const auto& bound = psa->rgsabound[0];
  // Computed in 64 bits because the difference of two LONGs can overflow. With lower bound -2 and
  // 5 elements, index 1 gives offset 3, while index 3 gives 5 and is refused.
  int64_t offset = static_cast<int64_t>(rgIndices[0]) - bound.lLbound;
  if (offset < 0 || offset >= static_cast<int64_t>(bound.cElements)) return DISP_E_BADINDEX;
  index = static_cast<ULONG>(offset);
  return S_OK;
}

VARTYPE TypeOf(SAFEARRAY* psa) { return BlockOf(psa)->header.vt; }

// Gives up what an element owns; scalars own nothing. A string or reference slot keeps its stale
// pointer, so the caller must overwrite or free the slot next.
void ReleaseElement(VARTYPE vt, BYTE* element) {
  if (vt == VT_BSTR) {
    SysFreeString(*reinterpret_cast<BSTR*>(element));
  } else if (vt == VT_UNKNOWN) {
    if (auto* unknown = *reinterpret_cast<IUnknown**>(element)) unknown->Release();
  } else if (vt == VT_VARIANT) {
    VariantClear(reinterpret_cast<VARIANT*>(element));
  }
}

// Copies one element into uninitialised storage.
HRESULT CopyElement(VARTYPE vt, ULONG size, const BYTE* from, BYTE* to) {
  if (vt == VT_BSTR) {
    BSTR source = *reinterpret_cast<const BSTR*>(from);
    BSTR copy = nullptr;
    if (source) {
      // Copied by byte length, which keeps embedded nulls and odd lengths.
      copy = SysAllocStringByteLen(reinterpret_cast<LPCSTR>(source), SysStringByteLen(source));
      if (!copy) return E_OUTOFMEMORY;
    }
    *reinterpret_cast<BSTR*>(to) = copy;
  } else if (vt == VT_UNKNOWN) {
    IUnknown* unknown = *reinterpret_cast<IUnknown* const*>(from);
    if (unknown) unknown->AddRef();
    *reinterpret_cast<IUnknown**>(to) = unknown;
  } else if (vt == VT_VARIANT) {
    auto* dest = reinterpret_cast<VARIANT*>(to);
    // VariantCopy clears its destination first, so raw storage must be made VT_EMPTY before it.
    VariantInit(dest);
    return VariantCopy(dest, reinterpret_cast<const VARIANT*>(from));
  } else {
    std::memcpy(to, from, size);
  }
  return S_OK;
}

}  // namespace

namespace platform::com {

bool IsArrayElementType(VARTYPE vt) { return ElementSize(vt) != 0; }

}  // namespace platform::com

SAFEARRAY* SafeArrayCreate(VARTYPE vt, UINT cDims, SAFEARRAYBOUND* rgsabound) {
  if (cDims != 1 || !rgsabound) return nullptr;
  ULONG size = ElementSize(vt);
  if (!size) return nullptr;
  const auto bound = rgsabound[0];
  // The last index must fit a LONG: lower bound 2147483647 with one element passes, with two it is
  // refused.
  if (static_cast<int64_t>(bound.lLbound) + bound.cElements - 1 > LONG_MAX) return nullptr;
  auto* block = new (std::nothrow) Block{};
  if (!block) return nullptr;
  // calloc checks the product for overflow.
  void* data = std::calloc(bound.cElements ? bound.cElements : 1, size);
  if (!data) {
    delete block;
    return nullptr;
  }
  block->header.vt = vt;
  SAFEARRAY& sa = block->array;
  sa.cDims = 1;
  sa.fFeatures = FeaturesOf(vt);
  sa.cbElements = size;
  sa.cLocks = 0;
  sa.pvData = data;
  sa.rgsabound[0] = bound;
  return &sa;
}

SAFEARRAY* SafeArrayCreateVector(VARTYPE vt, LONG lLbound, ULONG cElements) {
  SAFEARRAYBOUND bound{cElements, lLbound};
  return SafeArrayCreate(vt, 1, &bound);
}

// Refuses while a lock is held and frees nothing then. Otherwise the elements go first, then their
// block, then the descriptor, since the type and count needed for the release live beside or in
// the descriptor.
HRESULT SafeArrayDestroy(SAFEARRAY* psa) {
  if (!psa) return S_OK;
  if (std::atomic_ref<ULONG>(psa->cLocks).load() > 0) return DISP_E_ARRAYISLOCKED;
  VARTYPE vt = TypeOf(psa);
  if (!platform::com::IsScalarType(vt)) {
    for (ULONG i = 0; i < psa->rgsabound[0].cElements; ++i) ReleaseElement(vt, Element(psa, i));
  }
  std::free(psa->pvData);
  delete BlockOf(psa);
  return S_OK;
}

UINT SafeArrayGetDim(SAFEARRAY* psa) { return psa ? psa->cDims : 0; }

UINT SafeArrayGetElemsize(SAFEARRAY* psa) { return psa ? psa->cbElements : 0; }

HRESULT SafeArrayGetVartype(SAFEARRAY* psa, VARTYPE* pvt) {
  if (!psa || !pvt) return E_INVALIDARG;
  *pvt = TypeOf(psa);
  return S_OK;
}

HRESULT SafeArrayGetLBound(SAFEARRAY* psa, UINT nDim, LONG* plLbound) {
  if (!psa || !plLbound) return E_INVALIDARG;
  if (nDim < 1 || nDim > psa->cDims) return DISP_E_BADINDEX;
  *plLbound = psa->rgsabound[0].lLbound;
  return S_OK;
}

// The upper bound is inclusive: 10 elements from 5 give 14, and an empty array from 0 gives -1.
HRESULT SafeArrayGetUBound(SAFEARRAY* psa, UINT nDim, LONG* plUbound) {
  if (!psa || !plUbound) return E_INVALIDARG;
  if (nDim < 1 || nDim > psa->cDims) return DISP_E_BADINDEX;
  const auto& bound = psa->rgsabound[0];
  *plUbound = static_cast<LONG>(static_cast<int64_t>(bound.lLbound) + bound.cElements - 1);
  return S_OK;
}

// Counts a lock; it does not keep other threads from the data, it makes SafeArrayDestroy refuse.
HRESULT SafeArrayLock(SAFEARRAY* psa) {
  if (!psa) return E_INVALIDARG;
  std::atomic_ref<ULONG> locks(psa->cLocks);
  ULONG current = locks.load();
  do {
    // A failed exchange reloads `current`, so the limit is tested again on the fresh count before
    // the next attempt.
    if (current >= kMaxLocks) return E_UNEXPECTED;
  } while (!locks.compare_exchange_weak(current, current + 1));
  return S_OK;
}

HRESULT SafeArrayUnlock(SAFEARRAY* psa) {
  if (!psa) return E_INVALIDARG;
  std::atomic_ref<ULONG> locks(psa->cLocks);
  ULONG current = locks.load();
  do {
    // An unlock without a matching lock fails here instead of wrapping the count to its maximum.
    if (current == 0) return E_UNEXPECTED;
  } while (!locks.compare_exchange_weak(current, current - 1));
  return S_OK;
}

// On success the lock stays held until SafeArrayUnaccessData, so the two must be paired.
HRESULT SafeArrayAccessData(SAFEARRAY* psa, void** ppvData) {
  if (!psa || !ppvData) return E_INVALIDARG;
  if (HRESULT hr = SafeArrayLock(psa); FAILED(hr)) return hr;
  *ppvData = psa->pvData;
  return S_OK;
}

HRESULT SafeArrayUnaccessData(SAFEARRAY* psa) { return SafeArrayUnlock(psa); }

HRESULT SafeArrayCopy(SAFEARRAY* psa, SAFEARRAY** ppsaOut) {
  if (!ppsaOut) return E_INVALIDARG;
  *ppsaOut = nullptr;
  if (!psa) return S_OK;
  VARTYPE vt = TypeOf(psa);
  SAFEARRAY* copy = SafeArrayCreate(vt, psa->cDims, psa->rgsabound);
  if (!copy) return E_OUTOFMEMORY;
  ULONG count = psa->rgsabound[0].cElements;
  if (platform::com::IsScalarType(vt)) {
    std::memcpy(copy->pvData, psa->pvData, static_cast<size_t>(count) * psa->cbElements);
  } else {
    for (ULONG i = 0; i < count; ++i) {
      if (HRESULT hr = CopyElement(vt, psa->cbElements, Element(psa, i), Element(copy, i));
          FAILED(hr)) {
        // Slots not yet reached are still zero from calloc, so destroying the half-filled copy
        // releases just what was copied.
        SafeArrayDestroy(copy);
        return hr;
      }
    }
  }
  *ppsaOut = copy;
  return S_OK;
}

// Takes no lock: the pointer is into the array's own block and dies with it.
HRESULT SafeArrayPtrOfIndex(SAFEARRAY* psa, LONG* rgIndices, void** ppvData) {
  if (!ppvData) return E_INVALIDARG;
  ULONG index = 0;
  if (HRESULT hr = Offset(psa, rgIndices, index); FAILED(hr)) return hr;
  *ppvData = Element(psa, index);
  return S_OK;
}

// Hands out a copy the caller owns. `pv` is treated as uninitialised, so a string or reference
// already there is not released.
HRESULT SafeArrayGetElement(SAFEARRAY* psa, LONG* rgIndices, void* pv) {
  if (!pv) return E_INVALIDARG;
  ULONG index = 0;
  if (HRESULT hr = Offset(psa, rgIndices, index); FAILED(hr)) return hr;
  if (HRESULT hr = SafeArrayLock(psa); FAILED(hr)) return hr;
  HRESULT hr =
      CopyElement(TypeOf(psa), psa->cbElements, Element(psa, index), static_cast<BYTE*>(pv));
  SafeArrayUnlock(psa);
  return hr;
}

HRESULT SafeArrayPutElement(SAFEARRAY* psa, LONG* rgIndices, void* pv) {
  ULONG index = 0;
  if (HRESULT hr = Offset(psa, rgIndices, index); FAILED(hr)) return hr;
  VARTYPE vt = TypeOf(psa);
  // Strings and references are passed as themselves (null allowed); the rest by address.
  if (!pv && vt != VT_BSTR && vt != VT_UNKNOWN) return E_INVALIDARG;
  if (HRESULT hr = SafeArrayLock(psa); FAILED(hr)) return hr;
  BYTE* element = Element(psa, index);
  HRESULT hr = S_OK;
  if (vt == VT_BSTR || vt == VT_UNKNOWN) {
    BYTE staged[sizeof(void*)];
    // The new value is copied before the old one is released: a failed copy leaves the element as
    // it was, and storing the pointer the element already holds works.
    hr = CopyElement(vt, psa->cbElements, reinterpret_cast<const BYTE*>(&pv), staged);
    if (SUCCEEDED(hr)) {
      ReleaseElement(vt, element);
      std::memcpy(element, staged, sizeof(staged));
    }
  } else if (vt == VT_VARIANT) {
    hr = VariantCopy(reinterpret_cast<VARIANT*>(element), static_cast<const VARIANT*>(pv));
  } else {
    std::memcpy(element, pv, psa->cbElements);
  }
  SafeArrayUnlock(psa);
  return hr;
}
