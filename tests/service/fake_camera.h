// A scripted camera for the stream pipeline's tests and benchmarks: a camera wrapper whose
// validity answers, profiles, stream creation and properties the test sets, and camera streams
// whose frame requests are accepted, refused or throw as scripted and whose frames, failures and
// messages the test delivers through the stream's callbacks, as the camera library's threads do.
//
// Frames are written into the buffers the stream pin hands out (through the buffer-needed
// callback), plane after plane as the profile set lays them out, and given back after the image
// callback. Once the pin has called PrepareRelease no further callback reaches it, as with the
// real binding's unregistration: deliveries afterwards are refused.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "service/common/camera_wrapper_interface.h"
#include "service/common/exceptions.h"
#include "service/common/image_wrapper.h"
#include "service/common/profile.h"
#include "service/common/stream_wrapper.h"

namespace tstest {

// How a stream answers one frame request.
enum class ReadReply { Accept, Refuse, Throw };

// The text the binding throws for a frame request the camera cannot serve.
inline constexpr const char* kReadThrowText = "GetFrame failed with 'zantoItemUnAvailable'.";

inline int32_t BytesPerPixel(QVRImage::PixelFormat format) {
  switch (format) {
    case QVRImage::PIXEL_FORMAT_RGB32:
    case QVRImage::PIXEL_FORMAT_DEPTH_F32:
      return 4;
    case QVRImage::PIXEL_FORMAT_RGB24:
      return 3;
    case QVRImage::PIXEL_FORMAT_Y8:
    case QVRImage::PIXEL_FORMAT_Y8_IR_RELATIVE:
      return 1;
    default:
      return 2;
  }
}

// The planes of one frame of a profile set: colour first, then depth, then infrared (the order
// of a synchronised frame), each directly after the previous one.
inline std::vector<nox::ImageInfo> PlanesOf(const nox::ProfileSet& set) {
  std::vector<nox::ProfileInfo> profiles = set.profiles;
  std::stable_sort(profiles.begin(), profiles.end(),
                   [](const nox::ProfileInfo& a, const nox::ProfileInfo& b) {
                     return a.streamType < b.streamType;
                   });
  std::vector<nox::ImageInfo> planes;
  int32_t offset = 0;
  for (const nox::ProfileInfo& p : profiles) {
    nox::ImageInfo info{};
    info.streamType = p.streamType;
    info.format = p.format;
    info.width = p.width;
    info.height = p.height;
    info.pitch = p.width * BytesPerPixel(p.format);
    info.offset = offset;
    offset += info.pitch * p.height;
    planes.push_back(info);
  }
  return planes;
}

inline int32_t FrameBytesOf(const std::vector<nox::ImageInfo>& planes) {
  int32_t bytes = 0;
  for (const nox::ImageInfo& p : planes) bytes += p.pitch * p.height;
  return bytes;
}

// One frame as the image callback sees it; valid during that call only.
class FakeImage : public nox::IImageWrapper {
 public:
  FakeImage(std::vector<nox::ImageInfo> infos, int streamTypes, int dataOffset,
            unsigned char* buffer)
      : infos_(std::move(infos)),
        streamTypes_(streamTypes),
        dataOffset_(dataOffset),
        buffer_(buffer) {}
  std::vector<nox::ImageInfo> QueryImageInfos() override { return infos_; }
  int QueryStreamTypes() override { return streamTypes_; }
  int QueryDataOffset() override { return dataOffset_; }
  unsigned char* QueryBuffer() override { return buffer_; }

 private:
  std::vector<nox::ImageInfo> infos_;
  int streamTypes_;
  int dataOffset_;
  unsigned char* buffer_;
};

// What every stream of one camera starts with.
struct FakeStreamScript {
  std::deque<ReadReply> reads;  // the first requests' answers, in order
  ReadReply defaultRead = ReadReply::Accept;
  int autoFrames = 0;    // frames delivered on the stream's own thread, one per accepted request
  int poolCount = 4;     // buffers asked for when the pool is initialised
  int dataOffset = 0;    // bytes from the frame area to the first plane
  bool initPool = true;  // initialise the pool when the stream is made
};

class FakeStream : public nox::IStreamWrapper {
 public:
  FakeStream(const nox::StreamCallbacks& callbacks, const nox::ProfileSet& set,
             QVRPowerState::State state, const FakeStreamScript& script)
      : nox::IStreamWrapper(callbacks, set),
        planes_(PlanesOf(set)),
        streamTypes_(set.streams ? set.streams : nox::StreamMaskOf(set.profiles)),
        script_(script),
        state_(state),
        worker_([this] { Work(); }) {}

