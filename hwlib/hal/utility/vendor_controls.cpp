/*
 * Converts between the camera's vendor control table and the OEM record, and supplies the exposure
 * table and checksum this needs. The two conversions mirror each other, except that identifiers
 * and descriptor texts are not carried from the record into the table. Exposure is a time in the
 * table and a small index in the record, and the exposure table translates both ways. The
 * functions keep no state, so the caller passes in the exposure table.
 */
#include "hwlib/hal/utility/vendor_controls.h"

#include <boost/crc.hpp>

namespace vendor_controls {

// Maps exposure time to index. Each step down roughly halves the time, but 167 and 83 are not
// exact halves, so the index has to be looked up rather than calculated.
ExposureTable MakeExposureTable() {
  return {{10000, 0}, {5000, -1}, {2500, -2}, {1250, -3},
          {625, -4},  {312, -5},  {167, -6},  {83, -7}};
}

// Returns the table time closest to the given one, and relies on iteration in ascending order of
// time. For 400, between 312 and 625, the distances are 88 and 225, so the result is 312. A tie
// goes to the longer time: 1875 gives 2500. Times below 83 or above 10000 give kNoExposure, as do
// negative ones, which become huge when cast to unsigned.
int NearestExposureValue(const ExposureTable& table, int time) {
  const uint32_t t = static_cast<uint32_t>(time);
  for (auto it = table.begin(); it != table.end(); ++it) {
    if (t == it->first) return static_cast<int>(it->first);
    auto next = std::next(it);
    // The last entry has no upper neighbour; stopping here keeps next from being dereferenced at
    // the end.
    if (next == table.end()) break;
    if (t > it->first && t < next->first) {
      const uint32_t below = t - it->first;
      const uint32_t above = next->first - t;
      return static_cast<int>(below < above ? it->first : next->first);
    }
  }
  return kNoExposure;
}

// Standard CRC-32 as used by zip: the ASCII digits 123456789 give 0xCBF43926. Null or empty input
// gives 0.
uint32_t Crc32(const unsigned char* data, int length) {
  if (data == nullptr || length <= 0) return 0;
  boost::crc_32_type crc;
  crc.process_bytes(data, static_cast<size_t>(length));
  return crc.checksum();
}

}  // namespace vendor_controls

#include <cstring>

#include "hwlib/base/generation_types.h"

