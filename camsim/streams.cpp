// The camera's two video functions: their media types, streaming sessions that render the
// synthetic scene with the camera's wrapping 32-bit clock in the first four bytes of each frame,
// the standard video controls of the colour function, and the test controls of the video side.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <map>
#include <mutex>

#include "camsim/dynamic_rate.h"
#include "camsim/firmware_activity.h"
#include "camsim/scene.h"
#include "camsim/streams_faults.h"
#include "camsim/streams_formats.h"
#include "camsim/streams_timing.h"
#include "platform/device/protocol.h"
#include "platform/win32/clock.h"
#include "platform/win32/threads.h"
#include "platform/mf/mfapi.h"
#include "platform/video/video_wire.h"

namespace camsim {
namespace {

namespace wire = platform::video_wire;
using platform::device::WireReader;
using platform::device::WireWriter;
namespace werr = platform::device::wire_error;

// Camera state keys of the video side.
constexpr const char* kClockStartKey = "video.clock_start";  // the clock when the timeline starts
constexpr const char* kPacingKey = "video.pacing";           // "off": frames as fast as asked
constexpr const char* kPassThroughKey = "video.passthrough_mft";  // "0": no transform installed

FeatureResult Fail(uint32_t status, uint32_t hresult = 0) {
  FeatureResult r;
  r.status = status;
  if (hresult) {
    WireWriter w;
    w.U32(hresult);
    r.body = w.Take();
  }
  return r;
}

FeatureResult Ok(WireWriter& w) {
  FeatureResult r;
  r.body = w.Take();
  return r;
}

const std::vector<MediaTypeInfo>& TypesOf(int interfaceNumber) {
  return interfaceNumber == kInterfaceColor ? ColorMediaTypes() : DepthMediaTypes();
}

// The longest a read waits for its frame to be taken: a guard, it is due within a period or two.
constexpr int64_t kLongestFrameWaitMs = 1000;

// The rate a media type without one streams at.
constexpr double kUnknownRate = 30.0;

// The larger of the two ends of the rate range, as frames per second.
double RateOf(const MediaTypeInfo& t) {
  double lo = t.rateMinDen ? static_cast<double>(t.rateMinNum) / t.rateMinDen : 0;
  double hi = t.rateMaxDen ? static_cast<double>(t.rateMaxNum) / t.rateMaxDen : 0;
  return std::max(lo, hi);
}

struct StreamSession {
  explicit StreamSession(uint64_t id) : id(id), delivery(id) {}
  uint64_t id;
  VideoFunction function;
  bool running = false;
  int type = -1;
  uint64_t frames = 0;  // frames sent in this session
  uint64_t index = 0;   // the next frame's place on the camera's capture timeline
  double rate = 0;      // frames per second now
  double typeRate = 0;  // of the media type
  uint64_t clockStart = 0;
  uint64_t baseTicks = 0;         // the time taken before the rate last changed
  CaptureTimeline::Time base{0};  // when frame 0 at the current rate was taken
  uint32_t periodUs = 0;
  FrameTiming timing;
  Delivery delivery;
  Scene scene;
};

// The firmware warms up and logs while a function streams.
void NoteRunning(Model& model, const StreamSession& s, bool running) {
  model.WithCamera(s.function.camera, [&](Camera& c) {
    activity::NoteStreaming(c, s.function.interfaceNumber, running, platform::NowMs());
  });
}

void StopSession(StreamSession& s, Model& model) {
  if (s.running) {
    CaptureTimeline::Get().Leave(s.function.camera, s.id);
    NoteRunning(model, s, false);
  }
  s.running = false;
}

std::mutex g_sessionsMutex;  // guards g_sessions (each session is used by its connection only)
std::map<uint64_t, std::shared_ptr<StreamSession>> g_sessions;

std::shared_ptr<StreamSession> SessionOf(uint64_t id) {
  std::lock_guard<std::mutex> lock(g_sessionsMutex);
  auto it = g_sessions.find(id);
  return it == g_sessions.end() ? nullptr : it->second;
}

FeatureResult OpenFunction(Model& model, const std::shared_ptr<Session>& session, WireReader& r) {
  std::string path = r.Str();
  if (!r.ok()) return Fail(werr::kInvalidParameter);
  auto function = FindVideoFunction(model, path);
  if (!function) return Fail(werr::kFileNotFound);
  auto stream = std::make_shared<StreamSession>(session->id());
  stream->function = *function;
  bool passThrough = true;
  model.WithCamera(function->camera, [&](Camera& c) {
    stream->clockStart =
        std::strtoull(c.Get(kClockStartKey, "0").c_str(), nullptr, 10) & 0xFFFFFFFFull;
    passThrough = c.Get(kPassThroughKey, "1") != "0";
  });
  {
    std::lock_guard<std::mutex> lock(g_sessionsMutex);
    g_sessions[session->id()] = stream;
  }
  const uint64_t id = session->id();
  session->OnClose([id, &model] {
    std::shared_ptr<StreamSession> closed;
    {
      std::lock_guard<std::mutex> lock(g_sessionsMutex);
      auto it = g_sessions.find(id);
      if (it == g_sessions.end()) return;
      closed = it->second;
      g_sessions.erase(it);
    }
    StopSession(*closed, model);
  });

  WireWriter w;
  w.U32(static_cast<uint32_t>(function->interfaceNumber))
      .U32(static_cast<uint32_t>(function->generation));
  w.Str(function->friendlyName);
  w.U8(function->interfaceNumber == kInterfaceColor ? 1 : 0);
  w.U8(function->interfaceNumber == kInterfaceDepth && passThrough ? 1 : 0);
  const auto& types = TypesOf(function->interfaceNumber);
  w.U32(static_cast<uint32_t>(types.size()));
  for (const auto& t : types) {
    auto guid = SubtypeGuidBytes(t.fourcc, t.tail);
    w.Bytes(guid);
    w.U32(static_cast<uint32_t>(t.width)).U32(static_cast<uint32_t>(t.height));
    w.U32(t.rateMinNum).U32(t.rateMinDen).U32(t.rateMaxNum).U32(t.rateMaxDen);
    w.U8(t.hasTypeAttribute ? 1 : 0).U32(t.typeAttribute);
    w.U32(static_cast<uint32_t>(FrameBytes(t.layout, t.width, t.height, function->generation)));
  }
  return Ok(w);
}

FeatureResult StartStream(Model& model, StreamSession& s, WireReader& r) {
  uint32_t type = r.U32();
  if (!r.ok()) return Fail(werr::kInvalidParameter);
  if (!FunctionPresent(model, s.function)) return Fail(werr::kDeviceNotConnected);
  const auto& types = TypesOf(s.function.interfaceNumber);
  if (type >= types.size()) return Fail(werr::kInvalidParameter);
  if (auto arg = VideoRuntime::Get().TakeFault(s.function.camera, "start_error",
                                               s.function.interfaceNumber)) {
    uint32_t hr = *arg ? static_cast<uint32_t>(*arg)
                       : static_cast<uint32_t>(MF_E_HW_MFT_FAILED_START_STREAMING);
    return Fail(werr::kGenFailure, hr);
  }
  bool paced = true;
  model.WithCamera(s.function.camera, [&](Camera& c) {
    paced = c.Get(kPacingKey, "on") != "off";
    s.timing = FrameTiming::Read(c, s.function.interfaceNumber);
  });
  double rate = RateOf(types[type]);
  s.type = static_cast<int>(type);
  StopSession(s, model);
  s.rate = s.typeRate = rate > 0 ? rate : kUnknownRate;
  s.baseTicks = 0;
  s.index = CaptureTimeline::Get().Join(s.function.camera, s.id, s.rate, s.timing.clockRunsOn);
  s.base = CaptureTimeline::Get().Origin(s.function.camera);
  s.running = true;
  NoteRunning(model, s, true);  // the session was stopped just before
  s.periodUs = paced && rate > 0 ? static_cast<uint32_t>(1e6 / rate) : 0;
  if (s.function.interfaceNumber == kInterfaceDepth) ClearDynamicRate(s.function.camera);
  VideoRuntime::Get().Count(s.function.camera,
                            "stream_starts." + std::to_string(s.function.interfaceNumber));
  WireWriter w;
  w.U32(s.periodUs);
  return Ok(w);
}

FeatureResult ReadFrame(Model& model, StreamSession& s) {
  if (!s.running) return Fail(werr::kInvalidHandle);
  if (!FunctionPresent(model, s.function)) return Fail(werr::kDeviceNotConnected);
  // A hung read ends when the faults are cleared, the camera leaves, or after `arg` ms (0: the
  // camera's longest answer).
  if (auto arg = VideoRuntime::Get().TakeFault(s.function.camera, "read_hang",
                                               s.function.interfaceNumber)) {
    VideoRuntime::Get().Count(s.function.camera, "read_hangs");
    VideoRuntime::Get().WaitForClear(
        s.function.camera, [&] { return !FunctionPresent(model, s.function); },
        *arg > 0 ? std::min(*arg, kLongestAnswerMs) : kLongestAnswerMs);
    if (!FunctionPresent(model, s.function)) return Fail(werr::kDeviceNotConnected);
  }
  if (auto arg = VideoRuntime::Get().TakeFault(s.function.camera, "read_error",
                                               s.function.interfaceNumber)) {
    return Fail(werr::kGenFailure,
                *arg ? static_cast<uint32_t>(*arg) : static_cast<uint32_t>(E_FAIL));
  }
  const auto& t = TypesOf(s.function.interfaceNumber)[static_cast<size_t>(s.type)];
  if (s.function.interfaceNumber == kInterfaceDepth) {
    // A changed dynamic rate goes on from the time the frames so far have taken.
    const double wanted = DepthFrameRate(s.function.camera, s.typeRate);
    if (wanted != s.rate) {
      s.baseTicks += TicksOfFrames(s.index, s.rate);
      s.base += std::chrono::duration_cast<CaptureTimeline::Time>(
          std::chrono::duration<double>(static_cast<double>(s.index) / s.rate));
      s.index = 0;
      s.rate = wanted;
    }
  }
  const double rate = s.rate;
  // The camera's clock ran on while the host did not read: a reader further behind than the
  // camera holds loses the older frames, so the parts' clocks stay on one timeline.
  const double elapsed =
      std::chrono::duration<double>(platform::GetClock().Monotonic() - s.base).count();
  const uint64_t taken = elapsed > 0 ? static_cast<uint64_t>(std::floor(elapsed * rate)) : 0;
  if (s.timing.clockRunsOn && taken > s.index + kFramesHeld) {
    const uint64_t lost = taken - kFramesHeld - s.index;
    s.index += lost;
    VideoRuntime::Get().Count(s.function.camera,
                              "lost." + std::to_string(s.function.interfaceNumber),
                              static_cast<int64_t>(lost));
  }
  // A dropped frame is taken (its time passes) but never sent.
  while (s.timing.dropEvery > 0 && (s.index + 1) % s.timing.dropEvery == 0) {
    ++s.index;
    VideoRuntime::Get().Count(s.function.camera,
                              "dropped." + std::to_string(s.function.interfaceNumber));
  }
  if (s.timing.clockRunsOn) {
    // Nor is a frame sent before it is taken: a reader paced by the period does not run ahead of
    // the clock by the frames dropped on the way.
    const auto due =
        s.base + std::chrono::duration_cast<CaptureTimeline::Time>(
                     std::chrono::duration<double>(static_cast<double>(s.index) / rate));
    const auto early = due - platform::GetClock().Monotonic();
    if (early > CaptureTimeline::Time(0)) {
      Sleep(static_cast<DWORD>(std::min<int64_t>(
          std::chrono::ceil<std::chrono::milliseconds>(early).count(), kLongestFrameWaitMs)));
    }
  }
  s.delivery.Wait(s.timing);
  const size_t bytes = FrameBytes(t.layout, t.width, t.height, s.function.generation);
  const uint64_t timeUs =
      s.timing.sceneStill ? s.timing.sceneTimeUs : static_cast<uint64_t>(s.frames * 1e6 / rate);
  // The reply (u32 frame number, then the frame as a byte block) is built in place: frames are
  // large, and each copy costs as much as the rendering.
  FeatureResult result;
  result.body.resize(8 + bytes);
  uint8_t* frame = result.body.data() + 8;
  s.scene.Render(t.layout, t.width, t.height, s.function.generation, timeUs, frame, bytes);
  uint64_t lead = 0;
  model.WithCamera(s.function.camera, [&](Camera& c) { lead = s.timing.LeadNow(c); });
  const uint32_t clock = ClockOfFrame(s.clockStart + s.baseTicks, s.index++, rate, lead);
  CaptureTimeline::Get().Advance(
      s.function.camera, s.id,
      s.base + std::chrono::duration_cast<CaptureTimeline::Time>(
                   std::chrono::duration<double>(static_cast<double>(s.index) / rate)));
  if (bytes >= 4) std::memcpy(frame, &clock, 4);
  const uint32_t number = static_cast<uint32_t>(s.frames++);
  const uint32_t length = static_cast<uint32_t>(bytes);
  std::memcpy(result.body.data(), &number, 4);
  std::memcpy(result.body.data() + 4, &length, 4);
  VideoRuntime::Get().Count(s.function.camera,
                            "frames." + std::to_string(s.function.interfaceNumber));
  return result;
}

FeatureResult VideoService(Model& model, const std::shared_ptr<Session>& session,
                           const FeatureRequest& request) {
  WireReader r(request.body);
  switch (request.op) {
    case wire::kOpenFunction:
      return OpenFunction(model, session, r);
    case wire::kStartStream:
    case wire::kReadFrame:
    case wire::kStopStream: {
      auto s = SessionOf(session->id());
      if (!s) return Fail(werr::kInvalidHandle);
      if (request.op == wire::kStartStream) return StartStream(model, *s, r);
      if (request.op == wire::kReadFrame) return ReadFrame(model, *s);
      StopSession(*s, model);
      return FeatureResult{};
    }
    case wire::kInitializeMft: {
      auto function = FindVideoFunction(model, r.Str());
      if (!function) return Fail(werr::kDeviceNotConnected);
      VideoRuntime::Get().Count(function->camera, "mft_initialize");
      return FeatureResult{};
    }
  }
  return Fail(werr::kNotSupported);
}

// Standard video controls of the colour function.
struct UvcControl {
  int32_t min, max, step, defaultValue;
  bool autoCapable;
};

const UvcControl* FindUvcControl(uint32_t kind, int32_t property) {
  static const std::map<std::pair<uint32_t, int32_t>, UvcControl> controls = {
      {{wire::kCameraControl, 4}, {-13, -1, 1, -6, true}},       // exposure, log2 seconds
      {{wire::kVideoProcAmp, 0}, {-64, 64, 1, 0, false}},        // brightness
      {{wire::kVideoProcAmp, 1}, {0, 100, 1, 50, false}},        // contrast
      {{wire::kVideoProcAmp, 2}, {-180, 180, 1, 0, false}},      // hue
      {{wire::kVideoProcAmp, 3}, {0, 100, 1, 64, false}},        // saturation
      {{wire::kVideoProcAmp, 4}, {0, 100, 1, 50, false}},        // sharpness
      {{wire::kVideoProcAmp, 5}, {100, 500, 1, 300, false}},     // gamma
      {{wire::kVideoProcAmp, 7}, {2800, 6500, 10, 4600, true}},  // white balance
      {{wire::kVideoProcAmp, 8}, {0, 1, 1, 0, false}},           // backlight compensation
      {{wire::kVideoProcAmp, 9}, {0, 128, 1, 64, false}},        // gain
      {{wire::kVideoProcAmp, 13}, {0, 2, 1, 1, false}},          // power line frequency
  };
  auto it = controls.find({kind, property});
  return it == controls.end() ? nullptr : &it->second;
}

constexpr int32_t kFlagAuto = 1, kFlagManual = 2;

FeatureResult UvcService(Model& model, const std::shared_ptr<Session>&,
                         const FeatureRequest& request) {
  WireReader r(request.body);
  std::string path = r.Str();
  uint32_t kind = r.U32();
  int32_t property = r.I32();
  if (!r.ok()) return Fail(werr::kInvalidParameter);
  auto function = FindVideoFunction(model, path);
  if (!function) return Fail(werr::kDeviceNotConnected);
  const UvcControl* control =
      function->interfaceNumber == kInterfaceColor ? FindUvcControl(kind, property) : nullptr;
  if (!control)
    return Fail(werr::kNotSupported, static_cast<uint32_t>(HRESULT_FROM_WIN32(ERROR_NOT_FOUND)));
  if (VideoRuntime::Get().TakeFault(function->camera, "uvc_fail", function->interfaceNumber,
                                    property)) {
    VideoRuntime::Get().Count(function->camera, "uvc_failures");
    return Fail(werr::kGenFailure, static_cast<uint32_t>(E_FAIL));
  }
  const std::string key = "uvc." + std::to_string(kind) + "." + std::to_string(property);
  WireWriter w;
  switch (request.op) {
    case wire::kGet: {
      int32_t value = control->defaultValue, flags = control->autoCapable ? kFlagAuto : kFlagManual;
      model.WithCamera(function->camera, [&](Camera& c) {
        std::string stored = c.Get(key);
        if (!stored.empty()) std::sscanf(stored.c_str(), "%d %d", &value, &flags);
      });
      w.I32(value).I32(flags);
      return Ok(w);
    }
    case wire::kSet: {
      int32_t value = r.I32(), flags = r.I32();
      if (!r.ok() || (flags != kFlagAuto && flags != kFlagManual))
        return Fail(werr::kInvalidParameter);
      if (flags == kFlagAuto && !control->autoCapable) return Fail(werr::kInvalidParameter);
      if (flags == kFlagManual && (value < control->min || value > control->max)) {
        return Fail(werr::kInvalidParameter, static_cast<uint32_t>(E_INVALIDARG));
      }
      model.WithCamera(function->camera, [&](Camera& c) {
        int32_t stored = value;
        if (flags == kFlagAuto) {  // automatic mode keeps the last manual value
          std::string old = c.Get(key);
          int32_t v = control->defaultValue, f = 0;
          if (!old.empty()) std::sscanf(old.c_str(), "%d %d", &v, &f);
          stored = v;
        }
        c.Set(key, std::to_string(stored) + " " + std::to_string(flags));
      });
      return FeatureResult{};
    }
    case wire::kGetRange:
      w.I32(control->min).I32(control->max).I32(control->step).I32(control->defaultValue);
      w.I32(control->autoCapable ? (kFlagAuto | kFlagManual) : kFlagManual);
      return Ok(w);
  }
  return Fail(werr::kNotSupported);
}

// Resolves a camera name (id, instance key or serial) to its id.
std::optional<std::string> CameraId(Model& model, const std::string& name) {
  std::string id;
  if (!model.WithCamera(name, [&](Camera& c) { id = c.id(); })) return std::nullopt;
  return id;
}

}  // namespace

// Shared with the extension units: raising a firmware error.
void RaiseFirmwareError(Model& model, const std::string& camera, int interfaceNumber,
                        uint32_t number, int* notified);

namespace {

FeatureResult ControlService(Model& model, const std::shared_ptr<Session>&,
                             const FeatureRequest& request) {
  WireReader r(request.body);
  auto camera = CameraId(model, r.Str());
  if (!camera) return Fail(werr::kFileNotFound);
  switch (request.op) {
    case wire::kRaiseError: {
      int32_t function = static_cast<int32_t>(r.U32());
      uint32_t number = r.U32();
      if (!r.ok()) return Fail(werr::kInvalidParameter);
      int notified = 0;
      RaiseFirmwareError(model, *camera, function, number, &notified);
      WireWriter w;
      w.U32(static_cast<uint32_t>(notified));
      return Ok(w);
    }
    case wire::kSetFault: {
      VideoFault fault;
      fault.kind = r.Str();
      fault.function = r.I32();
      fault.count = r.I32();
      fault.arg = r.I32();
      if (!r.ok() || fault.count == 0) return Fail(werr::kInvalidParameter);
      VideoRuntime::Get().AddFault(*camera, std::move(fault));
      return FeatureResult{};
    }
    case wire::kClearFaults:
      VideoRuntime::Get().ClearFaults(*camera);
      return FeatureResult{};
    case wire::kCounters: {
      WireWriter w;
      w.Str(VideoRuntime::Get().CountersText(*camera));
      return Ok(w);
    }
  }
  return Fail(werr::kNotSupported);
}

}  // namespace
}  // namespace camsim

CAMSIM_FEATURE(streams) {
  registry.AddFeature(platform::video_wire::kVideoService, camsim::VideoService);
  registry.AddFeature(platform::video_wire::kUvcService, camsim::UvcService);
  registry.AddFeature(platform::video_wire::kControlService, camsim::ControlService);
  registry.AddStateKeys({camsim::kClockStartKey, camsim::kPacingKey, camsim::kPassThroughKey,
                         "uvc.",  // "uvc.<kind>.<property>"
                         "video.latency_us.", "video.jitter_us.", "video.drop_every.",
                         "video.depth_lag_us", "video.clock_runs_on", "video.scene_time_us"});
}
