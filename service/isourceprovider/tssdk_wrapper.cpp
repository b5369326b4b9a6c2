/*
 * Runs one M410 camera through the SDK for the sources that share it: it finds the camera,
 * negotiates stream profiles, copies frames out and reports loss and return. The shared state is
 * m_currentConfig: a stream is active while its slot has a frame rate, and starting or stopping
 * one changes that slot and applies the whole set again. Configuration work takes configLock_
 * through ConfigGuard, and a waiting ReadImage gives that lock up when configWanted_ shows a
 * waiter. ConnectToCamera has to supply device_ before a stream can start. Device list callbacks
 * arrive through a separate handler object, which the destructor detaches.
 */
#include "service/isourceprovider/tssdk_wrapper.h"

#include <cstring>
#include <limits>
#include <vector>

#include "core/qvr_ids.h"
#include "core/qvr_projection.h"
#include "core/qvr_scheduler.h"
#include "platform/win32/strings.h"
#include "primitives/provider/image/image.h"
#include "sdkmodule/qvrcamera_nox_m410/client_priority.h"
#include "core/logging/log_utils.h"

namespace TessaviewCam {

namespace {

using ClientPriority = nox::IClientPriority;

constexpr int kDebug = 10000;
constexpr int kInfo = 20000;
constexpr int kWarning = 30000;
constexpr int kError = 40000;

// Some of these steer the control flow and not just the logs: kItemUnavailable ends a profile
// enumeration, kTimeout keeps ReadImage waiting and kConfigChanged has a read result of its own.
constexpr qvrStatus kItemUnavailable = -3;
constexpr qvrStatus kTimeout = -303;
constexpr qvrStatus kConfigChanged = -601;
constexpr qvrStatus kDeviceLost = -202;
constexpr qvrStatus kDeviceBusy = -203;
constexpr qvrStatus kHandleInvalid = -101;

constexpr uint32_t kCaptureGroup = 4;
constexpr uint32_t kCaptureSubgroup = 2;
constexpr QVRCapture::Device::Property kAllowProfileChange =
    QVRCapture::Device::PROPERTY_DEVICE_ALLOW_PROFILE_CHANGE;
constexpr QVRCapture::Device::Property kMotionRange =
    QVRCapture::Device::PROPERTY_ZANTO_MOTION_RANGE_TRADE_OFF;
constexpr QVRCapture::Device::Property kIrStreaming = QVRCapture::Device::PROPERTY_ZANTO_IRLEM;
constexpr int kFaceModePriority = 2;

ClientPriority* PriorityOf(QVRCapture::Device* device) {
  return device ? reinterpret_cast<ClientPriority*>(device->QueryInstance(ClientPriority::CUID))
                : nullptr;
}

// Accepts the same formats for which ToBitmapPixelFormat gives a nonzero result, so the two lists
// have to change together.
bool IsSupportedFormat(int32_t format) {
  switch (format) {
    case QVRImage::PIXEL_FORMAT_YUY2:
    case QVRImage::PIXEL_FORMAT_NV12:
    case QVRImage::PIXEL_FORMAT_RGB32:
    case QVRImage::PIXEL_FORMAT_Y8:
    case QVRImage::PIXEL_FORMAT_DEPTH:
    case QVRImage::PIXEL_FORMAT_DEPTH_RAW:
    case QVRImage::PIXEL_FORMAT_DEPTH_F32:
    case QVRImage::PIXEL_FORMAT_Y16:
    case QVRImage::PIXEL_FORMAT_Y8_IR_RELATIVE:
      return true;
    default:
      return false;
  }
}

// Reads device text as little-endian 16-bit units: the bytes 0x41 0x00 give 0x0041. Building each
// unit from bytes puts no alignment demand on the pointer, and the limit ends the text even where
// the field has no terminator.
std::u16string BoundedText(const uint8_t* bytes, size_t units) {
  std::u16string text;
  for (size_t i = 0; i < units; ++i) {
    const char16_t unit =
        static_cast<char16_t>(bytes[2 * i] | (static_cast<unsigned>(bytes[2 * i + 1]) << 8));
    if (unit == 0) break;
    text.push_back(unit);
  }
  return text;
}

bool IsFrontCamera(const QVRCapture::DeviceInfo& info) {
  return (info.streams & QVRCapture::STREAM_TYPE_COLOR) != 0 &&
         info.model == QVRCapture::DEVICE_MODEL_M410;
}

// Drops one reference per image and nulls the slot, so a second call does nothing. An image that
// is to be kept must be taken out of its slot first.
void ReleaseSample(QVRCapture::Sample& sample) {
  for (QVRImage*& image : sample.images) {
    if (image) image->Release();
    image = nullptr;
  }
}

// Pins min and max to the same rate, so the device is asked for that rate and not a range. A rate
// of 0 gives a slot that ActiveStreams counts as inactive.
StreamProfile ProfileOf(const SourceProfile& d, std::u16string_view kind, bool faceMode) {
  StreamProfile p{};
  p.imageInfo.width = d.width;
  p.imageInfo.height = d.height;
  p.imageInfo.format =
      static_cast<QVRImage::PixelFormat>(ToSdkPixelFormat(d.format, kind, faceMode));
  p.frameRate.min = static_cast<float>(d.frameRate);
  p.frameRate.max = static_cast<float>(d.frameRate);
  return p;
}

}  // namespace

int32_t ToStreamType(std::u16string_view kind) {
  if (kind == u"Infrared") return QVRCapture::STREAM_TYPE_IR;
  if (kind == u"Depth") return QVRCapture::STREAM_TYPE_DEPTH;
  if (kind == u"Color") return QVRCapture::STREAM_TYPE_COLOR;
  return 0;
}

int32_t ToSdkPixelFormat(int32_t bitmapFormat, std::u16string_view kind, bool faceMode) {
  switch (bitmapFormat) {
    case BitmapPixelFormat_Gray16:
      return kind == u"Depth" ? QVRImage::PIXEL_FORMAT_DEPTH : QVRImage::PIXEL_FORMAT_Y16;
    case BitmapPixelFormat_Gray8:
      return faceMode ? QVRImage::PIXEL_FORMAT_Y8_IR_RELATIVE : QVRImage::PIXEL_FORMAT_Y8;
    case BitmapPixelFormat_Bgra8:
      return QVRImage::PIXEL_FORMAT_RGB32;
    case BitmapPixelFormat_Nv12:
      return QVRImage::PIXEL_FORMAT_NV12;
    case BitmapPixelFormat_Yuy2:
      return QVRImage::PIXEL_FORMAT_YUY2;
    default:
      return 0;
  }
}

// Several SDK formats share one bitmap format, so the way back through ToSdkPixelFormat can end
// elsewhere: DEPTH_RAW becomes Gray16, and Gray16 for Depth becomes DEPTH. Callers read 0 as
// unsupported.
int32_t ToBitmapPixelFormat(int32_t sdkFormat) {
  switch (sdkFormat) {
    case QVRImage::PIXEL_FORMAT_YUY2:
      return BitmapPixelFormat_Yuy2;
    case QVRImage::PIXEL_FORMAT_NV12:
      return BitmapPixelFormat_Nv12;
    case QVRImage::PIXEL_FORMAT_RGB32:
      return BitmapPixelFormat_Bgra8;
    case QVRImage::PIXEL_FORMAT_Y8:
    case QVRImage::PIXEL_FORMAT_Y16:
    case QVRImage::PIXEL_FORMAT_Y8_IR_RELATIVE:
      return BitmapPixelFormat_Gray8;
    case QVRImage::PIXEL_FORMAT_DEPTH:
    case QVRImage::PIXEL_FORMAT_DEPTH_RAW:
    case QVRImage::PIXEL_FORMAT_DEPTH_F32:
      return BitmapPixelFormat_Gray16;
    default:
      return 0;
  }
}

// The result is in units of 100 ns, from a rate first cut to whole frames: 29.97 becomes 29 and
// gives 344828, 60 gives 166667.
int64_t FrameDurationFromRate(float fps) {
  // NaN, negative or huge rates have no duration either.
  if (!(fps >= 1.0f) || fps > 1e9f) return 0;
  const int rate = static_cast<int>(fps);
  return static_cast<int64_t>(10000000.0 / rate + 0.5);
}

// Maps a single stream bit to its slot in the profile set. Values outside the named types go
// through the bit tests, highest first, and 0 lands in slot 7, so an unknown kind has to be ruled
// out by a caller that must not touch that slot.
int ProfileIndex(int32_t streamType) {
  switch (streamType) {
    case QVRCapture::STREAM_TYPE_COLOR:
      return 0;
    case QVRCapture::STREAM_TYPE_DEPTH:
      return 1;
    case QVRCapture::STREAM_TYPE_IR:
      return 2;
    case QVRCapture::STREAM_TYPE_LEFT:
      return 3;
    case QVRCapture::STREAM_TYPE_RIGHT:
      return 4;
    default:
      if (streamType & 128) return 7;
      if (streamType & 64) return 6;
      if (streamType & 32) return 5;
      return 7;
  }
}

// Derives the mask from the frame rates alone, so there is no second record of running streams to
// keep in step. Clearing a slot to {} is therefore what marks its stream as stopped.
int32_t ActiveStreams(const StreamProfileSet& set) {
  int32_t mask = 0;
  for (int32_t bit = 1; bit <= 128; bit <<= 1) {
    const StreamProfile& p = set.profiles[ProfileIndex(bit)];
    if (p.frameRate.min != 0.0f || p.frameRate.max != 0.0f) mask |= bit;
  }
  return mask;
}

SourceProfile ProfileFromSet(const StreamProfileSet& set, int32_t streamType) {
  const StreamProfile& p = set.profiles[ProfileIndex(streamType)];
  SourceProfile d;
  d.format = ToBitmapPixelFormat(p.imageInfo.format);
  d.alphaMode = kBitmapAlphaModeIgnore;
  d.width = p.imageInfo.width;
  d.height = p.imageInfo.height;
  d.frameDuration = FrameDurationFromRate(p.frameRate.max);
  const float fps = p.frameRate.max;
  // 2147483647.0f rounds to 2^31, one past the largest int32_t, so the comparison has to be strict
  // for the cast to be defined. NaN and rates below 1 give 0.
  d.frameRate = fps >= 1.0f && fps < 2147483647.0f ? static_cast<int32_t>(fps) : 0;
  return d;
}

std::u16string DeviceName(const QVRCapture::DeviceInfo& info) {
  return BoundedText(info.description, kDeviceNameUnits);
}

std::u16string DeviceIdentifier(const QVRCapture::DeviceInfo& info) {
  return BoundedText(info.description + 512, kDeviceIdentifierUnits);
}

// The mutex stays held while the wrapper works, so Detach cannot return, and the destructor cannot
// go on, in the middle of a callback.
void TssdkWrapperCallbackHandler::OnDeviceListChanged() {
  std::lock_guard<std::mutex> lock(mutex_);
  TSSDK_LOG_TEXT(kDebug, "Got device list changed callback");
  if (wrapper_) wrapper_->onDeviceListChanged();
}

// Waits for a running callback to end; later ones find null and do nothing. It must not be called
// from inside such a callback, because the mutex is not recursive.
void TssdkWrapperCallbackHandler::Detach() {
  std::lock_guard<std::mutex> lock(mutex_);
  wrapper_ = nullptr;
}

// configLock_ is recursive, so a method that holds a guard can call another that takes one, as
// StopStream does with RestartDevice.
TssdkWrapper::ConfigGuard::ConfigGuard(TssdkWrapper& w) : w_(w) {
  // Announced first: a frame read waiting under the lock sees it and gives the lock up.
  w_.configWanted_.fetch_add(1);
  w_.configLock_.lock();
  // Taken back once the lock is held: the count covers waiters only, and left raised it would go
  // on turning reads away.
  w_.configWanted_.fetch_sub(1);
}

TssdkWrapper::ConfigGuard::~ConfigGuard() { w_.configLock_.unlock(); }

TssdkWrapper::TssdkWrapper()
    : TssdkWrapper([] {
        QVRSession* session = nullptr;
        if (QVRSession_CreateExt(0, 0, 0, 0, 0, 0, &session) < 0) session = nullptr;
        return session;
      }()) {}

// Takes over the caller's reference to session, which the destructor releases. Without a session
// or a capture the object still exists, and ConnectToCamera then returns false.
TssdkWrapper::TssdkWrapper(QVRSession* session) : session_(session) {
  handler_ = std::make_unique<TssdkWrapperCallbackHandler>(this);
  if (!session_) {
    TSSDK_LOG_TEXT(kError, "Failed to create session");
    return;
  }
  if (!CreateSdkCapture()) TSSDK_LOG_TEXT(kError, "Failed to find ZANTO IO Module");
  if (capture_) {
    const qvrStatus status = capture_->SubscribeHandler(handler_.get());
    if (status < 0) {
      TSSDK_LOG(kError, "Failed to Subscribe To Capture Callbacks, status : %d", status);
    } else {
      TSSDK_LOG_TEXT(kInfo, "Subscribed successfully to Capture callbacks");
    }
  }
}

// Callbacks are cut off first, so none can reach a half-released wrapper. Then device, capture and
// session go in that order, each having been created from the one released after it.
TssdkWrapper::~TssdkWrapper() {
  if (capture_ && handler_) {
    const qvrStatus status = capture_->UnsubscribeHandler(handler_.get());
    if (status < 0) {
      TSSDK_LOG(kError, "Failed to unsubscribe To Capture Callbacks, status : %d", status);
    } else {
      TSSDK_LOG_TEXT(kInfo, "Unsubscribed successfully from Capture callbacks");
    }
  }
  // A callback still on its way (an old capture's subscription) finds no wrapper.
  if (handler_) handler_->Detach();
  if (device_) device_->Release();
  device_ = nullptr;
  if (capture_) capture_->Release();
  capture_ = nullptr;
  if (session_) session_->Release();
  session_ = nullptr;
}

// Walks the implementations that match the template until QueryImpl fails past the end, and takes
// the first with kZantoImplementationId that can be created. It overwrites capture_ without
// releasing it, so a caller that replaces a capture releases the old one first.
bool TssdkWrapper::CreateSdkCapture() {
  if (!session_) return false;
  QVRSession::ImplDesc templ{};
  templ.group = kCaptureGroup;
  templ.subgroup = kCaptureSubgroup;
  for (int i = 0;; ++i) {
    QVRSession::ImplDesc desc{};
    if (session_->QueryImpl(&templ, i, &desc) < 0) return false;
    // A version passes on either number: 1.2 is skipped, 1.3 passes on its minor number and 2.0 on
    // its major.
    if (!(desc.version.major >= 2 || desc.version.minor >= 3)) {
      TSSDK_LOG_TEXT(kError, "Failed to create capture implementation - versioninig problem");
      continue;
    }
    version_ = desc.version;
    if (desc.iuid != kZantoImplementationId) continue;
    void* instance = nullptr;
    if (session_->CreateImpl(&desc, 0, QVRCapture::CUID, &instance) == 0 && instance) {
      capture_ = static_cast<QVRCapture*>(instance);
      return true;
    }
  }
}

bool TssdkWrapper::FindCamera(int* index) {
  if (!capture_) return false;
  for (int i = 0;; ++i) {
    QVRCapture::DeviceInfo info{};
    if (capture_->QueryDeviceInfo(i, &info) < 0) return false;
    if (IsFrontCamera(info)) {
      if (index) *index = i;
      if (index) {
        const std::string name = platform::Utf16ToUtf8(DeviceName(info));
        TSSDK_LOG(kInfo, "Found IR device: %s", name.c_str());
      }
      return true;
    }
  }
}

// Expects a device_ that is not null, as both callers check. Profile change is on only while the
// priority interface is looked up, so the device leaves here with it off.
void TssdkWrapper::SetPriorityAndProfiles() {
  device_->SetProperty(kAllowProfileChange, 1.0f);
  ClientPriority* priority = PriorityOf(device_);
  device_->SetProperty(kAllowProfileChange, 0.0f);
  if (priority) priority->SetPriority(kFaceModePriority);
}

bool TssdkWrapper::ConnectToCamera() {
  // The device is replaced under the configuration lock; a waiting read gives way to it.
  ConfigGuard guard(*this);
  if (!session_ || !capture_) {
    TSSDK_LOG_TEXT(kError, "Failed to create connect to camera - session or capture is NULL");
    return false;
  }
  int index = 0;
  // With no camera in the list, a device already held is kept, and the result tells whether there
  // is one.
  if (!FindCamera(&index)) return device_ != nullptr;
  if (device_) device_->Release();
  device_ = capture_->CreateDevice(index);
  if (device_) SetPriorityAndProfiles();
  connected_ = true;
  return device_ != nullptr;
}

// Gives one profile per index, rising from 0 until the result is false. A profile whose pixel
// format has no bitmap counterpart still returns true, with format 0, so a caller can pass over it
// and go on.
bool TssdkWrapper::QueryStreamProfile(std::u16string_view kind, int index, int32_t* format,
                                      int* width, int* height, int* frameRate) {
  ConfigGuard guard(*this);
  // In face mode infrared has a single fixed profile, answered without asking the device, so it is
  // available even before a camera is connected.
  if (faceMode_ && kind == u"Infrared") {
    if (index != 0) return false;
    TSSDK_LOG_TEXT(kInfo, "Returning face mode IR profile");
    if (format) *format = BitmapPixelFormat_Gray8;
    if (width) *width = 640;
    if (height) *height = 480;
    if (frameRate) *frameRate = 60;
    return true;
  }
  if (!device_) {
    TSSDK_LOG_TEXT(kError, "Failed to get camera valid profile");
    return false;
  }
  StreamProfileSet set{};
  const int32_t t = ToStreamType(kind);
  const qvrStatus status =
      device_->QueryStreamProfileSet(static_cast<QVRCapture::StreamType>(t), index, &set);
  const StreamProfile& ir = set.profiles[2];
  TSSDK_LOG(kInfo,
            "checking is profile with requested index exists= %d, %d, %d, %f, %f, status : %d",
            ir.imageInfo.format, ir.imageInfo.width, ir.imageInfo.height, ir.frameRate.max,
            ir.frameRate.min, status);
  if (status == kItemUnavailable) {
    if (format) *format = 0;
    TSSDK_LOG_TEXT(kDebug, "No more available profiles");
    return false;
  }
  if (status < 0) {
    TSSDK_LOG_TEXT(kError, "Failed to get camera valid profile");
    return false;
  }
  const StreamProfile& p = set.profiles[ProfileIndex(t)];
  if (width) *width = p.imageInfo.width;
  if (height) *height = p.imageInfo.height;
  const int32_t bitmap = ToBitmapPixelFormat(p.imageInfo.format);
  if (format) *format = bitmap;
  if (frameRate) *frameRate = ProfileFromSet(set, t).frameRate;
  if (bitmap == 0) TSSDK_LOG(kError, "Invalid/unsupported pixel format %d", p.imageInfo.format);
  return true;
}

// Tests the profile on its own, in a set whose other slots are empty. Whether it also fits beside
// the running streams is tested by StartStream.
bool TssdkWrapper::IsStreamProfileValid(std::u16string_view kind, int32_t format, int width,
                                        int height, int frameRate) {
  ConfigGuard guard(*this);
  if (!device_) return false;
  StreamProfileSet set{};
  SourceProfile d;
  d.format = format;
  d.width = width;
  d.height = height;
  d.frameRate = frameRate;
  set.profiles[ProfileIndex(ToStreamType(kind))] = ProfileOf(d, kind, faceMode_);
  const bool valid = device_->IsStreamProfileSetValid(&set) != 0;
  TSSDK_LOG(kInfo, "Requested configuration is %s valid", valid ? "" : "not");
  return valid;
}

// Adds one stream to those running. It returns true at once for an unknown kind or an active
// stream, without comparing the requested profile with the current one. A combination the device
// rejects is retried with the stream's profile 0, and profileChanged then tells the caller that
// the requested profile was replaced.
bool TssdkWrapper::StartStream(std::u16string_view kind, const SourceProfile& description,
                               bool* profileChanged) {
  ConfigGuard guard(*this);
  if (profileChanged) *profileChanged = false;
  const int32_t t = ToStreamType(kind);
  if (t == 0 || (ActiveStreams(m_currentConfig) & t)) return true;
  if (!device_) {
    TSSDK_LOG_TEXT(kError, "Failed to start device streaming, device does not exists");
    return false;
  }
  const int slot = ProfileIndex(t);
  SourceProfile chosen = description;
  StreamProfileSet candidate = m_currentConfig;
  candidate.profiles[slot] = ProfileOf(chosen, kind, faceMode_);
  if (!device_->IsStreamProfileSetValid(&candidate)) {
    StreamProfileSet first{};
    const qvrStatus status =
        device_->QueryStreamProfileSet(static_cast<QVRCapture::StreamType>(t), 0, &first);
    TSSDK_LOG(kInfo, "[Error recovery] Request another valid profile for stream 0x%X returned %d",
              t, status);
    if (status < 0 || ToBitmapPixelFormat(first.profiles[slot].imageInfo.format) == 0) {
      TSSDK_LOG(kError,
                "[Error recovery] no available profiles or unsupported format - can't activate "
                "the stream 0x%X",
                t);
      return false;
    }
    chosen = ProfileFromSet(first, t);
    if (profileChanged) *profileChanged = true;
  }
  // A device with an active stream can answer a new set with kDeviceBusy, so it is recreated
  // before the larger set is applied. If CreateDevice fails there, device_ is null and
  // StartDeviceStreaming returns kDeviceLost.
  if (ActiveStreams(m_currentConfig) != 0) RestartDevice();
  m_currentConfig.profiles[slot] = ProfileOf(chosen, kind, faceMode_);
  qvrStatus status = StartDeviceStreaming();
  if (status < 0) {
    TSSDK_LOG(kError,
              "[Error recovery] Failed to set camera profile, error %d - trying to restore "
              "previous combination",
              status);
    // Drops only the new stream and tries to bring the earlier ones back. Should those fail too,
    // their sources are told they are unavailable and the set is emptied.
    m_currentConfig.profiles[slot] = {};
    const int32_t remaining = ActiveStreams(m_currentConfig);
    if (remaining != 0) {
      status = StartDeviceStreaming();
      if (status < 0) {
        TSSDK_LOG(kError,
                  "[Error recovery] Failed to start streaming, error %d - notify unavailble to "
                  "streams:%d",
                  status, remaining);
        notifyStreamsAvailblilityChanged(remaining, false);
        m_currentConfig = {};
      }
    }
    return false;
  }
  return true;
}

// Taking a stream out needs a fresh device with the remaining set applied: stopping Depth while
// Color runs recreates the device and starts Color alone. If the others fail with their old
// profiles, activateAnyValidProfile looks for new ones.
void TssdkWrapper::StopStream(std::u16string_view kind) {
  ConfigGuard guard(*this);
  StopDeviceStreaming();
  const int32_t t = ToStreamType(kind);
  if (t == 0 || !(ActiveStreams(m_currentConfig) & t)) return;
  m_currentConfig.profiles[ProfileIndex(t)] = {};
  if (RestartDevice() && ActiveStreams(m_currentConfig) != 0) {
    const qvrStatus status = StartDeviceStreaming();
    if (status < 0) {
      TSSDK_LOG(kWarning, "[Error recovery] Failed to restore other streams , error %d", status);
      activateAnyValidProfile();
    }
  }
}

bool TssdkWrapper::RestartDevice() {
  ConfigGuard guard(*this);
  if (!device_ || !capture_) {
    TSSDK_LOG_TEXT(kError, "Failed to recreate the device");
    return false;
  }
  QVRCapture::DeviceInfo info{};
  device_->QueryDeviceInfo(&info);
  int32_t index = 0;
  // The index for CreateDevice is taken from the four bytes at offset 1060 of DeviceInfo, so this
  // relies on the layout of that struct. The query has to come before the release, while the old
  // device can still answer.
  std::memcpy(&index, reinterpret_cast<const uint8_t*>(&info) + 1060, sizeof(index));
  device_->Release();
  device_ = capture_->CreateDevice(index);
  if (!device_) {
    TSSDK_LOG_TEXT(kError, "Failed to recreate the device");
    return false;
  }
  SetPriorityAndProfiles();
  return true;
}

void TssdkWrapper::StopDeviceStreaming() {
  ConfigGuard guard(*this);
  if (!device_) {
    TSSDK_LOG_TEXT(kError, "Failed to stop device streaming, device does not exists");
    return;
  }
  device_->SetProperty(kIrStreaming, 0.0f);
}

// Applies the whole of m_currentConfig and returns the SDK status. A negative status is only
// logged here; recovery is left to the caller.
qvrStatus TssdkWrapper::StartDeviceStreaming() {
  ConfigGuard guard(*this);
  if (!device_) {
    TSSDK_LOG_TEXT(kError, "Failed to start device streaming, device does not exists");
    return kDeviceLost;
  }
  ClientPriority* priority = PriorityOf(device_);
  // The motion range and the infrared switch get these values nowhere else, so a recreated device
  // receives them only when it is started through here.
  if (faceMode_) {
    device_->SetProperty(kAllowProfileChange, 0.0f);
    if (priority) priority->SetPriority(kFaceModePriority);
    device_->SetProperty(kMotionRange, 70.0f);
    device_->SetProperty(kIrStreaming, 1.0f);
  }
  const qvrStatus status = device_->SetStreamProfileSet(&m_currentConfig);
  const StreamProfile& ir = m_currentConfig.profiles[2];
  TSSDK_LOG(kInfo, "StartDeviceStreaming : tried setting profile = %d, %d, %d, %f, %f, status : %d",
            ir.imageInfo.format, ir.imageInfo.width, ir.imageInfo.height, ir.frameRate.max,
            ir.frameRate.min, status);
  float adaptive = 32767.0f;
  device_->QueryProperty(kAllowProfileChange, &adaptive);
  TSSDK_LOG(kError,
            "StartDeviceStreaming : current  available ir profiles count : %d, isAdaptive : %d, "
            "priority type : %d",
            device_->QueryStreamProfileSetNum(QVRCapture::STREAM_TYPE_IR), adaptive != 0.0f ? 1 : 0,
            priority ? priority->QueryPriority() : 0);
  if (status < 0) {
    TSSDK_LOG(kError, "Failed to set camera profile, error %d", status);
    if (status == kDeviceBusy) {
      TSSDK_LOG_TEXT(kError,
                     "Failed to set camera profile, there is alraedy an active stream on this "
                     "device");
    } else if (status == kHandleInvalid) {
      TSSDK_LOG_TEXT(kError, "Failed to set camera profile, m_currentConfig==nullptr");
    } else if (status == -2) {
      TSSDK_LOG_TEXT(kError,
                     "Failed to set camera profile, IsStreamProfileSetValid fail on "
                     "m_currentConfig");
      // For the log only: it shows what the device offers first for infrared, and nothing from it
      // is applied.
      StreamProfileSet first{};
      device_->QueryStreamProfileSet(QVRCapture::STREAM_TYPE_IR, 0, &first);
      const StreamProfile& p = first.profiles[2];
      TSSDK_LOG(kInfo, "profile 0 = %d, %d, %d, %f, %f", p.imageInfo.format, p.imageInfo.width,
                p.imageInfo.height, p.frameRate.max, p.frameRate.min);
    } else if (status == -1) {
      TSSDK_LOG_TEXT(kError,
                     "Failed to set camera profile, all of the profiles for all types in "
                     "m_currentConfig are empty ");
    }
  }
  return status;
}

// Leaves faceMode_ as it is and returns true for either argument, so the result does not tell a
// caller that nothing changed.
bool TssdkWrapper::SetFaceMode(bool enabled) {
  TSSDK_LOG(kInfo, "Set face mode %s ignored!!!!! - Current release is always in face mode",
            enabled ? "enabled" : "disabled");
  return true;
}

// Asks for profile 0 of the combined mask, one set meant to cover all streams still active. On
// success the sources learn their new profiles; otherwise they are told they are unavailable and
// the set is emptied. One unsupported format rejects the whole set.
void TssdkWrapper::activateAnyValidProfile() {
  ConfigGuard guard(*this);
  const int32_t m = ActiveStreams(m_currentConfig);
  TSSDK_LOG(kInfo, "[Error recovery] will try to activate any valid profile, activeStreamsMap = %d",
            m);
  StreamProfileSet set{};
  qvrStatus status =
      device_ ? device_->QueryStreamProfileSet(static_cast<QVRCapture::StreamType>(m), 0, &set)
              : kDeviceLost;
  TSSDK_LOG(kInfo, "Request another valid profile for stream 0x%X returned %d", m, status);
  bool valid = status >= 0;
  for (int32_t bit = 1; valid && bit <= 128; bit <<= 1) {
    if ((m & bit) && !IsSupportedFormat(set.profiles[ProfileIndex(bit)].imageInfo.format)) {
      valid = false;
    }
  }
  if (valid) {
    // Stored before the start, which applies m_currentConfig, and before the notification, which
    // takes the new profiles from it.
    m_currentConfig = set;
    status = StartDeviceStreaming();
    if (status >= 0) {
      notifyStreamsConfigChagned(m);
      return;
    }
  }
  TSSDK_LOG(kError, "Failed to set camera profile or no valid profile found, valid = %d, error %d ",
            valid ? 1 : 0, status);
  notifyStreamsAvailblilityChanged(m, false);
  m_currentConfig = {};
}

// Holds one registration per stream type: a second call for a kind replaces the first, and null
// removes it.
void TssdkWrapper::RegisterStreamCallbacks(std::u16string_view kind,
                                           const SourceCallbacks* callbacks) {
  const int32_t t = ToStreamType(kind);
  std::lock_guard<std::mutex> lock(callbacksLock_);
  if (callbacks) {
    streamCallbacks_[t] = *callbacks;
  } else {
    streamCallbacks_.erase(t);
  }
}

bool TssdkWrapper::QueryStreamCalibration(std::u16string_view kind,
                                          QVRCalibration::StreamCalibration* calibration,
                                          QVRCalibration::StreamTransform* transform) {
  ConfigGuard guard(*this);
  if (!device_) return false;
  auto* query = reinterpret_cast<QVRCalibration*>(device_->QueryInstance(QVRCalibration::CUID));
  if (!query) return false;
  query->QueryStreamProjectionParameters(static_cast<QVRCapture::StreamType>(ToStreamType(kind)),
                                         calibration, transform);
  return true;
}

// Copies one frame of an active stream into the caller's buffer, waiting until the SDK delivers
// it. ISOURCE_STATUS_NOT_ACTIVE can also mean that the read stood aside for a configuration
// change, while the stream itself is still active. timeStamp is written only on success.
_ISOURCE_STATUS TssdkWrapper::ReadImage(std::u16string_view kind, uint8_t* buffer,
                                        uint32_t capacity, int height, int width, int stride,
                                        int64_t* timeStamp) {
  // Someone waits for the lock: this read gives way rather than compete for it.
  if (configWanted_.load() > 0) return ISOURCE_STATUS_NOT_ACTIVE;
  // A plain lock and not a ConfigGuard: a read that counted itself as a waiter would make other
  // reads give way to it.
  std::lock_guard<std::recursive_mutex> lock(configLock_);
  const int32_t t = ToStreamType(kind);
  if (t == 0 || !(ActiveStreams(m_currentConfig) & t)) {
    TSSDK_LOG_TEXT(kError, "Stream is inactive");
    return ISOURCE_STATUS_NOT_ACTIVE;
  }
  if (!device_) {
    TSSDK_LOG_TEXT(kError, "Failed to read frame - device is null");
    return ISOURCE_STATUS_READ_FAILED;
  }
  QVRCapture::Sample sample{};
  QVRSyncPoint* sp = nullptr;
  qvrStatus status =
      device_->ReadStreamsAsync(static_cast<QVRCapture::StreamType>(t), &sample, &sp);
  // Success without a sync point leaves nothing to wait on, so it is treated as a failure.
  if (status >= 0 && !sp) status = -2;
  if (status >= 0) {
    // In slices, so that a caller needing the lock is not held up by a stalled stream.
    for (;;) {
      status = sp->Synchronize(kReadSliceMs);
      if (status != kTimeout) break;
      if (configWanted_.load() > 0) {
        sp->Release();
        ReleaseSample(sample);
        TSSDK_LOG_TEXT(kDebug, "Frame read gave way to a configuration change");
        return ISOURCE_STATUS_NOT_ACTIVE;
      }
    }
    sp->Release();
  }
  if (status < 0) {
    ReleaseSample(sample);
    TSSDK_LOG(kError, "Failed to read frame with QVR_STATUS = %d", status);
    if (status == kConfigChanged) {
      device_->SetProperty(kAllowProfileChange, 0.0f);
      device_->SetProperty(kAllowProfileChange, 1.0f);
      return ISOURCE_STATUS_CONFIG_CHANGED;
    }
    return ISOURCE_STATUS_READ_FAILED;
  }
  // The image is taken out of the sample, so ReleaseSample drops the others and this reference
  // stays to be released below.
  QVRImage* image = sample.images[ProfileIndex(t)];
  sample.images[ProfileIndex(t)] = nullptr;
  ReleaseSample(sample);
  if (!image) {
    TSSDK_LOG(kError, "Failed to read frame with QVR_STATUS = %d", -2);
    return ISOURCE_STATUS_READ_FAILED;
  }
  const QVRImage::ImageInfo info = image->QueryInfo();
  if (info.height != height || info.width != width) {
    TSSDK_LOG(kError,
              "Invalid image size - QVRImage (width %d, height %d), Output buffer (width %d, "
              "height %d)",
              info.width, info.height, width, height);
    image->Release();
    return ISOURCE_STATUS_SIZE_MISMATCH;
  }
  QVRImage::ImageData data{};
  status = image->AcquireAccess(QVRImage::ACCESS_READ, QVRImage::PIXEL_FORMAT_ANY, 0, &data);
  if (status < 0) {
    TSSDK_LOG(kError, "Failed to get image access with QVR_STATUS = %d", status);
    image->Release();
    return ISOURCE_STATUS_ACCESS_FAILED;
  }
  // From here on each exit goes through finish, which ends the access before it releases the
  // image.
  auto finish = [&](_ISOURCE_STATUS result) {
    image->ReleaseAccess(&data);
    image->Release();
    return result;
  };
  auto* service = reinterpret_cast<QVRImageService*>(image->QueryInstance(QVRImageService::CUID));
  QVRImageService::PlaneInfo planes{};
  if (!service || service->QueryPlaneInfo(&planes) <= 0 || planes.planes[0].bytesPerPixel <= 0 ||
      !data.planes[0]) {
    TSSDK_LOG_TEXT(kError, "Failed to get image access with QVR_STATUS = -3");
    return finish(ISOURCE_STATUS_ACCESS_FAILED);
  }
  // Computed in 64 bits, so a large width cannot overflow before the limit is tested. A width of
  // 640 at 2 bytes per pixel gives 1280.
  const int64_t b = planes.planes[0].bytesPerPixel;
  const int64_t rowBytes = b * width;
  if (width <= 0 || height <= 0 || !buffer || rowBytes > std::numeric_limits<int32_t>::max()) {
    TSSDK_LOG_TEXT(kError, "Buffer capacity is not big enough");
    return finish(ISOURCE_STATUS_SIZE_MISMATCH);
  }
  if (stride < rowBytes) {
    TSSDK_LOG_TEXT(kError, "Output stride is shorter than a row");
    return finish(ISOURCE_STATUS_SIZE_MISMATCH);
  }
  // The last row needs no padding: 480 rows of 1280 bytes at a stride of 1344 need 479 * 1344 +
  // 1280 = 645056 bytes, not 645120.
  if (static_cast<int64_t>(capacity) < (height - 1) * static_cast<int64_t>(stride) + rowBytes) {
    TSSDK_LOG_TEXT(kError, "Buffer capacity is not big enough");
    return finish(ISOURCE_STATUS_SIZE_MISMATCH);
  }
  // The source is tested like the destination, so the copy does not run past a shorter row or
  // plane.
  if (data.pitches[0] < rowBytes || planes.planes[0].width < width ||
      planes.planes[0].height < height) {
    TSSDK_LOG_TEXT(kError, "Image plane is shorter than its rows");
    return finish(ISOURCE_STATUS_SIZE_MISMATCH);
  }
  // The copy counts single bytes, so the region is rowBytes wide and not width: {1280, 480} for
  // 640x480 at 2 bytes per pixel.
  vexa::provider::vexaiCopy_8u_C1R(data.planes[0], data.pitches[0], buffer, stride,
                                   {static_cast<int32_t>(rowBytes), height});
  if (timeStamp) *timeStamp = image->QueryTimeStamp();
  return finish(ISOURCE_STATUS_OK);
}

// To be called with configLock_ held, since it reads m_currentConfig without taking the lock
// itself.
void TssdkWrapper::notifyStreamsConfigChagned(int32_t mask) {
  for (int32_t bit = 1; bit <= 128; bit <<= 1) {
    if (!(mask & bit)) continue;
    const SourceProfile d = ProfileFromSet(m_currentConfig, bit);
    std::function<void(const SourceProfile&)> callback;
    {
      // The callback is copied under the lock and called outside it: callbacksLock_ is not
      // recursive, and a callback that registers or unregisters would otherwise deadlock.
      std::lock_guard<std::mutex> lock(callbacksLock_);
      auto it = streamCallbacks_.find(bit);
      if (it != streamCallbacks_.end()) callback = it->second.onStreamProfileChanged;
    }
    if (!callback) continue;
    TSSDK_LOG(kError, "current stream = %d, %s %d", bit,
              "TessaviewCam::TssdkWrapper::notifyStreamsConfigChagned", __LINE__);
    callback(d);
  }
}

// The callbacks run while StartStream or activateAnyValidProfile holds configLock_. They may call
// back into the wrapper on the same thread, but must not wait for another thread that needs the
// lock.
void TssdkWrapper::notifyStreamsAvailblilityChanged(int32_t mask, bool) {
  for (int32_t bit = 1; bit <= 128; bit <<= 1) {
    if (!(mask & bit)) continue;
    std::function<void(bool)> callback;
    {
      std::lock_guard<std::mutex> lock(callbacksLock_);
      auto it = streamCallbacks_.find(bit);
      if (it != streamCallbacks_.end()) callback = it->second.onStreamChanged;
    }
    if (!callback) continue;
    TSSDK_LOG(kError, "current stream = %d, %s %d", bit,
              "TessaviewCam::TssdkWrapper::notifyStreamsAvailblilityChanged", __LINE__);
    callback(false);
  }
}

// Works on copies, so a callback may register or unregister, but a source removed during the pass
// can still be called once. pick is a plain function pointer, so the lambdas passed here cannot
// capture.
void TssdkWrapper::CallSources(void (*pick)(const SourceCallbacks&)) {
  std::vector<SourceCallbacks> copies;
  {
    std::lock_guard<std::mutex> lock(callbacksLock_);
    for (const auto& [type, callbacks] : streamCallbacks_) copies.push_back(callbacks);
  }
  for (const SourceCallbacks& callbacks : copies) pick(callbacks);
}

bool TssdkWrapper::IsCameraPresent() {
  ConfigGuard guard(*this);
  return FindCamera(nullptr);
}

// Compares presence with connected_ and acts only on a change, so repeated callbacks for the same
// state do nothing. deviceListLock_ is held while the callbacks run and is not recursive, so none
// of them may lead back here on the same thread.
void TssdkWrapper::onDeviceListChanged() {
  std::lock_guard<std::mutex> lock(deviceListLock_);
  const bool present = IsCameraPresent();
  if (connected_) {
    if (!present) {
      TSSDK_LOG_TEXT(kDebug, "Was connected & Disappeared, call sources onDeviceLost");
      CallSources([](const SourceCallbacks& c) {
        if (c.onDeviceLost) c.onDeviceLost();
      });
      connected_ = false;
    } else {
      TSSDK_LOG_TEXT(kDebug, "Was connected & Still present, nothing to do");
    }
    return;
  }
  if (!present) {
    TSSDK_LOG_TEXT(kDebug, "Was NOT connected & NOT present, nothing to do");
    return;
  }
  TSSDK_LOG_TEXT(kDebug, "Was NOT connected & appeared, call sources onDeviceConnect");
  std::function<void()> connect;
  {
    // Called from a copy, so the handler may replace itself through SetOnDeviceConnect. It runs
    // before the sources are told.
    std::lock_guard<std::mutex> hold(onDeviceConnectLock_);
    connect = onDeviceConnect_;
  }
  if (connect) connect();
  CallSources([](const SourceCallbacks& c) {
    if (c.onDeviceConnect) c.onDeviceConnect();
  });
  connected_ = true;
}

// Replaces the capture and drops the device, but keeps session_ and handler_. No device is opened
// here: if the camera is found again, onDeviceListChanged runs the connect handler and the
// sources' callbacks.
void TssdkWrapper::ReinitializeDueToServiceRestart() {
  {
    // This scope ends before deviceListLock_ is taken. onDeviceListChanged takes deviceListLock_
    // first and configLock_ second, so nesting them the other way round here could deadlock.
    ConfigGuard guard(*this);
    // The device belongs to the capture of the service that went away.
    if (device_) device_->Release();
    device_ = nullptr;
    // Unsubscribed first: a capture that outlived its service must not call us twice.
    if (capture_) {
      capture_->UnsubscribeHandler(handler_.get());
      capture_->Release();
    }
    capture_ = nullptr;
    // Without a capture the sources still hear of the loss below; the next start tries again.
    if (!CreateSdkCapture()) {
      TSSDK_LOG_TEXT(kError, "Failed to find ZANTO IO Module");
    } else {
      const qvrStatus status = capture_->SubscribeHandler(handler_.get());
      if (status < 0) {
        TSSDK_LOG(kError, "Failed to Subscribe To Capture Callbacks, status : %d", status);
      } else {
        TSSDK_LOG_TEXT(kInfo, "Subscribed successfully to Capture callbacks");
      }
    }
  }
  // A service that died without reporting its list leaves us "connected" to a camera whose
  // device is gone: the sources hear of the loss first, then of the camera found again.
  {
    std::lock_guard<std::mutex> lock(deviceListLock_);
    if (connected_) {
      TSSDK_LOG_TEXT(kDebug, "Was connected & Disappeared, call sources onDeviceLost");
      CallSources([](const SourceCallbacks& c) {
        if (c.onDeviceLost) c.onDeviceLost();
      });
      // Cleared so that the call below treats a camera found again as newly connected. That call
      // takes deviceListLock_ itself, so the lock has to be released first.
      connected_ = false;
    }
  }
  onDeviceListChanged();
}

void TssdkWrapper::SetOnDeviceConnect(std::function<void()> handler) {
  std::lock_guard<std::mutex> lock(onDeviceConnectLock_);
  onDeviceConnect_ = std::move(handler);
}

// Returns a copy taken under the lock, so it is not caught halfway through a change, but it can be
// out of date as soon as the caller has it.
StreamProfileSet TssdkWrapper::CurrentConfig() {
  ConfigGuard guard(*this);
  return m_currentConfig;
}

}  // namespace TessaviewCam
