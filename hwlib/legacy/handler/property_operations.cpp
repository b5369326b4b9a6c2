// The single-property operations of the older state machine and the frame they run in: wait
// until neither part is in use, open the part the property belongs to, do the work with the
// camera mutex held, then close every part that does not stream (outside the mutex, the in-use
// flags keeping the camera's other operations waiting). A check that needs the camera while a
// frame is already open on this thread runs inside that frame: the part it needs is open, and
// closing it there would pull it from under the outer operation.
#include <cmath>

#include "hwlib/legacy/base/bounded_format.h"
#include "hwlib/legacy/base/log_service.h"
#include "hwlib/legacy/base/zanto_tools.h"
#include "hwlib/legacy/hal/zanto_hal.h"
#include "hwlib/legacy/handler/handler_host.h"
#include "hwlib/legacy/handler/handler_status.h"
#include "hwlib/legacy/handler/handler_tables.h"
#include "hwlib/legacy/handler/streams_handler_fsm.h"

using legacy_handler::IsErrorStatus;
using legacy_handler::IsKnownProperty;
using legacy_handler::kUnit;

namespace {
int Number(TZANTO_STATUS s) { return static_cast<int>(s); }
int Number(Property p) { return static_cast<int>(p); }
int Flag(bool b) { return b ? 1 : 0; }
}  // namespace

// Runs one piece of camera work and returns its status, or the first close error if the work
// succeeded. failureLine is the caller's own line, so the log points at the operation and not at
// this shared frame. refuse may be null; if given, it can veto the work before the hardware layer
// is touched.
TZANTO_STATUS StreamsHandlerFSM::InPropertyFrame(
    Property property, int failureLine, const std::function<TZANTO_STATUS(ZANTOHal&)>& work,
    bool (*refuse)(StreamsHandlerFSM&)) {
  m_host.WaitUntilNotInUse(2);
  // Asked after the wait, with the mutex held, so the answer cannot change before the work runs.
  // Nothing is open yet, so unlocking is the only cleanup.
  if (refuse && refuse(*this)) {
    UnlockCamera();
    LogFailureLine(kUnit, failureLine);
    return zantoFailure;
  }
  ZANTOHal* hal = Hal();
  if (!hal) {
    UnlockCamera();
    LogFailureLine(kUnit, failureLine);
    return zantoNotInitialized;
  }
  // The count is raised and read under the recursive camera mutex, so a value above zero means
  // this same thread has a frame open. For example, SetProperty's range check may miss the cache
  // and arrive here through QueryPropertyInfoFromHal. The unlock pairs with this call's own wait;
  // the outer frame keeps its hold, closes the parts and logs the failure it returns.
  if (m_propertyFrameDepth > 0) {
    const TZANTO_STATUS own = work(*hal);
    UnlockCamera();
    return own;
  }
  const ZantoTools::PropertyPart part = ZantoTools::Instance()->GetPropertyStreamType(property);
  // A property that belongs to neither part opens nothing, and its work runs on the camera as it
  // stands.
  if (part == ZantoTools::PropertyPart_Color || part == ZantoTools::PropertyPart_Depth) {
    const TZANTO_STATUS opened = hal->InitCamera(static_cast<TStreamType>(part));
    // Warnings must pass here: a part that is already streaming answers 5010, already open, and
    // comparing with zantoSuccess would make its properties unreachable during streaming.
    if (IsErrorStatus(opened)) {
      UnlockCamera();
      LogFailureLine(kUnit, failureLine);
      return opened;
    }
  }
  ++m_propertyFrameDepth;
  const TZANTO_STATUS own = work(*hal);
  // Lowered while the mutex is still held. CloseIdleParts works outside it, and another thread
  // that saw a raised count would take itself for a nested call and skip opening its part.
  --m_propertyFrameDepth;
  TZANTO_STATUS colorClose, depthClose;
  // Runs even when the work failed, so an idle part is not left open. It also takes over releasing
  // the camera, which is why no UnlockCamera follows.
  CloseIdleParts(colorClose, depthClose);
  if (own != zantoSuccess) {
    LogFailureLine(kUnit, failureLine);
    return own;
  }
  if (colorClose != zantoSuccess) {
    // The offsets tell the failures apart in the log: with a failureLine of 100, the work logs
    // 100, the colour close 101 and the depth close 102.
    LogFailureLine(kUnit, failureLine + 1);
    return colorClose;
  }
  if (depthClose != zantoSuccess) {
    LogFailureLine(kUnit, failureLine + 2);
    return depthClose;
  }
  return zantoSuccess;
}

TZANTO_STATUS StreamsHandlerFSM::QueryProperty(Property property, float& value) {
  if (!IsKnownProperty(property)) {
    ZANTO_FAILURE_LINE(kUnit);
    return zantoNotSupported;
  }
  return InPropertyFrame(property, __LINE__,
                         [&](ZANTOHal& hal) { return hal.QueryProperty(property, value); });
}

