/*
 * Names firmware states and last-error numbers, and uses those names to map a number to its state.
 * A number picks a name from its generation's table, the prefix "et" is swapped for "FW_", and the
 * result is searched among the state names, whose position is the FWErrorType value. The mapper
 * caches successful answers under its mutex, so the text work is done once for each number it can
 * map.
 */
#include "hwlib/hal/video/fw_error_types.h"

#include <array>
#include <string_view>

namespace {

// Indexed by the FWErrorType value in both directions, so the order must match the enum.
constexpr std::array<std::string_view, 20> kStateNames = {
    "FW_ACTIVE",
    "FW_MSAFE_S1_ERR",
    "FW_I2C_SAFE_ERR",
    "FW_FLASH_SAFE_ERR",
    "FW_I2C_CFG_ERR",
    "FW_I2C_EV_ERR",
    "FW_HUMIDITY_ERR",
    "FW_MSAFE_S0_ERR",
    "FW_LD_ERR",
    "FW_PI_ERR",
    "FW_PJCLK_ERR",
    "FW_OAC_ERR",
    "FW_MORVELA_TEMPERATURE_ERR",
    "FW_CONTINUE_SAFE_ERROR",
    "FW_PELLOR_HUNG",
    "FW_PELLOR_CONTINUES_HUNG",
    "FW_PJ_EYESAFETY_CHKRHARD",
    "FW_MIPI_PCAM_ERR",
    "FW_MIPI_TCAM_ERR",
    "FW_COUNT_ERROR",
};

// The two numberings part at 7, which is etMORVELA_TEMPERATURE_ERR here but etMSAFE_S0_ERR in the
// 1.5 table.
constexpr std::array<std::string_view, 14> kLastError_1_0 = {
    "etACTIVE",       "etMSAFE_S1_ERR", "etI2C_SAFE_ERR", "etFLASH_SAFE_ERR",
    "etI2C_CFG_ERR",  "etI2C_EV_ERR",   "etHUMIDITY_ERR", "etMORVELA_TEMPERATURE_ERR",
    "etMSAFE_S0_ERR", "etLD_ERR",       "etPI_ERR",       "etPJCLK_ERR",
    "etOAC_ERR",      "etCountErrors",
};

constexpr std::array<std::string_view, 20> kLastError_1_5 = {
    "etACTIVE",
    "etMSAFE_S1_ERR",
    "etI2C_SAFE_ERR",
    "etFLASH_SAFE_ERR",
    "etI2C_CFG_ERR",
    "etI2C_EV_ERR",
    "etHUMIDITY_ERR",
    "etMSAFE_S0_ERR",
    "etLD_ERR",
    "etPI_ERR",
    "etPJCLK_ERR",
    "etOAC_ERR",
    "etMORVELA_TEMPERATURE_ERR",
    "etCONTINUE_SAFE_ERROR",
    "etPELLOR_HUNG",
    "etPELLOR_CONTINUES_HUNG",
    "etPJ_EYESAFETY_CHKRHARD",
    "etMIPI_PCAM_ERR",
    "etMIPI_TCAM_ERR",
    "etCountErrors",
};

template <std::size_t N>
std::string LastErrorName(const std::array<std::string_view, N>& table, unsigned number) {
  // A negative number arrives as a large unsigned one, so this single test refuses it too; -1 ends
  // up as "(ETLastError)-1".
  if (number < N) return std::string(table[number]);
  // The number is a signed value on the firmware side.
  return "(ETLastError)" + std::to_string(static_cast<int>(number));
}

}  // namespace

std::string ToString(FWErrorType state) {
  int value = static_cast<int>(state);
  if (value >= 0 && value < static_cast<int>(kStateNames.size()))
    return std::string(kStateNames[value]);
  return "(FWErrorType)" + std::to_string(value);
}

std::ostream& operator<<(std::ostream& out, FWErrorType state) { return out << ToString(state); }

std::string LastErrorToString_1_0(unsigned number) { return LastErrorName(kLastError_1_0, number); }
std::string LastErrorToString_1_5(unsigned number) { return LastErrorName(kLastError_1_5, number); }

bool StringToFWErrorType(const std::string& text, FWErrorType* out) {
  for (std::size_t i = 0; i < kStateNames.size(); ++i) {
    if (text == kStateNames[i]) {
      if (out) *out = static_cast<FWErrorType>(i);
      return true;
    }
  }
  return false;
}

Zanto::TZANTO_STATUS FWErrorCodeMapper::GetFWErrorType(int firmwareNumber, FWErrorType* out) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto cached = cache_.find(firmwareNumber);
  if (cached != cache_.end()) {
    if (out) *out = cached->second;
    return Zanto::zantoSuccess;
  }
  unsigned number = static_cast<unsigned>(firmwareNumber);
  std::string name =
      generation_ == 0 ? LastErrorToString_1_0(number) : LastErrorToString_1_5(number);
  // etLD_ERR becomes FW_LD_ERR and is found. etCountErrors becomes FW_CountErrors, which matches
  // no state, and "(ETLastError)20" keeps its text and fails as well.
  if (name.rfind("et", 0) == 0) name = "FW_" + name.substr(2);
  FWErrorType state;
  // A failed number is not cached and goes through the tables again next time.
  if (!StringToFWErrorType(name, &state)) return Zanto::zantoFailure;
  cache_.emplace(firmwareNumber, state);
  if (out) *out = state;
  return Zanto::zantoSuccess;
}
