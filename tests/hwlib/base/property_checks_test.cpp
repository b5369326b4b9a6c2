// The property checks both state machines share, over a state machine that answers from a table.
#include "hwlib/base/property_checks.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

using namespace Zanto;
using zanto_property::NoAutoMode;
using zanto_property::PropertyChecks;
using zanto_property::RangeCheckStep;

namespace {

// Takes the place of the state machine as the template argument of PropertyChecks. Each method
// notes its name in calls, fills its outputs from the fields and returns the matching status. The
// outputs are written even when that status is a failure, so the code under test has to go by the
// status. The defaults describe a property that can be automatic but is currently manual.
struct TableFsm {
  TZANTO_STATUS capableStatus = zantoSuccess;
  TZANTO_STATUS autoStatus = zantoSuccess;
  TZANTO_STATUS infoStatus = zantoSuccess;
  bool capable = true;
  bool inAuto = false;
  // Wholly negative, so 0 lies outside the range and the -5 used below lies inside.
  RangeF32 range{-8, -1};
  std::vector<std::string> calls;

  TZANTO_STATUS CheckIfPropertyIsAutoCapable(Property, bool& c) {
    calls.push_back("capable");
    c = capable;
    return capableStatus;
  }
  TZANTO_STATUS CheckIfPropertyIsAuto(Property, bool& a) {
    calls.push_back("auto");
    a = inAuto;
    return autoStatus;
  }
  TZANTO_STATUS QueryPropertyInfo(Property, RangeF32& r, float& step, float& def, bool& c) {
    calls.push_back("info");
    r = range;
    step = 1;
    def = -5;
    c = capable;
    return infoStatus;
  }
};

// What one check produced: its own status, the steps passed to the failure callback, and how often
// the range callback ran.
struct RangeResult {
  TZANTO_STATUS status;
  std::vector<int> failedSteps;
  int outOfRangeLogs = 0;
};

// Runs the check with two recording callbacks. The first receives the step that stopped the check,
// the second the range that the value missed.
RangeResult InRange(TableFsm& fsm, float value) {
  RangeResult result{};
  result.status = PropertyChecks<TableFsm>::InRange(
      fsm, ZANTO_PROPERTY_COLOR_EXPOSURE, value,
      [&](RangeCheckStep step, TZANTO_STATUS) {
        // Stored as int so that gtest can compare and print the vectors.
        result.failedSteps.push_back(static_cast<int>(step));
      },
      [&](const RangeF32&) { ++result.outOfRangeLogs; });
  return result;
}

// 100 is far outside -8 to -1 and still succeeds: with the auto mode on, the check ends after
// "auto" and never asks for the range, so "info" is missing from the calls.
TEST(PropertyChecks, AnyValueIsInRangeWhileTheAutoModeIsOn) {
  TableFsm fsm;
  fsm.inAuto = true;
  const RangeResult r = InRange(fsm, 100);
  EXPECT_EQ(zantoSuccess, r.status);
  EXPECT_EQ((std::vector<std::string>{"capable", "auto"}), fsm.calls);
  EXPECT_TRUE(r.failedSteps.empty());
}

// A property that cannot be automatic skips the "auto" question and goes straight to its range.
// Both ends belong to the range, so -8 and -1 pass. A refused value triggers both callbacks once,
// the failure callback with kOutOfRange.
TEST(PropertyChecks, AManualValueIsCheckedAgainstItsRangeWithItsEnds) {
  struct Case {
    float value;
    TZANTO_STATUS status;
  };
  // NaN compares false with everything, so a test for "below the minimum or above the maximum"
  // would let it through; it has to be refused like -9 and 0.
  const Case cases[] = {{-8, zantoSuccess},
                        {-1, zantoSuccess},
                        {-9, zantoValueOutOfRange},
                        {0, zantoValueOutOfRange},
                        {std::nanf(""), zantoValueOutOfRange}};
  for (const Case& c : cases) {
    TableFsm fsm;
    fsm.capable = false;
    const RangeResult r = InRange(fsm, c.value);
    EXPECT_EQ(c.status, r.status) << c.value;
    EXPECT_EQ((std::vector<std::string>{"capable", "info"}), fsm.calls) << c.value;
    const bool refused = c.status != zantoSuccess;
    EXPECT_EQ(refused ? 1 : 0, r.outOfRangeLogs) << c.value;
    EXPECT_EQ(refused ? std::vector<int>{static_cast<int>(RangeCheckStep::kOutOfRange)}
                      : std::vector<int>{},
              r.failedSteps)
        << c.value;
  }
}

// Each row makes one of the three queries fail. The calls must stop at that query, its status must
// come back unchanged, and the one recorded step must name it.
TEST(PropertyChecks, AFailingStepIsLoggedAsItselfAndEndsTheCheck) {
  struct Case {
    // A pointer to member, so that a row can select which status field of the fake is set to the
    // failure.
    TZANTO_STATUS TableFsm::*status;
    RangeCheckStep step;
    std::vector<std::string> calls;
  };
  const Case cases[] = {
      {&TableFsm::capableStatus, RangeCheckStep::kAutoCapable, {"capable"}},
      {&TableFsm::autoStatus, RangeCheckStep::kAuto, {"capable", "auto"}},
      {&TableFsm::infoStatus, RangeCheckStep::kDescription, {"capable", "auto", "info"}},
  };
  for (const Case& c : cases) {
    TableFsm fsm;
    fsm.*c.status = zantoColorDeviceNotConnected;
    // -5 is inside the range, so the injected status is the only thing that can end the check.
    const RangeResult r = InRange(fsm, -5);
    EXPECT_EQ(zantoColorDeviceNotConnected, r.status);
    EXPECT_EQ(c.calls, fsm.calls);
    EXPECT_EQ(std::vector<int>{static_cast<int>(c.step)}, r.failedSteps);
    // The value was never compared with a range, so nothing may be reported as out of range.
    EXPECT_EQ(0, r.outOfRangeLogs);
  }
}

TEST(PropertyChecks, APropertyWithoutAutoModeLeavesOrClearsTheFlagAsTheGenerationSays) {
  for (const NoAutoMode mode : {NoAutoMode::kLeavesFlag, NoAutoMode::kClearsFlag}) {
    TableFsm fsm;
    fsm.capable = false;
    // Starts as true so that the two modes differ: kLeavesFlag keeps the true, kClearsFlag turns
    // it to false.
    bool isAuto = true;
    EXPECT_EQ(zantoSuccess,
              PropertyChecks<TableFsm>::IsManual(fsm, ZANTO_PROPERTY_COLOR_EXPOSURE, isAuto, mode));
    EXPECT_EQ(mode == NoAutoMode::kLeavesFlag, isAuto);
    EXPECT_EQ(std::vector<std::string>{"capable"}, fsm.calls);
  }
  // With an auto mode present the NoAutoMode argument has no effect: the flag starts false and
  // takes the true that the state machine reports, although kClearsFlag is passed.
  TableFsm fsm;
  fsm.inAuto = true;
  bool isAuto = false;
  EXPECT_EQ(zantoSuccess, PropertyChecks<TableFsm>::IsManual(fsm, ZANTO_PROPERTY_COLOR_EXPOSURE,
                                                             isAuto, NoAutoMode::kClearsFlag));
  EXPECT_TRUE(isAuto);
}

// Stands in for the camera layer below the state machine. Like TableFsm it records the order of
// its calls, but only the description and the value can be made to fail.
struct FakeHal {
  TZANTO_STATUS infoStatus = zantoSuccess;
  TZANTO_STATUS valueStatus = zantoSuccess;
  bool capable = true;
  std::vector<std::string> calls;