TZANTO_STATUS StreamsHandlerFSM::QueryPropertyAuto(Property property, bool& isAuto, float& value) {
  if (!IsKnownProperty(property)) {
    ZANTO_FAILURE_LINE(kUnit);
    return zantoNotSupported;
  }
  return InPropertyFrame(property, __LINE__, [&](ZANTOHal& hal) {
    bool capable = false;
    // Runs inside the frame already open, so a cache miss reads the capability from the camera
    // without closing the part.
    const TZANTO_STATUS check = CheckIfPropertyIsAutoCapable(property, capable);
    if (check != zantoSuccess || !capable) {
      ZantoLog(LogLevel_Debug,
               FormatBounded("StreamsHandlerFSM::QueryPropertyAuto Failure prop = %d "
                             "CheckPropAutoCap  = %d ifautoCap = %d",
                             Number(property), Number(check), Flag(capable)));
      // A failed check is reported as plain zantoFailure, its real status appearing only in the
      // log, and isAuto is left alone. A property without an auto mode gets isAuto false and
      // zantoNotSupported; value is untouched in both cases.
      if (check != zantoSuccess) return zantoFailure;
      isAuto = false;
      return zantoNotSupported;
    }
    const TZANTO_STATUS s = hal.QueryPropertyAuto(property, isAuto, value);
    if (s != zantoSuccess) {
      ZantoLog(LogLevel_Debug,
               FormatBounded("StreamsHandlerFSM::QueryPropertyAuto Failure prop = %d",
                             Number(property)));
    }
    return s;
  });
}

TZANTO_STATUS StreamsHandlerFSM::SetProperty(Property property, float value) {
  if (!IsKnownProperty(property)) {
    ZANTO_FAILURE_LINE(kUnit);
    return zantoNotSupported;
  }
  // Face mode locks motion versus range: refused under the camera mutex (which face-mode entry
  // and exit hold) before any part is opened.
  auto locked = +[](StreamsHandlerFSM& fsm) { return fsm.m_faceMode->IsActive(); };
  // Only this property carries the face-mode veto; the others pass null and are not affected by
  // face mode.
  const bool lockable = property == ZANTO_PROPERTY_MF_MOTION_VS_RANGE_TRADE;
  return InPropertyFrame(
      property, __LINE__,
      [&](ZANTOHal& hal) {
        bool inAuto = false;
        // Both checks run even if the first fails, so the log line can show both statuses.
        const TZANTO_STATUS valid = CheckIfPropertyInRange(property, value);
        const TZANTO_STATUS manual = CheckIfPropertyIsManual(property, inAuto);
        TZANTO_STATUS s;
        if (valid != zantoSuccess || manual != zantoSuccess || inAuto) {
          // Auto mode outranks a bad value: an out-of-range value for a property in auto mode
          // returns zantoPropertyIsAuto, not zantoFailure. The camera is not written in either
          // case.
          s = inAuto ? zantoPropertyIsAuto : zantoFailure;
          ZantoLog(
              LogLevel_Debug,
              FormatBounded("StreamsHandlerFSM::SetProperty Failure prop = %d IsValidValue  = %d "
                            "IsPropertyManualSts = %d",
                            Number(property), Number(valid), Number(manual)));
          return s;
        }
        s = hal.SetProperty(property, value);
        if (s != zantoSuccess) {
          ZantoLog(LogLevel_Debug, FormatBounded("StreamsHandlerFSM::SetProperty Failure prop = %d",
                                                 Number(property)));
          return s;
        }
        // Reached only after the camera took the value. The finite and 2e9 limits keep the
        // conversion inside int, where it is defined; a value outside them leaves the stored rate
        // as it was. The fraction is cut, so 29.97 is stored as 29.
        if (property == ZANTO_PROPERTY_MF_DYNAMIC_FPS && std::isfinite(value) &&
            std::fabs(value) < 2e9f) {
          m_dynamicFps.store(static_cast<int>(value));
        }
        return s;
      },
      lockable ? locked : nullptr);
}

TZANTO_STATUS StreamsHandlerFSM::SetPropertyAuto(Property property, bool isAuto, float value) {
  if (!IsKnownProperty(property)) {
    ZANTO_FAILURE_LINE(kUnit);
    return zantoNotSupported;
  }
  return InPropertyFrame(property, __LINE__, [&](ZANTOHal& hal) {
    bool capable = false;
    const TZANTO_STATUS check = CheckIfPropertyIsAutoCapable(property, capable);
    if (check != zantoSuccess || !capable) {
      ZantoLog(LogLevel_Debug, FormatBounded("StreamsHandlerFSM::SetPropertyAuto Failure prop = %d "
                                             "AutoCapableStatus  = %d isAutoCap = %d",
                                             Number(property), Number(check), Flag(capable)));
      // Unlike QueryPropertyAuto, a failed check and a missing auto mode give the same status
      // here; only the log separates them.
      return zantoFailure;
    }
    const TZANTO_STATUS s = hal.SetPropertyAuto(property, isAuto, value);
    if (s != zantoSuccess) {
      ZantoLog(LogLevel_Debug, FormatBounded("StreamsHandlerFSM::SetPropertyAuto Failure prop = %d",
                                             Number(property)));
    }
    return s;
  });
}
