// How a plugged camera's interfaces arrive: in which order and with what delay between them.
//
// Two state values of the camera set it ("camsim state <camera> <name> <value>"):
// - "arrival_order": the three parts as a comma list of "color", "depth" and "hwm" (default
//   "color,depth,hwm"); a part left out comes after the named ones, in the default order;
// - "arrival_delay_ms": the time between one part and the next (default 0: all at once).
// The USB device node comes with the first part. While a part has not arrived it is neither
// listed nor opened, as on a real bus.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "camsim/camera.h"

namespace camsim {

namespace key {
inline constexpr const char* kArrivalOrder = "arrival_order";
inline constexpr const char* kArrivalDelayMs = "arrival_delay_ms";
}  // namespace key

// The camera's interfaces (in its current mode) in groups, in arrival order.
std::vector<std::vector<platform::device::InterfaceRecord>> ArrivalGroups(const Camera& camera);
uint32_t ArrivalDelayMs(const Camera& camera);

// Runs actions on a thread of its own once their delay, measured on the platform clock, has
// passed. Destroying it drops what has not run yet and waits for a running action.
class DelayedActions {
 public:
  DelayedActions();
  ~DelayedActions();
  DelayedActions(const DelayedActions&) = delete;
  DelayedActions& operator=(const DelayedActions&) = delete;

  void Schedule(uint32_t delayMs, std::function<void()> action);

 private:
  struct Item {
    uint64_t dueMs;
    uint64_t sequence;
    std::function<void()> action;
  };
  void Run();

  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<Item> items_;  // guarded by mutex_
  uint64_t sequence_ = 0;    // guarded by mutex_
  bool stopping_ = false;    // guarded by mutex_
  std::thread worker_;
};

}  // namespace camsim
