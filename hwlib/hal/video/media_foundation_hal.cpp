/*
 * Opens, closes and configures the colour and depth parts of one camera and routes its property
 * requests. Opening a part creates the device, then its extension unit, and then registers the
 * error event of the part's handler, which exists as long as the HAL. An ordinary close flushes
 * the device and starts a power timer; ReleasePart tears the part down later unless InitCamera
 * cancels the timer first. Each part has its own lock, and ReleasePart takes the camera mutex as
 * well.
 */
#include "hwlib/hal/video/media_foundation_hal.h"

#include <algorithm>
#include <atomic>
#include <set>
#include <string>

#include "hwlib/base/camera_context.h"
#include "hwlib/hal/video/cam_power_saver.h"
#include "hwlib/base/log_service.h"
#include "hwlib/base/device_identification.h"
#include "hwlib/hal/video/extension_units.h"
#include "hwlib/hal/video/hw_error_handler.h"
#include "hwlib/hal/video/source_reader_callback.h"
#include "hwlib/hal/video/stream_sink.h"
#include "hwlib/hal/video/video_context.h"
#include "platform/com/objbase.h"
#include "platform/mf/mft0.h"
#include "platform/win32/windows.h"

using namespace Zanto;

namespace {

// One Media Foundation video device accepted as part of a camera.
struct FoundDevice {
  std::u16string friendlyName;
  std::u16string path;
  // Identifies the camera the device belongs to: colour and depth devices with the same key are
  // counted once and merged into one list entry.
  std::string key;
  Device function;
};

// Enumerates the video capture devices and keeps those of our cameras. False when Media
// Foundation cannot enumerate.
bool FindCameraDevices(std::vector<FoundDevice>* found) {
  platform::ComPtr<IMFAttributes> attributes;
  if (FAILED(MFCreateAttributes(&attributes, 1)) || !attributes) return false;
  // Limits the enumeration to video capture sources; the attribute store is needed only for the
  // call below.
  attributes->SetGUID(MF_DEVSOURCE_ATTRIBUTE_SOURCE_TYPE,
                      MF_DEVSOURCE_ATTRIBUTE_SOURCE_TYPE_VIDCAP_GUID);
  IMFActivate** devices = nullptr;
  UINT32 count = 0;
  HRESULT hr = MFEnumDeviceSources(attributes.Get(), &devices, &count);
  attributes.Reset();
  if (FAILED(hr)) return false;
  ZantoTools* tools = ZantoTools::GetInstance();
  for (UINT32 i = 0; i < count; ++i) {
    WCHAR name[256] = {};
    WCHAR path[256] = {};
    UINT32 length = 0;
    devices[i]->GetString(MF_DEVSOURCE_ATTRIBUTE_FRIENDLY_NAME, name, 256, &length);
    devices[i]->GetString(MF_DEVSOURCE_ATTRIBUTE_SOURCE_TYPE_VIDCAP_SYMBOLIC_LINK, path, 256,
                          &length);
    // The enumeration hands over a reference to each entry as well as the array. The reference is
    // dropped here, after the last read and before a filter can skip the rest of the pass; the
    // array is freed after the loop.
    devices[i]->Release();
    // Either the path or the friendly name is enough to accept a device. Without a tools object
    // nothing is kept, yet the enumeration still counts as successful.
    if (!tools || !(tools->isZanto_VID_PID(path) || tools->IsCameraFriendlyName(name))) continue;
    FoundDevice d;
    if (!tools->parseDeviceID(path, &d.key, &d.function)) continue;
    d.friendlyName = name;
    d.path = path;
    found->push_back(std::move(d));
  }
  CoTaskMemFree(devices);
  return true;
}

void CopyPair(TDeviceNamePath& pair, const char16_t* name, const std::u16string& path) {
  CopyBoundedText(pair.FriendlyName, name, kDeviceTextChars);
  CopyBoundedText(pair.DevicePath, path.c_str(), kDeviceTextChars);
}

// Both ends are excluded, so 1001 to 4998 are failures. A status outside that band, even if it is
// not zantoSuccess, does not make InitCamera report a failed open when it opens both parts.
bool IsFailure(TZANTO_STATUS status) { return status > 1000 && status < 4999; }

}  // namespace

