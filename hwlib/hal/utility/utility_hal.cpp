/*
 * Turns raw replies from the camera into the records the library hands out, and goes back the
 * other way for the default vendor control set. Requests go through m_compositeHal; the bytes that
 * return are decoded here at fixed offsets chosen by camera generation or by the table's own
 * marker. The GetCalibrationData overloads share ReadRawCalibration, which refuses short replies,
 * and differ in the form they deliver. Vendor control conversion, exposure lookup and the checksum
 * are delegated to vendor_controls, using the exposure table built in the constructor.
 * SetCompositeHal has to run before a method that talks to the camera.
 */
#include "hwlib/hal/utility/utility_hal.h"

#include <cstdio>
#include <cstring>

#include "hwlib/base/camera_context.h"
#include "hwlib/base/log_service.h"
#include "hwlib/hal/utility/composite_hal.h"

using namespace Zanto;

namespace {

// Where the fields GetFWData reads sit in the version record of each camera generation.
struct GvdOffsets {
  int moduleSerial;  // six bytes, most significant first
  int asicVersion;   // 32-bit
  int hwType;
  int hwTypeSize;  // 4 (generation 1.0) or 1 (generation 1.5)
  int oemId;       // 32-bit
};
// In generation 1.0 the last three fields are adjacent: ASIC version in bytes 148-151, hardware
// type in 152-155, OEM id from 156. Generation 1.5 scatters them and has a single byte for the
// type, hence hwTypeSize.
constexpr GvdOffsets kGvdGen10 = {96, 148, 152, 4, 156};
constexpr GvdOffsets kGvdGen15 = {132, 10, 81, 1, 152};

// Copies instead of casting the pointer, because record fields may sit at unaligned offsets such
// as 10 or 81. The result is in host byte order.
uint32_t ReadU32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

// Low byte first, whatever the host order: bytes 0x34 0x12 give 0x1234.
uint16_t ReadU16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

// Indexed by the numeric value of TSurfaceResolution, so the order must follow that enumeration:
// value 5 gives Res_640x480. The longest name needs 14 characters with its terminator, within the
// limit of 20.
constexpr const char* kResolutionNames[] = {
    "Res_None",    "Res_320x180", "Res_320x240", "Res_424x240",  "Res_640x240",  "Res_640x480",
    "Res_640x360", "Res_848x480", "Res_960x540", "Res_1280x720", "Res_1920x1080"};

// Indexed by the numeric value of TCameraOutputType; inserting a name in the middle would shift
// those after it.
constexpr const char* kHwFormatNames[] = {"HW_ColorNone",
                                          "HW_DepthNone",
                                          "HW_YUY",
                                          "HW_RGB24",
                                          "HW_RGB32",
                                          "HW_BGR24",
                                          "HW_BGR32",
                                          "HW_INV_RAW16",
                                          "HW_Z",
                                          "HW_ZI",
                                          "HW_R",
                                          "HW_RI",
                                          "HW_IntensityOnly",
                                          "HW_RelativeIR",
                                          "HW_IntensityOnly8BPP",
                                          "HW_CALIBRATION",
                                          "HW_RAW_UINT16",
                                          "HW_IRPACKEDRAW_12BPPDATA_UINT16",
                                          "HW_ZV08",
                                          "HW_ZV16",
                                          "HW_ZV24",
                                          "HW_ZV40"};

constexpr int kResolutionNameChars = 20;
constexpr int kHwFormatNameChars = 50;

void CopyName(char* out, const char* name, int capacity) {
  std::snprintf(out, capacity, "%s", name);
}

// The marker alone is not enough: with bytes 2 and 3 both zero the table counts as the old form
// made of doubles. Needs four readable bytes.
bool IsVersionedTable(const unsigned char* table) {
  return ReadU16(table) == calibration::kVersionedTableMarker && (table[2] != 0 || table[3] != 0);
}

int TableVersion(const unsigned char* table) {
  return calibration::VersionNumber(table[2], table[3]);
}

// Accepts 11 and 13 to 17; version 12 is refused.
bool IsSupportedVersion(int version) { return version == 11 || (version >= 13 && version <= 17); }

// The bytes are copied into a real double array first, since the raw table has no alignment
// guarantee. The table must hold at least kDoubleTableValues doubles; no length is checked here.
void OldFormToParameters(const unsigned char* table, TCalibrationParameters& out) {
  double doubles[calibration::kDoubleTableValues];
  std::memcpy(doubles, table, sizeof(doubles));
  calibration::CalibrationTableToParameters(doubles, &out);
}

}  // namespace

