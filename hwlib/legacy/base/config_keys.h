// The keys of the configuration file with their defaults, in one place: the log service reads
// Logger, the ACPI control AcpiSignals (milliseconds) and the time-stamp correction RGBSyncCoeff.
// A value that is missing or cannot be read leaves the default.
#pragma once

#include <cstdint>
#include <string>

#include "hwlib/legacy/base/config_reader.h"

template <typename T>
struct ConfigKey {
  const char* section;
  const char* key;
  T defaultValue;
};

inline constexpr ConfigKey<bool> kLoggerEnable{"Logger", "Enable", false};
inline constexpr ConfigKey<const char*> kLoggerPath{"Logger", "Path",
                                                    "C:\\Kolva\\Zanto\\ZantoDllLogDir"};

inline constexpr ConfigKey<int32_t> kAcpiSignalKeys[] = {
    {"AcpiSignals", "EnterDfuMode_A", 30}, {"AcpiSignals", "EnterDfuMode_B", 250},
    {"AcpiSignals", "ResetCamera_A", 30},  {"AcpiSignals", "ResetCamera_B", 250},
    {"AcpiSignals", "ResetCamera_C", 50},  {"AcpiSignals", "ExitDfuMode_A", 250},
    {"AcpiSignals", "ExitDfuMode_B", 70},  {"AcpiSignals", "PowerOff_A", 70},
    {"AcpiSignals", "PowerOn_A", 70},
};

inline constexpr ConfigKey<float> kCoeffDptA{"RGBSyncCoeff", "CoeffDptA_float", 0.5f};
inline constexpr ConfigKey<int64_t> kCoeffDptB{"RGBSyncCoeff", "CoeffDptB_100NS", 0};
inline constexpr ConfigKey<float> kCoeffClrA{"RGBSyncCoeff", "CoeffClrA_float", 0.05f};
inline constexpr ConfigKey<float> kCoeffClrB{"RGBSyncCoeff", "CoeffClrB_float", 0.0f};
inline constexpr ConfigKey<int64_t> kCoeffClrC{"RGBSyncCoeff", "CoeffClrC_100NS", 0};

// The key's value, or its default.
inline bool ReadOr(const ConfigReader& reader, const ConfigKey<bool>& key) {
  bool value = key.defaultValue;
  reader.GetBool(key.section, key.key, value);
  return value;
}
inline int32_t ReadOr(const ConfigReader& reader, const ConfigKey<int32_t>& key) {
  int32_t value = key.defaultValue;
  reader.GetInt(key.section, key.key, value);
  return value;
}
inline int64_t ReadOr(const ConfigReader& reader, const ConfigKey<int64_t>& key) {
  int64_t value = key.defaultValue;
  reader.GetInt64(key.section, key.key, value);
  return value;
}
inline float ReadOr(const ConfigReader& reader, const ConfigKey<float>& key) {
  float value = key.defaultValue;
  reader.GetFloat(key.section, key.key, value);
  return value;
}
inline std::string ReadOr(const ConfigReader& reader, const ConfigKey<const char*>& key) {
  std::string value = key.defaultValue;
  reader.GetString(key.section, key.key, value);
  return value;
}