MediaFoundationHal::MediaFoundationHal(CameraContext* camera, VideoContext* video, int cameraIndex)
    : m_cameraIndex(cameraIndex), m_camera(camera), m_video(video) {
  m_subtypes = MakeMediaSubtypeTable();
  // The controller thread serves the whole process, so only camera 0 starts it, before any part
  // can send a request.
  if (cameraIndex == 0) MFExtension::StartKsControllerThread();
  for (TCamType part : {CamType_Depth, CamType_Color}) {
    auto& handler = m_parts[part].errorHandler;
    handler = std::make_unique<HWErrorHandler>(part, this, cameraIndex, camera);
    // The categories are filled before Start, because the handler's thread reads them as soon as
    // an error arrives.
    handler->InitErrorCategories();
    handler->Start();
  }
  m_parts[CamType_Depth].powerSaver = std::make_unique<CamPowerSaver>(DepthTimer, this);
  m_parts[CamType_Color].powerSaver = std::make_unique<CamPowerSaver>(ColorTimer, this);
}

MediaFoundationHal::~MediaFoundationHal() {
  if (m_cameraIndex == 0) MFExtension::StopKsControllerThread();
  // The power savers go before the parts are released, since their thread can release a part on
  // its own.
  m_parts[CamType_Depth].powerSaver.reset();
  m_parts[CamType_Color].powerSaver.reset();
  // A part still open has not been closed by its owner; release it (its error event unregistered
  // while the handler still exists) so nothing outlives the HAL.
  ReleasePart(true, true);
  ReleasePart(false, true);
  m_parts[CamType_Depth].errorHandler.reset();
  m_parts[CamType_Color].errorHandler.reset();
  m_subtypes.clear();
}

// Null without a video context. WalkProfiles then shows no profiles, and ReleasePart takes the
// part as not streaming.
StreamSink* MediaFoundationHal::GetStreamSink() const {
  return m_video ? m_video->GetStreamSink() : nullptr;
}

// The result points into m_subtypes and is good only while that table keeps the entry; the
// destructor clears it. Null means the type has no subtype.
const GUID* MediaFoundationHal::SubtypeOf(TCameraOutputType type) const {
  auto it = m_subtypes.find(type);
  return it == m_subtypes.end() ? nullptr : &it->second;
}

int MediaFoundationHal::CameraGeneration() const {
  return m_camera ? m_camera->CameraGeneration() : 0;
}

// The answer can be out of date once the lock is dropped, which is why OpenPart tests the device
// again under its own lock.
bool MediaFoundationHal::IsColorOpen() {
  Part& part = PartOf(true);
  std::lock_guard<std::recursive_mutex> lock(part.lock);
  return part.device != nullptr;
}

bool MediaFoundationHal::IsDepthOpen() {
  Part& part = PartOf(false);
  std::lock_guard<std::recursive_mutex> lock(part.lock);
  return part.device != nullptr;
}

// Asks only whether the camera slot has device details; whether the wanted part is connected is
// tested in OpenPart.
TZANTO_STATUS MediaFoundationHal::CheckCameraObjectsOK() {
  TZANTODeviceDetails details;
  if (m_camera && m_camera->GetDeviceDetails(details)) return zantoSuccess;
  ZLOG_RETURNING(zantoDeviceNotConnected);
  return zantoDeviceNotConnected;
}

// Does the whole opening under the part lock. The device is stored only after creatDevice
// succeeded, so a failed attempt leaves the part closed and can be repeated. The error event is
// not registered here; InitCamera does that afterwards through RegisterPartErrorEvents.
TZANTO_STATUS MediaFoundationHal::OpenPart(bool color) {
  Part& part = PartOf(color);
  std::lock_guard<std::recursive_mutex> lock(part.lock);
  TZANTODeviceDetails details;
  if (!m_camera || !m_camera->GetDeviceDetails(details)) return zantoDeviceNotConnected;
  if (color ? !details.ColorConnected : !details.DepthConnected) {
    return color ? zantoColorDeviceNotConnected : zantoDepthDeviceNotConnected;
  }
  std::unique_ptr<MFDevice>& device = part.device;
  if (device) return zantoCameraAlreadyInitialized;
  // Kept in a local until it is complete: an early return destroys it, and IsColorOpen or
  // IsDepthOpen never reports a half-made device.
  auto created = std::make_unique<MFDevice>(this);
  const DeviceInfo info = color ? details.ColorDevice : details.DepthDevice;
  created->SetDeviceInfo(info);
  TZANTO_STATUS status = created->creatDevice(info);
  if (status != zantoSuccess) return status;
  device = std::move(created);
  // Done after the device is stored, because IsPassThroughMftConnected works on DepthDevice().
  // That call also succeeds when the stream has no transform, hence the extra test of the pointer.
  // A camera without one opens all the same.
  if (!color) {
    platform::ComPtr<IMft0> mft;
    if (IsPassThroughMftConnected(mft.ReleaseAndGetAddressOf()) == zantoSuccess && mft)
      mft->Initialize();
  }
  std::unique_ptr<MFExtension>& unit = part.extension;
  if (color) {
    unit = std::make_unique<MFExtensionColor>(this);
  } else {
    unit = std::make_unique<MFExtensionDepth>(this);
  }
  // The unit borrows the device's media source, so it has to be set up after the device and must
  // let go of the source before the device is dropped. Its status does not decide the result: the
  // part is open once its device is.
  unit->SetDevice(device->mediaSource(), device->deviceInfo().FriendlyName);
  return zantoSuccess;
}

