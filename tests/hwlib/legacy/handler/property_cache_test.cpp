// The property half of the older state machine: the part opened and closed around each call, the
// 49-entry cache with its fill and fallback, the checks behind a write, and the snapshots.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>

#include "platform/win32/paths.h"
#include "tests/hwlib/legacy/handler/handler_fakes.h"
#include "tests/support/test_support.h"

namespace handlertest {
namespace {

using Calls = std::vector<std::string>;

// Exposure and gain serve as the contrasting pair in these tests: exposure can be automatic and
// has the narrow range -8 to -1, gain keeps the fake's defaults and is manual only.
class Properties : public HandlerFixture {
 protected:
  void SetUp() override {
    // The log goes to this test's own root: tests running side by side in one working folder
    // would open the same file when they start in the same millisecond.
    ASSERT_EQ(chdir(platform::SystemRoot().c_str()), 0);
    // Debug level is needed because several tests count lines in the log file.
    ASSERT_EQ(zantoSuccess, LogService::Instance().SetLogLevel(LogLevel_Debug, "."));
    host.hal.AddAllCachedProperties();
    for (Property p :
         {ZANTO_PROPERTY_DEPTH_MIRROR, ZANTO_PROPERTY_MF_DYNAMIC_FPS, ZANTO_PROPERTY_MF_POWER_GEAR})
      host.hal.props[p];
    // The reference stays valid while more properties are added, since a std::map does not move
    // its elements.
    FakeProperty& exposure = host.hal.props[ZANTO_PROPERTY_COLOR_EXPOSURE];
    exposure.range = {-8, -1};
    exposure.value = -6;
    exposure.autoCapable = true;
  }
  // Drops the shared log service, so that the next test sets its log up anew in its own root.
  void TearDown() override { LogService::DeleteInstance(); }
};

// --- The part opened around each call --------------------------------------------------------

struct FrameCase {
  int property;
  unsigned state;
  // The exact HAL calls expected, in order; an empty list means that the camera is not opened or
  // closed at all.
  Calls calls;
};

class PropertyFrame : public Properties, public ::testing::WithParamInterface<FrameCase> {};

// The value itself does not matter here. Reach has already emptied the call record, so what Take
// returns comes from the one query, and Settled checks that the part and the mutex were given
// back.
TEST_P(PropertyFrame, OpensThePropertysPartAndClosesWhatDoesNotStream) {
  Reach(GetParam().state);
  float value = 0;
  EXPECT_EQ(zantoSuccess, fsm.QueryProperty(static_cast<Property>(GetParam().property), value));
  EXPECT_EQ(GetParam().calls, host.hal.Take());
  EXPECT_TRUE(host.Settled());
}

// The property decides which part is opened, the state decides what is closed: depth (1) before
// colour (0), each only while it does not stream. Property 1 in state 8 opens colour and closes
// only depth, because colour streams there; in state 9 nothing is closed. Property 204 opens
// nothing but is still followed by both closes, and 217 in state 9 leaves no call at all.
INSTANTIATE_TEST_SUITE_P(
    OpenAndClose, PropertyFrame,
    ::testing::Values(FrameCase{1, 0, {"InitCamera 0", "CloseCamera 1", "CloseCamera 0"}},
                      FrameCase{11, 3, {"InitCamera 0", "CloseCamera 1", "CloseCamera 0"}},
                      FrameCase{5004, 0, {"InitCamera 1", "CloseCamera 1", "CloseCamera 0"}},
                      FrameCase{207, 1, {"InitCamera 1", "CloseCamera 1", "CloseCamera 0"}},
                      FrameCase{5020, 2, {"InitCamera 1", "CloseCamera 1", "CloseCamera 0"}},
                      FrameCase{204, 0, {"CloseCamera 1", "CloseCamera 0"}}, FrameCase{217, 9, {}},
                      FrameCase{1, 9, {"InitCamera 0"}},
                      FrameCase{1, 5, {"InitCamera 0", "CloseCamera 0"}},
                      FrameCase{5013, 6, {"InitCamera 1", "CloseCamera 0"}},
                      FrameCase{5013, 7, {"InitCamera 1", "CloseCamera 1"}},
                      FrameCase{1, 8, {"InitCamera 0", "CloseCamera 1"}}),
    [](const ::testing::TestParamInfo<FrameCase>& info) {
      // GoogleTest accepts only letters, digits and underscores in these names, and they must be
      // unique; property and state together tell the cases apart.
      return tstest::ReadableName("property " + std::to_string(info.param.property) + " in state " +
                                  std::to_string(info.param.state));
    });

// The ids lie next to or between known ones, such as 12 after 11 and 5021 after 5020. The fake
// would answer zantoNotSupported for them too, so it is the empty call record that shows they were
// turned down before the camera was opened.
TEST_F(Properties, UnknownPropertiesAreNotSupportedAndOpenNothing) {
  float value = 0;
  bool isAuto = false;
  RangeF32 range{};
  float step = 0, def = 0;
  bool capable = false;
  for (int id : {0, 12, 206, 238, 5006, 5010, 5021}) {
    const Property p = static_cast<Property>(id);
    EXPECT_EQ(zantoNotSupported, fsm.QueryProperty(p, value)) << id;
    EXPECT_EQ(zantoNotSupported, fsm.QueryPropertyAuto(p, isAuto, value)) << id;
    EXPECT_EQ(zantoNotSupported, fsm.SetProperty(p, 1)) << id;
    EXPECT_EQ(zantoNotSupported, fsm.SetPropertyAuto(p, true, 1)) << id;
    EXPECT_EQ(zantoNotSupported, fsm.QueryPropertyInfo(p, range, step, def, capable)) << id;
  }
  EXPECT_TRUE(host.hal.Take().empty());
}

// The same error is tolerated when the cache is filled, but not for a single property. A failed
// open is followed by no close, yet the part must still be marked free.
TEST_F(Properties, AnOpenErrorIsReturnedAndAMissingDeviceIsNotTolerated) {
  host.hal.initResult = zantoColorDeviceNotConnected;
  host.colorConnected = false;
  float value = 0;
  EXPECT_EQ(zantoColorDeviceNotConnected, fsm.QueryProperty(ZANTO_PROPERTY_COLOR_GAIN, value));
  EXPECT_EQ(Calls{"InitCamera 0"}, host.hal.Take());
  EXPECT_TRUE(host.Settled());
}

// With both failing, the caller gets the query's zantoValueOutOfRange; once the query succeeds,
// the failed close alone turns the call into zantoFailure.
TEST_F(Properties, TheWorksFailureWinsOverAFailedClose) {
  host.hal.closeResult = zantoFailure;
  host.hal.props[ZANTO_PROPERTY_COLOR_GAIN].queryResult = zantoValueOutOfRange;
  float value = 0;
  EXPECT_EQ(zantoValueOutOfRange, fsm.QueryProperty(ZANTO_PROPERTY_COLOR_GAIN, value));
  host.hal.props[ZANTO_PROPERTY_COLOR_GAIN].queryResult = zantoSuccess;
  EXPECT_EQ(zantoFailure, fsm.QueryProperty(ZANTO_PROPERTY_COLOR_GAIN, value));
  EXPECT_TRUE(host.Settled());
}

// --- The cache --------------------------------------------------------------------------------

TEST_F(Properties, TheCacheHoldsTheFortyNineEntriesInOrder) {
  const AllProperties all;
  std::vector<int> ids;
  for (const TPropertyEntry& e : all.entries) ids.push_back(e.id);
  std::vector<int> expected = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
  // Each of these eleven ids fills three entries: 207 gives 207, 207, 208. With the 11 before and
  // the 5 after them that makes 11 + 33 + 5 = 49.
  for (int n : {207, 230, 234, 213, 215, 223, 217, 232, 225, 236, 221}) {
    expected.insert(expected.end(), {n, n, n + 1});
  }
  expected.insert(expected.end(), {5004, 5005, 5007, 5009, 5013});
  EXPECT_EQ(expected, ids);
  // -10000 marks an entry whose value has not been read yet; the snapshot test relies on it to
  // find entries that were left out.
  for (const TPropertyEntry& e : all.entries) EXPECT_EQ(-10000.0f, e.value);
}

TEST_F(Properties, BeforeTheCacheIsFilledDescriptionsComeFromTheCamera) {
  RangeF32 range{};
  float step = 0, def = 0;
  bool capable = false;
  // Differs from the fake's default of 0 to 100, so the 90 below can only have come from the
  // camera.
  host.hal.props[ZANTO_PROPERTY_COLOR_FIELD_OF_VIEW].range = {10, 90};
  EXPECT_EQ(zantoSuccess,
            fsm.QueryPropertyInfo(ZANTO_PROPERTY_COLOR_FIELD_OF_VIEW, range, step, def, capable));
  EXPECT_EQ(90, range.max);
  EXPECT_EQ(1, host.hal.infoQueries);
  EXPECT_EQ(1u, CountInLog("StreamsHandlerFSM::UploadPropertyInfo "
                           "m_isPropertiesInfoCacheInitialized = 0  "));
  EXPECT_EQ((Calls{"InitCamera 1", "CloseCamera 1", "CloseCamera 0"}), host.hal.Take());
}

TEST_F(Properties, OnceFilledTheCacheAnswersWithoutTheCameraAndIsNeverRefreshed) {
  ASSERT_EQ(zantoSuccess, fsm.InitCamera(StreamType_ColorAndDepth));
  ASSERT_TRUE(fsm.IsPropertiesCacheInitialized());
  // One query for each entry, so ids that stand twice in the record are asked twice.
  EXPECT_EQ(49, host.hal.infoQueries);
  EXPECT_EQ(1u, CountInLog("m_isPropertiesInfoCacheInitialized = true"));
  host.hal.Take();
  // Changed only after the fill: if the camera were asked again, the minimum would be -20 instead
  // of the cached -8.
  host.hal.props[ZANTO_PROPERTY_COLOR_EXPOSURE].range = {-20, 20};
  RangeF32 range{};
  float step = 0, def = 0;
  bool capable = false;
  ASSERT_EQ(zantoSuccess,
            fsm.QueryPropertyInfo(ZANTO_PROPERTY_COLOR_EXPOSURE, range, step, def, capable));
  EXPECT_EQ(-8, range.min);  // as cached
  EXPECT_TRUE(capable);
  EXPECT_TRUE(host.hal.Take().empty());
  EXPECT_EQ(49, host.hal.infoQueries);
  // A second InitCamera does not fill it again.
  ASSERT_EQ(zantoSuccess, fsm.InitCamera(StreamType_Color));
  EXPECT_EQ(49, host.hal.infoQueries);
  // Known properties outside the 49 entries are asked of the camera.
  ASSERT_EQ(zantoSuccess,
            fsm.QueryPropertyInfo(ZANTO_PROPERTY_MF_DYNAMIC_FPS, range, step, def, capable));
  EXPECT_EQ(50, host.hal.infoQueries);
  EXPECT_EQ(1u, CountInLog("StreamsHandlerFSM::UploadPropertyInfo didnt found property 5020 "));
}

// A fill is all or nothing: one unreadable value leaves the cache unused, but the remaining
// entries are still asked for, hence 49 queries for the first try and 98 after the second. A
// failed fill is not final, as the third try shows.
TEST_F(Properties, OneFailingEntryLeavesTheCacheEmptyAndTheOthersAreStillRead) {
  host.hal.props[ZANTO_PROPERTY_COLOR_FOCAL_LENGTH].queryResult = zantoNotImplemented;
  EXPECT_EQ(zantoSuccess, fsm.InitCamera(StreamType_Color));  // the cache's result is not returned
  EXPECT_FALSE(fsm.IsPropertiesCacheInitialized());
  EXPECT_EQ(49, host.hal.infoQueries);
  EXPECT_EQ(zantoNotImplemented, fsm.InitializeAllPropertiesCache());
  EXPECT_EQ(98, host.hal.infoQueries);
  host.hal.props[ZANTO_PROPERTY_COLOR_FOCAL_LENGTH].queryResult = zantoSuccess;
  EXPECT_EQ(zantoSuccess, fsm.InitializeAllPropertiesCache());
  EXPECT_TRUE(fsm.IsPropertiesCacheInitialized());
}

// The open error is the same both times. Only when the host's record also says that the depth part
// is absent is it ignored and the fill carried on with what is there.
TEST_F(Properties, TheCacheOpensBothPartsAndToleratesAMissingInterface) {
  host.hal.initResult = zantoDepthDeviceNotConnected;
  host.depthConnected = true;
  EXPECT_EQ(zantoDepthDeviceNotConnected, fsm.InitializeAllPropertiesCache());
  EXPECT_EQ(1u, CountInLog("Failed to init camera 1410"));
  host.depthConnected = false;
  EXPECT_EQ(zantoSuccess, fsm.InitializeAllPropertiesCache());
  EXPECT_TRUE(fsm.IsPropertiesCacheInitialized());
  EXPECT_TRUE(host.Settled());
}

// --- Writes and their checks --------------------------------------------------------------------

TEST_F(Properties, AWriteInAutoModeIsRefusedWithoutWriting) {
  host.hal.props[ZANTO_PROPERTY_COLOR_EXPOSURE].isAuto = true;
  EXPECT_EQ(zantoPropertyIsAuto, fsm.SetProperty(ZANTO_PROPERTY_COLOR_EXPOSURE, -5));
  // rfind with start 0 can match only at the beginning, so it returns 0 for calls that start with
  // "Set"; this covers SetProperty and SetPropertyAuto alike.
  for (const std::string& call : host.hal.Take()) EXPECT_NE(0u, call.rfind("Set", 0)) << call;
  EXPECT_EQ(-6, host.hal.props[ZANTO_PROPERTY_COLOR_EXPOSURE].value);
}

struct WriteCase {
  const char* name;
  float value;
  TZANTO_STATUS status;
  // Whether the write reached the HAL, which the returned status alone would not tell.
  bool written;
};

class ManualWrite : public Properties, public ::testing::WithParamInterface<WriteCase> {};

// InitCamera fills the cache first, so the range checked here is the cached one; the test of a
// write before the fill covers the camera's own description.
TEST_P(ManualWrite, IsCheckedAgainstTheRange) {
  ASSERT_EQ(zantoSuccess, fsm.InitCamera(StreamType_ColorAndDepth));
  host.hal.Take();
  EXPECT_EQ(GetParam().status, fsm.SetProperty(ZANTO_PROPERTY_COLOR_EXPOSURE, GetParam().value));
  const Calls calls = host.hal.Take();
  // The expected text is built with the same cut to an integer that the fake uses for its record,
  // so the two forms must change together.
  const bool written =
      std::find(calls.begin(), calls.end(),
                "SetProperty 1 " + std::to_string(static_cast<int>(GetParam().value))) !=
      calls.end();
  EXPECT_EQ(GetParam().written, written);
  EXPECT_TRUE(host.Settled());
}

// Both bounds of -8 to -1 belong to the range. A value outside it gives zantoFailure and never
// reaches the camera.
INSTANTIATE_TEST_SUITE_P(SetProperty, ManualWrite,
                         ::testing::Values(WriteCase{"at the minimum", -8, zantoSuccess, true},
                                           WriteCase{"at the maximum", -1, zantoSuccess, true},
                                           WriteCase{"below the minimum", -9, zantoFailure, false},
                                           WriteCase{"above the maximum", 0.5f, zantoFailure,
                                                     false}),
                         [](const ::testing::TestParamInfo<WriteCase>& info) {
                           return tstest::ReadableName(info.param.name);
                         });

// The log shows the value cut to -9, and it keeps the range check's own status 1060, while the
// caller only gets the general zantoFailure.
TEST_F(Properties, AValueOutOfRangeLogsTheRange) {
  EXPECT_EQ(zantoFailure, fsm.SetProperty(ZANTO_PROPERTY_COLOR_EXPOSURE, -9.7f));
  EXPECT_EQ(1u, CountInLog("property 1 value -9 range = min: -8 max: -1"));
  EXPECT_EQ(1u, CountInLog("StreamsHandlerFSM::SetProperty Failure prop = 1 IsValidValue  = 1060 "
                           "IsPropertyManualSts = 0"));
  // NaN compares false with both bounds, so a check that only looked for values below the minimum
  // or above the maximum would let it through.
  EXPECT_EQ(zantoFailure, fsm.SetProperty(ZANTO_PROPERTY_COLOR_GAIN, std::nanf("")));
}

// The kept rate is the value cut to an integer, 59.9 becoming 59. It changes only after the camera
// took the write: the failed write of 30 leaves 59 in place.
TEST_F(Properties, ADynamicRateWrittenAsAPropertyIsKept) {
  host.hal.props[ZANTO_PROPERTY_MF_DYNAMIC_FPS].range = {0, 300};
  EXPECT_EQ(zantoSuccess, fsm.SetProperty(ZANTO_PROPERTY_MF_DYNAMIC_FPS, 59.9f));
  EXPECT_EQ(59, fsm.DynamicFps());
  host.hal.setPropertyResult = zantoFailure;
  EXPECT_EQ(zantoFailure, fsm.SetProperty(ZANTO_PROPERTY_MF_DYNAMIC_FPS, 30));
  EXPECT_EQ(59, fsm.DynamicFps());
}

TEST_F(Properties, AutoOperationsNeedAnAutoCapableProperty) {
  // Starts as true so that the check below shows the refused query resetting it.
  bool isAuto = true;
  float value = 0;
  EXPECT_EQ(zantoNotSupported, fsm.QueryPropertyAuto(ZANTO_PROPERTY_COLOR_GAIN, isAuto, value));
  EXPECT_FALSE(isAuto);
  // The same missing ability gives different statuses: zantoNotSupported for the query,
  // zantoFailure for the write.
  EXPECT_EQ(zantoFailure, fsm.SetPropertyAuto(ZANTO_PROPERTY_COLOR_GAIN, true, 0));
  host.hal.props[ZANTO_PROPERTY_COLOR_EXPOSURE].isAuto = true;
  EXPECT_EQ(zantoSuccess, fsm.QueryPropertyAuto(ZANTO_PROPERTY_COLOR_EXPOSURE, isAuto, value));
  EXPECT_TRUE(isAuto);
  EXPECT_EQ(-6, value);
  host.hal.Take();
  EXPECT_EQ(zantoSuccess, fsm.SetPropertyAuto(ZANTO_PROPERTY_COLOR_EXPOSURE, false, -4));
  EXPECT_EQ((Calls{"InitCamera 0", "SetPropertyAuto 1 manual", "CloseCamera 1", "CloseCamera 0"}),
            host.hal.Take());
  // A description that cannot be read at all fails the auto query with 1010.
  host.hal.props[ZANTO_PROPERTY_COLOR_GAIN].infoResult = zantoNotImplemented;
  EXPECT_EQ(zantoFailure, fsm.QueryPropertyAuto(ZANTO_PROPERTY_COLOR_GAIN, isAuto, value));
}

// --- Snapshots --------------------------------------------------------------------------------

TEST_F(Properties, ReadAllFillsEveryEntry) {
  host.hal.props[ZANTO_PROPERTY_COLOR_EXPOSURE].isAuto = true;
  host.hal.props[ZANTO_PROPERTY_MF_FILTER_OPTION].value = 5;
  AllProperties all;
  EXPECT_EQ(zantoSuccess, fsm.ReadAllProperties(all));
  EXPECT_EQ(-6, all.entries[0].value);
  EXPECT_TRUE(all.entries[0].isAuto);
  EXPECT_TRUE(all.entries[0].autoCapable);
  EXPECT_EQ(-8, all.entries[0].range.min);
  // Entry 47 is property 5009: the five last ids start at index 11 + 33 = 44, which makes 5004
  // entry 44 and 5013 entry 48.
  EXPECT_EQ(5, all.entries[47].value);
  for (const TPropertyEntry& e : all.entries) EXPECT_NE(-10000.0f, e.value) << e.id;
  const Calls calls = host.hal.Take();
  // Both parts are opened once for the whole snapshot, not once for each entry.
  EXPECT_EQ((Calls{"InitCamera 2", "CloseCamera 1", "CloseCamera 0"}), calls);
  EXPECT_TRUE(host.Settled());
}

// The failing description belongs to an entry before index 44, so the 7 found there shows that
// reading went on after the failure, whose status is still the one returned.
TEST_F(Properties, ReadAllReportsTheFirstFailureAndStillReadsValues) {
  host.hal.props[ZANTO_PROPERTY_DEPTH_FIELD_OF_VIEW].infoResult = zantoNotImplemented;
  host.hal.props[ZANTO_PROPERTY_MF_LASER_POWER].value = 7;
  AllProperties all;
  EXPECT_EQ(zantoNotImplemented, fsm.ReadAllProperties(all));
  EXPECT_EQ(7, all.entries[44].value);
}

TEST_F(Properties, WriteAllWritesExposureAndPowerLineFirst) {
  AllProperties all;
  // 50 fits the fake's default range but not exposure's -8 to -1, so entry 0 needs its own value
  // or the whole write would be refused.
  for (TPropertyEntry& e : all.entries) e.value = 50;
  all.entries[0].value = -5;
  // An unsupported property is skipped without making the write fail; the missing "SetProperty 10
  // 50" below shows it.
  host.hal.props[ZANTO_PROPERTY_COLOR_GAIN].supported = false;
  EXPECT_EQ(zantoSuccess, fsm.WriteAllProperties(all));
  Calls writes;
  for (const std::string& call : host.hal.Take())
    if (call.rfind("Set", 0) == 0) writes.push_back(call);
  ASSERT_GE(writes.size(), 4u);
  EXPECT_EQ("SetPropertyAuto 1 manual", writes[0]);
  // Exposure is switched to manual before its value is written, because a write in automatic mode
  // is refused.
  EXPECT_EQ("SetProperty 1 -5", writes[1]);
  EXPECT_EQ("SetProperty 11 50", writes[2]);
  EXPECT_EQ("SetProperty 2 50", writes[3]);
  EXPECT_EQ(writes.end(), std::find(writes.begin(), writes.end(), "SetProperty 10 50"));
  // Exposure and power line once each.
  EXPECT_EQ(1, std::count(writes.begin(), writes.end(), "SetProperty 11 50"));
  // Both were written ahead of the others, so the pass over the remaining entries has to leave
  // them out.
  EXPECT_EQ(1, std::count(writes.begin(), writes.end(), "SetProperty 1 -5"));
}

TEST_F(Properties, WriteAllWritesNothingWhenAnyValueIsOutOfRange) {
  AllProperties all;
  for (TPropertyEntry& e : all.entries) e.value = 50;
  all.entries[0].value = -5;
  // The bad value sits in the last entry, so a version that checked each value just before writing
  // it would already have written the others. Unlike a single SetProperty, the status here is
  // zantoValueOutOfRange.
  all.entries[48].value = 101;  // confidence threshold
  EXPECT_EQ(zantoValueOutOfRange, fsm.WriteAllProperties(all));
  for (const std::string& call : host.hal.Take()) EXPECT_NE(0u, call.rfind("Set", 0)) << call;
  EXPECT_TRUE(host.Settled());
}

// With the same absent depth part, writing stops at the open error while reading goes on with what
// is there.
TEST_F(Properties, WriteAllDoesNotTolerateAMissingInterface) {
  host.hal.initResult = zantoDepthDeviceNotConnected;
  host.depthConnected = false;
  AllProperties all;
  EXPECT_EQ(zantoDepthDeviceNotConnected, fsm.WriteAllProperties(all));
  EXPECT_EQ(zantoSuccess, fsm.ReadAllProperties(all));
}

}  // namespace
}  // namespace handlertest

