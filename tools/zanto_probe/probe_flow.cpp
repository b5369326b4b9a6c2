#include "tools/zanto_probe/probe_flow.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>

#include "hwlib/api/device/camera_object.h"
#include "hwlib/api/base/hal_types.h"
#include "hwlib/api/device/manager.h"
#include "hwlib/api/base/stream_formats.h"
#include "hwlib/api/base/zanto_records.h"
#include "hwlib/api/base/zanto_status.h"
#include "hwlib/hal/utility/composite_hal.h"
#include "hwlib/hal/utility/file_system_hal.h"
#include "hwlib/hal/video/fw_error_types.h"
#include "hwlib/hal/command/gvd_layout.h"
#include "hwlib/hal/video/stream_sink.h"
#include "platform/com/objbase.h"
#include "platform/win32/windows.h"

using namespace Zanto;

namespace zanto_probe {
namespace {

constexpr int kCameraIndex = 0;
constexpr int kEnumerationIndex = -1;  // the layer the device manager lists cameras with

// The profiles streamed: colour YUY2 and depth with infrared (16-bit Z and 8-bit I per pixel).
constexpr TSurfaceResolution kColorResolution = Res_640x480;
constexpr TSurfaceResolution kDepthResolution = Res_640x480;
constexpr int kColorFps = 60;
constexpr int kDepthFps = 30;
constexpr int kColorBytesPerPixel = 2;
constexpr int kDepthBytesPerPixel = 2;
constexpr int kInfraredBytesPerPixel = 1;

std::string Narrow(const char16_t* text) { return platform::Utf16ToUtf8(text); }

std::string StatusText(TZANTO_STATUS status) {
  return ToString(status) + " (" + std::to_string(static_cast<int>(status)) + ")";
}

// Counts what one part of the camera delivers; one per colour and depth part.
class PartCounter {
 public:
  void Configure(TSurfaceResolution resolution, int bytesPerPixel) {
    SurfaceResolutionToSize(resolution, &width_, &height_);
    frameBytes_ = int64_t{width_} * height_ * bytesPerPixel;
  }

  void OnSample(const unsigned char* data, int64_t size, uint64_t timeStamp, uint64_t raw,
                TZANTO_STATUS status) {
    if (status != zantoSuccess || !data || size != frameBytes_) {
      ++failures_;
      if (status != zantoSuccess) lastFailure_ = status;
      return;
    }
    if (frames_ == 0) {
      first_ = timeStamp;
    } else {
      if (timeStamp < last_) ordered_ = false;
      if (raw < lastRaw_) ++wraps_;
    }
    last_ = timeStamp;
    lastRaw_ = raw;
    ++frames_;
  }

  StreamSummary Summarise(const std::string& name) const {
    StreamSummary s;
    s.name = name;
    s.width = width_;
    s.height = height_;
    s.frames = frames_;
    s.failures = failures_;
    // Time stamps count 100 ns.
    s.spanUs = frames_ > 1 && last_ >= first_ ? (last_ - first_) / 10 : 0;
    s.clockWraps = wraps_;
    s.ordered = ordered_;
    return s;
  }
  TZANTO_STATUS LastFailure() const { return lastFailure_; }

 private:
  int width_ = 0;
  int height_ = 0;
  int64_t frameBytes_ = 0;
  uint64_t frames_ = 0;
  uint64_t failures_ = 0;
  uint64_t first_ = 0;
  uint64_t last_ = 0;
  uint64_t lastRaw_ = 0;
  uint32_t wraps_ = 0;
  bool ordered_ = true;
  TZANTO_STATUS lastFailure_ = zantoSuccess;
};

// The stream state machine's place in the camera slot, taken by a sink that counts the frames
// of the colour and depth parts and answers the profile queries of the layers below.
class ProbeStreamSink : public StreamSink {
 public:
  explicit ProbeStreamSink(Manager* manager) : manager_(manager) {}

  void SetProfiles(TSurfaceResolution color, TSurfaceResolution depth) {
    std::lock_guard<std::mutex> lock(mutex_);
    colorResolution_ = color;
    depthResolution_ = depth;
    color_.Configure(color, kColorBytesPerPixel);
    depth_.Configure(depth, kDepthBytesPerPixel + kInfraredBytesPerPixel);
  }
  void SetStreaming(bool color, bool depth) {
    std::lock_guard<std::mutex> lock(mutex_);
    colorStreaming_ = color;
    depthStreaming_ = depth;
  }

