// The projection's thermal loop on the test clock, over a hardware layer and a slot of its own:
// its start with the calibration-time data, its first wait, the corrections and coefficients at
// the running resolution, the waits and their clamps, failed reads and sends, depth not
// streaming, the model off, its end with its slot or its stop, and readers that never see half of
// a new set.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "hwlib/hal/utility/composite_hal.h"
#include "hwlib/hal/utility/file_system_hal.h"
#include "hwlib/hal/utility/utility_hal.h"
#include "hwlib/hal/command/winusb_hal.h"
#include "hwlib/hal/video/media_foundation_hal.h"
#include "hwlib/streams/projection/projection.h"
#include "hwlib/streams/projection/thermal_host.h"
#include "platform/win32/clock.h"
#include "tests/hwlib/base/log_capture.h"

using namespace Zanto;

namespace {

// Runs the projection's real loop thread against a test clock, a fake hardware layer and a fake
// slot. A test starts the loop, sets a temperature or a failure, and advances the clock by the
// wait it expects; the loop then wakes, takes the slot, reads the temperatures and may correct the
// parameters and send coefficients. The fakes count these calls, and the tests compare the counts,
// the published parameters and the log. Stepping one millisecond short of a wait and then the last
// one pins its exact length. The loop must be waiting before the clock is moved.
constexpr float kReferenceMems = 40.0f, kReferenceIr = 30.0f;

// The ramp keeps the parameters different from each other. With 65535 in parameter 0 one depth
// code is one millimetre; 1 and 5 are the focal lengths whose correction the tests follow.
TCalibrationParameters Params() {
  TCalibrationParameters p{};
  for (int i = 0; i < 112; ++i) p.p[i] = 0.5f + 0.01f * static_cast<float>(i);
  p.p[0] = 65535.0f;
  p.p[1] = 1.327f;
  p.p[3] = 0.012f;
  p.p[5] = 1.770f;
  return p;
}

// Built without any of its four parts, so only the calls overridden here can be used. The mutex is
// needed because the loop's thread makes these calls while the test's thread reads the counts.
class ThermalHal : public CompositeZANTOHal {
 public:
  ThermalHal()
      : CompositeZANTOHal(std::unique_ptr<WinUsbHal>(), std::unique_ptr<MediaFoundationHal>(),
                          std::unique_ptr<FileSystemHal>(), std::unique_ptr<UtilityHal>()) {}
  // The data is filled in even when the status is a failure, so a caller that ignored the status
  // would start with a plausible calibration and be caught.
  TZANTO_STATUS GetCalibrationData(CalibrationDataWithVersion& data, TesterData& tester) override {
    std::lock_guard<std::mutex> lock(mutex);
    data = {};
    data.marker = 0xCAFECAFE;
    data.formWord = tableId;
    data.version = version;
    data.params = Params();
    tester = {};
    // The calibration-time temperatures are the first two tester values, MEMS before infrared; the
    // loop's start takes its reference from them.
    const float temps[2] = {kReferenceMems, kReferenceIr};
    std::memcpy(tester.testerValues, temps, sizeof(temps));
    return calibrationStatus;
  }
  TZANTO_STATUS ReadTemperatures(TemperatureData& t) override {
    std::lock_guard<std::mutex> lock(mutex);
    // Failed reads count too, so a test can see a retry.
    ++reads;
    t = now;
    return readStatus;
  }
  TZANTO_STATUS UpdateAsicCoeficiants(AsicCoefficiants* c, TSurfaceResolution res) override {
    std::lock_guard<std::mutex> lock(mutex);
    sends.push_back({*c, res});
    // The send is recorded before its result is chosen, so Sends() counts attempts. With
    // sendFailures at 2 the next two calls fail and the third succeeds; the counter then runs
    // below zero, which still means success.
    return sendFailures-- > 0 ? zantoFailure : zantoSuccess;
  }
  void SetMems(float mems) {
    std::lock_guard<std::mutex> lock(mutex);
    now.memsTemperature = mems;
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
  uint16_t tableId = 2580;
  // The low byte is the major number and the high byte the minor. Together with the table id this
  // is a table the model accepts; 0x0301 is not.
  uint16_t version = 0x0401;  // 1.4
  TZANTO_STATUS calibrationStatus = zantoSuccess;
  TemperatureData now{kReferenceMems, kReferenceIr, 0};
  TZANTO_STATUS readStatus = zantoSuccess;
  int reads = 0;
  int sendFailures = 0;
  std::vector<std::pair<AsicCoefficiants, TSurfaceResolution>> sends;
};

class Slot : public ThermalLoopHost {
 public:
  explicit Slot(CompositeZANTOHal* hal) : hal_(hal) {}
  bool AcquireSlot() override {
    // Refused attempts are counted as well, so acquired equals released only as long as the slot
    // has stayed live.
    ++acquired;
    return live;
  }
  void ReleaseSlot() override { ++released; }
  bool DepthMayStream() override { return streaming; }
  CompositeZANTOHal* Hal() override { return hal_; }
  TZANTO_STATUS GetDepthStreamProfile(TZANTOStreamProfile& profile) override {
    profile.depthResolution = resolution;
    profile.depthFormat = format;
    return zantoSuccess;
  }
  // Atomic because tests change these while the loop runs. The resolution and format below are
  // plain members, to be set before the loop starts.
  std::atomic<bool> live{true};
  std::atomic<bool> streaming{true};
  std::atomic<int> acquired{0}, released{0};
  TSurfaceResolution resolution = Res_640x480;
  TDepthFormat format = DepthFormat_Z;

