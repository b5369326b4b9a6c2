// The operations every HAL shares, built on the virtual ones: revision records, calibration
// forms, the connectivity check and the default vendor control set.
#include <cstring>

#include "hwlib/hal/utility/calibration_tables.h"
#include "hwlib/hal/utility/vendor_controls.h"
#include "hwlib/legacy/base/log_service.h"
#include "hwlib/legacy/base/zanto_tools.h"
#include "hwlib/legacy/hal/zanto_hal.h"

namespace {

constexpr const char* kUnit = "HAL_ZANTOHal";
constexpr int kGvdBytes = sizeof(TGVDInfo);
constexpr int kModuleSerialBytes = 6;
constexpr int kHwTypeMax = 1000;
// Reported in place of the camera's own value for firmware 2.x with a minor below 24: 2.23 gets
// it, 2.24 and 1.30 do not.
constexpr uint32_t kOldAsicVersion = 0xC1000000u;
constexpr int kOldAsicMajor = 2;
constexpr int kOldAsicMinorBelow = 24;

constexpr int kRawTableMinBytes = calibration::kRawTableSize;  // 800
constexpr int kHeaderBytes = 4;
constexpr int kParameterCopyBytes = sizeof(TCalibrationParameters) - kHeaderBytes;  // 444
constexpr int kTesterValuesBytes = sizeof(TesterData) - kHeaderBytes;               // 120

// What the raw table holds: the current form (magic 0x0A14 and a version) or the older one.
struct RawTable {
  // Sized for the 800 bytes the command channel copies at most. The size beside it is the answer's
  // length and can be larger.
  unsigned char bytes[calibration::kRawTableSize] = {};
  int size = 0;

  uint32_t Header() const {
    uint32_t header;
    std::memcpy(&header, bytes, kHeaderBytes);
    return header;
  }
  int Version() const { return calibration::VersionNumber(bytes[2], bytes[3]); }
  // The marker is stored low byte first: 0x14, 0x0A reads as 0x0A14. A table with the marker but
  // version 0 is treated as the older form.
  bool CurrentForm() const {
    const uint16_t magic = static_cast<uint16_t>(bytes[0] | (bytes[1] << 8));
    return magic == calibration::kVersionedTableMarker && Version() != 0;
  }
  // The older form's record through the tools' conversion.
  void OlderToParameters(TCalibrationParameters& out) const {
    // The older form has no header, so its doubles start at byte 0. Copying them out avoids
    // reading doubles from a buffer that need not be aligned for them.
    double vector[kCalibrationVectorValues];
    std::memcpy(vector, bytes, sizeof(vector));
    ZantoTools::CalibrationToParameters(vector, out);
  }
};

}  // namespace

ZANTOHal::ZANTOHal(int cameraIndex)
    : m_cameraIndex(cameraIndex), m_exposureTable(vendor_controls::MakeExposureTable()) {}

ZANTOHal::~ZANTOHal() { m_exposureTable.clear(); }

