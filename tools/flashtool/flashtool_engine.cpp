/*
 * Checks, burns, resets and recovers the camera's firmware, pausing the camera service around a
 * burn. Work flows return the tool's own result codes, while m_lastStatus keeps the library's
 * status for GetLastStatus and for later decisions. WFFlashtool reads the image's version, then
 * the camera's, checks the OEM id and the version order, and hands over to inDoFlashtool, which
 * WFRecovery also ends in. The reads land in m_FWFileInfo and m_verInfo, where the comparison and
 * the OEM check look, so they have to come first. Recovery depends on an earlier InitCamera having
 * left 1280 in m_lastStatus.
 */
#include "tools/flashtool/flashtool_engine.h"

#include <cstdio>
#include <cstring>
#include <memory>

#include "platform/scm/winsvc.h"
#include "platform/win32/clock.h"
#include "platform/win32/files.h"
#include "platform/win32/synch.h"
#include "platform/win32/threads.h"
#include "platform/win32/version.h"
#include "service/common/win32_helpers.h"
#include "tools/flashtool/tool_log.h"
#include "tools/flashtool/vendor_controls.h"

// The same version stands here four times, twice as numbers and twice as text; a version change
// has to touch all four.
TS_VERSION_RESOURCE(u"FlashtoolEngine.dll",
                    {{1, 4, 27, 0},
                     {1, 4, 27, 0},
                     {{u"FileVersion", u"1.4.27.0"}, {u"ProductVersion", u"1.4.27.0"}}});

namespace {

constexpr int kInfo = 1;
constexpr int kError = 50;
constexpr const char16_t* kServiceName = u"TessaviewNox";

// Closes its handle at the end of the scope, so early returns need no cleanup. Pass it by
// reference, as OpenService does: a copy would close the same handle a second time.
struct ScHandle {
  SC_HANDLE handle = nullptr;
  ~ScHandle() {
    if (handle != nullptr) CloseServiceHandle(handle);
  }
};

// The manager and the service, both with full access; false when the service cannot be opened.
bool OpenService(ScHandle& manager, ScHandle& service) {
  manager.handle = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
  if (manager.handle == nullptr) return false;
  service.handle = OpenServiceW(manager.handle, kServiceName, SERVICE_ALL_ACCESS);
  return service.handle != nullptr;
}

// Polls the service every kServicePollMs on the platform clock until it reports `state`; false
// when a query fails or kServiceWaitMs pass first.
bool WaitForState(SC_HANDLE service, DWORD state) {
  // The state is tested before the deadline, so a service that gets there during the last sleep
  // still counts. At 100 ms a poll, 30000 ms allow about 300 queries.
  platform::Deadline deadline = platform::Deadline::FromMs(CFlashtool::kServiceWaitMs);
  for (;;) {
    SERVICE_STATUS status{};
    if (!QueryServiceStatus(service, &status)) return false;
    if (status.dwCurrentState == state) return true;
    if (!deadline.Left()) return false;
    Sleep(CFlashtool::kServicePollMs);
  }
}

// The library's event callback while a reset waits: the camera is connected (again).
void OnCameraEvent(Zanto::TZANTOEventDetails* event) {
  // Context is the event handle that ResetCameraAndWaitForIt registered with the callback; other
  // event types leave the wait untouched.
  if (event && event->EventType == Zanto::DeviceConnected && event->Context) {
    SetEvent(static_cast<HANDLE>(event->Context));
  }
}

}  // namespace

CFlashtool::CFlashtool() = default;

CFlashtool::CFlashtool(std::u16string vendorControlFile)
    : m_vendorControlFile(std::move(vendorControlFile)) {}

CFlashtool::~CFlashtool() {
  // The event is made by the first reset, so it is still null in an engine that never reset the
  // camera.
  if (m_cameraBack) CloseHandle(m_cameraBack);
}

int CFlashtool::ResetCameraAndWaitForIt() {
  // A manual-reset event stays signaled once set, so a signal left from an earlier reset must be
  // cleared, or the wait below would end before the camera has returned.
  if (!m_cameraBack) m_cameraBack = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (m_cameraBack) ResetEvent(m_cameraBack);
  // Registered before the reset, so that an arrival that follows it at once is not missed.
  const bool watching =
      m_cameraBack && m_zantoDll.RegisterEventCallback(&OnCameraEvent, m_cameraBack) == 0;
  int status = m_zantoDll.CameraHWReset();
  // There is no wait after a failed reset, nor when the event or its registration could not be
  // had; the reset's own status is then the answer.
  if (status == 0 && watching &&
      WaitForSingleObject(m_cameraBack, kCameraReturnMs) != WAIT_OBJECT_0) {
    FLASHTOOL_LOG(kError, "The camera did not come back after its reset");
    status = Zanto::zantoDeviceNotConnected;
  }
  // Also reached after a timeout, and with the same callback and context pair that was registered.
  // The handle stays open for the next reset.
  if (watching) m_zantoDll.UnRegisterEventCallback(&OnCameraEvent, m_cameraBack);
  return status;
}

