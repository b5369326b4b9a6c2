// When the camera's frames are taken and how they reach the host. Both video functions of a
// camera share one capture timeline: a frame of a function at rate r is taken at a multiple of
// 1/r from the timeline's origin, and its 32-bit clock (10-ns ticks, wrapping about every 42.9 s)
// is the clock start plus that time. The depth function's clock runs behind the colour
// function's by the camera's depth lag (the colour clock is the one moved ahead, so neither clock
// starts before the clock start): on generation 1.0 always, on generation 1.5 while the host has
// sync mode on (fw.sync_mode), when the camera reports the delay it applies. The timeline starts
// with the first function that streams and starts anew once none does. A function that starts
// while the other streams takes up its place on it: the time since the start, but unless the
// clock runs on, never past the next frame of the function furthest on. The camera's time then
// goes no further than the frames it has taken, so a part whose start is slow (a busy host, a
// sanitizer build) starts beside the other's frames, not beyond them.
//
// What a test may set per camera (state keys; <n> is the function's interface number, 0 colour,
// 2 depth):
//   video.latency_us.<n>  every frame of the function reaches the host that much later (so frames
//                         of one function arrive after later frames of the other)
//   video.jitter_us.<n>   and a further random delay of up to this much, different per frame
//   video.drop_every.<n>  every n-th frame of the function is taken but never sent (a gap)
//   video.clock_runs_on   "1": the clock runs on while the host reads nothing, as a real
//                         camera's does: a reader more than kFramesHeld frames behind the
//                         timeline loses the older frames (counted as lost.<n>), and no frame
//                         is sent before its time (a dropped frame's time passes too). Else every
//                         frame is served, one period after the one before however late it is
//                         read, so a reader that falls behind stamps its frames behind real time.
//   video.depth_lag_us    how far the depth clock runs behind; by default the delay the camera
//                         reports (fw.depth_delay, tenths of a millisecond) on generation 1.5 and
//                         18 ms (the offset generation 1.0 corrects by) on generation 1.0
//   video.scene_time_us   every frame shows the scene as it stands this long after a stream
//                         starts (the ball stands still there), so frames of any stream, process
//                         or run taken at any time are the same picture; by default the scene moves
// The rates come from the media type each function streams.
//
// Thread-safe.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <random>
#include <string>

namespace camsim {

class Camera;

inline constexpr uint64_t kClockTicksPerSecond = 100000000;  // the camera clock counts 10 ns

// How one streaming function's frames are timed and sent, read from the camera's state when the
// function starts.
struct FrameTiming {
  uint32_t latencyUs = 0;
  uint32_t jitterUs = 0;
  uint32_t dropEvery = 0;  // 0: none dropped
  uint64_t leadTicks = 0;  // the function's clock runs ahead by this much
  bool leadInSyncModeOnly = false;
  bool clockRunsOn = false;  // a reader far behind loses frames
  bool sceneStill = false;   // every frame renders the scene at sceneTimeUs
  uint64_t sceneTimeUs = 0;
  static FrameTiming Read(Camera& camera, int interfaceNumber);
  // The lead that applies now.
  uint64_t LeadNow(Camera& camera) const;
};

// With video.clock_runs_on, a reader that falls further behind the frames taken than this loses
// the older ones.
inline constexpr uint64_t kFramesHeld = 4;

// The clock ticks `frames` frames at `rate` take.
uint64_t TicksOfFrames(uint64_t frames, double rate);
// The camera clock of frame `index` of the timeline at `rate` frames per second.
uint32_t ClockOfFrame(uint64_t clockStart, uint64_t index, double rate, uint64_t leadTicks);

// Times are the platform clock's monotonic time.
class CaptureTimeline {
 public:
  using Time = std::chrono::nanoseconds;
  static CaptureTimeline& Get();
  // The session streams from now on: the index of the first frame it takes, the multiple of
  // 1/rate on the camera's timeline nearest to now or, unless `clockRunsOn`, to the next frame
  // of the session furthest on if that is earlier.
  uint64_t Join(const std::string& camera, uint64_t session, double rate, bool clockRunsOn);
  // The session's next frame lies at `next` on the timeline (it has taken the frames before).
  void Advance(const std::string& camera, uint64_t session, Time next);
  // When the camera's timeline started (now if it has none).
  Time Origin(const std::string& camera);
  void Leave(const std::string& camera, uint64_t session);

 private:
  struct Line {
    Time origin{0};
    std::map<uint64_t, Time> next;  // by session: where its next frame lies
  };
  std::mutex mutex_;  // guards lines_
  std::map<std::string, Line> lines_;
};

// Sends a frame as late as the timing says (real time; a session's own random sequence).
class Delivery {
 public:
  explicit Delivery(uint64_t seed) : random_(seed) {}
  void Wait(const FrameTiming& timing);

 private:
  std::mt19937 random_;
};

}  // namespace camsim
