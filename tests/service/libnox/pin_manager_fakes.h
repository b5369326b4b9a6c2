// A scripted camera for the stream-pin manager's tests: a wrapper that opens fake streams (and
// counts the open ones), validity rules the test sets, and clients that record what reaches
// them together with how many camera streams were open at that moment.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/win32/clock.h"
#include "service/common/camera_wrapper_interface.h"
#include "service/common/client_request.h"
#include "service/common/exceptions.h"
#include "service/libnox/stream_pin_manager.h"
#include "tests/service/sync_helpers.h"

namespace tstest {

using nox::ProfileInfo;
using nox::ProfileSet;

inline const ProfileInfo kColourVga{QVRImage::PIXEL_FORMAT_RGB32, QVRCapture::STREAM_TYPE_COLOR, 30,
                                    640, 480};
inline const ProfileInfo kColourHd{QVRImage::PIXEL_FORMAT_RGB32, QVRCapture::STREAM_TYPE_COLOR, 30,
                                   1280, 720};
inline const ProfileInfo kDepthVga{QVRImage::PIXEL_FORMAT_DEPTH, QVRCapture::STREAM_TYPE_DEPTH, 30,
                                   640, 480};
inline const ProfileInfo kDepthQvga{QVRImage::PIXEL_FORMAT_DEPTH, QVRCapture::STREAM_TYPE_DEPTH, 30,
                                    320, 240};
inline const ProfileInfo kIrVga{QVRImage::PIXEL_FORMAT_Y8, QVRCapture::STREAM_TYPE_IR, 30, 640,
                                480};

inline ProfileSet MakeSet(std::vector<ProfileInfo> profiles, bool synced = false) {
  ProfileSet set;
  set.streams = nox::StreamMaskOf(profiles);
  set.profiles = std::move(profiles);
  set.synced = synced;
  return set;
}

class NullImage : public nox::IImageWrapper {
 public:
  std::vector<nox::ImageInfo> QueryImageInfos() override { return {}; }
  int QueryStreamTypes() override { return 0; }
  int QueryDataOffset() override { return 0; }
  unsigned char* QueryBuffer() override { return nullptr; }
};

class FakeStream : public nox::IStreamWrapper {
 public:
  FakeStream(const nox::StreamCallbacks& callbacks, const ProfileSet& set,
             std::atomic<int>& openStreams, bool acceptReads)
      : IStreamWrapper(callbacks, set), open_(openStreams), acceptReads_(acceptReads) {
    ++open_;
  }
  ~FakeStream() override { PrepareRelease(); }
  bool ReadStreamAsync() override {
    if (acceptReads_) pendingRead_ = true;
    return acceptReads_;
  }
  // The camera's answer to a pending request: a frame without pixels, which the pin drops.
  void AnswerRead() {
    if (!pendingRead_.exchange(false)) return;
    Deliver([](const nox::StreamCallbacks& c) {
      NullImage image;
      if (c.onImage) c.onImage(image);
    });
  }
  void SetPowerState(QVRPowerState::State state) override { power_ = state; }
  QVRPowerState::State QueryPowerState() override { return power_; }
  // As the binding's unregistration: no callback reaches the pin after this.
  void PrepareRelease() override {
    std::lock_guard<std::mutex> lock(deliveryMutex_);
    if (!released_) --open_;  // open streams count until the pin lets go
    released_ = true;
  }
  // The camera library's side; false once the stream was released.
  bool FailFrame(long hr) {
    return Deliver([&](const nox::StreamCallbacks& c) { c.onFrameFailure(hr); });
  }
  bool SendMessage(_Jv3dBufferFlag flag) {
    return Deliver([&](const nox::StreamCallbacks& c) { c.onCameraMessage(flag); });
  }
  bool Deliver(const std::function<void(const nox::StreamCallbacks&)>& call) {
    std::lock_guard<std::mutex> lock(deliveryMutex_);
    if (released_) return false;
    call(Callbacks());
    return true;
  }
  const ProfileSet& Set() const { return Profiles(); }

