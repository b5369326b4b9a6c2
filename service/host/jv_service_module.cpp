/*
 * Runs the camera service inside ATL's service module. ServiceMain installs the control handler,
 * starts COM, creates the service object and stays in Run until WM_QUIT arrives. PreMessageLoop,
 * called from Run, sets up security, registers the class objects and reports the service running.
 * HandlerEx receives stop, device and power events, which may come on another thread: it finds the
 * service through the atomic m_serviceReady and ends the main thread by a posted message. The
 * status record is shared by both sides and changed under one mutex.
 */
#include "service/host/jv_service_module.h"

#include <cstdio>
#include <exception>
#include <mutex>

#include "platform/com/objbase.h"
#include "platform/dshow/dshow.h"
#include "platform/eventlog/eventlog.h"
#include "platform/ks/camsim_video_inputs.h"
#include "platform/security/accesscontrol.h"
#include "idl/registration/class_registration.h"
#include "core/logging/log_utils.h"
#include "service/common/win32_helpers.h"
#include "service/com/camera_platform.h"
#include "service/host/camera_object.h"
#include "service/host/device_platform.h"
#include "service/host/service.h"
#include "service/host/systemd_notify.h"
#include "service/common/scope_log.h"
#include "service/common/text.h"

namespace {

// The module's fixed texts: the source name, the signature texts and the lines of its log lines
// and scope traces. They are fixed: the service log's readers know each operation and place by
// them, so they stay as written here whatever this compiler calls the functions.
namespace module_text {
constexpr const char* kFile = "JvServiceQvr";
constexpr const char* kStart = "long CJvServiceQvrModule::Start(int)";
constexpr const char* kRun = "long CJvServiceQvrModule::Run(int)";
constexpr const char* kServiceMain =
    "void CJvServiceQvrModule::ServiceMain(unsigned long, __wchar_t **)";
constexpr const char* kOnStop = "void CJvServiceQvrModule::OnStop()";
constexpr const char* kDeviceEvent =
    "unsigned long CJvServiceQvrModule::OnDeviceEvent(unsigned long, void *)";
constexpr const char* kPower =
    "unsigned long CJvServiceQvrModule::SuspendResumeNotificationCalllback(unsigned long, void *)";
constexpr const char* kHandler =
    "unsigned long CJvServiceQvrModule::HandlerEx(unsigned long, unsigned long, void *, void *)";

constexpr int kStarting = 77;
constexpr int kServiceMainFailed = 152;
constexpr int kDevicesNotListed = 160;
constexpr int kHandlerFailed = 0;
constexpr int kEventType = 323;
constexpr int kEventPath = 327;
constexpr int kQueryRemove = 332;
constexpr int kRemoveComplete = 334;
constexpr int kArrival = 338;
constexpr int kPowerEvent = 53;
constexpr int kPowerDone = 64;
constexpr int kPowerFailed = 68;
}  // namespace module_text

using module_text::kFile;

// KSCATEGORY_VIDEO: the camera's and the virtual driver's video interfaces.
constexpr GUID kVideoCategory = platform::GuidFromText("6994AD05-93EF-11D0-A3CC-00A0C9223196");
// The leading 32 is the structure's size: three 4-byte fields, the 16-byte GUID and one 2-byte
// name unit make 30, padded to a multiple of 4.
DEV_BROADCAST_DEVICEINTERFACE_W g_filter = {32, DBT_DEVTYP_DEVICEINTERFACE, 0, kVideoCategory, {0}};

constexpr DWORD kDeviceQueryRemove = 0x8001;
constexpr size_t kEventTextLength = 255;

// Guards m_status. The mutex is not recursive, so Report and SetExitCodes must not be called while
// it is held.
std::mutex& StatusMutex() {
  static std::mutex mutex;
  return mutex;
}

}  // namespace

CJvServiceQvrModule::CJvServiceQvrModule(const std::shared_ptr<nox::ICamera>& camera)
    : m_camera(camera) {
  LinkJv3dCameraClass();
}

