// Records of the firmware command channel that the library's API passes to the hardware layer:
// a command given as opcode, parameters and data; a block of firmware log bytes; an I2C request.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "hwlib/hal/command/command_packet.h"

// What this generation reads of an answer.
inline constexpr int kAnswerReadBytes = 1024;
inline constexpr int kAnswerMaxDataBytes = kAnswerReadBytes - kAnswerEchoBytes;  // 1020

// One command given as opcode, parameters and data, with room for the answer.
struct TZANTOCommandParameters {
  int32_t opcode;
  int32_t param1;
  int32_t param2;
  int32_t param3;
  int32_t param4;
  uint8_t data[1024];
  int32_t dataSize;  // bytes of data to send, 0 to 979
  int32_t timeoutMs;
  bool sendOnly;
  uint8_t answerData[1024];
  uint8_t unused[3];
  int32_t answerSize;
  int32_t answerOpcode;  // the echo as received
};
static_assert(sizeof(TZANTOCommandParameters) == 2088);
static_assert(offsetof(TZANTOCommandParameters, data) == 20);
static_assert(offsetof(TZANTOCommandParameters, dataSize) == 1044);
static_assert(offsetof(TZANTOCommandParameters, timeoutMs) == 1048);
static_assert(offsetof(TZANTOCommandParameters, sendOnly) == 1052);
static_assert(offsetof(TZANTOCommandParameters, answerData) == 1053);
static_assert(offsetof(TZANTOCommandParameters, answerSize) == 2080);
static_assert(offsetof(TZANTOCommandParameters, answerOpcode) == 2084);

// Firmware log bytes and how many of them are valid.
struct FWlogsBinaryData {
  uint8_t data[1024];
  int32_t count;
};
static_assert(sizeof(FWlogsBinaryData) == 1028);

// One I2C transfer as the API builds it, on its own stack: the data buffer is the caller's.
class I2cCommand {
 public:
  I2cCommand(int opcode, int deviceAddress, int registerAddress, int elementCount, int byteSize,
             void* data)
      : m_opcode(opcode),
        m_deviceAddress(deviceAddress),
        m_registerAddress(registerAddress),
        m_elementCount(elementCount),
        m_byteSize(byteSize),
        m_data(data) {}

  virtual void* GetData() const { return m_data; }
  // Copies byte-size bytes from source into the data buffer.
  virtual void SetData(const void* source) {
    if (m_data != nullptr && m_byteSize > 0) std::memcpy(m_data, source, m_byteSize);
  }
  virtual ~I2cCommand() = default;

  int m_opcode;
  int m_deviceAddress;    // 0 to 255
  int m_registerAddress;  // 0 to 65535
  int m_elementCount;
  int m_byteSize;  // element count times element width (1, 2 or 4)

 private:
  void* m_data;
};

// The depth-processing coefficients the projection's thermal loop computes, 64 floats.
struct AsicCoefficiants {
  float values[64];
};
static_assert(sizeof(AsicCoefficiants) == 256);
