// The single-property operations of the stream handler and the frame they run in: open the part
// the property needs, do the work with the camera mutex held, close every part that does not
// stream (outside the mutex, the in-use flags keeping other operations of the camera waiting).
#include <cmath>

#include "hwlib/base/device_identification.h"
#include "hwlib/base/log_service.h"
#include "hwlib/hal/utility/composite_hal.h"
#include "hwlib/streams/handler/properties.h"
#include "hwlib/streams/handler/stream_host.h"
#include "hwlib/streams/handler/streams_handler_fsm.h"

using namespace Zanto;
using zanto_streams::IsKnownProperty;

namespace {

int Flag(bool b) { return b ? 1 : 0; }
int Number(TZANTO_STATUS s) { return static_cast<int>(s); }

// Counts only the states in which colour delivers frames. A colour part that is merely registered,
// as in kColorRegDepthStreaming, answers false, so ReleaseIdleParts closes it again.
bool ColorStreams(int state) {
  return state == StreamsHandlerFSM::kColorStreaming ||
         state == StreamsHandlerFSM::kColorStreamingDepthReg ||
         state == StreamsHandlerFSM::kBothStreaming;
}
bool DepthStreams(int state) {
  return state == StreamsHandlerFSM::kDepthStreaming ||
         state == StreamsHandlerFSM::kColorRegDepthStreaming ||
         state == StreamsHandlerFSM::kBothStreaming;
}

}  // namespace

// The camera mutex is taken by WaitUntilNotInUse and given back on every path out: by UnlockCamera
// on the early returns, by ReleaseIdleParts after the work. The work therefore must not unlock the
// camera itself.
TZANTO_STATUS StreamsHandlerFSM::InCameraFrame(
    Property property, const std::function<TZANTO_STATUS(CompositeZANTOHal&)>& work) {
  // Refused before the mutex is taken, so this return has nothing to unlock.
  if (!IsKnownProperty(property)) return zantoNotSupported;
  ZantoTools* tools = ZantoTools::GetInstance();
  const TCamType part = tools ? tools->PropertyToStreamType(property) : CamType_NoneOrError;
  // Waits for both parts even when the property needs one, because ReleaseIdleParts may close
  // either of them afterwards.
  m_host.WaitUntilNotInUse(CamType_Both);
  CompositeZANTOHal* hal = Hal();
  if (!hal) {
    UnlockCamera();
    ZLOG_RETURNING(zantoNotInitialized);
    return zantoNotInitialized;
  }
  // A property that maps to no part, or a null tools object, skips the opening; the work still
  // runs on the hardware layer as it is.
  if (part == CamType_Color || part == CamType_Depth || part == CamType_Both) {
    const TZANTO_STATUS r = hal->InitCamera(static_cast<TStreamType>(part));
    // Only statuses that IsOpenFailure names end the operation; another non-success answer of
    // InitCamera still lets the work run.
    if (IsOpenFailure(r)) {
      UnlockCamera();
      ZLOG_RETURNING(r);
      return r;
    }
  }
  // The work is evaluated as the argument, so it finishes under the mutex before ReleaseIdleParts
  // lets go of it.
  return ReleaseIdleParts(work(*hal));
}

// Needs the camera mutex held on entry and returns without it. In kDepthStreaming, for example,
// closeColor is true and closeDepth false: colour alone is marked, closed and unmarked, and the
// running depth part is not touched.
TZANTO_STATUS StreamsHandlerFSM::ReleaseIdleParts(TZANTO_STATUS own) {
  const int state = GetState();
  const bool closeColor = !ColorStreams(state);
  const bool closeDepth = !DepthStreams(state);
  // The in-use flags go up before the mutex is released. Otherwise another operation could take
  // the mutex in between and use a part that is about to close.
  if (closeColor) m_host.MarkInUse(CamType_Color);
  if (closeDepth) m_host.MarkInUse(CamType_Depth);
  CompositeZANTOHal* hal = Hal();
  UnlockCamera();
  TZANTO_STATUS color = zantoSuccess, depth = zantoSuccess;
  if (closeDepth) {
    depth = hal ? hal->CloseCamera(StreamType_Depth, false) : zantoNotInitialized;
    m_host.MarkNotInUse(CamType_Depth);
  }
  if (closeColor) {
    color = hal ? hal->CloseCamera(StreamType_Color, false) : zantoNotInitialized;
    m_host.MarkNotInUse(CamType_Color);
  }
  // The operation's own failure wins, then colour's, then depth's, although depth is closed first.
  // A property call that worked can thus still answer with a closing failure.
  const TZANTO_STATUS result = own != zantoSuccess ? own : (color != zantoSuccess ? color : depth);
  if (result != zantoSuccess) ZLOG_RETURNING(result);
  return result;
}

// On success it returns with the camera mutex held, and the caller has to release it; on failure
// the mutex is already free. With `tolerate` set, a tolerated part failure is turned into
// zantoSuccess, so the caller does not learn that a part is absent.
TZANTO_STATUS StreamsHandlerFSM::OpenWholeCamera(bool tolerate, const char* failurePrefix) {
  m_host.WaitUntilNotInUse(CamType_Both);
  CompositeZANTOHal* hal = Hal();
  const TZANTO_STATUS r = hal ? hal->InitCamera() : zantoNotInitialized;
  if (IsOpenFailure(r) && !(tolerate && IsToleratedPartFailure(r))) {
    UnlockCamera();
    ZLOG_WARN(failurePrefix << r);
    return r;
  }
  return zantoSuccess;
}

