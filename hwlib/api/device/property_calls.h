// The property, camera-profile and dynamic-frame-rate operations of the exported camera API, each
// on the camera slot at the index: acquire the slot, check that it holds a camera, call its
// stream handler, release the slot, log a failure once after the release. The exported class
// forwards each of its rows here with its selected index.
//
// The slot's acquisition fails with zantoObjectNotExist (1260), without a log line; a slot
// without a camera record or without a stream handler answers zantoDeviceNotConnected (1130).
// Any thread.
#pragma once

#include "hwlib/api/base/hal_types.h"
#include "hwlib/api/base/property_records.h"
#include "hwlib/api/base/zanto_status.h"

class Manager;

namespace camera_calls {

Zanto::TZANTO_STATUS ReadAllProperties(Manager& manager, int index, Zanto::AllProperties& all);
Zanto::TZANTO_STATUS WriteAllProperties(Manager& manager, int index, Zanto::AllProperties all);
Zanto::TZANTO_STATUS QueryProperty(Manager& manager, int index, Zanto::Property property,
                                   float& value);
Zanto::TZANTO_STATUS QueryPropertyAuto(Manager& manager, int index, Zanto::Property property,
                                       bool& isAuto, float& value);
Zanto::TZANTO_STATUS SetProperty(Manager& manager, int index, Zanto::Property property,
                                 float value);
Zanto::TZANTO_STATUS QueryPropertyInfo(Manager& manager, int index, Zanto::Property property,
                                       Zanto::RangeF32& range, float& step, float& defaultValue,
                                       bool& isAutoCapable);
Zanto::TZANTO_STATUS SetPropertyAuto(Manager& manager, int index, Zanto::Property property,
                                     bool isAuto, float value);

// -1 when the slot holds no camera or cannot be acquired; no status line.
int GetNumberOfCameraProfiles(Manager& manager, int index);
Zanto::TZANTO_STATUS GetListOfCameraProfiles(Manager& manager, int index,
                                             Zanto::TZANTOCameraProfile* list);

// Both acquire the slot like every other row. A record that cannot be had (the slot cannot be
// acquired, or has no stream handler) is zero-filled, and the status is logged.
Zanto::TZANTO_STATUS SetDynamicFps(Manager& manager, int index, int fps);
Zanto::DynamicFpsData GetCurrDynamicFpsData(Manager& manager, int index);

}  // namespace camera_calls