// The camera objects lose their registry first. The published pointer is cleared before the
// service is destroyed, so a handler that loads it afterwards finds null and skips its call.
CJvServiceQvrModule::~CJvServiceQvrModule() {
  nox::com::SetCameraPlatform(nullptr);
  m_camera.reset();
  m_serviceReady.store(nullptr);
  m_service.reset();
}

HRESULT CJvServiceQvrModule::Start(int nShowCmd) {
  nox::ScopeLog scope(module_text::kStart);
  return CAtlServiceModuleT::Start(nShowCmd);
}

// Calls the executable base's Run directly, not the service base's; the running state is reported
// by PreMessageLoop. ATL's Run enters the message loop when PreMessageLoop returns S_OK.
HRESULT CJvServiceQvrModule::Run(int nShowCmd) {
  nox::ScopeLog scope(module_text::kRun);
  return CAtlExeModuleT::Run(nShowCmd);
}

// The report is sent while the lock is held, so that reports made through here leave in the order
// in which the states were set.
void CJvServiceQvrModule::Report(DWORD state) {
  std::lock_guard<std::mutex> lock(StatusMutex());
  m_status.dwCurrentState = state;
  SERVICE_STATUS status = m_status;
  ::SetServiceStatus(m_hServiceStatus, &status);
}

// Stores the codes without sending them; they go out with the next Report, so this comes before
// the final SERVICE_STOPPED. The specific code counts when `win32` is
// ERROR_SERVICE_SPECIFIC_ERROR.
void CJvServiceQvrModule::SetExitCodes(DWORD win32, DWORD specific) {
  std::lock_guard<std::mutex> lock(StatusMutex());
  m_status.dwWin32ExitCode = win32;
  m_status.dwServiceSpecificExitCode = specific;
}

HRESULT CJvServiceQvrModule::PreMessageLoop(int) {
  HRESULT hr = S_OK;
  if (m_bService) {
    // COM settles the process's security once, at the latest when it first needs it, so this has
    // to come before the class objects are registered.
    hr = InitializeSecurity();
    if (FAILED(hr)) return hr;
  }
  // Registered suspended, the classes accept no activation until CoResumeClassObjects below, when
  // the rest of the start is done.
  hr = RegisterClassObjects(CLSCTX_LOCAL_SERVER, REGCLS_MULTIPLEUSE | REGCLS_SUSPENDED);
  if (FAILED(hr)) return hr;
  // S_FALSE means that no class object was registered. Passing it on keeps Run out of the message
  // loop, and with nothing to serve there is no delayed shutdown to watch for.
  if (hr == S_FALSE) {
    m_bDelayShutdown = false;
    return S_FALSE;
  }
  // ServiceMain clears m_bDelayShutdown before Run, so on that path no monitor thread is started.
  if (m_bDelayShutdown && !StartMonitor()) {
    RevokeClassObjects();
    return E_FAIL;
  }
  if (m_bService) {
    bool running = false;
    SERVICE_STATUS status;
    {
      // A stop that came in meanwhile has set stop-pending: nothing is reported then.
      std::lock_guard<std::mutex> lock(StatusMutex());
      if (m_status.dwCurrentState == SERVICE_START_PENDING) {
        m_status.dwCurrentState = SERVICE_RUNNING;
        running = true;
      }
      status = m_status;
    }
    if (running) {
      LogEvent(u"Service started/resumed");
      ::SetServiceStatus(m_hServiceStatus, &status);
      noxhost::NotifySystemd("READY=1");
    }
  }
  hr = CoResumeClassObjects();
  if (FAILED(hr)) {
    // The monitor thread is told to end and given a bounded time, twice m_dwTimeOut, before the
    // classes are revoked.
    if (m_hThread) {
      SetEvent(m_hEventShutdown);
      WaitForSingleObject(m_hThread, m_dwTimeOut * 2);
    }
    RevokeClassObjects();
  }
  // Closing the handle does not end the monitor thread; after a successful start it runs on
  // without it.
  if (m_hThread) CloseHandle(std::exchange(m_hThread, nullptr));
  return hr;
}

