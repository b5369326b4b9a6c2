// The projection's thermal loop in the older library's slots, on the test clock: opening depth
// starts it for the slot's (thermal) projection, depth starting to stream wakes it, it corrects
// the depth intrinsics for camsim's warmed-up temperatures and sends the coefficients of the
// running resolution, and it ends with its slot or with the slot's streams.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <vector>

#include "camsim/firmware_activity.h"
#include "camsim/rig.h"
#include "hwlib/legacy/device/slot_streams.h"
#include "hwlib/legacy/device/camera_streams.h"
#include "hwlib/legacy/hal/composite_hal.h"
#include "hwlib/legacy/hal/media_layer.h"
#include "hwlib/legacy/handler/streams_handler_fsm.h"
#include "hwlib/streams/projection/projection.h"
#include "platform/win32/clock.h"
#include "tests/support/event_recorder.h"

namespace {

using namespace Zanto;

// The calibration the camera was made with: camsim's resting temperatures.
constexpr float kCalibrationMems = static_cast<float>(camsim::activity::kRestMemsC);
// After long depth streaming camsim's camera is this warm.
constexpr float kWarmMems =
    static_cast<float>(camsim::activity::kRestMemsC + camsim::activity::kWarmMemsC);
constexpr float kWarmIr =
    static_cast<float>(camsim::activity::kRestIrC + camsim::activity::kWarmIrC);

// The camera as one layer: firmware 3.0, camsim's generation-1.0 calibration table, the
// temperatures it is given, and the coefficient sends it records.
class CameraLayer : public MediaLayer {
 public:
  CameraLayer() : MediaLayer(0, "CameraLayer") {}
  TZANTO_STATUS InitCamera(TStreamType) override { return zantoSuccess; }
  TZANTO_STATUS CloseCamera(TStreamType, bool) override { return zantoSuccess; }
  TZANTO_STATUS SetDepthStream(TCameraOutputType, TSurfaceResolution, int) override {
    return zantoSuccess;
  }
  TZANTO_STATUS ActivateCurrentHwDepthConfiguration() override { return zantoSuccess; }
  TZANTO_STATUS StartDepthStream() override { return zantoSuccess; }
  TZANTO_STATUS EnableTimeStamp(bool, bool) override { return zantoSuccess; }
  TZANTO_STATUS GetIRLEM(bool& on) override {
    on = false;
    return zantoSuccess;
  }
  TZANTO_STATUS GetGVD(TGVDInfo& gvd) override {
    gvd = {};
    gvd.FirmewareVersion[3] = 3;
    return zantoSuccess;
  }
  TZANTO_STATUS GetCalibrationAsRawData(unsigned char* raw, int& size) override {
    const std::vector<uint8_t> table = camsim::rig::CalibrationTable(0);
    std::memcpy(raw, table.data(), table.size());
    size = static_cast<int>(table.size());
    return zantoSuccess;
  }
  TZANTO_STATUS ReadTemperatures(TemperatureData& t) override {
    std::lock_guard<std::mutex> lock(mutex);
    ++reads;
    t = now;
    return zantoSuccess;
  }
  TZANTO_STATUS UpdateAsicCoeficiants(AsicCoefficiants* c, int resolution) override {
    std::lock_guard<std::mutex> lock(mutex);
    sends.push_back({*c, resolution});
    return zantoSuccess;
  }
  int Reads() {
    std::lock_guard<std::mutex> lock(mutex);
    return reads;
  }
  size_t Sends() {
    std::lock_guard<std::mutex> lock(mutex);
    return sends.size();
  }

  std::mutex mutex;
  TemperatureData now{kCalibrationMems, static_cast<float>(camsim::activity::kRestIrC), 0};
  int reads = 0;
  std::vector<std::pair<AsicCoefficiants, int>> sends;
};

// A slot that is alive until told otherwise; parts are never busy.
class Slot : public CameraSlot {
 public:
  Slot() {
    auto layer = std::make_unique<CameraLayer>();
    camera = layer.get();
    std::vector<std::unique_ptr<ZANTOHal>> layers;
    layers.push_back(std::move(layer));
    hal = std::make_unique<CompositeZANTOHal>(0, std::move(layers));
    details.DepthConnected = true;
  }
  int SlotIndex() const override { return 1; }
  std::recursive_mutex& CameraMutex() override { return mutex; }
  void MarkInUse(int) override {}
  void WaitUntilNotInUse(int) override { mutex.lock(); }
  bool IsInUse(int) override { return false; }
  void MarkNotInUse(int) override {}
  CompositeZANTOHal* Hal() override { return hal.get(); }
  bool GetDeviceDetails(TZANTODeviceDetails& out) override {
    out = details;
    return true;
  }
  bool AcquireUser() override {
    if (!alive) return false;
    ++users;
    return true;
  }
  void ReleaseUser() override { --users; }

