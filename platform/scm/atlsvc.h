// The ATL service module (beside the service control manager it is built on; the rest of the
// ATL subset is platform/com/atl): an executable that is a Windows service or an out-of-process COM
// server. CAtlServiceModuleT<T, nServiceNameID> takes its service name from string
// nServiceNameID of the executable; T supplies the AppID (GetAppIdT), may override ServiceMain,
// Handler, OnStop, PreMessageLoop and the rest, and is reached by static calls, as in ATL.
//
// The object map is the set of OBJECT_ENTRY_AUTO entries linked into the executable; each gets
// a standard class factory over its creator, registered by RegisterClassObjects.
#pragma once

#include <atomic>
#include <cstdio>
#include <cwctype>
#include <string>
#include <utility>
#include <vector>

#include "platform/com/atl/atlbase.h"
#include "platform/registry/winreg.h"
#include "platform/com/objidl.h"
#include "platform/scm/winsvc.h"
#include "platform/win32/errors.h"
#include "platform/win32/messages.h"
#include "platform/win32/modules.h"
#include "platform/win32/resources.h"
#include "platform/win32/strings.h"
#include "platform/win32/sysinfo.h"
#include "platform/win32/threads.h"

namespace ATL {

// Replacements a registration script is run with ("APPID" -> the AppID text, ...).
using RegistrarReplacements = std::vector<std::pair<std::u16string, std::u16string>>;

// One class the executable can serve, as a row that later steps fill in. OBJECT_ENTRY_AUTO creates
// it with pCF null and dwRegister 0; RegisterClassObjects sets both, RevokeClassObjects clears
// dwRegister, and the CAtlModuleT destructor releases pCF. The three function pointers are tested
// before use, so a null one leaves the class out of that step.
struct _ATL_OBJMAP_ENTRY {
  const CLSID* pclsid;
  HRESULT (*pfnUpdateRegistry)(BOOL bRegister);
  _ATL_CREATORFUNC* pfnCreateInstance;
  void (*pfnObjectMain)(bool bStarting);
  IUnknown* pCF;  // the class object, made on first registration and kept until the module ends
  // The cookie from CoRegisterClassObject; 0 means not registered, and RevokeClassObjects passes
  // over such a row.
  DWORD dwRegister;
};

// The map is a function-local static because the adders run during static initialization, in no
// fixed order between source files: whichever comes first builds it. A global module walks the map
// in its constructor, so the map is complete before the module is and is destroyed after it, which
// the module's destructor relies on.
inline std::vector<_ATL_OBJMAP_ENTRY*>& AtlObjectMap() {
  static std::vector<_ATL_OBJMAP_ENTRY*> map;
  return map;
}

// Stores the bare pointer, so the entry must live as long as the map is used; OBJECT_ENTRY_AUTO
// makes both of them static.
struct AtlObjectMapAdder {
  explicit AtlObjectMapAdder(_ATL_OBJMAP_ENTRY* entry) { AtlObjectMap().push_back(entry); }
};

namespace detail {
// Records that the HKEY_CLASSES_ROOT mapping is on. RegisterAppId and UnregisterAppId read it to
// leave the machine's service alone.
inline std::atomic<bool> perUserRegistration{false};
}  // namespace detail

// Per-user registration: while it is on, HKEY_CLASSES_ROOT is the current user's classes
// (HKEY_CURRENT_USER\Software\Classes) for the whole process, so what a registration writes or
// removes there is the user's and never the machine's.
inline HRESULT AtlSetPerUserRegistration(bool perUser) {
  // In both directions the flag changes after the mapping has succeeded, so a failed call leaves
  // flag and mapping as they were.
  if (!perUser) {
    const LSTATUS status = RegOverridePredefKey(HKEY_CLASSES_ROOT, nullptr);
    if (status != ERROR_SUCCESS) return HRESULT_FROM_WIN32(static_cast<DWORD>(status));
    detail::perUserRegistration = false;
    return S_OK;
  }
  HKEY classes = nullptr;
  // Created rather than opened, since a user who has registered nothing yet may not have this key.
  LSTATUS status = RegCreateKeyExW(HKEY_CURRENT_USER, u"Software\\Classes", 0, nullptr, 0,
                                   KEY_ALL_ACCESS, nullptr, &classes, nullptr);
  if (status == ERROR_SUCCESS) {
    status = RegOverridePredefKey(HKEY_CLASSES_ROOT, classes);
    RegCloseKey(classes);
  }
  if (status != ERROR_SUCCESS) return HRESULT_FROM_WIN32(static_cast<DWORD>(status));
  detail::perUserRegistration = true;
  return S_OK;
}

inline HRESULT AtlGetPerUserRegistration(bool* perUser) {
  if (!perUser) return E_POINTER;
  *perUser = detail::perUserRegistration;
  return S_OK;
}

// Base of the modules: tells each mapped class when the module starts and ends, and keeps the
// process's cached global interface table. T is the final class, reached by static calls such as
// T::GetAppIdT.
template <class T>
class CAtlModuleT : public CAtlModule {
 public:
  CAtlModuleT() {
    // Reaches the entries added so far; one added after the module is constructed gets no starting
    // call.
    for (_ATL_OBJMAP_ENTRY* entry : AtlObjectMap()) {
      if (entry->pfnObjectMain) entry->pfnObjectMain(true);
    }
  }
  ~CAtlModuleT() override {
    for (_ATL_OBJMAP_ENTRY* entry : AtlObjectMap()) {
      if (entry->pfnObjectMain) entry->pfnObjectMain(false);
      // The pointer is cleared before Release, so nothing that runs during the release can find
      // the old class object in the map.
      if (IUnknown* cf = std::exchange(entry->pCF, nullptr)) cf->Release();
    }
    if (IGlobalInterfaceTable* git = std::exchange(m_pGIT, nullptr)) git->Release();
  }