namespace handlertest {
namespace {

// A write before the cache is filled checks the range with the camera's description: that check
// runs inside the write's open part instead of closing it under the write.
TEST_F(Properties, ChecksInsideAnOperationRunInItsOpenPart) {
  ASSERT_FALSE(fsm.IsPropertiesCacheInitialized());
  EXPECT_EQ(zantoSuccess, fsm.SetProperty(ZANTO_PROPERTY_COLOR_GAIN, 20));
  // A check that opened the part for itself would show up as a second InitCamera, and as closes
  // ahead of SetProperty.
  EXPECT_EQ((Calls{"InitCamera 0", "SetProperty 10 20", "CloseCamera 1", "CloseCamera 0"}),
            host.hal.Take());
  EXPECT_TRUE(host.Settled());
}

// The list carries no length: the caller sized it by the count it was given, and no more entries
// than that reach it even when the camera offers more by now.
TEST_F(Properties, TheProfileListNeverOutgrowsTheCountHandedOut) {
  host.hal.modes.resize(2);
  for (size_t i = 0; i < host.hal.modes.size(); ++i)
    host.hal.modes[i].fps = static_cast<int>(i + 1);
  ASSERT_EQ(2, fsm.GetNumberOfCameraProfiles());
  // The HAL now copies five profiles into whatever it is given, so it must not be handed the
  // caller's array of three directly.
  host.hal.modes.resize(5);
  TZANTOCameraProfile list[3] = {};
  // A mark in the first entry beyond the count of 2; it must still be there afterwards.
  list[2].fps = -7;
  EXPECT_EQ(zantoSuccess, fsm.GetListOfCameraProfiles(list));
  EXPECT_EQ(1, list[0].fps);
  EXPECT_EQ(2, list[1].fps);
  EXPECT_EQ(-7, list[2].fps);
  EXPECT_EQ(zantoNullArgument, fsm.GetListOfCameraProfiles(nullptr));
  EXPECT_TRUE(host.Settled());
}

TEST_F(Properties, TheProfileCountToleratesAnInterfaceTheRecordLacks) {
  host.hal.modes.resize(3);
  host.hal.initResult = zantoColorDeviceNotConnected;
  // An open error gives -1, not 0, so it can be told from a camera without profiles.
  EXPECT_EQ(-1, fsm.GetNumberOfCameraProfiles());
  host.colorConnected = false;
  EXPECT_EQ(3, fsm.GetNumberOfCameraProfiles());
  // The first InitCamera failed for good and has no closes after it; the second was tolerated, so
  // both parts are closed as usual.
  EXPECT_EQ((Calls{"InitCamera 2", "InitCamera 2", "CloseCamera 1", "CloseCamera 0"}),
            host.hal.Take());
}

}  // namespace
}  // namespace handlertest
