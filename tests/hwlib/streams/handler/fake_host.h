// Doubles for the stream layer's tests: a hardware layer that records what the stream handler
// asks of it and answers as configured, and a camera slot (StreamHost) with a real camera mutex,
// in-use flags and a synchronised-stream factory that makes a plain pair stream.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "hwlib/hal/utility/composite_hal.h"
#include "hwlib/hal/utility/file_system_hal.h"
#include "hwlib/hal/video/media_foundation_hal.h"
#include "hwlib/hal/utility/utility_hal.h"
#include "hwlib/hal/command/winusb_hal.h"
#include "hwlib/streams/handler/stream.h"
#include "hwlib/streams/handler/stream_host.h"
#include "hwlib/streams/handler/streams_handler_fsm.h"
#include "tests/hwlib/streams/handler/fake_properties.h"
#include "tests/support/host_fakes.h"

namespace streamtest {

using namespace Zanto;

// Stands in for the camera slot and the hardware under the stream handler, so handler tests need
// no device. The handler reaches the fake hardware layer through FakeHost::Hal(); the stream calls
// go into an ordered log of strings, and many return a status the test can preset. Property and
// mode calls go to a FakeProperties member instead, which keeps its own log of writes. The base
// class is built from four null layers, so only the methods overridden here have something behind
// them. FakeHost answers from public fields, counts several of the calls it receives and builds
// the pair stream on request.
class FakeHal : public CompositeZANTOHal {
 public:
  FakeHal()
      : CompositeZANTOHal(std::unique_ptr<WinUsbHal>(), std::unique_ptr<MediaFoundationHal>(),
                          std::unique_ptr<FileSystemHal>(), std::unique_ptr<UtilityHal>()) {}

  // The type is logged as its enum number, so the text a test expects depends on the enum's
  // numeric values.
  TZANTO_STATUS InitCamera(TStreamType type) override {
    return Record("InitCamera " + std::to_string(type), initResult);
  }
  // Has its own log text and its own result, so a test can make one overload fail while the other
  // still succeeds.
  TZANTO_STATUS InitCamera() override { return Record("InitCamera all", initAllResult); }
  TZANTO_STATUS CloseCamera(TStreamType type, bool timer) override {
    return Record("CloseCamera " + std::to_string(type) + " " + std::to_string(timer), closeResult);
  }
  // The version numbers are filled in even when fwResult is a failure. The hardware record is left
  // as the caller passed it.
  TZANTO_STATUS GetFWData(FWRevisionInfo& fw, HWRevisionInfo&) override {
    fw.major = fwMajor;
    fw.minor = fwMinor;
    return Record("GetFWData", fwResult);
  }
  TZANTO_STATUS EnableTimeStamp(bool color, bool depth) override {
    return Record("EnableTimeStamp " + std::to_string(color) + " " + std::to_string(depth),
                  timeStampResult);
  }
  // configureResult is shared with SetDepthStream, so a preset failure hits whichever of the two
  // is called first. The two start calls share startResult in the same way.
  TZANTO_STATUS SetColorStream(TCameraOutputType type, TSurfaceResolution res, int fps) override {
    return Record("SetColorStream " + std::to_string(type) + " " + std::to_string(res) + " " +
                      std::to_string(fps),
                  configureResult);
  }
  TZANTO_STATUS SetDepthStream(TCameraOutputType type, TSurfaceResolution res, int fps) override {
    return Record("SetDepthStream " + std::to_string(type) + " " + std::to_string(res) + " " +
                      std::to_string(fps),
                  configureResult);
  }
  // No result field stands behind this call or its depth twin, so a test cannot make the
  // activation step fail.
  TZANTO_STATUS ActivateCurrentHwColorConfiguration() override {
    return Record("ActivateColor", zantoSuccess);
  }
  TZANTO_STATUS ActivateCurrentHwDepthConfiguration() override {
    return Record("ActivateDepth", zantoSuccess);
  }
  TZANTO_STATUS StartColorStream() override { return Record("StartColor", startResult); }
  TZANTO_STATUS StartDepthStream() override { return Record("StartDepth", startResult); }
  // Reports this layer's irLem and leaves a log entry. FakeHost::lem is a separate flag, answered
  // without a log entry, so a test that needs both to agree must set both.
  TZANTO_STATUS GetIRLEM(bool& on) override {
    on = irLem;
    return Record("GetIRLEM", zantoSuccess);
  }
  TZANTO_STATUS DisableExposurePriorityForSyncMode() override {
    return Record("DisableExposurePriority", exposureResult);
  }

