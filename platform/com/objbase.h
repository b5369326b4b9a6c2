// The COM runtime, in-process part: apartments counted per thread, task memory, GUID text forms,
// class objects and activation.
//
// Activation (CoGetClassObject / CoCreateInstance) looks for the class, in this order:
//  0. the classes of the runtime itself (the global interface table, objidl.h);
//  1. a class object this process registered with CoRegisterClassObject (not suspended) whose
//     context matches the request;
//  2. for CLSCTX_INPROC_SERVER, the library named by the default value of
//     HKCR\CLSID\{clsid}\InprocServer32, through its DllGetClassObject;
//  3. for CLSCTX_LOCAL_SERVER, the server process of the class: the one running (whose
//     CoRegisterClassObject opened the class's endpoint); else, when the class's AppID
//     (HKCR\CLSID\{clsid} value "AppID") has a "LocalService" value under HKCR\AppID\{appid},
//     that service, started through the service control manager (a service that stops before
//     its class is registered fails the activation); else the program named by the default
//     value of HKCR\CLSID\{clsid}\LocalServer32, started with "-Embedding". The class object
//     handed back creates its objects in that process; the caller gets proxies to them.
// A class found nowhere gives REGDB_E_CLASSNOTREG; a server that cannot be started, or that ends
// or does not register the class within 30 s, CO_E_SERVER_EXEC_FAILURE; a server that refuses
// the caller (or the caller's refusal of the server), E_ACCESSDENIED.
//
// Calls to objects of another process (the proxies, built from the interfaces' proxy/stub
// libraries found through HKCR\Interface\{iid}\ProxyStubClsid32) run on a thread pool in the
// serving process; once that process has gone every call fails at once with
// HRESULT_FROM_WIN32(RPC_S_SERVER_UNAVAILABLE), and when a client process goes, the server
// releases every reference it held.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/com/guiddef.h"
#include "platform/com/objidl.h"
#include "platform/com/unknwn.h"
#include "platform/win32/errors.h"
#include "platform/win32/security.h"
#include "platform/win32/types.h"

typedef WCHAR OLECHAR;
typedef OLECHAR* LPOLESTR;
typedef const OLECHAR* LPCOLESTR;

// COM HRESULTs (the common ones are in platform/win32/errors.h).
constexpr HRESULT CO_E_NOTINITIALIZED = static_cast<HRESULT>(0x800401F0u);
constexpr HRESULT CO_E_CLASSSTRING = static_cast<HRESULT>(0x800401F3u);
constexpr HRESULT CO_E_OBJNOTREG = static_cast<HRESULT>(0x800401FBu);
constexpr HRESULT CO_E_SERVER_EXEC_FAILURE = static_cast<HRESULT>(0x80080005u);
constexpr HRESULT CLASS_E_NOAGGREGATION = static_cast<HRESULT>(0x80040110u);
constexpr HRESULT CLASS_E_CLASSNOTAVAILABLE = static_cast<HRESULT>(0x80040111u);
constexpr HRESULT REGDB_E_CLASSNOTREG = static_cast<HRESULT>(0x80040154u);
constexpr HRESULT REGDB_E_READREGDB = static_cast<HRESULT>(0x80040150u);
constexpr HRESULT REGDB_E_KEYMISSING = static_cast<HRESULT>(0x80040152u);
constexpr HRESULT REGDB_E_IIDNOTREG = static_cast<HRESULT>(0x80040155u);

// Apartment models.
enum COINIT : DWORD {
  COINIT_MULTITHREADED = 0x0,
  COINIT_APARTMENTTHREADED = 0x2,
  COINIT_DISABLE_OLE1DDE = 0x4,
  COINIT_SPEED_OVER_MEMORY = 0x8,
};

// Class contexts.
enum CLSCTX : DWORD {
  CLSCTX_INPROC_SERVER = 0x1,
  CLSCTX_INPROC_HANDLER = 0x2,
  CLSCTX_LOCAL_SERVER = 0x4,
  CLSCTX_REMOTE_SERVER = 0x10,
  CLSCTX_NO_CODE_DOWNLOAD = 0x400,
  CLSCTX_NO_CUSTOM_MARSHAL = 0x1000,
  CLSCTX_ENABLE_CODE_DOWNLOAD = 0x2000,
  CLSCTX_NO_FAILURE_LOG = 0x4000,
  CLSCTX_DISABLE_AAA = 0x8000,
  CLSCTX_ENABLE_AAA = 0x10000,
  CLSCTX_FROM_DEFAULT_CONTEXT = 0x20000,
  CLSCTX_ACTIVATE_32_BIT_SERVER = 0x40000,
  CLSCTX_ACTIVATE_64_BIT_SERVER = 0x80000,
  CLSCTX_INPROC = CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER,
  CLSCTX_SERVER = CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER,
  CLSCTX_ALL =
      CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER | CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER,
};