TZANTO_STATUS MediaFoundationHal::OpenColorDevice() { return OpenPart(true); }
TZANTO_STATUS MediaFoundationHal::OpenDepthDevice() { return OpenPart(false); }

TZANTO_STATUS MediaFoundationHal::RegisterPartErrorEvents(bool color) {
  Part& part = PartOf(color);
  std::lock_guard<std::recursive_mutex> lock(part.lock);
  HWErrorHandler* handler = part.errorHandler.get();
  MFExtension* unit = part.extension.get();
  // With no handler or no unit there is nothing to register, which counts as success.
  if (!handler || !unit) return zantoSuccess;
  return unit->RegisterErrorEvents(handler->errorEvent());
}

// Opens one part or both. A timer left by an ordinary close is cancelled first; if the part had
// not been released yet it is still open, and the caller gets zantoCameraAlreadyInitialized and
// can go on using it.
TZANTO_STATUS MediaFoundationHal::InitCamera(TStreamType type) {
  if (type == StreamType_Color || type == StreamType_Depth) {
    const bool color = type == StreamType_Color;
    PartOf(color).powerSaver->CancelTimer();
    if (color ? IsColorOpen() : IsDepthOpen()) return zantoCameraAlreadyInitialized;
    TZANTO_STATUS status = CheckCameraObjectsOK();
    if (status == zantoSuccess) status = OpenPart(color);
    // Another thread may have opened the part since the test above. This is passed on without the
    // log line that real failures get.
    if (status == zantoCameraAlreadyInitialized) return status;
    if (status != zantoSuccess) {
      ZLOG_RETURNING(status);
      return status;
    }
    // The part stays open when the registration fails, so the caller sees that status although the
    // device exists.
    status = RegisterPartErrorEvents(color);
    if (status != zantoSuccess) {
      ZLOG_RETURNING(status);
      return status;
    }
    return zantoSuccess;
  }
  if (type != StreamType_ColorAndDepth) return zantoFailure;

  PartOf(true).powerSaver->CancelTimer();
  PartOf(false).powerSaver->CancelTimer();
  // Remembered so that only the missing part is opened below; one that is already open keeps its
  // device and its registration.
  const bool colorOpen = IsColorOpen(), depthOpen = IsDepthOpen();
  if (colorOpen && depthOpen) return zantoCameraAlreadyInitialized;
  TZANTO_STATUS status = CheckCameraObjectsOK();
  if (status != zantoSuccess) {
    ZLOG_RETURNING(status);
    return status;
  }
  // Starting from success lets a step that is skipped count as passed in the checks further down.
  TZANTO_STATUS colorOpenStatus = zantoSuccess, depthOpenStatus = zantoSuccess;
  TZANTO_STATUS colorRegistration = zantoSuccess, depthRegistration = zantoSuccess;
  if (!colorOpen) {
    colorOpenStatus = OpenPart(true);
    if (colorOpenStatus == zantoSuccess) colorRegistration = RegisterPartErrorEvents(true);
  }
  // Tried even when colour failed, so that one broken part does not keep the other from opening.
  if (!depthOpen) {
    depthOpenStatus = OpenPart(false);
    if (depthOpenStatus == zantoSuccess) depthRegistration = RegisterPartErrorEvents(false);
  }
  const bool colorFailed = IsFailure(colorOpenStatus), depthFailed = IsFailure(depthOpenStatus);
  // Two failures are merged into zantoFailure. With a single one its own status is returned and
  // the other part stays open: colour giving 1500 and depth succeeding returns 1500 with depth
  // usable.
  if (colorFailed && depthFailed) return zantoFailure;
  if (colorFailed) {
    ZLOG_WARN("Returning on status " << colorOpenStatus);
    return colorOpenStatus;
  }
  if (depthFailed) {
    ZLOG_WARN("Returning on status " << depthOpenStatus);
    return depthOpenStatus;
  }
  // Reached only when neither open failed; if both registrations did, the colour status is the one
  // returned.
  if (colorRegistration != zantoSuccess) {
    ZLOG_RETURNING(colorRegistration);
    return colorRegistration;
  }
  if (depthRegistration != zantoSuccess) {
    ZLOG_RETURNING(depthRegistration);
    return depthRegistration;
  }
  return zantoSuccess;
}

TZANTO_STATUS MediaFoundationHal::InitCamera() { return InitCamera(StreamType_ColorAndDepth); }

