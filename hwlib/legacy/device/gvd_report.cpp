/*
 * Turns the camera's raw version record into labelled text lines. GVDToString decodes fields by
 * byte offset with small lambdas and feeds them to a Report, which formats each line in a bounded
 * local buffer and appends what still fits to the caller's buffer. Most multi-byte values are read
 * low byte first, two of them high byte first, so the choice of reader matters for each field.
 */
#include "hwlib/legacy/device/gvd_report.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace {

constexpr size_t kLineBytes = 100;
constexpr size_t kCamSerialOffset = 116;
constexpr size_t kCamSerialBytes = 16;
constexpr size_t kAsicIdOffset = 166;
constexpr size_t kAsicIdBytes = 32;

struct NamedHwType {
  uint32_t value;
  const char* name;
};
// The values have gaps (no 11, nothing between 25 and 200), so the table is searched by value and
// not indexed.
constexpr NamedHwType kHwTypes[] = {
    {10, "QSP"},    {12, "QSP2"},   {13, "QSP3"},   {14, "QSP4"},   {15, "QSP5"},   {16, "QSP6"},
    {17, "QSP7"},   {18, "QSP8"},   {19, "PRQ"},    {20, "PRQ14A"}, {21, "PRQ14B"}, {22, "PRQ14C"},
    {23, "PRQ15A"}, {24, "PRQ15B"}, {25, "PRQ15C"}, {200, "QSP9"},  {201, "QSP10"}, {202, "QSP11"},
    {203, "QSP12"}, {204, "QSP13"}, {205, "QSP14"}, {206, "QSP15"}, {207, "QSP16"},
};

// The report being built: appends stop at 1023 characters, always terminated.
class Report {
 public:
  // Clears all kGvdReportBytes, so the caller's buffer must really be that large even when the
  // report turns out short.
  explicit Report(char* out) : m_out(out) { std::memset(m_out, 0, kGvdReportBytes); }

  // The attribute counts the implicit this as argument 1, which makes the format 2 and the first
  // value 3.
  void Line(const char* format, ...) __attribute__((format(printf, 2, 3))) {
    char line[kLineBytes];
    va_list args;
    va_start(args, format);
    const int written = std::vsnprintf(line, sizeof(line), format, args);
    va_end(args);
    // vsnprintf returns the length the uncut text would have, which can exceed the buffer, so it
    // serves only as the failure test and the length is measured separately.
    if (written < 0) return;
    // The line's text up to its first terminator (a character field may hold one).
    const size_t length = strnlen(line, sizeof(line));
    // With 1000 characters held, room is 23: a 40-character line is cut to 23, and later lines
    // then add nothing.
    const size_t room = kGvdReportBytes - 1 - m_length;
    const size_t take = length < room ? length : room;
    std::memcpy(m_out + m_length, line, take);
    m_length += take;
    m_out[m_length] = '\0';
  }

 private:
  char* m_out;
  size_t m_length = 0;
};

}  // namespace

// A value that is not in the table, such as 0 or 11, also gives "QSP1", so the result is never
// null.
const char* HwTypeName(uint32_t hwType) {
  for (const NamedHwType& type : kHwTypes) {
    if (type.value == hwType) return type.name;
  }
  return "QSP1";
}

