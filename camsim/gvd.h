// The GVD ("Get Version and Date") record of the simulated firmware.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace camsim {

inline constexpr uint32_t kOpcodeGvd = 59;
// The firmware answers GVD with a fixed-size block; the record of each generation fills its start
// (199 bytes for generation 1.0, 170 for 1.5) and the rest is zero.
inline constexpr size_t kGvdAnswerSize = 256;
inline constexpr size_t kGvdRecordSizeGen10 = 199;
inline constexpr size_t kGvdRecordSizeGen15 = 170;
// State: how many more GVD reads the firmware answers before it refuses them (error 1), counted
// down by each answer; absent or not a count: every read is answered. A fault of its own because
// a host reads the record while it opens the camera and again when asked, and a test may want
// only the later read refused.
inline constexpr const char* kGvdAnswers = "gvd_answers";

// A plausible record of the generation (0 or 1) for the camera with this index and serial.
std::vector<uint8_t> DefaultGvd(int generation, int index, const std::string& serial);

// Writes the firmware version (major, minor, patch, build) into the record's first field.
void PutGvdFirmwareVersion(std::vector<uint8_t>& gvd, const std::array<uint8_t, 4>& version);

// Writes the OEM id (little-endian) into its field of the generation's (0 or 1) record; a record
// too short to hold the field is left as it is.
void PutGvdOemId(std::vector<uint8_t>& gvd, int generation, uint32_t oemId);

}  // namespace camsim
