// The process's perception manager as the frame source tests see it: it keeps every availability
// update and published frame, and lets a test wait (bounded) for them.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "platform/winrt/manager_service.h"

namespace tessaview_test {

namespace perception = Windows::Devices::Perception::Provider;

// Acts as the process's perception manager backend while it exists and keeps what the sources
// report. Registrations are accepted and dropped, while availability updates and frames are
// appended in order of arrival. Reports may come from another thread than the waiting test, so one
// mutex guards both lists and each append wakes the waiters. The lists are handed out as copies,
// so a test can walk one while more frames arrive.
class RecordingManager final : public platform::winrt::PerceptionManagerBackend {
 public:
  // Registers a raw pointer to itself, so it must outlive the sources that report to it. Keep one
  // at a time: destroying either of two would reset the backend to null.
  RecordingManager() { platform::winrt::SetPerceptionManagerBackend(this); }
  ~RecordingManager() override { platform::winrt::SetPerceptionManagerBackend(nullptr); }

  HRESULT RegisterFrameProviderInfo(perception::IPerceptionFrameProviderManager*,
                                    perception::IPerceptionFrameProviderInfo*) override {
    return S_OK;
  }
  HRESULT UnregisterFrameProviderInfo(perception::IPerceptionFrameProviderManager*,
                                      perception::IPerceptionFrameProviderInfo*) override {
    return S_OK;
  }
  HRESULT RegisterFaceAuthenticationGroup(
      perception::IPerceptionFrameProviderManager*,
      perception::IPerceptionFaceAuthenticationGroup*) override {
    return S_OK;
  }
  HRESULT UnregisterFaceAuthenticationGroup(
      perception::IPerceptionFrameProviderManager*,
      perception::IPerceptionFaceAuthenticationGroup*) override {
    return S_OK;
  }
  HRESULT RegisterCorrelationGroup(perception::IPerceptionFrameProviderManager*,
                                   perception::IPerceptionCorrelationGroup*) override {
    return S_OK;
  }
  HRESULT UnregisterCorrelationGroup(perception::IPerceptionFrameProviderManager*,
                                     perception::IPerceptionCorrelationGroup*) override {
    return S_OK;
  }
  HRESULT UpdateAvailabilityForProvider(perception::IPerceptionFrameProvider*,
                                        boolean available) override {
    std::lock_guard<std::mutex> lock(mutex_);
    availability_.push_back(available != 0);
    cv_.notify_all();
    return S_OK;
  }
  HRESULT PublishFrameForProvider(perception::IPerceptionFrameProvider*,
                                  perception::IPerceptionFrame* frame) override {
    std::lock_guard<std::mutex> lock(mutex_);
    // The smart pointer holds its own reference, so a frame stays valid after its publisher lets
    // go, until this object and all copies of the list are gone.
    frames_.emplace_back(frame);
    cv_.notify_all();
    return S_OK;
  }

  // Waits at most 10 s (a hang guard) until `n` frames were published.
  bool WaitForFrames(size_t n) {
    // The condition is tested before the first sleep and after each wake, so frames published
    // earlier count. n is the total since construction: after three frames, waiting for 4 means
    // one more. False means the time ran out.
    std::unique_lock<std::mutex> lock(mutex_);
    return cv_.wait_for(lock, std::chrono::seconds(10), [&] { return frames_.size() >= n; });
  }
  // Counts updates of either value, repeats included, and again as a total since construction.
  bool WaitForAvailabilityUpdates(size_t n) {
    std::unique_lock<std::mutex> lock(mutex_);
    return cv_.wait_for(lock, std::chrono::seconds(10), [&] { return availability_.size() >= n; });
  }
  std::vector<platform::ComPtr<perception::IPerceptionFrame>> Frames() {
    std::lock_guard<std::mutex> lock(mutex_);
    return frames_;
  }
  size_t FrameCount() {
    std::lock_guard<std::mutex> lock(mutex_);
    return frames_.size();
  }
  std::vector<bool> Availability() {
    std::lock_guard<std::mutex> lock(mutex_);
    return availability_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<bool> availability_;                                      // guarded by mutex_
  std::vector<platform::ComPtr<perception::IPerceptionFrame>> frames_;  // guarded by mutex_
};

}  // namespace tessaview_test