namespace vendor_controls {
namespace {

template <size_t N>
void WriteDescriptor(TCtrlDescriptor& descriptor, const char (&text)[N]) {
  // N counts the literal's terminator, which is not stored. Bytes of descriptor.text beyond the
  // length keep what the table held before.
  constexpr size_t length = N - 1;
  static_assert(length <= sizeof(descriptor.text));
  descriptor.type = 1;
  descriptor.length = static_cast<uint8_t>(length);
  descriptor.pad[0] = descriptor.pad[1] = 0;
  std::memcpy(descriptor.text, text, length);
}

// Copies the first `length` bytes of a table text and terminates them; the rest of the OEM
// record's field is not written.
void ReadDescriptor(const TCtrlDescriptor& descriptor, size_t length, char* out) {
  std::memcpy(out, descriptor.text, length);
  out[length] = 0;
}

// The flag fields of the OEM record are single bytes of any value; read them as bytes.
uint8_t FlagByte(const bool& flag) {
  uint8_t byte;
  // Reading a bool that holds something other than 0 or 1 is undefined, so the byte is copied out;
  // a 2 stays 2.
  std::memcpy(&byte, &flag, 1);
  return byte;
}

}  // namespace

// Overlays the record on a table that should already hold the camera's current content: VendorId,
// DeviceId and other fields not assigned here survive unchanged. The descriptor texts come from
// the built-in constants, not from info.
void ApplyOEMInfo(const Zanto::OEMInfo& info, const ExposureTable& exposures,
                  TCtrlContainerTable& table) {
  WriteDescriptor(table.DescriptorDpt, kDescriptorDpt);
  WriteDescriptor(table.DescriptorRgb, kDescriptorRgb);
  WriteDescriptor(table.DescriptorDevName, kDescriptorDevName);
  WriteDescriptor(table.DescriptorOs, kDescriptorOs);
  table.OemId = info.OemId;

  table.EuLaserPower = info.EuLaserPower;
  table.EuDepthAccuracy = info.EuDepthAccuracy;
  table.EuMotionVsRangeTrade = info.EuMotionVsRangeTrade;
  table.EuPowerGear = info.EuPowerGear;
  table.EuFilterOption = info.EuFilterOption;
  table.EuConfidenceThreshold = info.EuConfidenceThreshold;
  table.UvcBacklightCompensationControl = info.UvcBacklightCompensationControl;
  table.UvcBrightnessControl = info.UvcBrightnessControl;
  table.UvcContrastControl = info.UvcContrastControl;
  table.UvcGainControl = info.UvcGainControl;
  table.UvcPowerLineFrequencyControl = info.UvcPowerLineFrequencyControl;
  table.UvcHueControl = info.UvcHueControl;
  table.UvcSaturationControl = info.UvcSaturationControl;
  table.UvcSharpnessControl = info.UvcSharpnessControl;
  table.UvcGammaControl = info.UvcGammaControl;
  table.UvcWhiteBalanceTemperatureControl = info.UvcWhiteBalanceTemperatureControl;

  table.UvcWhiteBalanceTemperatureAutoControl =
      FlagByte(info.UvcWhiteBalanceTemperatureAutoControl);
  // Only the value 1 selects automatic exposure; a 2 means manual, although the white balance flag
  // above passes it through.
  table.UvcExposureTimeAbsoluteAutoControl = FlagByte(info.UvcExposureTimeAbsoluteAutoControl) == 1
                                                 ? kExposureModeAuto
                                                 : kExposureModeManual;

  // Searches the table by index, the reverse of its key: -4 gives 625. An index outside 0 to -7
  // leaves kNoExposure in place.
  table.UvcExposureTimeAbsoluteControl = kNoExposure;
  for (const auto& [time, index] : exposures) {
    if (index == info.UvcExposureTimeAbsoluteControl) {
      table.UvcExposureTimeAbsoluteControl = time;
      break;
    }
  }
}

void TableToOEMInfo(const TCtrlContainerTable& table, const ExposureTable& exposures,
                    Zanto::OEMInfo& info) {
  info.OemId = table.OemId;
  info.VendorId = table.VendorId;
  info.DeviceId = table.DeviceId;
  // The copied length is that of the built-in text, so it does not depend on the length stored in
  // the table.
  ReadDescriptor(table.DescriptorDpt, sizeof(kDescriptorDpt) - 1, info.DescriptorDpt);
  ReadDescriptor(table.DescriptorRgb, sizeof(kDescriptorRgb) - 1, info.DescriptorRgb);
  ReadDescriptor(table.DescriptorDevName, sizeof(kDescriptorDevName) - 1, info.DescriptorDevName);
  ReadDescriptor(table.DescriptorOs, sizeof(kDescriptorOs) - 1, info.DescriptorOs);

  // Plain copies that mirror ApplyOEMInfo; a control added to one function needs its counterpart
  // in the other.
  info.EuLaserPower = table.EuLaserPower;
  info.EuDepthAccuracy = table.EuDepthAccuracy;
  info.EuMotionVsRangeTrade = table.EuMotionVsRangeTrade;
  info.EuPowerGear = table.EuPowerGear;
  info.EuFilterOption = table.EuFilterOption;
  info.EuConfidenceThreshold = table.EuConfidenceThreshold;
  info.UvcBacklightCompensationControl = table.UvcBacklightCompensationControl;
  info.UvcBrightnessControl = table.UvcBrightnessControl;
  info.UvcContrastControl = table.UvcContrastControl;
  info.UvcGainControl = table.UvcGainControl;
  info.UvcPowerLineFrequencyControl = table.UvcPowerLineFrequencyControl;
  info.UvcHueControl = table.UvcHueControl;
  info.UvcSaturationControl = table.UvcSaturationControl;
  info.UvcSharpnessControl = table.UvcSharpnessControl;
  info.UvcGammaControl = table.UvcGammaControl;
  info.UvcWhiteBalanceTemperatureControl = table.UvcWhiteBalanceTemperatureControl;

  info.UvcExposureTimeAbsoluteAutoControl =
      table.UvcExposureTimeAbsoluteAutoControl == kExposureModeAuto;
  info.UvcWhiteBalanceTemperatureAutoControl = table.UvcWhiteBalanceTemperatureAutoControl != 0;

  // An exact time is looked up first, then the nearest one: 400 is not a key, becomes 312 and
  // yields -5. If both lookups fail the index is 0, the same as for 10000.
  auto found = exposures.find(table.UvcExposureTimeAbsoluteControl);
  if (found == exposures.end()) {
    const int nearest =
        NearestExposureValue(exposures, static_cast<int>(table.UvcExposureTimeAbsoluteControl));
    found = exposures.find(static_cast<uint32_t>(nearest));
  }
  info.UvcExposureTimeAbsoluteControl = found != exposures.end() ? found->second : 0;
}

}  // namespace vendor_controls
