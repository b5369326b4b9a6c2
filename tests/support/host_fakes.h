// What the fake camera slots and hardware layers of the stream-layer tests (both generations)
// have in common: the in-use flags a slot keeps beside its camera mutex, and the log of the calls
// a fake hardware layer was asked.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace tstest {

// A camera slot's in-use flags of its colour (0) and depth (1) parts, 2 naming both, beside the
// slot's recursive camera mutex: WaitUntilNotInUse returns holding the camera mutex once the part
// is free, and does not hold it while it waits, as the slots of the device managers do. A wait
// that outlasts the hang guard fails the test and returns holding the mutex.
class PartsInUse {
 public:
  explicit PartsInUse(std::recursive_mutex& cameraMutex) : cameraMutex_(cameraMutex) {}
  PartsInUse(const PartsInUse&) = delete;
  PartsInUse& operator=(const PartsInUse&) = delete;

  void WaitUntilNotInUse(int part) {
    const auto end = std::chrono::steady_clock::now() + kHangGuard;
    cameraMutex_.lock();
    std::unique_lock<std::mutex> lock(mutex_);
    while (Busy(part)) {
      lock.unlock();
      cameraMutex_.unlock();
      lock.lock();
      const bool idle = idle_.wait_until(lock, end, [&] { return !Busy(part); });
      lock.unlock();
      if (!idle) ADD_FAILURE() << "part " << part << " still in use at the hang guard";
      cameraMutex_.lock();
      if (!idle) return;
      lock.lock();
    }
  }
  void MarkInUse(int part) { Set(part, true); }
  void MarkNotInUse(int part) { Set(part, false); }
  bool IsInUse(int part) {
    std::lock_guard<std::mutex> lock(mutex_);
    return Busy(part);
  }
  // Whether every part is free again and nobody holds the camera mutex.
  bool Settled() {
    if (!cameraMutex_.try_lock()) return false;
    cameraMutex_.unlock();
    return !IsInUse(2);
  }

 private:
  static constexpr std::chrono::seconds kHangGuard{60};

  void Set(int part, bool on) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (part == 0 || part == 2) colorInUse_ = on;
    if (part == 1 || part == 2) depthInUse_ = on;
    idle_.notify_all();
  }
  bool Busy(int part) const {
    switch (part) {
      case 0:
        return colorInUse_;
      case 1:
        return depthInUse_;
      case 2:
        return colorInUse_ || depthInUse_;
      default:
        return false;
    }
  }

  std::recursive_mutex& cameraMutex_;
  std::mutex mutex_;  // guards the flags
  std::condition_variable idle_;
  bool colorInUse_ = false;
  bool depthInUse_ = false;
};

// The calls a fake was asked, as text, in order; safe to use from any thread.
class CallLog {
 public:
  // Notes the call and hands back `result`, for a fake's `return log.Record("Start", status);`.
  template <class Result>
  Result Record(std::string call, Result result) {
    std::lock_guard<std::mutex> lock(mutex_);
    calls_.push_back(std::move(call));
    return result;
  }
  // The calls since the last Take.
  std::vector<std::string> Take() {
    std::lock_guard<std::mutex> lock(mutex_);
    return std::exchange(calls_, {});
  }
  // How often `call` was asked since the last Take.
  size_t Count(const std::string& call) const {
    std::lock_guard<std::mutex> lock(mutex_);
    size_t n = 0;
    for (const auto& c : calls_) n += c == call ? 1 : 0;
    return n;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> calls_;
};

}  // namespace tstest
