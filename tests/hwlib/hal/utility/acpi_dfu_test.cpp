// The five ACPI sequences on the simulated platform lines, timed on the test clock.
#include "hwlib/hal/utility/acpi_dfu.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <vector>

#include "camsim/acpi.h"
#include "camsim/simulator.h"
#include "platform/win32/paths.h"
#include "tests/hwlib/hal/utility/test_clocks.h"
#include "tests/support/camsim_state.h"

namespace {

using camsim::acpi::LineChange;
using Zanto::TZANTO_STATUS;

// One logged line change in the form the tables below compare. power tells which of the two lines
// changed (false means the DFU line), and on tells the level it was set to.
struct Step {
  uint64_t atMs;  // since the sequence started
  bool power;
  bool on;
};

// Runs sequences against one camera whose ACPI control device is present. The line log is reached
// through free functions rather than through sim, so SetUp clears it to keep changes logged
// earlier out of a test's steps.
class AcpiSequences : public ::testing::Test {
 protected:
  void SetUp() override {
    camera = sim.AddCamera(0x0AA3);
    SetState(camsim::acpi::kPresent, "1");
    camsim::acpi::ClearLineLog();
  }
  void SetState(const char* key, const char* value) { tstest::SetState(sim, camera, key, value); }

  // Runs a sequence; returns its status and its duration on the test clock.
  TZANTO_STATUS Run(AcpiControl& acpi, TZANTO_STATUS (AcpiControl::*sequence)(), uint64_t* ms) {
    const uint64_t start = platform::NowMs();
    const TZANTO_STATUS status = (acpi.*sequence)();
    if (ms) *ms = platform::NowMs() - start;
    // Steps() subtracts this value, so it describes only the most recent Run.
    startMs = start;
    return status;
  }

  // Turns log times into times since the latest Run began. An entry older than that start would
  // wrap round in the unsigned subtraction, so the log has to be cleared between an earlier
  // sequence and the measured one.
  std::vector<Step> Steps() const {
    std::vector<Step> out;
    for (const LineChange& c : camsim::acpi::LineLog())
      out.push_back({c.timeMs - startMs, c.powerLine, c.on});
    return out;
  }

  // The declaration order matters: the clock and its scope precede the simulator, so sim is built
  // with the test clock in place and destroyed before the scope ends.
  hwutil_test::JumpClock clock;
  hwutil_test::ClockScope clockScope{clock};
  camsim::Simulator sim;
  std::string camera;
  uint64_t startMs = 0;
};

void ExpectSteps(const std::vector<Step>& got, const std::vector<Step>& want) {
  // Stops this helper on a length mismatch, since the loop indexes got by the length of want.
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(got[i].atMs, want[i].atMs) << "step " << i;
    EXPECT_EQ(got[i].power, want[i].power) << "step " << i;
    EXPECT_EQ(got[i].on, want[i].on) << "step " << i;
  }
}

// Shorthand for the rows below: P and D fill Step::power, ON and OFF fill Step::on.
constexpr bool P = true, D = false, ON = true, OFF = false;

// These values are the configurable waits behind the sequence table, so changing one also shifts
// the expected times there.
TEST_F(AcpiSequences, BuiltInTimingsAreRead) {
  AcpiControl acpi;
  EXPECT_EQ(acpi.EnterDfuMode_A, 30u);
  EXPECT_EQ(acpi.EnterDfuMode_B, 250u);
  EXPECT_EQ(acpi.ResetCamera_A, 30u);
  EXPECT_EQ(acpi.ResetCamera_B, 250u);
  EXPECT_EQ(acpi.ResetCamera_C, 50u);
  EXPECT_EQ(acpi.ExitDfuMode_A, 250u);
  EXPECT_EQ(acpi.ExitDfuMode_B, 70u);
  EXPECT_EQ(acpi.PowerOff_A, 70u);
  EXPECT_EQ(acpi.PowerOn_A, 70u);
}

// One sequence: its line changes and duration on the test clock, and what the camera shows after.
struct SequenceCase {
  // Becomes part of the test name, so it may hold only letters, digits and underscores.
  const char* name;
  TZANTO_STATUS (AcpiControl::*sequence)();
  TZANTO_STATUS (AcpiControl::*before)();  // run first, its line changes not counted; or null
  uint64_t ms;
  std::vector<Step> steps;
  std::vector<const char*> stateLines;
};

class AcpiSequenceTable : public AcpiSequences,
                          public ::testing::WithParamInterface<SequenceCase> {};

TEST_P(AcpiSequenceTable, LinesChangeInOrderOnTime) {
  const SequenceCase& c = GetParam();
  AcpiControl acpi;
  if (c.before) {
    ASSERT_EQ((acpi.*c.before)(), Zanto::zantoSuccess);
    camsim::acpi::ClearLineLog();
  }
  uint64_t ms = 0;
  EXPECT_EQ(Run(acpi, c.sequence, &ms), Zanto::zantoSuccess);
  EXPECT_EQ(ms, c.ms);
  ExpectSteps(Steps(), c.steps);
  const std::string state = tstest::StateText(sim, camera);
  ASSERT_FALSE(state.empty());
  for (const char* line : c.stateLines) EXPECT_NE(state.find(line), std::string::npos) << line;
}