// Class object registration flags.
enum REGCLS : DWORD {
  REGCLS_SINGLEUSE = 0,
  REGCLS_MULTIPLEUSE = 1,
  REGCLS_MULTI_SEPARATE = 2,
  REGCLS_SUSPENDED = 4,
  REGCLS_SURROGATE = 8,
};

struct COSERVERINFO;

// Joins the calling thread to an apartment. The first call of a thread gives S_OK, every further
// call with the same model S_FALSE (each success is matched by one CoUninitialize), a call with
// the other model RPC_E_CHANGED_MODE (and needs no CoUninitialize).
HRESULT CoInitializeEx(LPVOID pvReserved, DWORD dwCoInit);
HRESULT CoInitialize(LPVOID pvReserved);  // single-threaded apartment
void CoUninitialize();

// Task memory: malloc underneath. CoTaskMemAlloc(0) gives a valid block; CoTaskMemRealloc with
// size 0 frees the block and gives null.
LPVOID CoTaskMemAlloc(SIZE_T cb);
LPVOID CoTaskMemRealloc(LPVOID pv, SIZE_T cb);
void CoTaskMemFree(LPVOID pv);

// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" in upper case. StringFromGUID2 returns the characters
// written with the terminator (39), or 0 when cchMax is too small.
int StringFromGUID2(REFGUID rguid, LPOLESTR lpsz, int cchMax);
HRESULT StringFromCLSID(REFCLSID rclsid, LPOLESTR* lplpsz);  // CoTaskMemFree the text
HRESULT StringFromIID(REFIID rclsid, LPOLESTR* lplpsz);
// Braced form only, hex digits in any case. A null text gives GUID_NULL. Bad text:
// CO_E_CLASSSTRING (CLSIDFromString), E_INVALIDARG (IIDFromString).
HRESULT CLSIDFromString(LPCOLESTR lpsz, LPCLSID pclsid);
HRESULT IIDFromString(LPCOLESTR lpsz, LPIID lpiid);

HRESULT CoGetClassObject(REFCLSID rclsid, DWORD dwClsContext, COSERVERINFO* pServerInfo,
                         REFIID riid, LPVOID* ppv);
HRESULT CoCreateInstance(REFCLSID rclsid, LPUNKNOWN pUnkOuter, DWORD dwClsContext, REFIID riid,
                         LPVOID* ppv);
// The proxy/stub class of an interface, as HKCR\Interface\{iid}\ProxyStubClsid32 names it;
// REGDB_E_IIDNOTREG when the interface is not registered. Reads the registry only.
HRESULT CoGetPSClsid(REFIID riid, CLSID* pClsid);

// Makes a class object available to activation in this process, and with CLSCTX_LOCAL_SERVER
// to other processes. REGCLS_MULTIPLEUSE with CLSCTX_LOCAL_SERVER also serves
// CLSCTX_INPROC_SERVER requests. REGCLS_SUSPENDED hides the entry until CoResumeClassObjects;
// suspending or revoking the last entry of a class closes its endpoint (objects already handed out
// stay reachable).
HRESULT CoRegisterClassObject(REFCLSID rclsid, LPUNKNOWN pUnk, DWORD dwClsContext, DWORD flags,
                              LPDWORD lpdwRegister);
HRESULT CoRevokeClassObject(DWORD dwRegister);
HRESULT CoResumeClassObjects();
HRESULT CoSuspendClassObjects();
// The server process's reference count; CoReleaseServerProcess suspends the class objects when it
// reaches 0, so no new activation arrives while the server shuts down.
ULONG CoAddRefServerProcess();
ULONG CoReleaseServerProcess();

