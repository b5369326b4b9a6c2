// The operations every HAL shares, over a layer whose command-channel answers the test sets:
// revision records, the three calibration forms, the vendor control set and the exposure table.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "hwlib/legacy/base/zanto_tools.h"
#include "hwlib/legacy/hal/declining_hal.h"
#include "tests/support/test_support.h"

namespace {

// Answers the few camera reads and writes that the shared operations are built on, from fields a
// test fills in beforehand. The tests then call the inherited operations, such as GetFWData or
// WriteDefaultVendorControlSet, which come back to these overrides. Writes are kept for inspection
// and do not change what the next read returns unless the test copies written into current.
class FakeCamera : public DecliningHal {
 public:
  FakeCamera() : DecliningHal(0, "test_FakeCamera") {}

  TGVDInfo gvd{};
  std::vector<unsigned char> calibration;
  TZANTO_STATUS readStatus = zantoSuccess;
  TCtrlContainerTable current{};
  int writes = 0;
  TCtrlContainerTable written{};
  unsigned writtenCrc = 0;

  TZANTO_STATUS GetGVD(TGVDInfo& out) override {
    out = gvd;
    return zantoSuccess;
  }
  TZANTO_STATUS GetCalibrationAsRawData(unsigned char* raw, int& size) override {
    // The copy is capped at 800 bytes, the most the caller's buffer is taken to hold, while the
    // size reported is the full one. A 799-byte table is thus reported as 799.
    std::memcpy(raw, calibration.data(), std::min<size_t>(calibration.size(), 800));
    size = static_cast<int>(calibration.size());
    return zantoSuccess;
  }
  TZANTO_STATUS ReadVendorControlSet(TCtrlContainerTable& table) override {
    // On a scripted failure the caller's table is left untouched.
    if (readStatus != zantoSuccess) return readStatus;
    table = current;
    return zantoSuccess;
  }
  TZANTO_STATUS WriteVendorControlSet(TCtrlContainerTable table, unsigned crc) override {
    ++writes;
    written = table;
    writtenCrc = crc;
    return zantoSuccess;
  }
};

// The expected values are signed because an unrecognised hardware type is reported as -1.
struct RevisionCase {
  const char* name;
  uint8_t major, minor;
  uint32_t hwType;
  int32_t expectedHwType;
  int32_t expectedAsic;
};

class Revision : public ::testing::TestWithParam<RevisionCase> {};

// Fills a version report, converts it with GetFWData and checks both records made from it.
TEST_P(Revision, RecordsFromTheVersionReport) {
  FakeCamera camera;
  const RevisionCase& c = GetParam();
  // The version bytes are stored least significant part first, so the major number is in byte 3.
  camera.gvd.FirmewareVersion[0] = 7;  // revision
  camera.gvd.FirmewareVersion[1] = 9;  // build
  camera.gvd.FirmewareVersion[2] = c.minor;
  camera.gvd.FirmewareVersion[3] = c.major;
  const uint8_t serial[6] = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06};
  std::memcpy(camera.gvd.ModuleSerialVersion, serial, 6);
  camera.gvd.AsicVersion = 0x12345678;
  camera.gvd.HwType = c.hwType;
  camera.gvd.OemId = 77;
  FWRevisionInfo firmware{};
  HWRevisionInfo hardware{};
  ASSERT_EQ(zantoSuccess, camera.GetFWData(firmware, hardware));
  EXPECT_EQ(c.major, firmware.major);
  EXPECT_EQ(c.minor, firmware.minor);
  EXPECT_EQ(9, firmware.build);
  EXPECT_EQ(7, firmware.revision);
  // The six serial bytes fill the number from the top, first byte highest, and leave the two
  // lowest bytes zero.
  EXPECT_EQ(0x0102030405060000ull, firmware.moduleSerial);
  EXPECT_EQ(224, firmware.gvdSize);
  EXPECT_EQ(c.expectedHwType, hardware.hwType);
  EXPECT_EQ(77, hardware.oemId);
  // Cast to signed so that 0xC1000000, which is negative as an int32_t, compares equal to the
  // expected value.
  EXPECT_EQ(c.expectedAsic, static_cast<int32_t>(hardware.asicVersion));
  EXPECT_EQ(c.expectedAsic, firmware.asicVersion);
}

// The switch lies between 2.23, which gives a fixed value whatever the report says, and 2.24,
// which passes on the report's 0x12345678. Version 3.0 shows that the major number counts first,
// since its minor 0 is below 24. Hardware types 5 and 1000 are kept, while 0 and 1001 become -1.
INSTANTIATE_TEST_SUITE_P(
    Firmware, Revision,
    ::testing::Values(RevisionCase{"2.23 reports the old asic", 2, 23, 5, 5,
                                   static_cast<int32_t>(0xC1000000u)},
                      RevisionCase{"2.24 reports the report's asic", 2, 24, 5, 5, 0x12345678},
                      RevisionCase{"3.0 reports the report's asic", 3, 0, 1000, 1000, 0x12345678},
                      RevisionCase{"hardware type 0", 3, 0, 0, -1, 0x12345678},
                      RevisionCase{"hardware type 1001", 3, 0, 1001, -1, 0x12345678}),
    [](const auto& info) { return tstest::ReadableName(info.param.name); });

