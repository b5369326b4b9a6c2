// The older library's side of the shared projection: the calibration read through its HAL and
// the start of a depth part.
#include "hwlib/legacy/base/log_service.h"
#include "hwlib/legacy/hal/composite_hal.h"
#include "hwlib/streams/projection/projection.h"

using namespace Zanto;

TZANTO_STATUS ReadCameraCalibration(CompositeZANTOHal& hal, CalibrationDataWithVersion& record) {
  TesterData tester{};
  return hal.GetCalibrationData(record, tester);
}

bool Projection::StartThermalLoop() {
  const bool loaded = LoadCalibrationFromCamera();
  if (m_thermal) {
    // The thermal compensation is not part of this library: the calibration stays as read.
    ZantoLog(LogLevel_Error, "Projection::StartThermalLoop: no thermal loop; calibration as read");
  }
  return loaded;
}
