// The provider's one road to the camera: an SDK session of the core built into this component,
// the 'ZNJV' capture implementation and the first front camera (M410). It keeps one combined
// stream profile set for every frame source, translates frame kinds and bitmap formats to SDK
// stream types and formats, starts and stops streams (falling back to other profiles when the
// camera refuses one), reads frames, and tells the registered sources what changed.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "core/qvr_capture.h"
#include "core/qvr_image.h"
#include "core/qvr_projection.h"
#include "core/qvr_session.h"

namespace TessaviewCam {

class TssdkWrapper;

// The result of a frame read.
enum _ISOURCE_STATUS : int32_t {
  ISOURCE_STATUS_OK = 0,
  ISOURCE_STATUS_SIZE_MISMATCH = -1,   // image size differs, buffer too small or bad stride
  ISOURCE_STATUS_READ_FAILED = -2,     // no device, or the read failed
  ISOURCE_STATUS_ACCESS_FAILED = -3,   // the image's data could not be reached
  ISOURCE_STATUS_CONFIG_CHANGED = -4,  // re-read the profiles
  ISOURCE_STATUS_NOT_ACTIVE = -500,    // not streaming, or the lock is wanted elsewhere
};

using StreamProfileSet = QVRCapture::Device::StreamProfileSet;
using StreamProfile = QVRCapture::Device::StreamProfile;

// Bitmap pixel formats as the platform numbers them.
enum BitmapPixelFormat : int32_t {
  BitmapPixelFormat_Unknown = 0,
  BitmapPixelFormat_Gray16 = 57,
  BitmapPixelFormat_Gray8 = 62,
  BitmapPixelFormat_Bgra8 = 87,
  BitmapPixelFormat_Nv12 = 103,
  BitmapPixelFormat_Yuy2 = 107,
};
constexpr int32_t kBitmapAlphaModeIgnore = 2;

// The values of one video profile, as a stream description carries them; the frame source turns
// them into its description objects and back.
struct SourceProfile {
  int32_t format = 0;  // a BitmapPixelFormat
  int32_t alphaMode = kBitmapAlphaModeIgnore;
  int32_t width = 0;
  int32_t height = 0;
  int64_t frameDuration = 0;  // 100-ns units
  int32_t frameRate = 0;
};

// What a frame source registers for its stream type.
struct SourceCallbacks {
  std::function<void(bool)> onStreamChanged;  // availability; the wrapper only ever says false
  std::function<void(const SourceProfile&)> onStreamProfileChanged;
  std::function<void()> onDeviceConnect;
  std::function<void()> onDeviceLost;
};

// Frame kinds are compared ordinally: "Infrared" 4, "Depth" 2, "Color" 1, anything else 0.
int32_t ToStreamType(std::u16string_view kind);
int32_t ToSdkPixelFormat(int32_t bitmapFormat, std::u16string_view kind, bool faceMode);
int32_t ToBitmapPixelFormat(int32_t sdkFormat);
// (int64)(1e7 / fps + 0.5) for the truncated rate; 0 for a rate below 1.
int64_t FrameDurationFromRate(float fps);
// The position of a stream type's profile in a set (colour 0 ... right 4, else 5 to 7).
int ProfileIndex(int32_t streamType);
// Stream types 1..128 whose profile has a frame rate.
int32_t ActiveStreams(const StreamProfileSet& set);
SourceProfile ProfileFromSet(const StreamProfileSet& set, int32_t streamType);
// The wide texts of a device record, read to their terminator but never past 224 (name, from
// byte 0) and 256 (identifier, from byte 512) units.
constexpr size_t kDeviceNameUnits = 224;
constexpr size_t kDeviceIdentifierUnits = 256;
std::u16string DeviceName(const QVRCapture::DeviceInfo& info);
std::u16string DeviceIdentifier(const QVRCapture::DeviceInfo& info);

// The SDK's device-list callback, forwarded to the wrapper under a mutex of its own.
class TssdkWrapperCallbackHandler : public QVRCapture::Handler {
 public:
  explicit TssdkWrapperCallbackHandler(TssdkWrapper* wrapper) : wrapper_(wrapper) {}
  virtual ~TssdkWrapperCallbackHandler() = default;
  void OnDeviceListChanged() override;
  // Stops forwarding; a callback already running finishes first.
  void Detach();

