// The perception frame-provider manager of the process, standing in for the platform's service:
// it loads a provider component by path, activates a runtime class of it by name and serves the
// manager statics the component calls (registrations, availability, published frames). Each of
// those calls is recorded and can be scripted to fail. It drives what the platform would: the
// face-authentication handlers, the providers' Start and Stop, and the final Close. Published
// frames land in a sink that tests and perception_host read.
//
// One manager per process at a time (it is the backend of the statics while it lives). Any
// thread may call it; the statics arrive on the component's threads.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/win32/modules.h"
#include "platform/winrt/manager_service.h"

namespace perception_host {

namespace perception = Windows::Devices::Perception::Provider;

constexpr char16_t kProviderClassName[] = u"TessaviewCam.TessaviewSourceProvider";

// The statics the component calls, in the order of the interface.
enum class Call {
  RegisterFrameProviderInfo,
  UnregisterFrameProviderInfo,
  RegisterFaceAuthenticationGroup,
  UnregisterFaceAuthenticationGroup,
  RegisterCorrelationGroup,
  UnregisterCorrelationGroup,
  UpdateAvailabilityForProvider,
  PublishFrameForProvider,
};
const char* CallName(Call call);

// One recorded call. `providerId` is the info's id (provider calls: the provider's info's id;
// group calls: the group's first id); `available` for availability updates.
struct Event {
  Call call;
  std::u16string providerId;
  bool available = false;
  HRESULT answer = S_OK;  // what the manager answered
  // RegisterFrameProviderInfo: what the instance's GetFrameProvider gave for the info at that
  // moment (the manager asks for the provider as soon as it learns of it).
  HRESULT lookup = S_OK;
  uint64_t atMs = 0;  // platform clock
};

// One published frame as the manager received it.
struct Frame {
  std::u16string providerId;
  int64_t relativeTime = 0;  // 100-ns units
  std::optional<int64_t> duration;
  Windows::Graphics::Imaging::BitmapPixelFormat format{};
  int width = 0, height = 0;
  std::vector<uint8_t> pixels;  // packed planes
  // The frame's VideoProfile entry, read back: format, alpha, width, height, duration.
  std::optional<std::vector<int64_t>> profile;
};

// A video profile property set read back; nullopt unless all five entries are boxes of their
// types.
std::optional<std::vector<int64_t>> ReadProfile(IInspectable* profileSet);

class PerceptionManager final : public platform::winrt::PerceptionManagerBackend {
 public:
  // Keeps at most this many frames (the newest); counts and stamps all of them.
  static constexpr size_t kKeptFrames = 32;

  PerceptionManager();
  ~PerceptionManager() override;  // closes and releases what it still holds, then unloads
  PerceptionManager(const PerceptionManager&) = delete;
  PerceptionManager& operator=(const PerceptionManager&) = delete;

  // Loads the component: HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND) when it cannot be loaded,
  // ERROR_PROC_NOT_FOUND when it lacks either entry point, E_ILLEGAL_METHOD_CALL when loaded.
  HRESULT Load(const std::string& path);
  // DllGetActivationFactory for `className`, ActivateInstance, and the manager interface of the
  // instance. E_ILLEGAL_METHOD_CALL before Load or while an instance is held; otherwise the
  // component's answer (E_NOINTERFACE for an instance without the manager interface).
  HRESULT Activate(std::u16string_view className = kProviderClassName);
  // The component's DllCanUnloadNow (E_ILLEGAL_METHOD_CALL before Load).
  HRESULT CanUnloadNow();

  // Makes the next `count` calls of `call` (all later ones for -1) answer `hr`.
  void Script(Call call, HRESULT hr, int count = -1);

