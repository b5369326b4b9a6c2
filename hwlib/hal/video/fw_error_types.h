// Firmware error states and the firmware's own last-error numbering of the two camera
// generations, with their log names and the number -> state mapping of one camera.
#pragma once

#include <map>
#include <mutex>
#include <ostream>
#include <string>

#include "hwlib/api/base/zanto_status.h"

// The library's firmware error state; its names are the log texts.
enum FWErrorType : int {
  FW_ACTIVE = 0,
  FW_MSAFE_S1_ERR = 1,
  FW_I2C_SAFE_ERR = 2,
  FW_FLASH_SAFE_ERR = 3,
  FW_I2C_CFG_ERR = 4,
  FW_I2C_EV_ERR = 5,
  FW_HUMIDITY_ERR = 6,
  FW_MSAFE_S0_ERR = 7,
  FW_LD_ERR = 8,
  FW_PI_ERR = 9,
  FW_PJCLK_ERR = 10,
  FW_OAC_ERR = 11,
  FW_MORVELA_TEMPERATURE_ERR = 12,
  FW_CONTINUE_SAFE_ERROR = 13,
  FW_PELLOR_HUNG = 14,
  FW_PELLOR_CONTINUES_HUNG = 15,
  FW_PJ_EYESAFETY_CHKRHARD = 16,
  FW_MIPI_PCAM_ERR = 17,
  FW_MIPI_TCAM_ERR = 18,
  FW_COUNT_ERROR = 19,  // also stands for a generic firmware error
};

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
