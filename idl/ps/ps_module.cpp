// TessaviewNoxPS: the proxy/stub library of the camera service's interfaces. Its one class, the
// proxy/stub factory, has the id of the first interface of the table and is registered as the
// proxy/stub class of every interface of the table.
#include <dlfcn.h>

#include <climits>
#include <cstdlib>
#include <string>

#include "idl/JvServiceQvr_p.h"
#include "idl/registration/registry_text.h"
#include "platform/com/objbase.h"
#include "platform/registry/winreg.h"
#include "platform/win32/strings.h"

// Exports the entry points through which COM obtains the proxy/stub factory, asks whether the
// library may be unloaded, and has it registered or unregistered. The generated table drives it
// all: the factory looks an interface id up there and calls the entry's maker, and registration
// walks the same entries. A new interface in the definition thus needs no change here. The table
// must not be empty, because its first entry supplies the class id.
#define TS_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

using tsidl::registration::FromStatus;
using tsidl::registration::GuidText;
using tsidl::registration::SetTextBelow;

// The class's registered name and threading model.
constexpr const char16_t* kFactoryName = u"PSFactoryBuffer";
constexpr const char16_t* kThreadingModel = u"Both";

// Putting another interface first changes the class id. Unregistering with the new library would
// then no longer find the class key written under the old id.
const IID& FactoryClassId() { return *tsidl::generated::ProxyStubTable().front().iid; }

const tsidl::ProxyStubEntry* Find(REFIID iid) {
  for (const auto& entry : tsidl::generated::ProxyStubTable()) {
    if (IsEqualIID(*entry.iid, iid)) return &entry;
  }
  return nullptr;
}

class Factory final : public platform::ComObject<Factory, IPSFactoryBuffer> {
 public:
  HRESULT STDMETHODCALLTYPE CreateProxy(REFIID riid, IUnknown* outer,
                                        platform::com::rpc::ProxyChannel* channel,
                                        platform::com::rpc::InterfaceProxy** proxy) override {
    // The result pointer is checked and cleared before the other arguments, so that a caller finds
    // null in it after any later failure.
    if (!proxy) return E_POINTER;
    *proxy = nullptr;
    if (!outer || !channel) return E_INVALIDARG;
    const auto* entry = Find(riid);
    if (!entry) return E_NOINTERFACE;
    *proxy = entry->makeProxy(outer, channel);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE CreateStub(REFIID riid, IUnknown* server,
                                       platform::com::rpc::InterfaceStub** stub) override {
    if (!stub) return E_POINTER;
    *stub = nullptr;
    if (!server) return E_INVALIDARG;
    const auto* entry = Find(riid);
    if (!entry) return E_NOINTERFACE;
    // The maker reports through `hr`, for instance E_NOINTERFACE when the server lacks the
    // interface, and that code is returned as it is.
    HRESULT hr = S_OK;
    *stub = entry->makeStub(server, &hr);
    return hr;
  }
};

// This library's own path, as the class's in-process server.
std::u16string ModulePath() {
  // dladdr names the loaded file that contains a given address. The address of a function local to
  // this file makes that file this library and not the program that loaded it.
  Dl_info info{};
  if (!dladdr(reinterpret_cast<void*>(&FactoryClassId), &info) || !info.dli_fname) return {};
  char resolved[PATH_MAX];
  // The loader may know the library by a relative path, which would be useless to other processes;
  // realpath makes it absolute. If that fails, the loader's name is used.
  const char* path = realpath(info.dli_fname, resolved) ? resolved : info.dli_fname;
  return platform::Utf8ToUtf16(path);
}

}  // namespace

TS_EXPORT HRESULT DllGetClassObject(REFCLSID clsid, REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  if (!IsEqualCLSID(clsid, FactoryClassId())) return CLASS_E_CLASSNOTAVAILABLE;
  // The local pointer drops its reference on return, so the caller holds the factory only through
  // what QueryInterface gave out; for an unsupported `riid` the factory goes away.
  auto factory = platform::ComPtr<IPSFactoryBuffer>::Attach(new Factory);
  return factory->QueryInterface(riid, ppv);
}

TS_EXPORT HRESULT DllCanUnloadNow() {
  // Live proxies and stubs run code of this library, so unloading it under them would leave their
  // method tables pointing at unmapped memory.
  return tsidl::generated::LiveProxiesAndStubs() == 0 ? S_OK : S_FALSE;
}

// HKCR\CLSID\{factory}: "PSFactoryBuffer", InprocServer32 = this library (ThreadingModel Both);
// HKCR\Interface\{iid} of every interface: its name, NumMethods, ProxyStubClsid32 = {factory}.
TS_EXPORT HRESULT DllRegisterServer() {
  // Found before anything is written, so a library that cannot tell its own path leaves the
  // registry untouched.
  const std::u16string path = ModulePath();
  if (path.empty()) return E_UNEXPECTED;
  const std::u16string factory = GuidText(FactoryClassId());
  const std::u16string classKey = u"CLSID\\" + factory;
  // A null value name means the key's default value. From here on the first failing write stops
  // the ones after it and its status is returned; values already written stay.
  LSTATUS status = SetTextBelow(HKEY_CLASSES_ROOT, classKey, nullptr, kFactoryName);
  if (!status)
    status = SetTextBelow(HKEY_CLASSES_ROOT, classKey + u"\\InprocServer32", nullptr, path);
  if (!status) {
    status = SetTextBelow(HKEY_CLASSES_ROOT, classKey + u"\\InprocServer32", u"ThreadingModel",
                          kThreadingModel);
  }
  for (const auto& entry : tsidl::generated::ProxyStubTable()) {
    if (status) break;
    const std::u16string key = u"Interface\\" + GuidText(*entry.iid);
    status = SetTextBelow(HKEY_CLASSES_ROOT, key, nullptr, platform::Utf8ToUtf16(entry.name));
    if (!status) {
      // The number is stored as text and counts IUnknown's methods: an interface declaring two of
      // its own gets "5".
      status = SetTextBelow(HKEY_CLASSES_ROOT, key + u"\\NumMethods", nullptr,
                            platform::Utf8ToUtf16(std::to_string(entry.methodCount)));
    }
    if (!status)
      status = SetTextBelow(HKEY_CLASSES_ROOT, key + u"\\ProxyStubClsid32", nullptr, factory);
  }
  return FromStatus(status);
}

// Removes what DllRegisterServer wrote; keys already gone are no failure.
TS_EXPORT HRESULT DllUnregisterServer() {
  // Holds the first real failure. Removal still goes on to the remaining keys, so one stubborn key
  // does not keep the others registered.
  LSTATUS result = ERROR_SUCCESS;
  auto remove = [&](const std::u16string& key) {
    LSTATUS status = RegDeleteTreeW(HKEY_CLASSES_ROOT, key.c_str());
    if (status != static_cast<LSTATUS>(ERROR_SUCCESS) &&
        status != static_cast<LSTATUS>(ERROR_FILE_NOT_FOUND) && !result) {
      result = status;
    }
  };
  for (const auto& entry : tsidl::generated::ProxyStubTable()) {
    remove(u"Interface\\" + GuidText(*entry.iid));
  }
  remove(u"CLSID\\" + GuidText(FactoryClassId()));
  return FromStatus(result);
}
