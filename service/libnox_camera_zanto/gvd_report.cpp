/*
 * Writes the library's version and the camera's GVD record to the service log as labelled lines.
 * LogGVDInfo fetches both from the library and passes the record to LogGVDRecord, which treats it
 * as 224 raw bytes and picks the fields out at fixed offsets with the small readers and hex
 * formatters. A failing library status becomes a warning in the log instead of an exception, so
 * the report does not stop a camera from being opened on that account.
 */
#include "service/libnox_camera_zanto/gvd_report.h"

#include <cstring>

#include "core/logging/log_utils.h"
#include "service/libnox_camera_zanto/status.h"

namespace zanto {
namespace {

// The report's source name and signature text. They are fixed: the service log's readers know the
// report by them, so they stay as written here whatever this compiler calls the function.
constexpr const char* kFile = "CameraWrapper";
constexpr const char* kFunction = "void zanto::CameraWrapper::LogGVDInfo()";
constexpr int kInfo = 20000;
constexpr int kWarn = 30000;

// __LINE__ is that of the logging statement, while source and function names are the fixed texts
// above.
#define GVD_LOG(level, ...) TSSDK_LOG_AT(level, kFile, __LINE__, kFunction, __VA_ARGS__)

// Low byte first: bytes 0x34 0x12 give 0x1234.
uint16_t U16(const uint8_t* r, size_t at) { return static_cast<uint16_t>(r[at] | r[at + 1] << 8); }
// Copied with memcpy because a cast pointer could be misaligned and would break the aliasing
// rules; the value is taken in the machine's byte order.
int32_t S32(const uint8_t* r, size_t at) {
  int32_t v;
  std::memcpy(&v, r + at, 4);
  return v;
}
uint32_t U32(const uint8_t* r, size_t at) {
  uint32_t v;
  std::memcpy(&v, r + at, 4);
  return v;
}
// At most `limit` characters up to the first zero byte.
int TextLength(const uint8_t* r, size_t at, int limit) {
  int n = 0;
  while (n < limit && r[at + n] != 0) ++n;
  return n;
}

}  // namespace

// Bytes in memory order, with a space after four and a newline instead after forty: 01 02 03 04
// gives "01020304 ", trailing space included. The 224-byte dump makes five full lines and one of
// 24 bytes.
std::string HexInOrder(const uint8_t* bytes, size_t count) {
  std::string text;
  char digits[3];
  for (size_t n = 1; n <= count; ++n) {
    std::snprintf(digits, sizeof digits, "%.2x", bytes[n - 1]);
    text += digits;
    if (n % 4 == 0) text += n % 40 == 0 ? '\n' : ' ';
  }
  return text;
}

// Bytes from the last to the first, for numbers stored low byte first. The space follows indexes
// divisible by four, so bytes 00 to 07 give "07060504 03020100 ".
std::string HexLastFirst(const uint8_t* bytes, size_t count) {
  std::string text;
  char digits[3];
  for (size_t k = count; k-- > 0;) {
    std::snprintf(digits, sizeof digits, "%.2x", bytes[k]);
    text += digits;
    if (k % 4 == 0) text += ' ';
  }
  return text;
}

void LogGVDRecord(const Zanto::TGVDInfo& gvd) {
  // The offsets below hold for this record size; a changed struct stops the build here instead of
  // logging the wrong bytes.
  static_assert(sizeof gvd == 224);
  const uint8_t* r = reinterpret_cast<const uint8_t*>(&gvd);
  // The highest byte comes first: bytes 0, 0, 60, 2 at the offset print as 2.60.0.0.
  auto version4 = [&](const char* label, size_t at) {
    GVD_LOG(kInfo, "%-30s %d.%d.%d.%d", label, r[at + 3], r[at + 2], r[at + 1], r[at]);
  };
  // Takes both offsets separately, major first. In the calls below the major part sits one byte
  // after the minor one.
  auto version2 = [&](const char* label, size_t major, size_t minor) {
    GVD_LOG(kInfo, "%-30s %d.%d", label, r[major], r[minor]);
  };
  auto text = [&](const char* label, const std::string& value) {
    GVD_LOG(kInfo, "%-30s %s", label, value.c_str());
  };
  version4("FWVersion:", 0);
  version4("CoreVersion:", 8);
  version4("USBVersion:", 16);
  version4("DriversVersion:", 24);
  version4("MorvelaVersion:", 32);
  version2("MlBinVersion:", 41, 40);
  version2("ClibRoVersion:", 45, 44);
  version2("ProjPatternVersion:", 49, 48);
  version2("ProjGainVersion:", 53, 52);
  GVD_LOG(kInfo, "%-30s 0x%x", "PlelorVersion:", r[56]);
  // The record (and the library's own report) keep the calibration version at bytes 60 and 61.
  version2("CalibVersion:", 61, 60);
  GVD_LOG(kInfo, "%-30s %d", "PMBHwversion:", S32(r, 64));
  text("EepromPmbVersion:", HexInOrder(r + 68, 4));
  version2("Eeprom2CamVersion:", 73, 72);
  version2("Eeprom2CamAssemblyVersion:", 77, 76);
  text("TesterMode:", U32(r, 80) != 0 ? "True" : "False");
  text("StarpState:", HexLastFirst(r + 84, 4));
  GVD_LOG(kInfo, "%-30s %d", "FPGAVersion:", S32(r, 88));
  text("RGBSensorVersion:", HexInOrder(r + 92, 4));
  text("ModuleSerialVersion:", HexInOrder(r + 96, 6));
  text("PmbSerialVersion:", HexLastFirst(r + 104, 8));
  // The precision stops the output at the field's 16 bytes, so the text needs no terminator in the
  // record.
  GVD_LOG(kInfo, "%-30s %.*s", "Serial2Cam:", TextLength(r, 116, 16),
          reinterpret_cast<const char*>(r + 116));
  GVD_LOG(kInfo, "%-30s %d.%d", "FlashRoVersion:", U16(r, 132), U16(r, 134));
  GVD_LOG(kInfo, "%-30s %d.%d", "FlashRwVersion:", U16(r, 136), U16(r, 138));
  version2("ControlVendorVersion:", 141, 140);
  GVD_LOG(kInfo, "%-30s %d", "MorvelaApiVersion:", S32(r, 144));
  GVD_LOG(kInfo, "%-30s %u", "AsicVersion:", U32(r, 148));
  GVD_LOG(kInfo, "%-30s %d", "HwType:", S32(r, 152));
  // The two halves are stored low first, so the one at 158 is printed before the one at 156.
  GVD_LOG(kInfo, "%-30s %d.%d", "OemId:", U16(r, 158), U16(r, 156));
  GVD_LOG(kInfo, "%-30s %d", "LDVersion:", r[160]);
  GVD_LOG(kInfo, "%-30s %d", "LDRevision:", r[161]);
  version2("MEMSVersion:", 163, 162);
  version2("DFUVersion:", 165, 164);
  GVD_LOG(kInfo, "%-30s %.*s", "AsicId:", TextLength(r, 166, 32),
          reinterpret_cast<const char*>(r + 166));
  text("Locked:", r[198] != 0 ? "True" : "False");
  // The dump of the whole record is built just when its level is logged.
  if (tssdk::g_logUtil.logger->IsLevelEnabled(kInfo)) {
    const std::string raw = HexInOrder(r, 224);
    GVD_LOG(kInfo, "================= RAW Data (length: %3d) =================\n%s\n", 224,
            raw.c_str());
  }
}

// The two reads are independent: without the revision the record is still tried, but without the
// record the report ends early and has no closing line.
void LogGVDInfo(Zanto::CZANTO_DLL& library) {
  GVD_LOG(kInfo, "======================== GVD info ========================");
  Zanto::FWRevisionInfo firmware{};
  Zanto::DLLRevisionInfo dll{};
  Zanto::HWRevisionInfo hardware{};
  Zanto::TZANTO_STATUS status = library.GetRevision(firmware, dll, hardware);
  if (status != Zanto::zantoSuccess) {
    GVD_LOG(kWarn, "Failed to Get Revision Info: %s", StatusToString(status).c_str());
  } else {
    GVD_LOG(kInfo, "%-30s %d.%d.%d", "ZantoDllVersion:", dll.major, dll.minor, dll.build);
  }
  Zanto::TGVDInfo gvd;
  // Zeroed first so that bytes the library leaves unwritten are logged as zero, not as stack
  // contents.
  std::memset(&gvd, 0, sizeof gvd);
  status = library.GetGVD(gvd);
  if (status != Zanto::zantoSuccess) {
    GVD_LOG(kWarn, "Failed to Get GVD Info: %s", StatusToString(status).c_str());
    return;
  }
  LogGVDRecord(gvd);
  GVD_LOG(kInfo, "====================== End GVD info ======================");
}

}  // namespace zanto