  std::atomic<QVRPowerState::State> power_{QVRPowerState::STATE_C0};

 private:
  std::atomic<int>& open_;
  bool acceptReads_;
  std::atomic<bool> pendingRead_{false};
  std::mutex deliveryMutex_;
  bool released_ = false;
};

class FakeWrapper : public nox::ICameraWrapper {
 public:
  // The camera thread answers every accepted frame request with an empty frame, so a pin's
  // waits end by frames and never by the clock (tests run on a clock that does not move).
  FakeWrapper() : profiles_{kColourVga, kColourHd, kDepthVga, kDepthQvga, kIrVga} {
    camera_ = std::thread([this] {
      while (!stop_) {
        std::vector<std::shared_ptr<FakeStream>> live;
        {
          std::lock_guard<std::mutex> lock(mutex_);
          streams_.erase(std::remove_if(streams_.begin(), streams_.end(),
                                        [](const auto& weak) { return weak.expired(); }),
                         streams_.end());
          for (auto& weak : streams_) {
            if (auto s = weak.lock()) live.push_back(std::move(s));
          }
        }
        for (auto& s : live) s->AnswerRead();
        live.clear();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    });
  }
  ~FakeWrapper() override {
    stop_ = true;
    camera_.join();
  }

  std::shared_ptr<nox::IStreamWrapper> CreateStream(ProfileSet& set,
                                                    nox::StreamCallbacks& callbacks,
                                                    QVRPowerState::State state) override {
    auto stream = std::make_shared<FakeStream>(callbacks, set, openStreams, acceptReads.load());
    stream->power_ = state;
    std::lock_guard<std::mutex> lock(mutex_);
    streams_.push_back(stream);
    return stream;
  }
  // The camera can stream the set: known profiles, one per stream type, synchronised only with
  // more than one, and no pair the test has marked as not combinable.
  bool IsStreamProfileSetValid(ProfileSet& set) override {
    ++validityCalls;
    if (beforeValidity) beforeValidity();
    if (set.profiles.empty() || set.profiles.size() > 3) return false;
    if (set.synced && set.profiles.size() < 2) return false;
    int seen = 0;
    for (const ProfileInfo& p : set.profiles) {
      bool known = false;
      for (const ProfileInfo& q : profiles_) known |= nox::IsEquivalent(p, q);
      if (!known || (seen & p.streamType) != 0) return false;
      seen |= p.streamType;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto& bad : notCombinable_) {
      bool a = false;
      bool b = false;
      for (const ProfileInfo& p : set.profiles) {
        a |= nox::IsEquivalent(p, bad.first);
        b |= nox::IsEquivalent(p, bad.second);
      }
      if (a && b) return false;
    }
    return true;
  }
  void ForbidPair(const ProfileInfo& a, const ProfileInfo& b) {
    std::lock_guard<std::mutex> lock(mutex_);
    notCombinable_.emplace_back(a, b);
  }
  // The newest open stream whose set runs `type`, or null.
  std::shared_ptr<FakeStream> StreamOf(int type) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto it = streams_.rbegin(); it != streams_.rend(); ++it) {
      std::shared_ptr<FakeStream> s = it->lock();
      if (s && (s->Set().streams & type) != 0) return s;
    }
    return nullptr;
  }

