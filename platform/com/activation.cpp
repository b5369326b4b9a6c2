// Class objects and activation: the process's registered class objects, in-process servers
// found in the registry, and local servers (local_server.cpp).
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/com/com_internal.h"
#include "platform/com/objbase.h"
#include "platform/registry/winreg.h"
#include "platform/win32/modules.h"

namespace {

// Finds the class object for a class id and creates instances through it. CoCreateInstance goes
// through CoGetClassObject, which tries built-in objects, then those registered in this process,
// then a DLL named in the registry, then a local server. Registration, revocation, suspension and
// the server process count all work on one table under one mutex. Functions that change which
// classes are on offer call UpdateClassEndpoints once that mutex is free again.
constexpr HRESULT CO_E_DLLNOTFOUND = static_cast<HRESULT>(0x800401F8u);
constexpr HRESULT CO_E_ERRORINDLL = static_cast<HRESULT>(0x800401F9u);
constexpr DWORD kServerContexts =
    CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER | CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER;

struct ClassEntry {
  DWORD cookie;
  CLSID clsid;
  IUnknown* object;  // one reference held
  DWORD contexts;
  // A suspended entry keeps its cookie and its reference but is skipped by FindRegistered and
  // LocalServerClasses; it can still be revoked.
  bool suspended;
};

// Guards everything here. Class objects are never called with the lock held: they may activate
// classes themselves.
struct ClassTable {
  std::mutex lock;
  std::vector<ClassEntry> entries;
  // Starts at 1, so the first cookie differs from the 0 that CoRegisterClassObject stores before
  // it has registered anything.
  DWORD nextCookie = 1;
  std::unordered_map<std::u16string, HMODULE> servers;  // in-process servers loaded, by path
  platform::com::LocalServerActivator localActivator = nullptr;
  ULONG serverProcessRefs = 0;
};

ClassTable& Table() {
  static ClassTable* table = new ClassTable;  // class objects may be revoked at exit
  return *table;
}

// The registered class object for the class and contexts, with a reference for the caller.
IUnknown* FindRegistered(REFCLSID clsid, DWORD contexts) {
  auto& table = Table();
  std::lock_guard<std::mutex> guard(table.lock);
  for (const auto& e : table.entries) {
    // One shared context bit is enough, and the earliest matching registration wins.
    if (!e.suspended && IsEqualCLSID(e.clsid, clsid) && (e.contexts & contexts)) {
      // Counted while the lock is still held: otherwise a concurrent CoRevokeClassObject could
      // drop the table's reference, perhaps the last one, before the caller has its own.
      e.object->AddRef();
      return e.object;
    }
  }
  return nullptr;
}

// HKCR\CLSID\{clsid}\InprocServer32, default value.
bool InprocServerPath(REFCLSID clsid, std::u16string& path) {
  // 38 characters for the braced GUID text plus the terminator.
  OLECHAR text[39];
  StringFromGUID2(clsid, text, 39);
  std::u16string key = u"CLSID\\" + std::u16string(text) + u"\\InprocServer32";
  DWORD size = 0;
  // The first call only asks for the size, in bytes and with the terminator. A path of 5
  // characters reports 12 bytes, so the buffer gets 6 units and loses the trailing null further
  // down.
  if (RegGetValueW(HKEY_CLASSES_ROOT, key.c_str(), nullptr, RRF_RT_REG_SZ, nullptr, nullptr,
                   &size) != static_cast<LSTATUS>(ERROR_SUCCESS) ||
      size < sizeof(WCHAR)) {
    return false;
  }
  std::u16string value(size / sizeof(WCHAR), u'\0');
  if (RegGetValueW(HKEY_CLASSES_ROOT, key.c_str(), nullptr, RRF_RT_REG_SZ, nullptr, value.data(),
                   &size) != static_cast<LSTATUS>(ERROR_SUCCESS)) {
    return false;
  }
  value.resize(size / sizeof(WCHAR));
  while (!value.empty() && value.back() == u'\0') value.pop_back();
  path = value;
  return !path.empty();
}

HRESULT GetInprocServerObject(REFCLSID clsid, REFIID riid, void** ppv) {
  std::u16string path;
  if (!InprocServerPath(clsid, path)) return REGDB_E_CLASSNOTREG;
  auto& table = Table();
  HMODULE module = nullptr;
  {
    // The lock covers the lookup only, not the load, because a DLL's start-up code may call back
    // into this file and the mutex is not recursive.
    std::lock_guard<std::mutex> guard(table.lock);
    auto it = table.servers.find(path);
    if (it != table.servers.end()) module = it->second;
  }
  if (!module) {
    // Loaded once and kept for the life of the process.
    module = LoadLibraryExW(path.c_str(), nullptr, 0);
    if (!module) return CO_E_DLLNOTFOUND;
    std::lock_guard<std::mutex> guard(table.lock);
    // If two threads load the same path at once, emplace keeps the first entry and leaves it
    // unchanged for the second. A failed load is not stored, so the next request tries again.
    table.servers.emplace(path, module);
  }
  // Through void*: FARPROC and the entry's real type differ.
  auto entry = reinterpret_cast<LPFNGETCLASSOBJECT>(
      reinterpret_cast<void*>(GetProcAddress(module, "DllGetClassObject")));
  if (!entry) return CO_E_ERRORINDLL;
  return entry(clsid, riid, ppv);
}

}  // namespace

