/*
 * Opens, configures, streams and powers down the colour and depth parts of one camera through
 * Media Foundation. Opening a part creates its device, then an extension unit on that device's
 * media source, then registers the error event. An ordinary close flushes the reader but keeps the
 * device and arms a timer; the later power-down releases it unless the part is streaming. Opening
 * cancels that timer first, so a quick reopen finds the device in place. Properties are tried on
 * the device and the extension units in turn, and profiles pass through the stream sink's filter.
 */
#include "hwlib/legacy/video/media_foundation_hal.h"

#include "hwlib/hal/video/cam_power_saver.h"
#include "hwlib/hal/video/windows_version.h"
#include "hwlib/legacy/base/log_service.h"
#include "hwlib/legacy/video/error_events.h"
#include "hwlib/legacy/video/extension_unit.h"
#include "hwlib/legacy/video/ks_controller.h"
#include "hwlib/legacy/video/media_context.h"
#include "hwlib/legacy/video/stream_sink.h"
#include "platform/mf/mfreadwrite.h"
#include "platform/mf/mft0.h"

namespace {

constexpr const char* kUnit = "MediaFoundationHal";

// Covers 1001 to 4998 inclusive, so 1000 and 4999 are not errors. Only the combined InitCamera
// uses it, to judge the two opens; opening a single part treats everything but zantoSuccess as a
// failure.
bool IsError(TZANTO_STATUS status) { return status > 1000 && status <= 4998; }

void Debug(const char* text) { ZantoLog(LogLevel_Debug, text); }

// The texts of one part's close and power-down sequences.
struct PartTexts {
  const char* flushStart;
  const char* flushFailed;
  const char* flushEnded;
  const char* flushWin7;
  const char* timerStart;
  const char* killStart;
  const char* killEnd;
};
// Both tables are filled by position, so a text added to PartTexts must go in at the same place in
// each of them.
constexpr PartTexts kColorTexts = {
    "CloseColorCamera Starting Flush and wait.",
    "Color Flush returned error and we waited 1 sec for timeout.",
    "Regular Color Flush ended.",
    "Color Flush returned S_OK in Win7, device was disconnected and we waited 1 sec for timeout.",
    "Starting Color Power Timer.",
    "Starting killing Color devices.",
    "Ended killing Color devices.",
};
constexpr PartTexts kDepthTexts = {
    "CloseDepthCamera Starting Flush and wait.",
    "Depth Flush returned error and we waited 1 sec for timeout.",
    "Regular Depth Flush ended.",
    "Depth Flush returned S_OK in Win7, device was disconnected and we waited 1 sec for timeout.",
    "Starting Depth Power Timer.",
    "Starting killing Depth devices.",
    "Ended killing Depth devices.",
};

}  // namespace

MediaFoundationHal::MediaFoundationHal(int cameraIndex, MediaContext* context)
    : MediaLayer(cameraIndex, kUnit),
      m_context(context),
      m_subtypes(MakeMediaSubtypeTable()),
      m_windows7(!IsWindows8OrLater()) {
  // The controller thread serves the whole process, so only the instance for camera 0 starts it,
  // and the destructor of that instance stops it.
  if (cameraIndex == 0) MFExtension::StartKsControllerThread();
  // An instance with a negative index gets no error handlers or power savers. This is why the
  // other methods test both pointers before using them.
  if (cameraIndex >= 0) {
    m_depth.errorHandler = std::make_unique<ErrorEventsHandler>(ErrorEventsHandler::kDepthPart,
                                                                this, cameraIndex, context);
    m_color.errorHandler = std::make_unique<ErrorEventsHandler>(ErrorEventsHandler::kColorPart,
                                                                this, cameraIndex, context);
    m_depth.powerSaver = std::make_unique<CamPowerSaver>(DepthTimer, this);
    m_color.powerSaver = std::make_unique<CamPowerSaver>(ColorTimer, this);
  }
}

