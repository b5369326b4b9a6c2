// The property cache of the older state machine and the checks built on it. The cache holds the
// ranges, steps, defaults and auto capability of the 49 entries; it is filled once, by the first
// InitCamera whose pass reads every entry, and never refreshed. A description comes from it, else
// from the camera; values and auto flags always come from the camera.
#include <cmath>
#include <limits>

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
  if (std::isnan(v)) return 0;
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
  ++m_propertyFrameDepth;
  ZANTOHal* hal = Hal();
  TZANTO_STATUS result = zantoSuccess;
  for (TPropertyEntry& entry : m_propertiesCache.entries) {
    TZANTO_STATUS s = hal->QueryPropertyInfo(entry.id, entry.range, entry.step, entry.defaultValue,
                                             entry.autoCapable);
    if (s == zantoSuccess) s = hal->QueryProperty(entry.id, entry.value);
    if (s == zantoSuccess) {
      float value = 0;
      if (entry.autoCapable) {
        s = hal->QueryPropertyAuto(entry.id, entry.isAuto, value);
      } else {
        entry.isAuto = false;
      }
    }
    if (s != zantoSuccess) result = s;
  }
  if (result == zantoSuccess) {
    m_isPropertiesCacheInitialized = true;
    ZantoLog(LogLevel_Debug, "m_isPropertiesInfoCacheInitialized = true");
  }
  --m_propertyFrameDepth;
  TZANTO_STATUS colorClose, depthClose;
  CloseIdleParts(colorClose, depthClose);
  if (result != zantoSuccess) ZANTO_FAILURE_LINE(kUnit);
  if (colorClose != zantoSuccess) ZANTO_FAILURE_LINE(kUnit);
  if (depthClose != zantoSuccess) ZANTO_FAILURE_LINE(kUnit);
  return result != zantoSuccess ? result : colorClose != zantoSuccess ? colorClose : depthClose;
}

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
  return InPropertyFrame(property, __LINE__, [&](ZANTOHal& hal) {
    return hal.QueryPropertyInfo(property, range, step, defaultValue, autoCapable);
  });
}

// --- Checks -----------------------------------------------------------------------------------

TZANTO_STATUS StreamsHandlerFSM::CheckIfPropertyIsAutoCapable(Property property,
                                                              bool& autoCapable) {
  RangeF32 range{};
  float step = 0, defaultValue = 0;
  const TZANTO_STATUS s = QueryPropertyInfo(property, range, step, defaultValue, autoCapable);
  if (s != zantoSuccess) ZANTO_FAILURE_LINE(kUnit);
  return s;
}

TZANTO_STATUS StreamsHandlerFSM::CheckIfPropertyIsAuto(Property property, bool& isAuto) {
  ZANTOHal* hal = Hal();
  float value = 0;
  const TZANTO_STATUS s =
      hal ? hal->QueryPropertyAuto(property, isAuto, value) : zantoNotInitialized;
  if (s != zantoSuccess) ZANTO_FAILURE_LINE(kUnit);
  return s;
}

TZANTO_STATUS StreamsHandlerFSM::CheckIfPropertyIsManual(Property property, bool& isAuto) {
  bool capable = false;
  const TZANTO_STATUS s = CheckIfPropertyIsAutoCapable(property, capable);
  if (s != zantoSuccess) return s;
  if (capable) return CheckIfPropertyIsAuto(property, isAuto);
  isAuto = false;
  return zantoSuccess;
}

TZANTO_STATUS StreamsHandlerFSM::CheckIfPropertyInRange(Property property, float value) {
  bool capable = false;
  TZANTO_STATUS s = CheckIfPropertyIsAutoCapable(property, capable);
  if (s != zantoSuccess) {
    ZANTO_FAILURE_LINE(kUnit);
    return s;
  }
  if (capable) {
    bool inAuto = false;
    s = CheckIfPropertyIsAuto(property, inAuto);
    if (s != zantoSuccess) {
      ZANTO_FAILURE_LINE(kUnit);
      return s;
    }
    if (inAuto) return zantoSuccess;
  }
  RangeF32 range{};
  float step = 0, defaultValue = 0;
  s = QueryPropertyInfo(property, range, step, defaultValue, capable);
  if (s != zantoSuccess) {
    ZANTO_FAILURE_LINE(kUnit);
    return s;
  }
  if (range.min <= value && value <= range.max) return zantoSuccess;  // NaN lies in no range
  ZantoLog(LogLevel_Debug,
           FormatBounded("property %d value %d range = min: %d max: %d", static_cast<int>(property),
                         Whole(value), Whole(range.min), Whole(range.max)));
  ZANTO_FAILURE_LINE(kUnit);
  return zantoValueOutOfRange;
}