 private:
  CompositeZANTOHal* hal_;
};

class ThermalLoop : public testing::Test {
 protected:
  void SetUp() override {
    // The clock goes in before any test starts the loop, so that its first wait is already on test
    // time.
    platform::SetClock(&clock);
    projection.SetHalSource([this] { return &hal; });
    projection.SetThermalHost(&slot);
  }
  void TearDown() override {
    // The loop waits on the test clock, so it has to end before the clock is taken away.
    projection.StopThermalLoop();
    platform::SetClock(nullptr);
  }
  // Lets the loop's current wait of `ms` pass and waits (real time, bounded) until the loop
  // waits again.
  void Pass(uint64_t ms) {
    // Moving the clock before the loop has begun to wait would not count towards that wait.
    ASSERT_TRUE(clock.WaitForPendingWaits(1));
    clock.Advance(ms);
    const int before = slot.released;
    // The slot's release marks the end of a check. A step that ends no wait, such as 1999 of 2000,
    // releases nothing, so the polling runs its full 5000 * 500 us, at least 2.5 s, in which a
    // loop that woke too early would be noticed.
    for (int i = 0; i < 5000 && slot.released == before && slot.live; ++i) ::usleep(500);
    ASSERT_TRUE(clock.WaitForPendingWaits(1));
  }
  bool Logged(const std::string& level, const std::string& text) { return log.Has(level, text); }

