// The property checks both generations' state machines make on their property caches. The logic
// is one; what differs stays with each state machine: its records, its HAL, its description query
// and its log lines (the current generation logs the status it returns, the older the source line
// of each failing step). A state machine befriends PropertyChecks<itself> and lends it its
// CheckIfPropertyIsAutoCapable, CheckIfPropertyIsAuto and QueryPropertyInfo.
#pragma once

#include "hwlib/base/generation_types.h"

namespace zanto_property {

// Reads a property's description, then its value, then (where it has an auto mode) its auto flag
// from the camera, each only while the one before succeeded; a property without an auto mode is
// manual.
template <typename Hal>
Zanto::TZANTO_STATUS ReadPropertyFromCamera(Hal& hal, Zanto::Property property,
                                            Zanto::RangeF32& range, float& step,
                                            float& defaultValue, bool& autoCapable, float& value,
                                            bool& isAuto) {
  Zanto::TZANTO_STATUS s = hal.QueryPropertyInfo(property, range, step, defaultValue, autoCapable);
  if (s == Zanto::zantoSuccess) s = hal.QueryProperty(property, value);
  if (s != Zanto::zantoSuccess) return s;
  if (!autoCapable) {
    isAuto = false;
    return s;
  }
  float dropped = 0;
  return hal.QueryPropertyAuto(property, isAuto, dropped);
}

// The steps of the range check that can fail, for the state machine's log line of each.
enum class RangeCheckStep { kAutoCapable, kAuto, kDescription, kOutOfRange };

// What a property without an auto mode leaves in the manual check's flag.
enum class NoAutoMode { kLeavesFlag, kClearsFlag };

template <typename Fsm>
struct PropertyChecks {
  // Whether `property` is in auto mode; a property without an auto mode is manual, and the flag
  // then holds what `noAuto` says.
  static Zanto::TZANTO_STATUS IsManual(Fsm& fsm, Zanto::Property property, bool& isAuto,
                                       NoAutoMode noAuto) {
    bool capable = false;
    const Zanto::TZANTO_STATUS s = fsm.CheckIfPropertyIsAutoCapable(property, capable);
    if (s != Zanto::zantoSuccess) return s;
    if (capable) return fsm.CheckIfPropertyIsAuto(property, isAuto);
    if (noAuto == NoAutoMode::kClearsFlag) isAuto = false;
    return Zanto::zantoSuccess;
  }

  // Whether `value` may be written to `property`: any value while the property is in auto mode,
  // else a value inside its range (NaN lies in no range). `failed(step)` logs a failing step,
  // `outOfRange(range)` the refused value before that.
  template <typename Failed, typename OutOfRange>
  static Zanto::TZANTO_STATUS InRange(Fsm& fsm, Zanto::Property property, float value,
                                      Failed&& failed, OutOfRange&& outOfRange) {
    bool capable = false;
    Zanto::TZANTO_STATUS s = fsm.CheckIfPropertyIsAutoCapable(property, capable);
    if (s != Zanto::zantoSuccess) {
      failed(RangeCheckStep::kAutoCapable, s);
      return s;
    }
    if (capable) {
      bool inAuto = false;
      s = fsm.CheckIfPropertyIsAuto(property, inAuto);
      if (s != Zanto::zantoSuccess) {
        failed(RangeCheckStep::kAuto, s);
        return s;
      }
      if (inAuto) return Zanto::zantoSuccess;
    }
    Zanto::RangeF32 range{};
    float step = 0, defaultValue = 0;
    s = fsm.QueryPropertyInfo(property, range, step, defaultValue, capable);
    if (s != Zanto::zantoSuccess) {
      failed(RangeCheckStep::kDescription, s);
      return s;
    }
    if (range.min <= value && value <= range.max) return Zanto::zantoSuccess;
    outOfRange(range);
    failed(RangeCheckStep::kOutOfRange, Zanto::zantoValueOutOfRange);
    return Zanto::zantoValueOutOfRange;
  }
};

}  // namespace zanto_property