  ~FakeStream() override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = true;
      cv_.notify_all();
    }
    worker_.join();
    std::function<void()> hook;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      hook = std::move(onDestroy_);
    }
    if (hook) hook();
  }

  // --- the binding's side, called by the pin ---
  bool ReadStreamAsync() override {
    std::function<void()> hook;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      hook = onRead_;
    }
    if (hook) hook();
    ReadReply reply;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      ++reads_;
      if (!script_.reads.empty()) {
        reply = script_.reads.front();
        script_.reads.pop_front();
      } else {
        reply = script_.defaultRead;
      }
      if (reply == ReadReply::Accept && script_.autoFrames > 0) {
        --script_.autoFrames;
        ++queued_;
      }
      cv_.notify_all();
    }
    if (reply == ReadReply::Throw) throw nox::CameraException(kReadThrowText);
    return reply == ReadReply::Accept;
  }
  void SetPowerState(QVRPowerState::State state) override { state_.store(state); }
  QVRPowerState::State QueryPowerState() override { return state_.load(); }
  void PrepareRelease() override {
    // Waits for a delivery in progress: afterwards nothing reaches the pin any more.
    std::lock_guard<std::mutex> deliver(deliverMutex_);
    std::lock_guard<std::mutex> lock(mutex_);
    released_.store(true);
    ++releases_;
    cv_.notify_all();
  }

  // --- the test's side: scripting ---
  void ScriptReads(std::initializer_list<ReadReply> replies) {
    std::lock_guard<std::mutex> lock(mutex_);
    script_.reads.insert(script_.reads.end(), replies.begin(), replies.end());
  }
  void SetDefaultRead(ReadReply reply) {
    std::lock_guard<std::mutex> lock(mutex_);
    script_.defaultRead = reply;
  }
  // Lets `count` more accepted requests each bring a frame on the stream's own thread.
  void AddAutoFrames(int count) {
    std::lock_guard<std::mutex> lock(mutex_);
    script_.autoFrames += count;
  }
  // Runs at the start of every frame request, on the requesting thread (to hold it there).
  void OnRead(std::function<void()> hook) {
    std::lock_guard<std::mutex> lock(mutex_);
    onRead_ = std::move(hook);
  }
  // Runs when the stream is destroyed, after its last callback.
  void OnDestroy(std::function<void()> hook) {
    std::lock_guard<std::mutex> lock(mutex_);
    onDestroy_ = std::move(hook);
  }

  // --- the test's side: observation ---
  int Reads() {
    std::lock_guard<std::mutex> lock(mutex_);
    return reads_;
  }
  int Releases() {
    std::lock_guard<std::mutex> lock(mutex_);
    return releases_;
  }
  bool Released() {
    std::lock_guard<std::mutex> lock(mutex_);
    return released_.load();
  }
  int FramesDelivered() { return delivered_.load(); }
  // Waits (real time, bounded) until at least `count` frame requests have come.
  bool WaitForReads(int count, std::chrono::milliseconds bound = std::chrono::seconds(10)) {
    std::unique_lock<std::mutex> lock(mutex_);
    return cv_.wait_for(lock, bound, [&] { return reads_ >= count; });
  }
  bool WaitForRelease(std::chrono::milliseconds bound = std::chrono::seconds(10)) {
    std::unique_lock<std::mutex> lock(mutex_);
    return cv_.wait_for(lock, bound, [&] { return released_.load(); });
  }
  bool WaitForFrames(int count, std::chrono::milliseconds bound = std::chrono::seconds(10)) {
    std::unique_lock<std::mutex> lock(mutex_);
    ++frameWaiters_;
    const bool done = cv_.wait_for(lock, bound, [&] { return delivered_.load() >= count; });
    --frameWaiters_;
    return done;
  }
  const std::vector<nox::ImageInfo>& Planes() const { return planes_; }
  int32_t FrameBytes() const { return FrameBytesOf(planes_); }

  // --- the test's side: the camera library's callbacks ---
  // Each returns false, calling nothing, once the stream has been released.
  bool InitPool(int frameSize, int count) {
    return Call([&](nox::StreamCallbacks& cb) { cb.onBufferPoolInit(frameSize, count); });
  }
  bool InitPool() { return InitPool(FrameBytes() + script_.dataOffset, script_.poolCount); }
  // A buffer from the pin, or null when it had none.
  unsigned char* TakeBuffer() {
    unsigned char* buffer = nullptr;
    Call([&](nox::StreamCallbacks& cb) { cb.onBufferNeeded(&buffer); });
    return buffer;
  }
  bool GiveBack(unsigned char* buffer) {
    return Call([&](nox::StreamCallbacks& cb) { cb.onFreeBuffer(buffer); });
  }
  // The image callback with a frame at `buffer` (any address, also null or a foreign one).
  bool DeliverImage(unsigned char* buffer) {
    return Call([&](nox::StreamCallbacks& cb) {
      FakeImage image(planes_, streamTypes_, script_.dataOffset, buffer);
      if (cb.onImage) cb.onImage(image);
    });
  }
  // A whole frame as the library makes one: takes a buffer, writes every plane's bytes as
  // `fill` (unless `write` is false: the frame path alone, as a benchmark wants it), calls the
  // image callback and gives the buffer back. False when the stream is released or the pin had
  // no buffer.
  bool DeliverFrame(uint8_t fill, bool write = true) {
    bool ok = false;
    Call([&](nox::StreamCallbacks& cb) {
      unsigned char* buffer = nullptr;
      cb.onBufferNeeded(&buffer);
      if (!buffer) return;
      if (write) {
        std::memset(buffer + script_.dataOffset, fill, static_cast<size_t>(FrameBytes()));
      }
      const int64_t stamp = delivered_.load();
      std::vector<nox::ImageInfo> infos = planes_;
      for (nox::ImageInfo& info : infos) info.timeStamp = stamp;
      FakeImage image(std::move(infos), streamTypes_, script_.dataOffset, buffer);
      if (cb.onImage) cb.onImage(image);
      cb.onFreeBuffer(buffer);
      ok = true;
    });
    if (ok) {
      // Without a waiter the delivering thread takes no lock the pin's thread also takes.
      ++delivered_;
      if (frameWaiters_.load() > 0) {
        std::lock_guard<std::mutex> lock(mutex_);
        cv_.notify_all();
      }
    }
    return ok;
  }
  bool Fail(long hr) {
    return Call([&](nox::StreamCallbacks& cb) { cb.onFrameFailure(hr); });
  }
  bool Message(_Jv3dBufferFlag flag) {
    return Call([&](nox::StreamCallbacks& cb) { cb.onCameraMessage(flag); });
  }

 private:
  template <class F>
  bool Call(F&& f) {
    std::lock_guard<std::mutex> deliver(deliverMutex_);
    if (released_.load()) return false;
    nox::StreamCallbacks cb = Callbacks();
    f(cb);
    return true;
  }

  void Work() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      cv_.wait(lock, [&] { return stopping_ || queued_ > 0; });
      if (stopping_) return;
      --queued_;
      lock.unlock();
      DeliverFrame(static_cast<uint8_t>(FramesDelivered() & 0xFF));
      lock.lock();
    }
  }

  const std::vector<nox::ImageInfo> planes_;
  const int streamTypes_;
  std::mutex deliverMutex_;  // one callback at a time, and none after PrepareRelease
  std::mutex mutex_;
  std::condition_variable cv_;
  FakeStreamScript script_;  // guarded by mutex_ (dataOffset and poolCount never change)
  std::atomic<QVRPowerState::State> state_;
  int reads_ = 0;
  int releases_ = 0;
  std::atomic<int> delivered_{0};
  std::atomic<int> frameWaiters_{0};  // in WaitForFrames; changed under mutex_
  int queued_ = 0;
  std::atomic<bool> released_{false};  // set under deliverMutex_ and mutex_
  bool stopping_ = false;
  std::function<void()> onDestroy_;
  std::function<void()> onRead_;
  std::thread worker_;  // last: started once everything else is made
};

