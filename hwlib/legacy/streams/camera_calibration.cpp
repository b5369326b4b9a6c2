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

// This library has no thermal loop thread: nothing to stop, and depth's start is only noted.
void Projection::StopThermalLoop() {}

void Projection::SignalDepthStarted() { m_depthStarted = true; }

void Projection::InitializeThermalData(TemperatureData reference, IRThermalLoopParams params) {
  std::unique_lock<std::shared_mutex> lock(m_lock);
  m_calibration->referenceTemperatures = reference;
  m_calibration->thermalParams = params;
}

TZANTO_STATUS Projection::GetThermalData(TemperatureData& reference, IRThermalLoopParams& params) {
  std::shared_lock<std::shared_mutex> lock(m_lock);
  if (!m_calibration || !m_calibration->valid) return zantoNotInitialized;
  reference = m_calibration->referenceTemperatures;
  params = m_calibration->thermalParams;
  return zantoSuccess;
}