// The order here matters: the thread id and message queue come before the control handler, which
// may post to them at once; the status handle comes before the first Report; COM comes before the
// device source and the service that use it.
void CJvServiceQvrModule::ServiceMain(DWORD, LPWSTR*) {
  nox::ScopeLog scope(module_text::kServiceMain);
  if (tssdk::g_logUtil.logger->IsLevelEnabled(qvrlog::kInfo)) {
    const std::string version =
        nox::WideToUtf8(kolva::win32::Module::GetCurrent().GetProductVersion());
    TSSDK_LOG_AT(qvrlog::kInfo, kFile, module_text::kStarting, module_text::kServiceMain,
                 "TessaviewNox %s Starting.", version.c_str());
  }
  try {
    {
      std::lock_guard<std::mutex> lock(StatusMutex());
      m_status.dwCurrentState = SERVICE_START_PENDING;
    }
    // OnStop posts WM_QUIT to this thread.
    m_dwThreadID = GetCurrentThreadId();
    // The thread's message queue exists from here on, so a stop posted early is never lost.
    MSG msg;
    PeekMessageW(&msg, nullptr, WM_USER, WM_USER, PM_NOREMOVE);
    // `this` comes back as HandlerEx's context argument.
    m_hServiceStatus = RegisterServiceCtrlHandlerExW(m_szServiceName, HandlerEx, this);
    if (!m_hServiceStatus) {
      LogEvent(u"Handler not installed");
      return;
    }
    // Registered on the status handle, device changes arrive in HandlerEx as
    // SERVICE_CONTROL_DEVICEEVENT. A failure is not fatal: the handle stays null and OnStop skips
    // it.
    m_hDevNotify =
        RegisterDeviceNotificationW(m_hServiceStatus, &g_filter, DEVICE_NOTIFY_SERVICE_HANDLE);
    {
      std::lock_guard<std::mutex> lock(StatusMutex());
      // Stop is accepted while the start is still pending, which is why PreMessageLoop checks the
      // state before it reports running. Device events need no flag of their own.
      m_status.dwControlsAccepted = SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_POWEREVENT;
    }
    Report(SERVICE_START_PENDING);
    SetExitCodes(0, 0);
    HRESULT hr = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    if (FAILED(hr)) {
      // A failed COM start reports stopped, with the failure as the service's own code.
      SetExitCodes(ERROR_SERVICE_SPECIFIC_ERROR, static_cast<DWORD>(hr));
      LogEvent(u"CoInitializeEx failed");
      Report(SERVICE_STOPPED);
      return;
    }
    m_bComInitialized = true;
    // The video-input devices (the virtual camera driver among them) come from the device layer
    // of this platform; the system device enumerator serves them once registered with this
    // thread's COM, and goes with the service.
    struct VideoInputs {
      VideoInputs() {
        const HRESULT hr = platform::dshow::SetVideoInputSource(platform::ks::CamsimVideoInputs());
        if (FAILED(hr))
          TSSDK_LOG_AT(
              qvrlog::kError, kFile, module_text::kDevicesNotListed, module_text::kServiceMain,
              "The video-input devices cannot be listed: 0x%08X", static_cast<unsigned>(hr));
      }
      ~VideoInputs() { platform::dshow::SetVideoInputSource(nullptr); }
    } videoInputs;
    // Handlers may run while the service is being created. They see null until CreateService has
    // returned, and ignore the device or power event meanwhile.
    m_serviceReady.store(nullptr);
    m_service = CreateService();
    m_serviceReady.store(m_service.get());
    // The camera objects answer from the registry the service fills; cleared once the class
    // objects are revoked, so no late call reaches a registry being emptied.
    nox::com::SetCameraPlatform(&nox::Platform::Instance());
    m_bDelayShutdown = false;
    // Blocks until the WM_QUIT from OnStop, or returns early when PreMessageLoop does not give
    // S_OK. Its result becomes the service's exit code.
    hr = Run(0 /* SW_HIDE */);
    nox::com::SetCameraPlatform(nullptr);
    SetExitCodes(static_cast<DWORD>(hr), 0);
    if (m_bService && m_bComInitialized) CoUninitialize();
    LogEvent(u"Service stopped");
    Report(SERVICE_STOPPED);
  } catch (const std::exception& e) {
    LogEvent(nox::Utf8ToWide(e.what()));
    TSSDK_LOG_TEXT_AT(qvrlog::kError, kFile, module_text::kServiceMainFailed,
                      module_text::kServiceMain, e.what());
    // A failed start, not a clean stop: the tools and systemd see the failure.
    SetExitCodes(ERROR_SERVICE_SPECIFIC_ERROR, static_cast<DWORD>(E_FAIL));
    Report(SERVICE_STOPPED);
  }
}

