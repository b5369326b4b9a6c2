/*
 * Keeps one capture device in the Platform registry in step with the hardware. OnConnect and
 * OnDisconnect sort paths into virtual-driver and camera events and queue a task for each; the
 * camera tasks ask AllCamerasExist what is present, then go through PlatformInit or
 * PlatformDeinit. m_mutex guards the device, the counters and m_suspendResumeState; the driver
 * bridge has its own mutex, taken second when both are held. From a suspend until the resume
 * window ends the device stays registered, and the watchdog then settles whether it remains.
 */
#include "service/host/service.h"

#include <exception>
#include <utility>

#include "platform/win32/threads.h"
#include "core/logging/log_utils.h"
#include "service/host/device_platform.h"
#include "service/common/scope_log.h"
#include "service/common/text.h"

namespace nox {

namespace {

const char* TrueFalse(bool value) { return value ? "true" : "false"; }

std::u16string DeviceIdOf(const _DeviceBaseInfo& info) {
  size_t length = 0;
  while (length < sizeof info.did / sizeof info.did[0] && info.did[length] != 0) ++length;
  return std::u16string(reinterpret_cast<const char16_t*>(info.did), length);
}

}  // namespace

Service::Service(const std::shared_ptr<ICamera>& camera, const EventLogFunction& eventLog)
    : m_dispatcher(std::make_unique<Dispatcher>()),
      m_camera(camera),
      m_cameraWrapper(m_camera->CreateCameraWrapper()),
      m_eventLog(eventLog) {
  ScopeLog scope(__PRETTY_FUNCTION__);
  std::lock_guard<std::mutex> lock(m_mutex);
  if (std::shared_ptr<IHardwareWrapper> hardware = m_camera->AllCamerasExist()) {
    PlatformInit(std::move(hardware));
    m_disconnectCounter = 0;
  } else {
    // The first arrival then initialises the platform.
    m_disconnectCounter = 1;
  }
}

Service::~Service() {
  // The tasks end first: one still running (a watchdog, an arrival) may register a device, which
  // must not stay in the process-wide registry once the service has gone.
  m_dispatcher.reset();
  try {
    Platform::Instance().RemoveAllDevices();
  } catch (const std::exception& e) {
    TSSDK_LOG_TEXT(qvrlog::kError, e.what());
  }
}

// Callers hold m_mutex, which is not recursive, so nothing called from here may lock it again on
// this thread. Outside a suspend, an existing device makes this a no-op.
void Service::PlatformInit(std::shared_ptr<IHardwareWrapper> hardware) {
  ScopeLog scope(__PRETTY_FUNCTION__);
  if (m_captureDevice && !m_suspendResumeState) return;
  TSSDK_LOG(qvrlog::kDebug, "Platform Init Start!!");
  m_cameraWrapper->Reinitialize(hardware);
  // A device from before the suspend is still registered, so only its wrapper gets the new
  // hardware and its streams restart. The restart is queued because ResumeStreamsTask locks
  // m_mutex, which is held here.
  if (m_suspendResumeState) {
    m_dispatcher->Dispatch([this] { ResumeStreamsTask(); });
    return;
  }
  LogIsMatchingFWVersion();
  m_captureDevice = std::make_shared<CaptureDevice>(m_cameraWrapper, m_camera);
  Platform::Instance().AddDevice(m_captureDevice);
  const _DeviceBaseInfo pld = hardware->QueryPldBuffer();
  m_driver.VirtualDriverInit(m_captureDevice, static_cast<uint32_t>(pld.panel));
}

void Service::PlatformDeinit() {
  ScopeLog scope(__PRETTY_FUNCTION__);
  if (!m_captureDevice) return;
  TSSDK_LOG(qvrlog::kDebug, "m_suspendResumeState = %s.", TrueFalse(m_suspendResumeState));
  // A camera that vanishes during a suspend may come back, so device and bridge stay.
  // StartResumedWatchdog clears the flag and calls again if the cameras are still absent.
  if (m_suspendResumeState) return;
  m_driver.VirtualDriverDeinit();
  const std::u16string id = DeviceIdOf(m_captureDevice->GetDeviceInfo());
  Platform::Instance().RemoveDevice([&id](std::shared_ptr<CaptureDevice>& device) {
    return DeviceIdOf(device->GetDeviceInfo()) == id;
  });
  m_captureDevice.reset();
}

void Service::LogIsMatchingFWVersion() {
  ScopeLog scope(__PRETTY_FUNCTION__);
  try {
    std::string expected;
    std::string actual;
    if (!m_cameraWrapper->QueryFirmwareVersion(expected, actual)) {
      const std::string text =
          "FW Version Mismatch. Expected Version:" + expected + " Actual Version: " + actual;
      TSSDK_LOG_TEXT(qvrlog::kError, text);
      // Caught below, so a mismatch without an event-log function ends as a log entry and
      // initialisation goes on.
      if (!m_eventLog) throw std::bad_function_call();
      m_eventLog(Utf8ToWide(text), 1);
    } else {
      TSSDK_LOG_TEXT(qvrlog::kInfo, "FW Version Matches. Expected Version:" + expected +
                                        " Actual Version: " + actual);
    }
  } catch (const std::exception& e) {
    TSSDK_LOG_TEXT(qvrlog::kError, e.what());
  }
}

void Service::Driver::VirtualDriverInit(const std::shared_ptr<CaptureDevice>& device,
                                        uint32_t panel) {
  ScopeLog scope(__PRETTY_FUNCTION__);
  std::lock_guard<std::mutex> lock(m_mutex);
  if (!device || device->DeviceModel() != QVRCapture::DEVICE_MODEL_M410) return;
  TSSDK_LOG(qvrlog::kDebug, "Creating bridgeU for driver with ZANTO");
  try {
    std::shared_ptr<CJvBridgeU> bridge = MakeVirtualDriverBridge(*device, panel);
    // The new bridge exists before the old one is dropped: if making it throws, the previous
    // bridge stays. The old one is released with the mutex still held.
    std::swap(m_bridge, bridge);
  } catch (const std::exception& e) {
    TSSDK_LOG(qvrlog::kDebug, "Failed Creating bridgeU for driver");
    TSSDK_LOG_TEXT(qvrlog::kError, e.what());
  }
}

void Service::Driver::VirtualDriverDeinit() {
  ScopeLog scope(__PRETTY_FUNCTION__);
  std::lock_guard<std::mutex> lock(m_mutex);
  TSSDK_LOG(qvrlog::kDebug, "Remove bridgeU for driver");
  m_bridge.reset();
}

// Keeps the low byte of each code unit and upper-cases a to z, so "root#media" becomes
// "ROOT#MEDIA" and matches. The word may stand anywhere in the path.
bool Service::Driver::IsVirtualDriverPath(std::u16string path) {
  std::string narrow;
  narrow.reserve(path.size());
  for (char16_t c : path) {
    char b = static_cast<char>(c & 0xFF);
    if (b >= 'a' && b <= 'z') b = static_cast<char>(b - 'a' + 'A');
    narrow.push_back(b);
  }
  return narrow.find("ROOT") != std::string::npos;
}

bool Service::Driver::HasBridgeForTesting() {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_bridge != nullptr;
}

void Service::OnConnect(std::u16string devicePath) {
  if (Driver::IsVirtualDriverPath(devicePath)) {
    m_dispatcher->Dispatch([this] { VirtualDriverArrivalTask(); });
  } else if (m_camera->IsCameraDevicePath(devicePath)) {
    m_dispatcher->Dispatch([this] { CameraArrivalTask(); });
  }
}

void Service::OnDisconnect(std::u16string devicePath) {
  ScopeLog scope(__PRETTY_FUNCTION__);
  if (Driver::IsVirtualDriverPath(devicePath)) {
    m_dispatcher->Dispatch([this] { VirtualDriverRemovalTask(); });
  } else if (m_camera->IsCameraDevicePath(devicePath)) {
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      // Counted here rather than in the task, so that an arrival task running before the removal
      // task already sees the disconnect.
      ++m_disconnectCounter;
    }
    m_dispatcher->Dispatch([this] { CameraRemovalTask(); });
  }
}