// Process-wide security, set once, before the process serves (a second call: RPC_E_TOO_LATE).
// The descriptor (absolute or self-relative, copied) decides which callers may reach this
// process's class endpoints: a caller needs COM_RIGHTS_EXECUTE under its DACL as
// platform/security/accesscontrol.h maps SIDs onto users and groups. It narrows the transport's
// own check and never widens it: whatever the descriptor says, only the own user, root and the
// camera group get in (so "execute for Everyone" is the camera group). A null descriptor leaves
// the transport's check alone. The authentication and impersonation levels and the capabilities
// are checked for range and recorded; authentication services, the AppID and IAccessControl
// forms (EOAC_APPID, EOAC_ACCESS_CONTROL) are not supported (E_INVALIDARG).
struct SOLE_AUTHENTICATION_SERVICE;
constexpr DWORD COM_RIGHTS_EXECUTE = 1;
constexpr DWORD COM_RIGHTS_EXECUTE_LOCAL = 2;
constexpr DWORD COM_RIGHTS_EXECUTE_REMOTE = 4;
constexpr DWORD COM_RIGHTS_ACTIVATE_LOCAL = 8;
constexpr DWORD COM_RIGHTS_ACTIVATE_REMOTE = 16;
constexpr DWORD RPC_C_AUTHN_LEVEL_DEFAULT = 0;
constexpr DWORD RPC_C_AUTHN_LEVEL_NONE = 1;
constexpr DWORD RPC_C_AUTHN_LEVEL_CONNECT = 2;
constexpr DWORD RPC_C_AUTHN_LEVEL_CALL = 3;
constexpr DWORD RPC_C_AUTHN_LEVEL_PKT = 4;
constexpr DWORD RPC_C_AUTHN_LEVEL_PKT_INTEGRITY = 5;
constexpr DWORD RPC_C_AUTHN_LEVEL_PKT_PRIVACY = 6;
constexpr DWORD RPC_C_IMP_LEVEL_DEFAULT = 0;
constexpr DWORD RPC_C_IMP_LEVEL_ANONYMOUS = 1;
constexpr DWORD RPC_C_IMP_LEVEL_IDENTIFY = 2;
constexpr DWORD RPC_C_IMP_LEVEL_IMPERSONATE = 3;
constexpr DWORD RPC_C_IMP_LEVEL_DELEGATE = 4;
constexpr DWORD EOAC_NONE = 0x0;
constexpr DWORD EOAC_MUTUAL_AUTH = 0x1;
constexpr DWORD EOAC_SECURE_REFS = 0x2;
constexpr DWORD EOAC_ACCESS_CONTROL = 0x4;
constexpr DWORD EOAC_APPID = 0x8;
constexpr DWORD EOAC_DYNAMIC = 0x10;
constexpr DWORD EOAC_STATIC_CLOAKING = 0x20;
constexpr DWORD EOAC_DYNAMIC_CLOAKING = 0x40;
constexpr DWORD EOAC_ANY_AUTHORITY = 0x80;
constexpr DWORD EOAC_MAKE_FULLSIC = 0x100;
constexpr DWORD EOAC_REQUIRE_FULLSIC = 0x200;
constexpr DWORD EOAC_AUTO_IMPERSONATE = 0x400;
constexpr DWORD EOAC_DEFAULT = 0x800;
constexpr DWORD EOAC_DISABLE_AAA = 0x1000;
constexpr DWORD EOAC_NO_CUSTOM_MARSHAL = 0x2000;
constexpr HRESULT RPC_E_TOO_LATE = static_cast<HRESULT>(0x80010119u);

HRESULT CoInitializeSecurity(PSECURITY_DESCRIPTOR pSecDesc, LONG cAuthSvc,
                             SOLE_AUTHENTICATION_SERVICE* asAuthSvc, void* pReserved1,
                             DWORD dwAuthnLevel, DWORD dwImpLevel, void* pAuthList,
                             DWORD dwCapabilities, void* pReserved3);

// The export an in-process server library offers.
typedef HRESULT (*LPFNGETCLASSOBJECT)(REFCLSID, REFIID, LPVOID*);
typedef HRESULT (*LPFNCANUNLOADNOW)();

namespace platform::com {

// Apartment of the calling thread: none, single-threaded (STA) or the process's multithreaded one
// (MTA). A thread that never joined is in the MTA implicitly while any thread of the process is.
enum class Apartment { kNone, kSingleThreaded, kMultiThreaded };
Apartment CurrentApartment();

// Gets a class object of a class served by another process. Returns REGDB_E_CLASSNOTREG when it
// does not serve the class.
using LocalServerActivator = HRESULT (*)(REFCLSID rclsid, REFIID riid, void** ppv);
// Installs an activator in place of the built-in one (step 3 above; null restores it); returns
// the previous one, null for the built-in one.
LocalServerActivator SetLocalServerActivator(LocalServerActivator activator);

// What CoInitializeSecurity recorded for this process.
struct ProcessSecurity {
  std::vector<uint8_t> descriptor;  // self-relative; empty for none
  DWORD authnLevel = 0;
  DWORD impLevel = 0;
  DWORD capabilities = 0;
};
// False while CoInitializeSecurity has not succeeded in this process.
bool GetProcessSecurity(ProcessSecurity& out);

// How activation starts a class's service ("LocalService"): the service control stand-in, which
// sits above this family, installs it when the library loads.
struct ServiceStarter {
  // Starts the service (one already running is no failure); a Win32 error, 0 on success.
  DWORD (*start)(const std::u16string& name);
  // Whether the service is still starting or running.
  bool (*alive)(const std::u16string& name);
};
void SetServiceStarter(const ServiceStarter* starter);

}  // namespace platform::com