// Teardown runs from the outside in. The error handlers and power savers were given this object,
// so they go first, while the parts are still intact; only then are the remaining devices
// released.
MediaFoundationHal::~MediaFoundationHal() {
  // A request run after this finds no thread id, waits out one 500 ms attempt and then has a new
  // controller thread started by the restart path.
  if (m_cameraIndex == 0) ks_controller::Stop();
  for (Part* part : {&m_depth, &m_color}) {
    if (part->errorHandler) part->errorHandler->Stop();
    part->errorHandler.reset();
  }
  // A saver in the middle of a power-down finishes it before it answers the quit.
  m_depth.powerSaver.reset();
  m_color.powerSaver.reset();
  // A part closed less than the idle time ago still holds its device; nobody else will release
  // it now.
  for (Part* part : {&m_depth, &m_color}) {
    std::lock_guard<std::recursive_mutex> lock(part->lock);
    // ReleaseDevice does not unregister the error events itself, so each caller does it
    // beforehand, while the extension unit still exists.
    if (part->extension) part->extension->UnRegisterErrorEvents();
    ReleaseDevice(*part);
  }
}

// Null without a context or without a stream layer. Streams then refuse to start, the profile walk
// visits nothing, and a power-down regards the part as idle.
StreamSink* MediaFoundationHal::GetStreamSink() const {
  return m_context ? m_context->GetStreamSink() : nullptr;
}

// The pointer leads into this object's own table, so it must not be kept beyond the object's life.
// A type missing from the table gives null.
const GUID* MediaFoundationHal::SubtypeOf(TCameraOutputType type) const {
  auto it = m_subtypes.find(type);
  return it == m_subtypes.end() ? nullptr : &it->second;
}

// Read under the part's lock: the part's power saver releases them on its own thread.
MFDevice* MediaFoundationHal::ColorDevice() {
  std::lock_guard<std::recursive_mutex> lock(m_color.lock);
  return m_color.device.get();
}
MFDevice* MediaFoundationHal::DepthDevice() {
  std::lock_guard<std::recursive_mutex> lock(m_depth.lock);
  return m_depth.device.get();
}
MFExtension* MediaFoundationHal::ColorExtension() {
  std::lock_guard<std::recursive_mutex> lock(m_color.lock);
  return m_color.extension.get();
}
MFExtension* MediaFoundationHal::DepthExtension() {
  std::lock_guard<std::recursive_mutex> lock(m_depth.lock);
  return m_depth.extension.get();
}

// Every value other than CamType_Color selects the depth handler. The result is null for an
// instance made with a negative index.
ErrorEventsHandler* MediaFoundationHal::ErrorHandler(TCamType part) {
  return part == CamType_Color ? m_color.errorHandler.get() : m_depth.errorHandler.get();
}

// A fixed list of property numbers, answered without asking a device: 5005 is supported and 5006
// is not. True therefore does not promise that a query will succeed, for instance while the part
// is closed.
bool MediaFoundationHal::IsPropertySupported(Property property) {
  const int p = static_cast<int>(property);
  if (p >= 1 && p <= 11) return true;
  switch (p) {
    case 5004:
    case 5005:
    case 5007:
    case 5008:
    case 5009:
    case 5013:
    case 5020:
      return true;
    default:
      return false;
  }
}

// --- Opening -------------------------------------------------------------------------------------

TZANTO_STATUS MediaFoundationHal::CheckCameraObjectsOK() {
  if (m_context && m_context->CameraObjectExists()) return zantoSuccess;
  ZANTO_FAILURE_LINE(kUnit);
  return zantoDeviceNotConnected;
}

// Fetches a new copy of the details at each call, which lets the flush wait in ClosePart notice a
// camera that is unplugged meanwhile.
bool MediaFoundationHal::PartListedConnected(bool color) {
  TZANTODeviceDetails details;
  if (!m_context || !m_context->GetDeviceDetails(details)) return false;
  return color ? details.ColorConnected : details.DepthConnected;
}