// The callback given to the service control manager. Standard exceptions are logged and stopped
// here so that they do not unwind into the system's dispatcher; the control then still returns 0.
DWORD CJvServiceQvrModule::HandlerEx(DWORD control, DWORD eventType, LPVOID eventData,
                                     LPVOID context) {
  auto* self = static_cast<CJvServiceQvrModule*>(context);
  try {
    switch (control) {
      case SERVICE_CONTROL_STOP:
        self->OnStop();
        return 0;
      case SERVICE_CONTROL_PAUSE:
      case SERVICE_CONTROL_CONTINUE:
      case SERVICE_CONTROL_INTERROGATE:
      case SERVICE_CONTROL_SHUTDOWN:
        return 0;
      case SERVICE_CONTROL_DEVICEEVENT:
        return self->OnDeviceEvent(eventType, eventData);
      case SERVICE_CONTROL_POWEREVENT:
        return self->SuspendResumeNotificationCalllback(eventType, eventData);
      default:
        self->LogEvent(u"Bad service request");
        return 0;
    }
  } catch (const std::exception& e) {
    TSSDK_LOG_TEXT_AT(qvrlog::kError, kFile, module_text::kHandlerFailed, module_text::kHandler,
                      e.what());
    self->LogEvent(nox::Utf8ToWide(e.what()));
    return 0;
  }
}

// Stop-pending is reported before WM_QUIT is posted. The other way round, the main thread could
// report stopped first and this report would then take the state back. Clearing m_hDevNotify keeps
// a second stop from unregistering it again.
void CJvServiceQvrModule::OnStop() {
  nox::ScopeLog scope(module_text::kOnStop);
  if (m_hDevNotify) UnregisterDeviceNotification(std::exchange(m_hDevNotify, nullptr));
  Report(SERVICE_STOP_PENDING);
  noxhost::NotifySystemd("STOPPING=1");
  PostThreadMessageW(m_dwThreadID, WM_QUIT, 0, 0);
}