  // The controls and modes (fake_properties.h); their calls are not recorded among the calls.
  bool IsPropertySupported(Property p) override { return props.IsSupported(p); }
  // The motion/range trade-off the relative-infrared processor reads, unless the control table
  // offers it.
  TZANTO_STATUS QueryProperty(Property p, float& value) override {
    // Offers looks for an entry in the table, while IsSupported goes by a fixed set of numbers.
    // Once a test adds an entry for this property, the entry's value and status replace
    // motionVsRange.
    if (p == ZANTO_PROPERTY_MF_MOTION_VS_RANGE_TRADE && !props.Offers(p)) {
      value = motionVsRange;
      return zantoSuccess;
    }
    return props.Query(p, value);
  }
  TZANTO_STATUS QueryPropertyAuto(Property p, bool& isAuto, float& value) override {
    return props.QueryAuto(p, isAuto, value);
  }
  TZANTO_STATUS QueryPropertyInfo(Property p, RangeF32& range, float& step, float& def,
                                  bool& autoCapable) override {
    return props.Info(p, range, step, def, autoCapable);
  }
  TZANTO_STATUS SetProperty(Property p, float value) override { return props.Set(p, value); }
  TZANTO_STATUS SetPropertyAuto(Property p, bool isAuto, float value) override {
    return props.SetAuto(p, isAuto, value);
  }
  int GetNumberOfCameraProfiles() override { return props.Count(); }
  TZANTO_STATUS GetListOfCameraProfiles(TZANTOCameraProfile* list) override {
    // This overload is given no capacity, so it passes the full mode count: the caller's array
    // must have room for all the modes.
    return props.List(list, props.ModeCount());
  }
  TZANTO_STATUS GetListOfCameraProfiles(TZANTOCameraProfile* list, int capacity) override {
    return props.List(list, capacity);
  }

  // Calls since the last Take(), in order.
  std::vector<std::string> Take() { return calls.Take(); }
  size_t Count(const std::string& call) { return calls.Count(call); }

  FakeProperties props;
  TZANTO_STATUS initResult = zantoSuccess;
  TZANTO_STATUS initAllResult = zantoSuccess;
  TZANTO_STATUS closeResult = zantoSuccess;
  TZANTO_STATUS fwResult = zantoSuccess;
  TZANTO_STATUS timeStampResult = zantoSuccess;
  TZANTO_STATUS configureResult = zantoSuccess;
  TZANTO_STATUS startResult = zantoSuccess;
  TZANTO_STATUS exposureResult = zantoSuccess;
  int fwMajor = 3;
  int fwMinor = 0;
  bool irLem = false;
  float motionVsRange = 0;

