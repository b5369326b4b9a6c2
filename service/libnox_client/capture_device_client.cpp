#include "service/libnox_client/capture_device_client.h"

#include "service/common/win32_exception.h"

namespace nox::com {

// Not built yet: a device handed out fails clearly instead of pretending to work.
std::shared_ptr<CaptureDeviceBase> MakeCaptureDeviceClient(DeviceGitPtr) {
  throw kolva::win32::Win32Exception("nox::com::MakeCaptureDeviceClient",
                                     static_cast<uint32_t>(E_NOTIMPL));
}

}  // namespace nox::com