  // Creates the table on the first call and returns the cached one afterwards. The caller gets a
  // reference of its own to release; the module's is released in the destructor. On failure *ppGIT
  // is null and the next call tries again.
  virtual HRESULT GetGITPtr(IGlobalInterfaceTable** ppGIT) {
    if (!ppGIT) return E_POINTER;
    *ppGIT = nullptr;
    if (!m_pGIT) {
      HRESULT hr = CoCreateInstance(CLSID_StdGlobalInterfaceTable, nullptr, CLSCTX_INPROC_SERVER,
                                    IID_IGlobalInterfaceTable, reinterpret_cast<void**>(&m_pGIT));
      if (FAILED(hr)) return hr;
    }
    m_pGIT->AddRef();
    *ppGIT = m_pGIT;
    return S_OK;
  }
  virtual HRESULT AddCommonRGSReplacements(RegistrarReplacements& replacements) {
    replacements.emplace_back(u"APPID", T::GetAppIdT());
    return S_OK;
  }

 protected:
  IGlobalInterfaceTable* m_pGIT = nullptr;
};

// Runs an out-of-process server: PreMessageLoop registers the classes and starts the monitor
// thread, RunMessageLoop waits on the main thread, and PostMessageLoop revokes. The end comes from
// Unlock, which on the last release signals the monitor, or without delayed shutdown posts WM_QUIT
// itself.
template <class T>
class CAtlExeModuleT : public CAtlModuleT<T> {
 public:
  // The constructing thread is taken as the one that will run the message loop, since WM_QUIT is
  // posted to it; the module must be constructed on that thread.
  CAtlExeModuleT() : m_dwMainThreadID(GetCurrentThreadId()) {}

  // Keeps two counts: COM's count for the process, which decides shutdown in Unlock, and
  // m_nLockCnt, which is just returned to the caller.
  LONG Lock() noexcept override {
    CoAddRefServerProcess();
    return ++this->m_nLockCnt;
  }
  LONG Unlock() noexcept override {
    const LONG left = --this->m_nLockCnt;
    // When this count reaches zero COM also suspends the class objects, so no new activation can
    // slip in between the last release and the shutdown.
    if (CoReleaseServerProcess() == 0) {
      if (m_bDelayShutdown) {
        m_bActivity = true;
        SetEvent(m_hEventShutdown);
      } else {
        // Unlock may run on any thread that releases an object, so the quit message is addressed
        // to the main thread; PostQuitMessage would reach the calling thread instead.
        PostThreadMessageW(m_dwMainThreadID, WM_QUIT, 0, 0);
      }
    }
    return left;
  }

