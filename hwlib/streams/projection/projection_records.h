// The records of the projection object's exported interface (its depth and colour points are in
// shared_records.h): the mirror and coordinate-direction choices, and the serialized projection
// record (the same bytes as the projection file). All little-endian, without gaps.
#pragma once

#include <cstddef>
#include <cstdint>

#include "hwlib/base/shared_records.h"
#include "hwlib/hal/utility/calibration_tables.h"

namespace Zanto {

// Whether the depth image an importer works on is mirrored left to right.
enum TMirroredCamera : int32_t {
  MirroredCamera_None = 0,
  MirroredCamera_Depth = 1,
};

// Chooses the sign of x in real-world output.
enum TCoordinatSystemDirection : int32_t {
  CoordinatSystemDirection_0 = 0,
  CoordinatSystemDirection_1 = 1,
};

}  // namespace Zanto

namespace projection {

// The serialized projection record: four image sizes, the parameter count, then the calibration
// record with the current parameters.
struct SerializedProjection {
  int32_t depthWidth;
  int32_t depthHeight;
  int32_t colorWidth;
  int32_t colorHeight;
  int32_t parameterCount;  // written as kParameterCount, ignored on reading
  Zanto::CalibrationDataWithVersion calibration;
};
static_assert(sizeof(SerializedProjection) == 476);
static_assert(offsetof(SerializedProjection, parameterCount) == 16);
static_assert(offsetof(SerializedProjection, calibration) == 20);
static_assert(offsetof(SerializedProjection, calibration) +
                  offsetof(Zanto::CalibrationDataWithVersion, params) ==
              28);

inline constexpr int kSerializedBytes = sizeof(SerializedProjection);  // 476
inline constexpr int kParameterCount = 112;
inline constexpr int kCalibrationOffset = offsetof(SerializedProjection, calibration);
// The older record: the same four sizes and count, then 82 floats in table order.
inline constexpr int kLegacySerializedBytes =
    kCalibrationOffset + calibration::kDoubleTableValues * 4;  // 348
static_assert(kLegacySerializedBytes == 348);
// What a projection file load reads at most.
inline constexpr int kFileReadBytes = 500;
// Longest folder path SaveProjectionToFile builds, and longest path component it reads.
inline constexpr size_t kMaxFolderPathChars = 499;

}  // namespace projection
