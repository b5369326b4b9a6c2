// The component's library: its two entry points, the provider's factory over the product's
// parts (the SDK camera wrapper and the camera-service status monitor).
#include "service/isourceprovider/service_status_monitor.h"
#include "service/isourceprovider/source_provider.h"
#include "service/isourceprovider/tssdk_wrapper.h"

namespace TessaviewCam {
namespace {

class ProductParts final : public ProviderParts {
 public:
  bool ConnectToCamera() override { return wrapper_.ConnectToCamera(); }
  void SetOnDeviceConnect(std::function<void()> handler) override {
    wrapper_.SetOnDeviceConnect(std::move(handler));
  }
  void ReinitializeDueToServiceRestart() override { wrapper_.ReinitializeDueToServiceRestart(); }
  std::shared_ptr<ProviderSource> CreateSource(std::u16string_view) override {
    // The frame source is not part of this build yet: a camera that is present fails the
    // activation with a status rather than leaving a provider without its source.
    throw platform::winrt::HResultError(E_NOTIMPL, "no frame source in this build");
  }
  std::shared_ptr<void> WatchService(std::function<void(unsigned long)> handler) override {
    return std::make_shared<ServiceStatusMonitor>(std::move(handler));
  }

 private:
  TssdkWrapper wrapper_;
};

}  // namespace
}  // namespace TessaviewCam

extern "C" __attribute__((visibility("default"))) HRESULT DllGetActivationFactory(
    HSTRING activatableClassId, IActivationFactory** factory) {
  return TessaviewCam::GetActivationFactory(activatableClassId, factory, [] {
    return std::unique_ptr<TessaviewCam::ProviderParts>(new TessaviewCam::ProductParts);
  });
}

extern "C" __attribute__((visibility("default"))) HRESULT DllCanUnloadNow() {
  return TessaviewCam::LiveComponentObjects() == 0 ? S_OK : S_FALSE;
}