void Service::OnSuspend() {
  ScopeLog scope(__PRETTY_FUNCTION__);
  try {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Counter and flag change before the streams pause, so they hold even if PauseStreams throws.
    ++m_suspendCounter;
    m_suspendResumeState = true;
    if (m_captureDevice) m_captureDevice->PauseStreams();
  } catch (const std::exception& e) {
    TSSDK_LOG_TEXT(qvrlog::kWarn, e.what());
  }
}

void Service::OnResume() {
  ScopeLog scope(__PRETTY_FUNCTION__);
  std::lock_guard<std::mutex> lock(m_mutex);
  // The watchdog compares this copy with the counter after its sleep. Suspend (1), resume (copy
  // 1), suspend (2): the first watchdog finds 1 < 2 and leaves; the next resume copies 2, and its
  // watchdog acts unless another suspend follows.
  const int64_t count = m_suspendCounter;
  m_dispatcher->Dispatch([this, count] { StartResumedWatchdog(count); });
  m_dispatcher->Dispatch([this] { ResumeStreamsTask(); });
}

void Service::StartResumedWatchdog(int64_t suspendCount) {
  ScopeLog scope(__PRETTY_FUNCTION__);
  // Sleeps before taking m_mutex, so arrivals, removals and a new suspend can proceed during the
  // window.
  Sleep(kResumeWindowMs);
  std::lock_guard<std::mutex> lock(m_mutex);
  TSSDK_LOG(qvrlog::kDebug, "StartResumedWatchdog elapsed.");
  // A suspend came after the resume that posted this watchdog: its own watchdog decides.
  if (suspendCount < m_suspendCounter) return;
  // Must be cleared first: otherwise PlatformInit would only restart streams and PlatformDeinit
  // would return without removing the device.
  m_suspendResumeState = false;
  if (std::shared_ptr<IHardwareWrapper> hardware = m_camera->AllCamerasExist()) {
    PlatformInit(std::move(hardware));
    m_captureDevice->Resumed();
  } else {
    PlatformDeinit();
  }
}