// Sets the mark under the camera mutex and gives the mutex back before the part is flushed.
// Keeping it through the flush could hold up a frame that needs the same mutex to finish.
void MediaFoundationHal::MarkBusy(TCamType part) {
  if (!m_camera) return;
  std::lock_guard<std::recursive_mutex> lock(m_camera->GetCameraMutex());
  m_camera->MarkInUse(part);
}

// Closes colour before depth. The result is zantoSuccess in every case, also for a part that was
// not open or a type that names neither part.
TZANTO_STATUS MediaFoundationHal::CloseCamera(TStreamType type, bool immediate) {
  if (type == StreamType_Color || type == StreamType_ColorAndDepth) {
    MarkBusy(CamType_Color);
    CloseColorCamera(immediate);
  }
  if (type == StreamType_Depth || type == StreamType_ColorAndDepth) {
    MarkBusy(CamType_Depth);
    CloseDepthCamera(immediate);
  }
  return zantoSuccess;
}

TZANTO_STATUS MediaFoundationHal::CloseCamera(bool immediate) {
  return CloseCamera(StreamType_ColorAndDepth, immediate);
}

// Flushes the device but does not destroy it. An ordinary close leaves it open under a running
// power timer, which makes a quick reopening cheap; an immediate one asks the power saver to
// release it now.
void MediaFoundationHal::ClosePart(bool color, bool immediate) {
  // Carries the finding out of the locked block, so ImmediateClose can be called with the lock
  // dropped and is left out for a part that was not open.
  bool present = false;
  Part& part = PartOf(color);
  {
    std::lock_guard<std::recursive_mutex> lock(part.lock);
    MFDevice* device = part.device.get();
    if (device) {
      present = true;
      ZLOG_DEBUG((color ? "CloseColorCamera Starting Flush and wait."
                        : "CloseDepthCamera Starting Flush and wait."));
      device->FlushAndWait();
      ZLOG_DEBUG((color ? "Starting Color Power Timer." : "Starting Depth Power Timer."));
      if (!immediate) part.powerSaver->StartTimer();
    }
  }
  // The power saver's thread takes the part lock to release the part.
  if (immediate && present) part.powerSaver->ImmediateClose();
}

void MediaFoundationHal::CloseColorCamera(bool immediate) { ClosePart(true, immediate); }
void MediaFoundationHal::CloseDepthCamera(bool immediate) { ClosePart(false, immediate); }

// Tears a part down for good. With immediate false it is the delayed release and gives way to a
// stream that has started since; with immediate true it goes ahead regardless. A part with neither
// device nor unit is left alone, so repeated calls do no harm.
void MediaFoundationHal::ReleasePart(bool color, bool immediate) {
  // The device's callback, kept past the locks: a frame it is handing on may need the camera mutex
  // to finish, and the sink must not be left while it runs.
  platform::ComPtr<MFDevice::SourceReaderCallback> released;
  {
    // The camera mutex is taken before the part lock; a path that held the part lock while waiting
    // for the camera mutex could deadlock with this one. Without a camera context the part lock
    // alone is used.
    std::unique_lock<std::recursive_mutex> cameraLock;
    if (m_camera) cameraLock = std::unique_lock<std::recursive_mutex>(m_camera->GetCameraMutex());
    Part& part = PartOf(color);
    std::lock_guard<std::recursive_mutex> lock(part.lock);
    if (!immediate) {
      StreamSink* sink = GetStreamSink();
      if (sink && (color ? sink->IsColorStreaming() : sink->IsDepthStreaming()))
        return;  // started again
    }
    std::unique_ptr<MFDevice>& device = part.device;
    std::unique_ptr<MFExtension>& unit = part.extension;
    HWErrorHandler* handler = part.errorHandler.get();
    if (!device && !unit) return;
    ZLOG_INFO((color ? "Starting killing Color devices." : "Starting killing Depth devices."));
    // The event is unregistered first, while the unit, its media source and the handler's event
    // all still exist. A failure is logged and does not stop the release.
    if (handler && unit && unit->UnRegisterErrorEvents() != zantoSuccess)
      ZLOG_WARN("UnRegisterErrorEvents failed");
    if (device) {
      // The reference must be taken now, because the device is gone by the time the wait below
      // needs its callback.
      released = device->callback();
      device->destroyDevice();
      if (unit) {
        // The unit gives up the borrowed media source before the device object that supplied it is
        // deleted.
        unit->ReleaseMediaSource();
        unit.reset();
      }
      device.reset();
    }
    ZLOG_INFO((color ? "Ended killing Color devices." : "Ended killing Depth devices."));
  }
  // An importer's callback that blocks holds the frame up; the release does not wait for it
  // without a bound (the stream layer keeps what such a callback still uses).
  if (released && !released->WaitUntilNoFrameIsHandedOn(MFDevice::kFlushLimitMs)) {
    ZLOG_ERROR((color ? "Color" : "Depth")
               << " device released while a frame is still being handed on after "
               << MFDevice::kFlushLimitMs << " ms.");
  }
}

