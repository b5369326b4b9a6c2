// The composite facade over doubles of the lower layers, and the utility layer reached through it.
#include "hwlib/hal/utility/composite_hal.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "hwlib/api/device/camera_object.h"
#include "hwlib/api/device/manager.h"
#include "hwlib/hal/utility/utility_hal.h"
#include "tests/hwlib/hal/utility/hal_doubles.h"
#include "tests/support/test_support.h"

namespace {

using hwutil_test::FakeFileSystem;
using hwutil_test::FakeMediaFoundation;
using hwutil_test::FakeWinUsb;
using hwutil_test::Journal;
using testing::ElementsAre;
using namespace Zanto;

// The real utility layer, with only its destruction recorded. It takes the address of the seams
// inside the camera in the given slot, so a camera must be placed there before one is constructed.
class RecordingUtility : public UtilityHal {
 public:
  RecordingUtility(Journal& journal, int cameraIndex)
      : UtilityHal(&Manager::Instance()->GetCamera(cameraIndex)->m_seams, cameraIndex),
        journal_(journal) {}
  ~RecordingUtility() override { journal_.deleted.push_back("utility"); }

 private:
  Journal& journal_;
};

constexpr int kCamera = 3;  // a slot of its own in the process-wide manager

// Builds the composite from recording doubles around one camera slot. Tests set the generation
// first, then call Build(), then steer the doubles through the raw pointers. The journal is
// declared before the composite because the layers still write to it while they are being
// destroyed.
class CompositeFixture : public ::testing::Test {
 protected:
  void SetUp() override { SetGeneration(Generation_1_0); }
  void TearDown() override {
    // The composite goes first, since its utility layer was given a pointer into the camera that
    // the next line removes from the slot.
    composite.reset();
    Manager::Instance()->PlaceCamera(kCamera, nullptr);
  }
  // Puts a new camera in the slot. Call it before Build(), because a utility layer built earlier
  // would still point at the seams of the camera it replaces.
  void SetGeneration(TZANTOGeneration generation) {
    TZANTODeviceDetails details;
    details.Generation = generation;
    Manager::Instance()->PlaceCamera(kCamera, std::make_unique<CameraObject>(&details));
  }
  void Build() {
    auto w = std::make_unique<FakeWinUsb>(journal);
    auto m = std::make_unique<FakeMediaFoundation>(journal);
    auto f = std::make_unique<FakeFileSystem>(journal);
    auto u = std::make_unique<RecordingUtility>(journal, kCamera);
    // The raw pointers are taken before ownership moves into the composite, and they are valid
    // only as long as the composite lives.
    winUsb = w.get();
    mf = m.get();
    utility = u.get();
    composite =
        std::make_unique<CompositeZANTOHal>(std::move(w), std::move(m), std::move(f), std::move(u));
  }

