// Collection of the firmware's RAM log into the dated "FwLogDir" file while on (polls on the test
// clock, a second start, stop, a request kept until the camera is known, failed polls) and the
// read of the flash log to its end status.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "hwlib/base/text_conversion.h"
#include "hwlib/api/fwlog/flash_logs_parser.h"
#include "hwlib/api/fwlog/fw_logs_thread.h"
#include "platform/win32/clock.h"
#include "platform/win32/paths.h"
#include "tests/hwlib/api/fwlog/fake_log_hal.h"

using namespace Zanto;
using fwlogtest::Block;
using fwlogtest::FakeLogHal;
using fwlogtest::Records;
namespace fs = std::filesystem;

namespace {

// Runs the RAM collector (FWlogsThread) and the flash reader (FlashLogsParser) against a fake
// camera, then checks the text they leave on disk. A test queues binary blocks in hal, hands hal
// and the version tables to the code under test, and reads the resulting "_Log.log" files back
// with LogText. Tests that depend on timing install a TestClock before the start and move it
// through Polls, so the intervals pass without real waiting. The collector is stopped before its
// file is read.
class Collection : public testing::Test {
 protected:
  // The change of directory comes before LoadOnce because table files are looked up in the current
  // directory.
  void SetUp() override {
    root_ = fs::path(platform::SystemRoot());
    fs::create_directories(root_ / "cwd");
    ASSERT_EQ(::chdir((root_ / "cwd").c_str()), 0);
    versions.LoadOnce();
  }
  // The test clocks are locals of the test bodies and are gone by now, so the global pointer to
  // them must be dropped before another test uses the clock.
  void TearDown() override { platform::SetClock(nullptr); }

  // Callers pass Folder(...).c_str(), and that string dies at the end of the calling statement. A
  // folder needed later, as after RequestLogs, has to be kept by the callee.
  std::u16string Folder(const std::string& name) {
    fs::create_directories(root_ / name);
    return Utf8ToWide((root_ / name).string());
  }
  // The text of the dated log files in a folder.
  std::string LogText(const std::string& name) {
    std::string text;
    if (!fs::exists(root_ / name)) return text;
    for (const auto& entry : fs::directory_iterator(root_ / name)) {
      const std::string file = entry.path().filename().string();
      // The length test must come first: for a name shorter than eight characters size() - 8 wraps
      // around and substr would throw.
      if (file.size() < 8 || file.substr(file.size() - 8) != "_Log.log") continue;
      std::ifstream in(entry.path());
      std::stringstream all;
      all << in.rdbuf();
      text += all.str();
    }
    return text;
  }
  size_t LogFiles(const std::string& name) {
    size_t n = 0;
    if (!fs::exists(root_ / name)) return 0;
    for (const auto& entry : fs::directory_iterator(root_ / name)) {
      const std::string file = entry.path().filename().string();
      // Adds the comparison as 0 or 1.
      n += file.size() >= 8 && file.substr(file.size() - 8) == "_Log.log";
    }
    return n;
  }
  // Lets `count` polls of the collector happen, one interval each: advances the test clock by the
  // interval once the collector waits, and waits (real time, bounded) for its read.
  void Polls(platform::TestClock& clock, int count, int intervalMs) {
    for (int i = 0; i < count; ++i) {
      const int before = hal.RamReads();
      // Advancing before the collector waits would let it start its wait from the later time, and
      // the interval would then not be over.
      ASSERT_TRUE(clock.WaitForPendingWaits(1));
      clock.Advance(static_cast<uint64_t>(intervalMs));
      // Up to 5000 sleeps of 1 ms, so a collector that does not read fails the check below after
      // some five seconds instead of hanging.
      for (int spin = 0; spin < 5000 && hal.RamReads() == before; ++spin) ::usleep(1000);
      // Exactly one more read: this catches a missing poll as well as a double one. A failed
      // ASSERT leaves this helper, not the test that called it.
      ASSERT_EQ(hal.RamReads(), before + 1) << "poll " << i;
    }
  }