  // Registers every object-map class object for local activation, suspended.
  HRESULT RegisterClassObjects(DWORD context, DWORD flags) {
    // S_FALSE remains if no entry has a creator, which PreMessageLoop takes as nothing to serve.
    HRESULT result = S_FALSE;
    for (_ATL_OBJMAP_ENTRY* entry : AtlObjectMap()) {
      if (!entry->pfnCreateInstance) continue;
      if (!entry->pCF) entry->pCF = new CComClassFactory(entry->pfnCreateInstance);
      const HRESULT hr =
          CoRegisterClassObject(*entry->pclsid, entry->pCF, context, flags, &entry->dwRegister);
      if (FAILED(hr)) return hr;
      result = S_OK;
    }
    return result;
  }
  HRESULT RevokeClassObjects() {
    for (_ATL_OBJMAP_ENTRY* entry : AtlObjectMap()) {
      if (entry->dwRegister == 0) continue;
      // The cookie is zeroed before the call, so a repeated revoke does not hand the same cookie
      // to COM twice.
      const HRESULT hr = CoRevokeClassObject(std::exchange(entry->dwRegister, 0));
      if (FAILED(hr)) return hr;
    }
    return S_OK;
  }

  HRESULT PreMessageLoop(int) {
    T* pT = static_cast<T*>(this);
    // Registered suspended so that no client gets in until every class is registered and the
    // monitor is running. Otherwise a client that came and went at once could call Unlock before
    // the shutdown event exists.
    HRESULT hr =
        pT->RegisterClassObjects(CLSCTX_LOCAL_SERVER, REGCLS_MULTIPLEUSE | REGCLS_SUSPENDED);
    if (FAILED(hr)) return hr;
    if (hr == S_OK) {
      if (m_bDelayShutdown && !StartMonitor()) {
        RevokeClassObjects();
        return E_FAIL;
      }
      hr = CoResumeClassObjects();
      if (FAILED(hr)) {
        // The monitor is woken and given up to twice m_dwTimeOut (5000 * 2 = 10000 ms by default)
        // to finish, because it works on this module, which the caller may destroy after the
        // failure.
        if (m_hThread) {
          SetEvent(m_hEventShutdown);
          WaitForSingleObject(m_hThread, m_dwTimeOut * 2);
        }
        RevokeClassObjects();
      }
      // Closing the handle does not end the thread; on success the monitor goes on waiting for the
      // shutdown event.
      if (m_hThread) CloseHandle(std::exchange(m_hThread, nullptr));
      return hr;
    }
    // Nothing to serve: no message loop, but the post-message-loop still runs.
    m_bDelayShutdown = false;
    return S_FALSE;
  }
  void RunMessageLoop() {
    MSG msg;
    // GetMessageW gives 0 for WM_QUIT and -1 for an error; comparing with > 0 ends the loop on
    // both.
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
  }
  HRESULT PostMessageLoop() {
    const HRESULT hr = RevokeClassObjects();
    // The pause comes after the revoke, leaving calls still under way m_dwPause milliseconds
    // before Run returns.
    if (m_bDelayShutdown) Sleep(m_dwPause);
    return hr;
  }
  // Calls go through pT so that a method T declares with the same name replaces the one here
  // without being virtual. S_FALSE from PreMessageLoop skips the loop but still counts as success,
  // so PostMessageLoop runs; a failure skips both.
  HRESULT Run(int nShowCmd) {
    T* pT = static_cast<T*>(this);
    HRESULT hr = pT->PreMessageLoop(nShowCmd);
    if (hr == S_OK) pT->RunMessageLoop();
    if (SUCCEEDED(hr)) hr = pT->PostMessageLoop();
    return hr;
  }

  // Body of the monitor thread: sleeps until Unlock signals the event, then turns that signal into
  // WM_QUIT for the main thread.
  void MonitorShutdown() {
    WaitForSingleObject(m_hEventShutdown, INFINITE);
    CloseHandle(std::exchange(m_hEventShutdown, nullptr));
    PostThreadMessageW(m_dwMainThreadID, WM_QUIT, 0, 0);
  }