void CFlashtool::Init(void (*progress)(int, int)) {
  FLASHTOOL_TRACE();
  m_progressCallback = progress;
  // The records have to stay plain data for this to be valid. Clearing m_lastStatus also forgets a
  // recovery status, so Init belongs before InitCamera and not between it and WFRecovery.
  std::memset(&m_FWFileInfo, 0, sizeof(m_FWFileInfo));
  std::memset(&m_verInfo, 0, sizeof(m_verInfo));
  m_lastStatus = 0;
}

int CFlashtool::SetLogDirectory(std::u16string directory) {
  // Kept even when the log cannot be opened; InitCamera later passes the same directory to the
  // library.
  m_logDirectory = std::move(directory);
  const int opened = ToolLog::Instance().Open(1, m_logDirectory.c_str());
  if (opened == -2) return FlashtoolResult::kInvalidLogPath;
  if (opened == -1) return FlashtoolResult::kLogFileFailed;
  return 0;
}

int CFlashtool::InitCamera() {
  FLASHTOOL_TRACE();
  m_lastStatus = m_zantoDll.InitCamera(Zanto::TStreamType(2), true);
  // Without a directory the library would make its folder at the file system's root.
  if (!m_logDirectory.empty()) {
    m_zantoDll.SetLogLevel(Zanto::TLogLevel(1), m_logDirectory.c_str());
  }
  // The caller gets one code for every kind of open failure; the cause stays in m_lastStatus,
  // where inDoFlashtool and WFRecovery look for 1280, the recovery mode.
  if (m_lastStatus != 0) {
    FLASHTOOL_EMIT(kError, "CZANTO_DLL::InitCamera() failed, error code: %d", m_lastStatus);
    return FlashtoolResult::kInitCameraFailed;
  }
  // Runs while the camera is open, because it reads from it. Its failures are only reported and do
  // not change the result.
  SaveDefaultVendorControlSet();
  return 0;
}

int CFlashtool::CloseCamera() {
  FLASHTOOL_TRACE();
  return m_zantoDll.CloseCamera(Zanto::TStreamType(2));
}

int CFlashtool::WFConnectionCheck() {
  FLASHTOOL_TRACE();
  const int result = InitCamera();
  if (result == 0) CloseCamera();
  return result;
}

int CFlashtool::inGetVersions() {
  FLASHTOOL_TRACE();
  const int opened = InitCamera();
  // A camera that did not open is not closed here; past this point both outcomes reach
  // CloseCamera.
  if (opened != 0) return opened;
  m_lastStatus =
      m_zantoDll.GetRevision(m_verInfo.fwRevision, m_verInfo.dllRevision, m_verInfo.hwRevision);
  int result = 0;
  if (m_lastStatus != 0) {
    FLASHTOOL_EMIT(kError, "CZANTO_DLL::GetRevision() failed, error code: %d \n", m_lastStatus);
    result = FlashtoolResult::kCameraFailure;
  } else {
    m_cameraVersionRead = true;
  }
  CloseCamera();
  return result;
}

int CFlashtool::WFPrintVersion() {
  FLASHTOOL_TRACE();
  return inGetVersions();
}

int CFlashtool::WFHelp() {
  FLASHTOOL_TRACE();
  return 0;
}

int CFlashtool::inGetFWFileInfo() {
  FLASHTOOL_TRACE();
  m_lastStatus = m_zantoDll.GetAttachedFirmwareVersionNumber(m_FWFileInfo.major, m_FWFileInfo.minor,
                                                             m_FWFileInfo.build);
  if (m_lastStatus != 0) {
    FLASHTOOL_EMIT(kError,
                   "CZANTO_DLL::GetAttachedFirmwareVersionNumber() failed, error code: %d \n",
                   m_lastStatus);
    // Status 1010 is told apart as a bad image; any other failure is reported as a camera failure.
    return m_lastStatus == 1010 ? FlashtoolResult::kBadImageFile : FlashtoolResult::kCameraFailure;
  }
  return 0;
}

