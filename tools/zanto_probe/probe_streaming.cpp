/*
 * Streams from the camera object as an importer does, one ordered frame at a time, and judges what
 * arrived. Each FrameCounter owns one registered stream: its callback counts a frame, releases it
 * and orders the next, so the chain keeps itself going until ordering is switched off.
 * StreamImporter takes one or two counters through Start, the polling of HasFramesOf, Stop and
 * Summarise. ReportStreams then prints the summaries and turns shortfalls into failures. The
 * callback and the probe's thread meet only in a counter's mutex and its atomic ordering flag.
 */
#include "tools/zanto_probe/probe_streaming.h"
#include "tools/zanto_probe/status_text.h"

#include <algorithm>
#include <atomic>
#include <cinttypes>
#include <cstdio>
#include <mutex>

using namespace Zanto;

namespace zanto_probe {
namespace {

// The depth profile streamed: 16-bit Z with infrared in a plane of its own.
constexpr TSurfaceResolution kDepthResolution = Res_640x480;
// Must agree with kDepthResolution: the expected size of a depth plane, 2 x 640 x 480 = 614400
// bytes, is worked out from these numbers.
constexpr int kDepthWidth = 640;
constexpr int kDepthHeight = 480;
constexpr int kDepthFps = 30;

std::string StatusText(TZANTO_STATUS status) {
  return StatusName(status) + " (" + std::to_string(static_cast<int>(status)) + ")";
}

// What the frames of one plane showed; the depth stream's frames carry two planes.
struct PlaneCount {
  // Each delivered frame adds one to either frames or failures, so their sum is the number of
  // deliveries.
  uint64_t frames = 0;
  uint64_t failures = 0;
};

}  // namespace

// n frames have n - 1 gaps: 31 frames over 1000 ms are 33.3 ms apart. With fewer than two there is
// no gap, and the unsigned subtraction would wrap at zero, hence the early return.
double StreamSummary::MeanSpacingMs() const {
  if (frames < 2) return 0;
  return static_cast<double>(span) / static_cast<double>(frames - 1) /
         static_cast<double>(kTimeStampUnitsPerMs);
}

// Counts the frames of one registered stream. The image callback runs on the library's sample
// thread; the counts are read by the probe's thread, so a lock guards them.
class FrameCounter {
 public:
  // The frames' first plane holds 2 bytes per pixel of width x height (Z or YUY2).
  FrameCounter(CZANTO_DLL& camera, TZANTOStreamProfile profile, int width, int height)
      : camera_(camera),
        profile_(profile),
        width_(width),
        height_(height),
        planeBytes_(2 * static_cast<uint32_t>(width) * static_cast<uint32_t>(height)) {
    // The callback finds its counter through this pointer, so the object must stay at one address
    // while registered; StreamImporter keeps it behind a unique_ptr.
    profile_.userContext = this;
  }

  TZANTO_STATUS Register() {
    const TZANTO_STATUS status = camera_.RegisterStream(&OnFrame, profile_, handle_);
    registered_ = status == zantoSuccess;
    return status;
  }
  TZANTO_STATUS Order() {
    // Set before the order goes out: the callback may run before GetFrame returns, and if it saw
    // false it would not order a second frame.
    ordering_ = true;
    return camera_.GetFrame(handle_);
  }
  TZANTO_STATUS Unregister() {
    // Cleared first so that a callback still running orders nothing more.
    ordering_ = false;
    // A second call does nothing and reports success, which lets the destructor of StreamImporter
    // follow Stop. The flag is cleared before the library is called, so a failed attempt is not
    // repeated either.
    if (!registered_) return zantoSuccess;
    registered_ = false;
    return camera_.UnRegisterStream(handle_);
  }
  void StopOrdering() { ordering_ = false; }

  // For depth the poorer plane decides: 30 depth planes and 28 infrared ones count as 28, so the
  // wait goes on until both are complete.
  uint64_t Frames() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return hasSecondPlane() ? std::min(first_.frames, second_.frames) : first_.frames;
  }
  int Fps() const { return profile_.fps; }