  platform::TestClock clock;
  LogCapture log;
  ThermalHal hal;
  Slot slot{&hal};
  // Declared last and so destroyed first, while the clock, hardware layer and slot it uses still
  // exist.
  Projection projection{0};
};

TEST_F(ThermalLoop, CorrectsTheIntrinsicsAndSendsTheCoefficientsAtTheRunningResolution) {
  ASSERT_TRUE(projection.StartThermalLoop());
  EXPECT_TRUE(projection.ThermalThreadRunning());
  TemperatureData reference{};
  IRThermalLoopParams params;
  // The start has already taken the reference temperatures from the tester data; no check has run
  // yet.
  ASSERT_EQ(projection.GetThermalData(reference, params), zantoSuccess);
  EXPECT_EQ(reference.memsTemperature, kReferenceMems);
  EXPECT_EQ(params.enabled, 1.0f);
  ASSERT_TRUE(clock.WaitForPendingWaits(1));
  EXPECT_TRUE(Logged("INFO", "Thermal loop started. Going to sleep..."));
  hal.SetMems(kReferenceMems + 10);
  Pass(1999);
  EXPECT_EQ(hal.Reads(), 0);  // the first wait is 2000 ms
  Pass(1);
  EXPECT_EQ(hal.Reads(), 1);
  ASSERT_EQ(hal.Sends(), 1u);
  EXPECT_EQ(hal.sends[0].second, Res_640x480);
  const TCalibrationParameters loaded = Params();
  const TCalibrationParameters now = projection.CurrentParams();
  const float slope = -0.0036969881f * loaded.p[1] + 0.0058092391f;
  // The fit gives a slope of about 0.000903 per degree for 1.327, so 10 degrees move the focal
  // length to about 1.3360. The comparison is exact, so the mix of float and double here has to
  // match that of the loop.
  EXPECT_EQ(now.p[1], static_cast<float>(slope * 10.0 + loaded.p[1]));
  EXPECT_NE(now.p[5], loaded.p[5]);
  EXPECT_NE(now.p[3], loaded.p[3]);
  // The coefficients are those of the corrected set.
  AsicCoefficiants expected{};
  thermal::ComputeAsicCoefficients(now.p, true, 640, 480, expected);
  EXPECT_EQ(std::memcmp(&expected, &hal.sends[0].first, sizeof(expected)), 0);
  EXPECT_TRUE(Logged("INFO",
                     "updateParamsAccordingToTemperature returned UpdateNeeded == TRUE.\n "
                     "TimeToSleep = 10000"));
  EXPECT_TRUE(Logged("INFO",
                     "Thermal Loop: Coefficients Update is needed. Update result is "
                     "zantoSuccess"));
  // The period: nothing before 10000 ms; the same temperature needs no update.
  Pass(9999);
  EXPECT_EQ(hal.Reads(), 1);
  Pass(1);
  EXPECT_EQ(hal.Reads(), 2);
  EXPECT_EQ(hal.Sends(), 1u);
  EXPECT_TRUE(Logged("DEBUG", "Thermal Loop: Coefficients Update NOT needed!!!!!"));
  // Each slot taken was given back, including in the check that needed no update.
  EXPECT_EQ(slot.acquired, slot.released);
}

TEST_F(ThermalLoop, TheWaitsAreClampedAndFailuresRetryAfterASecond) {
  ASSERT_TRUE(projection.StartThermalLoop());
  TemperatureData reference{kReferenceMems, kReferenceIr, 0};
  IRThermalLoopParams fast;
  fast.periodMs = 1000;  // clamped to 5000
  // This changes the period but not the wait already running, which stays at 2000 ms.
  projection.InitializeThermalData(reference, fast);
  hal.readStatus = zantoFailedToGetFWData;
  Pass(2000);
  EXPECT_EQ(hal.Reads(), 1);
  EXPECT_TRUE(Logged("WARN", "Thermal Loop: ReadTemperatures failed. sts=zantoFailedToGetFWData"));
  hal.readStatus = zantoSuccess;
  Pass(999);
  EXPECT_EQ(hal.Reads(), 1);
  Pass(1);  // a failed read retries after 1000 ms
  EXPECT_EQ(hal.Reads(), 2);
  ASSERT_EQ(hal.Sends(), 1u);  // the first check after a load always updates
  // Two failed sends: a second try after 500 ms, then the next check after 1000 ms.
  hal.sendFailures = 2;
  hal.SetMems(kReferenceMems + 20);
  Pass(4999);
  EXPECT_EQ(hal.Reads(), 2);
  ASSERT_TRUE(clock.WaitForPendingWaits(1));
  // Stepped by hand instead of with Pass, because the loop pauses on the clock between its two
  // sends. The send count shows how far it has got: one earlier send plus two failed ones makes 3.
  clock.Advance(1);
  for (int i = 0; i < 5000 && hal.Sends() < 2; ++i) ::usleep(500);
  ASSERT_EQ(hal.Sends(), 2u);
  ASSERT_TRUE(clock.WaitForPendingWaits(1));  // the pause between the two sends
  clock.Advance(500);
  for (int i = 0; i < 5000 && hal.Sends() < 3; ++i) ::usleep(500);
  ASSERT_EQ(hal.Sends(), 3u);
  Pass(999);
  EXPECT_EQ(hal.Reads(), 3);
  Pass(1);
  EXPECT_EQ(hal.Reads(), 4);
  EXPECT_TRUE(Logged("WARN", "Observed failure of type zantoFailure"));
}

TEST_F(ThermalLoop, ALongPeriodIsClampedTo30Seconds) {
  ASSERT_TRUE(projection.StartThermalLoop());
  IRThermalLoopParams slow;
  slow.periodMs = 60000;
  projection.InitializeThermalData({kReferenceMems, kReferenceIr, 0}, slow);
  hal.SetMems(kReferenceMems + 5);
  Pass(2000);
  EXPECT_EQ(hal.Reads(), 1);
  // The first check came at 2000 ms; the second is due 30000 ms later, not 60000.
  Pass(29999);
  EXPECT_EQ(hal.Reads(), 1);
  Pass(1);
  EXPECT_EQ(hal.Reads(), 2);
}

TEST_F(ThermalLoop, WithoutDepthNothingIsReadAndTheWaitStays) {
  slot.streaming = false;
  ASSERT_TRUE(projection.StartThermalLoop());
  Pass(2000);
  // A second wait of 2000 ms: without depth the loop keeps its first wait and does not move on to
  // the 10000 ms period.
  Pass(2000);
  EXPECT_EQ(hal.Reads(), 0);
  EXPECT_TRUE(Logged("DEBUG", "Thermal Loop: Depth not streaming. No need for thermal update."));
  // The depth stream starting wakes the loop at once.
  slot.streaming = true;
  // streaming has to be true before the signal, or the woken loop would still find depth off. The
  // clock does not move here, so only the signal can have caused the read.
  projection.SignalDepthStarted();
  for (int i = 0; i < 5000 && hal.Reads() == 0; ++i) ::usleep(500);
  EXPECT_EQ(hal.Reads(), 1);
  EXPECT_TRUE(Logged("INFO", "Thermal loop Depth Stream started"));
}

TEST_F(ThermalLoop, RelativeInfraredIsCorrectedButNothingIsSent) {
  slot.format = DepthFormat_RelativeIR;
  ASSERT_TRUE(projection.StartThermalLoop());
  hal.SetMems(kReferenceMems + 10);
  Pass(2000);
  EXPECT_EQ(hal.Reads(), 1);
  // The format decides only whether coefficients go to the device; the projection's own parameters
  // are corrected all the same.
  EXPECT_EQ(hal.Sends(), 0u);
  EXPECT_NE(projection.CurrentParams().p[1], Params().p[1]);
}

TEST_F(ThermalLoop, ATableNotMadeForTheModelTurnsItOff) {
  // The loop still runs and reads temperatures with such a table, but it neither corrects nor
  // sends.
  hal.version = 0x0301;  // 1.3
  ASSERT_TRUE(projection.StartThermalLoop());
  EXPECT_TRUE(projection.ThermalThreadRunning());
  hal.SetMems(kReferenceMems + 10);
  Pass(2000);
  EXPECT_EQ(hal.Reads(), 1);
  EXPECT_EQ(hal.Sends(), 0u);
  Pass(29999);  // the model off waits the longest
  EXPECT_EQ(hal.Reads(), 1);
  Pass(1);
  EXPECT_EQ(hal.Reads(), 2);
  EXPECT_EQ(projection.CurrentParams().p[1], Params().p[1]);
}

TEST_F(ThermalLoop, TheModelSwitchedOffStopsCorrectingAtTheNextCheck) {
  ASSERT_TRUE(projection.StartThermalLoop());
  hal.SetMems(kReferenceMems + 10);
  Pass(2000);
  ASSERT_EQ(hal.Sends(), 1u);
  IRThermalLoopParams off;
  off.enabled = 0;
  projection.InitializeThermalData({kReferenceMems, kReferenceIr, 0}, off);
  hal.SetMems(kReferenceMems + 30);
  // The wait in progress was chosen while the model was on, so it is still 10000 ms. The second
  // read shows the loop alive; a rise of 30 degrees without a send shows the model off.
  Pass(10000);
  EXPECT_EQ(hal.Reads(), 2);
  EXPECT_EQ(hal.Sends(), 1u);
  EXPECT_TRUE(projection.ThermalThreadRunning());
}

TEST_F(ThermalLoop, AFailedCalibrationReadStartsNothing) {
  hal.calibrationStatus = zantoFailedToGetFWData;
  EXPECT_FALSE(projection.StartThermalLoop());
  EXPECT_FALSE(projection.ThermalThreadRunning());
  // Values that a refused GetThermalData must leave as they are.
  TemperatureData reference{1, 2, 3};
  IRThermalLoopParams params;
  params.periodMs = 7;
  EXPECT_EQ(projection.GetThermalData(reference, params), zantoNotInitialized);
  EXPECT_EQ(reference.memsTemperature, 1.0f);
  EXPECT_EQ(params.periodMs, 7.0f);
}

TEST_F(ThermalLoop, TheLoopEndsWithItsSlotAndAStartMakesANewOne) {
  ASSERT_TRUE(projection.StartThermalLoop());
  // Set while the loop is still to wake: its next attempt to take the slot fails and it ends by
  // itself. Pass would not do here, as it finishes by waiting for a further wait.
  slot.live = false;
  ASSERT_TRUE(clock.WaitForPendingWaits(1));
  clock.Advance(2000);
  for (int i = 0; i < 5000 && projection.ThermalThreadRunning(); ++i) ::usleep(500);
  EXPECT_FALSE(projection.ThermalThreadRunning());
  EXPECT_TRUE(Logged("ERROR", "Thermal Loop; No object exist. Terminating\n"));
  slot.live = true;
  ASSERT_TRUE(projection.StartThermalLoop());
  EXPECT_TRUE(projection.ThermalThreadRunning());
  // A second start reloads but starts no second thread.
  ASSERT_TRUE(projection.StartThermalLoop());
  // The clock is not advanced, so the stop must wake the loop itself and cannot rely on the wait
  // running out.
  projection.StopThermalLoop();
  EXPECT_FALSE(projection.ThermalThreadRunning());
  EXPECT_TRUE(Logged("INFO", "Thermal loop exit event"));
}

TEST_F(ThermalLoop, ReadersNeverSeeHalfOfANewSet) {
  ASSERT_TRUE(projection.StartThermalLoop());
  IRThermalLoopParams eager;
  // So low a threshold that each half-degree step below brings a new set; the 40 sends at the end
  // confirm it.
  eager.maxThreshold = 0.0001f;
  projection.InitializeThermalData({kReferenceMems, kReferenceIr, 0}, eager);
  const TCalibrationParameters loaded = Params();
  std::atomic<bool> done{false};
  std::atomic<int> torn{0}, seen{0};
  std::thread reader([&] {
    while (!done) {
      int size = 0;
      unsigned char record[476];
      if (projection.GetSerializedProjectionData(size, record) != zantoSuccess) continue;
      float fx, fy;
      // The parameters start at byte 28 of the record, after 20 bytes of sizes and count and 8 of
      // marker, form word and version. Value 1 is then at byte 32 and value 5 at byte 48.
      std::memcpy(&fx, record + 28 + 4 * 1, 4);
      std::memcpy(&fy, record + 28 + 4 * 5, 4);
      // fy follows fx in every published set.
      const float expected =
          static_cast<float>(static_cast<float>(fx / static_cast<double>(loaded.p[1])) *
                             static_cast<double>(loaded.p[5]));
      // The loaded set is skipped, as it has not been corrected yet. In a corrected set fy / fx
      // stays at 1.770 / 1.327, so a new fx beside an old fy fails the comparison, which is exact
      // and repeats the loop's rounding.
      if (fx != loaded.p[1] && fy != expected) ++torn;
      ++seen;
    }
  });
  uint64_t wait = 2000;
  for (int i = 0; i < 40; ++i) {
    hal.SetMems(kReferenceMems + 1.0f + 0.5f * static_cast<float>(i));
    // A failed assertion in Pass leaves only Pass, so the test still reaches the join; destroying
    // a thread that is still joinable would end the whole program.
    Pass(wait);
    wait = 10000;
  }
  done = true;
  reader.join();
  EXPECT_EQ(hal.Sends(), 40u);
  // Without a single successful read, zero torn sets would prove nothing.
  EXPECT_GT(seen.load(), 0);
  EXPECT_EQ(torn.load(), 0);
}

}  // namespace
