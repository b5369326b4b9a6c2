// This generation's calibration read for the projection: the composite's calibration record.
#include "hwlib/hal/utility/composite_hal.h"
#include "hwlib/streams/projection/projection.h"

using namespace Zanto;

TZANTO_STATUS ReadCameraCalibration(CompositeZANTOHal& hal, CalibrationDataWithVersion& record) {
  return hal.GetCalibrationData(record);
}

// This generation's thermal loop, which starts with this read, is thermal_loop.cpp.