  StreamSummary Summarise(const std::string& name, bool secondPlane, int ms) const {
    std::lock_guard<std::mutex> lock(mutex_);
    // Starts from a copy of what the planes have in common, such as numbers, stamps and order
    // failures, then adds the counts of the plane asked for.
    StreamSummary s = shared_;
    s.name = name;
    s.width = width_;
    s.height = height_;
    s.fps = profile_.fps;
    const PlaneCount& plane = secondPlane ? second_ : first_;
    s.frames = plane.frames;
    s.failures = plane.failures;
    // Whole frames, rounded down: 1000 ms at 30 fps asks for 30, and 50 ms asks for 1.
    s.asked = static_cast<uint64_t>(ms) * static_cast<uint64_t>(profile_.fps) / 1000;
    return s;
  }

 private:
  bool hasSecondPlane() const { return profile_.streamType == StreamType_Depth; }

  // Static because the library takes a plain function; the object comes back through userContext.
  static void OnFrame(TZANTOStreamWrapper* frame) {
    auto* self = static_cast<FrameCounter*>(frame->profile.userContext);
    self->Count(*frame);
    // Handed back before the next is ordered: at most one frame of the pool is ever taken.
    self->camera_.ReleaseFrame(self->handle_, frame);
    // Once ordering has stopped, the frame in hand is still counted and released, but none follows
    // it.
    if (!self->ordering_) return;
    const TZANTO_STATUS status = self->camera_.GetFrame(self->handle_);
    // A stream may begin closing between the test above and this order. That refusal belongs to a
    // normal stop and is not counted as a failure.
    if (status != zantoSuccess && status != zantoClosingInProgressRequestIgnored) {
      // Count has already given up the lock, and GetFrame is called without it, so it is taken
      // again just for these two fields.
      std::lock_guard<std::mutex> lock(self->mutex_);
      ++self->shared_.orderFailures;
      self->shared_.lastOrderFailure = status;
    }
  }

  void Count(const TZANTOStreamWrapper& frame) {
    std::lock_guard<std::mutex> lock(mutex_);
    const bool depth = hasSecondPlane();
    // A plane is good when it is present and has exactly the expected size; expected = 0 accepts
    // any size but zero.
    auto count = [](PlaneCount& c, const unsigned char* plane, uint32_t size, uint32_t expected) {
      if (plane && size != 0 && (expected == 0 || size == expected))
        ++c.frames;
      else
        ++c.failures;
    };
    if (depth) {
      count(first_, frame.depthImage, frame.depthImageSize, planeBytes_);
      count(second_, frame.irImage, frame.irImageSize, 0);  // its bytes per pixel vary by camera
    } else {
      count(first_, frame.colorImage, frame.colorImageSize, planeBytes_);
    }
    const int64_t stamp = depth ? frame.depthTimeStamp : frame.colorTimeStamp;
    StreamSummary& s = shared_;
    // The first frame has no predecessor, so it only sets the starting points; gaps, order and
    // spacing are judged from the second on.
    if (delivered_ == 0) {
      s.firstNumber = frame.frameNumber;
      firstStamp_ = stamp;
    } else {
      // Counts the numbers skipped: 10 after 7 adds 2, for 8 and 9. A number that does not advance
      // adds nothing, which also keeps the unsigned sum from wrapping.
      if (frame.frameNumber > s.lastNumber + 1)
        s.dropped += static_cast<uint64_t>(frame.frameNumber - s.lastNumber - 1);
      if (stamp < lastStamp_) s.ordered = false;
      const int64_t spacing = stamp - lastStamp_;
      // The second delivery provides the first spacing and sets both limits, whatever they held
      // before.
      if (delivered_ == 1 || spacing < s.minSpacing) s.minSpacing = spacing;
      if (delivered_ == 1 || spacing > s.maxSpacing) s.maxSpacing = spacing;
      s.missed += frame.missedFrames;
    }
    ++delivered_;
    s.lastNumber = frame.frameNumber;
    lastStamp_ = stamp;
    s.span = lastStamp_ - firstStamp_;
    // Turns the stamp back into camera ticks and keeps what lies above 32 bits, which is how often
    // a 32-bit tick counter has wrapped by then: 0x100000005 ticks give 1.
    s.clockWraps =
        static_cast<uint32_t>((static_cast<uint64_t>(stamp) * kCameraTicksPerTimeStampUnit) >> 32);
  }

