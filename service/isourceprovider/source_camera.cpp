/*
 * Adapts the SDK camera wrapper to the interface a frame source calls. Each method passes its
 * arguments on unchanged and hands back the wrapper's own result, so locking, range checks and
 * failures are decided there and not here.
 */
#include "service/isourceprovider/source_camera.h"

namespace TessaviewCam {
namespace {

// Out of reach of other files by its type; they get it as a SourceCamera from CameraOf.
class WrapperCamera final : public SourceCamera {
 public:
  explicit WrapperCamera(TssdkWrapper& wrapper) : w_(wrapper) {}
  bool QueryStreamProfile(std::u16string_view kind, int index, int32_t* format, int* width,
                          int* height, int* frameRate) override {
    return w_.QueryStreamProfile(kind, index, format, width, height, frameRate);
  }
  bool StartStream(std::u16string_view kind, const SourceProfile& profile,
                   bool* profileChanged) override {
    return w_.StartStream(kind, profile, profileChanged);
  }
  void StopStream(std::u16string_view kind) override { w_.StopStream(kind); }
  _ISOURCE_STATUS ReadImage(std::u16string_view kind, uint8_t* buffer, uint32_t capacity,
                            int height, int width, int stride, int64_t* timeStamp) override {
    return w_.ReadImage(kind, buffer, capacity, height, width, stride, timeStamp);
  }
  bool SetFaceMode(bool enabled) override { return w_.SetFaceMode(enabled); }
  void RegisterStreamCallbacks(std::u16string_view kind,
                               const SourceCallbacks* callbacks) override {
    w_.RegisterStreamCallbacks(kind, callbacks);
  }
  bool QueryStreamCalibration(std::u16string_view kind,
                              QVRCalibration::StreamCalibration* calibration,
                              QVRCalibration::StreamTransform* transform) override {
    // The SDK's own records, so a calibration query fills no more than they hold.
    return w_.QueryStreamCalibration(kind, calibration, transform);
  }
  bool WithDevice(const std::function<void(QVRCapture::Device&)>& call) override {
    return w_.WithDevice(call);
  }
  QVRSession::ImplVersion ImplementationVersion() override { return w_.ImplementationVersion(); }

 private:
  // Borrowed: destroying the adapter leaves the wrapper alone.
  TssdkWrapper& w_;
};

}  // namespace

// The caller owns the adapter. A CameraLink attached to it keeps only a raw pointer, so cut the
// link before the adapter is destroyed; Cut waits for calls still inside Use.
std::unique_ptr<SourceCamera> CameraOf(TssdkWrapper& wrapper) {
  return std::make_unique<WrapperCamera>(wrapper);
}

}  // namespace TessaviewCam
