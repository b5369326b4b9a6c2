// Collects the device manager's camera events; waits are bounded in real time.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "hwlib/base/zanto_records.h"

namespace devtest {

struct SeenEvent {
  Zanto::TZANTOEventType type;
  std::string deviceId;
  bool color, depth, hwm;
  void* context;
};

class EventRecorder {
 public:
  static void Callback(Zanto::TZANTOEventDetails* details) {
    auto* self = static_cast<EventRecorder*>(details->Context);
    std::lock_guard<std::mutex> lock(self->mutex_);
    const auto& d = details->DeviceDetails;
    self->events_.push_back(SeenEvent{details->EventType, d.DeviceID, d.ColorConnected,
                                      d.DepthConnected, d.HWMonitorConnected, details->Context});
    self->changed_.notify_all();
  }
  size_t Count(Zanto::TZANTOEventType type) {
    std::lock_guard<std::mutex> lock(mutex_);
    return CountLocked(type);
  }
  bool WaitFor(Zanto::TZANTOEventType type, size_t n, int realMs = 15000) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::milliseconds(realMs),
                             [&] { return CountLocked(type) >= n; });
  }
  std::vector<SeenEvent> Events() {
    std::lock_guard<std::mutex> lock(mutex_);
    return events_;
  }

 private:
  size_t CountLocked(Zanto::TZANTOEventType type) const {
    size_t n = 0;
    for (const auto& e : events_) n += e.type == type ? 1 : 0;
    return n;
  }
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<SeenEvent> events_;
};

}  // namespace devtest
