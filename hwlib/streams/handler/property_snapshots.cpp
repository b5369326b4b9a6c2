// Property snapshots: every property read into one AllProperties and written back from one. Both
// open the whole camera for the call and close what does not stream afterwards. A row applies to
// the camera by its generation flag; a write checks every row's range before it writes any, then
// writes the exposure and the power-line frequency first.
#include "hwlib/base/log_service.h"
#include "hwlib/hal/utility/composite_hal.h"
#include "hwlib/streams/handler/streams_handler_fsm.h"

using namespace Zanto;

namespace {
// Positions in AllProperties. WriteAllPropertiesFromHal writes these two rows by position and
// later skips them by property, so a change to the order of the rows must be matched here.
constexpr int kExposureRow = 0;
constexpr int kPowerLineFrequencyRow = 10;
}  // namespace

TZANTO_STATUS StreamsHandlerFSM::ReadAllProperties(AllProperties& all) {
  const TZANTO_STATUS open = OpenWholeCamera(true, "Observed failure of type ");
  if (open != zantoSuccess) return open;
  // The values are read even when the descriptions failed, and the camera's idle parts are
  // released in either case. If both fail, the description's status is the one passed on.
  const TZANTO_STATUS info = ReadPropertiesInfoFromCache(all);
  const TZANTO_STATUS values = ReadAllPropertiesValueFromHal(all);
  return ReleaseIdleParts(info != zantoSuccess ? info : values);
}

TZANTO_STATUS StreamsHandlerFSM::WriteAllProperties(AllProperties all) {
  const TZANTO_STATUS open = OpenWholeCamera(false, "Returning with status ");
  if (open != zantoSuccess) return open;
  return ReleaseIdleParts(WriteAllPropertiesFromHal(all));
}

TZANTO_STATUS StreamsHandlerFSM::ReadPropertiesInfoFromCache(AllProperties& all) {
  for (PropertyInfoStruct& row : all.properties) {
    if (!RowApplies(row)) continue;
    // The row's own fields are the outputs, so the rows before a failing one are already filled
    // when the loop stops there.
    const TZANTO_STATUS s =
        QueryPropertyInfo(row.property, row.range, row.step, row.defaultValue, row.isAutoCapable);
    if (s != zantoSuccess) {
      ZLOG_RETURNING(s);
      return s;
    }
  }
  return zantoSuccess;
}

TZANTO_STATUS StreamsHandlerFSM::ReadAllPropertiesValueFromHal(AllProperties& all) {
  CompositeZANTOHal* hal = Hal();
  for (PropertyInfoStruct& row : all.properties) {
    bool capable = false;
    // A failed capability check counts as not capable, so the row reports manual mode instead of
    // keeping whatever flag the caller passed in.
    if (CheckIfPropertyIsAutoCapable(row.property, capable) != zantoSuccess || !capable) {
      row.isAuto = false;
    } else {
      float scratch = 0;
      (void)hal->QueryPropertyAuto(row.property, row.isAuto, scratch);
    }
    const TZANTO_STATUS s = hal->QueryProperty(row.property, row.value);
    // The value is asked for on every row, but a failure ends the read only on a row that applies
    // to this camera; on another row it is ignored.
    if (s != zantoSuccess && RowApplies(row)) {
      ZLOG_RETURNING(s);
      return s;
    }
  }
  return zantoSuccess;
}

TZANTO_STATUS StreamsHandlerFSM::CheckAllPropertiesValuesInRange(AllProperties all) {
  // Stops at the first value out of range. Rows that the write loop would skip as unsupported or
  // not applying are skipped here too, so their values cannot block a write.
  for (const PropertyInfoStruct& row : all.properties) {
    if (!IsPropertySupported(row.property) || !RowApplies(row)) continue;
    const TZANTO_STATUS s = CheckIfPropertyInRange(row.property, row.value);
    if (s != zantoSuccess) {
      ZLOG_RETURNING(s);
      return s;
    }
  }
  return zantoSuccess;
}

// The status is carried through every step, so a failed range check means nothing is written at
// all. A write that fails later stops the remaining rows but does not undo the earlier ones.
TZANTO_STATUS StreamsHandlerFSM::WriteAllPropertiesFromHal(AllProperties all) {
  TZANTO_STATUS s = CheckAllPropertiesValuesInRange(all);
  if (s == zantoSuccess) s = SetPropertyInfo(all.properties[kExposureRow]);
  if (s == zantoSuccess) s = SetPropertyInfo(all.properties[kPowerLineFrequencyRow]);
  for (int i = 0; s == zantoSuccess && i < kAllPropertiesRows; ++i) {
    const PropertyInfoStruct& row = all.properties[i];
    // Already written above, ahead of the loop; without this test they would be sent to the camera
    // a second time.
    if (row.property == ZANTO_PROPERTY_COLOR_EXPOSURE ||
        row.property == ZANTO_PROPERTY_COLOR_POWER_LINE_FREQUENCY || !RowApplies(row) ||
        !IsPropertySupported(row.property)) {
      continue;
    }
    s = SetPropertyInfo(row);
  }
  if (s != zantoSuccess) ZLOG_RETURNING(s);
  return s;
}

// A property with an auto mode has its mode set first. If the row asks for auto, that ends it,
// since a value written afterwards would be a manual setting. A row in manual mode, or a property
// without auto mode, goes on to write the value.
TZANTO_STATUS StreamsHandlerFSM::SetPropertyInfo(PropertyInfoStruct row) {
  CompositeZANTOHal* hal = Hal();
  bool capable = false;
  TZANTO_STATUS s = CheckIfPropertyIsAutoCapable(row.property, capable);
  if (s == zantoSuccess && capable) {
    s = hal->SetPropertyAuto(row.property, row.isAuto, row.value);
    if (s == zantoSuccess && row.isAuto) return zantoSuccess;
  }
  if (s == zantoSuccess) s = hal->SetProperty(row.property, row.value);
  if (s != zantoSuccess) ZLOG_RETURNING(s);
  return s;
}
