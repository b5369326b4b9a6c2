// The older library's side of the shared projection: the calibration read through its HAL. The
// thermal loop that starts with this read is the shared hwlib/streams/projection/thermal_loop.cpp.
#include "hwlib/legacy/hal/composite_hal.h"
#include "hwlib/streams/projection/projection.h"

using namespace Zanto;

TZANTO_STATUS ReadCameraCalibration(CompositeZANTOHal& hal, CalibrationDataWithVersion& record) {
  TesterData tester{};
  return hal.GetCalibrationData(record, tester);
}