TZANTO_STATUS GVDToString(const TGVDInfo& record, char* out) {
  if (!out) return zantoNullArgument;
  // The highest byte read below is 198, so the record must span at least 199 bytes.
  const auto* r = reinterpret_cast<const uint8_t*>(&record);
  // Low byte first, so bytes 34 12 (hex) give 0x1234. Assembling from bytes also needs no
  // alignment.
  auto u16 = [r](size_t at) { return static_cast<unsigned>(r[at] | (r[at + 1] << 8)); };
  auto u32 = [r](size_t at) {
    return static_cast<uint32_t>(r[at]) | (static_cast<uint32_t>(r[at + 1]) << 8) |
           (static_cast<uint32_t>(r[at + 2]) << 16) | (static_cast<uint32_t>(r[at + 3]) << 24);
  };
  // High byte first: bytes 01 02 03 04 give 0x01020304, where u32 would give 0x04030201.
  auto be32 = [r](size_t at) {
    return (static_cast<uint32_t>(r[at]) << 24) | (static_cast<uint32_t>(r[at + 1]) << 16) |
           (static_cast<uint32_t>(r[at + 2]) << 8) | static_cast<uint32_t>(r[at + 3]);
  };
  // Gives the precision for %.*s, which takes an int; a field filled to its end has no terminator,
  // and the precision keeps the read inside it.
  auto text = [r](size_t at, size_t bytes) {
    return static_cast<int>(strnlen(reinterpret_cast<const char*>(r + at), bytes));
  };
  const char* textAt = reinterpret_cast<const char*>(r);

  Report report(out);
  report.Line("Uvc:\t\t\t %u.%u.%u.%u\n", r[3], r[2], r[1], r[0]);
  report.Line("Core:\t\t\t %u.%u.%u.%u\n", r[11], r[10], r[9], r[8]);
  report.Line("Usb:\t\t\t %u.%u.%u.%u\n", r[19], r[18], r[17], r[16]);
  report.Line("Drivers:\t\t %u.%u.%u.%u\n", r[27], r[26], r[25], r[24]);
  report.Line("Morvela:\t\t %u.%u.%u.%u\n", r[35], r[34], r[33], r[32]);
  report.Line("MlBin:\t\t\t %u.%u\n", r[41], r[40]);
  report.Line("CalibrationRo:\t\t %u.%u\n", r[45], r[44]);
  report.Line("Projector Pattern:\t %u.%u\n", r[49], r[48]);
  report.Line("Projector Gain:\t\t %u.%u\n", r[53], r[52]);
  report.Line("Plelor:\t\t\t %x\n", r[56]);
  report.Line("Calibration:\t\t %u.%u\n", r[61], r[60]);
  report.Line("Pmb HW Version:\t\t %u\n", u32(64));
  report.Line("EepromPmb Data:\t\t %x\n", be32(68));
  report.Line("Eeprom2Cam Data:\t %u.%u\n", r[73], r[72]);
  report.Line("Eeprom2Cam Assembly:\t %u.%u\n", r[77], r[76]);
  report.Line("Tester Mode:\t\t %s\n", u32(80) != 0 ? "True" : "False");
  report.Line("Strap State:\t\t %X%X\n", u16(86), u16(84));
  report.Line("FPGA:\t\t\t %u\n", u32(88));
  report.Line("RGB Sensor:\t\t %X\n", be32(92));
  report.Line("Module Serial:\t\t %x%x%x%x%x-%x\n", r[96], r[97], r[98], r[99], r[100], r[101]);
  // Byte 68, the top byte of the EepromPmb value printed above, selects the serial's layout. Above
  // 2, bytes 1, 5, 'A', 7 followed by a 32-bit 42 print as "15A742"; otherwise offset 104 holds
  // one 32-bit number.
  if (r[68] > 2) {
    report.Line("Pmb Serial:\t\t %u%u%c%u%u\n", r[104], r[105], r[106], r[107], u32(108));
  } else {
    report.Line("Pmb Serial:\t\t %u\n", u32(104));
  }
  report.Line("2Cam Serial:\t\t %.*s\n", text(kCamSerialOffset, kCamSerialBytes),
              textAt + kCamSerialOffset);
  // Here the lower offset comes first in the text, the reverse of the byte pairs above.
  report.Line("Flash Ro:\t\t %u.%u\n", u16(132), u16(134));
  report.Line("Flash Rw:\t\t %u.%u\n", u16(136), u16(138));
  report.Line("ControlVendor Version:\t %u.%u\n", r[141], r[140]);
  // One number holds both parts: 114 prints as "1.14".
  report.Line("Morvela Api:\t\t %u.%u\n", u32(144) / 100, u32(144) % 100);
  report.Line("Asic:\t\t\t %X\n", r[151]);
  report.Line("HW Type:\t\t %s\n", HwTypeName(u32(152)));
  report.Line("Oem Id:\t\t\t %u\n", u16(158));
  report.Line("Laser Driver Version:\t 0%u\n", r[160]);
  report.Line("Laser Driver Revision:\t 0%u\n", r[161]);
  report.Line("Eye Safety Version:\t %u.%u\n", r[163], r[162]);
  report.Line("DFU Version:\t\t %u.%u\n", r[165], r[164]);
  report.Line("Asic Serial Id:\t\t %.*s\n", text(kAsicIdOffset, kAsicIdBytes),
              textAt + kAsicIdOffset);
  report.Line("Flash locked:\t\t %s\n", r[198] != 0 ? "True" : "False");
  return zantoSuccess;
}
