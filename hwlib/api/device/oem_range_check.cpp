// The firmware update's range check of the OEM values: the description of a property as camera
// 0's stream handler gives it (its cache, else the camera).
#include "hwlib/base/log_service.h"
#include "hwlib/api/device/manager.h"
#include "hwlib/streams/handler/streams_handler_fsm.h"

using namespace Zanto;

TZANTO_STATUS Manager::QueryOemPropertyInfo(Property property, RangeF32& range, float& step,
                                            float& defaultValue, bool& autoCapable) {
  constexpr int kCameraZero = 0;
  if (!AcquireCamera(kCameraZero)) {
    ZLOG_RETURNING(zantoObjectNotExist);
    return zantoObjectNotExist;
  }
  CameraObject* camera = GetCamera(kCameraZero);
  StreamsHandlerFSM* handler = camera ? camera->StreamHandler() : nullptr;
  const TZANTO_STATUS status =
      handler ? handler->QueryPropertyInfo(property, range, step, defaultValue, autoCapable)
              : zantoObjectNotExist;
  ReleaseCamera(kCameraZero);
  if (status != zantoSuccess) ZLOG_RETURNING(status);
  // The update's check takes zantoNotSupported for a property the camera does not offer; the
  // camera's layers say so with zantoNotImplemented (the power gear of the depth unit) or
  // zantoItemUnAvailable.
  if (status == zantoNotImplemented || status == zantoItemUnAvailable) return zantoNotSupported;
  return status;
}