void MediaFoundationHal::CloseColorMFObjects(bool immediate) { ReleasePart(true, immediate); }
void MediaFoundationHal::CloseDepthMFObjects(bool immediate) { ReleasePart(false, immediate); }

// Flushes without starting a power timer. A closed part, or a type that is neither colour nor
// depth, has nothing to flush and succeeds.
TZANTO_STATUS MediaFoundationHal::FlushAndWait(TCamType part) {
  if (part != CamType_Color && part != CamType_Depth) return zantoSuccess;
  Part& record = m_parts[part];
  std::lock_guard<std::recursive_mutex> lock(record.lock);
  return record.device ? record.device->FlushAndWait() : zantoSuccess;
}

// --- Discovery ----------------------------------------------------------------------------------

int MediaFoundationHal::GetNumberOfConnectedZANTODevices() {
  std::vector<FoundDevice> found;
  // A failed enumeration looks the same to the caller as no camera at all.
  if (!FindCameraDevices(&found)) return 0;
  std::set<std::string> keys;
  for (const auto& d : found) {
    // The set drops repeated keys, so two cameras with a colour and a depth device each, four
    // devices in all, count as 2. The count stops at kMaxCameras.
    if (keys.size() >= static_cast<size_t>(kMaxCameras)) break;
    keys.insert(d.key);
  }
  return static_cast<int>(keys.size());
}

// Merges the found devices into the caller's list, which is read as well as written. Entries are
// matched by key and never cleared here, so connection flags set before the call stay set.
TZANTO_STATUS MediaFoundationHal::GetListOfZANTODevices(TZANTODeviceDetails* list, int count) {
  HRESULT hr = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  ZLOG_DEBUG("CoInitializeEx(COINIT_MULTITHREADED) was called and returned " << hr);
  std::vector<FoundDevice> found;
  TZANTO_STATUS status = FindCameraDevices(&found) ? zantoSuccess : zantoFailure;
  for (const auto& d : found) {
    if (status != zantoSuccess || !list) break;
    int entry = -1;
    // A known key wins over a free entry. With an empty list of two and the devices A colour, B
    // colour, A depth, A takes entry 0, B takes entry 1, and A's depth device joins entry 0.
    for (int i = 0; i < count && entry < 0; ++i) {
      if (FieldText(list[i].DeviceID, kDeviceTextChars) == d.key) entry = i;
    }
    for (int i = 0; i < count && entry < 0; ++i) {
      // An entry with only its hardware monitor connected is taken, not free.
      if (!list[i].ColorConnected && !list[i].DepthConnected && !list[i].HWMonitorConnected)
        entry = i;
    }
    if (entry < 0) {
      // More cameras than entries: the entries filled so far remain valid in the list, and the
      // remaining devices are not looked at.
      status = zantoTempraryFailureTryToRecallFunction;
      break;
    }
    TZANTODeviceDetails& e = list[entry];
    if (d.function == Device_RGB) {
      // The entry gets the fixed name kColorName, not the friendly name read during the
      // enumeration.
      CopyPair(e.ColorDevice, kColorName, d.path);
      e.ColorConnected = true;
    } else if (d.function == Device_DPT) {
      CopyPair(e.DepthDevice, kDepthName, d.path);
      e.DepthConnected = true;
    }
    e.Index = entry;
    // The key keeps its terminator: a key of 256 bytes or more is cut to 255.
    CopyBoundedText(e.DeviceID, d.key.c_str(), kDeviceTextChars);
  }
  // Only a successful CoInitializeEx may be balanced. That includes S_FALSE, given when the thread
  // was already initialised, but not a refusal because the thread uses another concurrency model.
  if (SUCCEEDED(hr)) CoUninitialize();
  return status;
}

// --- Stream configuration -----------------------------------------------------------------------

TZANTO_STATUS MediaFoundationHal::SetColorStream(TCameraOutputType type,
                                                 TSurfaceResolution resolution, int fps) {
  return ColorDevice() ? ColorDevice()->setStream(type, resolution, fps) : zantoFailure;
}

TZANTO_STATUS MediaFoundationHal::SetDepthStream(TCameraOutputType type,
                                                 TSurfaceResolution resolution, int fps) {
  return DepthDevice() ? DepthDevice()->setStream(type, resolution, fps) : zantoFailure;
}