  // The providers registered now, by id.
  std::vector<std::u16string> ProviderIds();
  // GetFrameProvider on the instance for a registered id (E_BOUNDS for an unknown one; the
  // instance's own answer otherwise).
  HRESULT GetFrameProvider(std::u16string_view id, perception::IPerceptionFrameProvider** out);
  // Runs the start (stop) handler of every registered face-authentication group. `accepted`:
  // all start handlers returned true. E_BOUNDS when no group is registered.
  HRESULT StartFaceAuthentication(bool* accepted);
  HRESULT StopFaceAuthentication();
  // Start / Stop of a registered provider.
  HRESULT StartProvider(std::u16string_view id);
  HRESULT StopProvider(std::u16string_view id);
  // IClosable::Close of the instance, then releases it. S_FALSE when none is held.
  HRESULT Close();

  // The calls so far, in order. Published frames appear only when the publish was refused;
  // FrameCount and Stamps tell the others.
  std::vector<Event> Events();
  // Availability last reported for `id`, if any.
  std::optional<bool> Availability(std::u16string_view id);
  size_t FrameCount();
  std::vector<Frame> Frames();    // the kept ones, oldest first
  std::vector<int64_t> Stamps();  // RelativeTime of every frame, in order
  // Waits until FrameCount() >= n or until Events() matches `pred`, at most `timeoutMs` of the
  // platform clock. False on time-out.
  bool WaitForFrames(size_t n, DWORD timeoutMs);
  bool WaitForEvent(const std::function<bool(const Event&)>& pred, DWORD timeoutMs);

  // The backend.
  HRESULT RegisterFrameProviderInfo(perception::IPerceptionFrameProviderManager* manager,
                                    perception::IPerceptionFrameProviderInfo* info) override;
  HRESULT UnregisterFrameProviderInfo(perception::IPerceptionFrameProviderManager* manager,
                                      perception::IPerceptionFrameProviderInfo* info) override;
  HRESULT RegisterFaceAuthenticationGroup(
      perception::IPerceptionFrameProviderManager* manager,
      perception::IPerceptionFaceAuthenticationGroup* group) override;
  HRESULT UnregisterFaceAuthenticationGroup(
      perception::IPerceptionFrameProviderManager* manager,
      perception::IPerceptionFaceAuthenticationGroup* group) override;
  HRESULT RegisterCorrelationGroup(perception::IPerceptionFrameProviderManager* manager,
                                   perception::IPerceptionCorrelationGroup* group) override;
  HRESULT UnregisterCorrelationGroup(perception::IPerceptionFrameProviderManager* manager,
                                     perception::IPerceptionCorrelationGroup* group) override;
  HRESULT UpdateAvailabilityForProvider(perception::IPerceptionFrameProvider* provider,
                                        boolean available) override;
  HRESULT PublishFrameForProvider(perception::IPerceptionFrameProvider* provider,
                                  perception::IPerceptionFrame* frame) override;

 private:
  // Records the call and gives the scripted answer (S_OK unless scripted). lock_ held.
  HRESULT Record(Call call, std::u16string id, bool available = false);
  platform::ComPtr<perception::IPerceptionFrameProvider> Provider(std::u16string_view id);

  HMODULE module_ = nullptr;
  PFN_DllGetActivationFactory getFactory_ = nullptr;
  PFN_DllCanUnloadNow canUnload_ = nullptr;
  platform::ComPtr<perception::IPerceptionFrameProviderManager> instance_;

  std::mutex lock_;  // guards everything below
  std::condition_variable changed_;
  std::map<Call, std::pair<HRESULT, int>> script_;
  std::vector<Event> events_;
  std::map<std::u16string, platform::ComPtr<perception::IPerceptionFrameProviderInfo>> infos_;
  std::vector<platform::ComPtr<perception::IPerceptionFaceAuthenticationGroup>> faceGroups_;
  std::vector<platform::ComPtr<perception::IPerceptionCorrelationGroup>> correlationGroups_;
  std::map<std::u16string, bool> availability_;
  size_t frameCount_ = 0;
  std::vector<Frame> frames_;
  std::vector<int64_t> stamps_;
};

}  // namespace perception_host
