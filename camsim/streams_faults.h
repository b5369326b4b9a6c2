// Runtime state of the camera's video functions that is not persisted: faults switched on by tests,
// event subscriptions of the extension units and counters. Shared by the streams and extension
// unit features; thread-safe.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "camsim/feature.h"
#include "camsim/model.h"

namespace camsim {

struct VideoFault {
  std::string kind;  // read_error, read_hang, start_error, uvc_fail, xu_hang, xu_fail
  int32_t function;  // interface number, -1 any
  int32_t count;     // -1 until cleared
  int32_t arg;
};

// A video function found by its device path.
struct VideoFunction {
  std::string camera;  // camsim's camera id
  std::string path;
  int interfaceNumber = -1;
  int generation = 1;
  std::string friendlyName;
};

// The colour or depth function at `path` (any letter case), if the camera presents it now.
std::optional<VideoFunction> FindVideoFunction(Model& model, const std::string& path);
// True while the camera still presents the function.
bool FunctionPresent(Model& model, const VideoFunction& function);

class VideoRuntime {
 public:
  static VideoRuntime& Get();

  void AddFault(const std::string& camera, VideoFault fault);
  void ClearFaults(const std::string& camera);
  // Consumes one hit of the first matching fault; its arg when one matched. `argFilter` also
  // matches the fault's arg unless that is -1 (uvc_fail, xu_hang, xu_fail name a property or
  // control there).
  std::optional<int32_t> TakeFault(const std::string& camera, const std::string& kind, int function,
                                   std::optional<int32_t> argFilter = std::nullopt);
  // Blocks until the camera's faults are cleared, `gone()` says the camera left, or `limitMs` pass.
  template <class Gone>
  void WaitForClear(const std::string& camera, Gone gone, int limitMs) {
    std::unique_lock<std::mutex> lock(mutex_);
    const uint64_t epoch = clearEpoch_[camera];
    for (int waited = 0; waited < limitMs && clearEpoch_[camera] == epoch; waited += 10) {
      lock.unlock();
      bool left = gone();
      lock.lock();
      if (left) return;
      cleared_.wait_for(lock, std::chrono::milliseconds(10));
    }
  }

  void Count(const std::string& camera, const std::string& name, int64_t by = 1);
  std::string CountersText(const std::string& camera);

  // Sessions that enabled the error event of a function.
  void Subscribe(const std::string& path, const std::shared_ptr<Session>& session);
  void Unsubscribe(const std::string& path, uint64_t sessionId);
  std::vector<std::shared_ptr<Session>> Subscribers(const std::string& path);

 private:
  std::mutex mutex_;  // guards everything below
  std::condition_variable cleared_;
  std::map<std::string, std::vector<VideoFault>> faults_;
  std::map<std::string, uint64_t> clearEpoch_;
  std::map<std::string, std::map<std::string, int64_t>> counters_;
  std::map<std::string, std::map<uint64_t, std::weak_ptr<Session>>> subscribers_;
};

// Lower-case copy (device paths compare without case).
std::string LowerText(std::string text);

}  // namespace camsim