// A missing colour device has a status of its own here, whereas the depth counterpart answers
// zantoFailure and logs it.
TZANTO_STATUS MediaFoundationHal::ActivateCurrentHwColorConfiguration() {
  return ColorDevice() ? ColorDevice()->ActivateCurrentHwConfiguration()
                       : zantoCamActivateCurrentHwColorConfigurationFailed;
}

TZANTO_STATUS MediaFoundationHal::ActivateCurrentHwDepthConfiguration() {
  if (!DepthDevice()) {
    ZLOG_RETURNING(zantoFailure);
    return zantoFailure;
  }
  return DepthDevice()->ActivateCurrentHwConfiguration();
}

// The stream calls act only on an opened part; before InitCamera and after the release they answer
// zantoFailure.
TZANTO_STATUS MediaFoundationHal::StartDepthStream() {
  return DepthDevice() ? DepthDevice()->startStream() : zantoFailure;
}
TZANTO_STATUS MediaFoundationHal::StopDepthStream() {
  return DepthDevice() ? DepthDevice()->stopStream() : zantoFailure;
}
TZANTO_STATUS MediaFoundationHal::StartColorStream() {
  return ColorDevice() ? ColorDevice()->startStream() : zantoFailure;
}
TZANTO_STATUS MediaFoundationHal::StopColorStream() {
  return ColorDevice() ? ColorDevice()->stopStream() : zantoFailure;
}

TZANTO_STATUS MediaFoundationHal::ReservedOperation1(int, int) { return zantoSuccess; }
TZANTO_STATUS MediaFoundationHal::ReservedOperation2(int, int) { return zantoSuccess; }

// --- Profiles -----------------------------------------------------------------------------------

template <class Visit>
void MediaFoundationHal::WalkProfiles(MFDevice* device, bool color, Visit visit) {
  // A closed part counts as having no profiles, so the callers need no test of their own.
  if (!device) return;
  StreamSink* handler = GetStreamSink();
  // There is no count to ask for: the walk ends at the first index the device does not answer. For
  // colour that ordinary end also writes the warning below.
  for (int i = 0;; ++i) {
    TZANTOCameraProfile profile{};
    if (device->GetNextCameraProfile(i, &profile) != zantoSuccess) {
      if (color) ZLOG_WARN("m_device_color->GetNextCameraProfile(i, ZANTOCameraProfile) failed!");
      break;
    }
    if (color ? profile.colorFormat == ColorFormat_None : profile.depthFormat == DepthFormat_None)
      continue;
    // Without a sink nothing is shown. Opened restricted abilities lift the filter; otherwise the
    // sink must approve the format.
    bool visible =
        handler &&
        (handler->RestrictedAbilitiesOpened() ||
         (color ? handler->IsColorProfileAvailableToUser(profile.colorFormat)
                : handler->IsDepthProfileAvailableToUser(profile.depthFormat)) == zantoSuccess);
    if (visible) visit(profile);
  }
}

// Uses the same walk and filter as the list, so the count matches what GetListOfCameraProfiles
// writes as long as the parts do not change in between.
int MediaFoundationHal::GetNumberOfCameraProfiles() {
  int count = 0;
  WalkProfiles(ColorDevice(), true, [&](const TZANTOCameraProfile&) { ++count; });
  WalkProfiles(DepthDevice(), false, [&](const TZANTOCameraProfile&) { ++count; });
  return count;
}

TZANTO_STATUS MediaFoundationHal::GetListOfCameraProfiles(TZANTOCameraProfile* list, int capacity) {
  // A null list with capacity 0 is accepted: it succeeds when there are no profiles and gives
  // zantoBufferIsTooSmall otherwise, without writing.
  if (!list && capacity > 0) return zantoNullArgument;
  int written = 0;
  bool overflow = false;
  // Takes the profile by value, so the change of fps below stays in the copy. Once the list is
  // full further profiles are only noted as overflow, and those already written stay.
  auto add = [&](TZANTOCameraProfile profile) {
    if (written >= capacity) {
      overflow = true;
      return;
    }
    // Relative IR is listed at half the device's rate, so 60 becomes 30.
    if (profile.depthFormat == DepthFormat_RelativeIR) profile.fps /= 2;
    list[written++] = profile;
  };
  WalkProfiles(ColorDevice(), true, add);
  WalkProfiles(DepthDevice(), false, add);
  if (overflow) {
    ZLOG_RETURNING(zantoBufferIsTooSmall);
    return zantoBufferIsTooSmall;
  }
  return zantoSuccess;
}

TZANTO_STATUS MediaFoundationHal::GetListOfCameraProfiles(TZANTOCameraProfile* list) {
  // The caller sized the list by the count; never write past that many.
  return GetListOfCameraProfiles(list, GetNumberOfCameraProfiles());
}

