// TessaviewCam::TessaviewSourceProvider, the component's one activatable class: it owns the SDK
// camera wrapper, creates the infrared frame source once the camera is there, registers it with
// the manager service together with its face-authentication and correlation groups, and has the
// wrapper reconnect when the camera service comes back.
//
// What it builds on comes through ProviderParts: the wrapper's calls, the frame source and the
// service watch. The product's parts are in provider_library.cpp; tests hand in their own.
//
// Threads: the activating thread, the wrapper's device-list callback thread (OnDeviceConnect),
// the monitor's hand-over threads (ServiceStatusChangedHandler) and the manager's threads
// (GetFrameProvider, Close, the face-authentication handlers). The callbacks handed to the
// wrapper and the monitor hold references to the provider, so it lives until Close.
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/winrt/perception.h"

namespace TessaviewCam {

namespace perception = Windows::Devices::Perception::Provider;

// The frame source as the provider uses it.
class ProviderSource {
 public:
  virtual ~ProviderSource() = default;
  virtual platform::ComPtr<perception::IPerceptionFrameProvider> FrameProvider() = 0;
  virtual platform::ComPtr<perception::IPerceptionFrameProviderInfo> FrameProviderInfo() = 0;
  virtual bool SetFaceMode(bool enable) = 0;
  // The sensor's place (the source's CreateTransform).
  virtual void CreateTransform(Windows::Foundation::Numerics::Vector3* position,
                               Windows::Foundation::Numerics::Quaternion* orientation) = 0;
  virtual void UnInitialize() = 0;
};

// The wrapper and what comes with it. Deleting the parts deletes the wrapper.
class ProviderParts {
 public:
  virtual ~ProviderParts() = default;
  virtual bool ConnectToCamera() = 0;
  virtual void SetOnDeviceConnect(std::function<void()> handler) = 0;
  virtual void ReinitializeDueToServiceRestart() = 0;
  // A source of `frameKind`, initialised over the wrapper with face mode supported.
  virtual std::shared_ptr<ProviderSource> CreateSource(std::u16string_view frameKind) = 0;
  // Starts watching the camera service; the watch stops when destroyed. Throws when the service
  // cannot be watched.
  virtual std::shared_ptr<void> WatchService(std::function<void(unsigned long)> handler) = 0;
};

using PartsFactory = std::function<std::unique_ptr<ProviderParts>()>;

class TessaviewSourceProvider final
    : public platform::winrt::Inspectable<TessaviewSourceProvider,
                                          perception::IPerceptionFrameProviderManager,
                                          Windows::Foundation::IClosable> {
 public:
  static constexpr char16_t kRuntimeClassName[] = u"TessaviewCam.TessaviewSourceProvider";
  static constexpr unsigned long kServiceStopped = 0x1;
  static constexpr unsigned long kServiceRunning = 0x8;

  // Constructs and initialises a provider (one reference for the caller). Throws what
  // initialisation raised, after undoing what it did.
  static platform::ComPtr<TessaviewSourceProvider> Create(PartsFactory parts);

  HRESULT STDMETHODCALLTYPE
  GetFrameProvider(perception::IPerceptionFrameProviderInfo* info,
                   perception::IPerceptionFrameProvider** result) override;
  HRESULT STDMETHODCALLTYPE Close() override;

  void CreateSources();
  void OnDeviceConnect();
  void ServiceStatusChangedHandler(unsigned long mask);

 private:
  friend class platform::ComObject<TessaviewSourceProvider,
                                   perception::IPerceptionFrameProviderManager,
                                   Windows::Foundation::IClosable>;
  TessaviewSourceProvider();
  ~TessaviewSourceProvider() override;
  void Initialize(PartsFactory parts);
  // Runs once. A failing unregistration raises (bestEffort: is logged) and skips the other
  // unregistrations; the wrapper is deleted in any case.
  void Teardown(bool bestEffort);

  std::unique_ptr<ProviderParts> wrapper_;
  std::mutex collectionsLock_;  // guards the four collections against concurrent readers
  std::map<std::u16string, platform::ComPtr<perception::IPerceptionFrameProvider>> providersById_;
  std::vector<std::shared_ptr<ProviderSource>> sources_;
  std::vector<platform::ComPtr<perception::IPerceptionFaceAuthenticationGroup>> faceGroups_;
  std::vector<platform::ComPtr<perception::IPerceptionCorrelationGroup>> correlationGroups_;
  std::atomic<bool> sourcesCreated_{false};
  std::shared_ptr<void> serviceMonitor_;
  std::mutex statusLock_;  // held while a service status change is handled
  std::atomic<bool> tornDown_{false};
};

// Live objects of the component, for DllCanUnloadNow.
int LiveComponentObjects();
struct ComponentObjectCount {
  ComponentObjectCount();
  ~ComponentObjectCount();
  ComponentObjectCount(const ComponentObjectCount&);
};

// The entry points' logic: the factory of kRuntimeClassName over `parts`.
HRESULT GetActivationFactory(HSTRING activatableClassId, IActivationFactory** factory,
                             PartsFactory parts);

}  // namespace TessaviewCam
