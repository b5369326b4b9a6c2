// The property cache of the older state machine and the checks built on it. The cache holds the
// ranges, steps, defaults and auto capability of the 49 entries; it is filled once, by the first
// InitCamera whose pass reads every entry, and never refreshed. A description comes from it, else
// from the camera; values and auto flags always come from the camera.
#include <cmath>
#include <limits>

#include "hwlib/base/property_checks.h"
#include "hwlib/legacy/base/bounded_format.h"
#include "hwlib/legacy/base/log_service.h"
#include "hwlib/legacy/hal/zanto_hal.h"
#include "hwlib/legacy/handler/handler_host.h"
#include "hwlib/legacy/handler/handler_status.h"
#include "hwlib/legacy/handler/handler_tables.h"
#include "hwlib/legacy/handler/streams_handler_fsm.h"

using legacy_handler::IsKnownProperty;
using legacy_handler::kUnit;

namespace {

// A value of the range line, truncated toward zero; what has no int value prints as the nearest
// limit (NaN as 0) instead of being converted undefined.
int Whole(float v) {
  // NaN fails both comparisons below, so without this test it would reach the cast.
  if (std::isnan(v)) return 0;
  // As a float the int maximum rounds up to 2147483648, so the comparison has to include equality.
  // The next float below it, 2147483520, still converts.
  if (v >= static_cast<float>(std::numeric_limits<int>::max()))
    return std::numeric_limits<int>::max();
  if (v <= static_cast<float>(std::numeric_limits<int>::min()))
    return std::numeric_limits<int>::min();
  return static_cast<int>(v);
}

}  // namespace

bool StreamsHandlerFSM::IsPropertiesCacheInitialized() {
  std::lock_guard<std::recursive_mutex> lock(m_host.CameraMutex());
  return m_isPropertiesCacheInitialized;
}

// Fills the cache in one pass over its entries, with both parts open. WaitUntilNotInUse returns
// holding the camera mutex, so the exits taken before CloseIdleParts must call UnlockCamera
// themselves.
TZANTO_STATUS StreamsHandlerFSM::InitializeAllPropertiesCache() {
  m_host.WaitUntilNotInUse(2);
  if (m_isPropertiesCacheInitialized) {
    UnlockCamera();
    return zantoSuccess;
  }
  const TZANTO_STATUS opened = OpenBothParts(true);
  if (opened != zantoSuccess) {
    UnlockCamera();
    ZantoLog(LogLevel_Debug, FormatBounded("Failed to init camera %d", static_cast<int>(opened)));
    ZANTO_FAILURE_LINE(kUnit);
    return opened;
  }
  // While this count is above zero, InPropertyFrame runs its work directly and closes nothing,
  // which keeps the parts opened here open for the whole pass.
  ++m_propertyFrameDepth;
  ZANTOHal* hal = Hal();
  TZANTO_STATUS result = zantoSuccess;
  for (TPropertyEntry& entry : m_propertiesCache.entries) {
    const TZANTO_STATUS s = zanto_property::ReadPropertyFromCamera(
        *hal, entry.id, entry.range, entry.step, entry.defaultValue, entry.autoCapable, entry.value,
        entry.isAuto);
    // A failed entry does not stop the pass. The last failure is the one kept: if the third and
    // seventh entries fail, the seventh's status is returned.
    if (s != zantoSuccess) result = s;
  }
  if (result == zantoSuccess) {
    // Set only after a pass without failures. UploadPropertyInfo refuses to answer until then, so
    // a partly filled cache is never served, and the next call reads every entry again.
    m_isPropertiesCacheInitialized = true;
    ZantoLog(LogLevel_Debug, "m_isPropertiesInfoCacheInitialized = true");
  }
  // Lowered before CloseIdleParts, which releases the camera to other operations; a count still
  // raised would make their frames skip opening their part.
  --m_propertyFrameDepth;
  TZANTO_STATUS colorClose, depthClose;
  CloseIdleParts(colorClose, depthClose);
  if (result != zantoSuccess) ZANTO_FAILURE_LINE(kUnit);
  if (colorClose != zantoSuccess) ZANTO_FAILURE_LINE(kUnit);
  if (depthClose != zantoSuccess) ZANTO_FAILURE_LINE(kUnit);
  // The read error comes first, then the colour close, then the depth close. A close error can be
  // returned although the cache is already valid; the next call then returns success without
  // opening the camera.
  return result != zantoSuccess ? result : colorClose != zantoSuccess ? colorClose : depthClose;
}

// Answers from the cache alone. The outputs are written only on a hit, so after a failure they
// hold what the caller put there. zantoFailure means the cache is not filled yet,
// zantoNotSupported that it has no entry for this property.
TZANTO_STATUS StreamsHandlerFSM::UploadPropertyInfo(Property property, RangeF32& range, float& step,
                                                    float& defaultValue, bool& autoCapable) {
  std::lock_guard<std::recursive_mutex> lock(m_host.CameraMutex());
  if (!m_isPropertiesCacheInitialized) {
    ZantoLog(LogLevel_Debug, FormatBounded("StreamsHandlerFSM::UploadPropertyInfo "
                                           "m_isPropertiesInfoCacheInitialized = %d  ",
                                           m_isPropertiesCacheInitialized ? 1 : 0));
    return zantoFailure;
  }
  for (const TPropertyEntry& entry : m_propertiesCache.entries) {
    if (entry.id != property) continue;
    range = entry.range;
    step = entry.step;
    defaultValue = entry.defaultValue;
    autoCapable = entry.autoCapable;
    return zantoSuccess;
  }
  ZantoLog(LogLevel_Debug,
           FormatBounded("StreamsHandlerFSM::UploadPropertyInfo didnt found property %d ",
                         static_cast<int>(property)));
  return zantoNotSupported;
}

