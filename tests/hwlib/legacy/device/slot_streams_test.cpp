// The stream layer a camera slot makes for itself: the slot's stream and property rows reach its
// stream state machine, the media layer's samples come out as frames of the importer, the part
// closes of the messages thread move the state.
#include "hwlib/legacy/device/slot_streams.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "hwlib/hal/video/video_sample.h"
#include "hwlib/legacy/device/camera_streams.h"
#include "hwlib/legacy/hal/composite_hal.h"
#include "hwlib/legacy/hal/media_layer.h"
#include "hwlib/legacy/handler/streams_handler_fsm.h"
#include "hwlib/legacy/video/stream_sink.h"
#include "hwlib/streams/handler/stream_records.h"
#include "hwlib/streams/projection/projection.h"
#include "tests/support/host_fakes.h"

namespace {

// The camera's media layer: every stream call succeeds, one property is known.
class CameraLayer : public MediaLayer {
 public:
  CameraLayer() : MediaLayer(0, "CameraLayer") {}
  // The stream calls between here and GetIRLEM answer success without keeping any state, so the
  // outcomes checked in the tests come from the stream layer above and not from the camera.
  TZANTO_STATUS InitCamera(TStreamType) override { return zantoSuccess; }
  TZANTO_STATUS CloseCamera(TStreamType, bool) override { return zantoSuccess; }
  TZANTO_STATUS SetDepthStream(TCameraOutputType, TSurfaceResolution, int) override {
    return zantoSuccess;
  }
  TZANTO_STATUS SetColorStream(TCameraOutputType, TSurfaceResolution, int) override {
    return zantoSuccess;
  }
  TZANTO_STATUS ActivateCurrentHwDepthConfiguration() override { return zantoSuccess; }
  TZANTO_STATUS StartDepthStream() override { return zantoSuccess; }
  TZANTO_STATUS EnableTimeStamp(bool, bool) override { return zantoSuccess; }
  TZANTO_STATUS GetIRLEM(bool& on) override {
    on = false;
    return zantoSuccess;
  }
  // Laser power reads as 12; a different property gets zantoNotImplemented and value is left as it
  // was. The 12 is what the first test reads back through the streams, which shows that the
  // property row reaches this layer.
  TZANTO_STATUS QueryProperty(Property p, float& value) override {
    if (p != ZANTO_PROPERTY_MF_LASER_POWER) return zantoNotImplemented;
    value = 12;
    return zantoSuccess;
  }
};

// A slot at index 0 whose hardware layer is a composite over one CameraLayer. MakeSlotStreams
// takes the slot by reference, so the slot has to outlive the streams: the fixture owns it, while
// each test holds its streams in a local pointer that goes first.
class FakeSlot : public CameraSlot {
 public:
  FakeSlot() {
    std::vector<std::unique_ptr<ZANTOHal>> layers;
    layers.push_back(std::make_unique<CameraLayer>());
    hal = std::make_unique<CompositeZANTOHal>(0, std::move(layers));
    details.DepthConnected = true;
  }
  int SlotIndex() const override { return 0; }
  std::recursive_mutex& CameraMutex() override { return mutex; }
  void MarkInUse(int part) override { parts.MarkInUse(part); }
  void WaitUntilNotInUse(int part) override { parts.WaitUntilNotInUse(part); }
  bool IsInUse(int part) override { return parts.IsInUse(part); }
  void MarkNotInUse(int part) override { parts.MarkNotInUse(part); }
  CompositeZANTOHal* Hal() override { return hal.get(); }
  bool GetDeviceDetails(TZANTODeviceDetails& out) override {
    out = details;
    return true;
  }
  // Users are neither counted nor refused here, because no test in this file removes the slot
  // while a call is running.
  bool AcquireUser() override { return true; }
  void ReleaseUser() override {}

  std::unique_ptr<CompositeZANTOHal> hal;
  TZANTODeviceDetails details;
  // Declared before parts, which is constructed from it: members are built in declaration order
  // and destroyed in reverse, so the mutex must come first.
  std::recursive_mutex mutex;