  CZANTO_DLL& camera_;
  TZANTOStreamProfile profile_;
  const int width_;
  const int height_;
  const uint32_t planeBytes_;
  int handle_ = 0;
  bool registered_ = false;
  // Atomic because the callback reads it without the mutex while the probe's thread changes it.
  std::atomic<bool> ordering_{false};
  mutable std::mutex mutex_;  // guards everything below
  PlaneCount first_;          // depth or colour plane
  PlaneCount second_;         // infrared plane of the depth frames
  StreamSummary shared_;
  uint64_t delivered_ = 0;
  int64_t firstStamp_ = 0;
  int64_t lastStamp_ = 0;
};

// Only prepares the counters; nothing is registered before Start. Without depth, depth_ stays null
// and the other methods test for that.
StreamImporter::StreamImporter(CZANTO_DLL& camera, ColourMode mode, bool withDepth)
    : camera_(camera) {
  if (withDepth) {
    TZANTOStreamProfile depth;
    depth.streamType = StreamType_Depth;
    depth.depthResolution = kDepthResolution;
    depth.depthFormat = DepthFormat_Z;
    depth.intensityAddition = IntensityAddition_8BPP_UINT8;
    depth.fps = kDepthFps;
    depth_ = std::make_unique<FrameCounter>(camera_, depth, kDepthWidth, kDepthHeight);
  }
  TZANTOStreamProfile colour;
  colour.streamType = StreamType_Color;
  colour.colorResolution = mode.resolution;
  colour.colorFormat = ColorFormat_YUY2;
  colour.fps = mode.fps;
  colour_ = std::make_unique<FrameCounter>(camera_, colour, mode.width, mode.height);
}

// Runs before the counters are destroyed, since the library holds raw pointers to them while their
// streams are registered.
StreamImporter::~StreamImporter() {
  colour_->Unregister();
  if (depth_) depth_->Unregister();
}

std::vector<FrameCounter*> StreamImporter::Counters() const {
  if (!depth_) return {colour_.get()};
  return {depth_.get(), colour_.get()};
}

bool StreamImporter::Start(std::ostream& err) {
  struct Step {
    const char* what;
    FrameCounter* counter;
    TZANTO_STATUS (FrameCounter::*call)();
  };
  // Colour first: a part that joins the camera's capture timeline later takes up its place on it,
  // so the slower depth part, joining within its first frame period, starts where colour did.
  for (const Step& step :
       {Step{"registering the depth stream", depth_.get(), &FrameCounter::Register},
        Step{"registering the colour stream", colour_.get(), &FrameCounter::Register},
        Step{"ordering the first colour frame", colour_.get(), &FrameCounter::Order},
        Step{"ordering the first depth frame", depth_.get(), &FrameCounter::Order}}) {
    // Skips the depth steps when colour runs alone.
    if (step.counter == nullptr) continue;
    const TZANTO_STATUS status = (step.counter->*step.call)();
    // Leaves at the first failure. Streams already registered stay so until Stop or the destructor
    // removes them.
    if (status != zantoSuccess) {
      err << "zanto_probe: " << step.what << " failed: " << StatusText(status) << "\n";
      return false;
    }
  }
  return true;
}

uint64_t StreamImporter::FewestFrames() const {
  // The highest value gives way to the first real count; the colour counter exists in each case,
  // so it is not returned as a result.
  uint64_t fewest = UINT64_MAX;
  for (const FrameCounter* c : Counters()) fewest = std::min(fewest, c->Frames());
  return fewest;
}

bool StreamImporter::HasFramesOf(int ms) const {
  for (const FrameCounter* c : Counters()) {
    // The same rounding as the asked count in the summary, so the wait and the report agree. Each
    // stream is held to its own rate: 1000 ms means 30 frames at 30 fps but 60 at 60 fps.
    if (c->Frames() < static_cast<uint64_t>(ms) * static_cast<uint64_t>(c->Fps()) / 1000)
      return false;
  }
  return true;
}