UtilityHal::UtilityHal(CameraContext* camera, int cameraIndex)
    : m_cameraIndex(cameraIndex),
      m_camera(camera),
      m_exposureTable(vendor_controls::MakeExposureTable()) {}

UtilityHal::~UtilityHal() { m_exposureTable.clear(); }

int UtilityHal::CameraGeneration() { return m_camera ? m_camera->CameraGeneration() : 0; }

// The three checks run in the order I2C, colour, depth, and the first failure ends the chain, so
// the result fields of later checks are not filled in by this call.
TZANTO_STATUS UtilityHal::ConnectivityCheck(ConnectivityCheckInfo& info) {
  TZANTO_STATUS status = m_compositeHal->CheckConnectivityI2CResult(info.i2cResult);
  if (status == zantoSuccess)
    status = m_compositeHal->CheckRGBCconnect(info.colorTestParameter, info.rgbResult);
  if (status == zantoSuccess)
    status = m_compositeHal->CheckDepthCconnect(info.depthTestParameter, info.depthResult);
  if (status != zantoSuccess) ZLOG_RETURNING(status);
  return status;
}

TZANTO_STATUS UtilityHal::ReadDefaultVendorControlSet(OEMInfo& info) {
  TCtrlContainerTable table{};
  const TZANTO_STATUS status = m_compositeHal->ReadVendorControlSet(table);
  if (status != zantoSuccess) {
    ZLOG_RETURNING(status);
    return status;
  }
  CtrlContainerTableToOEMInfo(table, info);
  return zantoSuccess;
}

TZANTO_STATUS UtilityHal::WriteDefaultVendorControlSet(OEMInfo info) {
  // The write carries the camera's own identifiers and uninterpreted bytes from the current
  // table: without a good read it would wipe them, so nothing is written then.
  TCtrlContainerTable table{};
  TZANTO_STATUS status = m_compositeHal->ReadVendorControlSet(table);
  if (status != zantoSuccess) {
    ZLOG_RETURNING(status);
    return status;
  }
  vendor_controls::ApplyOEMInfo(info, m_exposureTable, table);
  // The checksum covers the complete table as it will be sent, so it has to be computed after
  // ApplyOEMInfo has made its last change.
  const uint32_t crc = CalcCrc32(reinterpret_cast<const unsigned char*>(&table), sizeof(table));
  status = m_compositeHal->WriteVendorControlSet(table, static_cast<int>(crc));
  if (status != zantoSuccess) {
    ZLOG_RETURNING(status);
    return status;
  }
  return zantoSuccess;
}

