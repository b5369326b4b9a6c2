// The probe's firmware-log section against an in-process camsim: the lines of the RAM log
// collected while depth streams, with a wrap of the firmware's counter, and the flash log read to
// its end.
#include "tools/zanto_probe/fwlog_flow.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>

#include "camsim/simulator.h"
#include "platform/win32/paths.h"

namespace {

TEST(ZantoProbeFirmwareLogs, CollectsTheRamLogAndReadsTheFlashLog) {
  camsim::Simulator sim;
  const std::string camera = sim.AddCamera(0x0AA3);
  std::string error;
  // The firmware's clock runs fifty times faster and wraps three seconds after its boot (its
  // first use), while the five seconds of streaming run: a slow start (a sanitizer build on a busy
  // machine) still streams across the wrap.
  ASSERT_TRUE(sim.model().SetState(camera, "fw.log_time_scale", "50", &error)) << error;
  const uint64_t ticksToWrap = 3000ull * 100 * 50;  // 10 us ticks
  ASSERT_TRUE(sim.model().SetState(camera, "fw.log_clock_start",
                                   std::to_string((1ull << 32) - ticksToWrap), &error))
      << error;
  ASSERT_TRUE(sim.model().SetState(camera, "fw.log_period_ms", "2", &error)) << error;
  ASSERT_TRUE(sim.model().SetState(camera, "fw.flash_log_events", "3", &error)) << error;
  zanto_probe::FirmwareLogOptions options;
  options.streamSeconds = 5;
  options.intervalMs = 20;
  options.folder = platform::SystemRoot() + "/fwlogs";
  std::ostringstream out, err;
  ASSERT_EQ(0, zanto_probe::RunFirmwareLogs(options, out, err)) << err.str() << out.str();
  const std::string text = out.str();
  EXPECT_NE(text.find("Time measurement. Line : "), std::string::npos) << text;
  EXPECT_NE(text.find("counter wraps here"), std::string::npos) << text;
  EXPECT_NE(text.find("Flash log: 3 lines, read to zanto_Firmware_ERROR_NoDataToReturn"),
            std::string::npos)
      << text;
}

}  // namespace