  void OnColorSample(const VideoSample& s) override {
    std::lock_guard<std::mutex> lock(mutex_);
    color_.OnSample(s.data, s.size, s.timeStamp, s.rawTimeStamp, s.status);
  }
  void OnDepthSample(const VideoSample& s) override {
    std::lock_guard<std::mutex> lock(mutex_);
    depth_.OnSample(s.data, s.size, s.timeStamp, s.rawTimeStamp, s.status);
  }
  bool IsColorStreaming() override {
    std::lock_guard<std::mutex> lock(mutex_);
    return colorStreaming_;
  }
  bool IsDepthStreaming() override {
    std::lock_guard<std::mutex> lock(mutex_);
    return depthStreaming_;
  }
  // What the public interface offers: no internal-only format.
  TZANTO_STATUS IsColorProfileAvailableToUser(TColorFormat format) override {
    return format == ColorFormat_INV_RAW16 ? zantoSupporedInInternalBuildOnly : zantoSuccess;
  }
  TZANTO_STATUS IsDepthProfileAvailableToUser(TDepthFormat format) override {
    return format > DepthFormat_Last ? zantoSupporedInInternalBuildOnly : zantoSuccess;
  }
  bool RestrictedAbilitiesOpened() override { return false; }
  TZANTO_STATUS GetColorStreamProfile(TZANTOStreamProfile* out) override {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!out || colorResolution_ == Res_None) return zantoFailure;
    out->streamType = StreamType_Color;
    out->colorResolution = colorResolution_;
    out->colorFormat = ColorFormat_YUY2;
    out->colorFps = kColorFps;
    return zantoSuccess;
  }
  TZANTO_STATUS GetDepthStreamProfile(TZANTOStreamProfile* out) override {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!out || depthResolution_ == Res_None) return zantoFailure;
    out->streamType = StreamType_Depth;
    out->depthResolution = depthResolution_;
    out->depthFormat = DepthFormat_Z;
    out->intensityAddition = IntensityAddition_8BPP_UINT8;
    out->depthFps = kDepthFps;
    return zantoSuccess;
  }
  void CountDroppedFrame(TCamType part) override {
    std::lock_guard<std::mutex> lock(mutex_);
    ++(part == CamType_Color ? droppedColor_ : droppedDepth_);
  }
  // No cache of its own: the camera's hardware layer answers.
  TZANTO_STATUS QueryPropertyInfo(Property property, RangeF32& range, float& step,
                                  float& defaultValue, bool& autoCapable) override {
    CompositeZANTOHal* hal = manager_->GetCameraHal(kCameraIndex);
    if (!hal) return zantoNotInitialized;
    return hal->QueryPropertyInfo(property, range, step, defaultValue, autoCapable);
  }

  uint64_t Frames(TCamType part) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return (part == CamType_Color ? color_ : depth_).Summarise("").frames;
  }

  // Depth, infrared (carried in each depth frame), colour.
  std::vector<StreamSummary> Summarise() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return {depth_.Summarise("depth"), depth_.Summarise("infrared"), color_.Summarise("colour")};
  }
  int Dropped(TCamType part) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return part == CamType_Color ? droppedColor_ : droppedDepth_;
  }
  TZANTO_STATUS LastFailure(TCamType part) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return part == CamType_Color ? color_.LastFailure() : depth_.LastFailure();
  }

 private:
  Manager* manager_;
  mutable std::mutex mutex_;  // guards everything below
  PartCounter color_;
  PartCounter depth_;
  TSurfaceResolution colorResolution_ = Res_None;
  TSurfaceResolution depthResolution_ = Res_None;
  bool colorStreaming_ = false;
  bool depthStreaming_ = false;
  int droppedColor_ = 0;
  int droppedDepth_ = 0;
};

class Flow {
 public:
  Flow(const Options& options, std::ostream& out, std::ostream& err, Summary* summary)
      : options_(options), out_(out), err_(err), summary_(summary) {}

  ~Flow() { Teardown(); }

