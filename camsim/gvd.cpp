// The GVD command (opcode 59): the firmware's version record, in the layout of the camera's
// generation, with the firmware version and the OEM id of the camera's state in their fields.
#include "camsim/gvd.h"

#include "camsim/camera.h"
#include "camsim/feature.h"

#include <cstdlib>
#include <cstring>
#include <string>

namespace camsim {

namespace {

constexpr size_t kOemIdOffsetGen10 = 156;
constexpr size_t kOemIdOffsetGen15 = 152;

class RecordWriter {
 public:
  explicit RecordWriter(size_t size) : bytes_(size, 0) {}
  void U8(size_t off, uint8_t v) { bytes_.at(off) = v; }
  void U16(size_t off, uint16_t v) {
    U8(off, v & 0xFF);
    U8(off + 1, v >> 8);
  }
  void U32(size_t off, uint32_t v) {
    U16(off, v & 0xFFFF);
    U16(off + 2, v >> 16);
  }
  void U64(size_t off, uint64_t v) {
    U32(off, static_cast<uint32_t>(v));
    U32(off + 4, v >> 32);
  }
  // Most significant byte first (fields shown as big-endian hexadecimal).
  void BigEndian32(size_t off, uint32_t v) {
    U8(off, v >> 24);
    U8(off + 1, (v >> 16) & 0xFF);
    U8(off + 2, (v >> 8) & 0xFF);
    U8(off + 3, v & 0xFF);
  }
  void BigEndian16(size_t off, uint16_t v) {
    U8(off, v >> 8);
    U8(off + 1, v & 0xFF);
  }
  // Version a.b.c.d with its change set: bytes d, c, b, a, then the change-set number.
  void Version(size_t off, uint8_t a, uint8_t b, uint8_t c, uint8_t d, uint32_t changeSet) {
    U8(off, d);
    U8(off + 1, c);
    U8(off + 2, b);
    U8(off + 3, a);
    U32(off + 4, changeSet);
  }
  // major.minor: minor in the first byte, major in the second.
  void MajorMinor(size_t off, uint8_t major, uint8_t minor) {
    U8(off, minor);
    U8(off + 1, major);
  }
  void WideMajorMinor(size_t off, uint16_t major, uint16_t minor) {
    U16(off, major);
    U16(off + 2, minor);
  }
  void Text(size_t off, size_t size, const std::string& s) {
    std::memcpy(bytes_.data() + off, s.data(), std::min(size, s.size()));
  }
  // The serial's hexadecimal digits as bytes (a bar-code serial shows the first six).
  void SerialBytes(size_t off, const std::string& serial) {
    for (size_t i = 0; i + 1 < serial.size() && i / 2 < 8; i += 2) {
      U8(off + i / 2, static_cast<uint8_t>(std::stoul(serial.substr(i, 2), nullptr, 16)));
    }
  }
  std::vector<uint8_t> Take() { return std::move(bytes_); }

