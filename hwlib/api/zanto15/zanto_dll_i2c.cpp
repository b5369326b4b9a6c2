// The camera object's I2C rows: one transfer on the camera's internal bus per call, described by
// a request the API builds on its own stack around the caller's buffer. No log lines; the
// hardware layer's status comes back unchanged (it refuses transfers larger than one firmware
// command carries).
#include <climits>
#include <cstdint>

#include "hwlib/api/zanto15/hal_frame.h"
#include "hwlib/api/zanto15/zanto_dll.h"
#include "hwlib/hal/command/command_records.h"
#include "hwlib/hal/command/firmware_commands.h"

namespace Zanto {
namespace {

// The request for elements of type T. A count whose byte size does not fit an int gets the byte
// size -1, which the hardware layer refuses.
template <class T>
class I2cCommandOf : public I2cCommand {
 public:
  I2cCommandOf(int opcode, unsigned char device, unsigned short reg, T* buffer, int count)
      : I2cCommand(opcode, device, reg, count, ByteSize(count), buffer) {}

 private:
  static int ByteSize(int count) {
    const int64_t bytes = static_cast<int64_t>(count) * static_cast<int64_t>(sizeof(T));
    return count < 0 || bytes > INT_MAX ? -1 : static_cast<int>(bytes);
  }
};

template <class T>
TZANTO_STATUS Read(const int32_t& selected, int opcode, unsigned char device, unsigned short reg,
                   T* buffer, int count) {
  I2cCommandOf<T> request(opcode, device, reg, buffer, count);
  return zanto15::RunQuietHalFrame(selected,
                                   [&](CompositeZANTOHal& hal) { return hal.I2cRead(&request); });
}

template <class T>
TZANTO_STATUS Write(const int32_t& selected, int opcode, unsigned char device, unsigned short reg,
                    T* buffer, int count) {
  I2cCommandOf<T> request(opcode, device, reg, buffer, count);
  return zanto15::RunQuietHalFrame(selected,
                                   [&](CompositeZANTOHal& hal) { return hal.I2cWrite(request); });
}

}  // namespace

TZANTO_STATUS CZANTO_DLL::I2CRead(unsigned char device, unsigned short reg, unsigned char* buffer,
                                  int count) {
  return Read(m_selectedIndex, HWmonitor_I2cRead16x8, device, reg, buffer, count);
}
TZANTO_STATUS CZANTO_DLL::I2CRead(unsigned char device, unsigned short reg, unsigned short* buffer,
                                  int count) {
  return Read(m_selectedIndex, HWmonitor_I2cRead16x16, device, reg, buffer, count);
}
TZANTO_STATUS CZANTO_DLL::I2CRead(unsigned char device, unsigned short reg, unsigned int* buffer,
                                  int count) {
  return Read(m_selectedIndex, HWmonitor_I2cRead16x32, device, reg, buffer, count);
}
TZANTO_STATUS CZANTO_DLL::I2CWrite(unsigned char device, unsigned short reg, unsigned char* buffer,
                                   int count) {
  return Write(m_selectedIndex, HWmonitor_I2cWrite16x8, device, reg, buffer, count);
}
TZANTO_STATUS CZANTO_DLL::I2CWrite(unsigned char device, unsigned short reg, unsigned short* buffer,
                                   int count) {
  return Write(m_selectedIndex, HWmonitor_I2cWrite16x16, device, reg, buffer, count);
}
TZANTO_STATUS CZANTO_DLL::I2CWrite(unsigned char device, unsigned short reg, unsigned int* buffer,
                                   int count) {
  return Write(m_selectedIndex, HWmonitor_I2cWrite16x32, device, reg, buffer, count);
}

}  // namespace Zanto