void Service::ResumeStreamsTask() {
  ScopeLog scope(__PRETTY_FUNCTION__);
  try {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_captureDevice) m_captureDevice->ResumeStreams();
  } catch (const std::exception& e) {
    TSSDK_LOG_TEXT(qvrlog::kError, e.what());
    if (m_eventLog) m_eventLog(Utf8ToWide(e.what()), 4);
  }
}

void Service::CameraArrivalTask() {
  ScopeLog scope(__PRETTY_FUNCTION__);
  try {
    std::lock_guard<std::mutex> lock(m_mutex);
    std::shared_ptr<IHardwareWrapper> hardware = m_camera->AllCamerasExist();
    TSSDK_LOG(qvrlog::kDebug,
              "cameraExists %s ( m_suspendResumeState = %s, m_connectCounter = %lld, "
              "m_disconnectCounter = %lld ).",
              TrueFalse(hardware != nullptr), TrueFalse(m_suspendResumeState),
              static_cast<long long>(m_connectCounter),
              static_cast<long long>(m_disconnectCounter));
    // Lets one arrival through per batch of disconnects. Started without cameras, the counters are
    // 0 and 1: the first complete arrival sets m_connectCounter to 1 and initialises, and a second
    // finds 1 < 1 false and is ignored. An arrival while some camera is missing leaves the
    // counters alone, so a later one still qualifies.
    if (hardware && m_connectCounter < m_disconnectCounter) {
      m_connectCounter = m_disconnectCounter;
      PlatformInit(std::move(hardware));
    }
  } catch (const std::exception& e) {
    TSSDK_LOG_TEXT(qvrlog::kError, e.what());
  }
}

void Service::CameraRemovalTask() {
  ScopeLog scope(__PRETTY_FUNCTION__);
  try {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Checks the hardware present now rather than trusting the event, so cameras that are all back
    // by this time keep their device.
    if (!m_camera->AllCamerasExist()) PlatformDeinit();
  } catch (const std::exception& e) {
    TSSDK_LOG_TEXT(qvrlog::kError, e.what());
  }
}

void Service::VirtualDriverArrivalTask() {
  ScopeLog scope(__PRETTY_FUNCTION__);
  try {
    std::lock_guard<std::mutex> lock(m_mutex);
    std::shared_ptr<IHardwareWrapper> hardware = m_camera->AllCamerasExist();
    if (!hardware) return;
    const _DeviceBaseInfo pld = hardware->QueryPldBuffer();
    // The device may still be null here; VirtualDriverInit then returns, and PlatformInit asks for
    // the bridge once it has made the device.
    m_driver.VirtualDriverInit(m_captureDevice, static_cast<uint32_t>(pld.panel));
  } catch (const std::exception& e) {
    TSSDK_LOG_TEXT(qvrlog::kError, e.what());
  }
}

void Service::VirtualDriverRemovalTask() {
  ScopeLog scope(__PRETTY_FUNCTION__);
  try {
    // Needs only the driver's own mutex, as it touches no field guarded by m_mutex.
    m_driver.VirtualDriverDeinit();
  } catch (const std::exception& e) {
    TSSDK_LOG_TEXT(qvrlog::kError, e.what());
  }
}

Service::State Service::StateForTesting() {
  std::lock_guard<std::mutex> lock(m_mutex);
  return {m_captureDevice != nullptr, m_suspendResumeState, m_suspendCounter, m_connectCounter,
          m_disconnectCounter};
}

std::shared_ptr<CaptureDevice> Service::DeviceForTesting() {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_captureDevice;
}

}  // namespace nox