HRESULT CoGetClassObject(REFCLSID rclsid, DWORD dwClsContext, COSERVERINFO* /*pServerInfo*/,
                         REFIID riid, LPVOID* ppv) {
  if (!ppv) return E_INVALIDARG;
  *ppv = nullptr;
  if (!(dwClsContext & kServerContexts)) return E_INVALIDARG;
  if (HRESULT hr = platform::com::RequireApartment(); FAILED(hr)) return hr;

  // No Release follows here, unlike for the object from FindRegistered, which comes with a
  // reference for the caller.
  if (IUnknown* builtin = platform::com::BuiltinClassObject(rclsid, dwClsContext)) {
    return builtin->QueryInterface(riid, ppv);
  }
  if (IUnknown* object = FindRegistered(rclsid, dwClsContext)) {
    HRESULT hr = object->QueryInterface(riid, ppv);
    object->Release();
    return hr;
  }
  HRESULT result = REGDB_E_CLASSNOTREG;
  if (dwClsContext & CLSCTX_INPROC_SERVER) {
    result = GetInprocServerObject(rclsid, riid, ppv);
    // Only an absent registry path lets the search go on to a local server. A DLL that fails to
    // load, lacks the entry point or refuses the interface ends it with that error.
    if (result != REGDB_E_CLASSNOTREG) return result;
  }
  if (dwClsContext & CLSCTX_LOCAL_SERVER) {
    platform::com::LocalServerActivator activator;
    {
      // The pointer is copied under the lock and called after it is released, so an activator may
      // itself use the functions here.
      auto& table = Table();
      std::lock_guard<std::mutex> guard(table.lock);
      activator = table.localActivator;
    }
    result = activator ? activator(rclsid, riid, ppv)
                       : platform::com::ActivateLocalServer(rclsid, riid, ppv);
  }
  return result;
}

HRESULT CoCreateInstance(REFCLSID rclsid, LPUNKNOWN pUnkOuter, DWORD dwClsContext, REFIID riid,
                         LPVOID* ppv) {
  if (!ppv) return E_INVALIDARG;
  *ppv = nullptr;
  IClassFactory* factory = nullptr;
  HRESULT hr = CoGetClassObject(rclsid, dwClsContext, nullptr, IID_IClassFactory,
                                reinterpret_cast<void**>(&factory));
  if (FAILED(hr)) return hr;
  hr = factory->CreateInstance(pUnkOuter, riid, ppv);
  // The factory is released whether or not creation worked; a created object lives on through the
  // reference in *ppv.
  factory->Release();
  if (FAILED(hr)) *ppv = nullptr;
  return hr;
}

