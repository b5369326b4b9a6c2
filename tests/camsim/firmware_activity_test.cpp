// What the simulated firmware does on its own, on the test clock: it warms while depth streams and
// settles back when it stops, it logs records of the firmware's event tables while a function
// streams (a counter that wraps, an overflow record), and it makes up a flash log by blocks.
#include "camsim/firmware_activity.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "camsim/camera.h"

using namespace camsim;

namespace {

uint32_t U32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0] | (p[1] << 8) | (p[2] << 16) |
                               (static_cast<uint32_t>(p[3]) << 24));
}
uint16_t U16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

class FirmwareActivity : public testing::Test {
 protected:
  Camera camera{"cam0", 0x0AA3, 0};
  uint64_t now = 1000;
};

TEST_F(FirmwareActivity, WarmsWhileDepthStreamsAndSettlesAfterwards) {
  EXPECT_EQ(activity::MemsHundredths(camera, now), 4250);
  EXPECT_EQ(activity::IrDegrees(camera, now), 35);
  activity::NoteStreaming(camera, kInterfaceDepth, true, now);
  const int32_t minute = activity::MemsHundredths(camera, now + 60000);
  EXPECT_NEAR(minute, 4250 + 1200 * (1 - std::exp(-1.0)), 2);
  const int32_t hour = activity::MemsHundredths(camera, now + 3600000);
  EXPECT_EQ(hour, 4250 + 1200);  // settled
  EXPECT_EQ(activity::IrDegrees(camera, now + 3600000), 41);
  activity::NoteStreaming(camera, kInterfaceDepth, false, now + 3600000);
  EXPECT_LT(activity::MemsHundredths(camera, now + 3660000), hour);
  EXPECT_EQ(activity::MemsHundredths(camera, now + 9000000), 4250);
  // Colour alone does not warm it.
  activity::NoteStreaming(camera, kInterfaceColor, true, now + 9000000);
  EXPECT_EQ(activity::MemsHundredths(camera, now + 9600000), 4250);
}

TEST_F(FirmwareActivity, AFixedTemperatureInTheStateWins) {
  camera.Set("fw.mems_temp", "5000");
  activity::NoteStreaming(camera, kInterfaceDepth, true, now);
  EXPECT_EQ(activity::MemsHundredths(camera, now + 600000), 5000);
}

TEST_F(FirmwareActivity, LogsEventsOfItsTablesWhileStreamingWithAWrappingCounter) {
  EXPECT_TRUE(activity::TakeRamLog(camera, 1020, now + 5000).empty());  // idle: nothing
  activity::NoteStreaming(camera, kInterfaceDepth, true, now + 5000);
  // Starting depth programs the sensors: two I2C writes.
  std::vector<uint8_t> log = activity::TakeRamLog(camera, 1020, now + 5000);
  ASSERT_EQ(log.size(), 40u);
  EXPECT_EQ(U16(log.data() + 4), activity::kEventI2cWrite);
  EXPECT_EQ(U16(log.data() + 2) & 0x7FF, activity::kFileI2cDispatch);
  EXPECT_EQ(U16(log.data() + 8), 0x6C);
  // A second of streaming: ten records of 100 ms, their stamps 10 us ticks apart by 10000.
  log = activity::TakeRamLog(camera, 1020, now + 6000);
  ASSERT_EQ(log.size(), 200u);
  uint32_t previous = U32(log.data() + 16);
  for (size_t at = 20; at < log.size(); at += 20) {
    const uint32_t stamp = U32(log.data() + at + 16);
    EXPECT_EQ(stamp - previous, 10000u);
    previous = stamp;
    const uint16_t event = U16(log.data() + at + 4);
    EXPECT_TRUE(event == activity::kEventTimeMeasurement || event == activity::kEventI2cWrite);
  }
  // About 42 s after the firmware started its counter wraps; the host reads every second.
  bool wrapped = false;
  for (uint64_t t = now + 7000; t <= now + 60000; t += 1000) {
    log = activity::TakeRamLog(camera, 1020, t);
    for (size_t at = 0; at < log.size(); at += 20) {
      const uint32_t stamp = U32(log.data() + at + 16);
      wrapped = wrapped || stamp < previous;
      previous = stamp;
    }
  }
  EXPECT_TRUE(wrapped);
}

TEST_F(FirmwareActivity, RecordsTheHostDidNotReadAreReportedAsSkipped) {
  activity::NoteStreaming(camera, kInterfaceColor, true, now);
  // A minute unread: 600 records, of which the firmware keeps 128.
  std::vector<uint8_t> all;
  for (int i = 0; i < 20; ++i) {
    auto part = activity::TakeRamLog(camera, 1020, now + 60000);
    all.insert(all.end(), part.begin(), part.end());
  }
  EXPECT_EQ(all.size(), activity::kPendingRecords * 20);
  // The next record made tells how many were lost, with the special sequence id of generation 1.5.
  auto next = activity::TakeRamLog(camera, 1020, now + 60100);
  ASSERT_GE(next.size(), 20u);
  EXPECT_EQ(U16(next.data() + 4), activity::kEventLoggerOverflow);
  EXPECT_EQ(U16(next.data() + 6) >> 12, activity::kOverflowSequenceId);
  EXPECT_GT(U16(next.data() + 8), 0);
}

TEST_F(FirmwareActivity, AMadeUpFlashLogHasTheRecordsAsked) {
  EXPECT_TRUE(activity::MadeUpFlashLog(camera).empty());
  camera.Set(activity::kFlashLogEventsKey, "70");
  const auto log = activity::MadeUpFlashLog(camera);
  ASSERT_EQ(log.size(), 70u * 20);
  EXPECT_LT(U32(log.data() + 69 * 20 + 16), U32(log.data() + 16));  // its counter wrapped too
}

}  // namespace
