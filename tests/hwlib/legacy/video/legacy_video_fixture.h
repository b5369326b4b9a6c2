// A simulated camera in this process, the camera slot's side of the media layer as a double
// (MediaContext: the camera objects with their mutex and in-use protocol, the projection, the
// firmware revision, the events) and a stream sink that records what reaches it, for the older
// library's media-layer tests.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "camsim/simulator.h"
#include "hwlib/legacy/video/media_context.h"
#include "hwlib/legacy/video/media_foundation_hal.h"
#include "hwlib/legacy/video/stream_sink.h"
#include "tests/platform/mf/video_test_helpers.h"
#include "tests/support/event_recorder.h"

namespace legacyvideo {

inline constexpr const char* kVideoClass = "{E5323777-F976-4F5B-9B55-B94699C46E44}";
inline constexpr int kColorFunction = 0;
inline constexpr int kDepthFunction = 2;

// Real-time poll for state another thread changes.
using tstest::Eventually;

class RecordingSink : public StreamSink {
 public:
  void OnColorSample(const VideoSample&) override { ++colorSamples; }
  void OnDepthSample(const VideoSample&) override { ++depthSamples; }
  bool IsColorStreaming() override { return colorStreaming.load(); }
  bool IsDepthStreaming() override { return depthStreaming.load(); }
  TZANTO_STATUS IsColorProfileAvailableToUser(TColorFormat format) override {
    return format == ColorFormat_INV_RAW16 ? zantoSupporedInInternalBuildOnly : zantoSuccess;
  }
  TZANTO_STATUS IsDepthProfileAvailableToUser(TDepthFormat) override { return zantoSuccess; }
  void CountDroppedFrame(TCamType) override {}
  TZANTO_STATUS GetDepthStreamProfile(TZANTOStreamProfile& profile) override {
    if (!depthProfile) return zantoFailure;
    profile = *depthProfile;
    return zantoSuccess;
  }
  TZANTO_STATUS GetColorStreamProfile(TZANTOStreamProfile& profile) override {
    if (!colorProfile) return zantoFailure;
    profile = *colorProfile;
    return zantoSuccess;
  }
  std::optional<TZANTOStreamProfile> depthProfile;  // none: no depth stream runs
  std::optional<TZANTOStreamProfile> colorProfile;  // none: no colour stream runs