TZANTO_STATUS MediaFoundationHal::OpenColorDevice() { return OpenDevice(true); }
TZANTO_STATUS MediaFoundationHal::OpenDepthDevice() { return OpenDevice(false); }

// Opens one part from the path and name in the device record. The part is filled only after the
// device was created, so a failed creation leaves it empty and the open can be tried again.
TZANTO_STATUS MediaFoundationHal::OpenDevice(bool color) {
  TZANTODeviceDetails details;
  const bool listed = m_context && m_context->GetDeviceDetails(details) &&
                      (color ? details.ColorConnected : details.DepthConnected);
  if (!listed) return color ? zantoColorDeviceNotConnected : zantoDepthDeviceNotConnected;
  Part& part = PartOf(color);
  if (part.device) return zantoCameraAlreadyInitialized;

  auto device = std::make_unique<MFDevice>(this);
  const TDeviceNamePath& names = color ? details.ColorDevice : details.DepthDevice;
  device->SetDeviceInfo(names);
  const TZANTO_STATUS created = device->creatDevice(names);
  if (created != zantoSuccess) return created;
  // Must come before the transform lookup below, which reads the reader from m_depth.device and
  // would otherwise report zantoNotInitialized.
  part.device = std::move(device);

  if (!color) {
    IMft0* mft = nullptr;
    // Success alone is not enough: a stream without a transform also returns success, with a null
    // pointer.
    if (IsPassThroughMftConnected(&mft) == zantoSuccess && mft) {
      mft->Initialize();
      // Gives back the reference that IsPassThroughMftConnected detached for its caller.
      mft->Release();
    }
  }
  std::unique_ptr<MFExtension> unit;
  if (color) {
    unit = std::make_unique<MFExtensionColor>();
  } else {
    unit = std::make_unique<MFExtensionDepth>();
  }
  // A unit that cannot be initialised answers its properties as unavailable; the open stands.
  unit->InitMediaSource(part.device->mediaSource(), part.device->deviceInfo().FriendlyName);
  part.extension = std::move(unit);
  return zantoSuccess;
}

// Looks at the first transform on the depth reader's first video stream. There are three outcomes:
// success with an interface the caller must release, success with null when the stream has no
// transform, and an error when the lookup fails or the transform lacks the IMft0 interface.
TZANTO_STATUS MediaFoundationHal::IsPassThroughMftConnected(IMft0** mft) {
  // Cleared first, so every early return leaves the caller with null instead of an old pointer.
  if (mft) *mft = nullptr;
  MFDevice* depth = m_depth.device.get();
  if (!depth || !depth->reader()) {
    ZANTO_FAILURE_LINE(kUnit);
    return zantoNotInitialized;
  }
  platform::ComPtr<IMFSourceReaderEx> readerEx;
  if (FAILED(depth->reader()->QueryInterface(IID_PPV_ARGS(&readerEx))) || !readerEx) {
    ZANTO_FAILURE_LINE(kUnit);
    return zantoItemUnAvailable;
  }
  platform::ComPtr<IMFTransform> transform;
  GUID category{};
  const HRESULT hr = readerEx->GetTransformForStream(MF_SOURCE_READER_FIRST_VIDEO_STREAM, 0,
                                                     &category, &transform);
  if (hr == MF_E_INVALIDINDEX) return zantoSuccess;
  platform::ComPtr<IMft0> found;
  if (FAILED(hr) || !transform || FAILED(transform->QueryInterface(IID_PPV_ARGS(&found))) ||
      !found) {
    ZANTO_FAILURE_LINE(kUnit);
    return zantoItemUnAvailable;
  }
  // Detach passes the reference to the caller. When the caller gave no output pointer, the ComPtr
  // drops it on return and the call is a plain check.
  if (mft) *mft = found.Detach();
  return zantoSuccess;
}

