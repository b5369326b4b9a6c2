/*
 * Answers two kinds of question about a camera's video functions: whether the model presents one,
 * and what has been set or recorded for it at run time. Lookups walk the model's interface list
 * and compare lower-cased paths. The rest lives in one process-wide VideoRuntime whose maps share
 * a single mutex: faults queue up per camera and are used up by TakeFault, while counters add up
 * by name. Subscriptions hold sessions weakly, so they do not keep a session alive.
 */
#include "camsim/streams_faults.h"

#include <algorithm>
#include <cctype>
#include <sstream>

namespace camsim {

std::string LowerText(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// Returns a snapshot: later changes in the model do not reach the copied fields, so presence has
// to be asked again through FunctionPresent.
std::optional<VideoFunction> FindVideoFunction(Model& model, const std::string& path) {
  const std::string wanted = LowerText(path);
  for (const auto& r : model.Interfaces()) {
    if (r.interfaceNumber != kInterfaceColor && r.interfaceNumber != kInterfaceDepth) continue;
    if (LowerText(r.path) != wanted) continue;
    VideoFunction f;
    f.camera = r.camera;
    f.path = r.path;
    f.interfaceNumber = r.interfaceNumber;
    f.friendlyName = r.friendlyName;
    model.WithCamera(r.camera, [&](Camera& c) { f.generation = c.generation(); });
    return f;
  }
  return std::nullopt;
}

bool FunctionPresent(Model& model, const VideoFunction& function) {
  const std::string wanted = LowerText(function.path);
  for (const auto& r : model.Interfaces()) {
    if (LowerText(r.path) == wanted) return true;
  }
  return false;
}

VideoRuntime& VideoRuntime::Get() {
  static VideoRuntime runtime;
  return runtime;
}

// Appending sets the priority: when two faults fit a call, TakeFault uses the one added first.
void VideoRuntime::AddFault(const std::string& camera, VideoFault fault) {
  std::lock_guard<std::mutex> lock(mutex_);
  faults_[camera].push_back(std::move(fault));
}

void VideoRuntime::ClearFaults(const std::string& camera) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    faults_.erase(camera);
    // A waiter compares epochs, not the fault list, so it notices the clearing even if a new fault
    // is added before it wakes.
    ++clearEpoch_[camera];
  }
  cleared_.notify_all();
}

std::optional<int32_t> VideoRuntime::TakeFault(const std::string& camera, const std::string& kind,
                                               int function, std::optional<int32_t> argFilter) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = faults_.find(camera);
  if (it == faults_.end()) return std::nullopt;
  for (auto f = it->second.begin(); f != it->second.end(); ++f) {
    if (f->kind != kind || (f->function != -1 && f->function != function)) continue;
    if (argFilter && f->arg != -1 && f->arg != *argFilter) continue;
    int32_t arg = f->arg;
    // A count of 2 serves two hits and the second erases the entry; -1 is not counted down. The
    // arg is copied first because erasing invalidates f.
    if (f->count > 0 && --f->count == 0) it->second.erase(f);
    return arg;
  }
  return std::nullopt;
}

void VideoRuntime::Count(const std::string& camera, const std::string& name, int64_t by) {
  std::lock_guard<std::mutex> lock(mutex_);
  counters_[camera][name] += by;
}

std::string VideoRuntime::CountersText(const std::string& camera) {
  std::lock_guard<std::mutex> lock(mutex_);
  std::ostringstream out;
  for (const auto& [name, value] : counters_[camera]) out << name << " = " << value << "\n";
  return out.str();
}

void VideoRuntime::Subscribe(const std::string& path, const std::shared_ptr<Session>& session) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Keyed by session id, so subscribing twice leaves one entry.
  subscribers_[LowerText(path)][session->id()] = session;
}

void VideoRuntime::Unsubscribe(const std::string& path, uint64_t sessionId) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = subscribers_.find(LowerText(path));
  if (it != subscribers_.end()) it->second.erase(sessionId);
}

std::vector<std::shared_ptr<Session>> VideoRuntime::Subscribers(const std::string& path) {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<std::shared_ptr<Session>> out;
  auto it = subscribers_.find(LowerText(path));
  if (it == subscribers_.end()) return out;
  // Sessions that have ended are dropped here while the live ones are collected; erase returns the
  // next entry, so the loop steps on only when it keeps one.
  for (auto s = it->second.begin(); s != it->second.end();) {
    if (auto session = s->second.lock()) {
      out.push_back(std::move(session));
      ++s;
    } else {
      s = it->second.erase(s);
    }
  }
  return out;
}

}  // namespace camsim