  TZANTO_STATUS QueryPropertyInfo(Property, RangeF32& r, float& step, float& def, bool& c) {
    calls.push_back("info");
    r = {0, 10};
    step = 1;
    def = 4;
    c = capable;
    return infoStatus;
  }
  TZANTO_STATUS QueryProperty(Property, float& v) {
    calls.push_back("value");
    v = 7;
    return valueStatus;
  }
  TZANTO_STATUS QueryPropertyAuto(Property, bool& a, float& v) {
    calls.push_back("auto");
    a = true;
    v = 99;
    return zantoSuccess;
  }
};

// The reading goes description, value, auto state, and stops at the first failure, whose status is
// returned.
TEST(PropertyChecks, ARowIsReadStepByStepAndAPropertyWithoutAutoModeIsManual) {
  struct Case {
    TZANTO_STATUS info, value;
    bool capable;
    TZANTO_STATUS status;
    std::vector<std::string> calls;
    bool isAuto;
  };
  // isAuto is true before each row. Without an auto mode it is set to false and the third call is
  // left out; after a failure in either of the first two calls it keeps its earlier value.
  const Case cases[] = {
      {zantoSuccess, zantoSuccess, true, zantoSuccess, {"info", "value", "auto"}, true},
      {zantoSuccess, zantoSuccess, false, zantoSuccess, {"info", "value"}, false},
      {zantoFailure, zantoSuccess, true, zantoFailure, {"info"}, true},
      {zantoSuccess, zantoNotSupported, true, zantoNotSupported, {"info", "value"}, true},
  };
  for (const Case& c : cases) {
    FakeHal hal;
    hal.infoStatus = c.info;
    hal.valueStatus = c.value;
    hal.capable = c.capable;
    RangeF32 range{};
    float step = 0, def = 0, value = 0;
    bool capable = false, isAuto = true;
    EXPECT_EQ(c.status,
              zanto_property::ReadPropertyFromCamera(hal, ZANTO_PROPERTY_COLOR_EXPOSURE, range,
                                                     step, def, capable, value, isAuto));
    EXPECT_EQ(c.calls, hal.calls);
    EXPECT_EQ(c.isAuto, isAuto);
  }
}

}  // namespace
