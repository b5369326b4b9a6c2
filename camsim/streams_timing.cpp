/*
 * Turns a camera's state keys into frame timing, converts frame numbers to camera clock values and
 * keeps the capture timeline that a camera's sessions share. A session calls Join for its first
 * frame index, Advance as it takes frames and Leave when it stops; Join places a newcomer by what
 * the others have recorded. The timeline maps are guarded by a mutex, while Delivery sleeps in the
 * calling thread without holding it.
 */
#include "camsim/streams_timing.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <thread>

#include "camsim/camera.h"
#include "camsim/feature.h"
#include "camsim/firmware_commands.h"
#include "platform/win32/clock.h"

namespace camsim {
namespace {

// 100,000,000 / 1,000,000 = 100 ticks per microsecond.
constexpr uint64_t kTicksPerUs = kClockTicksPerSecond / 1000000;
constexpr uint64_t kDepthDelayTicksPerUnit = 10000;  // the reported delay counts 0.1 ms
constexpr uint64_t kGen10DepthLagUs = 18000;
// In tenths of a millisecond, so 150 is 15 ms.
constexpr int64_t kDefaultDepthDelay = 150;
// Nothing the host sees waits longer than the camera's longest answer.
constexpr uint32_t kLongestDelayUs = static_cast<uint32_t>(kLongestAnswerMs) * 1000;

// The fallback applies to empty text only; text without a leading number parses as 0. Base 0
// accepts prefixes, so "0x10" is 16 and "010" is 8.
uint64_t Number(Camera& camera, const std::string& key, uint64_t fallback) {
  const std::string text = camera.Get(key);
  if (text.empty()) return fallback;
  return std::strtoull(text.c_str(), nullptr, 0);
}

}  // namespace

FrameTiming FrameTiming::Read(Camera& camera, int interfaceNumber) {
  FrameTiming t;
  const std::string n = std::to_string(interfaceNumber);
  // The limit is applied in 64 bits before narrowing; otherwise 4294967297 would wrap to 1 instead
  // of being capped.
  t.latencyUs = static_cast<uint32_t>(
      std::min<uint64_t>(Number(camera, "video.latency_us." + n, 0), kLongestDelayUs));
  t.jitterUs = static_cast<uint32_t>(
      std::min<uint64_t>(Number(camera, "video.jitter_us." + n, 0), kLongestDelayUs));
  t.dropEvery = static_cast<uint32_t>(Number(camera, "video.drop_every." + n, 0));
  t.clockRunsOn = Number(camera, "video.clock_runs_on", 0) != 0;
  // Being set is what counts, not the value: "0" also holds the scene still, at time 0.
  t.sceneStill = !camera.Get("video.scene_time_us").empty();
  t.sceneTimeUs = Number(camera, "video.scene_time_us", 0);
  if (interfaceNumber == kInterfaceColor) {
    uint64_t lagUs = kGen10DepthLagUs;
    if (camera.generation() != 0) {
      const std::string delay = camera.Get(key::kFwDepthDelay);
      const int64_t tenths =
          delay.empty() ? kDefaultDepthDelay : std::strtoll(delay.c_str(), nullptr, 0);
      // A negative delay counts as 0. The default gives 150 * 10000 / 100 = 15000 us, which
      // becomes 1,500,000 ticks below.
      lagUs = static_cast<uint64_t>(std::max<int64_t>(tenths, 0)) * kDepthDelayTicksPerUnit /
              kTicksPerUs;
    }
    t.leadTicks = Number(camera, "video.depth_lag_us", lagUs) * kTicksPerUs;
    t.leadInSyncModeOnly = camera.generation() != 0;
  }
  return t;
}

// The sync mode is read on each call, so switching it during a stream takes effect at once, while
// the size of the lead stays as Read found it.
uint64_t FrameTiming::LeadNow(Camera& camera) const {
  if (leadInSyncModeOnly && camera.Get(key::kFwSyncMode) != "1") return 0;
  return leadTicks;
}

// Computed from the whole frame count, so rounding does not add up: at 30 fps one frame is 3333333
// ticks, but three are 10000000, not 9999999.
uint64_t TicksOfFrames(uint64_t frames, double rate) {
  return static_cast<uint64_t>(
      std::floor(static_cast<double>(frames) * static_cast<double>(kClockTicksPerSecond) / rate));
}

uint32_t ClockOfFrame(uint64_t clockStart, uint64_t index, double rate, uint64_t leadTicks) {
  const uint64_t ticks = TicksOfFrames(index, rate);
  return static_cast<uint32_t>((clockStart + ticks + leadTicks) & 0xFFFFFFFFull);
}

CaptureTimeline& CaptureTimeline::Get() {
  static CaptureTimeline timeline;
  return timeline;
}

uint64_t CaptureTimeline::Join(const std::string& camera, uint64_t session, double rate,
                               bool clockRunsOn) {
  std::lock_guard<std::mutex> lock(mutex_);
  Line& line = lines_[camera];
  const Time now = platform::GetClock().Monotonic();
  // A session that joins again gives up its old place first, so it neither holds the timeline open
  // nor counts as one of the others.
  line.next.erase(session);
  if (line.next.empty()) line.origin = now;
  Time at = now;
  if (!clockRunsOn) {
    // The camera took no frame beyond the next of the session furthest on: a later part's
    // slow start does not move it past them.
    Time furthest = line.origin;
    for (const auto& [other, next] : line.next) furthest = std::max(furthest, next);
    if (!line.next.empty()) at = std::min(at, furthest);
  }
  // The nearest frame time: functions started together take their frames together.
  const double elapsed = std::max(0.0, std::chrono::duration<double>(at - line.origin).count());
  // Rounds to the nearest frame: at 30 fps, 40 ms is 1.2 periods and gives index 1, while 60 ms is
  // 1.8 and gives index 2.
  const uint64_t index = static_cast<uint64_t>(std::floor(elapsed * rate + 0.5));
  line.next[session] = line.origin + std::chrono::duration_cast<Time>(std::chrono::duration<double>(
                                         static_cast<double>(index) / rate));
  return index;
}

// An unknown camera or session is ignored, so an Advance arriving after Leave does not put the
// session back.
void CaptureTimeline::Advance(const std::string& camera, uint64_t session, Time next) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = lines_.find(camera);
  if (it == lines_.end()) return;
  auto at = it->second.next.find(session);
  if (at != it->second.next.end()) at->second = next;
}

CaptureTimeline::Time CaptureTimeline::Origin(const std::string& camera) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = lines_.find(camera);
  return it == lines_.end() ? platform::GetClock().Monotonic() : it->second.origin;
}

// The line and its origin remain after the last session leaves; the next Join finds no sessions
// and sets a new origin.
void CaptureTimeline::Leave(const std::string& camera, uint64_t session) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = lines_.find(camera);
  if (it != lines_.end()) it->second.next.erase(session);
}

// The jitter bound is inclusive: latency 5000 with jitter 2000 asks for a sleep of 5 to 7 ms.
void Delivery::Wait(const FrameTiming& timing) {
  uint64_t us = timing.latencyUs;
  if (timing.jitterUs > 0) {
    us += std::uniform_int_distribution<uint32_t>(0, timing.jitterUs)(random_);
  }
  if (us > 0) std::this_thread::sleep_for(std::chrono::microseconds(us));
}

}  // namespace camsim