// --- Properties ---------------------------------------------------------------------------------

bool MediaFoundationHal::IsPropertySupported(Property property) {
  // Judges the number alone, not whether a part is open, so a supported property can still be
  // answered with zantoNotSupported. The extension units' internal ids, such as 0x4000001, are not
  // accepted here although QueryProperty passes them on.
  const int p = static_cast<int>(property);
  return (p >= 1 && p <= 11) || p == 238 || p == 5004 || p == 5005 || (p >= 5007 && p <= 5009) ||
         p == 5013 || p == 5020;
}

// Asks the colour device, the depth unit and the colour unit in turn and stops at the first
// success. A failure of one is not reported but leads to the next, and a unit is asked only while
// its device is open. HandleErrorEvent reads the firmware's last error this way.
TZANTO_STATUS MediaFoundationHal::QueryProperty(Property property, float& value) {
  if (ColorDevice() && ColorDevice()->QueryProperty(property, value) == zantoSuccess)
    return zantoSuccess;
  if (DepthDevice() && DepthExtension() &&
      DepthExtension()->QueryProperty(property, value) == zantoSuccess) {
    return zantoSuccess;
  }
  if (ColorDevice() && ColorExtension() &&
      ColorExtension()->QueryProperty(property, value) == zantoSuccess) {
    return zantoSuccess;
  }
  // The camera's projection answers last; without one set up it gives zantoNotSupported.
  const TZANTO_STATUS projected =
      m_video ? m_video->QueryProjectionProperty(property, value) : zantoNotSupported;
  // Any other answer of the projection is final, a failure included.
  if (projected != zantoNotSupported) return projected;
  ZLOG_DEBUG("Returning with status " << zantoNotSupported);
  return zantoNotSupported;
}

TZANTO_STATUS MediaFoundationHal::QueryPropertyAuto(Property property, bool& isAuto, float& value) {
  if (ColorDevice() && ColorDevice()->QueryPropertyAuto(property, isAuto, value) == zantoSuccess)
    return zantoSuccess;
  if (ColorDevice() && ColorExtension() &&
      ColorExtension()->QueryPropertyAuto(property, isAuto, value) == zantoSuccess) {
    // The unit decides isAuto, but the value is read again from the colour device, whose status
    // becomes the result.
    return ColorDevice()->QueryProperty(property, value);
  }
  ZLOG_DEBUG("Returning with status " << zantoNotSupported);
  return zantoNotSupported;
}

TZANTO_STATUS MediaFoundationHal::QueryPropertyInfo(Property property, RangeF32& range, float& step,
                                                    float& defaultValue, bool& autoCapable) {
  if (ColorDevice() && ColorDevice()->QueryPropertyInfo(property, range, step, defaultValue,
                                                        autoCapable) == zantoSuccess) {
    return zantoSuccess;
  }
  // Follows the order of QueryProperty, but the projection is not asked for ranges.
  if (DepthDevice() && DepthExtension() &&
      DepthExtension()->QueryPropertyInfo(property, range, step, defaultValue, autoCapable) ==
          zantoSuccess) {
    return zantoSuccess;
  }
  if (ColorDevice() && ColorExtension() &&
      ColorExtension()->QueryPropertyInfo(property, range, step, defaultValue, autoCapable) ==
          zantoSuccess) {
    return zantoSuccess;
  }
  ZLOG_DEBUG("Returning with status " << zantoNotSupported);
  return zantoNotSupported;
}

TZANTO_STATUS MediaFoundationHal::SetProperty(Property property, float value) {
  ZLOG_DEBUG("Setting Property " << ToString(property) << "...");
  // Unlike the queries, a write does not stop at the first success: each open device and unit is
  // offered the value, and one acceptance is enough.
  bool any = false;
  if (ColorDevice() && ColorDevice()->SetProperty(property, value) == zantoSuccess) any = true;
  if (DepthDevice() && DepthExtension() &&
      DepthExtension()->SetProperty(property, value) == zantoSuccess)
    any = true;
  if (ColorDevice() && ColorExtension() &&
      ColorExtension()->SetProperty(property, value) == zantoSuccess)
    any = true;
  if (!any) return zantoNotSupported;
  // Tried a second time when it fails. The property is already written by then, so a failure
  // returned here does not mean the old value is still in force.
  TZANTO_STATUS status = UpdateSyncDelay(property);
  if (status != zantoSuccess) status = UpdateSyncDelay(property);
  return status;
}

