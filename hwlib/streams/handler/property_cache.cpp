// The description cache of the stream handler and the checks built on it: the cache is filled
// once, at the first InitCamera that opens the camera; a description comes from it, else from the
// camera. Values and auto flags are always read from the camera.
#include <cmath>
#include <sstream>
#include <string>

#include "hwlib/base/log_service.h"
#include "hwlib/base/property_checks.h"
#include "hwlib/hal/utility/composite_hal.h"
#include "hwlib/streams/handler/properties.h"
#include "hwlib/streams/handler/stream_host.h"
#include "hwlib/streams/handler/streams_handler_fsm.h"

using namespace Zanto;

namespace zanto_streams {

// The switch works on the plain number because the accepted values come in blocks with gaps: 11
// and 207 pass, 12 and 206 do not. QueryPropertyInfo uses it to turn a property away before the
// cache or the camera is asked.
bool IsKnownProperty(Property property) {
  switch (static_cast<int>(property)) {
    case 1:
    case 2:
    case 3:
    case 4:
    case 5:
    case 6:
    case 7:
    case 8:
    case 9:
    case 10:
    case 11:
    case 204:
    case 205:
    case 207:
    case 208:
    case 213:
    case 214:
    case 215:
    case 216:
    case 217:
    case 218:
    case 221:
    case 222:
    case 223:
    case 224:
    case 225:
    case 226:
    case 230:
    case 231:
    case 232:
    case 233:
    case 234:
    case 235:
    case 236:
    case 237:
    case 238:
    case 5004:
    case 5005:
    case 5007:
    case 5008:
    case 5009:
    case 5013:
    case 5020:
      return true;
    default:
      return false;
  }
}

}  // namespace zanto_streams

using zanto_streams::IsKnownProperty;

namespace {

// A number of the range line, truncated toward zero; what has no whole value prints as it is.
std::string Whole(float v) {
  // The bound keeps the cast within long long, which ends near 9.2e18; NaN, infinity and larger
  // numbers take the text stream instead. So -0.75 prints as 0 and 1e20 as 1e+20.
  if (std::isfinite(v) && std::fabs(v) < 1e18f)
    return std::to_string(static_cast<long long>(std::trunc(v)));
  std::ostringstream text;
  text << v;
  return text.str();
}

}  // namespace

// --- Filling
// --------------------------------------------------------------------------------------

TZANTO_STATUS StreamsHandlerFSM::InitializeAllPropertiesCache() {
  // The wait comes before the flag test, so the test and the filling both happen while the camera
  // is held. The two early exits give it up through UnlockCamera, the last one goes through
  // ReleaseIdleParts.
  m_host.WaitUntilNotInUse(CamType_Both);
  if (m_isPropertiesInfoCacheInitialized) {
    UnlockCamera();
    return zantoSuccess;
  }
  CompositeZANTOHal* hal = Hal();
  const TZANTO_STATUS r = hal ? hal->InitCamera() : zantoNotInitialized;
  // A tolerated part failure still goes on to fill the cache. Any other open failure leaves the
  // flag false, so the next call tries again.
  if (IsOpenFailure(r) && !IsToleratedPartFailure(r)) {
    UnlockCamera();
    ZLOG_WARN("Failed to init camera " << r);
    return r;
  }
  (void)ReadAllPropertiesFromHal(m_propertiesInfoCache);
  // Set even when some rows could not be read. Those rows have isValid false, UploadPropertyInfo
  // skips them, and QueryPropertyInfo then asks the camera for them.
  m_isPropertiesInfoCacheInitialized = true;
  ZLOG_INFO("m_isPropertiesInfoCacheInitialized = true");
  return ReleaseIdleParts(zantoSuccess);
}

// One unreadable property does not stop the rest: its failure is logged and marked in its row, and
// the result is success whatever the rows gave.
TZANTO_STATUS StreamsHandlerFSM::ReadAllPropertiesFromHal(AllProperties& all) {
  for (PropertyInfoStruct& row : all.properties) {
    if (ReadPropertyFromHal(row) != zantoSuccess) ZLOG_WARN("Failed to read property into Cache!");
  }
  return zantoSuccess;
}

// The row's property is the input and the camera read fills the other fields. isValid is written
// on both outcomes, and a null HAL marks the row invalid too, so a row never keeps a stale mark
// from an earlier read.
TZANTO_STATUS StreamsHandlerFSM::ReadPropertyFromHal(PropertyInfoStruct& row) {
  CompositeZANTOHal* hal = Hal();
  const TZANTO_STATUS s = hal ? zanto_property::ReadPropertyFromCamera(
                                    *hal, row.property, row.range, row.step, row.defaultValue,
                                    row.isAutoCapable, row.value, row.isAuto)
                              : zantoNotInitialized;
  row.isValid = s == zantoSuccess;
  return s;
}

// --- Descriptions
// ---------------------------------------------------------------------------------