// One stream the camera made, as the test sees it afterwards.
struct FakeStreamRecord {
  nox::ProfileSet set;
  QVRPowerState::State state;
  std::weak_ptr<FakeStream> stream;
};

class FakeCamera : public nox::ICameraWrapper {
 public:
  FakeCamera() {
    profiles_ = {
        {QVRImage::PIXEL_FORMAT_YUY2, QVRCapture::STREAM_TYPE_COLOR, 30, 640, 480},
        {QVRImage::PIXEL_FORMAT_DEPTH, QVRCapture::STREAM_TYPE_DEPTH, 30, 640, 480},
        {QVRImage::PIXEL_FORMAT_Y8, QVRCapture::STREAM_TYPE_IR, 30, 640, 480},
    };
    types_ = {QVRCapture::STREAM_TYPE_COLOR, QVRCapture::STREAM_TYPE_DEPTH,
              QVRCapture::STREAM_TYPE_IR};
  }

  // --- scripting ---
  // Validity of a profile set; by default any set of one to three profiles.
  void SetValidity(std::function<bool(const nox::ProfileSet&)> valid) {
    std::lock_guard<std::mutex> lock(mutex_);
    valid_ = std::move(valid);
  }
  void SetProfiles(std::vector<nox::ProfileInfo> profiles) {
    std::lock_guard<std::mutex> lock(mutex_);
    profiles_ = std::move(profiles);
  }
  // Runs in CreateStream before a stream is made; throw from it to fail the creation.
  void SetCreateHook(std::function<void(const nox::ProfileSet&)> hook) {
    std::lock_guard<std::mutex> lock(mutex_);
    createHook_ = std::move(hook);
  }
  // What every stream made from now on starts with.
  void SetStreamScript(FakeStreamScript script) {
    std::lock_guard<std::mutex> lock(mutex_);
    streamScript_ = std::move(script);
  }
  void ThrowOnStoreProperties(bool yes) { storeThrows_ = yes; }
  void ThrowOnRestoreProperties(bool yes) { restoreThrows_ = yes; }