  fs::path root_;
  FWLogsVersionManager versions;
  // Shared with the collector's thread while one runs, so its fields are changed under hal.mutex
  // then.
  FakeLogHal hal;
};

FWlogsBinaryData TimeMeasurement(uint16_t line, uint32_t stamp) {
  return Block(
      Records({{.fileId = 11, .eventId = 42, .param1 = line, .param3 = 250, .timestamp = stamp}}));
}

TEST_F(Collection, WhileOnEachPollAppendsTheDecodedLinesToTheFileInTheFolder) {
  platform::TestClock clock;
  platform::SetClock(&clock);
  for (uint16_t i = 0; i < 10; ++i) hal.QueueRam(TimeMeasurement(i, 1000u + i));
  // Declared after the clock, hence destroyed before it, so the collector does not outlive the
  // clock it waits on.
  FWlogsThread collector(&versions);
  ASSERT_EQ(collector.BeginLogThread(Generation_1_5, Folder("fw").c_str(), &hal, 100),
            zantoSuccess);
  EXPECT_TRUE(collector.IsRunning());
  Polls(clock, 10, 100);  // a second of polls, ten a second
  EXPECT_EQ(hal.RamReads(), 10);
  ASSERT_EQ(collector.StopLogThread(), zantoSuccess);
  EXPECT_FALSE(collector.IsRunning());
  const std::string text = LogText("fw");
  for (int i = 0; i < 10; ++i) {
    EXPECT_NE(
        text.find("Time measurement. Line : " + std::to_string(i) + "; Spare : 0; Time, us : 250"),
        std::string::npos)
        << i;
  }
  EXPECT_NE(text.find(" INFO  "), std::string::npos);
  EXPECT_NE(text.find("Logger.c"), std::string::npos);
  EXPECT_EQ(LogFiles("fw"), 1u);
}

// Both starts report success, so the status does not tell a caller that its new folder and
// interval were ignored. The file counts do: one in the first folder, none in the second.
TEST_F(Collection, ASecondStartKeepsTheRunningCollectionAndItsFolder) {
  FWlogsThread collector(&versions);
  ASSERT_EQ(collector.BeginLogThread(Generation_1_0, Folder("first").c_str(), &hal, 50),
            zantoSuccess);
  EXPECT_EQ(collector.BeginLogThread(Generation_1_0, Folder("second").c_str(), &hal, 10),
            zantoSuccess);
  EXPECT_EQ(collector.StopLogThread(), zantoSuccess);
  EXPECT_EQ(LogFiles("first"), 1u);
  EXPECT_EQ(LogFiles("second"), 0u);
  // Stopping what is stopped is no failure.
  EXPECT_EQ(collector.StopLogThread(), zantoSuccess);
}

TEST_F(Collection, ARequestWaitsForTheCameraAndStartsWithItsIntervalAndFolder) {
  platform::TestClock clock;
  platform::SetClock(&clock);
  hal.QueueRam(TimeMeasurement(77, 5));
  FWlogsThread collector(&versions);
  collector.RequestLogs(250, Folder("later").c_str());
  EXPECT_TRUE(collector.IsRequested());
  EXPECT_FALSE(collector.IsRunning());
  ASSERT_EQ(collector.ResumeLogThread(Generation_1_5, &hal), zantoSuccess);
  ASSERT_TRUE(collector.IsRunning());
  ASSERT_TRUE(clock.WaitForPendingWaits(1));
  // One millisecond short of the requested 250, so no read may happen yet. The Polls call below
  // adds the last millisecond.
  clock.Advance(249);
  EXPECT_EQ(hal.RamReads(), 0);
  Polls(clock, 1, 1);
  EXPECT_EQ(hal.RamReads(), 1);
  ASSERT_EQ(collector.StopLogThread(), zantoSuccess);
  EXPECT_FALSE(collector.IsRequested());  // a stop ends the request too
  EXPECT_NE(LogText("later").find("Line : 77;"), std::string::npos);
  // Without a request a resume starts nothing.
  EXPECT_EQ(collector.ResumeLogThread(Generation_1_5, &hal), zantoSuccess);
  EXPECT_FALSE(collector.IsRunning());
}

TEST_F(Collection, AFailedPollWritesNothingAndPollingGoesOn) {
  platform::TestClock clock;
  platform::SetClock(&clock);
  hal.ramFailure = zantoFailedToGetFWData;
  FWlogsThread collector(&versions);
  ASSERT_EQ(collector.BeginLogThread(Generation_1_5, Folder("failing").c_str(), &hal, 100),
            zantoSuccess);
  Polls(clock, 3, 100);
  EXPECT_EQ(hal.RamReads(), 3);
  {
    // The collector is running and reads these fields on its own thread. Both change under one
    // lock, so no poll sees success without the new block.
    std::lock_guard<std::mutex> lock(hal.mutex);
    hal.ramFailure = zantoSuccess;
    hal.ram.push_back(TimeMeasurement(5, 9));
  }
  Polls(clock, 1, 100);
  ASSERT_EQ(collector.StopLogThread(), zantoSuccess);
  const std::string text = LogText("failing");
  EXPECT_NE(text.find("Line : 5;"), std::string::npos);
  // A failed poll must not be decoded as if it held records, which would show up as unknown event
  // numbers.
  EXPECT_EQ(text.find("Unrecognized"), std::string::npos);
}

// Both refusals leave the collector stopped, and stopping it afterwards still succeeds.
TEST_F(Collection, AFolderTheLogCannotUseFailsTheStartAndStartsNothing) {
  FWlogsThread collector(&versions);
  EXPECT_EQ(collector.BeginLogThread(Generation_1_5, nullptr, &hal, 100), zantoNullArgument);
  EXPECT_FALSE(collector.IsRunning());
  const std::u16string tooLong(1200, u'a');
  EXPECT_EQ(collector.BeginLogThread(Generation_1_5, tooLong.c_str(), &hal, 100),
            zantoWrongArgument);
  EXPECT_FALSE(collector.IsRunning());
  EXPECT_EQ(collector.StopLogThread(), zantoSuccess);
}

// Two blocks take three reads: indices 0 and 1 return data, and index 2 returns the end status.
// That status is passed on as the result, so NoDataToReturn here means the log was read to its
// end.
TEST_F(Collection, TheFlashLogIsReadBlockByBlockToItsEndStatus) {
  hal.flash.push_back(
      Block(Records({{.fileId = 12, .eventId = 33, .param1 = 0x50, .param2 = 0x10, .timestamp = 10},
                     {.eventId = 42, .param1 = 1, .timestamp = 20}})));
  hal.flash.push_back(Block(Records({{.eventId = 44, .param1 = 3, .timestamp = 30}})));
  FlashLogsParser parser(&versions, &hal);
  EXPECT_EQ(parser.ParseLogsFromFw(Generation_1_0, Folder("flash").c_str()),
            zanto_Firmware_ERROR_NoDataToReturn);
  EXPECT_EQ(hal.flashIndices, (std::vector<int>{0, 1, 2}));
  const std::string text = LogText("flash");
  EXPECT_NE(text.find("Starting I2C write to device 0x50 offset 0x10"), std::string::npos);
  EXPECT_NE(text.find("I2cDispatch.c"), std::string::npos);
  EXPECT_NE(text.find("Time measurement. Line : 1;"), std::string::npos);
  EXPECT_NE(text.find("Logger overflow, 3 logs skipped"), std::string::npos);
}

// The null folder is refused before the camera is asked, as the empty index list shows. A read
// error is returned unchanged, and a parser without a camera reports success.
TEST_F(Collection, AFlashReadStopsAtAFolderItCannotUseOrAFailingBlock) {
  hal.flash.push_back(Block(Records({{.eventId = 42}})));
  FlashLogsParser refused(&versions, &hal);
  EXPECT_EQ(refused.ParseLogsFromFw(Generation_1_5, nullptr), zantoNullArgument);
  EXPECT_TRUE(hal.flashIndices.empty());
  hal.flashEnd = zantoFailedToGetFWData;
  FlashLogsParser failing(&versions, &hal);
  EXPECT_EQ(failing.ParseLogsFromFw(Generation_1_5, Folder("f").c_str()), zantoFailedToGetFWData);
  FlashLogsParser withoutCamera(&versions, nullptr);
  EXPECT_EQ(withoutCamera.ParseLogsFromFw(Generation_1_5, Folder("f").c_str()), zantoSuccess);
}

}  // namespace