// A part without a handler or an extension unit has nothing to register, and that counts as
// success so the open is not failed for it.
TZANTO_STATUS MediaFoundationHal::RegisterErrorEvents(bool color) {
  Part& part = PartOf(color);
  if (!part.errorHandler || !part.extension) return zantoSuccess;
  return part.extension->RegisterErrorEvents(part.errorHandler->errorEvent());
}

// Opens one part or both. zantoCameraAlreadyInitialized means the requested devices are still
// there, which is the usual answer when a part is reopened before its idle timer has run out.
TZANTO_STATUS MediaFoundationHal::InitCamera(TStreamType type) {
  if (type == StreamType_Color || type == StreamType_Depth) {
    const bool color = type == StreamType_Color;
    Part& part = PartOf(color);
    // Cancelled before the device is looked at; otherwise the timer left by an earlier close could
    // still release the device this call reports as open.
    if (part.powerSaver) part.powerSaver->CancelTimer();
    if (part.device) return zantoCameraAlreadyInitialized;
    TZANTO_STATUS status = CheckCameraObjectsOK();
    if (status == zantoSuccess) status = OpenDevice(color);
    if (status == zantoSuccess) status = RegisterErrorEvents(color);
    if (status != zantoSuccess) ZANTO_FAILURE_LINE(kUnit);
    return status;
  }
  if (type != StreamType_ColorAndDepth) return zantoFailure;

  if (m_color.powerSaver) m_color.powerSaver->CancelTimer();
  if (m_depth.powerSaver) m_depth.powerSaver->CancelTimer();
  // Returns early only when both parts are open. With just one open, the code below opens the
  // other and leaves the first alone.
  if (m_color.device && m_depth.device) return zantoCameraAlreadyInitialized;
  const TZANTO_STATUS objects = CheckCameraObjectsOK();
  if (objects != zantoSuccess) {
    ZANTO_FAILURE_LINE(kUnit);
    return objects;
  }
  // All four start as success, so a part that was already open, and is skipped below, does not
  // count as a failure.
  TZANTO_STATUS colorOpen = zantoSuccess, colorRegister = zantoSuccess;
  TZANTO_STATUS depthOpen = zantoSuccess, depthRegister = zantoSuccess;
  if (!m_color.device) {
    colorOpen = OpenDevice(true);
    if (colorOpen == zantoSuccess) colorRegister = RegisterErrorEvents(true);
  }
  if (!m_depth.device) {
    depthOpen = OpenDevice(false);
    if (depthOpen == zantoSuccess) depthRegister = RegisterErrorEvents(false);
  }
  const bool colorFailed = IsError(colorOpen), depthFailed = IsError(depthOpen);
  // Two failed opens give the general zantoFailure. If just one fails, its own status is returned,
  // and the part that did open stays open.
  if (colorFailed && depthFailed) return zantoFailure;
  if (colorFailed || depthFailed) {
    ZANTO_FAILURE_LINE(kUnit);
    return colorFailed ? colorOpen : depthOpen;
  }
  // Looked at only after both opens were accepted. Colour is checked first, so its status is the
  // one returned when both registrations fail.
  for (TZANTO_STATUS registration : {colorRegister, depthRegister}) {
    if (registration != zantoSuccess) {
      ZANTO_FAILURE_LINE(kUnit);
      return registration;
    }
  }
  return zantoSuccess;
}

TZANTO_STATUS MediaFoundationHal::InitCamera() { return InitCamera(StreamType_ColorAndDepth); }

// --- Closing and power-down ----------------------------------------------------------------------