// The times add fixed waits to the configured ones. EnterDfuMode waits a fixed 100, then A = 30
// (130) and B = 250 (380), and ends after a fixed 250 at 630. ResetCamera adds C = 50 before its
// last change: 380 + 50 = 430, and 430 + 250 = 680.
INSTANTIATE_TEST_SUITE_P(
    Sequences, AcpiSequenceTable,
    ::testing::Values(
        SequenceCase{"EnterDfuMode",
                     &AcpiControl::EnterDfuMode,
                     nullptr,
                     630,
                     {{0, P, ON}, {0, D, ON}, {100, D, OFF}, {130, P, OFF}, {380, P, ON}},
                     {"mode = dfu"}},
        SequenceCase{"ExitDfuMode",
                     &AcpiControl::ExitDfuMode,
                     nullptr,
                     670,
                     {{0, P, ON}, {0, D, OFF}, {100, P, OFF}, {350, P, ON}, {420, D, ON}},
                     {}},
        SequenceCase{
            "ResetCamera",
            &AcpiControl::ResetCamera,
            nullptr,
            680,
            {{0, P, ON}, {0, D, ON}, {100, D, OFF}, {130, P, OFF}, {380, P, ON}, {430, D, ON}},
            {}},
        SequenceCase{"PowerOff",
                     &AcpiControl::PowerOff,
                     nullptr,
                     420,
                     {{0, P, ON}, {0, D, ON}, {100, D, OFF}, {170, P, OFF}},
                     {"plugged = 0"}},
        SequenceCase{"PowerOnAfterPowerOff",
                     &AcpiControl::PowerOn,
                     &AcpiControl::PowerOff,
                     420,
                     {{0, P, OFF}, {0, D, OFF}, {100, P, ON}, {170, D, ON}},
                     {"plugged = 1", "mode = normal"}}),
    [](const ::testing::TestParamInfo<SequenceCase>& info) { return info.param.name; });

TEST_F(AcpiSequences, MissingControlDeviceFailsAtOnce) {
  SetState(camsim::acpi::kPresent, "0");
  AcpiControl acpi;
  uint64_t ms = 0;
  EXPECT_EQ(Run(acpi, &AcpiControl::EnterDfuMode, &ms), Zanto::zanto_Acpi_ERROR_ACPIDeviceNotFound);
  // The sequence gives up before its first wait and before touching a line.
  EXPECT_EQ(ms, 0u);
  EXPECT_TRUE(camsim::acpi::LineLog().empty());
  EXPECT_EQ(Run(acpi, &AcpiControl::PowerOn, nullptr), Zanto::zanto_Acpi_ERROR_ACPIDeviceNotFound);
}

// Every line change failing must not pass for success: the caller would wait for a DFU device
// that cannot come.
TEST_F(AcpiSequences, EnterDfuModeReturnsItsFirstFailure) {
  SetState(camsim::acpi::kFail, "all");
  AcpiControl acpi;
  uint64_t ms = 0;
  // The power line is the first one EnterDfuMode changes, so with everything failing its error is
  // the one returned. The log below still holds all five changes, so failed attempts are logged
  // too.
  EXPECT_EQ(Run(acpi, &AcpiControl::EnterDfuMode, &ms), Zanto::zanto_Acpi_ERROR_SetPowerModeFailed);
  EXPECT_EQ(ms, 630u);  // the sequence still plays all its steps
  EXPECT_EQ(camsim::acpi::LineLog().size(), 5u);

  camsim::acpi::ClearLineLog();
  SetState(camsim::acpi::kFail, "dfu:2");
  EXPECT_EQ(Run(acpi, &AcpiControl::EnterDfuMode, &ms), Zanto::zanto_Acpi_ERROR_SetDFUModeFailed);
}

TEST_F(AcpiSequences, ExitDfuModeReportsItsLastDfuOn) {
  SetState(camsim::acpi::kFail, "dfu:1");
  AcpiControl acpi;
  EXPECT_EQ(Run(acpi, &AcpiControl::ExitDfuMode, nullptr),
            Zanto::zanto_Acpi_ERROR_SetDFUModeFailed);
  // A failure set on the power line does not reach the status of ExitDfuMode, unlike that of
  // EnterDfuMode.
  SetState(camsim::acpi::kFail, "power:2");
  EXPECT_EQ(Run(acpi, &AcpiControl::ExitDfuMode, nullptr), Zanto::zantoSuccess);
}

TEST_F(AcpiSequences, ConfigurationWithoutAcpiSignalsLeavesOnlyFixedWaits) {
  ASSERT_EQ(chdir(platform::SystemRoot().c_str()), 0);
  // The file must be in the working directory before AcpiControl is constructed, because the
  // timings are already checked right after construction.
  std::ofstream(".//config.xml") << "<Root><Logger></Logger></Root>\n";
  AcpiControl acpi;
  EXPECT_EQ(acpi.EnterDfuMode_B, 0u);
  EXPECT_EQ(acpi.PowerOn_A, 0u);
  uint64_t ms = 0;
  EXPECT_EQ(Run(acpi, &AcpiControl::ResetCamera, &ms), Zanto::zantoSuccess);
  // Only the fixed waits remain, 100 + 250; the configured 30, 250 and 50 have dropped out of the
  // usual 680.
  EXPECT_EQ(ms, 350u);
}

}  // namespace
