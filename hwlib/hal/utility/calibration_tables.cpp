#include "hwlib/hal/utility/calibration_tables.h"

#include <cstring>

namespace calibration {
namespace {

// The double-precision table holds the parameter record's quantities in another order, with its
// three matrices transposed. Each visitor call pairs one parameter index with one table index.
template <typename Visit>
void ForEachPair(Visit visit) {
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) visit(1 + 3 * i + j, 3 * j + i);
  for (int k = 0; k < 10; ++k) visit(10 + k, 9 + k);
  visit(0, 21);
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 3; ++c) visit(20 + 4 * c + r, 22 + 3 * r + c);
  for (int k = 0; k < 31; ++k) visit(32 + k, 34 + k);
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 3; ++c) visit(63 + 4 * c + r, 65 + 3 * r + c);
  for (int k = 0; k < 5; ++k) visit(96 + k, 77 + k);
}

}  // namespace

int VersionNumber(uint8_t major, uint8_t minor) {
  int f = 10;
  if (minor > 100)
    f = 1000;
  else if (minor > 10)
    f = 100;
  return major * f + minor;
}

void CalibrationTableToParameters(const double (&table)[kDoubleTableValues],
                                  Zanto::TCalibrationParameters* out) {
  ForEachPair([&](int p, int d) { out->p[p] = static_cast<float>(table[d]); });
}

void ParametersToCalibrationTable(const Zanto::TCalibrationParameters& params,
                                  double (&out)[kDoubleTableValues]) {
  for (double& v : out) v = 0.0;
  ForEachPair([&](int p, int d) { out[d] = params.p[p]; });
}

void ConvertToCalibrationParameters(const float (&table)[kDoubleTableValues],
                                    Zanto::TCalibrationParameters* out) {
  std::memset(out, 0, sizeof(*out));
  ForEachPair([&](int p, int d) { out->p[p] = table[d]; });
}

}  // namespace calibration
