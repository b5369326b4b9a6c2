// The camera's vendor control set as the firmware keeps it: the 692-byte table that the command
// channel reads and writes (USB identity, string descriptor texts and control defaults).
#pragma once

#include <cstddef>
#include <cstdint>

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
