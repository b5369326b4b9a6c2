// Doubles for the synchronised-stream tests: the stream layer's fake hardware layer with the sync
// commands (sync mode, depth delay, colour integration time), a camera slot around it, settings
// a test sets, and an importer that records every delivered frame.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <memory>
#include <mutex>
#include <vector>

#include "hwlib/streams/sync/camera_settings_source.h"
#include "platform/win32/paths.h"
#include "tests/hwlib/streams/handler/fake_host.h"

namespace synctest {

using namespace Zanto;

class SyncHal : public streamtest::FakeHal {
 public:
  TZANTO_STATUS EnableSyncMode(bool on) override {
    (on ? syncOn : syncOff).fetch_add(1);
    return syncResult;
  }
  TZANTO_STATUS ReadDepthDelay(long& delay) override {
    reads.fetch_add(1);
    if (delayResult == zantoSuccess) delay = depthDelay.load();
    return delayResult;
  }
  TZANTO_STATUS GetCurrentColorIntegrationTime(unsigned int& time) override {
    integrationReads.fetch_add(1);
    time = integrationTime;
    return zantoSuccess;
  }

  // The camera's settings are not asked of this layer in these tests.
  TZANTO_STATUS QueryProperty(Property, float&) override { return zantoNotSupported; }
  TZANTO_STATUS QueryPropertyAuto(Property, bool&, float&) override { return zantoNotSupported; }

  std::atomic<int> syncOn{0}, syncOff{0}, reads{0}, integrationReads{0};
  std::atomic<long> depthDelay{0};
  TZANTO_STATUS syncResult = zantoSuccess;
  TZANTO_STATUS delayResult = zantoSuccess;
  unsigned int integrationTime = 0;
};

class SyncHost : public streamtest::FakeHost {
 public:
  SyncHost() {
    auto made = std::make_unique<SyncHal>();
    syncHal = made.get();
    hal = std::move(made);
  }
  SyncHal* syncHal;
};

class Settings : public CameraSettingsSource {
 public:
  TZANTO_STATUS QueryProperty(Property property, float& value) override {
    if (!answer) return zantoNotImplemented;
    value = property == ZANTO_PROPERTY_COLOR_EXPOSURE ? exposure : motionRange;
    return zantoSuccess;
  }
  TZANTO_STATUS QueryPropertyAuto(Property, bool& isAuto, float& value) override {
    if (!answer) return zantoNotImplemented;
    isAuto = autoExposure;
    value = exposure;
    return zantoSuccess;
  }
  bool answer = true;
  bool autoExposure = true;
  float exposure = -6;
  float motionRange = 0;
};

// What the importer saw of one delivered frame.
struct Frame {
  TZANTOStreamWrapper* wrapper;
  int64_t depthBufferId, colorBufferId;
  int64_t depthTimeStamp, colorTimeStamp, timeStamp;
  int64_t frameNumber;
  TZANTO_STATUS status;
  bool depthPlane, colorPlane;
};

// Records every frame; releases each at once unless told to keep them.
class Importer {
 public:
  static Importer*& Current() {
    static Importer* current = nullptr;
    return current;
  }
  static void OnImage(TZANTOStreamWrapper* w) {
    Importer* self = Current();
    {
      std::lock_guard<std::mutex> lock(self->mutex);
      self->frames.push_back({w, w->depthBufferId, w->colorBufferId, w->depthTimeStamp,
                              w->colorTimeStamp, w->timeStamp, w->frameNumber, w->status,
                              w->depthImage != nullptr, w->colorImage != nullptr});
    }
    if (!self->keep && self->stream) self->stream->ReleaseStreamWrapper(w);
  }
  Importer() { Current() = this; }
  ~Importer() { Current() = nullptr; }
  std::vector<Frame> Take() {
    std::lock_guard<std::mutex> lock(mutex);
    std::vector<Frame> out;
    out.swap(frames);
    return out;
  }
  size_t Count() {
    std::lock_guard<std::mutex> lock(mutex);
    return frames.size();
  }
  std::mutex mutex;
  std::vector<Frame> frames;
  Stream* stream = nullptr;
  bool keep = false;
};

inline StreamSetup SetupOf(const TZANTOStreamProfile& profile) {
  StreamSetup s;
  s.imageCallback = &Importer::OnImage;
  s.profile = profile;
  s.handle = 7;
  return s;
}

inline TZANTOStreamProfile Pair(TSurfaceResolution res = Res_320x240, int fps = 30) {
  TZANTOStreamProfile p;
  p.streamType = StreamType_ColorAndDepth;
  p.depthResolution = res;
  p.colorResolution = res;
  p.depthFormat = DepthFormat_Z;
  p.colorFormat = ColorFormat_YUY2;
  p.fps = fps;
  return p;
}

// Raw frames of a profile, filled with one byte value.
struct RawFrames {
  explicit RawFrames(size_t colorBytes, size_t depthBytes)
      : color(colorBytes, 0x11), depth(depthBytes, 0x22) {}
  std::vector<unsigned char> color, depth;
};

// config.xml of the current directory, which the library reads before its own copy: the test
// process moves into its own system root first, so parallel tests never share the file.
inline void WriteConfig(const std::string& text) {
  ASSERT_EQ(0, chdir(platform::SystemRoot().c_str()));
  std::ofstream("config.xml") << text;
}
inline void RemoveConfig() { std::remove("config.xml"); }

}  // namespace synctest