TZANTO_STATUS MediaFoundationHal::CloseCamera(TStreamType type, bool immediate) {
  // An unknown stream type is ignored and reported as success, before any part is marked in use.
  if (type != StreamType_Color && type != StreamType_Depth && type != StreamType_ColorAndDepth)
    return zantoSuccess;
  // Marked before either part is touched, so that LockCameraWhenPartFree makes others wait from
  // the start of the close.
  if (m_context) m_context->MarkInUse(type);
  // StreamType_ColorAndDepth passes both tests, so colour is closed and then depth.
  // StreamType_Color passes only this one, StreamType_Depth only the next.
  if (type != StreamType_Depth) CloseColorCamera(immediate);
  if (type != StreamType_Color) CloseDepthCamera(immediate);
  return zantoSuccess;
}

TZANTO_STATUS MediaFoundationHal::CloseCamera(bool immediate) {
  return CloseCamera(StreamType_ColorAndDepth, immediate);
}

void MediaFoundationHal::CloseColorCamera(bool immediate) { ClosePart(true, immediate); }
void MediaFoundationHal::CloseDepthCamera(bool immediate) { ClosePart(false, immediate); }

// Flushes the part's reader and waits for it, then either arms the idle timer or powers the part
// down at once. A part without a device returns before any of this, even for an immediate close.
void MediaFoundationHal::ClosePart(bool color, bool immediate) {
  Part& part = PartOf(color);
  const PartTexts& texts = color ? kColorTexts : kDepthTexts;
  {
    std::lock_guard<std::recursive_mutex> lock(part.lock);
    if (!part.device) return;
    Debug(texts.flushStart);
    HANDLE flushed = part.device->flushEvent();
    // Reset before Flush is called, so a signal left from an earlier flush cannot end the wait too
    // soon.
    ResetEvent(flushed);
    IMFSourceReader* reader = part.device->reader();
    const HRESULT hr = reader ? reader->Flush(MF_SOURCE_READER_FIRST_VIDEO_STREAM) : E_POINTER;
    if (FAILED(hr)) {
      WaitForSingleObject(flushed, kFlushStepMs);
      // On Windows 7, Flush can return S_OK for a camera that is already unplugged, so only there
      // is the device list consulted first. From Windows 8 on, a successful Flush leads straight
      // to the stepwise wait.
      Debug(texts.flushFailed);
    } else if (!m_windows7 || PartListedConnected(color)) {
      // A flush that never completes while the camera stays listed (a hung device) is given up
      // after the device's flush limit, so the close cannot hang.
      for (DWORD waited = 0; waited < MFDevice::kFlushLimitMs; waited += kFlushStepMs) {
        // Every result except a time-out ends the wait, including a failed wait, which would
        // otherwise repeat until the limit.
        if (WaitForSingleObject(flushed, kFlushStepMs) != WAIT_TIMEOUT) break;
        // After each step that timed out, the loop also stops if the camera objects are gone or
        // the part is no longer listed, rather than using up the whole limit on an unplugged
        // camera.
        if (!m_context || !m_context->CameraObjectExists() || !PartListedConnected(color)) break;
      }
      Debug(texts.flushEnded);
    } else {
      WaitForSingleObject(flushed, kFlushStepMs);
      Debug(texts.flushWin7);
    }
    Debug(texts.timerStart);
    // The device stays open from here until the timer runs out or InitCamera cancels it. Without a
    // power saver nothing is armed, and the device stays until a forced power-down or the
    // destructor.
    if (!immediate && part.powerSaver) part.powerSaver->StartTimer();
  }
  // Reached with the part lock released. Waiting for the saver's thread while holding it would
  // deadlock, and the direct PowerDown call needs the camera mutex before the part lock.
  if (!immediate) return;
  // The saver's thread takes the camera mutex and the part lock itself.
  if (part.powerSaver) {
    part.powerSaver->ImmediateClose();
  } else {
    PowerDown(color, true);
  }
}

void MediaFoundationHal::CloseColorMFObjects(bool forced) { PowerDown(true, forced); }
void MediaFoundationHal::CloseDepthMFObjects(bool forced) { PowerDown(false, forced); }

