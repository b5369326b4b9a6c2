// Property snapshots: every entry of an AllProperties read in one call, or written from one. Both
// open the whole camera for the call and close what does not stream afterwards. A write checks
// every supported entry's range before it writes any, then writes exposure and power-line
// frequency first.
#include "hwlib/legacy/base/log_service.h"
#include "hwlib/legacy/hal/zanto_hal.h"
#include "hwlib/legacy/handler/handler_host.h"
#include "hwlib/legacy/handler/handler_status.h"
#include "hwlib/legacy/handler/streams_handler_fsm.h"

using legacy_handler::kUnit;

// Fills ranges first and values second, with the camera mutex held from WaitUntilNotInUse until
// CloseIdleParts gives it up. Opening tolerates a part that is not connected, as long as the host
// also reports it missing.
TZANTO_STATUS StreamsHandlerFSM::ReadAllProperties(AllProperties& all) {
  m_host.WaitUntilNotInUse(2);
  const TZANTO_STATUS opened = OpenBothParts(true);
  if (opened != zantoSuccess) {
    UnlockCamera();
    ZANTO_FAILURE_LINE(kUnit);
    return opened;
  }
  // The depth is raised for the two reads alone. Neither read returns from here early, so the
  // decrement below is reached whether they succeed or fail.
  ++m_propertyFrameDepth;
  const TZANTO_STATUS info = ReadPropertiesInfoFromCache(all);
  const TZANTO_STATUS values = ReadAllPropertiesValueFromHal(all);
  --m_propertyFrameDepth;
  TZANTO_STATUS colorClose, depthClose;
  CloseIdleParts(colorClose, depthClose);
  // The earliest failure is reported: with values failing and the colour close failing too, the
  // caller gets the status of the values.
  const TZANTO_STATUS result = info != zantoSuccess         ? info
                               : values != zantoSuccess     ? values
                               : colorClose != zantoSuccess ? colorClose
                                                            : depthClose;
  if (result != zantoSuccess) ZANTO_FAILURE_LINE(kUnit);
  return result;
}

TZANTO_STATUS StreamsHandlerFSM::ReadPropertiesInfoFromCache(AllProperties& all) {
  // Stops at the first entry that fails; entries before it are already filled in, later ones keep
  // what the caller passed.
  for (TPropertyEntry& entry : all.entries) {
    const TZANTO_STATUS s =
        QueryPropertyInfo(entry.id, entry.range, entry.step, entry.defaultValue, entry.autoCapable);
    if (s != zantoSuccess) {
      ZANTO_FAILURE_LINE(kUnit);
      return s;
    }
  }
  return zantoSuccess;
}

TZANTO_STATUS StreamsHandlerFSM::ReadAllPropertiesValueFromHal(AllProperties& all) {
  ZANTOHal* hal = Hal();
  for (TPropertyEntry& entry : all.entries) {
    bool capable = false;
    // A failed capability check counts as not capable, so the entry is reported as manual instead
    // of ending the read.
    if (CheckIfPropertyIsAutoCapable(entry.id, capable) == zantoSuccess && capable) {
      float value = 0;
      (void)hal->QueryPropertyAuto(entry.id, entry.isAuto, value);
    } else {
      entry.isAuto = false;
    }
    // The value comes from this query for automatic properties too; the one QueryPropertyAuto
    // returns is dropped.
    const TZANTO_STATUS s = hal->QueryProperty(entry.id, entry.value);
    if (s != zantoSuccess) {
      ZANTO_FAILURE_LINE(kUnit);
      return s;
    }
  }
  return zantoSuccess;
}

// Opens without tolerance, unlike the read: a missing part fails the call before anything is
// written. The mutex is released by UnlockCamera on that path and by CloseIdleParts on the other.
TZANTO_STATUS StreamsHandlerFSM::WriteAllProperties(AllProperties all) {
  m_host.WaitUntilNotInUse(2);
  const TZANTO_STATUS opened = OpenBothParts(false);
  if (opened != zantoSuccess) {
    UnlockCamera();
    ZANTO_FAILURE_LINE(kUnit);
    return opened;
  }
  ++m_propertyFrameDepth;
  const TZANTO_STATUS written = WriteAllPropertiesFromHal(all);
  --m_propertyFrameDepth;
  TZANTO_STATUS colorClose, depthClose;
  CloseIdleParts(colorClose, depthClose);
  const TZANTO_STATUS result = written != zantoSuccess      ? written
                               : colorClose != zantoSuccess ? colorClose
                                                            : depthClose;
  if (result != zantoSuccess) ZANTO_FAILURE_LINE(kUnit);
  return result;
}

TZANTO_STATUS StreamsHandlerFSM::CheckAllPropertiesValuesInRange(const AllProperties& all) {
  ZANTOHal* hal = Hal();
  for (const TPropertyEntry& entry : all.entries) {
    // Entries the camera does not support are passed over, so an odd value in one of them cannot
    // block the write.
    if (!hal->IsPropertySupported(entry.id)) continue;
    const TZANTO_STATUS s = CheckIfPropertyInRange(entry.id, entry.value);
    if (s != zantoSuccess) {
      ZANTO_FAILURE_LINE(kUnit);
      return s;
    }
  }
  return zantoSuccess;
}

TZANTO_STATUS StreamsHandlerFSM::WriteAllPropertiesFromHal(const AllProperties& all) {
  // No setting has been touched yet when this check fails. A failure further down ends the write
  // midway, and the settings already written stay.
  TZANTO_STATUS s = CheckAllPropertiesValuesInRange(all);
  if (s != zantoSuccess) return s;
  // Exposure and power-line frequency first: the camera derives other colour limits from them.
  for (Property first :
       {ZANTO_PROPERTY_COLOR_EXPOSURE, ZANTO_PROPERTY_COLOR_POWER_LINE_FREQUENCY}) {
    for (const TPropertyEntry& entry : all.entries) {
      if (entry.id != first) continue;
      s = SetPropertyInfo(entry);
      if (s != zantoSuccess) {
        ZANTO_FAILURE_LINE(kUnit);
        return s;
      }
      // Only the first entry with this id is written; the loop below skips the id altogether, so a
      // duplicate is ignored.
      break;
    }
  }
  ZANTOHal* hal = Hal();
  for (const TPropertyEntry& entry : all.entries) {
    if (entry.id == ZANTO_PROPERTY_COLOR_EXPOSURE ||
        entry.id == ZANTO_PROPERTY_COLOR_POWER_LINE_FREQUENCY ||
        !hal->IsPropertySupported(entry.id))
      continue;
    s = SetPropertyInfo(entry);
    if (s != zantoSuccess) {
      ZANTO_FAILURE_LINE(kUnit);
      return s;
    }
  }
  return zantoSuccess;
}

TZANTO_STATUS StreamsHandlerFSM::SetPropertyInfo(const TPropertyEntry& entry) {
  ZANTOHal* hal = Hal();
  bool capable = false;
  TZANTO_STATUS s = CheckIfPropertyIsAutoCapable(entry.id, capable);
  if (s != zantoSuccess) {
    ZANTO_FAILURE_LINE(kUnit);
    return s;
  }
  // The automatic switch goes first. With isAuto set, the call ends there; with isAuto false,
  // automatic mode is turned off and the manual value is then written by SetProperty.
  if (capable) {
    s = hal->SetPropertyAuto(entry.id, entry.isAuto, entry.value);
    if (s != zantoSuccess || entry.isAuto) return s;
  }
  return hal->SetProperty(entry.id, entry.value);
}
