// The command packet of the camera's firmware channel, the same for both library generations:
// length, magic 0xCDAB, opcode, four parameters and data, in the packet area of a raw exchange;
// the answer starts with the opcode echo.
#pragma once

#include <cstdint>

inline constexpr int kCommandHeaderBytes = 24;
inline constexpr int kCommandPacketBytes = 1003;
inline constexpr int kCommandMaxDataBytes = kCommandPacketBytes - kCommandHeaderBytes;  // 979
inline constexpr int kAnswerEchoBytes = 4;
inline constexpr uint16_t kCommandMagic = 0xCDAB;