bool StreamsHandlerFSM::IsPropertySupported(Property property) {
  CompositeZANTOHal* hal = Hal();
  return hal && hal->IsPropertySupported(property);
}

bool StreamsHandlerFSM::RowApplies(const PropertyInfoStruct& row) {
  return RowAppliesTo(row, m_host.Generation());
}

// --- Single-property operations ----------------------------------------------------------------

TZANTO_STATUS StreamsHandlerFSM::QueryProperty(Property property, float& value) {
  return InCameraFrame(property,
                       [&](CompositeZANTOHal& hal) { return hal.QueryProperty(property, value); });
}

TZANTO_STATUS StreamsHandlerFSM::QueryPropertyAuto(Property property, bool& isAuto, float& value) {
  return InCameraFrame(property, [&](CompositeZANTOHal& hal) {
    TZANTO_STATUS status = zantoFailure;
    bool capable = false;
    const TZANTO_STATUS s = CheckIfPropertyIsAutoCapable(property, capable);
    if (s != zantoSuccess || !capable) {
      // A property known to have no automatic mode gives zantoNotSupported, an unimplemented check
      // gives zantoNotImplemented, and both set isAuto to false. Any other check failure leaves
      // isAuto alone and answers zantoFailure.
      if (s == zantoNotImplemented || s == zantoSuccess) {
        status = s == zantoSuccess ? zantoNotSupported : zantoNotImplemented;
        isAuto = false;
      }
      ZLOG_WARN("StreamsHandlerFSM::QueryPropertyAuto Failure prop = "
                << property << ", CheckPropAutoCap  = " << Number(s)
                << ", ifautoCap = " << Flag(capable));
      return status;
    }
    status = hal.QueryPropertyAuto(property, isAuto, value);
    if (status != zantoSuccess) {
      ZLOG_WARN("StreamsHandlerFSM::QueryPropertyAuto Failure prop = " << property << ", sts="
                                                                       << Number(status));
    }
    return status;
  });
}

TZANTO_STATUS StreamsHandlerFSM::SetProperty(Property property, float value) {
  return InCameraFrame(property, [&](CompositeZANTOHal& hal) {
    TZANTO_STATUS status = zantoFailure;
    bool inAuto = false;
    // Both checks run even when the first one fails, since the choice of status below and the log
    // line need both results.
    const TZANTO_STATUS r = CheckIfPropertyInRange(property, value);
    const TZANTO_STATUS m = CheckIfPropertyIsManual(property, inAuto);
    if (r != zantoSuccess || m != zantoSuccess || inAuto) {
      // Automatic mode outranks a bad value: an out-of-range value on a property in automatic mode
      // gives zantoPropertyIsAuto, on a manual one zantoFailure. zantoNotImplemented is answered
      // only when both checks say so; one alone stays a plain failure.
      status = inAuto ? zantoPropertyIsAuto : zantoFailure;
      if (r == zantoNotImplemented && m == zantoNotImplemented) status = zantoNotImplemented;
      ZLOG_WARN("StreamsHandlerFSM::SetProperty Failure prop = "
                << property << " IsValidValue  = " << Number(r)
                << " IsPropertyManualSts = " << Number(m));
    } else {
      status = hal.SetProperty(property, value);
      if (status != zantoSuccess) {
        ZLOG_WARN("StreamsHandlerFSM::SetProperty Failure prop = " << property
                                                                   << ", sts=" << Number(status));
      }
    }
    // Stored only after the device took the value, cut towards zero (29.97 becomes 29). The
    // delivery thread reads it, hence the atomic store.
    if (property == ZANTO_PROPERTY_MF_DYNAMIC_FPS && status == zantoSuccess)
      m_dynamicFps.store(static_cast<int>(std::trunc(value)));
    return status;
  });
}

TZANTO_STATUS StreamsHandlerFSM::SetPropertyAuto(Property property, bool isAuto, float value) {
  return InCameraFrame(property, [&](CompositeZANTOHal& hal) {
    bool capable = false;
    const TZANTO_STATUS s = CheckIfPropertyIsAutoCapable(property, capable);
    if (s != zantoSuccess || !capable) {
      ZLOG_WARN("StreamsHandlerFSM::SetPropertyAuto Failure prop = "
                << property << " AutoCapableStatus  = " << Number(s)
                << " isAutoCap = " << Flag(capable));
      // A property without automatic mode gives zantoFailure here, whereas QueryPropertyAuto
      // answers zantoNotSupported for the same case.
      return s == zantoNotImplemented ? zantoNotImplemented : zantoFailure;
    }
    const TZANTO_STATUS status = hal.SetPropertyAuto(property, isAuto, value);
    if (status != zantoSuccess) {
      ZLOG_WARN("StreamsHandlerFSM::SetPropertyAuto Failure prop = " << property
                                                                     << ", sts=" << Number(status));
    }
    return status;
  });
}
