// Records of the command channel that stay inside the library: a command given by its parts, the
// ASIC coefficient block and the firmware's calibration-table numbers. The vendor control set is
// the firmware's table, shared with the current generation (hal/command/vendor_control_table.h).
#pragma once

#include <cstddef>
#include <cstdint>

#include "hwlib/hal/command/command_packet.h"
#include "hwlib/hal/command/vendor_control_table.h"

// What this generation reads of an answer: one read of at most 1000 bytes.
inline constexpr int kAnswerReadBytes = 1000;

// One command by its parts; every built-in command starts from an all-zero record.
struct TZANTOCommandParameters {
  int32_t opcode;
  int32_t param1;
  int32_t param2;
  int32_t param3;
  int32_t param4;
  uint8_t data[1000];
  int32_t dataSize;  // 0 to 979
  int32_t timeoutMs;
  bool sendOnly;  // no answer is read
  uint8_t answerData[1000];
  int32_t answerSize;
  int32_t answerOpcode;
};
static_assert(offsetof(TZANTOCommandParameters, data) == 20);
static_assert(offsetof(TZANTOCommandParameters, dataSize) == 1020);
static_assert(offsetof(TZANTOCommandParameters, sendOnly) == 1028);
static_assert(offsetof(TZANTOCommandParameters, answerData) == 1029);
static_assert(offsetof(TZANTOCommandParameters, answerSize) == 2032);
static_assert(sizeof(TZANTOCommandParameters) == 2040);

// The depth-processing coefficients the projection's thermal loop computes, 64 floats (as in the
// current generation; the command sends the 256 bytes as they lie).
struct AsicCoefficiants {
  float values[64];
};
static_assert(sizeof(AsicCoefficiants) == 256);

// The firmware's calibration-table number for a depth mode and resolution.
enum ETCalibTable : int32_t {
  CalibTable_Z_640x480 = 0,
  CalibTable_Z_640x240 = 2,
  CalibTable_Z_640x360 = 3,
  CalibTable_R_640x480 = 4,
  CalibTable_R_640x240 = 6,
  CalibTable_R_640x360 = 7,
};