 protected:
  // The event must exist before the thread, which waits on it at once. If the thread cannot be
  // made the event is closed again, so a false result leaves neither behind.
  bool StartMonitor() {
    m_hEventShutdown = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    if (!m_hEventShutdown) return false;
    // The thread gets a T* and casts the void pointer back to T*. Passing plain this would be a
    // different type, and possibly a different address if T has several bases.
    m_hThread = CreateThread(
        nullptr, 0,
        [](LPVOID self) -> DWORD {
          static_cast<T*>(self)->MonitorShutdown();
          return 0;
        },
        static_cast<T*>(this), 0, nullptr);
    if (!m_hThread) {
      CloseHandle(std::exchange(m_hEventShutdown, nullptr));
      return false;
    }
    return true;
  }

 public:
  DWORD m_dwMainThreadID;
  HANDLE m_hEventShutdown = nullptr;
  HANDLE m_hThread = nullptr;
  // Milliseconds, as is m_dwPause.
  DWORD m_dwTimeOut = 5000;
  DWORD m_dwPause = 1000;
  bool m_bDelayShutdown = true;
  bool m_bActivity = false;
  bool m_bComInitialized = false;
};

// Adds the service side: WinMain parses the switches, which register or unregister and end the
// run, or else calls Start, which reads the AppID key to choose between the service dispatcher and
// Run of the base class.
template <class T, UINT nServiceNameID>
class CAtlServiceModuleT : public CAtlExeModuleT<T> {
 public:
  CAtlServiceModuleT() {
    // Emptied first so that the name is a valid empty string if the resource cannot be loaded. The
    // buffer holds up to 255 characters and the terminator.
    m_szServiceName[0] = 0;
    LoadStringW(nullptr, nServiceNameID, m_szServiceName, kNameLength);
    m_status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
    m_status.dwCurrentState = SERVICE_STOPPED;
    m_status.dwControlsAccepted = SERVICE_ACCEPT_STOP;
  }

  // In service mode the COM process reference taken by Lock is kept, so its count does not fall to
  // zero here, the class objects are not suspended and no WM_QUIT is posted.
  LONG Unlock() noexcept override {
    // As a service the process stays when the last client goes.
    if (m_bService) return --this->m_nLockCnt;
    return CAtlExeModuleT<T>::Unlock();
  }

  int WinMain(int nShowCmd) {
    T* pT = static_cast<T*>(this);
    HRESULT hr = S_OK;
    const std::u16string commandLine = Arguments(GetCommandLineW());
    if (pT->ParseCommandLine(commandLine.c_str(), &hr)) hr = pT->Start(nShowCmd);
    // Balances the CoInitializeEx in Start, which sets m_bComInitialized once it has succeeded; a
    // run ended by a switch has nothing to undo.
    if (!m_bService && this->m_bComInitialized) CoUninitialize();
    return static_cast<int>(hr);
  }

  // False when a registration switch ended the run (its result in *pnRetCode).
  bool ParseCommandLine(LPCWSTR lpCmdLine, HRESULT* pnRetCode) {
    T* pT = static_cast<T*>(this);
    *pnRetCode = S_OK;
    for (const std::u16string& token : SwitchTokens(lpCmdLine)) {
      if (Equal(token, u"UnregServer")) {
        *pnRetCode = pT->UnregisterServer(TRUE);
        if (SUCCEEDED(*pnRetCode)) *pnRetCode = pT->UnregisterAppId();
        return false;
      }
      if (Equal(token, u"RegServer")) {
        *pnRetCode = pT->RegisterAppId(false);
        if (SUCCEEDED(*pnRetCode)) *pnRetCode = pT->RegisterServer(TRUE);
        return false;
      }
      // The same two in the current user's registry; the service, which is the machine's, is
      // neither installed nor removed.
      if (Equal(token, u"UnregServerPerUser")) {
        *pnRetCode = AtlSetPerUserRegistration(true);
        if (FAILED(*pnRetCode)) return false;
        *pnRetCode = pT->UnregisterServer(TRUE);
        if (SUCCEEDED(*pnRetCode)) *pnRetCode = pT->UnregisterAppId();
        // The mapping is process-wide, so it is taken off whether or not the steps succeeded;
        // *pnRetCode keeps their result.
        AtlSetPerUserRegistration(false);
        return false;
      }
      if (Equal(token, u"RegServerPerUser")) {
        *pnRetCode = AtlSetPerUserRegistration(true);
        if (FAILED(*pnRetCode)) return false;
        *pnRetCode = pT->RegisterAppId(false);
        if (SUCCEEDED(*pnRetCode)) *pnRetCode = pT->RegisterServer(TRUE);
        AtlSetPerUserRegistration(false);
        return false;
      }
      if (Equal(token, u"Service")) {
        *pnRetCode = pT->RegisterAppId(true);
        if (SUCCEEDED(*pnRetCode)) *pnRetCode = pT->RegisterServer(TRUE);
        return false;
      }
    }
    return true;
  }