// Builds a table with a four-byte header and a changing pattern after it, so that a copy from the
// wrong offset shows. Byte 516, for example, is 516 * 7 + 1 = 3613, which is 29 in one byte. The
// size must be at least 4 for the header writes.
std::vector<unsigned char> CurrentTable(uint8_t major, uint8_t minor, size_t size = 800) {
  std::vector<unsigned char> raw(size);
  for (size_t k = 0; k < size; ++k) raw[k] = static_cast<unsigned char>(k * 7 + 1);
  raw[0] = 0x14;
  raw[1] = 0x0A;
  raw[2] = major;
  raw[3] = minor;
  return raw;
}

TEST(Calibration, TableShorterThan800BytesFailsEveryForm) {
  FakeCamera camera;
  camera.calibration = CurrentTable(1, 1, 799);
  CalibrationDataWithVersion versioned;
  TesterData tester;
  TCalibrationParameters parameters;
  TCalibrationData data;
  EXPECT_EQ(zantoFailure, camera.GetCalibrationData(versioned, tester));
  EXPECT_EQ(zantoFailure, camera.GetCalibrationData(parameters));
  EXPECT_EQ(zantoFailure, camera.GetCalibrationData(data));
  // The same camera with one more byte succeeds, so the length alone caused the failures above.
  camera.calibration = CurrentTable(1, 1, 800);
  EXPECT_EQ(zantoSuccess, camera.GetCalibrationData(versioned, tester));
}

// copied says whether the version is known and its data taken over; testerValues says whether the
// tester values come from the table or are zeroed.
struct VersionCase {
  uint8_t major, minor;
  bool copied;
  bool testerValues;
};

class CalibrationVersion : public ::testing::TestWithParam<VersionCase> {};

TEST_P(CalibrationVersion, CurrentFormCopiesHeaderAndParametersForKnownVersions) {
  FakeCamera camera;
  camera.calibration = CurrentTable(GetParam().major, GetParam().minor);
  CalibrationDataWithVersion versioned;
  TesterData tester;
  // Filled with a visible pattern so that bytes the call leaves alone can be told from bytes it
  // sets to zero.
  std::memset(&tester, 0x5A, sizeof(tester));
  // An unknown version still returns success; only the contents show that nothing was copied.
  ASSERT_EQ(zantoSuccess, camera.GetCalibrationData(versioned, tester));
  EXPECT_EQ(0xCAFECAFEu, versioned.marker);
  const unsigned char* out = reinterpret_cast<const unsigned char*>(&versioned);
  if (GetParam().copied) {
    // The copy starts after the four-byte marker and covers 452 bytes, header included.
    EXPECT_EQ(0, std::memcmp(out + 4, camera.calibration.data(), 452));
    EXPECT_EQ(0, std::memcmp(&tester.header, camera.calibration.data(), 4));
    // For 1.1 and 1.3 the tester values must be 0, not the 0x5A filled in above, so the call
    // clears them. For 1.20 and 2.150 they start at table byte 516.
    const unsigned char expected = GetParam().testerValues ? camera.calibration[516] : 0;
    EXPECT_EQ(expected, tester.testerValues[0]);
  } else {
    // A copied header would have put 0x14 here.
    EXPECT_EQ(0, out[4]);
    EXPECT_EQ(0x5A, tester.testerValues[0]);
  }
}

// Version 1.2 is unknown although 1.1 and 1.3 on either side are known, so the versions do not
// form one unbroken range.
INSTANTIATE_TEST_SUITE_P(Versions, CalibrationVersion,
                         ::testing::Values(VersionCase{1, 1, true, false},
                                           VersionCase{1, 2, false, false},
                                           VersionCase{1, 3, true, false},
                                           VersionCase{1, 20, true, true},
                                           VersionCase{2, 150, true, true}),
                         [](const auto& info) {
                           return "Major" + std::to_string(info.param.major) + "Minor" +
                                  std::to_string(info.param.minor);
                         });