TZANTO_STATUS ZANTOHal::GetFWData(FWRevisionInfo& firmware, HWRevisionInfo& hardware) {
  TGVDInfo gvd{};
  const TZANTO_STATUS status = GetGVD(gvd);
  if (status != zantoSuccess) {
    ZANTO_FAILURE_LINE(kUnit);
    return status;
  }
  // The version parts are stored lowest first: bytes 4, 3, 2, 1 mean version 1.2.3.4.
  firmware.revision = gvd.FirmewareVersion[0];
  firmware.build = gvd.FirmewareVersion[1];
  firmware.minor = gvd.FirmewareVersion[2];
  firmware.major = gvd.FirmewareVersion[3];
  firmware.moduleSerial = 0;
  for (int i = 0; i < kModuleSerialBytes; ++i) {
    // Byte 0 lands in the top byte and byte 5 at bit 16, leaving the low 16 bits 0: 01 02 03 04 05
    // 06 gives 0x0102030405060000. The cast must come before the shift, as shifting an int by 56
    // is undefined.
    firmware.moduleSerial |= static_cast<uint64_t>(gvd.ModuleSerialVersion[i]) << (56 - 8 * i);
  }
  std::memset(firmware.gvd, 0, sizeof(firmware.gvd));
  std::memcpy(firmware.gvd, &gvd, kGvdBytes);
  firmware.gvdSize = kGvdBytes;

  const int32_t hwType = static_cast<int32_t>(gvd.HwType);
  // Keeps 1 to 1000 and turns the rest into -1: 1000 stays, 0 and 1001 become -1, as does a value
  // that turns negative in the cast.
  hardware.hwType = (hwType >= 1 && hwType <= kHwTypeMax) ? hwType : -1;
  hardware.oemId = static_cast<int32_t>(gvd.OemId);
  hardware.asicVersion = gvd.AsicVersion;
  if (firmware.major == kOldAsicMajor && firmware.minor < kOldAsicMinorBelow) {
    hardware.asicVersion = kOldAsicVersion;
  }
  // Copied after the old-firmware replacement so that both records agree; the raw record in
  // firmware.gvd keeps the camera's value.
  firmware.asicVersion = static_cast<int32_t>(hardware.asicVersion);
  return zantoSuccess;
}

// Reads the raw table; a read failure or a table below 800 bytes fails every form.
static TZANTO_STATUS ReadRawTable(ZANTOHal& hal, RawTable& raw) {
  const TZANTO_STATUS status = hal.GetCalibrationAsRawData(raw.bytes, raw.size);
  if (status != zantoSuccess) {
    ZANTO_FAILURE_LINE(kUnit);
    return status;
  }
  // The read can succeed with a short table, so the status alone is not enough.
  if (raw.size < kRawTableMinBytes) {
    ZANTO_FAILURE_LINE(kUnit);
    return zantoFailure;
  }
  return zantoSuccess;
}

// The output is the marker, then the raw table's header, then its parameters. For the current form
// only version 11 and versions from 13 on are copied; other versions leave the block zero apart
// from the marker.
TZANTO_STATUS ZANTOHal::GetCalibrationData(CalibrationDataWithVersion& data, TesterData& tester) {
  std::memset(&data, 0, sizeof(data));
  RawTable raw;
  const TZANTO_STATUS status = ReadRawTable(*this, raw);
  if (status != zantoSuccess) return status;
  if (raw.CurrentForm()) {
    const int version = raw.Version();
    if (version == 11 || version >= 13) {
      // Header and parameter block, from byte 4 of the output on.
      std::memcpy(reinterpret_cast<unsigned char*>(&data) + kHeaderBytes, raw.bytes,
                  sizeof(data) - kHeaderBytes);
      tester.header = raw.Header();
      std::memset(tester.testerValues, 0, sizeof(tester.testerValues));
      // Versions 11 and 13 get zeroed tester values; from 14 on they are read from the raw table.
      if (version > 13) {
        std::memcpy(tester.testerValues, raw.bytes + calibration::kTesterDataOffset,
                    kTesterValuesBytes);
      }
    }
  } else {
    raw.OlderToParameters(data.params);
    std::memset(&tester, 0, sizeof(tester));
  }
  // Set last, so after a failed read the marker is still 0.
  data.marker = calibration::kCalibrationMarker;
  return zantoSuccess;
}

// Gives the parameters without header or marker. Unlike the overload above, it accepts any
// non-zero version of the current form.
TZANTO_STATUS ZANTOHal::GetCalibrationData(TCalibrationParameters& parameters) {
  std::memset(&parameters, 0, sizeof(parameters));
  RawTable raw;
  const TZANTO_STATUS status = ReadRawTable(*this, raw);
  if (status != zantoSuccess) return status;
  if (raw.CurrentForm()) {
    // 444 bytes: the block's last four stay 0.
    std::memcpy(&parameters, raw.bytes + kHeaderBytes, kParameterCopyBytes);
  } else {
    raw.OlderToParameters(parameters);
  }
  return zantoSuccess;
}

