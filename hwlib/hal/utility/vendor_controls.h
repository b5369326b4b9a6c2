// What the library makes of the camera's vendor control set (the table is in
// hal/command/vendor_control_table.h): the exposure table between the video class's exposure time
// and the library's exposure index, the CRC-32 sent with a write, and the OEM record conversions.
#pragma once

#include <cstdint>
#include <map>

#include "hwlib/hal/command/vendor_control_table.h"

namespace vendor_controls {

constexpr uint32_t kExposureModeManual = 1;
constexpr uint32_t kExposureModeAuto = 8;
// Returned by the nearest-exposure search when no key fits; itself no key of the table.
constexpr int kNoExposure = 1;

// The fixed descriptor texts written into the camera's table.
inline constexpr char kDescriptorDpt[] = "Kolva(R) Tessaview(TM) 3D Camera (Front M410) Depth";
inline constexpr char kDescriptorRgb[] = "Kolva(R) Tessaview(TM) 3D Camera (Front M410) RGB";
inline constexpr char kDescriptorDevName[] = "Kolva(R) Tessaview(TM) 3D Camera (Front M410)";
inline constexpr char kDescriptorOs[] = "Kolva(R) Tessaview(TM) 3D Camera (Front M410)";

// Exposure time (units of 100 us) -> exposure index (power-of-two exponent in seconds).
using ExposureTable = std::map<uint32_t, int32_t>;
ExposureTable MakeExposureTable();

// The key nearest to `time` (compared unsigned); equal distance takes the larger key; a time
// outside the keys' span gives kNoExposure.
int NearestExposureValue(const ExposureTable& table, int time);

// CRC-32/ISO-HDLC; a length of 0 (or below) gives 0.
uint32_t Crc32(const unsigned char* data, int length);

}  // namespace vendor_controls

namespace Zanto {
struct OEMInfo;
}

namespace vendor_controls {

// Writes the OEM record's values into a table that holds the camera's current set: the fixed
// descriptor texts, the OEM id and the control values (exposure index -> time by `exposures`).
// The camera's vendor and product ids and every byte not listed stay as they are.
void ApplyOEMInfo(const Zanto::OEMInfo& info, const ExposureTable& exposures,
                  TCtrlContainerTable& table);

// Fills the OEM record from a table (see the descriptor lengths and exposure rules in the .cpp).
void TableToOEMInfo(const TCtrlContainerTable& table, const ExposureTable& exposures,
                    Zanto::OEMInfo& info);

}  // namespace vendor_controls
