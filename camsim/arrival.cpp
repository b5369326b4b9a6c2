/*
 * Decides in what order and how late a camera's interfaces appear, and runs actions after a delay.
 * ArrivalGroups and ArrivalDelayMs only read the camera's configured keys. DelayedActions has one
 * worker thread that takes the earliest due item from a list shared with Schedule under a mutex,
 * so actions run one at a time.
 */
#include "camsim/arrival.h"

#include <algorithm>
#include <cstdlib>
#include <sstream>
#include <string>

#include "platform/win32/clock.h"

namespace camsim {

std::vector<std::vector<platform::device::InterfaceRecord>> ArrivalGroups(const Camera& camera) {
  // Unknown names and repeats are dropped, and interfaces not listed follow in the default order:
  // "depth,foo,depth" gives depth, color, hwm.
  std::vector<int> order;
  std::stringstream list(camera.Get(key::kArrivalOrder, "color,depth,hwm"));
  for (std::string part; std::getline(list, part, ',');) {
    const int mi = part == "color"   ? kInterfaceColor
                   : part == "depth" ? kInterfaceDepth
                   : part == "hwm"   ? kInterfaceHwMonitor
                                     : -1;
    if (mi >= 0 && std::find(order.begin(), order.end(), mi) == order.end()) order.push_back(mi);
  }
  for (int mi : {kInterfaceColor, kInterfaceDepth, kInterfaceHwMonitor}) {
    if (std::find(order.begin(), order.end(), mi) == order.end()) order.push_back(mi);
  }

  const auto interfaces = camera.Interfaces();
  std::vector<std::vector<platform::device::InterfaceRecord>> groups;
  for (int mi : order) {
    std::vector<platform::device::InterfaceRecord> group;
    for (const auto& rec : interfaces) {
      if (rec.interfaceNumber == mi) group.push_back(rec);
    }
    if (!group.empty()) groups.push_back(std::move(group));
  }
  // The device node (and, in DFU mode, the only interface) comes first.
  std::vector<platform::device::InterfaceRecord> node;
  for (const auto& rec : interfaces) {
    if (rec.interfaceNumber < 0) node.push_back(rec);
  }
  // Without any interface group the node records stand alone; if there are no records at all, the
  // result is one empty group.
  if (groups.empty()) {
    groups.push_back(std::move(node));
  } else {
    groups.front().insert(groups.front().begin(), node.begin(), node.end());
  }
  return groups;
}

uint32_t ArrivalDelayMs(const Camera& camera) {
  const std::string text = camera.Get(key::kArrivalDelayMs, "0");
  char* end = nullptr;
  const unsigned long value = std::strtoul(text.c_str(), &end, 10);
  // The whole text must be a number of at most 600000: "250" gives 250, but "250ms" and "600001"
  // give 0.
  return *end == '\0' && value <= 600000 ? static_cast<uint32_t>(value) : 0;
}

DelayedActions::DelayedActions() : worker_([this] { Run(); }) {}

// Drops actions that have not started, then waits for a running one to finish. An action must
// therefore not destroy this object, as the worker would be joining itself.
DelayedActions::~DelayedActions() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
    items_.clear();
  }
  cv_.notify_all();
  worker_.join();
}

void DelayedActions::Schedule(uint32_t delayMs, std::function<void()> action) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // The sequence number keeps actions due in the same millisecond in the order they were
    // scheduled.
    items_.push_back(Item{platform::NowMs() + delayMs, sequence_++, std::move(action)});
  }
  cv_.notify_all();
}

void DelayedActions::Run() {
  std::unique_lock<std::mutex> lock(mutex_);
  while (!stopping_) {
    if (items_.empty()) {
      cv_.wait(lock);
      continue;
    }
    auto next = std::min_element(items_.begin(), items_.end(), [](const Item& a, const Item& b) {
      return a.dueMs != b.dueMs ? a.dueMs < b.dueMs : a.sequence < b.sequence;
    });
    const uint64_t now = platform::NowMs();
    if (next->dueMs > now) {
      // Waits at most 10 ms at a time, so a clock installed meanwhile is followed.
      platform::Clock& clock = platform::GetClock();
      const uint64_t waitMs = std::min<uint64_t>(next->dueMs - now, 10);
      clock.WaitUntil(cv_, lock, clock.Monotonic() + std::chrono::milliseconds(waitMs));
      continue;
    }
    // The action is moved out and its item erased while the lock is held, since the iterator may
    // not survive a change to the list. Running it unlocked lets an action call Schedule itself.
    std::function<void()> action = std::move(next->action);
    items_.erase(next);
    lock.unlock();
    action();
    lock.lock();
  }
}

}  // namespace camsim
