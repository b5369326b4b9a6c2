/*
 * Reads the facts a source shows from the SDK's device record and joins them into UTF-16 display
 * texts.
 */
#include "service/isourceprovider/source_device_texts.h"

#include <cstring>
#include <string>

#include "service/isourceprovider/source_geometry.h"
#include "service/isourceprovider/tssdk_wrapper.h"

namespace TessaviewCam {
namespace {

constexpr size_t kFirmwareOffset = 1024;
// Four 32-bit numbers from byte 1024 end at byte 1040; a shorter description array stops the build
// here instead of letting the copy read past it.
static_assert(kFirmwareOffset + 4 * sizeof(uint32_t) <=
              sizeof(QVRCapture::DeviceInfo::description));

void AppendDecimal(std::u16string& out, uint32_t value) {
  // std::to_string of an unsigned value gives ASCII digits only, so widening each char is valid
  // UTF-16.
  for (char c : std::to_string(value)) out.push_back(static_cast<char16_t>(c));
}

}  // namespace

DeviceRecordFacts ReadDeviceRecord(const QVRCapture::DeviceInfo& info) {
  DeviceRecordFacts facts;
  facts.name = DeviceName(info);
  facts.id = DeviceIdentifier(info);
  // Copied bytewise because a char array promises no alignment for uint32_t.
  std::memcpy(facts.firmware.data(), info.description + kFirmwareOffset, sizeof facts.firmware);
  facts.model = info.model;
  return facts;
}

std::u16string DeviceKindText(int32_t model, uint16_t versionMajor, uint16_t versionMinor,
                              const std::array<uint32_t, 4>& firmware) {
  std::u16string text;
  for (char c : DeviceModelName(model)) text.push_back(static_cast<char16_t>(c));
  text.push_back(u' ');
  AppendDecimal(text, versionMajor);
  text.push_back(u'.');
  AppendDecimal(text, versionMinor);
  text.push_back(u' ');
  for (size_t i = 0; i < firmware.size(); ++i) {
    if (i != 0) text.push_back(u'.');
    AppendDecimal(text, firmware[i]);
  }
  text.push_back(u' ');
  return text;
}

std::u16string SourceLabel(std::u16string_view base, std::u16string_view frameKind) {
  std::u16string text(base);
  text.push_back(u' ');
  text.append(frameKind);
  return text;
}

}  // namespace TessaviewCam
