// The firmware update's examination of the caller's OEM information: each of the seventeen
// control values is checked against the range the camera reports; out-of-range values fail a
// normal update and are replaced by the property's default in recovery mode; properties the
// camera does not offer are filled from the camera's default vendor control set (or, in recovery
// mode, from built-in defaults).
#include <cstring>
#include <iterator>

#include "hwlib/base/generation_log.h"
#include "hwlib/hal/utility/generation_composite.h"
#include "hwlib/hal/utility/dfu_host.h"
#include "hwlib/hal/utility/firmware_update.h"

using namespace Zanto;

namespace {

// One row ties a property to the OEMInfo field that holds its value, so the check, the repair and
// the default filling all work from the same table. A property without a row cannot be repaired:
// Find gives null and the repair methods return zantoFailure.
struct OemProperty {
  Property property;
  int32_t OEMInfo::*field;
  // Chooses how ValueOf reads the 32 bits of the field. Exposure needs true: its default -6 read
  // as unsigned would be compared as 4294967290.
  bool isSigned;
  // Used in recovery mode for a property the camera does not offer; a value out of range gets the
  // host's reported default instead.
  int32_t builtInDefault;
};

// In check order.
constexpr OemProperty kOemProperties[] = {
    {ZANTO_PROPERTY_COLOR_EXPOSURE, &OEMInfo::UvcExposureTimeAbsoluteControl, true, -6},
    {ZANTO_PROPERTY_COLOR_BACK_LIGHT_COMPENSATION, &OEMInfo::UvcBacklightCompensationControl, false,
     1},
    {ZANTO_PROPERTY_COLOR_BRIGHTNESS, &OEMInfo::UvcBrightnessControl, false, 55},
    {ZANTO_PROPERTY_COLOR_CONTRAST, &OEMInfo::UvcContrastControl, false, 32},
    {ZANTO_PROPERTY_COLOR_GAIN, &OEMInfo::UvcGainControl, false, 64},
    {ZANTO_PROPERTY_COLOR_POWER_LINE_FREQUENCY, &OEMInfo::UvcPowerLineFrequencyControl, false, 2},
    {ZANTO_PROPERTY_COLOR_HUE, &OEMInfo::UvcHueControl, true, 0},
    {ZANTO_PROPERTY_COLOR_SATURATION, &OEMInfo::UvcSaturationControl, false, 128},
    {ZANTO_PROPERTY_COLOR_SHARPNESS, &OEMInfo::UvcSharpnessControl, false, 0},
    {ZANTO_PROPERTY_COLOR_GAMMA, &OEMInfo::UvcGammaControl, false, 220},
    {ZANTO_PROPERTY_COLOR_WHITE_BALANCE, &OEMInfo::UvcWhiteBalanceTemperatureControl, false, 3200},
    {ZANTO_PROPERTY_MF_LASER_POWER, &OEMInfo::EuLaserPower, false, 16},
    {ZANTO_PROPERTY_MF_ACCURACY, &OEMInfo::EuDepthAccuracy, false, 2},
    {ZANTO_PROPERTY_MF_MOTION_VS_RANGE_TRADE, &OEMInfo::EuMotionVsRangeTrade, false, 0},
    {ZANTO_PROPERTY_MF_POWER_GEAR, &OEMInfo::EuPowerGear, false, 0},
    {ZANTO_PROPERTY_MF_FILTER_OPTION, &OEMInfo::EuFilterOption, false, 5},
    {ZANTO_PROPERTY_MF_DEPTH_CONFIDENCE_THRESHOLD, &OEMInfo::EuConfidenceThreshold, false, 6},
};

const OemProperty* Find(Property property) {
  for (const OemProperty& p : kOemProperties)
    if (p.property == property) return &p;
  return nullptr;
}

// The range check works in float, while the fields are int32_t. An unsigned field that holds -1
// turns into about 4.29 billion, so it is tested as a huge value and not as a negative one.
float ValueOf(const OemProperty& p, const OEMInfo& info) {
  const int32_t raw = info.*p.field;
  return p.isSigned ? static_cast<float>(raw) : static_cast<float>(static_cast<uint32_t>(raw));
}

// Fields that are neither set here nor listed in the table stay zero through the value
// initialisation.
OEMInfo DefaultOEMInfo() {
  OEMInfo info{};
  info.OemId = 0;
  info.VendorId = 0x7A3C;
  info.DeviceId = 0x0A66;
  info.UvcExposureTimeAbsoluteAutoControl = true;
  info.UvcWhiteBalanceTemperatureAutoControl = true;
  for (const OemProperty& p : kOemProperties) info.*p.field = p.builtInDefault;
  return info;
}

// The range check asks the host; without one there is nothing to check against.
TZANTO_STATUS QueryPropertyInfo(DfuHost* host, Property property, RangeF32& range, float& step,
                                float& defaultValue, bool& autoCapable) {
  if (host == nullptr) return zantoFailure;
  return host->QueryOemPropertyInfo(property, range, step, defaultValue, autoCapable);
}

}  // namespace