  std::atomic<int> colorSamples{0};
  std::atomic<int> depthSamples{0};
  std::atomic<bool> colorStreaming{false};
  std::atomic<bool> depthStreaming{false};
};

// The camera objects of one slot as the device manager keeps them, reduced to what the media
// layer uses.
class FakeCameraObjects : public MediaContext {
 public:
  bool CameraObjectExists() override { return exists.load(); }
  bool GetDeviceDetails(TZANTODeviceDetails& out) override {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!exists) return false;
    out = details;
    return true;
  }
  // Whether the device list shows the part, changed while the media layer may be reading it.
  void SetListed(TCamType part, bool listed) {
    std::lock_guard<std::mutex> lock(m_mutex);
    (part == CamType_Color ? details.ColorConnected : details.DepthConnected) = listed;
  }
  void LockCamera() override { cameraMutex.lock(); }
  void UnlockCamera() override { cameraMutex.unlock(); }
  void MarkInUse(TStreamType type) override {
    std::lock_guard<std::recursive_mutex> camera(cameraMutex);
    std::lock_guard<std::mutex> lock(m_mutex);
    if (type != StreamType_Depth) colorInUse = true;
    if (type != StreamType_Color) depthInUse = true;
  }
  // What the stream state machine does when its close sequence ends.
  void MarkNotInUse(TCamType part) {
    std::lock_guard<std::mutex> lock(m_mutex);
    (part == CamType_Color ? colorInUse : depthInUse) = false;
    m_changed.notify_all();
  }
  bool InUse(TCamType part) {
    std::lock_guard<std::mutex> lock(m_mutex);
    return part == CamType_Color ? colorInUse : depthInUse;
  }
  bool LockCameraWhenPartFree(TCamType part) override {
    if (!exists) return false;
    for (;;) {
      cameraMutex.lock();
      {
        std::unique_lock<std::mutex> lock(m_mutex);
        const bool& inUse = part == CamType_Color ? colorInUse : depthInUse;
        if (!inUse) return true;
        cameraMutex.unlock();
        ++partWaits;
        m_changed.wait(lock, [&] { return !inUse; });
      }
    }
  }
  bool AcquireCamera() override {
    if (!exists) return false;
    ++acquired;
    return true;
  }
  void ReleaseCamera() override { ++released; }
  bool ProjectionHasCalibration() override { return calibrated; }
  TZANTO_STATUS QueryProjectionProperty(Property property, float& value) override {
    if (property != ZANTO_PROPERTY_DEPTH_UNDISTORTED_FOCAL_LENGTH_X) return zantoNotImplemented;
    value = 475.5f;
    return zantoSuccess;
  }
  TZANTO_STATUS GetFWData(FWRevisionInfo& firmware, HWRevisionInfo&) override {
    if (firmwareMajor < 0) return zantoFailure;
    firmware.major = firmwareMajor;
    firmware.minor = firmwareMinor;
    return zantoSuccess;
  }
  TZANTO_STATUS RaiseEvent(const TZANTOEventDetails& event) override {
    std::lock_guard<std::mutex> lock(m_mutex);
    events.push_back({event.EventType, event.HWErrorCategory, event.Reserved2});
    m_changed.notify_all();
    return zantoSuccess;
  }
  StreamSink* GetStreamSink() override { return sink; }

  struct Event {
    int type;
    int category;
    int reserved2;
  };
  std::vector<Event> Events() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return events;
  }

  std::atomic<bool> exists{true};
  TZANTODeviceDetails details;  // set before the layer uses it
  std::recursive_mutex cameraMutex;
  bool calibrated = false;
  int firmwareMajor = 2, firmwareMinor = 32;
  StreamSink* sink = nullptr;
  std::atomic<int> acquired{0}, released{0}, partWaits{0};

 private:
  std::mutex m_mutex;  // guards the in-use flags and the events
  std::condition_variable m_changed;
  bool colorInUse = false, depthInUse = false;
  std::vector<Event> events;
};

// A camera of the older generation in camsim with its two video functions listed in the slot's
// details; the media layer is made by each test (MakeHal), so a test may first install the test
// clock.
class MediaLayerFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    camera = sim.AddCamera(0x0A66);
    videotest::SetState(sim, camera, "video.pacing", "off");
    for (const auto& r : sim.model().Interfaces()) {
      if (r.camera != camera || r.classGuid != kVideoClass) continue;
      auto& pair = r.interfaceNumber == kColorFunction ? objects.details.ColorDevice
                                                       : objects.details.DepthDevice;
      CopyBoundedText(pair.FriendlyName, platform::Utf8ToUtf16(r.friendlyName).c_str(),
                      kDeviceTextChars);
      CopyBoundedText(pair.DevicePath, platform::Utf8ToUtf16(r.path).c_str(), kDeviceTextChars);
      (r.interfaceNumber == kColorFunction ? objects.details.ColorConnected
                                           : objects.details.DepthConnected) = true;
    }
    objects.sink = &sink;
  }
  void TearDown() override {
    videotest::ClearVideoFaults(camera);
    objects.MarkNotInUse(CamType_Color);
    objects.MarkNotInUse(CamType_Depth);
    hal.reset();
  }
  void MakeHal(int cameraIndex = 0) {
    hal = std::make_unique<MediaFoundationHal>(cameraIndex, &objects);
  }

  camsim::Simulator sim;
  std::string camera;
  RecordingSink sink;
  FakeCameraObjects objects;
  std::unique_ptr<MediaFoundationHal> hal;
};

}  // namespace legacyvideo