CompareFWVersions CFlashtool::inCompareFWRevision() {
  FLASHTOOL_TRACE();
  const Zanto::FWRevisionInfo& f = m_FWFileInfo;
  const Zanto::FWRevisionInfo& c = m_verInfo.fwRevision;
  const int32_t file[] = {f.major, f.minor, f.build, f.revision};
  const int32_t camera[] = {c.major, c.minor, c.build, c.revision};
  // The first differing part decides, from major down to revision. File 5.2.14 against camera
  // 5.3.1 stops at the minor number, 2 < 3, and asks for a downgrade although the build 14 is the
  // higher one.
  for (int i = 0; i < 4; ++i) {
    if (file[i] != camera[i])
      return file[i] < camera[i] ? FW_DOWNGRADE_REQUIRED : FW_UPDATE_REQUIRED;
  }
  return FW_VERSIONS_SAME;
}

int CFlashtool::WFCompareVersions() {
  FLASHTOOL_TRACE();
  int result = inGetFWFileInfo();
  if (result != 0) return result;
  result = inGetVersions();
  if (result != 0) return result;
  // The comparison gives 0, 1 or 2 and the reads above fail with negative codes, so one int can
  // carry both.
  return inCompareFWRevision();
}

bool CFlashtool::inCheckOEMId(Zanto::OEMInfo request) {
  FLASHTOOL_TRACE();
  // Uses the hardware record of the last inGetVersions, which must have succeeded first. The
  // camera's id is taken as unsigned, so a set top bit is not read as a sign.
  return request.OemId == static_cast<uint32_t>(m_verInfo.hwRevision.oemId);
}

int CFlashtool::validatedOEMId(Zanto::OEMInfo request) {
  FLASHTOOL_TRACE();
  const int result = inGetVersions();
  if (result != 0) return result;
  if (!inCheckOEMId(request)) {
    FLASHTOOL_EMIT(kError, "inCheckOEMId() failed\n");
    return FlashtoolResult::kOemIdMismatch;
  }
  return 0;
}

int CFlashtool::WFFlashtool(Zanto::OEMInfo request, bool force, bool confirmed) {
  FLASHTOOL_TRACE();
  // The image is read first, so a bad one ends the work flow before the camera is opened.
  int result = inGetFWFileInfo();
  if (result != 0) return result;
  result = inGetVersions();
  if (result != 0) return result;
  if (!inCheckOEMId(request)) {
    FLASHTOOL_EMIT(kInfo, "inCheckOEMId() failed\n");
    return FlashtoolResult::kOemIdMismatch;
  }
  // With force set, neither the version order nor the question applies, and `confirmed` has no
  // effect.
  if (!force) {
    const int compared = WFCompareVersions();
    if (compared == FW_VERSIONS_SAME) return FlashtoolResult::kSameVersion;
    if (compared == FW_DOWNGRADE_REQUIRED) return FlashtoolResult::kDowngradeNotForced;
    if (!confirmed) {
      FLASHTOOL_EMIT(kInfo, "Are you sure you want to burn the new FW image? 'y' or 'n'\n");
      char answer = 0;
      // The blank in the format skips white space, such as a newline still waiting in the input.
      // Only a lower-case 'y' goes on; any other character or the end of input counts as a
      // refusal.
      if (std::scanf(" %c", &answer) == 1 && answer == 'y') {
        FLASHTOOL_LOG(kInfo, "User confirmed");
      } else {
        FLASHTOOL_EMIT(kInfo, "Exit firmware update\n");
        return FlashtoolResult::kNoConfirmation;
      }
    }
  }
  return inDoFlashtool(request, true);
}

