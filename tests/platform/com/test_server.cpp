// A minimal in-process server: one class, created through DllGetClassObject.
#include <atomic>

#include "tests/platform/com/test_server.h"

namespace {

// Live Counter objects: the constructor adds one, the destructor takes one away, and
// DllCanUnloadNow answers S_OK only at zero. Atomic, so that objects may come and go on several
// threads.
std::atomic<LONG> g_objects{0};

class Counter final : public platform::ComObject<Counter, ICounter> {
 public:
  Counter() { ++g_objects; }
  ~Counter() override { --g_objects; }
  HRESULT STDMETHODCALLTYPE Next(LONG* value) override {
    if (!value) return E_POINTER;
    *value = ++next_;
    return S_OK;
  }

 private:
  // Kept per object and raised before it is handed out, so a new Counter answers 1, then 2.
  LONG next_ = 0;
};

class Factory final : public platform::ComObject<Factory, IClassFactory> {
 public:
  HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (outer) return CLASS_E_NOAGGREGATION;
    // The ComPtr gives up the creating reference on return, so the caller keeps only the one
    // QueryInterface adds, and a refused riid leaves no Counter behind.
    auto counter = platform::ComPtr<ICounter>::Attach(new Counter);
    return counter->QueryInterface(riid, ppv);
  }
  HRESULT STDMETHODCALLTYPE LockServer(BOOL) override { return S_OK; }
};

}  // namespace

extern "C" __attribute__((visibility("default"))) HRESULT DllGetClassObject(REFCLSID clsid,
                                                                            REFIID riid,
                                                                            void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  // *ppv is already null here, so a refused class leaves the caller no stale pointer.
  if (!IsEqualCLSID(clsid, CLSID_TestCounter)) return CLASS_E_CLASSNOTAVAILABLE;
  auto factory = platform::ComPtr<IClassFactory>::Attach(new Factory);
  return factory->QueryInterface(riid, ppv);
}

extern "C" __attribute__((visibility("default"))) HRESULT DllCanUnloadNow() {
  return g_objects.load() == 0 ? S_OK : S_FALSE;
}