// Decodes one version record into both outputs. A failed read returns before either of them is
// touched.
TZANTO_STATUS UtilityHal::GetFWData(FWRevisionInfo& fw, HWRevisionInfo& hw) {
  TGVDInfo gvd{};
  const TZANTO_STATUS status = m_compositeHal->GetGVD(gvd);
  if (status != zantoSuccess) {
    ZLOG_RETURNING(status);
    return status;
  }
  const uint8_t* r = gvd.data;
  // Any generation other than 1.5 uses the 1.0 layout, which includes the case without a camera
  // context.
  const GvdOffsets& at = CameraGeneration() == Generation_1_5 ? kGvdGen15 : kGvdGen10;

  // The version is stored lowest part first: bytes 5, 0, 24, 2 read as version 2.24.0.5.
  fw.major = r[3];
  fw.minor = r[2];
  fw.patch = r[1];
  fw.build = r[0];

  // The six bytes end up in the upper 48 bits with the low 16 bits zero: 00 11 22 33 44 55 becomes
  // 0x0011223344550000.
  uint64_t serial = 0;
  for (int i = 0; i < 6; ++i) serial = (serial << 8) | r[at.moduleSerial + i];
  fw.moduleSerial = serial << 16;

  std::memcpy(fw.gvd, gvd.data, sizeof(gvd.data));
  fw.gvdSize = sizeof(gvd.data);

  const int32_t hwType = at.hwTypeSize == 4 ? static_cast<int32_t>(ReadU32(r + at.hwType))
                                            : static_cast<int32_t>(r[at.hwType]);
  // Values outside 1 to 1000 are reported as -1. A four-byte value with its top bit set turns
  // negative in the cast and is caught by the lower bound.
  hw.hwType = (hwType < 1 || hwType > 1000) ? -1 : hwType;
  hw.oemId = static_cast<int32_t>(ReadU32(r + at.oemId));

  uint32_t asic = ReadU32(r + at.asicVersion);
  // Firmware 2.0 to 2.23 gets this fixed value in place of the one read; 2.24 keeps its own. The
  // override comes before both assignments so that hw and fw agree, while the raw copy in fw.gvd
  // still holds the bytes as read.
  if (fw.major == 2 && fw.minor < 24) asic = 0xC1000000;
  hw.asicVersion = asic;
  fw.asicVersion = asic;
  return zantoSuccess;
}

TZANTO_STATUS UtilityHal::GetFwVersion(ChangeSetVersion& version) {
  ZLOG_DEBUG("CZANTO_DLL::GetFwVersion");
  // The reply goes to a local buffer first, so version keeps its previous content when the read
  // fails.
  char buffer[sizeof(version.bytes)] = {};
  const TZANTO_STATUS status = m_compositeHal->GetGVD(sizeof(buffer), buffer);
  if (status != zantoSuccess) {
    ZLOG_RETURNING(status);
    return status;
  }
  std::memcpy(version.bytes, buffer, sizeof(buffer));
  return zantoSuccess;
}

TZANTO_STATUS UtilityHal::ReadRawCalibration(unsigned char (&table)[calibration::kRawTableSize],
                                             int& length) {
  // Cleared first, so a call that reports success without setting a length still fails the size
  // test below.
  length = 0;
  const TZANTO_STATUS status = m_compositeHal->GetCalibrationAsRawData(table, length);
  if (status != zantoSuccess) {
    ZLOG_RETURNING(status);
    return status;
  }
  // The callers read at fixed offsets up to the size of the raw table, so a shorter reply is
  // refused as a whole.
  if (length < calibration::kRawTableSize) {
    ZLOG_RETURNING(zantoFailure);
    return zantoFailure;
  }
  return zantoSuccess;
}

TZANTO_STATUS UtilityHal::GetCalibrationForGeneration1_0(const unsigned char* table, int length,
                                                         TCalibrationParameters& out) {
  if (IsVersionedTable(table)) {
    // Checked before anything is copied: an unsupported version, such as 12, leaves out unchanged.
    if (!IsSupportedVersion(TableVersion(table))) return zantoNotImplemented;
    const int n = std::min<int>(length, sizeof(out));
    std::memcpy(&out, table + calibration::kVersionedParametersOffset, n);
    return zantoSuccess;
  }
  // This method can be called directly, with a length that has not passed through
  // ReadRawCalibration, so the old form checks its own minimum.
  if (length < calibration::kDoubleTableBytes) {
    ZLOG_RETURNING(zantoFailure);
    return zantoFailure;
  }
  OldFormToParameters(table, out);
  return zantoSuccess;
}