 private:
  tstest::PartsInUse parts{mutex};
};

std::vector<unsigned char> g_lastFrame;
// The callback is registered as a plain function pointer, so it hands its result over through a
// global. It copies the pixels, which lets the test compare them after the callback has returned.
void OnFrame(TZANTOStreamWrapper* frame) {
  g_lastFrame.assign(frame->depthImage, frame->depthImage + frame->depthImageSize);
}

// One byte a pixel at 320x240, so a frame is 76800 bytes, the size of the raw buffer the sample
// test sends. The value initialisation zeroes the fields that are not set here.
TZANTOStreamProfile Depth() {
  TZANTOStreamProfile p{};
  p.streamType = StreamType_Depth;
  p.depthResolution = Res_320x240;
  p.depthFormat = DepthFormat_HighFPSIntensity8bpp;
  p.fps = 30;
  return p;
}

class StreamLayerTest : public ::testing::Test {
 protected:
  // The global outlives a test, so it is emptied first; otherwise a frame left by an earlier test
  // could pass for a new one.
  void SetUp() override { g_lastFrame.clear(); }
  FakeSlot slot;
};

TEST_F(StreamLayerTest, SlotsGetAStateMachineAndASink) {
  std::unique_ptr<CameraStreams> streams = MakeSlotStreams(slot);
  ASSERT_NE(nullptr, HandlerOf(streams.get()));
  ASSERT_NE(nullptr, SinkOf(streams.get()));
  EXPECT_EQ(0, HandlerOf(streams.get())->CameraIndex());
  float value = 0;
  EXPECT_EQ(zantoSuccess, streams->QueryProperty(ZANTO_PROPERTY_MF_LASER_POWER, value));
  EXPECT_EQ(12, value);
  ASSERT_NE(nullptr, streams->GetProjection());
  EXPECT_EQ(0, streams->GetProjection()->cameraIndex());
}

TEST_F(StreamLayerTest, SamplesOfTheMediaLayerBecomeFrames) {
  std::unique_ptr<CameraStreams> streams = MakeSlotStreams(slot);
  StreamSink* sink = SinkOf(streams.get());
  int handle = 0;
  ASSERT_EQ(zantoSuccess,
            streams->RegisterStream(&OnFrame, nullptr, nullptr, nullptr, Depth(), handle));
  // Registration alone does not start depth; the first GetFrame on the handle does.
  EXPECT_FALSE(sink->IsDepthStreaming());
  ASSERT_EQ(zantoSuccess, streams->GetFrame(handle));
  EXPECT_TRUE(sink->IsDepthStreaming());

  std::vector<unsigned char> raw(320 * 240);
  // The ramp wraps at 256, so row 1 begins with 320 - 256 = 64 while row 0 begins with 0. The
  // bytes 64 to 67 at the front of the frame therefore prove the repair, as a plain copy would
  // leave 0 to 3.
  for (size_t i = 0; i < raw.size(); ++i) raw[i] = static_cast<unsigned char>(i);
  VideoSample sample{raw.data(),  static_cast<int64_t>(raw.size()), nullptr, 1000, 1000,
                     zantoSuccess};
  // The frame has to be delivered before this call returns, since the checks that follow read it
  // without waiting. The sample only points into raw, which must stay alive until then.
  sink->OnDepthSample(sample);
  ASSERT_EQ(raw.size(), g_lastFrame.size());
  // The 8-bit intensity processor repairs the first four bytes (the camera's embedded data) from
  // the start of row 1 and copies the rest.
  EXPECT_EQ(0, std::memcmp(raw.data() + 320, g_lastFrame.data(), 4));
  EXPECT_EQ(0, std::memcmp(raw.data() + 4, g_lastFrame.data() + 4, raw.size() - 4));

  // The messages thread's part close: depth no longer streams, the stream stays registered.
  slot.MarkInUse(1);
  // Closing the part also clears its in-use mark. The state stays at 1 while the stream is
  // registered and falls to 0 only when the handle is unregistered.
  streams->FinishClose(1);
  EXPECT_EQ(1u, HandlerOf(streams.get())->GetState());
  EXPECT_FALSE(slot.IsInUse(1));
  EXPECT_EQ(zantoSuccess, streams->UnRegisterStream(handle));
  EXPECT_EQ(0u, HandlerOf(streams.get())->GetState());
}

TEST_F(StreamLayerTest, RestrictedAbilitiesOpenAndStayOpen) {
  std::unique_ptr<CameraStreams> streams = MakeSlotStreams(slot);
  StreamSink* sink = SinkOf(streams.get());
  EXPECT_EQ(zantoSupporedInInternalBuildOnly,
            sink->IsDepthProfileAvailableToUser(DepthFormat_ZV08));
  // Asking for the abilities to be switched off is refused. After the call with true, the same
  // sink accepts the ZV08 profile it turned down above, so the change reaches a sink that already
  // exists.
  EXPECT_EQ(zantoNotSupported, streams->SetRestrictedAbilities(false));
  EXPECT_EQ(zantoSuccess, streams->SetRestrictedAbilities(true));
  EXPECT_EQ(zantoSuccess, sink->IsDepthProfileAvailableToUser(DepthFormat_ZV08));
}

}  // namespace