 private:
  std::mutex mutex_;
  TssdkWrapper* wrapper_;
};

class TssdkWrapper {
 public:
  // Creates its own session (all-zero arguments).
  TssdkWrapper();
  // Takes over `session` (may be null: the wrapper then has no capture).
  explicit TssdkWrapper(QVRSession* session);
  virtual ~TssdkWrapper();
  TssdkWrapper(const TssdkWrapper&) = delete;
  TssdkWrapper& operator=(const TssdkWrapper&) = delete;

  bool ConnectToCamera();
  bool CreateSdkCapture();

  bool QueryStreamProfile(std::u16string_view kind, int index, int32_t* format, int* width,
                          int* height, int* frameRate);
  bool IsStreamProfileValid(std::u16string_view kind, int32_t format, int width, int height,
                            int frameRate);

  bool StartStream(std::u16string_view kind, const SourceProfile& description,
                   bool* profileChanged);
  void StopStream(std::u16string_view kind);
  bool RestartDevice();
  qvrStatus StartDeviceStreaming();
  void StopDeviceStreaming();
  bool SetFaceMode(bool enabled);
  void activateAnyValidProfile();

  // Null callbacks remove the kind's entry.
  void RegisterStreamCallbacks(std::u16string_view kind, const SourceCallbacks* callbacks);
  // False when the device has no calibration; the records are then untouched.
  bool QueryStreamCalibration(std::u16string_view kind,
                              QVRCalibration::StreamCalibration* calibration,
                              QVRCalibration::StreamTransform* transform);

  // Copies the latest frame of the kind's stream: rows of bytes-per-pixel x width at `stride`
  // into `buffer` of `capacity` bytes.
  _ISOURCE_STATUS ReadImage(std::u16string_view kind, uint8_t* buffer, uint32_t capacity,
                            int height, int width, int stride, int64_t* timeStamp);

  void notifyStreamsConfigChagned(int32_t mask);
  void notifyStreamsAvailblilityChanged(int32_t mask, bool available);
  void onDeviceListChanged();
  bool IsCameraPresent();
  void ReinitializeDueToServiceRestart();

  void SetOnDeviceConnect(std::function<void()> handler);
  bool IsConnected() const { return connected_.load(); }
  bool FaceMode() const { return faceMode_; }
  StreamProfileSet CurrentConfig();

  // For the frame source and its property objects: runs `call` on the device under configLock
  // (a waiting frame read gives way); false, without calling, when there is no device.
  bool WithDevice(const std::function<void(QVRCapture::Device&)>& call);
  QVRSession::ImplVersion ImplementationVersion();

  // How long one wait of a frame read lasts before it looks whether the lock is wanted.
  static constexpr int kReadSliceMs = 20;

 private:
  // configLock for everyone but the frame read: a pending read gives way.
  class ConfigGuard {
   public:
    explicit ConfigGuard(TssdkWrapper& w);
    ~ConfigGuard();
    ConfigGuard(const ConfigGuard&) = delete;
    ConfigGuard& operator=(const ConfigGuard&) = delete;

   private:
    TssdkWrapper& w_;
  };
  void SetPriorityAndProfiles();
  void CallSources(void (*pick)(const SourceCallbacks&));
  bool FindCamera(int* index);

  QVRSession* session_ = nullptr;
  QVRCapture* capture_ = nullptr;
  QVRSession::ImplVersion version_{};
  QVRCapture::Device* device_ = nullptr;
  std::recursive_mutex configLock_;
  std::atomic<int> configWanted_{0};
  StreamProfileSet m_currentConfig{};
  bool faceMode_ = true;
  std::mutex callbacksLock_;
  std::map<int32_t, SourceCallbacks> streamCallbacks_;
  std::unique_ptr<TssdkWrapperCallbackHandler> handler_;
  std::atomic<bool> connected_{false};
  std::mutex deviceListLock_;
  std::mutex onDeviceConnectLock_;
  std::function<void()> onDeviceConnect_;
};

}  // namespace TessaviewCam
