/*
 * Runs each property, profile and frame-rate call on a camera slot's stream handler while the slot
 * is held. The functions wrap their handler call in a lambda and pass it to OnHandler, which
 * acquires the slot, finds the handler, runs the lambda and releases the slot before it logs. The
 * profile count follows the same steps by hand because it returns a number, not a status. No state
 * is kept here between calls; results reach the caller through reference parameters, the caller's
 * list or the return value.
 */
#include "hwlib/api/device/property_calls.h"

#include <cstring>
#include <functional>

#include "hwlib/api/base/log_service.h"
#include "hwlib/api/device/camera_object.h"
#include "hwlib/api/device/manager.h"
#include "hwlib/streams/handler/streams_handler_fsm.h"

using namespace Zanto;

namespace camera_calls {
namespace {

// The call frame with the presence check: the work runs on the slot's stream handler.
TZANTO_STATUS OnHandler(Manager& manager, int index,
                        const std::function<TZANTO_STATUS(StreamsHandlerFSM&)>& work,
                        const char* endLine = nullptr) {
  // Nothing is held yet on this path, so there is nothing to release; every return after it must
  // come after a ReleaseCamera.
  if (!manager.AcquireCamera(index)) return zantoObjectNotExist;
  CameraObject* camera = manager.GetCamera(index);
  // The details are tested before StreamHandler() is called, so a slot object without a camera
  // record ends up with the same null handler as an empty slot.
  StreamsHandlerFSM* handler =
      camera && camera->m_deviceDetails ? camera->StreamHandler() : nullptr;
  if (!handler) {
    manager.ReleaseCamera(index);
    return zantoDeviceNotConnected;
  }
  // The work runs on this thread before OnHandler returns, which is why the callers' lambdas may
  // capture their parameters by reference. The handler pointer is used only between acquire and
  // release.
  const TZANTO_STATUS status = work(*handler);
  manager.ReleaseCamera(index);
  if (status != zantoSuccess) {
    ZLOG_RETURNING(status);
    return status;
  }
  // Written on success only; a failed call leaves its status line instead.
  if (endLine) ZLOG_DEBUG(endLine);
  return zantoSuccess;
}

}  // namespace

TZANTO_STATUS ReadAllProperties(Manager& manager, int index, AllProperties& all) {
  return OnHandler(manager, index, [&](StreamsHandlerFSM& h) { return h.ReadAllProperties(all); });
}

// The record is taken by value, so the handler works on a copy and the caller's record stays as it
// was.
TZANTO_STATUS WriteAllProperties(Manager& manager, int index, AllProperties all) {
  return OnHandler(manager, index, [&](StreamsHandlerFSM& h) { return h.WriteAllProperties(all); });
}

// When the slot cannot be acquired or has no handler, the lambda never runs and value keeps what
// the caller put there. The same holds for the outputs of the other queries that go through
// OnHandler.
TZANTO_STATUS QueryProperty(Manager& manager, int index, Property property, float& value) {
  return OnHandler(manager, index,
                   [&](StreamsHandlerFSM& h) { return h.QueryProperty(property, value); });
}

TZANTO_STATUS QueryPropertyAuto(Manager& manager, int index, Property property, bool& isAuto,
                                float& value) {
  return OnHandler(manager, index, [&](StreamsHandlerFSM& h) {
    return h.QueryPropertyAuto(property, isAuto, value);
  });
}

TZANTO_STATUS SetProperty(Manager& manager, int index, Property property, float value) {
  return OnHandler(manager, index,
                   [&](StreamsHandlerFSM& h) { return h.SetProperty(property, value); });
}

TZANTO_STATUS QueryPropertyInfo(Manager& manager, int index, Property property, RangeF32& range,
                                float& step, float& defaultValue, bool& isAutoCapable) {
  return OnHandler(manager, index, [&](StreamsHandlerFSM& h) {
    return h.QueryPropertyInfo(property, range, step, defaultValue, isAutoCapable);
  });
}

TZANTO_STATUS SetPropertyAuto(Manager& manager, int index, Property property, bool isAuto,
                              float value) {
  return OnHandler(manager, index, [&](StreamsHandlerFSM& h) {
    return h.SetPropertyAuto(property, isAuto, value);
  });
}

int GetNumberOfCameraProfiles(Manager& manager, int index) {
  ZLOG_INFO("CZANTO_DLL::GetNumberOfCameraProfiles called");
  if (!manager.AcquireCamera(index)) return -1;
  CameraObject* camera = manager.GetCamera(index);
  StreamsHandlerFSM* handler =
      camera && camera->m_deviceDetails ? camera->StreamHandler() : nullptr;
  // A missing handler gives -1, which keeps it apart from a handler that reports 0 profiles.
  const int n = handler ? handler->GetNumberOfCameraProfiles() : -1;
  manager.ReleaseCamera(index);
  return n;
}

// No length comes with list, so nothing here can check it; the caller has to provide room for what
// the handler writes.
TZANTO_STATUS GetListOfCameraProfiles(Manager& manager, int index, TZANTOCameraProfile* list) {
  ZLOG_INFO("CZANTO_DLL::GetListOfCameraProfiles called");
  return OnHandler(
      manager, index, [&](StreamsHandlerFSM& h) { return h.GetListOfCameraProfiles(list); },
      "CZANTO_DLL::GetListOfCameraProfiles ended");
}

TZANTO_STATUS SetDynamicFps(Manager& manager, int index, int fps) {
  return OnHandler(manager, index, [&](StreamsHandlerFSM& h) { return h.SetDynamicFps(fps); });
}

DynamicFpsData GetCurrDynamicFpsData(Manager& manager, int index) {
  DynamicFpsData data;
  // Zeroed first because the record is returned even when the lambda never runs: for a slot that
  // cannot be acquired, the status is 1260 and the caller gets all zeros.
  std::memset(&data, 0, sizeof(data));
  const TZANTO_STATUS status = OnHandler(manager, index, [&](StreamsHandlerFSM& h) {
    data = h.GetCurrDynamicFpsData();
    // Reading the record yields no status, so the lambda reports success. A failure seen below can
    // then only come from the frame, and it is logged once.
    return zantoSuccess;
  });
  // OnHandler logs a failure of the work only; one of the frame's own is logged here.
  if (status != zantoSuccess) ZLOG_RETURNING(status);
  return data;
}

}  // namespace camera_calls
