// The hardware stream formats a HAL sets on a video device, the same values in both library
// generations. Two values have two names: the current generation names 14 and 15
// HW_IntensityOnly10BPP and HW_CALIBRATION, the older one HW_IntensityOnly8BPP and
// HW_CALIBRATION_40BIT (the later name of each pair in the table).
#pragma once

#include <cstdint>

// X(name, value), the two names of a value next to each other.
#define ZANTO_CAMERA_OUTPUT_TYPE_TABLE(X) \
  X(HW_ColorNone, 0)                      \
  X(HW_DepthNone, 1)                      \
  X(HW_YUY, 2)                            \
  X(HW_RGB24, 3)                          \
  X(HW_RGB32, 4)                          \
  X(HW_BGR24, 5)                          \
  X(HW_BGR32, 6)                          \
  X(HW_INV_RAW16, 7)                      \
  X(HW_Z, 8)                              \
  X(HW_ZI, 9)                             \
  X(HW_R, 10)                             \
  X(HW_RI, 11)                            \
  X(HW_IntensityOnly, 12)                 \
  X(HW_RelativeIR, 13)                    \
  X(HW_IntensityOnly10BPP, 14)            \
  X(HW_IntensityOnly8BPP, 14)             \
  X(HW_CALIBRATION, 15)                   \
  X(HW_CALIBRATION_40BIT, 15)             \
  X(HW_RAW_UINT16, 16)                    \
  X(HW_IRPACKEDRAW_12BPPDATA_UINT16, 17)  \
  X(HW_ZV08, 18)                          \
  X(HW_ZV16, 19)                          \
  X(HW_ZV24, 20)                          \
  X(HW_ZV40, 21)

enum TCameraOutputType : int32_t {
#define ZANTO_CAMERA_OUTPUT_TYPE_ENUMERATOR(name, value) name = value,
  ZANTO_CAMERA_OUTPUT_TYPE_TABLE(ZANTO_CAMERA_OUTPUT_TYPE_ENUMERATOR)
#undef ZANTO_CAMERA_OUTPUT_TYPE_ENUMERATOR
};
