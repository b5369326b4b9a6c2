/*
 * Turns two raw camera records into labelled text entries in a caller's buffer. The two Write
 * functions view a record as bytes, pick fields by fixed offset through the small readers, and
 * hand each one to ReportWriter::Entry, which appends it and moves the write position on. The
 * first entry that does not fit stops the report, and its status travels back to the caller. The
 * offsets must match the record layouts of the camera library, since the compiler cannot check
 * them.
 */
#include "sdkmodule/qvrcamera_nox_m410/info_report.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "core/qvr_status.h"
#include "platform/win32/strings.h"

namespace qvrcamera {

namespace {

// Texts of the records are read within their fields: a missing terminator ends at the field.
std::u16string WideField(const uint8_t* base, size_t offset, size_t chars) {
  // The offset is in bytes but the length in characters, so 256 characters cover 512 bytes of the
  // record. The copy starts at full field length and is then cut at the first NUL, if there is
  // one.
  std::u16string text(chars, u'\0');
  std::memcpy(text.data(), base + offset, chars * sizeof(char16_t));
  const char16_t* end = std::char_traits<char16_t>::find(text.data(), chars, u'\0');
  text.resize(end ? static_cast<size_t>(end - text.data()) : chars);
  return text;
}

std::string ByteField(const uint8_t* base, size_t offset, size_t chars) {
  const char* start = reinterpret_cast<const char*>(base + offset);
  const void* end = std::memchr(start, '\0', chars);
  return std::string(start, end ? static_cast<const char*>(end) - start : chars);
}

uint32_t U32(const uint8_t* base, size_t offset) {
  uint32_t value;
  // Copying the bytes avoids reading through a pointer that may be misaligned for a 32-bit value.
  std::memcpy(&value, base + offset, sizeof value);
  return value;
}

int U16(const uint8_t* base, size_t offset) { return base[offset] | (base[offset + 1] << 8); }

std::string Hex(const uint8_t* bytes, size_t count) {
  std::string text;
  char digits[3];
  for (size_t i = 0; i < count; ++i) {
    // Two digits are printed even for small values, so 0x0a becomes "0a" and 6 bytes give 12
    // characters; the third place in digits is for the terminator.
    std::snprintf(digits, sizeof digits, "%.2x", bytes[i]);
    text += digits;
  }
  return text;
}

// The identity entries print the lower-case words and the version entries the capitalised ones, so
// the two are not interchangeable.
const char* TrueFalse(bool value) { return value ? "true" : "false"; }
const char* TrueFalseCap(bool value) { return value ? "True" : "False"; }

}  // namespace

int ReportWriter::Entry(const char16_t* format, ...) {
  // An entry needs room for at least one character and its terminator, beside the separator.
  if (remaining_ < 3) {
    if (remaining_ >= 1) *pos_ = u'\0';
    return QVR_STATUS_ITEM_UNAVAILABLE;
  }
  va_list arguments;
  va_start(arguments, format);
  // One character is held back for the closing NUL. With 10 left, the call may use 9: at most 8
  // characters and a terminator. The separator then replaces that terminator, the position moves
  // by 9, and 1 character remains for Finish.
  const HRESULT hr =
      StringCchVPrintfW(pos_, static_cast<size_t>(remaining_ - 1), format, arguments);
  va_end(arguments);
  // The cut text stays in place, already terminated, but the position does not move. Calling
  // Finish after this would erase the partial entry, so callers just return the status.
  if (hr != 0) return QVR_STATUS_ITEM_UNAVAILABLE;
  const int length = static_cast<int>(platform::WideLength(pos_));
  pos_[length] = u'\x0001';
  pos_ += length + 1;
  remaining_ -= length + 1;
  return 0;
}

void ReportWriter::Finish() {
  if (remaining_ >= 1) *pos_ = u'\0';
}

int WriteDeviceEntries(ReportWriter& writer, const Zanto::TZANTODeviceDetails& details) {
  const auto* d = reinterpret_cast<const uint8_t*>(&details);
  // The offset is that of the name, a 512-byte wide field; the id text follows directly after it.
  // The flag is the offset of a single byte, non-zero when connected.
  struct Named {
    const char* nameLabel;
    const char* idLabel;
    const char* connectedLabel;
    size_t offset;
    size_t flag;
  };
  static constexpr Named kDevices[] = {
      {"Device name:", "Device id:", "Device connected:", 2052, 3590},
      {"DeviceColor name:", "DeviceColor id:", "DeviceColor connected:", 4, 3588},
      {"DeviceDepth name:", "DeviceDepth id:", "DeviceDepth connected:", 1028, 3589},
  };
  for (const Named& device : kDevices) {
    const std::u16string name = WideField(d, device.offset, 256);
    const std::u16string path = WideField(d, device.offset + 512, 256);
    // In these wide formats %s takes UTF-16 text and %S takes byte text, so the labels need %S and
    // the specifier must follow the argument's type.
    if (int s = writer.Entry(u"%-2S %s", device.nameLabel, name.c_str())) return s;
    if (int s = writer.Entry(u"%-2S %s", device.idLabel, path.c_str())) return s;
    if (int s = writer.Entry(u"%-2S %S", device.connectedLabel, TrueFalse(d[device.flag] != 0)))
      return s;
  }
  // These two are byte strings, 256 bytes each, lying between the last wide field and the flags:
  // 3076 to 3331 and 3332 to 3587. The report prints the later one first.
  const std::string location = ByteField(d, 3332, 256);
  const std::string id = ByteField(d, 3076, 256);
  if (int s = writer.Entry(u"%-2S %S", "DeviceLocation:", location.c_str())) return s;
  return writer.Entry(u"%-2S %S", "DeviceID:", id.c_str());
}

int WriteVersionEntries(ReportWriter& writer, const Zanto::TGVDInfo& gvd) {
  const auto* g = reinterpret_cast<const uint8_t*>(&gvd);
  static constexpr struct {
    const char* label;
    size_t offset;
  } kQuads[] = {{"FW version:", 0},
                {"Core version:", 8},
                {"USB version:", 16},
                {"Drivers version:", 24},
                {"Morvela version:", 32}};
  for (const auto& quad : kQuads) {
    const uint8_t* b = g + quad.offset;
    if (int s = writer.Entry(u"%-2S %d.%d.%d.%d", quad.label, b[3], b[2], b[1], b[0])) return s;
  }
  // "b1.b0": the two low bytes of a little-endian word, the higher first.
  auto lowPair = [&](const char* label, size_t offset) {
    return writer.Entry(u"%-2S %d.%d", label, g[offset + 1], g[offset]);
  };
  auto number = [&](const char* label, size_t offset) {
    // The word is shown as signed, so 0xFFFFFFFF prints as -1; the Asic entry below bypasses this
    // helper to print unsigned.
    return writer.Entry(u"%-2S %d", label, static_cast<int32_t>(U32(g, offset)));
  };
  auto wordPair = [&](const char* label, size_t first, size_t second) {
    // Both offsets are passed because the order differs by field: some entries print the word at
    // the higher offset first (86, then 84), others the lower (132, then 134).
    return writer.Entry(u"%-2S %d.%d", label, U16(g, first), U16(g, second));
  };
  auto text = [&](const char* label, const std::string& value) {
    return writer.Entry(u"%-2S %S", label, value.c_str());
  };
  int s = 0;
  // The order of the operands is the order of the report. Each assignment yields 0 on success, so
  // the chain goes on to the next entry; the first non-zero status ends it and is left in s.
  if ((s = lowPair("MlBin version:", 40)) || (s = lowPair("ClibRo version:", 44)) ||
      (s = lowPair("ProjPattern version:", 48)) || (s = lowPair("ProjGain version:", 52)) ||
      (s = writer.Entry(u"%-2S 0x%x", "Plelor version:", g[56])) ||
      (s = lowPair("Calibration version:", 57)) || (s = number("PMBHw version:", 64)) ||
      (s = number("EepromPmb version:", 68)) || (s = lowPair("Eeprom2Cam version:", 72)) ||
      (s = lowPair("Eeprom2CamAssembly version:", 76)) ||
      (s = text("TesterMode:", TrueFalseCap(U32(g, 80) != 0))) ||
      (s = wordPair("StarpState:", 86, 84)) || (s = number("FPGA version:", 88)) ||
      (s = number("RGBSensor version:", 92)) || (s = text("Serial number:", Hex(g + 96, 6))) ||
      (s = text("PmbSerial version:", Hex(g + 104, 8))) ||
      (s = text("Serial2Cam:", Hex(g + 116, 16))) || (s = wordPair("FlashRo version:", 132, 134)) ||
      (s = wordPair("FlashRw version:", 136, 138)) ||
      (s = lowPair("ControlVendor version:", 140)) || (s = number("MorvelaApi version:", 144)) ||
      (s = writer.Entry(u"%-2S %u", "Asic version:", U32(g, 148))) ||
      (s = number("HW type:", 152)) || (s = wordPair("OemId:", 158, 156)) ||
      (s = writer.Entry(u"%-2S %d", "LDVersion:", g[160])) ||
      (s = writer.Entry(u"%-2S %d", "LDRevision:", g[161])) || (s = lowPair("MEMSVersion:", 162)) ||
      (s = lowPair("DFUVersion:", 164)) || (s = text("Locked:", TrueFalseCap(g[198] != 0)))) {
    return s;
  }
  return 0;
}

}  // namespace qvrcamera