  // --- observation ---
  std::vector<FakeStreamRecord> Streams() {
    std::lock_guard<std::mutex> lock(mutex_);
    return streams_;
  }
  size_t StreamCount() {
    std::lock_guard<std::mutex> lock(mutex_);
    return streams_.size();
  }
  // The last stream made, while anybody still holds it.
  std::shared_ptr<FakeStream> LastStream() {
    std::lock_guard<std::mutex> lock(mutex_);
    return streams_.empty() ? nullptr : streams_.back().stream.lock();
  }
  // The live streams that serve a stream type (by any bit), oldest first.
  std::vector<std::shared_ptr<FakeStream>> LiveStreams(int32_t types = 7) {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::shared_ptr<FakeStream>> live;
    for (const FakeStreamRecord& r : streams_) {
      auto s = r.stream.lock();
      if (s && !s->Released() && (nox::StreamMaskOf(r.set.profiles) & types)) live.push_back(s);
    }
    return live;
  }
  bool WaitForStreams(size_t count, std::chrono::milliseconds bound = std::chrono::seconds(10)) {
    std::unique_lock<std::mutex> lock(mutex_);
    return cv_.wait_for(lock, bound, [&] { return streams_.size() >= count; });
  }
  int StoreCount() const { return stores_.load(); }
  int RestoreCount() const { return restores_.load(); }
  // A calibration change reaches every live stream as the binding reports it.
  void NotifyCalibrationUpdated() {
    for (auto& s : LiveStreams()) s->Message(JV_3D_BUFFER_FLAG_CALIB_UPDATE);
  }

