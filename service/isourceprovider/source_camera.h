// What a frame source and its property objects ask of the SDK camera wrapper, as an interface so
// that the source can be driven over a scripted camera; CameraOf adapts the real wrapper.
// CameraLink is the source's road to it, cut at UnInitialize: after Cut nothing reaches the
// camera, and Cut returns only once no call is inside it.
#pragma once

#include <functional>
#include <memory>
#include <shared_mutex>
#include <string_view>
#include <utility>

#include "core/qvr_capture.h"
#include "core/qvr_projection.h"
#include "core/qvr_session.h"
#include "service/isourceprovider/tssdk_wrapper.h"

namespace TessaviewCam {

class SourceCamera {
 public:
  virtual ~SourceCamera() = default;
  virtual bool QueryStreamProfile(std::u16string_view kind, int index, int32_t* format, int* width,
                                  int* height, int* frameRate) = 0;
  virtual bool StartStream(std::u16string_view kind, const SourceProfile& profile,
                           bool* profileChanged) = 0;
  virtual void StopStream(std::u16string_view kind) = 0;
  virtual _ISOURCE_STATUS ReadImage(std::u16string_view kind, uint8_t* buffer, uint32_t capacity,
                                    int height, int width, int stride, int64_t* timeStamp) = 0;
  virtual bool SetFaceMode(bool enabled) = 0;
  virtual void RegisterStreamCallbacks(std::u16string_view kind,
                                       const SourceCallbacks* callbacks) = 0;
  virtual bool QueryStreamCalibration(std::u16string_view kind,
                                      QVRCalibration::StreamCalibration* calibration,
                                      QVRCalibration::StreamTransform* transform) = 0;
  // Runs `call` on the device under the wrapper's configLock; false without a device.
  virtual bool WithDevice(const std::function<void(QVRCapture::Device&)>& call) = 0;
  virtual QVRSession::ImplVersion ImplementationVersion() = 0;
};

// The wrapper as a SourceCamera; the wrapper must outlive the result.
std::unique_ptr<SourceCamera> CameraOf(TssdkWrapper& wrapper);

class CameraLink {
 public:
  explicit CameraLink(SourceCamera* camera = nullptr) : camera_(camera) {}
  void Attach(SourceCamera* camera) {
    std::unique_lock<std::shared_mutex> lock(mutex_);
    camera_ = camera;
  }

  // Runs `call` with the camera; false, without calling, once cut.
  template <class F>
  bool Use(F&& call) {
    std::shared_lock<std::shared_mutex> lock(mutex_);
    if (!camera_) return false;
    std::forward<F>(call)(*camera_);
    return true;
  }
  void Cut() {
    std::unique_lock<std::shared_mutex> lock(mutex_);
    camera_ = nullptr;
  }

 private:
  std::shared_mutex mutex_;
  SourceCamera* camera_;  // guarded by mutex_
};

}  // namespace TessaviewCam