TZANTO_STATUS StreamsHandlerFSM::UploadPropertyInfo(Property property, RangeF32& range, float& step,
                                                    float& defaultValue, bool& isAutoCapable) {
  // Held over both the flag test and the search of the rows. The mutex is recursive, so a caller
  // that already holds it on this thread does not block itself.
  std::lock_guard<std::recursive_mutex> lock(m_host.CameraMutex());
  if (!m_isPropertiesInfoCacheInitialized) {
    ZLOG_WARN("StreamsHandlerFSM::UploadPropertyInfo m_isPropertiesInfoCacheInitialized = "
              << (m_isPropertiesInfoCacheInitialized ? 1 : 0));
    return zantoFailure;
  }
  for (const PropertyInfoStruct& row : m_propertiesInfoCache.properties) {
    // Only the description is copied out; the value and auto flag that were read into the row are
    // left behind, as they may have changed since. On a miss the caller's variables stay
    // untouched.
    if (!row.isValid || row.property != property) continue;
    range = row.range;
    step = row.step;
    defaultValue = row.defaultValue;
    isAutoCapable = row.isAutoCapable;
    return zantoSuccess;
  }
  ZLOG_WARN("StreamsHandlerFSM::UploadPropertyInfo didnt found property " << property);
  return zantoNotSupported;
}

// The cache is tried first, and both of its failures, not filled yet and property not found, lead
// to the same fallback: a query to the camera. Only the camera's status reaches the caller.
TZANTO_STATUS StreamsHandlerFSM::QueryPropertyInfo(Property property, RangeF32& range, float& step,
                                                   float& defaultValue, bool& isAutoCapable) {
  if (!IsKnownProperty(property)) {
    ZLOG_RETURNING(zantoNotSupported);
    return zantoNotSupported;
  }
  TZANTO_STATUS s = UploadPropertyInfo(property, range, step, defaultValue, isAutoCapable);
  if (s == zantoSuccess) return zantoSuccess;
  ZLOG_WARN("Failed to Upload property from cache " << s);
  s = QueryPropertyInfoFromHal(property, range, step, defaultValue, isAutoCapable);
  if (s == zantoSuccess) return zantoSuccess;
  ZLOG_WARN("QueryPropertyInfoFromHal failed " << s);
  ZLOG_RETURNING(s);
  return s;
}

TZANTO_STATUS StreamsHandlerFSM::QueryPropertyInfoFromHal(Property property, RangeF32& range,
                                                          float& step, float& defaultValue,
                                                          bool& isAutoCapable) {
  // The callback captures the output parameters by reference, so the HAL writes straight into the
  // caller's variables.
  return InCameraFrame(property, [&](CompositeZANTOHal& hal) {
    return hal.QueryPropertyInfo(property, range, step, defaultValue, isAutoCapable);
  });
}

// --- Checks
// ---------------------------------------------------------------------------------------

TZANTO_STATUS StreamsHandlerFSM::CheckIfPropertyIsAutoCapable(Property property,
                                                              bool& isAutoCapable) {
  // The range, step and default are fetched only because the query returns them together with the
  // flag; they are dropped here. An unknown property fails with zantoNotSupported.
  RangeF32 range{};
  float step = 0, defaultValue = 0;
  const TZANTO_STATUS s = QueryPropertyInfo(property, range, step, defaultValue, isAutoCapable);
  if (s != zantoSuccess) ZLOG_RETURNING(s);
  return s;
}

TZANTO_STATUS StreamsHandlerFSM::CheckIfPropertyIsAuto(Property property, bool& isAuto) {
  CompositeZANTOHal* hal = Hal();
  // The HAL query also returns a float that this check has no use for.
  float scratch = 0;
  const TZANTO_STATUS s =
      hal ? hal->QueryPropertyAuto(property, isAuto, scratch) : zantoNotInitialized;
  if (s != zantoSuccess) ZLOG_RETURNING(s);
  return s;
}

// The shared check works back through this object, as the range check below does; the last
// argument selects what happens to the flag when the property has no auto mode.
TZANTO_STATUS StreamsHandlerFSM::CheckIfPropertyIsManual(Property property, bool& isAuto) {
  return zanto_property::PropertyChecks<StreamsHandlerFSM>::IsManual(
      *this, property, isAuto, zanto_property::NoAutoMode::kLeavesFlag);
}

TZANTO_STATUS StreamsHandlerFSM::CheckIfPropertyInRange(Property property, float value) {
  return zanto_property::PropertyChecks<StreamsHandlerFSM>::InRange(
      *this, property, value,
      [](zanto_property::RangeCheckStep, TZANTO_STATUS s) { ZLOG_RETURNING(s); },
      [&](const RangeF32& range) {
        ZLOG_INFO("Property " << property << ", Value=" << Whole(value) << ", Range = min: "
                              << Whole(range.min) << ", max: " << Whole(range.max));
      });
}
