// This generation's calibration read for the projection: the composite's calibration record.
#include "hwlib/hal/utility/composite_hal.h"
#include "hwlib/streams/projection/projection.h"

using namespace Zanto;

TZANTO_STATUS ReadCameraCalibration(CompositeZANTOHal& hal, CalibrationDataWithVersion& record) {
  return hal.GetCalibrationData(record);
}

// This generation's slot runs its thermal loop through its StreamHost; here only the read.
bool Projection::StartThermalLoop() { return LoadCalibrationFromCamera(); }
