// The wrapper's device as the frame source and its property objects reach it.
#include "service/isourceprovider/tssdk_wrapper.h"

namespace TessaviewCam {

bool TssdkWrapper::WithDevice(const std::function<void(QVRCapture::Device&)>& call) {
  ConfigGuard guard(*this);
  if (!device_) return false;
  call(*device_);
  return true;
}

QVRSession::ImplVersion TssdkWrapper::ImplementationVersion() {
  ConfigGuard guard(*this);
  return version_;
}

}  // namespace TessaviewCam