// Releases a part's device if forced or if the part is not streaming. An unforced call during
// streaming changes nothing, so a timer that runs out late cannot cut off a running stream.
void MediaFoundationHal::PowerDown(bool color, bool forced) {
  Part& part = PartOf(color);
  const PartTexts& texts = color ? kColorTexts : kDepthTexts;
  // The camera mutex is taken before the part lock and let go after it, the order MediaContext
  // requires. Reversing it could deadlock against a thread that holds the mutex and wants the
  // part.
  if (m_context) m_context->LockCamera();
  {
    std::lock_guard<std::recursive_mutex> lock(part.lock);
    StreamSink* sink = GetStreamSink();
    const bool inUse = sink && (color ? sink->IsColorStreaming() : sink->IsDepthStreaming());
    if (forced || !inUse) {
      Debug(texts.killStart);
      // A failed unregistration is only logged. The release goes on, since keeping the device
      // would leave the camera powered.
      if (part.errorHandler && part.extension &&
          part.extension->UnRegisterErrorEvents() != zantoSuccess) {
        Debug("UnRegisterErrorEvents failed");
      }
      ReleaseDevice(part);
      Debug(texts.killEnd);
    }
  }
  if (m_context) m_context->UnlockCamera();
}

// Called with the part's lock held and its error events unregistered. The device is shut down
// first, then the extension unit lets go of its kernel-streaming objects, and the device object
// goes last because the unit was set up from its media source. A second call finds no device and
// does nothing.
void MediaFoundationHal::ReleaseDevice(Part& part) {
  if (!part.device) return;
  part.device->destroyDevice();
  if (part.extension) part.extension->ReleaseKsObjects();
  part.extension.reset();
  part.device.reset();
}

// --- Streams -------------------------------------------------------------------------------------

TZANTO_STATUS MediaFoundationHal::SetColorStream(TCameraOutputType type,
                                                 TSurfaceResolution resolution, int fps) {
  if (!m_color.device) return zantoFailure;
  return m_color.device->setStream(type, resolution, fps);
}

TZANTO_STATUS MediaFoundationHal::SetDepthStream(TCameraOutputType type,
                                                 TSurfaceResolution resolution, int fps) {
  if (!m_depth.device) return zantoFailure;
  return m_depth.device->setStream(type, resolution, fps);
}

TZANTO_STATUS MediaFoundationHal::ActivateCurrentHwColorConfiguration() {
  if (!m_color.device) return zantoCamActivateCurrentHwColorConfigurationFailed;
  return m_color.device->ActivateCurrentHwConfiguration();
}

TZANTO_STATUS MediaFoundationHal::ActivateCurrentHwDepthConfiguration() {
  if (!m_depth.device) {
    ZANTO_FAILURE_LINE(kUnit);
    return zantoFailure;
  }
  return m_depth.device->ActivateCurrentHwConfiguration();
}

TZANTO_STATUS MediaFoundationHal::StartDepthStream() {
  if (!m_depth.device) return zantoFailure;
  // Without the stream layer the frames would go nowhere.
  if (!GetStreamSink()) {
    ZANTO_FAILURE_LINE(kUnit);
    return zantoFailure;
  }
  return m_depth.device->startStream();
}

TZANTO_STATUS MediaFoundationHal::StopDepthStream() {
  if (!m_depth.device) return zantoFailure;
  return m_depth.device->stopStream();
}

TZANTO_STATUS MediaFoundationHal::StartColorStream() {
  if (!m_color.device) return zantoFailure;
  // The same rule as for depth: no sink, no start. Stopping does not need the sink, so a stream
  // can still be stopped after the stream layer is gone.
  if (!GetStreamSink()) {
    ZANTO_FAILURE_LINE(kUnit);
    return zantoFailure;
  }
  return m_color.device->startStream();
}

TZANTO_STATUS MediaFoundationHal::StopColorStream() {
  if (!m_color.device) return zantoFailure;
  return m_color.device->stopStream();
}