 private:
  std::vector<uint8_t> bytes_;
};

std::vector<uint8_t> Gen10(int index, const std::string& serial) {
  RecordWriter w(kGvdAnswerSize);
  w.Version(0, 2, 40, 0, 0, 0x0000A1B2);                // Uvc (firmware)
  w.Version(8, 1, 3, 2, 15, 0x0000A1B2);                // Core
  w.Version(16, 1, 1, 0, 9, 0x00009F01);                // Usb
  w.Version(24, 2, 0, 1, 5, 0x00009F02);                // Drivers
  w.Version(32, 1, 0, 7, 2, 0x00009F03);                // Morvela
  w.MajorMinor(40, 1, 3);                               // MlBin
  w.MajorMinor(44, 1, 0);                               // CalibrationRo
  w.MajorMinor(48, 2, 1);                               // Projector Pattern
  w.MajorMinor(52, 1, 2);                               // Projector Gain
  w.U8(56, 0x12);                                       // Pellor
  w.MajorMinor(60, 3, 2);                               // Calibration
  w.U8(64, 4);                                          // Pmb HW version
  w.BigEndian32(68, 0x1234);                            // EepromPmb Data
  w.MajorMinor(72, 1, 5);                               // Eeprom2Cam Data
  w.MajorMinor(76, 2, 0);                               // Eeprom2Cam Assembly
  w.U32(80, 0);                                         // Tester Mode
  w.U32(84, 0x010F);                                    // Strap State
  w.BigEndian32(88, 0x0211);                            // FPGA
  w.BigEndian32(92, 0x8865);                            // Rgb Sensor
  w.SerialBytes(96, serial);                            // Module Serial
  w.U64(104, 1000000u + static_cast<unsigned>(index));  // Pmb Serial
  w.Text(116, 16, "2C" + serial);                       // 2Cam Serial
  w.WideMajorMinor(132, 2, 5);                          // Flash Ro
  w.WideMajorMinor(136, 3, 10);                         // Flash Rw
  w.MajorMinor(140, 1, 1);                              // ControlVendor Version
  w.U32(144, 1205);                                     // Morvela Api (12.5)
  w.U32(148, 0xC1000000);                               // Asic (last byte C1)
  w.U32(152, 20);                                       // HW Type PRQ14A
  w.U32(kOemIdOffsetGen10, 1);                          // Oem Id
  w.U8(160, 0x03);                                      // Laser Driver Version
  w.U8(161, 0x0A);                                      // Laser Driver Revision
  w.MajorMinor(162, 1, 4);                              // Eye Safety Version
  w.MajorMinor(164, 1, 2);                              // DFU Version
  w.Text(166, 32, "ZA10-" + serial);                    // Asic Serial Id
  w.U8(198, 1);                                         // Flash locked
  return w.Take();
}

std::vector<uint8_t> Gen15(int index, const std::string& serial) {
  RecordWriter w(kGvdAnswerSize);
  w.Version(0, 3, 6, 0, 4, 0x0000B3C4);                 // Uvc (firmware)
  w.MajorMinor(8, 1, 0);                                // Chip Version
  w.U32(10, 0xB2000000);                                // Asic Step (last byte B2)
  w.Version(14, 3, 6, 0, 4, 0x0000B3C4);                // Core
  w.Version(22, 1, 2, 0, 3, 0x0000B001);                // Usb
  w.Version(30, 2, 1, 0, 8, 0x0000B002);                // Drivers
  w.Version(38, 1, 4, 0, 0, 0x0000B003);                // Eye Safety Version
  w.Version(46, 1, 2, 0, 1, 0x0000B004);                // DFU Version
  w.U32(54, 1310);                                      // Morvela Api (13.10)
  w.MajorMinor(58, 1, 3);                               // Flash Rw TOC
  w.MajorMinor(60, 1, 1);                               // Control Vendor Table
  w.MajorMinor(62, 2, 4);                               // Calibration Rw Table
  w.MajorMinor(64, 1, 6);                               // MlBin Table
  w.MajorMinor(66, 1, 0);                               // Projector Pattern Table
  w.MajorMinor(68, 1, 2);                               // Flash Ro TOC
  w.MajorMinor(70, 1, 1);                               // RGB Sensor Table
  w.MajorMinor(72, 1, 0);                               // IR Sensor Table
  w.MajorMinor(74, 1, 3);                               // Mpm Table
  w.MajorMinor(76, 1, 0);                               // Calibration Ro Table
  w.MajorMinor(78, 1, 1);                               // Projector Gain Table
  w.U8(80, 0);                                          // External ISP
  w.U8(81, 3);                                          // Module HW Type
  w.U8(82, 0x04);                                       // Laser Driver Version
  w.U8(83, 0x01);                                       // Laser Driver Revision
  w.BigEndian32(84, 0x21);                              // Morvela Hw Version
  w.WideMajorMinor(88, 1, 2);                           // IR Pellor Hw
  w.BigEndian32(92, 0x5640);                            // RGB Sensor Hw
  w.BigEndian16(96, 0x0011);                            // RGB ISP Hw
  w.BigEndian16(98, 0x0120);                            // RGB ISP FW
  w.Text(100, 32, "ZA15-" + serial);                    // Asic Serial Id
  w.SerialBytes(132, serial);                           // Module Serial
  w.U64(140, 2000000u + static_cast<unsigned>(index));  // Mpm Serial
  w.U32(kOemIdOffsetGen15, 1);                          // Oem Id
  w.U32(164, 0x020F);                                   // Strap State
  w.U8(168, 1);                                         // Flash locked
  w.U8(169, 0);                                         // Eng. Lab Mode
  return w.Take();
}

}  // namespace

std::vector<uint8_t> DefaultGvd(int generation, int index, const std::string& serial) {
  return generation == 0 ? Gen10(index, serial) : Gen15(index, serial);
}

void PutGvdFirmwareVersion(std::vector<uint8_t>& gvd, const std::array<uint8_t, 4>& version) {
  if (gvd.size() < 4) gvd.resize(4, 0);
  for (int i = 0; i < 4; ++i) gvd[i] = version[3 - i];
}

void PutGvdOemId(std::vector<uint8_t>& gvd, int generation, uint32_t oemId) {
  const size_t at = generation == 0 ? kOemIdOffsetGen10 : kOemIdOffsetGen15;
  if (gvd.size() < at + 4) return;  // a record cut short (a test's) keeps its length
  for (int i = 0; i < 4; ++i) gvd[at + i] = static_cast<uint8_t>(oemId >> (8 * i));
}

}  // namespace camsim

CAMSIM_FEATURE(gvd) {
  registry.AddStateKeys({camsim::kGvdAnswers});
  registry.AddCommand(camsim::kOpcodeGvd, [](camsim::CommandContext& ctx, const camsim::Command&) {
    const std::string left = ctx.camera().Get(camsim::kGvdAnswers);
    char* end = nullptr;
    const long long count = left.empty() ? -1 : std::strtoll(left.c_str(), &end, 10);
    if (!left.empty() && end && *end == '\0' && count >= 0) {
      if (count == 0) return camsim::CommandReply::Refuse(camsim::kFwErrorWrongCommand);
      ctx.camera().Set(camsim::kGvdAnswers, std::to_string(count - 1));
    }
    std::vector<uint8_t> gvd = ctx.camera().GetBytes(camsim::key::kGvd);
    camsim::PutGvdFirmwareVersion(gvd, ctx.camera().firmwareVersion());
    if (const std::optional<uint32_t> oem = ctx.camera().oemId())
      camsim::PutGvdOemId(gvd, ctx.camera().generation(), *oem);
    return camsim::CommandReply::Answer(std::move(gvd));
  });
}