  // --- nox::ICameraWrapper ---
  std::shared_ptr<nox::IStreamWrapper> CreateStream(nox::ProfileSet& set,
                                                    nox::StreamCallbacks& callbacks,
                                                    QVRPowerState::State state) override {
    std::function<void(const nox::ProfileSet&)> hook;
    FakeStreamScript script;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      hook = createHook_;
      script = streamScript_;
    }
    if (hook) hook(set);
    auto stream = std::make_shared<FakeStream>(callbacks, set, state, script);
    if (script.initPool) stream->InitPool();
    std::lock_guard<std::mutex> lock(mutex_);
    streams_.push_back({set, state, stream});
    cv_.notify_all();
    return stream;
  }
  _DeviceBaseInfo QueryPldBuffer() override { return _DeviceBaseInfo{}; }
  QVRCapture::DeviceModel DeviceModel() const override {
    return static_cast<QVRCapture::DeviceModel>(0x20000E);
  }
  QVRCapture::Device::PropertyInfo QueryPropertyInfo(uint32_t) override { return {}; }
  float QueryProperty(uint32_t property) override {
    std::lock_guard<std::mutex> lock(mutex_);
    return properties_[property];
  }
  std::pair<bool, float> QueryPropertyAuto(uint32_t property) override {
    std::lock_guard<std::mutex> lock(mutex_);
    return {autoProperties_[property], properties_[property]};
  }
  void SetPropertyAuto(uint32_t property, int ifAuto, float value) override {
    std::lock_guard<std::mutex> lock(mutex_);
    autoProperties_[property] = ifAuto != 0;
    properties_[property] = value;
  }
  void SetProperty(uint32_t property, float value) override {
    std::lock_guard<std::mutex> lock(mutex_);
    properties_[property] = value;
  }
  unsigned int GetSerializedProjectionSize() override { return 16; }
  std::vector<unsigned char> GetSerializedProjectionData() override {
    return std::vector<unsigned char>(16, 0x5A);
  }
  std::u16string Name() override { return u"Fake Camera"; }
  bool QueryFirmwareVersion(std::string& expected, std::string& actual) override {
    expected = actual = "2.60.0.0";
    return true;
  }
  void RestoreProperties() override {
    ++restores_;
    if (restoreThrows_) throw nox::CameraStatusException("failed to WriteAllProperties ", -201);
  }
  void StoreProperties() override {
    ++stores_;
    if (storeThrows_) throw nox::CameraStatusException("failed to ReadAllProperties ", -201);
  }
  std::vector<nox::ProfileInfo>& StreamProfiles() override { return profiles_; }
  std::vector<int>& StreamTypes() override { return types_; }
  bool IsStreamProfileSetValid(nox::ProfileSet& set) override {
    std::function<bool(const nox::ProfileSet&)> valid;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      valid = valid_;
    }
    if (valid) return valid(set);
    return !set.profiles.empty() && set.profiles.size() <= 3;
  }
  int QueryPlatformCameraInfo(_JvPlatformCameraInfo*) override { return -1; }
  int SetPlatformCameraResolution(bool, _JvResolution) override { return -1; }
  void Reinitialize(std::shared_ptr<nox::IHardwareWrapper>) override { ++reinitializations_; }
  int Reinitializations() const { return reinitializations_.load(); }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<nox::ProfileInfo> profiles_;  // tests set it before streaming starts
  std::vector<int> types_;
  std::function<bool(const nox::ProfileSet&)> valid_;
  std::function<void(const nox::ProfileSet&)> createHook_;
  FakeStreamScript streamScript_;
  std::vector<FakeStreamRecord> streams_;
  std::map<uint32_t, float> properties_;
  std::map<uint32_t, bool> autoProperties_;
  std::atomic<bool> storeThrows_{false};
  std::atomic<bool> restoreThrows_{false};
  std::atomic<int> stores_{0};
  std::atomic<int> restores_{0};
  std::atomic<int> reinitializations_{0};
};

}  // namespace tstest