int CFlashtool::inDoFlashtool(Zanto::OEMInfo request, bool readDefaultOemData) {
  FLASHTOOL_TRACE();
  {
    const std::string text = "readDefaultOemData " + std::to_string(readDefaultOemData ? 1 : 0);
    FLASHTOOL_LOG(kInfo, text.c_str());
  }
  // False also means that the service was not running. It is then not started after the burn, so
  // it is left as it was found.
  if (!inStopNoxService()) {
    FLASHTOOL_EMIT(kInfo, "inStopNoxService() failed\n");
    m_serviceStopped = false;
  } else {
    m_serviceStopped = true;
  }
  int result = InitCamera();
  // InitCamera reports failure for a camera in recovery mode too, but such a camera can still be
  // burned, so only other statuses end here. The failure code then stays in `result`, and a
  // stopped service is still restarted below.
  if (result != 0 && m_lastStatus != 1280) {
    // Not even recovery mode: nothing to burn.
  } else {
    // Drops the -3 that InitCamera returns in recovery mode.
    result = 0;
    bool burn = true;
    // WFFlashtool takes the vendor controls from the camera. Recovery passes false, because its
    // request was already filled from the vendor-control file or the defaults.
    if (readDefaultOemData) {
      m_lastStatus = m_zantoDll.ReadDefaultVendorControlSet(request);
      Zanto::RangeF32 range{};
      float step = 0, defaultValue = 0;
      bool autoCapable = false;
      // A failed query leaves range and default undefined: the stored exposure then stays.
      if (m_zantoDll.QueryPropertyInfo(Zanto::Property(1), range, step, defaultValue,
                                       autoCapable) == 0) {
        // An exposure outside the camera's range is replaced by the property's default, not moved
        // to the nearer limit: with a range of 1 to 100 and a default of 30, a stored 500 becomes
        // 30.
        const float exposure = static_cast<float>(request.UvcExposureTimeAbsoluteControl);
        if (exposure < range.min || exposure > range.max) {
          request.UvcExposureTimeAbsoluteControl = static_cast<int32_t>(defaultValue);
        }
      }
      // This is still the status of ReadDefaultVendorControlSet; the property query's status is
      // not stored.
      if (m_lastStatus != 0) {
        FLASHTOOL_EMIT(kError, "Faild to read OEM Info.  It will be reset if FW UPdate succeeds\n");
        result = FlashtoolResult::kReadOemInfoFailed;
        burn = false;
      } else {
        FLASHTOOL_EMIT(kInfo, "oemId %d:", static_cast<int32_t>(request.OemId));
      }
    }
    if (burn) {
      // From here on the versions read before are the camera's from before the burn.
      m_cameraVersionRead = false;
      // Any nonzero value would do: it lets the loop start. The loop ends at the first success or
      // after three attempts, and the last attempt's status is the one reported.
      m_lastStatus = 1000;
      for (int attempt = 0; attempt < 3 && m_lastStatus != 0; ++attempt) {
        m_lastStatus = m_zantoDll.UpdateFirmware(m_progressCallback, request);
      }
      if (m_lastStatus != 0) {
        FLASHTOOL_EMIT(kError, "CZANTO_DLL::UpdateFirmware() failed, error code: %d \n",
                       m_lastStatus);
        result = FlashtoolResult::kCameraFailure;
      } else {
        // The service, once running again, holds the camera: the new versions the report shows
        // are read now, with the camera back from the download and still ours. A read that fails
        // says so, and the report then says the version could not be read instead of showing the
        // one from before the burn. The status stays the burn's.
        VersionInfoPrint fresh{};
        const int read =
            m_zantoDll.GetRevision(fresh.fwRevision, fresh.dllRevision, fresh.hwRevision);
        if (read == 0) {
          m_verInfo = fresh;
          m_cameraVersionRead = true;
        } else {
          FLASHTOOL_EMIT(kError, "CZANTO_DLL::GetRevision() failed, error code: %d \n", read);
        }
        Sleep(2000);
        m_lastStatus = ResetCameraAndWaitForIt();
        if (m_lastStatus != 0) {
          FLASHTOOL_EMIT(kError, "CZANTO_DLL::CameraHWReset() failed, error code: %d \n",
                         m_lastStatus);
          result = FlashtoolResult::kCameraFailure;
        }
      }
    }
    CloseCamera();
  }
  // The restart comes after CloseCamera, so the service finds the camera released. A failed
  // restart replaces an earlier result, for example -4 by -7, while m_lastStatus still holds the
  // library's status.
  if (m_serviceStopped && !inStartNoxService()) {
    FLASHTOOL_EMIT(kInfo, "inStartNoxService() failed\n");
    result = FlashtoolResult::kServiceStartFailed;
  }
  return result;
}

int CFlashtool::inDoFlashtoolRecover() {
  FLASHTOOL_TRACE();
  return inDoFlashtool(LoadDefaultVendorControlSet(), false);
}

int CFlashtool::WFRecovery() {
  FLASHTOOL_TRACE();
  // Tests the status left by an earlier call on this engine and does not open the camera itself,
  // so an InitCamera that ended in 1280 has to come before it.
  if (m_lastStatus != 1280) {
    FLASHTOOL_LOG(kError, "zanto not in recovery mode");
    return FlashtoolResult::kNotInRecovery;
  }
  FLASHTOOL_EMIT(kInfo, "Camera is in recovery mode\n");
  return inDoFlashtoolRecover();
}

