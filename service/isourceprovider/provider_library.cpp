// The component's library: its two entry points, the provider's factory over the product's
// parts (the SDK camera wrapper, the frame source and the camera-service status monitor).
#include "primitives/provider/vexa.h"
#include "service/isourceprovider/service_status_monitor.h"
#include "service/isourceprovider/source_provider.h"
#include "service/isourceprovider/tessaview_source.h"
#include "service/isourceprovider/tssdk_wrapper.h"

namespace TessaviewCam {
namespace {

// Every primitive the component runs (the frame read-out's copy first) takes the processor's
// level from the moment the library is loaded; the status only says whether the processor is
// the maker's, and the level is set either way.
const bool g_primitivesLevelChosen = (static_cast<void>(vexa::provider::vexaInit()), true);

// The frame source as the provider uses it.
class SourceAdapter final : public ProviderSource {
 public:
  explicit SourceAdapter(platform::ComPtr<TessaviewSource> source) : source_(std::move(source)) {}
  platform::ComPtr<perception::IPerceptionFrameProvider> FrameProvider() override {
    return platform::ComPtr<perception::IPerceptionFrameProvider>(source_.Get());
  }
  platform::ComPtr<perception::IPerceptionFrameProviderInfo> FrameProviderInfo() override {
    platform::ComPtr<perception::IPerceptionFrameProviderInfo> info;
    platform::winrt::ThrowIfFailed(source_->get_FrameProviderInfo(&info));
    return info;
  }
  bool SetFaceMode(bool enable) override { return source_->SetFaceMode(enable); }
  void CreateTransform(Windows::Foundation::Numerics::Vector3* position,
                       Windows::Foundation::Numerics::Quaternion* orientation) override {
    platform::ComPtr<TessaviewSourceTransform> transform = source_->CreateTransform();
    if (!transform) throw platform::winrt::HResultError(E_POINTER);
    platform::winrt::ThrowIfFailed(transform->get_Position(position));
    platform::winrt::ThrowIfFailed(transform->get_Orientation(orientation));
  }
  void UnInitialize() override { source_->UnInitialize(); }

 private:
  const platform::ComPtr<TessaviewSource> source_;
};

class ProductParts final : public ProviderParts {
 public:
  bool ConnectToCamera() override { return wrapper_.ConnectToCamera(); }
  void SetOnDeviceConnect(std::function<void()> handler) override {
    wrapper_.SetOnDeviceConnect(std::move(handler));
  }
  void ReinitializeDueToServiceRestart() override { wrapper_.ReinitializeDueToServiceRestart(); }
  std::shared_ptr<ProviderSource> CreateSource(std::u16string_view frameKind) override {
    auto source = platform::winrt::Make<TessaviewSource>(frameKind);
    source->Initialize(wrapper_, /*supportsFaceMode=*/true);
    return std::make_shared<SourceAdapter>(std::move(source));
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
