// Finding the proxy/stub factory of an interface through the registry.
#include <mutex>
#include <string>
#include <vector>

#include "platform/com/connection.h"
#include "platform/com/objbase.h"
#include "platform/registry/winreg.h"

namespace platform::com {
namespace {

// Maps an interface id to the class of its proxy/stub library, read from the registry, and keeps
// the class factories already obtained. GetProxyStubFactory searches the cache first and goes to
// the registry and CoGetClassObject on a miss; CoGetPSClsid reads the registry directly and leaves
// the cache alone. The lock covers the list but not the lookup or the class loading in between.
struct FactoryCache {
  std::mutex lock;                                         // guards entries
  std::vector<std::pair<IID, IPSFactoryBuffer*>> entries;  // one reference each, kept for good
};

FactoryCache& Cache() {
  static auto* cache = new FactoryCache;
  return *cache;
}

// HKCR\Interface\{iid}\ProxyStubClsid32, default value.
HRESULT ProxyStubClass(REFIID iid, CLSID& clsid) {
  OLECHAR text[39];
  StringFromGUID2(iid, text, 39);
  std::u16string key = u"Interface\\" + std::u16string(text) + u"\\ProxyStubClsid32";
  OLECHAR value[64] = {};
  // The size goes in as bytes, 128 for 64 units; a longer value makes the call fail and the
  // interface count as unregistered.
  DWORD size = sizeof value;
  if (RegGetValueW(HKEY_CLASSES_ROOT, key.c_str(), nullptr, RRF_RT_REG_SZ, nullptr, value, &size) !=
      static_cast<LSTATUS>(ERROR_SUCCESS)) {
    return REGDB_E_IIDNOTREG;
  }
  return SUCCEEDED(CLSIDFromString(value, &clsid)) ? S_OK : REGDB_E_IIDNOTREG;
}

}  // namespace

HRESULT GetProxyStubFactory(REFIID iid, IPSFactoryBuffer** factory) {
  *factory = nullptr;
  auto& cache = Cache();
  {
    std::lock_guard<std::mutex> guard(cache.lock);
    for (auto& [id, found] : cache.entries) {
      if (IsEqualIID(id, iid)) {
        found->AddRef();
        *factory = found;
        return S_OK;
      }
    }
  }
  CLSID clsid;
  if (HRESULT hr = ProxyStubClass(iid, clsid); FAILED(hr)) return hr;
  IPSFactoryBuffer* made = nullptr;
  HRESULT hr = CoGetClassObject(clsid, CLSCTX_INPROC_SERVER, nullptr, IID_IPSFactoryBuffer,
                                reinterpret_cast<void**>(&made));
  if (FAILED(hr)) return hr;
  std::lock_guard<std::mutex> guard(cache.lock);
  // CoGetClassObject gave one reference; this second one belongs to the cache, and the first
  // passes to the caller.
  made->AddRef();
  cache.entries.emplace_back(iid, made);
  *factory = made;
  return S_OK;
}

}  // namespace platform::com

HRESULT CoGetPSClsid(REFIID riid, CLSID* pClsid) {
  if (!pClsid) return E_INVALIDARG;
  return platform::com::ProxyStubClass(riid, *pClsid);
}