// Reads the interface path from the broadcast record and passes arrivals and completed removals to
// the service. Records that are null, too short or of another device type are ignored with 0.
DWORD CJvServiceQvrModule::OnDeviceEvent(DWORD eventType, LPVOID eventData) {
  nox::ScopeLog scope(module_text::kDeviceEvent);
  TSSDK_LOG_AT(qvrlog::kInfo, kFile, module_text::kEventType, module_text::kDeviceEvent,
               "OnDeviceEvent Type: %d", static_cast<int>(eventType));
  const auto* header = static_cast<const DEV_BROADCAST_HDR*>(eventData);
  if (!header || header->dbch_size < sizeof(DEV_BROADCAST_HDR)) return 0;
  if (header->dbch_devicetype != DBT_DEVTYP_DEVICEINTERFACE) return 0;
  constexpr size_t kNameOffset = offsetof(DEV_BROADCAST_DEVICEINTERFACE_W, dbcc_name);
  if (header->dbch_size < kNameOffset) return 0;
  // The name runs to its terminator, never past the size the record gives.
  const auto* name =
      reinterpret_cast<const char16_t*>(static_cast<const BYTE*>(eventData) + kNameOffset);
  // The name starts at offset 28, so a record of 48 bytes has room for (48 - 28) / 2 = 10 units. A
  // record of exactly 28 bytes gives an empty path.
  const size_t room = (header->dbch_size - kNameOffset) / sizeof(char16_t);
  size_t length = 0;
  while (length < room && name[length] != 0) ++length;
  const std::u16string path(name, length);
  const std::string text = nox::WideToUtf8(path);
  TSSDK_LOG_AT(qvrlog::kInfo, kFile, module_text::kEventPath, module_text::kDeviceEvent,
               "OnDeviceEvent: %s", text.c_str());
  nox::IService* service = m_serviceReady.load();
  switch (eventType) {
    case DBT_DEVICEARRIVAL:
      TSSDK_LOG_AT(qvrlog::kInfo, kFile, module_text::kArrival, module_text::kDeviceEvent,
                   "DBT_DEVICEARRIVAL: %s", text.c_str());
      if (service) service->OnConnect(path);
      break;
    case DBT_DEVICEREMOVECOMPLETE:
      TSSDK_LOG_AT(qvrlog::kInfo, kFile, module_text::kRemoveComplete, module_text::kDeviceEvent,
                   "DBT_DEVICEREMOVECOMPLETE: %s", text.c_str());
      if (service) service->OnDisconnect(path);
      break;
    case kDeviceQueryRemove:
      // Only a question: the removal, if it comes, arrives as its own event.
      TSSDK_LOG_AT(qvrlog::kInfo, kFile, module_text::kQueryRemove, module_text::kDeviceEvent,
                   "DBT_DEVICEQUERYREMOVE: %s", text.c_str());
      break;
    default:
      break;
  }
  return 0;
}

// Passes suspend and automatic resume to the service. Other power events return 1 without a call.
// The automatic resume is the one Windows sends on every wake, with or without a user present.
DWORD CJvServiceQvrModule::SuspendResumeNotificationCalllback(DWORD eventType, LPVOID) {
  try {
    TSSDK_LOG_AT(qvrlog::kDebug, kFile, module_text::kPowerEvent, module_text::kPower,
                 "SuspendResumeNotificationCalllback %d", static_cast<int>(eventType));
    nox::IService* service = m_serviceReady.load();
    if (eventType == PBT_APMSUSPEND) {
      if (service) service->OnSuspend();
    } else if (eventType == PBT_APMRESUMEAUTOMATIC) {
      if (service) service->OnResume();
    } else {
      return 1;
    }
    TSSDK_LOG_AT(qvrlog::kDebug, kFile, module_text::kPowerDone, module_text::kPower,
                 "SuspendResumeNotificationCalllback DONE %d", static_cast<int>(eventType));
    return 0;
  } catch (const std::exception& e) {
    TSSDK_LOG_TEXT_AT(qvrlog::kError, kFile, module_text::kPowerFailed, module_text::kPower,
                      e.what());
    LogEvent(nox::Utf8ToWide(e.what()));
    return 0;
  }
}