// Both reserved calls ignore their argument and report success.
TZANTO_STATUS MediaFoundationHal::Reserved1(void*) { return zantoSuccess; }
TZANTO_STATUS MediaFoundationHal::Reserved2(void*) { return zantoSuccess; }

// --- Properties ----------------------------------------------------------------------------------

TZANTO_STATUS MediaFoundationHal::QueryProperty(Property property, float& value) {
  // The first source to succeed supplies the value: colour device, depth unit, colour unit, then
  // the projection. A failure from one source only moves the search on, so its status is lost.
  if (m_color.device && m_color.device->QueryProperty(property, value) == zantoSuccess)
    return zantoSuccess;
  if (m_depth.extension && m_depth.extension->QueryProperty(property, value) == zantoSuccess)
    return zantoSuccess;
  if (m_color.extension && m_color.extension->QueryProperty(property, value) == zantoSuccess)
    return zantoSuccess;
  // The projection is the last resort, and its status is returned unchanged, whether success or
  // failure.
  if (m_context && m_context->ProjectionHasCalibration())
    return m_context->QueryProjectionProperty(property, value);
  ZANTO_FAILURE_LINE(kUnit);
  return zantoNotSupported;
}

TZANTO_STATUS MediaFoundationHal::QueryPropertyInfo(Property property, RangeF32& range, float& step,
                                                    float& defaultValue, bool& autoCapable) {
  if (m_color.device && m_color.device->QueryPropertyInfo(property, range, step, defaultValue,
                                                          autoCapable) == zantoSuccess)
    return zantoSuccess;
  // The depth unit is asked before the colour unit, as in QueryProperty, so a property known to
  // both is described by the unit that also supplies its value. The projection has no part here.
  for (MFExtension* unit : {m_depth.extension.get(), m_color.extension.get()}) {
    if (unit &&
        unit->QueryPropertyInfo(property, range, step, defaultValue, autoCapable) == zantoSuccess)
      return zantoSuccess;
  }
  ZANTO_FAILURE_LINE(kUnit);
  return zantoNotSupported;
}

TZANTO_STATUS MediaFoundationHal::SetProperty(Property property, float value) {
  if (m_color.device && m_color.device->SetProperty(property, value) == zantoSuccess)
    return zantoSuccess;
  // The order matches the queries, and the write stops at the first unit that accepts it.
  // Projection properties cannot be set this way.
  for (MFExtension* unit : {m_depth.extension.get(), m_color.extension.get()}) {
    if (unit && unit->SetProperty(property, value) == zantoSuccess) return zantoSuccess;
  }
  ZANTO_FAILURE_LINE(kUnit);
  return zantoNotSupported;
}

TZANTO_STATUS MediaFoundationHal::QueryPropertyAuto(Property property, bool& isAuto, float& value) {
  if (m_color.device && m_color.device->QueryPropertyAuto(property, isAuto, value) == zantoSuccess)
    return zantoSuccess;
  // Only the colour side is asked for automatic modes; the depth unit is left out.
  if (m_color.extension &&
      m_color.extension->QueryPropertyAuto(property, isAuto, value) == zantoSuccess) {
    // The unit supplies the automatic flag, but the value is read again from the colour device. If
    // that read fails, its status is returned although isAuto has been filled in.
    return m_color.device ? m_color.device->QueryProperty(property, value) : zantoSuccess;
  }
  ZANTO_FAILURE_LINE(kUnit);
  return zantoNotSupported;
}

TZANTO_STATUS MediaFoundationHal::SetPropertyAuto(Property property, bool isAuto, float value) {
  if (!m_color.device) return zantoPropertyNotAutoCapable;
  if (m_color.device->SetPropertyAuto(property, isAuto, value) == zantoSuccess) return zantoSuccess;
  if (m_color.extension &&
      m_color.extension->SetPropertyAuto(property, isAuto, value) == zantoSuccess) {
    // Switching to manual also writes the wanted value to the colour device, and that write
    // decides the result. With automatic on, there is no separate write.
    return isAuto ? zantoSuccess : m_color.device->SetProperty(property, value);
  }
  ZANTO_FAILURE_LINE(kUnit);
  return zantoNotSupported;
}