  // The command line after the program, which may be quoted and whose path may hold '/'.
  static std::u16string Arguments(LPCWSTR commandLine) {
    const std::u16string_view text = commandLine ? commandLine : u"";
    size_t at = 0;
    if (!text.empty() && text[0] == u'"') {
      const size_t close = text.find(u'"', 1);
      at = close == std::u16string_view::npos ? text.size() : close + 1;
    } else {
      while (at < text.size() && text[at] != u' ' && text[at] != u'\t') ++at;
    }
    return std::u16string(text.substr(at));
  }

  // Words that follow '-' or '/'.
  static std::vector<std::u16string> SwitchTokens(LPCWSTR commandLine) {
    std::vector<std::u16string> tokens;
    const std::u16string_view text = commandLine ? commandLine : u"";
    for (size_t i = 0; i < text.size(); ++i) {
      if (text[i] != u'-' && text[i] != u'/') continue;
      size_t end = i + 1;
      while (end < text.size() && text[end] != u' ' && text[end] != u'\t' && text[end] != u'-' &&
             text[end] != u'/' && text[end] != u'"') {
        ++end;
      }
      tokens.emplace_back(text.substr(i + 1, end - i - 1));
      // The loop's ++i then lands on end itself, which may be the '-' or '/' that starts the next
      // word.
      i = end - 1;
    }
    return tokens;
  }

  // Requires the AppID key, so an executable that was not registered stops here with the plain
  // Win32 code, not converted to an HRESULT. A string value LocalService under the key makes this
  // run a service; otherwise it runs as a local server in the multithreaded apartment.
  HRESULT Start(int nShowCmd) {
    T* pT = static_cast<T*>(this);
    HKEY appIds = nullptr;
    LONG error = RegOpenKeyExW(HKEY_CLASSES_ROOT, u"AppID", 0, KEY_READ, &appIds);
    if (error != ERROR_SUCCESS) return m_status.dwWin32ExitCode = static_cast<DWORD>(error);
    HKEY appId = nullptr;
    const std::u16string appIdText = T::GetAppIdT();
    error = RegOpenKeyExW(appIds, appIdText.c_str(), 0, KEY_READ, &appId);
    RegCloseKey(appIds);
    if (error != ERROR_SUCCESS) return m_status.dwWin32ExitCode = static_cast<DWORD>(error);
    char16_t value[260];
    DWORD size = sizeof value;
    DWORD type = REG_NONE;
    // What counts is that the value exists and is a string; its text is not compared with the
    // service name. A value over the buffer's 520 bytes fails the query and so reads as not a
    // service.
    m_bService = RegQueryValueExW(appId, u"LocalService", nullptr, &type,
                                  reinterpret_cast<LPBYTE>(value), &size) == ERROR_SUCCESS &&
                 (type == REG_SZ || type == REG_EXPAND_SZ);
    RegCloseKey(appId);
    if (m_bService) {
      // The null pair ends the table. The dispatcher call keeps this thread until the service has
      // stopped, so the exit code is read after that.
      SERVICE_TABLE_ENTRYW table[] = {{m_szServiceName, _ServiceMain}, {nullptr, nullptr}};
      if (!StartServiceCtrlDispatcherW(table)) m_status.dwWin32ExitCode = GetLastError();
      return static_cast<HRESULT>(m_status.dwWin32ExitCode);
    }
    HRESULT hr = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    if (FAILED(hr)) return hr;
    this->m_bComInitialized = true;
    hr = pT->Run(nShowCmd);
    return hr;
  }

