/*
 * Converts calibration values between the record and table forms, and computes table version
 * numbers. The three conversions share ForEachCalibrationPair, so a change to that mapping alters
 * them all alike.
 */
#include "hwlib/hal/utility/calibration_tables.h"

#include <cstring>

namespace calibration {

int VersionNumber(uint8_t major, uint8_t minor) {
  int f = 10;
  // Version 1.5 gives 1 * 10 + 5 = 15, and 2.11 gives 2 * 100 + 11 = 211.
  if (minor > 100)
    f = 1000;
  else if (minor > 10)
    f = 100;
  return major * f + minor;
}

void CalibrationTableToParameters(const double (&table)[kDoubleTableValues],
                                  Zanto::TCalibrationParameters* out) {
  ForEachCalibrationPair([&](int p, int d) { out->p[p] = static_cast<float>(table[d]); });
}

void ParametersToCalibrationTable(const Zanto::TCalibrationParameters& params,
                                  double (&out)[kDoubleTableValues]) {
  // The mapping never visits 19 and 20, which would otherwise keep the caller's old contents.
  for (double& v : out) v = 0.0;
  ForEachCalibrationPair([&](int p, int d) { out[d] = params.p[p]; });
}

void ConvertToCalibrationParameters(const float (&table)[kDoubleTableValues],
                                    Zanto::TCalibrationParameters* out) {
  // Clears the parameters that have no partner in the table.
  std::memset(out, 0, sizeof(*out));
  ForEachCalibrationPair([&](int p, int d) { out->p[p] = table[d]; });
}

}  // namespace calibration
