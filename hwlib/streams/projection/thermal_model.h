// The thermal model of generation-1.0 cameras: the terms derived from them and the loaded
// calibration, the correction of the depth focal lengths and principal point x for a temperature
// reading, and the depth-processing coefficients the camera gets for the corrected parameters. Pure
// functions, no state: the projection keeps the state and its lock.
#pragma once

#include <cstddef>
#include <cstdint>

#include "hwlib/base/thermal_records.h"
#include "hwlib/base/generation_records.h"
#include "hwlib/hal/utility/calibration_tables.h"

// Each generation has its own coefficient record (hal/command or legacy/hal).
struct AsicCoefficiants;

namespace thermal {

// Calibration parameter indices the model moves.
inline constexpr int kFx = 1, kPx = 3, kFy = 5;
// Waits of the loop, milliseconds.
inline constexpr int kFirstWaitMs = 2000;
inline constexpr int kRetryWaitMs = 1000;
inline constexpr int kResendPauseMs = 500;
inline constexpr int kDisabledWaitMs = 999999;
inline constexpr int kMinWaitMs = 5000;
inline constexpr int kMaxWaitMs = 30000;
// The calibration table whose thermal data the model is made for, and the versions above 13.
inline constexpr uint16_t kThermalTableId = 2580;
inline constexpr int kFirstThermalVersion = 14;

struct ThermalTerms {
  float focalSlope = 0;
  float principalPointSlope = 0;
  float focalOffset = 0;
  float principalPointOffset = 0;
  float updateThreshold = 0;
};

ThermalTerms DeriveTerms(const Zanto::IRThermalLoopParams& params,
                         const Zanto::TCalibrationParameters& loaded);

// v = major * 10 (times 10 again for a minor above 10, and above 100) plus minor.
int CalibrationVersionNumber(uint8_t major, uint8_t minor);
// Compensation stays on only for table 2580 of a version above 13.
bool ThermalCompensationApplies(const Zanto::CalibrationDataWithVersion& record);

// One check of the loop. With the model on: the temperature term, whether it moved past the
// threshold and, if so, the corrected fx, fy and px written into `current` (all three together)
// and the new last-applied term. `waitMs` is the next wait before the clamps.
struct Correction {
  bool updateNeeded = false;
  double delta = 0;  // the temperature term Y
  int waitMs = 0;
};
Correction Correct(const Zanto::IRThermalLoopParams& params, const ThermalTerms& terms,
                   const Zanto::TemperatureData& reference, const Zanto::TemperatureData& now,
                   const Zanto::TCalibrationParameters& loaded, float& lastAppliedDelta,
                   Zanto::TCalibrationParameters& current);
int ClampWait(int waitMs);

// The 64 depth-processing coefficients for the parameters, range-Z or R mode, and the image size.
void ComputeAsicCoefficients(const float* P, bool rangeZ, int width, int height,
                             AsicCoefficiants& out);

}  // namespace thermal