  std::unique_ptr<CompositeZANTOHal> hal;
  CameraLayer* camera = nullptr;
  TZANTODeviceDetails details;
  std::recursive_mutex mutex;
  std::atomic<bool> alive{true};
  std::atomic<int> users{0};
};

TZANTOStreamProfile DepthZ() {
  TZANTOStreamProfile p{};
  p.streamType = StreamType_Depth;
  p.depthResolution = Res_640x480;
  p.depthFormat = DepthFormat_Z;
  p.fps = 30;
  return p;
}

void OnFrame(TZANTOStreamWrapper*) {}

class LegacyThermalLoop : public testing::Test {
 protected:
  void SetUp() override {
    platform::SetClock(&clock);
    streams = MakeSlotStreams(slot);
    projection = streams->GetProjection();
    ASSERT_NE(projection, nullptr);
  }
  void TearDown() override {
    streams.reset();
    platform::SetClock(nullptr);
  }
  // Opens depth (which starts the loop) and lets it stream.
  void StreamDepth() {
    ASSERT_EQ(streams->InitCamera(StreamType_Depth), zantoSuccess);
    int handle = 0;
    ASSERT_EQ(streams->RegisterStream(&OnFrame, nullptr, nullptr, nullptr, DepthZ(), handle),
              zantoSuccess);
    ASSERT_EQ(streams->GetFrame(handle), zantoSuccess);
    ASSERT_EQ(HandlerOf(streams.get())->GetState(), StreamsHandlerFSM::kDepthStreaming);
  }
  template <class Done>
  static bool Eventually(Done done) {
    return tstest::Eventually(done, 5000, 1);
  }

  platform::TestClock clock;
  Slot slot;
  std::unique_ptr<CameraStreams> streams;
  Projection* projection = nullptr;
};

TEST_F(LegacyThermalLoop, DepthStartingWakesTheLoopWhichCorrectsTheIntrinsics) {
  slot.camera->now = {kWarmMems, kWarmIr, 0};
  StreamDepth();
  EXPECT_TRUE(projection->thermal());
  EXPECT_TRUE(projection->ThermalThreadRunning());
  EXPECT_TRUE(streams->ProjectionHasCalibration());
  TemperatureData reference{};
  IRThermalLoopParams params;
  ASSERT_EQ(projection->GetThermalData(reference, params), zantoSuccess);
  EXPECT_EQ(reference.memsTemperature, kCalibrationMems);  // from the table's tester data
  EXPECT_EQ(params.enabled, 1.0f);  // camsim's table (0x0A14, 1.4) is made for the model

  // The depth-started event woke the loop at once: no time has passed on the clock.
  ASSERT_TRUE(Eventually([&] { return slot.camera->Sends() == 1; }));
  EXPECT_EQ(slot.camera->Reads(), 1);
  EXPECT_EQ(slot.camera->sends[0].second, Res_640x480);
  const float* loaded = camsim::rig::Parameters().data();
  const TCalibrationParameters now = projection->CurrentParams();
  const float slope = -0.0036969881f * loaded[1] + 0.0058092391f;
  EXPECT_EQ(now.p[1], static_cast<float>(slope * (kWarmMems - kCalibrationMems) + loaded[1]));
  EXPECT_NE(now.p[5], loaded[5]);
  AsicCoefficiants expected{};
  thermal::ComputeAsicCoefficients(now.p, true, 640, 480, expected);
  EXPECT_EQ(std::memcmp(&expected, &slot.camera->sends[0].first, sizeof(expected)), 0);
  // The importer's focal length follows the corrected set.
  float fx = 0;
  ASSERT_EQ(streams->QueryProjectionProperty(ZANTO_PROPERTY_DEPTH_UNDISTORTED_FOCAL_LENGTH_X, fx),
            zantoSuccess);
  EXPECT_FLOAT_EQ(fx, 640 * now.p[1] / 2);
  EXPECT_TRUE(Eventually([&] { return slot.users == 0; }));
}

TEST_F(LegacyThermalLoop, WithoutDepthStreamingNothingIsRead) {
  ASSERT_EQ(streams->InitCamera(StreamType_Depth), zantoSuccess);
  ASSERT_TRUE(projection->ThermalThreadRunning());
  ASSERT_TRUE(clock.WaitForPendingWaits(1));
  clock.Advance(2000);
  ASSERT_TRUE(clock.WaitForPendingWaits(1));
  EXPECT_EQ(slot.camera->Reads(), 0);
}

TEST_F(LegacyThermalLoop, TheLoopEndsWithItsSlot) {
  StreamDepth();
  ASSERT_TRUE(Eventually([&] { return slot.camera->Sends() == 1; }));
  slot.alive = false;
  ASSERT_TRUE(clock.WaitForPendingWaits(1));
  clock.Advance(10000);
  EXPECT_TRUE(Eventually([&] { return !projection->ThermalThreadRunning(); }));
  EXPECT_EQ(slot.users, 0);
}

TEST_F(LegacyThermalLoop, TheLoopEndsWithTheSlotsStreams) {
  StreamDepth();
  ASSERT_TRUE(projection->ThermalThreadRunning());
  ASSERT_TRUE(clock.WaitForPendingWaits(1));
  streams.reset();  // stops the loop, which waits on the clock, without time passing
  EXPECT_EQ(slot.users, 0);
}

TEST(LegacyThermalLoopStart, OnlyAThermalProjectionStartsTheLoop) {
  platform::TestClock clock;
  platform::SetClock(&clock);
  Slot slot;
  for (bool thermal : {false, true}) {
    Projection projection(1, thermal);
    projection.SetHalSource([&] { return slot.hal.get(); });
    EXPECT_TRUE(projection.StartThermalLoop());
    EXPECT_TRUE(projection.IsValid());
    EXPECT_EQ(projection.ThermalThreadRunning(), thermal);
  }
  platform::SetClock(nullptr);
}

}  // namespace
