// One perception frame source as Windows' frame-provider manager sees it. It lists the camera's
// profiles for its frame kind, opens and closes the camera stream, and runs at most one grab loop
// at a time on a thread-pool work item that publishes the camera's images as perception frames.
//
// Threads: Windows calls the provider interface from any thread; the wrapper calls the stream and
// device callbacks from its own; grab loops and callback work run on pool threads. sourceLock_
// orders Start, Stop, face mode, device events and profile switches; stateLock_ (never held
// across a camera or platform call) guards the objects the loop and the getters read. A loop
// holds references to what it uses in a turn, so Close can drop the source's own at once; the
// run number ends a loop as soon as a newer run starts or the source stops or closes.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/winrt/perception.h"
#include "service/isourceprovider/source_calibration.h"
#include "service/isourceprovider/source_camera.h"
#include "service/isourceprovider/video_source_description.h"

namespace TessaviewCam {

class TessaviewSource final
    : public platform::winrt::Inspectable<
          TessaviewSource, Windows::Devices::Perception::Provider::IPerceptionFrameProvider,
          Windows::Foundation::IClosable> {
  using IPropertySet = Windows::Foundation::Collections::IPropertySet;
  using IInfo = Windows::Devices::Perception::Provider::IPerceptionFrameProviderInfo;

 public:
  static constexpr char16_t kRuntimeClassName[] = u"TessaviewCam.TessaviewSource";

  // Throws platform::winrt::HResultError when the provider info cannot be made.
  explicit TessaviewSource(std::u16string_view frameKind);
  ~TessaviewSource() override;

  // Set-up inside the component; each throws HResultError on a platform failure. The wrapper
  // (or camera) must hold a device and outlive UnInitialize.
  void Initialize(TssdkWrapper& wrapper, bool supportsFaceMode);
  void Initialize(SourceCamera& camera, bool supportsFaceMode);
  // Ends the run and cuts the road to the camera; nothing reaches it afterwards.
  void UnInitialize();
  platform::ComPtr<TessaviewSourceTransform> CreateTransform();
  bool SetFaceMode(bool enable);
  void OnDeviceLostHandler();
  void OnDeviceConnectHandler();
  // Throws HResultError for a set that is no profile.
  bool SetVideoProfile(IPropertySet* profile);
  // The VideoProfileChanged event; nothing in the component subscribes.
  void AddVideoProfileChangedHandler(std::function<void()> handler);

  // IPerceptionFrameProvider
  HRESULT STDMETHODCALLTYPE get_FrameProviderInfo(IInfo** value) override;
  HRESULT STDMETHODCALLTYPE get_Available(boolean* value) override;
  HRESULT STDMETHODCALLTYPE get_Properties(IPropertySet** value) override;
  HRESULT STDMETHODCALLTYPE Start() override;
  HRESULT STDMETHODCALLTYPE Stop() override;
  HRESULT STDMETHODCALLTYPE SetProperty(
      Windows::Devices::Perception::Provider::IPerceptionPropertyChangeRequest* value) override;
  // IClosable
  HRESULT STDMETHODCALLTYPE Close() override;

  // For tests: whether a loop has been started and not told to stop, the run number, and how
  // many grab loops are queued or running.
  bool Streaming() const { return streaming_.load(); }
  uint64_t RunNumber() const { return run_.load(); }
  int LiveLoops() const { return liveLoops_.load(); }

 private:
  // Each expects sourceLock_ held by the caller unless said otherwise.
  bool StartDevice();
  void StopDevice();
  // Both also run without sourceLock_ (from callback work items); runLock_ orders them.
  void StartStreamingThread();
  void StopStreamingThread();
  void GrabLoop(uint64_t run);
  bool FillVideoFrame(Windows::Media::IVideoFrame* frame, const VideoSourceDescription& current);
  void OnStreamConfigurationChanged();
  void OnStreamChanged(bool available);
  void OnStreamProfileChanged(const SourceProfile& profile);
  void OnDeviceLost();
  void OnDeviceConnect();
  void UpdateSupportedSourceDescriptions();
  void AddSupportedDescription(const platform::ComPtr<VideoSourceDescription>& description);
  void RaiseVideoProfileChanged();
  void TellAvailability();
  void CloseOnce(bool unregister);
  void InsertProperty(std::u16string_view key, IInspectable* value);
  platform::ComPtr<VideoSourceDescription> Current() const;
  platform::ComPtr<IPropertySet> PropertiesRef() const;
  platform::ComPtr<VideoSourceDescription> Describe(int32_t format, int width, int height,
                                                    int frameRate) const;
  bool WithCamera(const std::function<void(SourceCamera&)>& call);

  const std::u16string frameKind_;
  std::mutex sourceLock_;

  mutable std::mutex stateLock_;
  platform::ComPtr<IInfo> info_;  // guarded by stateLock_
  platform::ComPtr<Windows::Devices::Perception::Provider::IPerceptionVideoFrameAllocator>
      allocator_;                                                    // guarded by stateLock_
  platform::ComPtr<VideoSourceDescription> current_;                 // guarded by stateLock_
  std::vector<platform::ComPtr<VideoSourceDescription>> supported_;  // guarded by stateLock_
  platform::ComPtr<IPropertySet> properties_;                        // guarded by stateLock_
  platform::ComPtr<TessaviewSourceCalibration> calibration_;         // guarded by stateLock_
  QVRCalibration::StreamCalibration streamCalibration_{};            // guarded by stateLock_
  QVRCalibration::StreamTransform streamTransform_{};                // guarded by stateLock_
  std::vector<std::function<void()>> profileChanged_;                // guarded by stateLock_

  std::atomic<bool> supportsFaceMode_{false};
  std::atomic<bool> physicalAvailable_{true};
  std::atomic<bool> logicalAvailable_{true};
  std::atomic<bool> sourceActive_{false};
  std::atomic<bool> closed_{false};
  // A loop runs while its run number is the current one and streaming_ is set.
  std::mutex runLock_;
  std::atomic<bool> streaming_{false};
  std::atomic<uint64_t> run_{0};
  std::atomic<int> liveLoops_{0};
  // Callback work items run in any order: each applies only if no later report of its kind was
  // queued, under callbackLock_, so the last report wins.
  std::mutex callbackLock_;
  std::atomic<uint64_t> availabilityReports_{0};
  std::atomic<uint64_t> profileReports_{0};

  std::unique_ptr<SourceCamera> ownCamera_;  // the wrapper's adapter, when given a wrapper
  // Attached by Initialize, cut by UnInitialize; shared with the property objects.
  const std::shared_ptr<CameraLink> link_ = std::make_shared<CameraLink>();
};

}  // namespace TessaviewCam
