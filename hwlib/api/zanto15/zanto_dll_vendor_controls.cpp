// The camera object's rows on the OEM default control values kept in the camera: read, write
// (after every value passed the camera's property ranges) and the range checks themselves.
// Generation 1.5 cameras refuse the read and the write.
#include <cstring>

#include "hwlib/base/log_service.h"
#include "hwlib/api/zanto15/hal_frame.h"
#include "hwlib/api/zanto15/zanto_dll.h"

namespace Zanto {
namespace {

using zanto15::EntryLevel;
using zanto15::Presence;

// The values a write checks, in the order it checks them. Hue is signed, the others unsigned.
struct OemCheck {
  // The property whose range, as reported by the camera, limits the value.
  Property property;
  // Byte offset of a 32-bit field in OEMInfo; ValueAt reads exactly four bytes from there.
  size_t offset;
  // Selects how the 32 bits become a number. A wrong flag turns a small negative value into one
  // above four thousand million, which then fails the range check.
  bool isSigned;
};
// The order matters to callers: checking stops at the first value that fails, and its status is
// the one returned. A field of OEMInfo without a row here is written unchecked.
constexpr OemCheck kOemChecks[] = {
    {ZANTO_PROPERTY_COLOR_BRIGHTNESS, offsetof(OEMInfo, UvcBrightnessControl), false},
    {ZANTO_PROPERTY_COLOR_CONTRAST, offsetof(OEMInfo, UvcContrastControl), false},
    {ZANTO_PROPERTY_COLOR_GAIN, offsetof(OEMInfo, UvcGainControl), false},
    {ZANTO_PROPERTY_COLOR_GAMMA, offsetof(OEMInfo, UvcGammaControl), false},
    {ZANTO_PROPERTY_COLOR_HUE, offsetof(OEMInfo, UvcHueControl), true},
    {ZANTO_PROPERTY_COLOR_SATURATION, offsetof(OEMInfo, UvcSaturationControl), false},
    {ZANTO_PROPERTY_COLOR_SHARPNESS, offsetof(OEMInfo, UvcSharpnessControl), false},
    {ZANTO_PROPERTY_COLOR_WHITE_BALANCE, offsetof(OEMInfo, UvcWhiteBalanceTemperatureControl),
     false},
    {ZANTO_PROPERTY_COLOR_POWER_LINE_FREQUENCY, offsetof(OEMInfo, UvcPowerLineFrequencyControl),
     false},
    {ZANTO_PROPERTY_COLOR_BACK_LIGHT_COMPENSATION,
     offsetof(OEMInfo, UvcBacklightCompensationControl), false},
    {ZANTO_PROPERTY_MF_LASER_POWER, offsetof(OEMInfo, EuLaserPower), false},
    {ZANTO_PROPERTY_MF_ACCURACY, offsetof(OEMInfo, EuDepthAccuracy), false},
    {ZANTO_PROPERTY_MF_MOTION_VS_RANGE_TRADE, offsetof(OEMInfo, EuMotionVsRangeTrade), false},
    {ZANTO_PROPERTY_MF_FILTER_OPTION, offsetof(OEMInfo, EuFilterOption), false},
    {ZANTO_PROPERTY_MF_DEPTH_CONFIDENCE_THRESHOLD, offsetof(OEMInfo, EuConfidenceThreshold), false},
};
// These pin the record's layout, because the checks read it by byte offset. Hue lies 16 bytes
// after brightness, room for four 32-bit fields; a change of packing or field size stops the build
// here.
static_assert(offsetof(OEMInfo, UvcBrightnessControl) == 260);
static_assert(offsetof(OEMInfo, UvcHueControl) == 276);
static_assert(offsetof(OEMInfo, EuFilterOption) == 316);

// memcpy reads the word without alignment or aliasing trouble. For example, the bits 0xFFFFFFFF
// give -1 for hue, but about 4.29e9 for an unsigned field. Float holds whole numbers exactly up to
// 16777216; larger ones may be rounded.
float ValueAt(const OEMInfo& info, const OemCheck& check) {
  uint32_t word = 0;
  std::memcpy(&word, reinterpret_cast<const unsigned char*>(&info) + check.offset, sizeof(word));
  return check.isSigned ? static_cast<float>(static_cast<int32_t>(word)) : static_cast<float>(word);
}

}  // namespace

TZANTO_STATUS CZANTO_DLL::ReadDefaultVendorControlSet(OEMInfo& info) {
  return zanto15::RunCameraFrame(m_selectedIndex, Presence::NotChecked,
                                 {EntryLevel::Info, "CZANTO_DLL::ReadDefaultVendorControlSet"},
                                 [&](Manager&, CameraObject& slot) {
                                   // The generation is known only from the slot, so the refusal
                                   // sits inside the frame, ahead of any HAL call, and leaves
                                   // `info` unchanged.
                                   if (zanto15::IsGeneration15(slot)) return zantoNotSupported;
                                   return slot.m_hal ? slot.m_hal->ReadDefaultVendorControlSet(info)
                                                     : zantoDeviceNotConnected;
                                 });
}

TZANTO_STATUS CZANTO_DLL::WriteDefaultVendorControlSet(OEMInfo info) {
  ZLOG_INFO("CZANTO_DLL::WriteDefaultVendorControlSet");
  // The check runs before this row acquires the camera, since each of its 15 values goes through
  // QueryPropertyInfo, which runs a call frame of its own. One bad value means nothing is written.
  // It also comes before the generation test, so a generation 1.5 camera can answer with a check
  // failure instead of zantoNotSupported.
  const TZANTO_STATUS checked = CheckDefaultVendorControlSet(info);
  if (checked != zantoSuccess) {
    ZLOG_RETURNING(checked);
    return checked;
  }
  // The frame lines are empty because the entry line was already logged at the top.
  return zanto15::RunCameraFrame(
      m_selectedIndex, Presence::NotChecked, {}, [&](Manager&, CameraObject& slot) {
        if (zanto15::IsGeneration15(slot)) {
          ZLOG_WARN("WriteDefaultVendorControlSet is not supported for Zanto1.5 at the moment!");
          return zantoNotSupported;
        }
        return slot.m_hal ? slot.m_hal->WriteDefaultVendorControlSet(info)
                          : zantoDeviceNotConnected;
      });
}

// Needs a selected, opened camera, as the ranges come from it: without a stream handler the first
// query already ends the check with zantoNotInitialized.
TZANTO_STATUS CZANTO_DLL::CheckDefaultVendorControlSet(OEMInfo info) {
  for (const OemCheck& check : kOemChecks) {
    const TZANTO_STATUS status = IsValueInPropertyRange(check.property, ValueAt(info, check));
    if (status != zantoSuccess) {
      ZLOG_RETURNING(status);
      return status;
    }
  }
  return zantoSuccess;
}

TZANTO_STATUS CZANTO_DLL::IsValueInPropertyRange(Property property, float value) {
  RangeF32 range{};
  float step = 0, defaultValue = 0;
  bool autoCapable = false;
  const TZANTO_STATUS status = QueryPropertyInfo(property, range, step, defaultValue, autoCapable);
  if (status != zantoSuccess) {
    ZLOG_RETURNING(status);
    return status;
  }
  // Both limits are allowed: with a range of 0 to 100, 100 passes and 101 gives zantoFailure. The
  // step is fetched but not compared, so a value between two steps passes. A failed query returns
  // its own status above, which lets a caller tell it from most range failures.
  return value > range.max || value < range.min ? zantoFailure : zantoSuccess;
}

}  // namespace Zanto
