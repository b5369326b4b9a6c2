// The camera's factory calibration as the library hands it out, and the conversions between the
// single-precision parameter record and the double-precision table of generation-1.0 cameras.
// The records cross the library's interface: their layouts are fixed.
#pragma once

#include <cstddef>
#include <cstdint>

namespace Zanto {

// 112 single-precision values; the projection interprets them.
struct TCalibrationParameters {
  float p[112];
};
static_assert(sizeof(TCalibrationParameters) == 448);

// The old generation-1.0 form: 100 doubles, the first 82 of which carry the calibration table.
struct TCalibrationData {
  double d[100];
};
static_assert(sizeof(TCalibrationData) == 800);

struct CalibrationDataWithVersion {
  uint32_t marker;    // kCalibrationMarker once filled
  uint16_t formWord;  // kVersionedTableMarker for a versioned generation-1.0 table, else 0
  uint16_t version;   // see GetCalibrationData
  TCalibrationParameters params;
};
static_assert(sizeof(CalibrationDataWithVersion) == 456);
static_assert(offsetof(CalibrationDataWithVersion, formWord) == 4);
static_assert(offsetof(CalibrationDataWithVersion, version) == 6);
static_assert(offsetof(CalibrationDataWithVersion, params) == 8);

}  // namespace Zanto

// Calibration-time data of a versioned generation-1.0 table, for factory tools.
struct TesterData {
  uint32_t header;  // the table's first four bytes (marker and version)
  uint8_t testerValues[120];
};
static_assert(sizeof(TesterData) == 124);
static_assert(offsetof(TesterData, testerValues) == 4);

namespace calibration {

constexpr uint32_t kCalibrationMarker = 0xCAFECAFE;
constexpr uint16_t kVersionedTableMarker = 0x0A14;
constexpr int kRawTableSize = 800;      // the buffer the firmware answer is read into
constexpr int kDoubleTableValues = 82;  // the double-precision table of the old form
constexpr int kDoubleTableBytes = kDoubleTableValues * 8;  // 656
constexpr int kTesterDataOffset = 516;  // in a versioned table of version above 13
constexpr int kGen15ParametersOffset = 16;
constexpr int kVersionedParametersOffset = 4;

// Visits each (parameter index, table index) pair of the mapping between the parameter record
// and the double-precision table, which holds the same quantities in another order with its three
// matrices transposed. Parameters 75..95 and 101..111 and table values 19 and 20 have no partner.
template <typename Visit>
void ForEachCalibrationPair(Visit visit) {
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

// Version number of a versioned table: major * f + minor, f = 10, 100 or 1000 by the size of minor.
int VersionNumber(uint8_t major, uint8_t minor);

// Double-precision table -> parameters. Writes p[0..74] and p[96..100]; the rest of `out` is
// left as it is.
void CalibrationTableToParameters(const double (&table)[kDoubleTableValues],
                                  Zanto::TCalibrationParameters* out);

// Parameters -> double-precision table, the exact inverse; d[19] = d[20] = 0.
void ParametersToCalibrationTable(const Zanto::TCalibrationParameters& params,
                                  double (&out)[kDoubleTableValues]);

// The older serialised layout (82 single-precision values in table order) -> parameters; `out`
// is zeroed first.
void ConvertToCalibrationParameters(const float (&table)[kDoubleTableValues],
                                    Zanto::TCalibrationParameters* out);

}  // namespace calibration