  bool Run() {
    comInitialised_ = SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED));
    Manager::SetHalFactory(&MakeCompositeZANTOHal);
    manager_ = Manager::Instance();
    const bool ok = ListCameras() && OpenSlot() && ShowVersions() && ShowTemperatures() &&
                    OpenAndConfigure() && ShowProperties() && Stream() && Close();
    // A step that failed because the camera left says so, rather than only what failed.
    if (!ok && listed_ && !CameraPresent()) {
      Fail("the camera was removed (unplugged, re-enumerated or camsim ended); its device id " +
           std::string(details_.DeviceID) + " is no longer present");
    }
    return ok;
  }

 private:
  bool Fail(const std::string& what, TZANTO_STATUS status) {
    err_ << "zanto_probe: " << what << " failed: " << StatusText(status) << "\n";
    return false;
  }
  bool Fail(const std::string& message) {
    err_ << "zanto_probe: " << message << "\n";
    return false;
  }

  bool CameraPresent() {
    OwnedPtr<CompositeZANTOHal> enumeration = manager_->CreateHal(kEnumerationIndex);
    if (!enumeration) return false;
    const int count = enumeration->GetNumberOfConnectedZANTODevices();
    if (count <= 0) return false;
    std::vector<TZANTODeviceDetails> list(static_cast<size_t>(count));
    if (enumeration->GetListOfZANTODevices(list.data(), count) != zantoSuccess) return false;
    for (const TZANTODeviceDetails& d : list) {
      if (std::strcmp(d.DeviceID, details_.DeviceID) == 0 && d.HWMonitorConnected) return true;
    }
    return false;
  }

  bool ListCameras() {
    OwnedPtr<CompositeZANTOHal> enumeration = manager_->CreateHal(kEnumerationIndex);
    if (!enumeration) return Fail("the hardware-layer factory made no layer");
    const int count = enumeration->GetNumberOfConnectedZANTODevices();
    if (summary_) summary_->cameras = count;
    if (count <= 0) return Fail("no camera found (is camsim serving this system root?)");
    std::vector<TZANTODeviceDetails> list(static_cast<size_t>(count));
    const TZANTO_STATUS status = enumeration->GetListOfZANTODevices(list.data(), count);
    if (status != zantoSuccess) return Fail("listing the cameras", status);

    out_ << "Cameras: " << count << "\n";
    int chosen = -1;
    for (int i = 0; i < count; ++i) {
      const TZANTODeviceDetails& d = list[static_cast<size_t>(i)];
      out_ << "  [" << i << "] device id " << d.DeviceID << ", location " << d.Location
           << ", generation " << (d.Generation == Generation_1_5 ? "1.5" : "1.0") << "\n";
      auto pair = [&](const char* role, bool connected, const TDeviceNamePath& p) {
        out_ << "      " << role << ": ";
        if (!connected) {
          out_ << "not connected\n";
          return;
        }
        out_ << Narrow(p.FriendlyName) << "\n        " << Narrow(p.DevicePath) << "\n";
      };
      pair("colour", d.ColorConnected, d.ColorDevice);
      pair("depth", d.DepthConnected, d.DepthDevice);
      pair("firmware commands", d.HWMonitorConnected, d.HWMonitorDevice);
      if (chosen < 0 && d.ColorConnected && d.DepthConnected && d.HWMonitorConnected) chosen = i;
    }
    if (chosen < 0) return Fail("no camera has all three interfaces");
    details_ = list[static_cast<size_t>(chosen)];
    listed_ = true;
    out_ << "Using camera [" << chosen << "]\n";
    return true;
  }

  // The camera slot as the device manager fills it: the device record, the firmware error
  // mapper and GVD layout of the camera's generation, the stream handler, then the hardware layer
  // bound to the camera's device id.
  bool OpenSlot() {
    auto slot = std::make_unique<CameraObject>(&details_);
    camera_ = slot.get();
    manager_->PlaceCamera(kCameraIndex, std::move(slot));
    camera_->m_fwErrorCodeMapper = MakeOwned(new FWErrorCodeMapper(details_.Generation));
    sink_ = new ProbeStreamSink(manager_);
    camera_->m_streamHandler = MakeOwned<StreamSink>(sink_);
    camera_->m_gvdLayout = MakeOwned(new GvdLayout);
    if (!camera_->m_gvdLayout->LoadFromCommandsXml(details_.Generation)) {
      return Fail("loading the GVD layout of the camera's generation");
    }
    camera_->m_hal = manager_->CreateHal(kCameraIndex);
    hal_ = camera_->m_hal.get();
    if (!hal_) return Fail("the hardware-layer factory made no layer for the camera");
    const TZANTO_STATUS status = hal_->UpdateDeviceId(camera_->m_deviceDetails->DeviceID);
    if (status != zantoSuccess) return Fail("binding the firmware command channel", status);
    return true;
  }

  bool ShowVersions() {
    FWRevisionInfo fw{};
    HWRevisionInfo hw{};
    TZANTO_STATUS status = hal_->GetFWData(fw, hw);
    if (status != zantoSuccess) return Fail("reading the firmware and hardware revision", status);
    char line[160];
    std::snprintf(line, sizeof(line),
                  "Firmware %d.%d.%d.%d, module serial %012" PRIX64 ", ASIC version 0x%08X\n",
                  fw.major, fw.minor, fw.patch, fw.build, fw.moduleSerial >> 16, fw.asicVersion);
    out_ << line;
    std::snprintf(line, sizeof(line), "Hardware type %d, OEM id %d\n", hw.hwType, hw.oemId);
    out_ << line;

    const GvdLayout& layout = *camera_->m_gvdLayout;
    std::vector<char> record(static_cast<size_t>(layout.TotalSize()) + 1);
    status = hal_->GetGVD(static_cast<unsigned int>(layout.TotalSize()), record.data());
    if (status != zantoSuccess) return Fail("reading the GVD record", status);
    std::vector<char> text(GvdLayout::kMaxTextChars + 1);
    if (!layout.ToString(reinterpret_cast<const unsigned char*>(record.data()), text.data())) {
      return Fail("formatting the GVD record");
    }
    out_ << "GVD record:\n";
    std::string all(text.data());
    for (size_t at = 0; at < all.size();) {
      size_t end = all.find('\n', at);
      if (end == std::string::npos) end = all.size();
      out_ << "  " << all.substr(at, end - at) << "\n";
      at = end + 1;
    }
    return true;
  }

  bool ShowTemperatures() {
    TemperatureData t{};
    const TZANTO_STATUS status = hal_->ReadTemperatures(t);
    if (status != zantoSuccess) return Fail("reading the temperatures", status);
    char line[120];
    std::snprintf(line, sizeof(line), "Temperatures: MEMS %.1f C, IR %.1f C\n", t.memsTemperature,
                  t.irTemperature);
    out_ << line;
    return true;
  }

  bool OpenAndConfigure() {
    TZANTO_STATUS status = hal_->InitCamera(StreamType_ColorAndDepth);
    if (status != zantoSuccess && status != zantoCameraAlreadyInitialized)
      return Fail("opening the camera", status);
    opened_ = true;
    sink_->SetProfiles(kColorResolution, kDepthResolution);
    if ((status = hal_->SetColorStream(HW_YUY, kColorResolution, kColorFps)) != zantoSuccess) {
      return Fail("setting the colour stream", status);
    }
    if ((status = hal_->ActivateCurrentHwColorConfiguration()) != zantoSuccess) {
      return Fail("activating the colour configuration", status);
    }
    if ((status = hal_->SetDepthStream(HW_ZI, kDepthResolution, kDepthFps)) != zantoSuccess) {
      return Fail("setting the depth stream", status);
    }
    if ((status = hal_->ActivateCurrentHwDepthConfiguration()) != zantoSuccess) {
      return Fail("activating the depth configuration", status);
    }
    return true;
  }

  // A property of each place the query chain reaches: the colour video controls, the depth
  // extension unit and the stored intrinsics of the current depth resolution.
  bool ShowProperties() {
    out_ << "Properties:\n";
    struct Shown {
      Property property;
      const char* label;
    };
    for (const Shown& shown :
         {Shown{ZANTO_PROPERTY_COLOR_GAIN, "colour gain"},
          Shown{ZANTO_PROPERTY_MF_LASER_POWER, "laser power"},
          Shown{ZANTO_PROPERTY_DEPTH_FOCAL_LENGTH_IN_PIXELS_X, "depth focal length x (px)"}}) {
      const Property p = shown.property;
      float value = 0;
      TZANTO_STATUS status = hal_->QueryProperty(p, value);
      if (status != zantoSuccess) return Fail(std::string("querying the ") + shown.label, status);
      RangeF32 range{};
      float step = 0;
      float defaultValue = 0;
      bool autoCapable = false;
      status = hal_->QueryPropertyInfo(p, range, step, defaultValue, autoCapable);
      if (status != zantoSuccess)
        return Fail(std::string("querying the range of the ") + shown.label, status);
      char line[200];
      std::snprintf(line, sizeof(line), "  %-26s %g (range %g..%g, step %g, default %g%s)\n",
                    shown.label, value, range.min, range.max, step, defaultValue,
                    autoCapable ? ", auto capable" : "");
      out_ << line;
    }
    return true;
  }

  bool Stream() {
    sink_->SetStreaming(true, true);
    TZANTO_STATUS status = hal_->StartColorStream();
    if (status != zantoSuccess) return Fail("starting the colour stream", status);
    status = hal_->StartDepthStream();
    if (status != zantoSuccess) return Fail("starting the depth stream", status);
    const uint64_t askedDepth = static_cast<uint64_t>(options_.streamMs) * kDepthFps / 1000;
    const uint64_t askedColor = static_cast<uint64_t>(options_.streamMs) * kColorFps / 1000;
    Sleep(static_cast<DWORD>(options_.streamMs));
    // Start-up takes a moment: the frames asked for may come a little after the time asked for.
    constexpr int kPollMs = 10;
    for (int waited = 0; waited < kStreamGraceMs && (sink_->Frames(CamType_Depth) < askedDepth ||
                                                     sink_->Frames(CamType_Color) < askedColor);
         waited += kPollMs) {
      Sleep(kPollMs);
    }
    const TZANTO_STATUS colorStop = hal_->StopColorStream();
    const TZANTO_STATUS depthStop = hal_->StopDepthStream();
    sink_->SetStreaming(false, false);
    if (colorStop != zantoSuccess) return Fail("stopping the colour stream", colorStop);
    if (depthStop != zantoSuccess) return Fail("stopping the depth stream", depthStop);

    std::vector<StreamSummary> streams = sink_->Summarise();
    for (StreamSummary& s : streams) s.asked = s.name == "colour" ? askedColor : askedDepth;
    if (summary_) summary_->streams = streams;
    out_ << "Streamed for " << options_.streamMs
         << " ms (colour YUY2; depth and infrared together as Z+I frames):\n";
    bool ok = true;
    for (const StreamSummary& s : streams) {
      char line[200];
      std::snprintf(line, sizeof(line),
                    "  %-8s %dx%d: %" PRIu64 " frames, time stamps span %.3f s%s\n", s.name.c_str(),
                    s.width, s.height, s.frames, static_cast<double>(s.spanUs) / 1e6,
                    s.clockWraps ? " (across a wrap of the camera clock)" : "");
      out_ << line;
      if (s.frames == 0) {
        ok = Fail("no " + s.name + " frame arrived");
      } else if (s.frames < s.asked) {
        ok = Fail("only " + std::to_string(s.frames) + " of " + std::to_string(s.asked) + " " +
                  s.name + " frames arrived (asked for " + std::to_string(options_.streamMs) +
                  " ms at " + std::to_string(s.name == "colour" ? kColorFps : kDepthFps) +
                  " frames per second)");
      }
      if (!s.ordered) ok = Fail("the " + s.name + " time stamps went back");
    }
    for (TCamType part : {CamType_Depth, CamType_Color}) {
      const StreamSummary& s = streams[part == CamType_Color ? 2 : 0];
      if (s.failures)
        ok = Fail(std::to_string(s.failures) + " failed " +
                  (part == CamType_Color ? "colour" : "depth") + " samples, last status " +
                  StatusText(sink_->LastFailure(part)));
      if (int dropped = sink_->Dropped(part)) {
        out_ << "  " << (part == CamType_Color ? "colour" : "depth")
             << " frames dropped: " << dropped << "\n";
      }
    }
    return ok;
  }

  bool Close() {
    const TZANTO_STATUS status = hal_->CloseCamera(true);
    ReleaseParts();
    if (status != zantoSuccess) return Fail("closing the camera", status);
    out_ << "Camera closed\n";
    return true;
  }

  // What the stream layer does once a close has returned.
  void ReleaseParts() {
    opened_ = false;
    camera_->MarkNotInUse(CamType_Color);
    camera_->MarkNotInUse(CamType_Depth);
  }

  // Also after a failure: the parts close, the slot and the manager go, in the library's order.
  void Teardown() {
    if (hal_ && opened_) {
      sink_->SetStreaming(false, false);
      hal_->StopColorStream();
      hal_->StopDepthStream();
      hal_->CloseCamera(true);
      ReleaseParts();
    }
    if (manager_) {
      Manager::DeleteInstance();
      manager_ = nullptr;
    }
    Manager::SetHalFactory(nullptr);
    if (comInitialised_) CoUninitialize();
    comInitialised_ = false;
  }

  const Options& options_;
  std::ostream& out_;
  std::ostream& err_;
  Summary* summary_;
  bool comInitialised_ = false;
  Manager* manager_ = nullptr;
  TZANTODeviceDetails details_;
  CameraObject* camera_ = nullptr;    // owned by the manager
  CompositeZANTOHal* hal_ = nullptr;  // owned by the camera slot
  ProbeStreamSink* sink_ = nullptr;   // owned by the camera slot
  bool opened_ = false;
  bool listed_ = false;  // details_ holds the camera in use
};

}  // namespace

int Run(const Options& options, std::ostream& out, std::ostream& err, Summary* summary) {
  bool ok = false;
  {
    Flow flow(options, out, err, summary);
    ok = flow.Run();
  }
  out.flush();
  return ok ? 0 : 1;
}

}  // namespace zanto_probe