TZANTO_STATUS UtilityHal::GetCalibrationData(TCalibrationParameters& params) {
  // Cleared before the read, so a failure leaves zeros rather than an earlier calibration.
  std::memset(&params, 0, sizeof(params));
  unsigned char table[calibration::kRawTableSize];
  int length = 0;
  const TZANTO_STATUS status = ReadRawCalibration(table, length);
  if (status != zantoSuccess) return status;
  switch (CameraGeneration()) {
    case Generation_1_5:
      std::memcpy(&params, table + calibration::kGen15ParametersOffset, sizeof(params));
      return zantoSuccess;
    case Generation_1_0:
      return GetCalibrationForGeneration1_0(table, length, params);
    default:
      ZLOG_RETURNING(zantoNotImplemented);
      return zantoNotImplemented;
  }
}

TZANTO_STATUS UtilityHal::GetCalibrationData(TCalibrationData& data) {
  // Only generation-1.0 cameras have the double-precision form; nothing is asked of others.
  if (CameraGeneration() != Generation_1_0) return zantoNotImplemented;
  std::memset(&data, 0, sizeof(data));
  unsigned char table[calibration::kRawTableSize];
  int length = 0;
  const TZANTO_STATUS status = ReadRawCalibration(table, length);
  if (status != zantoSuccess) return status;
  // A versioned table holds parameters, not doubles, so it takes a detour: bytes to
  // TCalibrationParameters, then ParametersToCalibrationTable. An old-form table already has the
  // wanted layout and is copied as it is.
  if (ReadU16(table) == calibration::kVersionedTableMarker && (table[2] != 0 || table[3] != 0)) {
    TCalibrationParameters params{};
    std::memcpy(&params, table + calibration::kVersionedParametersOffset,
                std::min<int>(length, sizeof(params)));
    double doubles[calibration::kDoubleTableValues];
    calibration::ParametersToCalibrationTable(params, doubles);
    std::memcpy(data.d, doubles, std::min<int>(length, sizeof(doubles)));
  } else {
    std::memcpy(&data, table, sizeof(data));
  }
  return zantoSuccess;
}

TZANTO_STATUS UtilityHal::GetCalibrationData(CalibrationDataWithVersion& data) {
  std::memset(&data, 0, sizeof(data));
  unsigned char table[calibration::kRawTableSize];
  int length = 0;
  const TZANTO_STATUS status = ReadRawCalibration(table, length);
  if (status != zantoSuccess) return status;
  switch (CameraGeneration()) {
    case Generation_1_0:
      if (IsVersionedTable(table)) {
        // Set before the version test, so an unsupported table returns zantoNotImplemented with
        // the marker present and the rest zero. Callers must go by the status, not the marker.
        data.marker = calibration::kCalibrationMarker;
        if (!IsSupportedVersion(TableVersion(table))) return zantoNotImplemented;
        // The copy starts at byte 4, which leaves the first four bytes of data alone and fills the
        // remainder from the start of the table.
        std::memcpy(reinterpret_cast<unsigned char*>(&data) + 4, table, sizeof(data) - 4);
        return zantoSuccess;
      }
      OldFormToParameters(table, data.params);
      data.marker = calibration::kCalibrationMarker;
      return zantoSuccess;
    case Generation_1_5:
      data.formWord = 0;
      // Here the version is the table's first 16-bit word taken directly, whereas generation 1.0
      // derives it from bytes 2 and 3 through VersionNumber.
      data.version = ReadU16(table);
      std::memcpy(&data.params, table + calibration::kGen15ParametersOffset, sizeof(data.params));
      data.marker = calibration::kCalibrationMarker;
      return zantoSuccess;
    default:
      ZLOG_RETURNING(zantoNotImplemented);
      return zantoNotImplemented;
  }
}