bool StreamImporter::Stop(std::ostream& err) {
  // All counters stop ordering before the first is unregistered, so one stream does not keep
  // ordering while the other is taken down.
  for (FrameCounter* c : Counters()) c->StopOrdering();
  bool ok = true;
  for (auto [what, counter] :
       {std::pair{"colour", colour_.get()}, std::pair{"depth", depth_.get()}}) {
    if (counter == nullptr) continue;
    // A failure is noted and the loop goes on, so the other stream is unregistered as well.
    const TZANTO_STATUS status = counter->Unregister();
    if (status != zantoSuccess) {
      err << "zanto_probe: unregistering the " << what << " stream failed: " << StatusText(status)
          << "\n";
      ok = false;
    }
  }
  return ok;
}

std::vector<StreamSummary> StreamImporter::Summarise(int ms) const {
  if (!depth_) return {colour_->Summarise("colour", false, ms)};
  // Keep depth first and colour last: ReportStreams relies on these places. The infrared summary
  // comes from the depth counter, so it repeats that stream's order failures.
  return {depth_->Summarise("depth", false, ms), depth_->Summarise("infrared", true, ms),
          colour_->Summarise("colour", false, ms)};
}

bool ReportStreams(const std::vector<StreamSummary>& streams, int ms, const std::string& what,
                   std::ostream& out, std::ostream& err) {
  // Returns false for assigning to ok, which is not set back to true; one bad stream therefore
  // fails the report while the others are still printed.
  auto fail = [&](const std::string& message) {
    err << "zanto_probe: " << message << "\n";
    return false;
  };
  out << "Streamed for " << ms << " ms through the camera object (" << what
      << "), ordering one frame at a time:\n";
  bool ok = true;
  for (const StreamSummary& s : streams) {
    char line[320];
    std::snprintf(line, sizeof(line),
                  "  %-8s %dx%d: %" PRIu64 " frames (numbers %" PRId64 "..%" PRId64 ") of %" PRIu64
                  " asked, %" PRIu64 " dropped, %" PRId64
                  " missed; time stamps %.3f ms apart (%.3f..%.3f), span %.3f s%s\n",
                  s.name.c_str(), s.width, s.height, s.frames, s.firstNumber, s.lastNumber, s.asked,
                  s.dropped, s.missed, s.MeanSpacingMs(),
                  static_cast<double>(s.minSpacing) / kTimeStampUnitsPerMs,
                  static_cast<double>(s.maxSpacing) / kTimeStampUnitsPerMs,
                  static_cast<double>(s.span) / (kTimeStampUnitsPerMs * 1000.0),
                  s.clockWraps ? " (unwrapped across a wrap of the camera clock)" : "");
    out << line;
    // Tested apart from the shortfall, so a silent stream fails even when the time asked for
    // rounds down to 0 frames.
    if (s.frames == 0) {
      ok = fail("no " + s.name + " frame arrived");
    } else if (s.frames < s.asked) {
      ok = fail("only " + std::to_string(s.frames) + " of " + std::to_string(s.asked) + " " +
                s.name + " frames arrived (asked for " + std::to_string(ms) + " ms at " +
                std::to_string(s.fps) + " frames per second)");
    }
    if (!s.ordered) ok = fail("the " + s.name + " time stamps went back");
    if (s.failures)
      ok = fail(std::to_string(s.failures) + " " + s.name + " frames without their plane");
  }
  // The infrared plane comes with the depth frames: their orders are counted once, on depth (the
  // first summary) and colour (the last; the only one when colour runs on its own).
  for (size_t i = 0; i < streams.size(); i += std::max<size_t>(streams.size() - 1, 1)) {
    // With three summaries the step is 2, which visits 0 and 2 and passes over infrared. With one,
    // the max makes the step 1; a step of 0 would not end.
    const StreamSummary& s = streams[i];
    if (s.orderFailures) {
      ok = fail(std::to_string(s.orderFailures) + " " + s.name + " frame orders failed, last " +
                StatusText(s.lastOrderFailure));
    }
  }
  return ok;
}

}  // namespace zanto_probe
