// Firmware error states and the firmware's own last-error numbering of the two camera
// generations, with their log names and the number -> state mapping of one camera.
#pragma once

#include <map>
#include <mutex>
#include <ostream>
#include <string>

#include "hwlib/base/fw_error_type.h"
#include "hwlib/base/zanto_status.h"

std::string ToString(FWErrorType state);
std::ostream& operator<<(std::ostream& out, FWErrorType state);

// Name of a firmware last-error number; "(ETLastError)<n>" for a number without a name.
std::string LastErrorToString_1_0(unsigned number);
std::string LastErrorToString_1_5(unsigned number);

// Exact, case-sensitive match against the names of FWErrorType.
bool StringToFWErrorType(const std::string& text, FWErrorType* out);

// Maps a camera's firmware last-error numbers to FWErrorType, caching each answer. One per camera,
// shared by its two error handlers; any thread.
class FWErrorCodeMapper {
 public:
  // generation: 0 = 1.0, anything else 1.5.
  explicit FWErrorCodeMapper(int generation) : generation_(generation) {}
  Zanto::TZANTO_STATUS GetFWErrorType(int firmwareNumber, FWErrorType* out);

 private:
  std::mutex mutex_;  // guards cache_
  std::map<int, FWErrorType> cache_;
  const int generation_;
};