  // Registers the AppID key; as a service also sets LocalService and installs the service,
  // otherwise removes both (per user only the user's LocalService value: the service is the
  // machine's).
  HRESULT RegisterAppId(bool bService) {
    T* pT = static_cast<T*>(this);
    const std::u16string key = std::u16string(u"AppID\\") + T::GetAppIdT();
    HKEY appId = nullptr;
    LONG error = RegCreateKeyExW(HKEY_CLASSES_ROOT, key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                                 nullptr, &appId, nullptr);
    if (error != ERROR_SUCCESS) return HRESULT_FROM_WIN32(error);
    // Removed first so that registering with RegServer after Service turns the program back into a
    // plain local server. The result is ignored because the value is often not there.
    RegDeleteValueW(appId, u"LocalService");
    HRESULT hr = S_OK;
    if (bService) {
      const std::u16string name = m_szServiceName;
      error = RegSetValueExW(appId, u"LocalService", 0, REG_SZ,
                             reinterpret_cast<const BYTE*>(name.c_str()),
                             static_cast<DWORD>((name.size() + 1) * sizeof(char16_t)));
      if (error != ERROR_SUCCESS) hr = HRESULT_FROM_WIN32(error);
      if (SUCCEEDED(hr) && !pT->Install()) hr = E_FAIL;
    } else if (!detail::perUserRegistration) {
      pT->Uninstall();
    }
    RegCloseKey(appId);
    return hr;
  }
  HRESULT UnregisterAppId() {
    if (!detail::perUserRegistration) Uninstall();
    const std::u16string key = std::u16string(u"AppID\\") + T::GetAppIdT();
    const LONG error = RegDeleteTreeW(HKEY_CLASSES_ROOT, key.c_str());
    // A key that is already gone counts as success, so unregistering can be repeated.
    if (error != ERROR_SUCCESS && error != ERROR_FILE_NOT_FOUND) return HRESULT_FROM_WIN32(error);
    RegDeleteKeyW(HKEY_CLASSES_ROOT, key.c_str());
    return S_OK;
  }
  // The object map's registration, then the type library (T's RegisterTypeLib).
  HRESULT RegisterServer(BOOL bRegTypeLib) {
    T* pT = static_cast<T*>(this);
    HRESULT hr = RegisterObjects(TRUE);
    if (SUCCEEDED(hr) && bRegTypeLib) hr = pT->RegisterTypeLib();
    return hr;
  }
  // Registers or unregisters each class through its own function, in map order, and stops at the
  // first failure; the classes before it keep their new state.
  HRESULT RegisterObjects(BOOL bRegister) {
    for (_ATL_OBJMAP_ENTRY* entry : AtlObjectMap()) {
      if (!entry->pfnUpdateRegistry) continue;
      const HRESULT hr = entry->pfnUpdateRegistry(bRegister);
      if (FAILED(hr)) return hr;
    }
    return S_OK;
  }
  HRESULT UnregisterServer(BOOL bUnRegTypeLib) {
    T* pT = static_cast<T*>(this);
    HRESULT hr = RegisterObjects(FALSE);
    if (SUCCEEDED(hr) && bUnRegTypeLib) hr = pT->UnRegisterTypeLib();
    return hr;
  }

