// A scripted camera for the frame source: profiles, a start result, and frame reads that hand
// out an image only when the test feeds one (or a scripted status). A read without an image
// waits a short slice and gives -500, as the wrapper's read does when its lock is wanted. It
// counts how many reads overlap, so a second grab loop shows.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <vector>

#include "service/isourceprovider/source_camera.h"
#include "tests/service/isourceprovider/frame_source/fake_sdk_device.h"

namespace tessaview_test {

struct FakeProfile {
  int32_t format;
  int width, height, rate;
};

// The pixel the camera gives at (x, y) of its n-th image.
inline uint8_t CameraPixel(int64_t n, int x, int y) {
  return static_cast<uint8_t>((n * 7 + x + 3 * y) & 0xFF);
}

constexpr int64_t kFirstStamp = 1'000'000;
constexpr int64_t kStampStep = 166667;

class FakeSourceCamera final : public TessaviewCam::SourceCamera {
 public:
  FakeSourceCamera() {
    const char16_t name[] = u"Front IR Camera";
    const char16_t id[] = u"USB#VID_7A3C&PID_0A66#1";
    std::memcpy(device.deviceInfo.description, name, sizeof name);
    std::memcpy(device.deviceInfo.description + 512, id, sizeof id);
    const uint32_t firmware[4] = {1, 2, 30, 4};
    std::memcpy(device.deviceInfo.description + 1024, firmware, sizeof firmware);
    device.deviceInfo.model = QVRCapture::DEVICE_MODEL_M410;
    device.deviceInfoStatus = 0;
  }

  bool QueryStreamProfile(std::u16string_view, int index, int32_t* format, int* width, int* height,
                          int* frameRate) override {
    std::lock_guard<std::mutex> lock(mutex_);
    if (index < 0 || index >= static_cast<int>(profiles.size())) return false;
    const auto& p = profiles[index];
    *format = p.format;
    *width = p.width;
    *height = p.height;
    *frameRate = p.rate;
    return true;
  }
  bool StartStream(std::u16string_view, const TessaviewCam::SourceProfile& p,
                   bool* changed) override {
    ++starts;
    lastStarted = p;
    *changed = false;
    return startResult.load();
  }
  void StopStream(std::u16string_view) override {
    ++stops;
    cv_.notify_all();
  }
  TessaviewCam::_ISOURCE_STATUS ReadImage(std::u16string_view, uint8_t* buffer, uint32_t capacity,
                                          int height, int width, int stride,
                                          int64_t* stamp) override {
    const int now = ++reading_;
    int seen = maxOverlap.load();
    while (now > seen && !maxOverlap.compare_exchange_weak(seen, now)) {
    }
    ++reads;
    auto result = Serve(buffer, capacity, height, width, stride, stamp);
    --reading_;
    return result;
  }
  bool SetFaceMode(bool) override {
    ++faceModeCalls;
    return true;
  }
  void RegisterStreamCallbacks(std::u16string_view,
                               const TessaviewCam::SourceCallbacks* callbacks) override {
    std::lock_guard<std::mutex> lock(mutex_);
    if (callbacks) {
      registered = *callbacks;
      ++registrations;
    } else {
      registered = {};
      ++unregistrations;
    }
  }
  bool QueryStreamCalibration(std::u16string_view, QVRCalibration::StreamCalibration*,
                              QVRCalibration::StreamTransform*) override {
    return false;  // as the camera module of this system: no calibration
  }
  bool WithDevice(const std::function<void(QVRCapture::Device&)>& call) override {
    std::lock_guard<std::mutex> lock(deviceMutex_);
    call(device);
    return true;
  }
  QVRSession::ImplVersion ImplementationVersion() override { return {2, 3}; }

  // Lets `n` images through, or a status in place of the next image.
  void Feed(int n) {
    std::lock_guard<std::mutex> lock(mutex_);
    permits_ += n;
    cv_.notify_all();
  }
  void FeedStatus(TessaviewCam::_ISOURCE_STATUS status) {
    std::lock_guard<std::mutex> lock(mutex_);
    statuses_.push_back(status);
    cv_.notify_all();
  }
  // Hands out images whenever asked.
  void FeedForever() {
    std::lock_guard<std::mutex> lock(mutex_);
    permits_ = 1 << 30;
    cv_.notify_all();
  }
  TessaviewCam::SourceCallbacks Registered() {
    std::lock_guard<std::mutex> lock(mutex_);
    return registered;
  }

  FakeSdkDevice device;
  std::vector<FakeProfile> profiles{{62, 640, 480, 60}};
  std::atomic<bool> startResult{true};
  std::atomic<int> starts{0}, stops{0}, reads{0}, faceModeCalls{0};
  std::atomic<int> registrations{0}, unregistrations{0};
  std::atomic<int> maxOverlap{0};
  std::atomic<int> overruns{0};  // reads whose rows would not fit the buffer
  TessaviewCam::SourceProfile lastStarted;

 private:
  TessaviewCam::_ISOURCE_STATUS Serve(uint8_t* buffer, uint32_t capacity, int height, int width,
                                      int stride, int64_t* stamp) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (!cv_.wait_for(lock, std::chrono::milliseconds(10),
                      [&] { return permits_ > 0 || !statuses_.empty(); })) {
      return TessaviewCam::ISOURCE_STATUS_NOT_ACTIVE;
    }
    if (!statuses_.empty()) {
      auto s = statuses_.front();
      statuses_.pop_front();
      return s;
    }
    --permits_;
    const int64_t n = served_++;
    lock.unlock();
    if (stride < width || static_cast<int64_t>(height - 1) * stride + width > capacity) {
      ++overruns;
      return TessaviewCam::ISOURCE_STATUS_SIZE_MISMATCH;
    }
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) buffer[y * stride + x] = CameraPixel(n, x, y);
    }
    *stamp = kFirstStamp + n * kStampStep;
    return TessaviewCam::ISOURCE_STATUS_OK;
  }

  std::mutex mutex_;
  std::condition_variable cv_;
  int permits_ = 0;                                     // guarded by mutex_
  std::deque<TessaviewCam::_ISOURCE_STATUS> statuses_;  // guarded by mutex_
  int64_t served_ = 0;                                  // guarded by mutex_
  TessaviewCam::SourceCallbacks registered;             // guarded by mutex_
  std::mutex deviceMutex_;
  std::atomic<int> reading_{0};
};

}  // namespace tessaview_test
