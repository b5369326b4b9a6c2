// The firmware update's examination and repair of the OEM information, against property ranges
// the test gives and camera 0's default vendor control set.
#include <gtest/gtest.h>

#include <map>
#include <memory>

#include "hwlib/api/device/camera_object.h"
#include "hwlib/api/device/manager.h"
#include "hwlib/hal/utility/composite_hal.h"
#include "hwlib/hal/utility/firmware_update.h"
#include "hwlib/hal/utility/utility_hal.h"
#include "tests/hwlib/hal/utility/hal_doubles.h"

namespace {

using namespace Zanto;

// What a property answers when a test does not name it. The range 0 to 1000 takes in the zeros and
// the small values of Valid(), so a test only has to describe the property it is about.
struct Answer {
  TZANTO_STATUS status = zantoSuccess;
  RangeF32 range{0, 1000};
  float defaultValue = 10;
};

class OemInfoCheck : public ::testing::Test {
 protected:
  void SetUp() override {
    auto slot = std::make_unique<CameraObject>();
    CameraContext* context = &slot->m_seams;
    auto winUsb = std::make_unique<hwutil_test::FakeWinUsb>(journal);
    // The pointer is taken before ownership moves into the facade. It lets tests set answers and
    // read counters, and it must not be used once TearDown has taken the camera out of the
    // manager.
    this->winUsb = winUsb.get();
    slot->m_hal = MakeOwned(new CompositeZANTOHal(
        std::move(winUsb), std::make_unique<hwutil_test::FakeMediaFoundation>(journal),
        std::make_unique<hwutil_test::FakeFileSystem>(journal),
        std::make_unique<UtilityHal>(context, 0)));
    Manager::Instance()->PlaceCamera(0, std::move(slot));
    host = std::make_unique<hwutil_test::TestDfuHost>(
        Manager::Instance(), [this](Property p, RangeF32& range, float& step, float& def, bool& a) {
          // Looks the property up at each call, so a test may change answers after SetUp. The
          // count comes first because operator[] alone would insert an entry for every property
          // asked about.
          const Answer answer = answers.count(p) ? answers[p] : Answer{};
          range = answer.range;
          def = answer.defaultValue;
          step = 1;
          a = false;
          return answer.status;
        });
    dfu = DFU::GetInstance();
    dfu->AttachHost(host.get());
    dfu->recoveryMode = false;
  }
  void TearDown() override {
    // The update object goes first because it was given a bare pointer to the host. The camera
    // goes last, while the journal its fakes write to on destruction is still a live member of the
    // fixture.
    DFU::DestroyInstance();
    host.reset();
    Manager::Instance()->PlaceCamera(0, nullptr);
  }

  // The fields not set here stay zero, which is the inclusive minimum of the default range, so the
  // whole record passes unless a test narrows a range.
  static OEMInfo Valid() {
    OEMInfo info{};
    info.UvcBrightnessControl = 55;
    info.UvcGammaControl = 220;
    info.EuFilterOption = 5;
    return info;
  }