  Journal journal;
  FakeWinUsb* winUsb = nullptr;
  FakeMediaFoundation* mf = nullptr;
  UtilityHal* utility = nullptr;
  std::unique_ptr<CompositeZANTOHal> composite;
};

// --- Facade -----------------------------------------------------------------------------------

TEST_F(CompositeFixture, LayersAreDeletedUtilityFirstWinUsbLast) {
  Build();
  composite.reset();
  // The reverse of the order in which the constructor takes the layers.
  EXPECT_THAT(journal.deleted, ElementsAre("utility", "filesystem", "mediafoundation", "winusb"));
}

TEST_F(CompositeFixture, ConstructionTakesTheHoldersAndAnAbsentLayerIsSkipped) {
  auto w = std::make_unique<FakeWinUsb>(journal);
  std::unique_ptr<MediaFoundationHal> none;
  auto f = std::make_unique<FakeFileSystem>(journal);
  std::unique_ptr<UtilityHal> u = std::make_unique<RecordingUtility>(journal, kCamera);
  // The doubles are first moved into holders of the base types, so that the constructor receives
  // the very objects checked below. Passing w itself would need a conversion, and wb would have
  // nothing to show.
  std::unique_ptr<WinUsbHal> wb = std::move(w);
  std::unique_ptr<FileSystemHal> fb = std::move(f);
  {
    // The inner scope ends the composite's life before the journal is read. The empty Media
    // Foundation holder leaves no entry and does not disturb the order of the rest.
    CompositeZANTOHal c(std::move(wb), std::move(none), std::move(fb), std::move(u));
    EXPECT_FALSE(wb);
    EXPECT_FALSE(fb);
    EXPECT_FALSE(u);
  }
  EXPECT_THAT(journal.deleted, ElementsAre("utility", "filesystem", "winusb"));
}

struct CountCase {
  int mediaFoundation, winUsb, expected;
};
class DeviceCount : public CompositeFixture, public ::testing::WithParamInterface<CountCase> {};

TEST_P(DeviceCount, IsTheLargerOfTheTwoLayers) {
  Build();
  mf->count = GetParam().mediaFoundation;
  winUsb->count = GetParam().winUsb;
  // The counts are not added: 2 and 2 give 2, and 3 and 1 give 3.
  EXPECT_EQ(composite->GetNumberOfConnectedZANTODevices(), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Table, DeviceCount,
                         ::testing::Values(CountCase{1, 0, 1}, CountCase{0, 2, 2},
                                           CountCase{2, 2, 2}, CountCase{3, 1, 3}),
                         [](const auto& info) {
                           return "MediaFoundation" +
                                  tstest::ReadableName(std::to_string(info.param.mediaFoundation)) +
                                  "_WinUsb" +
                                  tstest::ReadableName(std::to_string(info.param.winUsb));
                         });

struct QueryCase {
  TZANTO_STATUS mediaFoundation;
  bool fileSystemAsked;
  TZANTO_STATUS expected;
};
class PropertyChain : public CompositeFixture, public ::testing::WithParamInterface<QueryCase> {};

// Asks for a value and then for its range, with Media Foundation first each time. Only the two
// statuses that mean it has no answer pass the question on to the file system layer; a real
// failure such as zantoFailure is returned as it is.
TEST_P(PropertyChain, FileSystemAnswersOnlyNotImplementedOrNotSupported) {
  Build();
  mf->queryStatus = GetParam().mediaFoundation;
  float value = 0;
  EXPECT_EQ(composite->QueryProperty(ZANTO_PROPERTY_COLOR_PRINCIPAL_POINT, value),
            GetParam().expected);
  RangeF32 range{};
  float step, def;
  bool autoCapable;
  EXPECT_EQ(composite->QueryPropertyInfo(ZANTO_PROPERTY_COLOR_PRINCIPAL_POINT, range, step, def,
                                         autoCapable),
            GetParam().expected);
  if (GetParam().fileSystemAsked) {
    EXPECT_THAT(journal.calls, ElementsAre("mf.query", "fs.query", "mf.info", "fs.info"));
    // 7.5 and 3.0 come from the file system double, which shows that its results, and not only its
    // status, reach the caller.
    EXPECT_EQ(value, 7.5f);
    EXPECT_EQ(range.min, 3.0f);
  } else {
    EXPECT_THAT(journal.calls, ElementsAre("mf.query", "mf.info"));
  }
}

INSTANTIATE_TEST_SUITE_P(Table, PropertyChain,
                         ::testing::Values(QueryCase{zantoNotImplemented, true, zantoSuccess},
                                           QueryCase{zantoNotSupported, true, zantoSuccess},
                                           QueryCase{zantoFailure, false, zantoFailure},
                                           QueryCase{zantoSuccess, false, zantoSuccess},
                                           QueryCase{zantoItemUnAvailable, false,
                                                     zantoItemUnAvailable}),
                         [](const auto& info) {
                           return "Mf" + tstest::ReadableName(ToString(info.param.mediaFoundation));
                         });

TEST_F(CompositeFixture, TimeStampsFallBackToWinUsb) {
  Build();
  EXPECT_EQ(composite->EnableTimeStamp(true, false), zantoSuccess);
  EXPECT_THAT(journal.calls, ElementsAre("mf.timestamp"));
  journal.calls.clear();
  // A failure of any kind set here leads to WinUSB, and from then on the WinUSB status is the
  // result, as the zantoNotSupported below shows.
  mf->timeStampStatus = zantoFailure;
  EXPECT_EQ(composite->EnableTimeStamp(true, false), zantoSuccess);
  winUsb->timeStampStatus = zantoNotSupported;
  EXPECT_EQ(composite->EnableTimeStamp(true, false), zantoNotSupported);
  EXPECT_THAT(journal.calls,
              ElementsAre("mf.timestamp", "winusb.timestamp", "mf.timestamp", "winusb.timestamp"));
}

TEST_F(CompositeFixture, DeviceListRunsBothLayersAndPrefersTheMediaFoundationFailure) {
  Build();
  TZANTODeviceDetails list[2];
  mf->listStatus = zantoFailure;
  winUsb->listStatus = zantoNotSupported;
  // WinUSB is still asked after Media Foundation has failed, as the journal confirms, but the
  // earlier failure decides the status. Only when Media Foundation succeeds does the WinUSB status
  // come through.
  EXPECT_EQ(composite->GetListOfZANTODevices(list, 2), zantoFailure);
  mf->listStatus = zantoSuccess;
  EXPECT_EQ(composite->GetListOfZANTODevices(list, 2), zantoNotSupported);
  EXPECT_THAT(journal.calls, ElementsAre("mf.list", "winusb.list", "mf.list", "winusb.list"));
}

TEST_F(CompositeFixture, FactoryBuildsAllFourLayersForTheCamera) {
  Manager::SetHalFactory(&MakeCompositeZANTOHal);
  OwnedPtr<CompositeZANTOHal> hal = Manager::Instance()->CreateHal(kCamera);
  // The factory is a process-wide setting, so it is cleared before the first assertion; a failing
  // ASSERT would otherwise leave it in place for later tests.
  Manager::SetHalFactory(nullptr);
  ASSERT_TRUE(hal);
  EXPECT_NE(hal->GetWinUsbHal(), nullptr);
  EXPECT_NE(hal->GetMediaFoundationHal(), nullptr);
  EXPECT_NE(hal->GetFileSystemHal(), nullptr);
  ASSERT_NE(hal->GetUtilityHal(), nullptr);
  char name[32];
  hal->GetResolutionName(Res_1280x720, name);  // the utility layer is wired to its facade
  EXPECT_STREQ(name, "Res_1280x720");
  EXPECT_EQ(hal->GetNearestExposureValue(700), 625);
}

// --- Utility layer through the facade ---------------------------------------------------------

TEST_F(CompositeFixture, CrcOfTheCheckString) {
  Build();
  const char* s = "123456789";
  // 0xCBF43926 is the standard check value of CRC-32 for these nine digits. The length leaves out
  // the string's terminator, and a length of zero gives 0.
  EXPECT_EQ(composite->CalcCrc32(reinterpret_cast<const unsigned char*>(s), 9), 0xCBF43926u);
  EXPECT_EQ(composite->CalcCrc32(reinterpret_cast<const unsigned char*>(s), 0), 0u);
}

TEST_F(CompositeFixture, NamesAndTheirFallbacks) {
  Build();
  char name[64];
  composite->GetResolutionName(Res_640x480, name);
  EXPECT_STREQ(name, "Res_640x480");
  composite->GetResolutionName(static_cast<TSurfaceResolution>(11), name);
  EXPECT_STREQ(name, "Res_None");
  // The text for the 10BPP format reads 8BPP, so a name cannot be mapped back to its enumerator.
  composite->GetHwFormatName(HW_IntensityOnly10BPP, name);
  EXPECT_STREQ(name, "HW_IntensityOnly8BPP");
  composite->GetHwFormatName(static_cast<TCameraOutputType>(22), name);
  EXPECT_STREQ(name, "NONE");
  // A negative value must fall back as well, not only one past the end of the names.
  composite->GetHwFormatName(static_cast<TCameraOutputType>(-1), name);
  EXPECT_STREQ(name, "NONE");
}

// One generation 1.0 record and what GetFWData should make of it. The version bytes are stored
// lowest part first, so {0x00, 0x05, 0x17, 0x02} reads 2.23.5.0.
struct FwDataCase {
  uint8_t version[4];  // GVD bytes 0..3
  uint32_t asicAt148;
  uint32_t hwType;
  uint32_t expectedAsic;
  int32_t expectedHwType;
};
class FwData : public CompositeFixture, public ::testing::WithParamInterface<FwDataCase> {};

// Places the fields at their generation 1.0 offsets in the raw record: serial at 96, ASIC version
// at 148, hardware type at 152 and OEM id at 156. memcpy is used because the record is a plain
// byte array.
TEST_P(FwData, Generation10Record) {
  Build();
  const FwDataCase& c = GetParam();
  std::memcpy(winUsb->gvd, c.version, 4);
  std::memcpy(winUsb->gvd + 148, &c.asicAt148, 4);
  std::memcpy(winUsb->gvd + 152, &c.hwType, 4);
  const uint32_t oem = 0x1234;
  std::memcpy(winUsb->gvd + 156, &oem, 4);
  const uint8_t serial[6] = {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC};
  std::memcpy(winUsb->gvd + 96, serial, 6);
  FWRevisionInfo fw{};
  HWRevisionInfo hw{};
  ASSERT_EQ(composite->GetFWData(fw, hw), zantoSuccess);
  EXPECT_EQ(fw.major, c.version[3]);
  EXPECT_EQ(fw.minor, c.version[2]);
  EXPECT_EQ(fw.patch, c.version[1]);
  EXPECT_EQ(fw.build, c.version[0]);
  // The six serial bytes fill the number from the top, first byte highest, and the two lowest
  // bytes stay zero.
  EXPECT_EQ(fw.moduleSerial, 0x123456789ABC0000ull);
  EXPECT_EQ(fw.gvdSize, 224);
  EXPECT_EQ(std::memcmp(fw.gvd, winUsb->gvd, 224), 0);
  // The ASIC version depends on the firmware: the 2.23 row expects 0xC1000000 whatever the record
  // holds, while the 2.24 row expects the stored 0xAB. Both output structures must carry the same
  // value.
  EXPECT_EQ(hw.asicVersion, c.expectedAsic);
  EXPECT_EQ(fw.asicVersion, c.expectedAsic);
  // Hardware types 1 and 1000 are kept, while 0 and 1001 just outside them become -1.
  EXPECT_EQ(hw.hwType, c.expectedHwType);
  EXPECT_EQ(hw.oemId, 0x1234);
}

INSTANTIATE_TEST_SUITE_P(
    Table, FwData,
    ::testing::Values(FwDataCase{{0x00, 0x05, 0x17, 0x02}, 0xAB, 20, 0xC1000000, 20},  // 2.23.5.0
                      FwDataCase{{0x00, 0x05, 0x18, 0x02}, 0xAB, 20, 0xAB, 20},        // minor 24
                      FwDataCase{{0, 0, 40, 2}, 7, 0, 7, -1},
                      FwDataCase{{0, 0, 40, 2}, 7, 1001, 7, -1},
                      FwDataCase{{0, 0, 40, 2}, 7, 1, 7, 1},
                      FwDataCase{{0, 0, 40, 2}, 7, 1000, 7, 1000}),
    [](const auto& info) {
      const auto& v = info.param.version;
      return "Version" + std::to_string(v[0]) + "_" + std::to_string(v[1]) + "_" +
             std::to_string(v[2]) + "_" + std::to_string(v[3]) + "_" + std::to_string(info.index);
    });

// Generation-1.5 cameras keep these fields elsewhere in their record.
TEST_F(CompositeFixture, FwDataReadsTheGeneration15Offsets) {
  SetGeneration(Generation_1_5);
  Build();
  const uint8_t version[4] = {4, 0, 6, 3};
  std::memcpy(winUsb->gvd, version, 4);
  const uint32_t asic = 0xA1, oem = 0x77;
  // Here the ASIC version sits at 10, the hardware type is the single byte at 81 and the serial
  // starts at 132. Offset 152 now holds the OEM id, where a generation 1.0 record has the hardware
  // type, so reading with the wrong generation mixes up fields.
  std::memcpy(winUsb->gvd + 10, &asic, 4);
  winUsb->gvd[81] = 23;
  std::memcpy(winUsb->gvd + 152, &oem, 4);
  const uint8_t serial[6] = {1, 2, 3, 4, 5, 6};
  std::memcpy(winUsb->gvd + 132, serial, 6);
  FWRevisionInfo fw{};
  HWRevisionInfo hw{};
  ASSERT_EQ(composite->GetFWData(fw, hw), zantoSuccess);
  EXPECT_EQ(fw.major, 3);
  EXPECT_EQ(fw.minor, 6);
  EXPECT_EQ(hw.asicVersion, 0xA1u);
  EXPECT_EQ(hw.hwType, 23);
  EXPECT_EQ(hw.oemId, 0x77);
  EXPECT_EQ(fw.moduleSerial, 0x0102030405060000ull);
}

TEST_F(CompositeFixture, FwDataAndVersionPassFailuresOn) {
  Build();
  winUsb->gvdStatus = zanto_Firmware_ERROR_WrongCommand;
  FWRevisionInfo fw{};
  HWRevisionInfo hw{};
  // A marker that shows a failed read leaves the caller's structure alone.
  hw.oemId = 99;
  EXPECT_EQ(composite->GetFWData(fw, hw), zanto_Firmware_ERROR_WrongCommand);
  EXPECT_EQ(hw.oemId, 99);
  ChangeSetVersion v{};
  EXPECT_EQ(composite->GetFwVersion(v), zanto_Firmware_ERROR_WrongCommand);
  winUsb->gvdStatus = zantoSuccess;
  // Each byte is its index plus 10, so bytes 3 and 7 of the version must read 13 and 17: the first
  // eight record bytes are copied in order.
  for (int i = 0; i < 8; ++i) winUsb->gvd[i] = static_cast<uint8_t>(10 + i);
  ASSERT_EQ(composite->GetFwVersion(v), zantoSuccess);
  EXPECT_EQ(v.bytes[3], 13);
  EXPECT_EQ(v.bytes[7], 17);
}

TEST_F(CompositeFixture, ConnectivityStopsAtTheColourFailure) {
  Build();
  winUsb->rgbStatus = zanto_Firmware_ERROR_HWNotReady;
  ConnectivityCheckInfo info{};
  EXPECT_EQ(composite->ConnectivityCheck(info), zanto_Firmware_ERROR_HWNotReady);
  // The depth check is never started once the colour check fails. The I2C result obtained before
  // it is still handed over, so a caller can see how far the check got even though the status is a
  // failure.
  EXPECT_THAT(journal.calls, ElementsAre("i2c", "rgb"));
  EXPECT_EQ(info.i2cResult.bytes[0], 1);
  EXPECT_FALSE(info.depthResult.testPassed);
}

struct ExposureCase {
  bool isAuto;
  float priority;
  TZANTO_STATUS expected;
  std::vector<std::string> calls;
};
class ExposurePriority : public CompositeFixture,
                         public ::testing::WithParamInterface<ExposureCase> {};

// The journal shows the short cuts: manual exposure ends after the first question, and a priority
// already at zero ends after the second. Only automatic exposure with the priority on leads to a
// write.
TEST_P(ExposurePriority, SwitchedOffOnlyWhenAutomaticAndOn) {
  Build();
  mf->exposureAuto = GetParam().isAuto;
  mf->propertyValue = GetParam().priority;
  EXPECT_EQ(composite->DisableExposurePriorityForSyncMode(), GetParam().expected);
  EXPECT_EQ(journal.calls, GetParam().calls);
}

// The last row returns a status other than zantoSuccess although nothing failed, so a caller that
// compares only with zantoSuccess would take the change for an error.
INSTANTIATE_TEST_SUITE_P(
    Table, ExposurePriority,
    ::testing::Values(ExposureCase{false, 1.0f, zantoSuccess, {"mf.auto"}},
                      ExposureCase{true, 0.0f, zantoSuccess, {"mf.auto", "mf.query"}},
                      ExposureCase{true,
                                   1.0f,
                                   zantoExposurePriorityWasChangedToApplySyncMode,
                                   {"mf.auto", "mf.query", "mf.set 238=0.000000"}}),
    [](const auto& info) {
      // Scaled to a whole percentage because a test name cannot contain a decimal point.
      return std::string(info.param.isAuto ? "Automatic" : "Manual") + "_Priority" +
             std::to_string(static_cast<int>(info.param.priority * 100)) + "Percent";
    });

// Writing merges: the table is read from the camera, the caller's fields are laid over it, and the
// result goes back with a new checksum. This is why DeviceId and the reserved byte come through
// intact while OemId and the gamma value change.
TEST_F(CompositeFixture, VendorSetRoundTripThroughTheCamera) {
  Build();
  winUsb->vendorTable.OemId = 5;
  winUsb->vendorTable.VendorId = 0x7A3C;
  winUsb->vendorTable.DeviceId = 0x0AA3;
  winUsb->vendorTable.UvcExposureTimeAbsoluteControl = 625;
  winUsb->vendorTable.reserved548[3] = 0x42;
  OEMInfo info{};
  ASSERT_EQ(composite->ReadDefaultVendorControlSet(info), zantoSuccess);
  EXPECT_EQ(info.OemId, 5u);
  // The camera counts exposure in units of 100 microseconds and OEMInfo holds a power of two in
  // seconds: 625 units are 0.0625 s, or 1/16 s, which is 2 to the power -4.
  EXPECT_EQ(info.UvcExposureTimeAbsoluteControl, -4);
  info.OemId = 9;
  info.UvcGammaControl = 200;
  ASSERT_EQ(composite->WriteDefaultVendorControlSet(info), zantoSuccess);
  EXPECT_EQ(winUsb->vendorWrites, 1);
  EXPECT_EQ(winUsb->written.OemId, 9u);
  EXPECT_EQ(winUsb->written.DeviceId, 0x0AA3);
  EXPECT_EQ(winUsb->written.UvcGammaControl, 200u);
  EXPECT_EQ(winUsb->written.reserved548[3], 0x42);  // uninterpreted bytes travel unchanged
  // The checksum covers the first 692 bytes of the table as written, so it has to be computed
  // after the caller's fields have been merged in.
  EXPECT_EQ(static_cast<uint32_t>(winUsb->writtenCrc),
            composite->CalcCrc32(reinterpret_cast<const unsigned char*>(&winUsb->written), 692));
}

// Writing after a failed read would wipe the camera's OEM id, vendor and product ids.
TEST_F(CompositeFixture, VendorWriteAfterAFailedReadWritesNothing) {
  Build();
  winUsb->vendorReadStatus = zanto_Firmware_ERROR_Timeout;
  OEMInfo info{};
  info.OemId = 3;
  EXPECT_EQ(composite->WriteDefaultVendorControlSet(info), zanto_Firmware_ERROR_Timeout);
  // The write begins with a read, and when that read fails its status is returned and nothing is
  // sent.
  EXPECT_EQ(winUsb->vendorWrites, 0);
  info.OemId = 77;
  EXPECT_EQ(composite->ReadDefaultVendorControlSet(info), zanto_Firmware_ERROR_Timeout);
  EXPECT_EQ(info.OemId, 77u);
  // The plain conversion still leaves a zero table after a failed read.
  TCtrlContainerTable table;
  // A nonzero fill, so that a zero VendorId below proves the conversion cleared the table before
  // it set the OEM id.
  std::memset(&table, 0xEE, sizeof(table));
  composite->OEMInfoToCtrlContainerTable(info, table);
  EXPECT_EQ(table.VendorId, 0);
  EXPECT_EQ(table.OemId, 77u);
}

TEST_F(CompositeFixture, NearestExposureThroughTheFacade) {
  Build();
  EXPECT_EQ(composite->GetNearestExposureValue(125), 167);
  // A very large request does not end at a large value: 20000 gives 1. Callers cannot count on
  // clamping to the top of the range.
  EXPECT_EQ(composite->GetNearestExposureValue(20000), 1);
}

// --- Calibration forms ------------------------------------------------------------------------

void PutVersioned(uint8_t* table, uint8_t major, uint8_t minor) {
  table[0] = 0x14;
  table[1] = 0x0A;
  table[2] = major;
  table[3] = minor;
  for (int i = 0; i < 112; ++i) {
    const float v = 0.5f + i;
    std::memcpy(table + 4 + 4 * i, &v, 4);
  }
  for (int i = 516; i < 636; ++i) table[i] = static_cast<uint8_t>(i);
}

// Writes 100 doubles, 800 bytes, each equal to its index. The first one is 0.0, so the bytes where
// PutVersioned puts the form word are zero.
void PutOldForm(uint8_t* table) {
  for (int i = 0; i < 100; ++i) {
    const double v = i;
    std::memcpy(table + 8 * i, &v, 8);
  }
}

TEST_F(CompositeFixture, ShortRawTableFailsEveryForm) {
  Build();
  PutVersioned(winUsb->calibration, 1, 3);
  // One byte less than the 800 that 100 doubles take up.
  winUsb->calibrationSize = 799;
  TCalibrationParameters p;
  TCalibrationData d;
  CalibrationDataWithVersion v;
  TesterData t{};
  EXPECT_EQ(composite->GetCalibrationData(p), zantoFailure);
  EXPECT_EQ(composite->GetCalibrationData(d), zantoFailure);
  EXPECT_EQ(composite->GetCalibrationData(v), zantoFailure);
  EXPECT_EQ(composite->GetCalibrationData(v, t), zantoFailure);
  // The structure is not even marked when the raw table is too short.
  EXPECT_EQ(v.marker, 0u);
}

TEST_F(CompositeFixture, VersionedTableOfVersion13) {
  Build();
  PutVersioned(winUsb->calibration, 1, 3);
  TCalibrationParameters p;
  ASSERT_EQ(composite->GetCalibrationData(p), zantoSuccess);
  // The floats of a versioned table are taken in order, without the transposition that the old
  // form needs.
  EXPECT_EQ(p.p[0], 0.5f);
  EXPECT_EQ(p.p[111], 111.5f);
  CalibrationDataWithVersion v;
  ASSERT_EQ(composite->GetCalibrationData(v), zantoSuccess);
  EXPECT_EQ(v.marker, 0xCAFECAFEu);
  EXPECT_EQ(v.formWord, 0x0A14);
  EXPECT_EQ(v.version, 0x0301);  // major in the low byte, minor in the high byte
  EXPECT_EQ(v.params.p[5], 5.5f);
  TesterData t;
  std::memset(&t, 0x11, sizeof(t));
  ASSERT_EQ(composite->GetCalibrationData(v, t), zantoSuccess);
  // The first four table bytes as one number: the form word in the low half, the version in the
  // high half.
  EXPECT_EQ(t.header, 0x03010A14u);
  // The 0x11 fill is gone, so the tester values are cleared when the version has none, not
  // skipped.
  EXPECT_EQ(t.testerValues[0], 0);  // version 13: no tester values
  TCalibrationData d;
  ASSERT_EQ(composite->GetCalibrationData(d), zantoSuccess);
  // The double form is converted back from the parameters, so p[0] lands at 21, and 19 has no
  // source and stays zero. Entries from 82 on lie past the converted values and are zero too.
  EXPECT_EQ(d.d[21], 0.5);  // p[0]
  EXPECT_EQ(d.d[19], 0.0);
  EXPECT_EQ(d.d[82], 0.0);
}

TEST_F(CompositeFixture, VersionedTableAbove13CarriesTesterValues) {
  Build();
  PutVersioned(winUsb->calibration, 1, 7);
  CalibrationDataWithVersion v;
  TesterData t{};
  ASSERT_EQ(composite->GetCalibrationData(v, t), zantoSuccess);
  // Byte 516 of the raw table, cut to 4, so a cleared field could not pass for it.
  EXPECT_EQ(t.testerValues[0], static_cast<uint8_t>(516));
  EXPECT_EQ(t.testerValues[119], static_cast<uint8_t>(635));
}

// Version 12 lies below the accepted range, and the four forms answer differently: the parameter
// and versioned forms report zantoNotImplemented, while the double form and the form with tester
// data report success.
TEST_F(CompositeFixture, VersionedTableOfVersion12IsNotImplemented) {
  Build();
  PutVersioned(winUsb->calibration, 1, 2);
  TCalibrationParameters p;
  EXPECT_EQ(composite->GetCalibrationData(p), zantoNotImplemented);
  CalibrationDataWithVersion v;
  EXPECT_EQ(composite->GetCalibrationData(v), zantoNotImplemented);
  // The marker is set even though the call reports zantoNotImplemented, so it does not prove that
  // the parameters were filled.
  EXPECT_EQ(v.marker, 0xCAFECAFEu);
  EXPECT_EQ(v.params.p[0], 0.0f);
  TCalibrationData d;
  EXPECT_EQ(composite->GetCalibrationData(d), zantoSuccess);  // converted all the same
  TesterData t;
  std::memset(&t, 0x11, sizeof(t));
  // Success here does not mean the table was understood. The form word of 0 and the untouched
  // tester header are what tell the caller.
  EXPECT_EQ(composite->GetCalibrationData(v, t), zantoSuccess);
  EXPECT_EQ(v.marker, 0xCAFECAFEu);
  EXPECT_EQ(v.formWord, 0);
  EXPECT_EQ(t.header, 0x11111111u);  // left untouched
  // 1.10 counts as 20, outside 13 to 17.
  PutVersioned(winUsb->calibration, 1, 10);
  EXPECT_EQ(composite->GetCalibrationData(p), zantoNotImplemented);
}

TEST_F(CompositeFixture, OldFormTable) {
  Build();
  PutOldForm(winUsb->calibration);
  TCalibrationParameters p;
  ASSERT_EQ(composite->GetCalibrationData(p), zantoSuccess);
  // Old tables go through the transposing conversion: entry 21 becomes p[0], entry 3 becomes p[2]
  // and entry 77 becomes p[96]. Positions without a source are zero.
  EXPECT_EQ(p.p[0], 21.0f);
  EXPECT_EQ(p.p[2], 3.0f);
  EXPECT_EQ(p.p[96], 77.0f);
  EXPECT_EQ(p.p[75], 0.0f);
  TCalibrationData d;
  ASSERT_EQ(composite->GetCalibrationData(d), zantoSuccess);
  EXPECT_EQ(d.d[99], 99.0);  // the first 800 bytes as they are
  CalibrationDataWithVersion v;
  ASSERT_EQ(composite->GetCalibrationData(v), zantoSuccess);
  // A zero form word and version together with filled parameters is the normal result for an old
  // table, so zero alone does not mean failure.
  EXPECT_EQ(v.formWord, 0);
  EXPECT_EQ(v.version, 0);
  EXPECT_EQ(v.params.p[0], 21.0f);
  TesterData t;
  std::memset(&t, 0x11, sizeof(t));
  ASSERT_EQ(composite->GetCalibrationData(v, t), zantoSuccess);
  // The header is overwritten with 0 here, whereas an unsupported version leaves it as it was.
  EXPECT_EQ(t.header, 0u);
}

TEST_F(CompositeFixture, Generation15Table) {
  SetGeneration(Generation_1_5);
  Build();
  // The version is in the first two bytes, low byte first, so 0x05 and 0x01 read 0x0105. The
  // parameters start at byte 16 instead of byte 4, and there is no form word.
  winUsb->calibration[0] = 0x05;
  winUsb->calibration[1] = 0x01;
  const float f = 2.25f;
  std::memcpy(winUsb->calibration + 16, &f, 4);
  CalibrationDataWithVersion v;
  ASSERT_EQ(composite->GetCalibrationData(v), zantoSuccess);
  EXPECT_EQ(v.version, 0x0105);
  EXPECT_EQ(v.formWord, 0);
  EXPECT_EQ(v.params.p[0], 2.25f);
  TCalibrationParameters p;
  ASSERT_EQ(composite->GetCalibrationData(p), zantoSuccess);
  EXPECT_EQ(p.p[0], 2.25f);
  // No double-precision form, and nothing is asked of the camera for it.
  const int reads = winUsb->calibrationReads;
  TCalibrationData d;
  EXPECT_EQ(composite->GetCalibrationData(d), zantoNotImplemented);
  // The double form is refused on the generation alone, so the count of raw reads does not move.
  EXPECT_EQ(winUsb->calibrationReads, reads);
}

TEST_F(CompositeFixture, RawReadFailureIsPassedOn) {
  Build();
  winUsb->calibrationStatus = zantoDeviceNotConnected;
  TCalibrationParameters p;
  // The layer's own status comes back unchanged, unlike a table that is too short, which is
  // reported as zantoFailure.
  EXPECT_EQ(composite->GetCalibrationData(p), zantoDeviceNotConnected);
}

}  // namespace
