// The process's global interface table and its class object.
#include <mutex>
#include <unordered_map>

#include "platform/com/com_internal.h"
#include "platform/com/objidl.h"

namespace {

// Lives for the whole process: references count but never free it.
class GlobalInterfaceTable final : public IGlobalInterfaceTable {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IGlobalInterfaceTable)) {
      *ppv = static_cast<IGlobalInterfaceTable*>(this);
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  // The counts are fixed at 2 and 1, so a caller never sees zero, and QueryInterface can hand out
  // this object without counting.
  ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }

  HRESULT STDMETHODCALLTYPE RegisterInterfaceInGlobal(IUnknown* pUnk, REFIID riid,
                                                      DWORD* pdwCookie) override {
    // The cookie is zeroed before the other checks, so a failed registration leaves 0, which is
    // never issued as a cookie.
    if (!pdwCookie) return E_INVALIDARG;
    *pdwCookie = 0;
    if (!pUnk) return E_INVALIDARG;
    IUnknown* entry = nullptr;
    // The entry is stored as the pointer for riid, and the reference gained here is the one the
    // table holds until the cookie is revoked. The call comes before the lock because the object's
    // own code runs in it and may use the table.
    if (HRESULT hr = pUnk->QueryInterface(riid, reinterpret_cast<void**>(&entry)); FAILED(hr)) {
      return hr;
    }
    std::lock_guard<std::mutex> guard(lock_);
    DWORD cookie = nextCookie_++;
    // Keeps 0 out of use when the counter wraps: after cookie 0xFFFFFFFF the increment gives 0,
    // and the next cookie is 1.
    if (nextCookie_ == 0) nextCookie_ = 1;
    entries_.emplace(cookie, entry);
    *pdwCookie = cookie;
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE RevokeInterfaceFromGlobal(DWORD dwCookie) override {
    IUnknown* entry = nullptr;
    {
      // Finding and erasing under one lock means that of two threads revoking the same cookie, one
      // gets the entry and the other E_INVALIDARG, so the table's reference is released once.
      std::lock_guard<std::mutex> guard(lock_);
      auto it = entries_.find(dwCookie);
      if (it == entries_.end()) return E_INVALIDARG;
      entry = it->second;
      entries_.erase(it);
    }
    entry->Release();  // outside the lock: the object may use the table as it goes
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE GetInterfaceFromGlobal(DWORD dwCookie, REFIID riid,
                                                   void** ppv) override {
    if (!ppv) return E_INVALIDARG;
    *ppv = nullptr;
    IUnknown* entry = nullptr;
    {
      std::lock_guard<std::mutex> guard(lock_);
      auto it = entries_.find(dwCookie);
      if (it == entries_.end()) return E_INVALIDARG;
      entry = it->second;
      // Taken while the lock still keeps the entry in the map. Without it, a revoke on another
      // thread could drop the last reference before the QueryInterface below.
      entry->AddRef();
    }
    // The interface asked for may differ from the one registered. On success the caller holds the
    // reference this call adds, and the temporary one is dropped next.
    HRESULT hr = entry->QueryInterface(riid, ppv);
    entry->Release();
    return hr;
  }

 private:
  std::mutex lock_;                               // guards entries_ and nextCookie_
  std::unordered_map<DWORD, IUnknown*> entries_;  // one reference each
  DWORD nextCookie_ = 1;
};

class TableFactory final : public IClassFactory {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IClassFactory)) {
      *ppv = static_cast<IClassFactory*>(this);
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }
  HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (outer) return CLASS_E_NOAGGREGATION;
    // One table serves the whole process, so a cookie registered through one activation is valid
    // through another. C++ makes this first initialization thread-safe, and with no delete the
    // table outlasts static destructors.
    static auto* table = new GlobalInterfaceTable;
    return table->QueryInterface(riid, ppv);
  }
  HRESULT STDMETHODCALLTYPE LockServer(BOOL) override { return S_OK; }
};

}  // namespace

namespace platform::com {

// Gives null for any other class or when contexts lacks the in-process bit. The factory ignores
// reference counts, so the pointer stays valid whether or not it is released.
IUnknown* BuiltinClassObject(REFCLSID clsid, DWORD contexts) {
  if ((contexts & CLSCTX_INPROC_SERVER) && IsEqualCLSID(clsid, CLSID_StdGlobalInterfaceTable)) {
    static auto* factory = new TableFactory;
    return factory;
  }
  return nullptr;
}

}  // namespace platform::com