  _DeviceBaseInfo QueryPldBuffer() override {
    _DeviceBaseInfo info{};
    info.oemID = 42;
    return info;
  }
  QVRCapture::DeviceModel DeviceModel() const override { return QVRCapture::DEVICE_MODEL_M410; }
  QVRCapture::Device::PropertyInfo QueryPropertyInfo(uint32_t) override { return {}; }
  float QueryProperty(uint32_t property) override { return static_cast<float>(property) / 2; }
  std::pair<bool, float> QueryPropertyAuto(uint32_t) override { return {true, 1.5f}; }
  void SetPropertyAuto(uint32_t, int, float) override {}
  void SetProperty(uint32_t, float value) override { lastSet = value; }
  unsigned int GetSerializedProjectionSize() override { return 476; }
  std::vector<unsigned char> GetSerializedProjectionData() override {
    return std::vector<unsigned char>(476, 7);
  }
  std::u16string Name() override { return u"Fake camera"; }
  bool QueryFirmwareVersion(std::string&, std::string&) override { return true; }
  void RestoreProperties() override {
    record("restore");
    if (failRestore) throw nox::CameraException("restore failed");
  }
  void StoreProperties() override {
    record("store");
    if (failStore) throw nox::CameraException("store failed");
  }
  std::vector<ProfileInfo>& StreamProfiles() override { return profiles_; }
  std::vector<int>& StreamTypes() override { return types_; }
  int QueryPlatformCameraInfo(_JvPlatformCameraInfo*) override { return -1; }
  int SetPlatformCameraResolution(bool, _JvResolution) override { return -1; }
  void Reinitialize(std::shared_ptr<nox::IHardwareWrapper>) override {}

  void record(const std::string& what) {
    std::lock_guard<std::mutex> lock(mutex_);
    calls.push_back(what + ":" + std::to_string(openStreams.load()));
  }

  std::atomic<int> openStreams{0};
  std::atomic<int> validityCalls{0};
  std::function<void()> beforeValidity;  // set before any client is admitted
  std::atomic<bool> acceptReads{true};
  std::atomic<float> lastSet{0};
  bool failStore = false;
  bool failRestore = false;
  std::vector<std::string> calls;  // "what:open streams" of store and restore

 private:
  std::mutex mutex_;
  std::vector<ProfileInfo> profiles_;
  std::vector<int> types_{1, 2, 4};
  std::vector<std::pair<ProfileInfo, ProfileInfo>> notCombinable_;
  std::vector<std::weak_ptr<FakeStream>> streams_;
  std::atomic<bool> stop_{false};
  std::thread camera_;
};

// One client: its handler records every service message with the camera streams open then.
// The records belong to the handler: a delivery that copied the client before its shutdown may
// still reach the handler after the client object is gone.
class FakeClient {
 public:
  struct Message {
    _Jv3dBufferFlag flag;
    int openStreams;
  };

  FakeClient(FakeWrapper& camera, ProfileSet set, nox::ClientPriorityType priority,
             nox::AdaptivenessType adaptiveness = nox::AdaptivenessType::Normal, uint64_t id = 1)
      : handler_(std::make_shared<nox::StreamClientHandler>()),
        records_(std::make_shared<Records>()) {
    FakeWrapper* cam = &camera;
    handler_->flagCallback = [records = records_, cam](_Jv3dBufferFlag flag) {
      std::lock_guard<std::mutex> lock(records->mutex);
      records->messages.push_back({flag, cam->openStreams.load()});
    };
    handler_->bufferCallback = [records = records_](IJv3dBuffer*, _JvSampleMetaData*) {
      ++records->frames;
    };
    parameters.adaptiveness = adaptiveness;
    parameters.priority = priority;
    parameters.handler = handler_;
    parameters.clientId = id;
    parameters.profileSet = std::move(set);
  }
  std::vector<Message> Messages() {
    std::lock_guard<std::mutex> lock(records_->mutex);
    return records_->messages;
  }
  int Frames() const { return records_->frames.load(); }

  nox::StreamStartParameters parameters;

 private:
  struct Records {
    std::mutex mutex;
    std::vector<Message> messages;
    std::atomic<int> frames{0};
  };
  std::shared_ptr<nox::StreamClientHandler> handler_;
  std::shared_ptr<Records> records_;

 public:
  // Last, so that it ends first.
  std::shared_ptr<nox::ActiveStreamClientBase> stream;
};

// Installs a clock that only moves when told, for the scope of a fixture.
struct ClockInstall {
  ClockInstall() { platform::SetClock(&clock); }
  ~ClockInstall() { platform::SetClock(nullptr); }
  platform::TestClock clock;
};

// Polls `done` until it holds or the hang guard runs out.
inline bool Eventually(const std::function<bool()>& done) {
  const auto end = std::chrono::steady_clock::now() + kHangGuard;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

}  // namespace tstest
