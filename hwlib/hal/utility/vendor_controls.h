// The camera's vendor control set: the 692-byte table the firmware keeps (USB identity, string
// descriptor texts and control defaults), the exposure table between the video class's exposure
// time and the library's exposure index, and the CRC-32 sent with a write.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>

// One USB string descriptor as the table carries it: a header and a text without terminator.
struct TCtrlDescriptor {
  uint8_t type;    // 1
  uint8_t length;  // text length in bytes
  uint8_t pad[2];
  char text[60];
};
static_assert(sizeof(TCtrlDescriptor) == 64);

// Wire format of the firmware's vendor control set (little-endian). Bytes the library does not
// interpret travel unchanged from a read to the following write.
struct TCtrlContainerTable {
  uint32_t OemId;
  uint16_t VendorId;
  uint16_t DeviceId;
  TCtrlDescriptor DescriptorDpt;
  TCtrlDescriptor DescriptorRgb;
  TCtrlDescriptor DescriptorDevName;
  TCtrlDescriptor DescriptorOs;
  uint8_t reserved264[260];
  uint32_t EuLaserPower;
  uint32_t EuDepthAccuracy;
  uint32_t EuMotionVsRangeTrade;
  uint32_t EuPowerGear;
  uint32_t EuFilterOption;
  uint32_t EuConfidenceThreshold;
  uint8_t reserved548[56];
  uint32_t UvcExposureTimeAbsoluteAutoControl;  // 1 manual, 8 automatic
  uint8_t reserved608[4];
  uint32_t UvcExposureTimeAbsoluteControl;  // units of 100 us
  uint32_t UvcBacklightCompensationControl;
  uint32_t UvcBrightnessControl;
  uint32_t UvcContrastControl;
  uint32_t UvcGainControl;
  uint32_t UvcPowerLineFrequencyControl;
  uint32_t UvcHueControl;
  uint32_t UvcSaturationControl;
  uint32_t UvcSharpnessControl;
  uint32_t UvcGammaControl;
  uint32_t UvcWhiteBalanceTemperatureControl;
  uint32_t UvcWhiteBalanceTemperatureAutoControl;  // 0 manual, else automatic
  uint8_t reserved660[32];
};
static_assert(sizeof(TCtrlContainerTable) == 692);
static_assert(offsetof(TCtrlContainerTable, DescriptorDpt) == 8);
static_assert(offsetof(TCtrlContainerTable, DescriptorRgb) == 72);
static_assert(offsetof(TCtrlContainerTable, DescriptorDevName) == 136);
static_assert(offsetof(TCtrlContainerTable, DescriptorOs) == 200);
static_assert(offsetof(TCtrlContainerTable, EuLaserPower) == 524);
static_assert(offsetof(TCtrlContainerTable, EuConfidenceThreshold) == 544);
static_assert(offsetof(TCtrlContainerTable, UvcExposureTimeAbsoluteAutoControl) == 604);
static_assert(offsetof(TCtrlContainerTable, UvcExposureTimeAbsoluteControl) == 612);
static_assert(offsetof(TCtrlContainerTable, UvcWhiteBalanceTemperatureControl) == 652);
static_assert(offsetof(TCtrlContainerTable, UvcWhiteBalanceTemperatureAutoControl) == 656);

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