  // Tests by opening the service with the small right to query it. A refused open gives the same
  // false as a missing service.
  bool IsInstalled() {
    SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
    if (!manager) return false;
    SC_HANDLE service = OpenServiceW(manager, m_szServiceName, SERVICE_QUERY_CONFIG);
    const bool installed = service != nullptr;
    if (service) CloseServiceHandle(service);
    CloseServiceHandle(manager);
    return installed;
  }
  // An existing service is left as it is and counts as success, so registering again does not
  // change its settings.
  bool Install() {
    if (IsInstalled()) return true;
    SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    if (!manager) return Refused(u"Could not open Service Manager");
    char16_t path[MAX_PATH + 2];
    path[0] = u'"';
    const DWORD length = GetModuleFileNameW(nullptr, path + 1, MAX_PATH);
    path[length + 1] = u'"';
    path[length + 2] = 0;
    // CreateServiceW takes a list of names closed by an empty one. The written \0 ends "RPCSS" and
    // the literal's own terminator closes the list; with a single null the reader would run past
    // the array.
    static const char16_t kDependencies[] = u"RPCSS\0";
    SC_HANDLE service =
        CreateServiceW(manager, m_szServiceName, m_szServiceName, SERVICE_ALL_ACCESS,
                       SERVICE_WIN32_OWN_PROCESS, SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL, path,
                       nullptr, nullptr, kDependencies, nullptr, nullptr);
    if (!service) {
      CloseServiceHandle(manager);
      return Refused(u"Could not start service");
    }
    CloseServiceHandle(service);
    CloseServiceHandle(manager);
    return true;
  }
  bool Uninstall() {
    if (!IsInstalled()) return true;
    SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
    if (!manager) return Refused(u"Could not open Service Manager");
    SC_HANDLE service = OpenServiceW(manager, m_szServiceName, SERVICE_STOP | DELETE);
    if (!service) {
      CloseServiceHandle(manager);
      return Refused(u"Could not open service");
    }
    SERVICE_STATUS status;
    // A service that is not running is the expected case and passes quietly. Another failure to
    // stop is reported, but the deletion is still tried, and the return value depends on the
    // deletion.
    if (!ControlService(service, SERVICE_CONTROL_STOP, &status) &&
        GetLastError() != ERROR_SERVICE_NOT_ACTIVE) {
      Refused(u"Could not stop service");
    }
    const bool deleted = DeleteService(service) != FALSE;
    CloseServiceHandle(service);
    CloseServiceHandle(manager);
    return deleted || Refused(u"Could not delete service");
  }

  // Keeps the state in m_status, so the other fields go out unchanged with each report. The :: is
  // needed because the plain name would find this member.
  void SetServiceStatus(DWORD state) {
    m_status.dwCurrentState = state;
    ::SetServiceStatus(m_hServiceStatus, &m_status);
  }

  // The dispatcher passes no context to this function, so the module is found through the global
  // _pAtlModule, which must already point to a T.
  static void _ServiceMain(DWORD argc, LPWSTR* argv) {
    static_cast<T*>(_pAtlModule.load())->ServiceMain(argc, argv);
  }
  // The context must be the T* given when the handler was registered, since it is cast back
  // without a check.
  static DWORD _HandlerEx(DWORD control, DWORD eventType, LPVOID eventData, LPVOID context) {
    return static_cast<T*>(context)->HandlerEx(control, eventType, eventData, context);
  }

 protected:
  // A refused step, shown as the message box of an interactive install: standard error here.
  bool Refused(const char16_t* text) {
    std::fprintf(stderr, "%s: %s\n", platform::Utf16ToUtf8(m_szServiceName).c_str(),
                 platform::Utf16ToUtf8(text).c_str());
    return false;
  }
  // Compares whole words without regard to case. The length test keeps "RegServerPerUser" from
  // matching "RegServer".
  static bool Equal(const std::u16string& a, const char16_t* b) {
    const std::u16string_view other = b;
    if (a.size() != other.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
      if (std::towlower(a[i]) != std::towlower(other[i])) return false;
    }
    return true;
  }

 public:
  static constexpr int kNameLength = 256;
  char16_t m_szServiceName[kNameLength];
  SERVICE_STATUS_HANDLE m_hServiceStatus = nullptr;
  SERVICE_STATUS m_status{};
  // Starts true and gets its real value in Start, so until then Unlock behaves as in a service and
  // cannot begin a shutdown.
  bool m_bService = true;
  DWORD m_dwThreadID = 0;
};

}  // namespace ATL

// Adds class `cls` (with UpdateRegistry, _CreatorClass and ObjectMain) to the object map.
#define OBJECT_ENTRY_AUTO(clsid, cls)                                                              \
  static ::ATL::_ATL_OBJMAP_ENTRY __objMap_##cls = {                                               \
      &(clsid), cls::UpdateRegistry, cls::_CreatorClass::CreateInstance, cls::ObjectMain, nullptr, \
      0};                                                                                          \
  static ::ATL::AtlObjectMapAdder __objMapAdder_##cls(&__objMap_##cls);