int CFlashtool::WFReset() {
  FLASHTOOL_TRACE();
  m_lastStatus = ResetCameraAndWaitForIt();
  if (m_lastStatus != 0) {
    FLASHTOOL_EMIT(kInfo, "CZANTO_DLL::CameraHWReset() failed, error code: %d \n", m_lastStatus);
    return FlashtoolResult::kCameraFailure;
  }
  return 0;
}

void CFlashtool::get_m_FWFileInfo(Zanto::FWRevisionInfo& info) {
  FLASHTOOL_TRACE();
  info = m_FWFileInfo;
}

void CFlashtool::get_m_verInfo(VersionInfoPrint& info) {
  FLASHTOOL_TRACE();
  info = m_verInfo;
}

int CFlashtool::GetLastStatus() { return m_lastStatus; }

bool CFlashtool::inStopNoxService() {
  FLASHTOOL_TRACE();
  FLASHTOOL_EMIT(kInfo, "enter inStopNoxService() \n");
  ScHandle manager, service;
  if (!OpenService(manager, service)) return false;
  SERVICE_STATUS status{};
  // A service already stopped gives false, which tells inDoFlashtool that there is nothing to
  // restart.
  if (!QueryServiceStatus(service.handle, &status) || status.dwCurrentState == SERVICE_STOPPED) {
    return false;
  }
  // A service already on its way down gets no second stop request, only the wait. The start below
  // treats a pending start the same way.
  if (status.dwCurrentState != SERVICE_STOP_PENDING &&
      !ControlService(service.handle, SERVICE_CONTROL_STOP, &status)) {
    return false;
  }
  return WaitForState(service.handle, SERVICE_STOPPED);
}

bool CFlashtool::inStartNoxService() {
  FLASHTOOL_TRACE();
  FLASHTOOL_EMIT(kInfo, "enter restratNoxService() \n");
  ScHandle manager, service;
  if (!OpenService(manager, service)) return false;
  SERVICE_STATUS status{};
  if (!QueryServiceStatus(service.handle, &status)) return false;
  // Already running again (someone else started it): the service is back, as the burn wanted.
  if (status.dwCurrentState == SERVICE_RUNNING) return true;
  if (status.dwCurrentState != SERVICE_START_PENDING &&
      !StartServiceW(service.handle, 0, nullptr)) {
    FLASHTOOL_LOG(kError, "Service did not start up again");
    return false;
  }
  return WaitForState(service.handle, SERVICE_RUNNING);
}

std::u16string CFlashtool::GetVendorControlFilePath() {
  if (!m_vendorControlFile.empty()) return m_vendorControlFile;
  return kolva::win32::Module::GetCurrent().GetFolder() + u"\\ControlsVendor.xml";
}

void CFlashtool::SaveDefaultVendorControlSet() {
  FLASHTOOL_TRACE();
  const std::u16string path = GetVendorControlFilePath();
  // An existing file is never overwritten: it holds the controls saved by the first successful
  // open, which recovery reads back when the camera may no longer supply them.
  if (GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES) return;
  Zanto::OEMInfo info;
  SetDefaultOEMInfo(info);
  const int status = m_zantoDll.ReadDefaultVendorControlSet(info);
  if (status != 0) {
    FLASHTOOL_EMIT(kInfo, "Faild to read OEM Info: %d\n", status);
    return;
  }
  try {
    WriteControlsVendorFile(path, ToControlsVendorData(info));
  } catch (const std::exception& e) {
    // The exception ends here, so a folder that cannot be written to does not make InitCamera
    // fail.
    FLASHTOOL_EMIT(kError, "Saving ControlsVendor.xml failed: %s\n", e.what());
  }
}

Zanto::OEMInfo CFlashtool::LoadDefaultVendorControlSet() {
  FLASHTOOL_TRACE();
  Zanto::OEMInfo info;
  SetDefaultOEMInfo(info);
  try {
    info = FromControlsVendorData(ReadControlsVendorFile(GetVendorControlFilePath()));
  } catch (const std::exception& e) {
    FLASHTOOL_EMIT(kError,
                   "Failed reading Controls Vendor values: %s. Default values will be used.\n",
                   e.what());
    // A missing or unreadable file does not stop a recovery; the caller gets the complete default
    // set.
    SetDefaultOEMInfo(info);
  }
  return info;
}

extern "C" {

IFlashtool* createFlashtoolClassInstance() { return new CFlashtool(); }

// IFlashtool's destructor is protected and not virtual, so the delete has to go through
// CFlashtool. The pointer must therefore come from createFlashtoolClassInstance and not from
// another implementation.
void destroyFlashtoolClassInstance(IFlashtool* engine) { delete static_cast<CFlashtool*>(engine); }
}
