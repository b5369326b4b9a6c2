// An importer whose image callback misbehaves on the first frame it is given: it blocks until the
// test lets it go, or it makes the test's call (a close, an unregistration) from inside itself.
// Later frames are only counted. With a hang guard for calls that must return: a call that hangs
// cannot be got back, so the guard ends the test process with a message. Both library generations
// deliver the same frame record.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>

#include "hwlib/streams/handler/stream_records.h"

namespace streamtest {

// Real-time bound of the hang guards: far beyond any bounded wait of the library under the test
// clocks, short of the test's own time-out.
constexpr int kHangGuardMs = 40000;

class BlockingImporter {
 public:
  BlockingImporter() { Current() = this; }
  ~BlockingImporter() { Current() = nullptr; }
  BlockingImporter(const BlockingImporter&) = delete;
  BlockingImporter& operator=(const BlockingImporter&) = delete;

  // The callback the streams are registered with.
  static void OnImage(Zanto::TZANTOStreamWrapper* frame) {
    BlockingImporter* self = Current();
    if (!self) return;
    std::unique_lock<std::mutex> lock(self->mutex_);
    if (++self->frames_ > 1) return;
    self->inside_ = true;
    self->changed_.notify_all();
    if (self->insideCall) {
      lock.unlock();
      self->insideCall(frame);
      lock.lock();
    }
    if (self->block) self->changed_.wait(lock, [&] { return self->released_; });
    self->returned_ = true;
    self->changed_.notify_all();
  }

  // Set before the first frame: block in the callback, and/or call this from inside it.
  bool block = false;
  std::function<void(Zanto::TZANTOStreamWrapper*)> insideCall;

  bool WaitUntilInside() {
    return WaitFor([&] { return inside_; });
  }
  bool WaitUntilReturned() {
    return WaitFor([&] { return returned_; });
  }
  // As WaitUntilReturned, for a callback that must return: one that hangs would hang the test's
  // teardown too, so the process ends with a message.
  void MustReturn(const std::string& what) {
    if (WaitUntilReturned()) return;
    std::fprintf(stderr, "%s: the image callback did not return within %d ms\n", what.c_str(),
                 kHangGuardMs);
    std::fflush(stderr);
    std::_Exit(1);
  }
  void Release() {
    std::lock_guard<std::mutex> lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }
  bool Returned() {
    std::lock_guard<std::mutex> lock(mutex_);
    return returned_;
  }

 private:
  static BlockingImporter*& Current() {
    static BlockingImporter* current = nullptr;
    return current;
  }
  template <class Pred>
  bool WaitFor(Pred pred) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::milliseconds(kHangGuardMs), pred);
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  int frames_ = 0;
  bool inside_ = false;
  bool released_ = false;
  bool returned_ = false;
};

// Runs `call` on a thread of its own and returns its result. A call that has not returned within
// the hang guard ends the process: its thread is stuck for good.
template <class Call>
auto Bounded(const std::string& what, Call call) -> decltype(call()) {
  std::packaged_task<decltype(call())()> task(std::move(call));
  auto result = task.get_future();
  std::thread runner(std::move(task));
  if (result.wait_for(std::chrono::milliseconds(kHangGuardMs)) != std::future_status::ready) {
    std::fprintf(stderr, "%s did not return within %d ms\n", what.c_str(), kHangGuardMs);
    std::fflush(stderr);
    std::_Exit(1);
  }
  runner.join();
  return result.get();
}

// Orders frames until the order is turned away because a close holds the stream's part
// (zantoClosingInProgressRequestIgnored); a bounded poll.
template <class Order>
bool WaitUntilClosing(Order order) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kHangGuardMs);
  while (std::chrono::steady_clock::now() < until) {
    if (order() == Zanto::zantoClosingInProgressRequestIgnored) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return false;
}

}  // namespace streamtest