  hwutil_test::Journal journal;
  hwutil_test::FakeWinUsb* winUsb = nullptr;
  std::map<Property, Answer> answers;
  std::unique_ptr<hwutil_test::TestDfuHost> host;
  DFU* dfu = nullptr;
};

TEST_F(OemInfoCheck, AllInsideLeavesTheRecordAlone) {
  OEMInfo info = Valid();
  const OEMInfo before = info;
  EXPECT_EQ(dfu->CheckOEMInfo(info), zantoSuccess);
  EXPECT_EQ(std::memcmp(&info, &before, sizeof(info)), 0);
}

TEST_F(OemInfoCheck, SignedAndUnsignedComparisonAndInclusiveBounds) {
  // Exposure must be compared as a signed number: -6 lies within -8 to -1, while the same bits
  // read as unsigned would be 4294967290 and fall outside.
  answers[ZANTO_PROPERTY_COLOR_EXPOSURE] = {zantoSuccess, {-8, -1}, -6};
  OEMInfo info = Valid();
  info.UvcExposureTimeAbsoluteControl = -6;
  EXPECT_EQ(dfu->CheckOEMInfo(info), zantoSuccess);
  info.UvcBrightnessControl = 1000;  // the maximum itself
  info.UvcGammaControl = 0;          // the minimum itself
  EXPECT_EQ(dfu->CheckOEMInfo(info), zantoSuccess);
  info.UvcBrightnessControl = -1;  // 4294967295.0
  // A float cannot hold 4294967295 exactly and rounds it to 4294967296. Both are far above the
  // maximum of 1000, so the result does not depend on the rounding.
  EXPECT_EQ(dfu->CheckValueInRange(ZANTO_PROPERTY_COLOR_BRIGHTNESS, 4294967295.0f),
            zantoDFUBadOEMInfoData);
  EXPECT_EQ(dfu->CheckOEMInfo(info), zantoDFUBadOEMInfoData);
}

TEST_F(OemInfoCheck, NormalUpdateLeavesOutOfRangeValuesAlone) {
  OEMInfo info = Valid();
  info.UvcBrightnessControl = 5000;
  info.UvcGammaControl = 3000;
  EXPECT_EQ(dfu->CheckOEMInfo(info), zantoDFUBadOEMInfoData);
  EXPECT_EQ(info.UvcBrightnessControl, 5000);
  EXPECT_EQ(info.UvcGammaControl, 3000);
}

TEST_F(OemInfoCheck, RecoveryRepairsWithTheTruncatedDefault) {
  dfu->recoveryMode = true;
  answers[ZANTO_PROPERTY_COLOR_GAMMA] = {zantoSuccess, {0, 500}, 127.9f};
  OEMInfo info = Valid();
  info.UvcGammaControl = 3000;
  // The call still reports bad data after repairing the field, so a caller cannot take this status
  // to mean that the record was left as it was. The default 127.9 is cut to 127, not rounded to
  // 128.
  EXPECT_EQ(dfu->CheckOEMInfo(info), zantoDFUBadOEMInfoData);
  EXPECT_EQ(info.UvcGammaControl, 127);
}

TEST_F(OemInfoCheck, UnsupportedPropertyIsFilledFromTheCamera) {
  answers[ZANTO_PROPERTY_MF_FILTER_OPTION] = {zantoNotSupported, {0, 0}, 0};
  winUsb->vendorTable.EuFilterOption = 9;
  OEMInfo info = Valid();
  info.EuFilterOption = 200;
  // For an unsupported property the record's own 200 is not judged against a range. It is replaced
  // by the 9 from the camera's vendor table, and the check succeeds.
  EXPECT_EQ(dfu->CheckOEMInfo(info), zantoSuccess);
  EXPECT_EQ(info.EuFilterOption, 9);

  dfu->recoveryMode = true;  // then from the built-in defaults
  info.EuFilterOption = 200;
  // In recovery mode the camera's set must not be consulted. The unchanged read count proves it,
  // as does the result of 5 where the camera's table still holds 9.
  const int reads = winUsb->vendorReads;
  EXPECT_EQ(dfu->CheckOEMInfo(info), zantoSuccess);
  EXPECT_EQ(info.EuFilterOption, 5);
  EXPECT_EQ(winUsb->vendorReads, reads);
}

TEST_F(OemInfoCheck, UnreadableCameraSetFailsTheUnsupportedProperty) {
  answers[ZANTO_PROPERTY_MF_FILTER_OPTION] = {zantoNotSupported, {0, 0}, 0};
  winUsb->vendorReadStatus = zanto_Firmware_ERROR_Timeout;
  OEMInfo info = Valid();
  // The status of the failed vendor read is handed on as it is, not turned into the bad data
  // status.
  EXPECT_EQ(dfu->CheckOEMInfo(info), zanto_Firmware_ERROR_Timeout);
}

// The check does not stop at the first failure. With both fields failing, the threshold's status
// replaces the exposure's; with the threshold back at 6, the exposure's failure remains, so a
// later success does not clear it.
TEST_F(OemInfoCheck, LastFailureWins) {
  answers[ZANTO_PROPERTY_COLOR_EXPOSURE] = {zantoFailure, {0, 0}, 0};
  OEMInfo info = Valid();
  info.EuConfidenceThreshold = 5000;
  EXPECT_EQ(dfu->CheckOEMInfo(info), zantoDFUBadOEMInfoData);
  info.EuConfidenceThreshold = 6;
  EXPECT_EQ(dfu->CheckOEMInfo(info), zantoFailure);
}

// Both repair helpers are called directly with a property that has no field in the record to
// repair, and must fail.
TEST_F(OemInfoCheck, PropertyOutsideTheTableCannotBeRepaired) {
  OEMInfo info = Valid();
  EXPECT_EQ(dfu->UpdateOEMInfoIfPropertyValueNotValid(ZANTO_PROPERTY_COLOR_MIRROR, info),
            zantoFailure);
  EXPECT_EQ(dfu->UpdateOEMInfoUnsupportedProperty(ZANTO_PROPERTY_COLOR_MIRROR, info), zantoFailure);
}

}  // namespace