// --- Profiles ------------------------------------------------------------------------------------

template <class Visit>
void MediaFoundationHal::WalkProfiles(bool color, Visit visit) {
  // Shared by the count and the list, so both apply the same filter in the same order. Indexes run
  // from 0 until the device returns anything but success; a missing device or sink means no
  // visits.
  MFDevice* device = PartOf(color).device.get();
  StreamSink* sink = GetStreamSink();
  if (!device || !sink) return;
  for (int i = 0;; ++i) {
    TZANTOCameraProfile profile{};
    if (device->GetNextCameraProfile(i, &profile) != zantoSuccess) break;
    // A profile needs a format for the part being walked and the sink's consent. One that is
    // rejected is skipped without ending the walk.
    const bool allowed =
        color ? profile.colorFormat != ColorFormat_None &&
                    sink->IsColorProfileAvailableToUser(profile.colorFormat) == zantoSuccess
              : profile.depthFormat != DepthFormat_None &&
                    sink->IsDepthProfileAvailableToUser(profile.depthFormat) == zantoSuccess;
    if (allowed) visit(profile);
  }
}

// The size the caller needs for GetListOfCameraProfiles: three allowed colour and two allowed
// depth profiles give 5.
int MediaFoundationHal::GetNumberOfCameraProfiles() {
  int count = 0;
  WalkProfiles(true, [&](const TZANTOCameraProfile&) { ++count; });
  WalkProfiles(false, [&](const TZANTOCameraProfile&) { ++count; });
  return count;
}

TZANTO_STATUS MediaFoundationHal::GetListOfCameraProfiles(TZANTOCameraProfile* profiles) {
  // Without the stream layer no profile can be offered; the count is 0 then too.
  if (!profiles || !GetStreamSink()) {
    ZANTO_FAILURE_LINE(kUnit);
    return zantoFailure;
  }
  // One index runs through both walks, so depth profiles follow the colour ones: with three colour
  // profiles, depth starts at element 3. The array's size is not passed in, so it must hold at
  // least GetNumberOfCameraProfiles entries.
  int next = 0;
  WalkProfiles(true, [&](const TZANTOCameraProfile& p) { profiles[next++] = p; });
  WalkProfiles(false, [&](const TZANTOCameraProfile& p) {
    // Changed on a copy because the visitor receives the profile as const. A plain-depth profile
    // at 60 is listed as 30, while one with an intensity addition keeps 60.
    TZANTOCameraProfile copy = p;
    // The camera's plain-depth mode (HW_Z) runs at half its media type's rate.
    if (copy.depthFormat == DepthFormat_Z && copy.intensityAddition == IntensityAddition_None)
      copy.fps /= 2;
    profiles[next++] = copy;
  });
  return zantoSuccess;
}

// --- Time stamps of older firmware ---------------------------------------------------------------

TZANTO_STATUS MediaFoundationHal::EnableTimeStamp(bool color, bool) {
  // The second argument is unused. The call always writes the time-stamp property, and its value
  // names the part, not on or off: 1 for colour, 0 for depth.
  FWRevisionInfo firmware{};
  HWRevisionInfo hardware{};
  // Firmware 2.32 still passes and 2.33 does not. Without a context, camera objects or a readable
  // revision, the answer is zantoNotImplemented and no property is written.
  if (m_context && m_context->CameraObjectExists() &&
      m_context->GetFWData(firmware, hardware) == zantoSuccess && firmware.major <= 2 &&
      firmware.minor <= 32) {
    return SetProperty(kTimeStampProperty, color ? 1.0f : 0.0f);
  }
  ZANTO_FAILURE_LINE(kUnit);
  return zantoNotImplemented;
}