// The reverse of the other overloads: here the older form is the native one and is copied as it
// stands, while the current form is converted into doubles.
TZANTO_STATUS ZANTOHal::GetCalibrationData(TCalibrationData& data) {
  std::memset(&data, 0, sizeof(data));
  RawTable raw;
  const TZANTO_STATUS status = ReadRawTable(*this, raw);
  if (status != zantoSuccess) return status;
  if (raw.CurrentForm()) {
    TCalibrationParameters parameters{};
    std::memcpy(&parameters, raw.bytes + kHeaderBytes, kParameterCopyBytes);
    ZantoTools::ParametersToCalibration(parameters, data.d);  // 82 doubles, the rest stays 0
  } else {
    std::memcpy(&data, raw.bytes, sizeof(data));
  }
  return zantoSuccess;
}

// Stops at the first check that fails, leaving the later results untouched. The test parameters
// are inputs the caller sets in info.
TZANTO_STATUS ZANTOHal::ConnectivityCheck(ConnectivityCheckInfo& info) {
  TZANTO_STATUS status = CheckConnectivityI2CResult(info.i2cResult);
  if (status == zantoSuccess) status = CheckRGBCconnect(info.colorTestParameter, info.rgbResult);
  if (status == zantoSuccess)
    status = CheckDepthCconnect(info.depthTestParameter, info.depthResult);
  if (status != zantoSuccess) ZANTO_FAILURE_LINE(kUnit);
  return status;
}

TZANTO_STATUS ZANTOHal::ReadDefaultVendorControlSet(OEMInfo& info) {
  TCtrlContainerTable table{};
  const TZANTO_STATUS status = ReadVendorControlSet(table);
  if (status != zantoSuccess) {
    ZANTO_FAILURE_LINE(kUnit);
    return status;
  }
  CtrlContainerTableToOEMInfo(table, info);
  return zantoSuccess;
}

// A read, modify and write sequence: the camera's table is read, the OEM values are applied, and
// the checksum is taken over the finished bytes. Changing the table after the checksum would make
// the two disagree.
TZANTO_STATUS ZANTOHal::WriteDefaultVendorControlSet(OEMInfo info) {
  TCtrlContainerTable table;
  TZANTO_STATUS status = OEMInfoToCtrlContainerTable(info, table);
  if (status != zantoSuccess) {
    ZANTO_FAILURE_LINE(kUnit);
    return status;
  }
  const uint32_t crc =
      vendor_controls::Crc32(reinterpret_cast<const unsigned char*>(&table), sizeof(table));
  status = WriteVendorControlSet(table, crc);
  if (status != zantoSuccess) ZANTO_FAILURE_LINE(kUnit);
  return status;
}

TZANTO_STATUS ZANTOHal::OEMInfoToCtrlContainerTable(const OEMInfo& info,
                                                    TCtrlContainerTable& table) {
  std::memset(&table, 0, sizeof(table));
  // The camera's own bytes come from its current table: without a good read there is nothing
  // to write the OEM values over.
  const TZANTO_STATUS status = ReadVendorControlSet(table);
  if (status != zantoSuccess) {
    // A failed read may already have copied data into the table, so it is cleared again before the
    // error is returned.
    std::memset(&table, 0, sizeof(table));
    return status;
  }
  vendor_controls::ApplyOEMInfo(info, m_exposureTable, table);
  return zantoSuccess;
}

// Uses the same exposure table as the opposite conversion, so both directions share one set of
// exposure values.
void ZANTOHal::CtrlContainerTableToOEMInfo(const TCtrlContainerTable& table, OEMInfo& info) {
  vendor_controls::TableToOEMInfo(table, m_exposureTable, info);
}

int ZANTOHal::GetNearestExposureValue(int exposure) {
  return vendor_controls::NearestExposureValue(m_exposureTable, exposure);
}
