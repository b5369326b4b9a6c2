/*
 * Brings one infrared frame source to the Windows perception manager service and takes it back
 * again. Activation runs from GetActivationFactory through the factory to Create and Initialize,
 * which makes the wrapper, hooks its device callback, tries the camera and then starts the service
 * watch. CreateSources runs at activation or on a later device connection, and registers the
 * groups before the source's info. Teardown serves Close, the destructor and a failed Create;
 * tornDown_ lets it through once and turns later calls away. collectionsLock_ guards the stored
 * sources, groups and providers.
 */
#include "service/isourceprovider/source_provider.h"

#include "core/logging/log_utils.h"
#include "service/isourceprovider/tssdk_log.h"

namespace TessaviewCam {

using perception::PerceptionFrameProviderManagerService;
using platform::ComPtr;
using platform::winrt::HResultError;
using platform::winrt::HString;
using platform::winrt::ThrowIfFailed;

namespace {

// The provider's scope names. They are fixed: the provider log's readers know each operation by
// them, so they stay as written here.
namespace provider_text {
constexpr const char* kConstructor =
    "TessaviewCam::TessaviewSourceProvider::TessaviewSourceProvider";
constexpr const char* kInitialize = "TessaviewCam::TessaviewSourceProvider::Initialize";
constexpr const char* kCreateSources = "TessaviewCam::TessaviewSourceProvider::CreateSources";
constexpr const char* kOnDeviceConnect = "TessaviewCam::TessaviewSourceProvider::OnDeviceConnect";
constexpr const char* kServiceStatusChangedHandler =
    "TessaviewCam::TessaviewSourceProvider::ServiceStatusChangedHandler";
// Names the scope of Teardown, so Close and a failed Create open it too, and a destructor running
// after them opens none.
constexpr const char* kDestructor =
    "TessaviewCam::TessaviewSourceProvider::~TessaviewSourceProvider";
}  // namespace provider_text

// Providers count themselves here directly, the activation factory through its
// ComponentObjectCount base.
std::atomic<int> liveObjects{0};

// Yields the key of providersById_; CreateSources stores under the same get_Id text, so lookups
// match.
std::u16string InfoId(perception::IPerceptionFrameProviderInfo* info) {
  HString id;
  ThrowIfFailed(info->get_Id(id.ReleaseAndGetAddressOf()));
  return id.Str();
}
}  // namespace

int LiveComponentObjects() { return liveObjects.load(); }
ComponentObjectCount::ComponentObjectCount() { ++liveObjects; }
ComponentObjectCount::~ComponentObjectCount() { --liveObjects; }
// A copy is one more object whose destructor will count down. With the implicit copy constructor,
// one object and its copy would end at -1 instead of 0.
ComponentObjectCount::ComponentObjectCount(const ComponentObjectCount&) { ++liveObjects; }

TessaviewSourceProvider::TessaviewSourceProvider() { ++liveObjects; }

TessaviewSourceProvider::~TessaviewSourceProvider() {
  // Does nothing after Close or a failed Create, whose Teardown already set tornDown_.
  Teardown(/*bestEffort=*/true);  // the final release has nobody to tell of a failure
  --liveObjects;
}

ComPtr<TessaviewSourceProvider> TessaviewSourceProvider::Create(PartsFactory parts) {
  nox::ScopeLog scope(provider_text::kConstructor);
  auto provider = ComPtr<TessaviewSourceProvider>::Attach(new TessaviewSourceProvider);
  try {
    provider->Initialize(std::move(parts));
  } catch (...) {
    // Break the callbacks' references and take back what was registered, so the failed
    // instance goes with its last reference.
    provider->Teardown(/*bestEffort=*/true);
    throw;
  }
  return provider;
}

void TessaviewSourceProvider::Initialize(PartsFactory parts) {
  nox::ScopeLog scope(provider_text::kInitialize);
  if (!parts) throw HResultError(E_INVALIDARG);
  wrapper_ = parts();
  if (!wrapper_) throw HResultError(E_OUTOFMEMORY);
  sourcesCreated_ = false;
  // Both handlers copy this reference, which makes cycles through wrapper_ and serviceMonitor_;
  // Teardown breaks them by resetting the two members.
  ComPtr<TessaviewSourceProvider> self(this);
  // Hooked before the first connection attempt, so a camera that is absent now can still lead to
  // CreateSources later.
  wrapper_->SetOnDeviceConnect([self] { self->OnDeviceConnect(); });
  if (wrapper_->ConnectToCamera()) CreateSources();
  serviceMonitor_ = wrapper_->WatchService(
      [self](unsigned long mask) { self->ServiceStatusChangedHandler(mask); });
}

void TessaviewSourceProvider::CreateSources() {
  nox::ScopeLog scope(provider_text::kCreateSources);
  // The activating thread and the device callback thread can both arrive here. The exchange gives
  // false to the first alone, so the source is not registered twice.
  if (sourcesCreated_.exchange(true)) return;
  std::shared_ptr<ProviderSource> source =
      wrapper_->CreateSource(perception::KnownPerceptionFrameKind::Infrared);
  if (!source) throw HResultError(E_OUTOFMEMORY);
  {
    // Stored before anything is registered, as the groups are below, so that Teardown finds them
    // if a later step throws.
    std::lock_guard<std::mutex> guard(collectionsLock_);
    sources_.push_back(source);
  }
  ComPtr<perception::IPerceptionFrameProviderInfo> info = source->FrameProviderInfo();
  ComPtr<perception::IPerceptionFrameProvider> provider = source->FrameProvider();
  if (!info || !provider) throw HResultError(E_POINTER);
  HString id;
  ThrowIfFailed(info->get_Id(id.ReleaseAndGetAddressOf()));
  // Borrows the handle: id must stay alive until the group and the correlation below are created.
  HSTRING ids[] = {id.Get()};

  // The handlers hold the source; the group lives in this provider and in the manager.
  std::weak_ptr<ProviderSource> weak = source;
  auto start = platform::winrt::MakeStartFaceAuthenticationHandler(
      [weak](perception::IPerceptionFaceAuthenticationGroup*, boolean* result) {
        // The lock keeps the source alive for this call. Once its last owner has let go it yields
        // null, and the handler answers RO_E_CLOSED.
        auto s = weak.lock();
        if (!s) return RO_E_CLOSED;
        *result = s->SetFaceMode(true) ? 1 : 0;
        return S_OK;
      });
  auto stop = platform::winrt::MakeStopFaceAuthenticationHandler(
      [weak](perception::IPerceptionFaceAuthenticationGroup*) {
        auto s = weak.lock();
        if (!s) return RO_E_CLOSED;
        s->SetFaceMode(false);
        return S_OK;
      });
  ComPtr<perception::IPerceptionFaceAuthenticationGroup> face;
  ThrowIfFailed(platform::winrt::CreatePerceptionFaceAuthenticationGroup(1, ids, start.Get(),
                                                                         stop.Get(), &face));
  {
    std::lock_guard<std::mutex> guard(collectionsLock_);
    faceGroups_.push_back(face);
  }
  ThrowIfFailed(
      PerceptionFrameProviderManagerService::RegisterFaceAuthenticationGroup(this, face.Get()));

  Windows::Foundation::Numerics::Vector3 position{};
  Windows::Foundation::Numerics::Quaternion orientation{};
  // The correlation carries the same id as the source's info, which ties this pose to that source.
  source->CreateTransform(&position, &orientation);
  ComPtr<perception::IPerceptionCorrelation> correlation;
  ThrowIfFailed(
      platform::winrt::CreatePerceptionCorrelation(id.Get(), position, orientation, &correlation));
  perception::IPerceptionCorrelation* list[] = {correlation.Get()};
  ComPtr<perception::IPerceptionCorrelationGroup> group;
  ThrowIfFailed(platform::winrt::CreatePerceptionCorrelationGroup(1, list, &group));
  {
    std::lock_guard<std::mutex> guard(collectionsLock_);
    correlationGroups_.push_back(group);
  }
  ThrowIfFailed(PerceptionFrameProviderManagerService::RegisterCorrelationGroup(this, group.Get()));

  {
    // The map is filled before the info is registered, because GetFrameProvider answers E_BOUNDS
    // for an id it cannot find.
    std::lock_guard<std::mutex> guard(collectionsLock_);
    providersById_[id.Str()] = provider;
  }
  ThrowIfFailed(PerceptionFrameProviderManagerService::RegisterFrameProviderInfo(this, info.Get()));
}

void TessaviewSourceProvider::OnDeviceConnect() {
  nox::ScopeLog scope(provider_text::kOnDeviceConnect);
  // Runs on the SDK's device-list callback thread: nothing may pass into its machinery.
  try {
    if (tornDown_) return;
    // On a reconnection CreateSources returns at its flag, so the source made earlier stays in
    // use.
    if (wrapper_->ConnectToCamera()) CreateSources();
  } catch (const HResultError& e) {
    TSSDK_LOG(qvrlog::kError, "creating the sources on a device connection failed: 0x%08X",
              static_cast<unsigned>(e.code()));
  } catch (const std::exception& e) {
    TSSDK_LOG(qvrlog::kError, "creating the sources on a device connection failed: %s", e.what());
  }
}

void TessaviewSourceProvider::ServiceStatusChangedHandler(unsigned long mask) {
  nox::ScopeLog scope(provider_text::kServiceStatusChangedHandler);
  // Hand-overs come on separate threads; the lock handles them one at a time. The bits are tested
  // independently: 0x9 takes both branches, stopped first, while 0x8 takes only the second.
  std::lock_guard<std::mutex> guard(statusLock_);
  if (mask & kServiceStopped) {
    TSSDK_LOG_TEXT(qvrlog::kInfo,
                   "caught TessaviewNox service STOPPED event, handling the camera disconnection "
                   "from the device list changes event");
  }
  if (mask & kServiceRunning) {
    TSSDK_LOG_TEXT(qvrlog::kInfo, "caught TessaviewNox service RUNNING event");
    if (!tornDown_) wrapper_->ReinitializeDueToServiceRestart();
  }
}

HRESULT TessaviewSourceProvider::GetFrameProvider(perception::IPerceptionFrameProviderInfo* info,
                                                  perception::IPerceptionFrameProvider** result) {
  if (!result) return E_POINTER;
  *result = nullptr;
  if (tornDown_) return RO_E_CLOSED;
  if (!info) return E_INVALIDARG;
  return platform::winrt::ToHResult([&] {
    std::u16string id = InfoId(info);
    // Held across both lookup and AddRef, so Teardown cannot clear the map before the caller has
    // its reference. The id is read beforehand, outside the lock.
    std::lock_guard<std::mutex> guard(collectionsLock_);
    auto it = providersById_.find(id);
    if (it == providersById_.end()) throw HResultError(E_BOUNDS);
    *result = it->second.Get();
    (*result)->AddRef();
  });
}

// Reports the first failing unregistration; a second Close does nothing. The caller's own
// reference keeps the provider alive while Teardown drops the handlers' references.
HRESULT TessaviewSourceProvider::Close() {
  return platform::winrt::ToHResult([&] { Teardown(/*bestEffort=*/false); });
}

void TessaviewSourceProvider::Teardown(bool bestEffort) {
  // Set before any work, so GetFrameProvider and both callbacks turn away new calls from here on.
  if (tornDown_.exchange(true)) return;
  nox::ScopeLog scope(provider_text::kDestructor);
  // The monitor first: no hand-over may reach a provider being torn down.
  serviceMonitor_.reset();
  // Whatever happens to the unregistrations, the wrapper goes: it holds the device-connect
  // callback's reference, without which the provider could never be released.
  struct DeleteWrapper {
    TessaviewSourceProvider* self;
    // Runs on return and also when check throws. Being declared before the local copies, it fires
    // after they are released, so on a complete run the provider lets go of its sources before the
    // wrapper.
    ~DeleteWrapper() {
      self->sourcesCreated_ = false;
      self->wrapper_.reset();
    }
  } deleteWrapper{this};
  auto check = [bestEffort](HRESULT hr, const char* what) {
    if (SUCCEEDED(hr)) return;
    if (!bestEffort) throw HResultError(hr);
    TSSDK_LOG(qvrlog::kError, "%s failed: 0x%08X", what, static_cast<unsigned>(hr));
  };
  std::vector<std::shared_ptr<ProviderSource>> sources;
  std::vector<ComPtr<perception::IPerceptionFaceAuthenticationGroup>> faceGroups;
  std::vector<ComPtr<perception::IPerceptionCorrelationGroup>> correlationGroups;
  {
    // Copied so that the calls into sources and manager below run without the lock; std::mutex is
    // not recursive, and a call coming back for it on this thread would hang.
    std::lock_guard<std::mutex> guard(collectionsLock_);
    sources = sources_;
    faceGroups = faceGroups_;
    correlationGroups = correlationGroups_;
  }
  for (auto& source : sources) {
    // The source is shut down before its info is withdrawn, so FrameProviderInfo must still answer
    // after UnInitialize.
    source->UnInitialize();
    ComPtr<perception::IPerceptionFrameProviderInfo> info = source->FrameProviderInfo();
    check(PerceptionFrameProviderManagerService::UnregisterFrameProviderInfo(this, info.Get()),
          "UnregisterFrameProviderInfo");
  }
  for (auto& group : correlationGroups)
    check(PerceptionFrameProviderManagerService::UnregisterCorrelationGroup(this, group.Get()),
          "UnregisterCorrelationGroup");
  for (auto& group : faceGroups)
    check(
        PerceptionFrameProviderManagerService::UnregisterFaceAuthenticationGroup(this, group.Get()),
        "UnregisterFaceAuthenticationGroup");
  // Drops only the members' references; the local copies keep sources and groups alive until the
  // lock is released.
  std::lock_guard<std::mutex> guard(collectionsLock_);
  providersById_.clear();
  sources_.clear();
  faceGroups_.clear();
  correlationGroups_.clear();
}

namespace {

// Keeps the parts factory and passes a copy to each activation, so every provider calls it for a
// wrapper of its own. The counting base keeps LiveComponentObjects above zero while a factory
// exists.
class ActivationFactory final
    : public platform::winrt::Inspectable<ActivationFactory, IActivationFactory>,
      ComponentObjectCount {
 public:
  static constexpr char16_t kRuntimeClassName[] =
      u"TessaviewCam.__TessaviewSourceProviderActivationFactory";
  explicit ActivationFactory(PartsFactory parts) : parts_(std::move(parts)) {}
  HRESULT STDMETHODCALLTYPE ActivateInstance(IInspectable** instance) override {
    if (!instance) return E_POINTER;
    *instance = nullptr;
    return platform::winrt::ToHResult([&] {
      // Detach passes the reference to the caller. The cast names one interface because the
      // provider reaches IInspectable through more than one base.
      ComPtr<TessaviewSourceProvider> p = TessaviewSourceProvider::Create(parts_);
      *instance = static_cast<perception::IPerceptionFrameProviderManager*>(p.Detach());
    });
  }

 private:
  PartsFactory parts_;
};

}  // namespace

HRESULT GetActivationFactory(HSTRING activatableClassId, IActivationFactory** factory,
                             PartsFactory parts) {
  if (!factory) return E_INVALIDARG;
  *factory = nullptr;
  // An exact, case-sensitive comparison; for another class name the caller gets the error with the
  // factory pointer already null.
  if (HString::Copy(activatableClassId).View() !=
      std::u16string_view(TessaviewSourceProvider::kRuntimeClassName))
    return CLASS_E_CLASSNOTAVAILABLE;
  return platform::winrt::ToHResult(
      [&] { *factory = platform::winrt::Make<ActivationFactory>(std::move(parts)).Detach(); });
}

}  // namespace TessaviewCam