TZANTO_STATUS UtilityHal::GetCalibrationData(CalibrationDataWithVersion& data, TesterData& tester) {
  std::memset(&data, 0, sizeof(data));
  unsigned char table[calibration::kRawTableSize];
  int length = 0;
  const TZANTO_STATUS status = ReadRawCalibration(table, length);
  if (status != zantoSuccess) return status;
  data.marker = calibration::kCalibrationMarker;
  // This overload tells the two forms apart by the table alone and does not ask for the camera
  // generation.
  if (IsVersionedTable(table)) {
    const int version = TableVersion(table);
    if (version == 11 || version >= 13) {
      std::memcpy(reinterpret_cast<unsigned char*>(&data) + 4, table, sizeof(data) - 4);
      std::memcpy(&tester.header, table, sizeof(tester.header));
      // Tester values are taken from version 14 upwards; for 11 and 13 they are zeroed, so the
      // caller does not see leftovers.
      if (version > 13)
        std::memcpy(tester.testerValues, table + calibration::kTesterDataOffset,
                    sizeof(tester.testerValues));
      else
        std::memset(tester.testerValues, 0, sizeof(tester.testerValues));
    }
    return zantoSuccess;
  }
  OldFormToParameters(table, data.params);
  std::memset(&tester, 0, sizeof(tester));
  return zantoSuccess;
}

void UtilityHal::GetResolutionName(TSurfaceResolution resolution, char* name) {
  const int i = static_cast<int>(resolution);
  const int count = static_cast<int>(std::size(kResolutionNames));
  // Values outside the list, negative ones included, fall back to Res_None; GetHwFormatName falls
  // back to NONE in the same way.
  CopyName(name, (i >= 0 && i < count) ? kResolutionNames[i] : "Res_None", kResolutionNameChars);
}

void UtilityHal::GetHwFormatName(TCameraOutputType type, char* name) {
  const int i = static_cast<int>(type);
  const int count = static_cast<int>(std::size(kHwFormatNames));
  CopyName(name, (i >= 0 && i < count) ? kHwFormatNames[i] : "NONE", kHwFormatNameChars);
}

void UtilityHal::LogCamConfig(TCameraOutputType type, TSurfaceResolution resolution,
                              int frameRate) {
  char format[kHwFormatNameChars];
  char res[kResolutionNameChars];
  GetHwFormatName(type, format);
  GetResolutionName(resolution, res);
  ZLOG_INFO("HAL: Camera configured to: Cam Type: " << format << "  Resolution: " << res
                                                    << " FPS: " << frameRate);
}

// Exposure priority is cleared only when colour exposure is automatic and the priority is not
// already 0; otherwise the camera is left as it is. The distinct status at the end tells the
// caller that the change was requested, so it is neither zantoSuccess nor an ordinary failure.
TZANTO_STATUS UtilityHal::DisableExposurePriorityForSyncMode() {
  bool isAuto = false;
  float value = 0.0f;
  TZANTO_STATUS status =
      m_compositeHal->QueryPropertyAuto(ZANTO_PROPERTY_COLOR_EXPOSURE, isAuto, value);
  if (status != zantoSuccess) return status;
  if (!isAuto) return zantoSuccess;
  float priority = 0.0f;
  status = m_compositeHal->QueryProperty(ZANTO_PROPERTY_COLOR_EXPOSURE_PRIORITY, priority);
  if (status != zantoSuccess) return status;
  if (priority == 0.0f) return zantoSuccess;
  m_compositeHal->SetProperty(ZANTO_PROPERTY_COLOR_EXPOSURE_PRIORITY, 0.0f);
  return zantoExposurePriorityWasChangedToApplySyncMode;
}

void UtilityHal::CtrlContainerTableToOEMInfo(TCtrlContainerTable table, OEMInfo& info) {
  vendor_controls::TableToOEMInfo(table, m_exposureTable, info);
}

// Unlike WriteDefaultVendorControlSet, this carries on when the read fails, since the result is
// only handed back and not written to the camera.
void UtilityHal::OEMInfoToCtrlContainerTable(OEMInfo info, TCtrlContainerTable& table) {
  std::memset(&table, 0, sizeof(table));
  m_compositeHal->ReadVendorControlSet(table);  // a failed read leaves the table zero
  vendor_controls::ApplyOEMInfo(info, m_exposureTable, table);
}

int UtilityHal::GetNearestExposureValue(int time) {
  return vendor_controls::NearestExposureValue(m_exposureTable, time);
}

uint32_t UtilityHal::CalcCrc32(const unsigned char* data, int length) {
  return vendor_controls::Crc32(data, length);
}