HRESULT CJvServiceQvrModule::InitializeSecurity() {
  // Execute for Everyone (the transport keeps it to the camera group), owned by the
  // administrators, at packet privacy with identify-level impersonation.
  SID_IDENTIFIER_AUTHORITY world = SECURITY_WORLD_SID_AUTHORITY;
  // The pointers start as null and a failing step just sets hr, so the release at the end frees
  // exactly what was obtained.
  PSID everyone = nullptr;
  PSID administrators = nullptr;
  PACL acl = nullptr;
  HRESULT hr = S_OK;
  SECURITY_DESCRIPTOR descriptor;
  if (!AllocateAndInitializeSid(&world, 1, SECURITY_WORLD_RID, 0, 0, 0, 0, 0, 0, 0, &everyone)) {
    hr = HRESULT_FROM_WIN32(GetLastError());
  } else if (!InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION)) {
    hr = HRESULT_FROM_WIN32(GetLastError());
  } else {
    EXPLICIT_ACCESS_W entry{};
    entry.grfAccessPermissions = COM_RIGHTS_EXECUTE;
    entry.grfAccessMode = SET_ACCESS;
    entry.grfInheritance = NO_INHERITANCE;
    entry.Trustee.TrusteeForm = TRUSTEE_IS_SID;
    entry.Trustee.TrusteeType = TRUSTEE_IS_GROUP;
    // With TRUSTEE_IS_SID this field carries the SID pointer, not a name, hence the cast.
    entry.Trustee.ptstrName = static_cast<LPWSTR>(everyone);
    // This call returns its error code instead of leaving it for GetLastError.
    const DWORD error = SetEntriesInAclW(1, &entry, nullptr, &acl);
    if (error != ERROR_SUCCESS) {
      hr = HRESULT_FROM_WIN32(error);
    } else {
      ConvertStringSidToSidW(u"S-1-5-32-544", &administrators);  // a failure leaves no owner
      // The descriptor keeps pointers to the SID and the list, not copies, so both must stay
      // allocated until CoInitializeSecurity has returned.
      if (!SetSecurityDescriptorOwner(&descriptor, administrators, FALSE) ||
          !SetSecurityDescriptorGroup(&descriptor, administrators, FALSE) ||
          !SetSecurityDescriptorDacl(&descriptor, TRUE, acl, FALSE)) {
        hr = HRESULT_FROM_WIN32(GetLastError());
      } else {
        hr = CoInitializeSecurity(&descriptor, -1, nullptr, nullptr, RPC_C_AUTHN_LEVEL_PKT_PRIVACY,
                                  RPC_C_IMP_LEVEL_IDENTIFY, nullptr,
                                  EOAC_NO_CUSTOM_MARSHAL | EOAC_DISABLE_AAA | EOAC_DYNAMIC_CLOAKING,
                                  nullptr);
      }
    }
  }
  // The release must match the allocator: FreeSid for AllocateAndInitializeSid, LocalFree for the
  // converted SID and the access list.
  if (everyone) FreeSid(everyone);
  if (administrators) LocalFree(administrators);
  if (acl) LocalFree(acl);
  return hr;
}

HRESULT CJvServiceQvrModule::RegisterTypeLib() {
  char16_t path[MAX_PATH];
  const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
  if (length == 0) return HRESULT_FROM_WIN32(GetLastError());
  return tsidl::RegisterServiceTypeLibrary(std::u16string_view(path, length));
}

HRESULT CJvServiceQvrModule::UnRegisterTypeLib() { return tsidl::UnregisterServiceTypeLibrary(); }

// The sink handed over captures this module, so the service must not outlive it; the destructor
// resets the service first.
std::unique_ptr<nox::IService> CJvServiceQvrModule::CreateService() {
  return std::make_unique<nox::Service>(m_camera, ServiceEventLogSink());
}

// Cuts the text to 255 units and also prints it when not running as a service. Entries are written
// as informational, failures included.
void CJvServiceQvrModule::LogEvent(const std::u16string& text) {
  const std::u16string entry = text.substr(0, kEventTextLength);
  if (!m_bService) std::printf("%s\n", nox::WideToUtf8(entry).c_str());
  ServiceEventLogSink()(entry, EVENTLOG_INFORMATION_TYPE);
}

// Opens and closes the event source for each entry, so no handle is kept between calls. If the
// source cannot be opened, the entry is dropped silently.
nox::EventLogFunction CJvServiceQvrModule::ServiceEventLogSink() {
  return [this](std::u16string text, WORD eventType) {
    HANDLE source = RegisterEventSourceW(nullptr, m_szServiceName);
    if (!source) return;
    LPCWSTR strings[] = {text.c_str()};
    ReportEventW(source, eventType, 0, 0, nullptr, 1, 0, strings, nullptr);
    DeregisterEventSource(source);
  };
}

MultiCamServiceModule::MultiCamServiceModule(const std::shared_ptr<nox::ICamera>& camera)
    : CJvServiceQvrModule(camera), m_multiCamera(camera) {}

// Runs before the base destructor, so this reference to the camera goes first and the base's
// m_camera still holds it while the camera platform is cleared.
MultiCamServiceModule::~MultiCamServiceModule() { m_multiCamera.reset(); }