TZANTO_STATUS MediaFoundationHal::SetPropertyAuto(Property property, bool isAuto, float value) {
  // Automatic mode is offered by the colour part only, so without its device no property can have
  // it.
  if (!ColorDevice()) return zantoPropertyNotAutoCapable;
  ZLOG_DEBUG("Setting Property " << ToString(property) << "...");
  if (ColorDevice()->SetPropertyAuto(property, isAuto, value) == zantoSuccess) {
    TZANTO_STATUS status = UpdateSyncDelay(property);
    if (status != zantoSuccess) status = UpdateSyncDelay(property);
    return status;
  }
  if (ColorExtension() &&
      ColorExtension()->SetPropertyAuto(property, isAuto, value) == zantoSuccess) {
    // The unit switches the mode; with automatic off, the manual value still has to be written
    // through the colour device.
    return isAuto ? zantoSuccess : ColorDevice()->SetProperty(property, value);
  }
  ZLOG_DEBUG("Returning with status " << zantoNotSupported);
  return zantoNotSupported;
}

TZANTO_STATUS MediaFoundationHal::UpdateSyncDelay(Property property) {
  const bool relevant = property == ZANTO_PROPERTY_COLOR_EXPOSURE ||
                        property == ZANTO_PROPERTY_COLOR_EXPOSURE_PRIORITY ||
                        property == ZANTO_PROPERTY_MF_ACCURACY ||
                        property == ZANTO_PROPERTY_MF_MOTION_VS_RANGE_TRADE;
  // Succeeds without doing anything for the other properties and for cameras that are not
  // Generation_1_5, so the setters can call it for every property.
  if (!relevant || CameraGeneration() != Generation_1_5) return zantoSuccess;
  ZLOG_DEBUG("Performing an update of SyncDelay...");
  int delay = 0;
  TZANTO_STATUS status = m_video ? m_video->UpdateDepthDelay(&delay) : zantoFailure;
  if (status != zantoSuccess) {
    ZLOG_ERROR("UpdateSyncDelay failed with Status: " << status);
    return status;
  }
  ZLOG_DEBUG("SyncDelay=" << delay);
  return zantoSuccess;
}

// Writes 1 or 0 to an internal depth control through SetProperty. Firmware 2.32 is accepted and
// 2.33 is not; a refused or unreadable revision gives zantoNotImplemented, and a failed write
// gives its own status. The second argument is ignored.
TZANTO_STATUS MediaFoundationHal::EnableTimeStamp(bool enable, bool) {
  TZANTO_STATUS status = zantoNotImplemented;
  FWRevisionInfo fw{};
  HWRevisionInfo hw{};
  if (m_camera && m_camera->GetFWData(fw, hw) == zantoSuccess && fw.major <= 2 && fw.minor <= 32) {
    status = SetProperty(ZANTO_PROPERTY_DEPTH_XU_CONTROL_5, enable ? 1.0f : 0.0f);
    if (status == zantoSuccess) return zantoSuccess;
  }
  ZLOG_RETURNING(status);
  return status;
}

// Looks for the first transform on the reader's video stream and asks it for IMft0. Success does
// not promise an object: mft is left unwritten when the stream has no transform, so the caller
// must pass a pointer that is already null and test it afterwards.
TZANTO_STATUS MediaFoundationHal::IsPassThroughMftConnected(IMft0** mft) {
  if (!DepthDevice() || !DepthDevice()->reader()) {
    ZLOG_RETURNING(zantoNotInitialized);
    return zantoNotInitialized;
  }
  platform::ComPtr<IMFSourceReaderEx> readerEx;
  if (FAILED(DepthDevice()->reader()->QueryInterface(IID_PPV_ARGS(&readerEx)))) {
    ZLOG_RETURNING(zantoItemUnAvailable);
    return zantoItemUnAvailable;
  }
  platform::ComPtr<IMFTransform> transform;
  GUID category{};
  HRESULT hr = readerEx->GetTransformForStream(MF_SOURCE_READER_FIRST_VIDEO_STREAM, 0, &category,
                                               transform.ReleaseAndGetAddressOf());
  readerEx.Reset();
  // No transform at index 0 is an ordinary setup, not an error.
  if (hr == MF_E_INVALIDINDEX) return zantoSuccess;
  if (FAILED(hr) || !transform) {
    ZLOG_RETURNING(zantoItemUnAvailable);
    return zantoItemUnAvailable;
  }
  platform::ComPtr<IMft0> found;
  hr = transform->QueryInterface(IID_PPV_ARGS(&found));
  transform.Reset();
  if (FAILED(hr) || !found) {
    ZLOG_RETURNING(zantoItemUnAvailable);
    return zantoItemUnAvailable;
  }
  // Hands the reference over to the caller, who must release it. With a null mft the call is a
  // mere test, and the reference is dropped on return.
  if (mft) *mft = found.Detach();
  return zantoSuccess;
}