// A failed query is handed back unchanged. HandleOEMProperty depends on that, because
// zantoNotSupported from the host selects the filling branch there.
TZANTO_STATUS DFU::CheckValueInRange(Property property, float value) {
  RangeF32 range{};
  float step = 0, defaultValue = 0;
  bool autoCapable = false;
  const TZANTO_STATUS status =
      QueryPropertyInfo(host, property, range, step, defaultValue, autoCapable);
  if (status != zantoSuccess) {
    ZLOG_RETURNING(status);
    return status;
  }
  // Both bounds belong to the range: with 0 to 100, the values 0 and 100 pass and 101 gives
  // zantoDFUBadOEMInfoData.
  if (value < range.min || value > range.max) return zantoDFUBadOEMInfoData;
  return zantoSuccess;
}

// After a successful repair the result is still the status that led to it, not zantoSuccess, so
// the caller can tell a replaced field from one that was in range. If the repair itself fails, its
// own status is returned.
TZANTO_STATUS DFU::HandleOEMProperty(Property property, OEMInfo& info, float value) {
  const TZANTO_STATUS r = CheckValueInRange(property, value);
  if (r != zantoSuccess && r != zantoNotSupported && r != zantoDFUBadOEMInfoData)
    ZLOG_WARN("Returning on property failure with status " << r);
  if (r == zantoNotSupported) {
    const TZANTO_STATUS s = UpdateOEMInfoUnsupportedProperty(property, info);
    if (s != zantoSuccess) {
      ZLOG_RETURNING(s);
      return s;
    }
    return zantoNotSupported;
  }
  if (r == zantoDFUBadOEMInfoData && recoveryMode) {
    const TZANTO_STATUS s = UpdateOEMInfoIfPropertyValueNotValid(property, info);
    if (s != zantoSuccess) {
      ZLOG_RETURNING(s);
      return s;
    }
    return zantoDFUBadOEMInfoData;
  }
  return r;
}

// A failure does not end the loop, so the remaining properties are still checked and, where
// possible, filled. The last failing status wins: bad data on gain followed by zantoFailure on
// gamma returns zantoFailure. Unsupported properties that could be filled do not count as
// failures.
TZANTO_STATUS DFU::CheckOEMInfo(OEMInfo& info) {
  TZANTO_STATUS overall = zantoSuccess;
  for (const OemProperty& p : kOemProperties) {
    const TZANTO_STATUS r = HandleOEMProperty(p.property, info, ValueOf(p, info));
    if (r == zantoSuccess || r == zantoNotSupported) continue;
    overall = r;
    if (r != zantoDFUBadOEMInfoData) ZLOG_WARN("Returning on property failure with status " << r);
  }
  return overall;
}

// Asks the host a second time, now for the default value and not the range. The field is written
// only after the query succeeded, so a failure leaves the caller's value in place.
TZANTO_STATUS DFU::UpdateOEMInfoIfPropertyValueNotValid(Property property, OEMInfo& info) {
  RangeF32 range{};
  float step = 0, defaultValue = 0;
  bool autoCapable = false;
  const TZANTO_STATUS status =
      QueryPropertyInfo(host, property, range, step, defaultValue, autoCapable);
  if (status != zantoSuccess) {
    ZLOG_RETURNING(status);
    return status;
  }
  const OemProperty* p = Find(property);
  if (p == nullptr) return zantoFailure;
  // The conversion drops a fraction: a default of 2.7 is stored as 2.
  info.*p->field = static_cast<int32_t>(defaultValue);
  return zantoSuccess;
}

TZANTO_STATUS DFU::UpdateOEMInfoUnsupportedProperty(Property property, OEMInfo& info) {
  OEMInfo defaults = DefaultOEMInfo();
  // Recovery mode does not ask the camera and keeps the built-in values. Otherwise the camera must
  // supply its own set; a missing camera 0 ends in zantoObjectNotExist with info untouched.
  if (!recoveryMode) {
    CompositeZANTOHal* hal = Camera0();
    const TZANTO_STATUS status =
        hal != nullptr ? hal->ReadDefaultVendorControlSet(defaults) : zantoObjectNotExist;
    if (status != zantoSuccess) {
      ZLOG_WARN("Could not read default vendor control set!");
      return status;
    }
  }
  const OemProperty* p = Find(property);
  if (p == nullptr) return zantoFailure;
  // Only the field of this property is copied; the rest of the set just read is dropped, so the
  // caller's other values survive.
  info.*p->field = defaults.*p->field;
  return zantoSuccess;
}