TEST(Calibration, OlderFormGoesThroughTheVectorConversion) {
  FakeCamera camera;
  camera.calibration.assign(800, 0);
  double vector[82];
  // Each element holds its own index plus a half, so a value tells where it came from, and halves
  // are exact in both float and double.
  for (int k = 0; k < 82; ++k) vector[k] = k + 0.5;
  std::memcpy(camera.calibration.data(), vector, sizeof(vector));
  TCalibrationParameters parameters;
  ASSERT_EQ(zantoSuccess, camera.GetCalibrationData(parameters));
  EXPECT_FLOAT_EQ(21.5f, parameters.p[0]);   // word 0 holds element 21
  EXPECT_FLOAT_EQ(77.5f, parameters.p[96]);  // words 96.. hold 77..
  TCalibrationData data;
  ASSERT_EQ(zantoSuccess, camera.GetCalibrationData(data));
  // This form keeps the doubles at their original index, whereas parameters.p moves element 21 to
  // word 0.
  EXPECT_DOUBLE_EQ(21.5, data.d[21]);
  CalibrationDataWithVersion versioned;
  TesterData tester;
  // The versioned call accepts the same older bytes and converts them too, giving a form word of 0
  // and the same first parameter.
  ASSERT_EQ(zantoSuccess, camera.GetCalibrationData(versioned, tester));
  EXPECT_EQ(0u, versioned.formWord);
  EXPECT_FLOAT_EQ(21.5f, versioned.params.p[0]);
}

// Writing the defaults starts by reading the camera's table, so a failed read must stop it before
// any write. Reading must likewise leave the caller's info as it was, here OemId 5.
TEST(VendorControls, FailedReadWritesNothingAndFailsWithTheReadStatus) {
  FakeCamera camera;
  camera.readStatus = zanto_Firmware_ERROR_HWNotReady;
  OEMInfo info{};
  info.OemId = 5;
  EXPECT_EQ(zanto_Firmware_ERROR_HWNotReady, camera.WriteDefaultVendorControlSet(info));
  EXPECT_EQ(0, camera.writes);
  EXPECT_EQ(zanto_Firmware_ERROR_HWNotReady, camera.ReadDefaultVendorControlSet(info));
  EXPECT_EQ(5u, info.OemId);
}

struct ExposureCase {
  int32_t index;
  uint32_t written;
  int32_t readBack;
};

class VendorExposure : public ::testing::TestWithParam<ExposureCase> {};

TEST_P(VendorExposure, WriteAndReadBack) {
  FakeCamera camera;
  // Values that info doesn't supply. They reach the written table only if the write starts from
  // what was read, not from an empty table.
  camera.current.VendorId = 0x7A3C;
  camera.current.reserved264[0] = 0x99;
  OEMInfo info{};
  info.OemId = 1234;
  info.UvcExposureTimeAbsoluteControl = GetParam().index;
  ASSERT_EQ(zantoSuccess, camera.WriteDefaultVendorControlSet(info));
  ASSERT_EQ(1, camera.writes);
  EXPECT_EQ(GetParam().written, camera.written.UvcExposureTimeAbsoluteControl);
  EXPECT_EQ(0x7A3C, camera.written.VendorId);  // the camera's bytes stay
  EXPECT_EQ(0x99, camera.written.reserved264[0]);
  EXPECT_EQ(1234u, camera.written.OemId);
  // Compares the 51 characters of the text, without the terminator.
  EXPECT_EQ(0, std::memcmp(camera.written.DescriptorDpt.text,
                           "Kolva(R) Tessaview(TM) 3D Camera (Front M410) Depth", 51));
  camera.current = camera.written;
  // Reading twice from the same stored table must give the same index, so the conversion back must
  // not alter what it relies on.
  for (int pass = 0; pass < 2; ++pass) {
    OEMInfo back{};
    ASSERT_EQ(zantoSuccess, camera.ReadDefaultVendorControlSet(back));
    EXPECT_EQ(GetParam().readBack, back.UvcExposureTimeAbsoluteControl);
  }
}

// Index -4 is stored as 625 and comes back as -4. Indexes 1 and -8 are both stored as 1, which
// reads back as 0, so for them the round trip loses the index.
INSTANTIATE_TEST_SUITE_P(Indexes, VendorExposure,
                         ::testing::Values(ExposureCase{-4, 625, -4}, ExposureCase{1, 1, 0},
                                           ExposureCase{-8, 1, 0}),
                         [](const auto& info) {
                           return "Index" + tstest::ReadableName(std::to_string(info.param.index));
                         });

TEST(VendorControls, NearestExposureValue) {
  FakeCamera camera;
  // 700 goes to the closer entry, 625. 7500 lies exactly between 5000 and 10000 and goes up.
  // Outside the range the answer is 1, not the closest entry: 50 is nearer to 83, yet gives 1, as
  // do 20000 and -3.
  const std::pair<int, int> cases[] = {{700, 625},   {50, 1},       {20000, 1}, {-3, 1},
                                       {5000, 5000}, {7500, 10000}, {83, 83}};
  for (const auto& [value, nearest] : cases) {
    EXPECT_EQ(nearest, camera.GetNearestExposureValue(value)) << value;
  }
}

}  // namespace