// Both kinds of cache miss, not filled and no such entry, fall through to the camera, so callers
// work before InitializeAllPropertiesCache has succeeded, only more slowly. An unknown property is
// refused before either source is asked.
TZANTO_STATUS StreamsHandlerFSM::QueryPropertyInfo(Property property, RangeF32& range, float& step,
                                                   float& defaultValue, bool& autoCapable) {
  if (!IsKnownProperty(property)) {
    ZANTO_FAILURE_LINE(kUnit);
    return zantoNotSupported;
  }
  TZANTO_STATUS s = UploadPropertyInfo(property, range, step, defaultValue, autoCapable);
  if (s == zantoSuccess) return zantoSuccess;
  ZantoLog(LogLevel_Debug,
           FormatBounded("Failed to Upload property from cache %d", static_cast<int>(s)));
  // The cache lookup has released its lock by now, so the wait inside the HAL frame does not start
  // with that lock still held.
  s = QueryPropertyInfoFromHal(property, range, step, defaultValue, autoCapable);
  if (s != zantoSuccess) {
    ZantoLog(LogLevel_Debug,
             FormatBounded("QueryPropertyInfoFromHal failed %d", static_cast<int>(s)));
    ZANTO_FAILURE_LINE(kUnit);
  }
  return s;
}

TZANTO_STATUS StreamsHandlerFSM::QueryPropertyInfoFromHal(Property property, RangeF32& range,
                                                          float& step, float& defaultValue,
                                                          bool& autoCapable) {
  // The lambda writes straight into the caller's outputs by reference; this holds because
  // InPropertyFrame runs it before returning and does not keep it. Inside an open frame it runs
  // there, without opening or closing a part.
  return InPropertyFrame(property, __LINE__, [&](ZANTOHal& hal) {
    return hal.QueryPropertyInfo(property, range, step, defaultValue, autoCapable);
  });
}

// --- Checks -----------------------------------------------------------------------------------

TZANTO_STATUS StreamsHandlerFSM::CheckIfPropertyIsAutoCapable(Property property,
                                                              bool& autoCapable) {
  RangeF32 range{};
  float step = 0, defaultValue = 0;
  // Only the auto capability reaches the caller. The range, step and default are needed for the
  // call and then dropped.
  const TZANTO_STATUS s = QueryPropertyInfo(property, range, step, defaultValue, autoCapable);
  if (s != zantoSuccess) ZANTO_FAILURE_LINE(kUnit);
  return s;
}

// Asks the camera on each call, since the auto flag changes and is not cached. It takes no mutex
// and opens no part itself; a caller inside a property frame already has both dealt with.
TZANTO_STATUS StreamsHandlerFSM::CheckIfPropertyIsAuto(Property property, bool& isAuto) {
  ZANTOHal* hal = Hal();
  float value = 0;
  const TZANTO_STATUS s =
      hal ? hal->QueryPropertyAuto(property, isAuto, value) : zantoNotInitialized;
  if (s != zantoSuccess) ZANTO_FAILURE_LINE(kUnit);
  return s;
}

// Despite the name, isAuto comes back true when the property is under automatic control, and
// SetProperty refuses the write on it.
TZANTO_STATUS StreamsHandlerFSM::CheckIfPropertyIsManual(Property property, bool& isAuto) {
  return zanto_property::PropertyChecks<StreamsHandlerFSM>::IsManual(
      *this, property, isAuto, zanto_property::NoAutoMode::kClearsFlag);
}

TZANTO_STATUS StreamsHandlerFSM::CheckIfPropertyInRange(Property property, float value) {
  using zanto_property::RangeCheckStep;
  return zanto_property::PropertyChecks<StreamsHandlerFSM>::InRange(
      *this, property, value,
      [](RangeCheckStep step, TZANTO_STATUS) {
        // Each step logs a line of its own.
        switch (step) {
          // These cases look alike but must stay separate: the logged line is what tells which
          // step failed.
          case RangeCheckStep::kAutoCapable:
            ZANTO_FAILURE_LINE(kUnit);
            break;
          case RangeCheckStep::kAuto:
            ZANTO_FAILURE_LINE(kUnit);
            break;
          case RangeCheckStep::kDescription:
            ZANTO_FAILURE_LINE(kUnit);
            break;
          case RangeCheckStep::kOutOfRange:
            ZANTO_FAILURE_LINE(kUnit);
            break;
        }
      },
      [&](const RangeF32& range) {
        // Truncation can make a refused value look acceptable in the log: 10.5 against a maximum
        // of 10 prints as value 10, max 10.
        ZantoLog(LogLevel_Debug, FormatBounded("property %d value %d range = min: %d max: %d",
                                               static_cast<int>(property), Whole(value),
                                               Whole(range.min), Whole(range.max)));
      });
}