 private:
  TZANTO_STATUS Record(const std::string& call, TZANTO_STATUS result) {
    return calls.Record(call, result);
  }
  tstest::CallLog calls;
};

// A synchronised pair as far as the handler sees it: a stream of type 2 with its own pool.
class PairStream : public Stream {
 public:
  // The pool is allocated in the constructor body, once the base holds the setup. A constructor
  // cannot return a status, so the outcome is kept in m_allocationStatus.
  PairStream(const StreamSetup& setup, StreamHost& host) : Stream(setup, host) {
    m_allocationStatus = AllocateStreamWrapperMemory();
  }
  // Replaces the base class's handling with a counter, which a test can read through
  // FakeHost::lastPair.
  void OnRegistered() override { ++registered; }
  int registered = 0;
};

class FakeHost : public StreamHost {
 public:
  std::recursive_mutex& CameraMutex() override { return cameraMutex; }
  void WaitUntilNotInUse(int part) override { parts.WaitUntilNotInUse(part); }
  void MarkInUse(int part) override { parts.MarkInUse(part); }
  void MarkNotInUse(int part) override { parts.MarkNotInUse(part); }
  bool IsInUse(int part) override { return parts.IsInUse(part); }
  CompositeZANTOHal* Hal() override { return hal.get(); }
  TZANTOGeneration Generation() override { return generation; }
  // Every part other than colour is answered with depthConnected.
  bool PartConnected(TCamType part) override {
    return part == CamType_Color ? colorConnected : depthConnected;
  }
  // The calibration flag answers this call and LoadCalibrationFromCamera alike; the two counters
  // show which of them the handler used, and how often.
  bool StartThermalLoop() override {
    ++thermalLoops;
    return calibration;
  }
  bool LoadCalibrationFromCamera() override {
    ++calibrationLoads;
    return calibration;
  }
  void SetCalibrationAvailable() override { calibrationAvailable = true; }
  void SetColorImageSize(int w, int h) override { colorSize = {w, h}; }
  void SetDepthImageSize(int w, int h) override { depthSize = {w, h}; }
  void SignalDepthStarted() override { ++depthStarted; }
  Projection* GetProjection() override { return projection; }
  bool IrLem() override { return lem; }
  int DynamicFps() override { return dynamicFps; }
  // The caller owns the new stream. The call succeeds even if the pair's pool could not be
  // allocated, as that status stays inside the stream object.
  TZANTO_STATUS CreateSyncStream(const StreamSetup& setup,
                                 std::unique_ptr<Stream>& stream) override {
    auto pair = std::make_unique<PairStream>(setup, *this);
    lastPair = pair.get();
    stream = std::move(pair);
    return zantoSuccess;
  }

  // Hal() lends out this pointer, so resetting the field makes Hal() return null.
  std::unique_ptr<FakeHal> hal = std::make_unique<FakeHal>();
  // Recursive, so a thread that already holds it can lock it again on a nested call.
  std::recursive_mutex cameraMutex;
  TZANTOGeneration generation = Generation_1_5;
  bool colorConnected = true;
  bool depthConnected = true;
  bool calibration = true;
  // Turned on by SetCalibrationAvailable and never turned off here. It records what the handler
  // announced, whereas calibration is the answer the handler is given.
  bool calibrationAvailable = false;
  int thermalLoops = 0;
  int calibrationLoads = 0;
  int depthStarted = 0;
  std::pair<int, int> colorSize{0, 0};
  std::pair<int, int> depthSize{0, 0};
  // Borrowed from the stream handed out last: it dangles once that stream is destroyed, and a
  // further CreateSyncStream call replaces it.
  PairStream* lastPair = nullptr;
  Projection* projection = nullptr;  // borrowed
  bool lem = false;
  int dynamicFps = 0;

 private:
  // Built with cameraMutex, which is declared above it and is therefore constructed earlier and
  // destroyed later.
  tstest::PartsInUse parts{cameraMutex};
};

// Profiles used across the tests.
inline TZANTOStreamProfile ColorProfile(TSurfaceResolution res = Res_640x480, int fps = 30,
                                        TColorFormat format = ColorFormat_YUY2) {
  TZANTOStreamProfile p;
  p.streamType = StreamType_Color;
  p.colorResolution = res;
  p.colorFormat = format;
  p.fps = fps;
  return p;
}
// The colour resolution and format are not assigned here, so a caller that needs them must set
// them on the returned copy, as PairProfile does.
inline TZANTOStreamProfile DepthProfile(TSurfaceResolution res = Res_640x480, int fps = 30,
                                        TDepthFormat format = DepthFormat_Z,
                                        TIntensityAdditionType ir = IntensityAddition_None) {
  TZANTOStreamProfile p;
  p.streamType = StreamType_Depth;
  p.depthResolution = res;
  p.depthFormat = format;
  p.intensityAddition = ir;
  p.fps = fps;
  return p;
}
// Starts from the depth defaults and then overwrites the stream type, so both images are 640x480
// and share the single rate of 30.
inline TZANTOStreamProfile PairProfile() {
  TZANTOStreamProfile p = DepthProfile();
  p.streamType = StreamType_ColorAndDepth;
  p.colorResolution = Res_640x480;
  p.colorFormat = ColorFormat_YUY2;
  return p;
}

}  // namespace streamtest
