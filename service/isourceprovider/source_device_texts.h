// The texts a frame source shows Windows about its camera, taken from the SDK's device record.
// The record comes from another process, so its texts are read to a bound, not to a terminator
// (the wrapper's DeviceName and DeviceIdentifier).
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/qvr_capture.h"

namespace TessaviewCam {

struct DeviceRecordFacts {
  std::u16string name;
  std::u16string id;
  std::array<uint32_t, 4> firmware{};
  int32_t model = 0;
};

DeviceRecordFacts ReadDeviceRecord(const QVRCapture::DeviceInfo& info);

// "<model name> <major>.<minor> <fw0>.<fw1>.<fw2>.<fw3> " in decimal, ending with the blank.
std::u16string DeviceKindText(int32_t model, uint16_t versionMajor, uint16_t versionMinor,
                              const std::array<uint32_t, 4>& firmware);

// "<base> <frame kind>": the source's display name and id.
std::u16string SourceLabel(std::u16string_view base, std::u16string_view frameKind);

}  // namespace TessaviewCam