HRESULT CoRegisterClassObject(REFCLSID rclsid, LPUNKNOWN pUnk, DWORD dwClsContext, DWORD flags,
                              LPDWORD lpdwRegister) {
  if (!pUnk || !lpdwRegister || !(dwClsContext & kServerContexts)) return E_INVALIDARG;
  *lpdwRegister = 0;
  if (HRESULT hr = platform::com::RequireApartment(); FAILED(hr)) return hr;
  DWORD contexts = dwClsContext & kServerContexts;
  // Lets the process find its own multiple-use local server when it asks for an in-process one:
  // contexts 0x4 becomes 0x5, so a request with just CLSCTX_INPROC_SERVER (0x1) matches in
  // FindRegistered.
  if ((flags & REGCLS_MULTIPLEUSE) && (contexts & CLSCTX_LOCAL_SERVER)) {
    contexts |= CLSCTX_INPROC_SERVER;
  }
  // This reference belongs to the table entry; CoRevokeClassObject gives it back.
  pUnk->AddRef();
  auto& table = Table();
  DWORD cookie = 0;
  {
    std::lock_guard<std::mutex> guard(table.lock);
    cookie = table.nextCookie++;
    table.entries.push_back({cookie, rclsid, pUnk, contexts, (flags & REGCLS_SUSPENDED) != 0});
  }
  *lpdwRegister = cookie;
  platform::com::UpdateClassEndpoints();
  return S_OK;
}

HRESULT CoRevokeClassObject(DWORD dwRegister) {
  IUnknown* object = nullptr;
  {
    auto& table = Table();
    std::lock_guard<std::mutex> guard(table.lock);
    for (auto it = table.entries.begin(); it != table.entries.end(); ++it) {
      if (it->cookie == dwRegister) {
        // The entry's reference moves to the local variable, and the Release waits until the lock
        // is free, since a last release can run the object's destructor.
        object = it->object;
        table.entries.erase(it);
        break;
      }
    }
  }
  if (!object) return CO_E_OBJNOTREG;
  platform::com::UpdateClassEndpoints();
  object->Release();
  return S_OK;
}

HRESULT CoResumeClassObjects() {
  {
    auto& table = Table();
    std::lock_guard<std::mutex> guard(table.lock);
    // Applies to every entry, whether it was registered with REGCLS_SUSPENDED or suspended later.
    for (auto& e : table.entries) e.suspended = false;
  }
  platform::com::UpdateClassEndpoints();
  return S_OK;
}

HRESULT CoSuspendClassObjects() {
  {
    auto& table = Table();
    std::lock_guard<std::mutex> guard(table.lock);
    for (auto& e : table.entries) e.suspended = true;
  }
  platform::com::UpdateClassEndpoints();
  return S_OK;
}

ULONG CoAddRefServerProcess() {
  auto& table = Table();
  std::lock_guard<std::mutex> guard(table.lock);
  return ++table.serverProcessRefs;
}

ULONG CoReleaseServerProcess() {
  ULONG left;
  {
    auto& table = Table();
    std::lock_guard<std::mutex> guard(table.lock);
    if (table.serverProcessRefs == 0) return 0;  // unbalanced: stays at 0
    left = --table.serverProcessRefs;
    // Suspending under the same lock as the count leaves no moment in which the count is 0 and
    // FindRegistered still hands out a class object. With a count of 2, the first call returns 1
    // and changes nothing else; the second returns 0 and suspends all entries. A later
    // CoAddRefServerProcess does not resume them; CoResumeClassObjects does.
    if (left == 0) {
      for (auto& e : table.entries) e.suspended = true;
    }
  }
  if (left == 0) platform::com::UpdateClassEndpoints();
  return left;
}

namespace platform::com {

// The result carries a reference the caller must release; null means no active registration has
// the local server context.
IUnknown* FindLocalServerClassObject(REFCLSID clsid) {
  return FindRegistered(clsid, CLSCTX_LOCAL_SERVER);
}

std::vector<CLSID> LocalServerClasses() {
  auto& table = Table();
  std::lock_guard<std::mutex> guard(table.lock);
  std::vector<CLSID> classes;
  for (const auto& e : table.entries) {
    if (e.suspended || !(e.contexts & CLSCTX_LOCAL_SERVER)) continue;
    bool listed = false;
    // A class registered several times is listed once.
    for (const auto& c : classes) listed = listed || IsEqualCLSID(c, e.clsid);
    if (!listed) classes.push_back(e.clsid);
  }
  return classes;
}

// Returns the activator it replaces so a caller can put it back; null makes CoGetClassObject use
// ActivateLocalServer again.
LocalServerActivator SetLocalServerActivator(LocalServerActivator activator) {
  auto& table = Table();
  std::lock_guard<std::mutex> guard(table.lock);
  auto previous = table.localActivator;
  table.localActivator = activator;
  return previous;
}

}  // namespace platform::com
