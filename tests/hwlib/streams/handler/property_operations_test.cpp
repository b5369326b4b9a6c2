// The single-property operations: their statuses and WARN lines as one table of cases, the parts
// they open and close, and what they answer from the cache and what from the camera.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <future>
#include <string>
#include <vector>

#include "tests/hwlib/streams/handler/property_fixture.h"

namespace streamtest {
namespace {

// Single-property calls on StreamsHandlerFSM are run against a fake camera whose answers each test
// can change. A test builds a PropertyHandler, usually fills the description cache with Init,
// alters the fake, makes the call and then compares the status, the log lines and the recorded
// camera calls. The first group walks a table of statuses, the second varies which streams run
// during the call, and the third separates what the cache answers from what the camera answers.
// Whether the fake is altered before or after Init matters throughout, because only earlier
// changes can reach the cache.
enum Op { kQuery, kQueryAuto, kSet, kSetAuto, kInfo };

// One call and everything expected of it. The value is used by the two set operations only.
// beforeInit comes last with a default, so that rows which do not need it can leave it out.
struct StatusCase {
  const char* name;
  Op op;
  Property property;
  float value;
  TZANTOGeneration generation;
  std::function<void(FakeHost&)> setup;  // after the cache is filled
  TZANTO_STATUS status;
  std::vector<std::string> lines;  // WARN and INFO lines in this order (others may come between)
  std::vector<std::string> calls;  // the parts opened and closed
  std::function<void(FakeHost&)> beforeInit = nullptr;  // before the cache is filled
};

// The number after InitCamera and the first one after CloseCamera tell the part: 0 is colour, 1 is
// depth. With nothing streaming both parts are closed, depth first, whichever one was opened.
// These lists must stay above kStatusCases: objects in one source file are initialized in order of
// definition, and the table copies them.
const std::vector<std::string> kColourOpenedAndClosed = {"InitCamera 0", "CloseCamera 1 0",
                                                         "CloseCamera 0 0"};
const std::vector<std::string> kDepthOpenedAndClosed = {"InitCamera 1", "CloseCamera 1 0",
                                                        "CloseCamera 0 0"};

// Every property of a generation-1.0 camera that only generation 1.5 serves answers 1080.
void OnlyForTheOtherGeneration(FakeHost& h) {
  // Description, value, auto state and write all fail alike, so each operation meets the same
  // status. This has to run before Init: the row then fails to enter the cache, which leads to the
  // "didnt found property" line expected below.
  FakeProperty& p = h.hal->props[ZANTO_PROPERTY_COLOR_EXPOSURE_PRIORITY];
  p.infoResult = p.queryResult = p.autoResult = p.setResult = zantoNotImplemented;
}

// Limits are inclusive: with a brightness range of -64 to 64, 64 is written and 65 refused. A
// failed range check is logged as zantoValueOutOfRange (1060) but returned as zantoFailure. NaN is
// refused too, although it compares false with both limits. A property in auto mode is refused
// before its range is looked at: -20 lies outside the exposure range of -13 to -1, yet the logged
// IsValidValue is 0. When both the operation and the closing fail, the operation's status is
// returned.
const StatusCase kStatusCases[] = {
    {"SetAtTheMaximum",
     kSet,
     ZANTO_PROPERTY_COLOR_BRIGHTNESS,
     64,
     Generation_1_5,
     nullptr,
     zantoSuccess,
     {},
     kColourOpenedAndClosed},
    {"SetAboveTheMaximum",
     kSet,
     ZANTO_PROPERTY_COLOR_BRIGHTNESS,
     65,
     Generation_1_5,
     nullptr,
     zantoFailure,
     {"INFO Property ZANTO_PROPERTY_COLOR_BRIGHTNESS, Value=65, Range = min: -64, max: 64",
      "WARN Returning with status zantoValueOutOfRange",
      "WARN StreamsHandlerFSM::SetProperty Failure prop = ZANTO_PROPERTY_COLOR_BRIGHTNESS "
      "IsValidValue  = 1060 IsPropertyManualSts = 0",
      "WARN Returning with status zantoFailure"},
     kColourOpenedAndClosed},
    {"SetBelowTheMinimumTruncatesTheLine",
     kSet,
     ZANTO_PROPERTY_COLOR_BRIGHTNESS,
     -64.75f,
     Generation_1_5,
     nullptr,
     zantoFailure,
     {"INFO Property ZANTO_PROPERTY_COLOR_BRIGHTNESS, Value=-64, Range = min: -64, max: 64"},
     kColourOpenedAndClosed},
    {"SetNotANumber",
     kSet,
     ZANTO_PROPERTY_MF_LASER_POWER,
     NAN,
     Generation_1_5,
     nullptr,
     zantoFailure,
     {"WARN Returning with status zantoValueOutOfRange"},
     kDepthOpenedAndClosed},
    {"SetWhileInAutoModeSkipsTheRange",
     kSet,
     ZANTO_PROPERTY_COLOR_EXPOSURE,
     -20,
     Generation_1_5,
     [](FakeHost& h) { h.hal->props[ZANTO_PROPERTY_COLOR_EXPOSURE].isAuto = true; },
     zantoPropertyIsAuto,
     {"WARN StreamsHandlerFSM::SetProperty Failure prop = ZANTO_PROPERTY_COLOR_EXPOSURE "
      "IsValidValue  = 0 IsPropertyManualSts = 0",
      "WARN Returning with status zantoPropertyIsAuto"},
     kColourOpenedAndClosed},
    {"SetTheCameraRefuses",
     kSet,
     ZANTO_PROPERTY_MF_LASER_POWER,
     3,
     Generation_1_5,
     [](FakeHost& h) {
       // The value 3 lies within 0 to 16, so the checks pass and the refusal comes from the camera
       // itself. Its status is then returned unchanged, not replaced by zantoFailure as after a
       // failed range check.
       h.hal->props[ZANTO_PROPERTY_MF_LASER_POWER].setResult = zantoPropertyNotInRange;
     },
     zantoPropertyNotInRange,
     {"WARN StreamsHandlerFSM::SetProperty Failure prop = ZANTO_PROPERTY_MF_LASER_POWER, sts=1500",
      "WARN Returning with status zantoPropertyNotInRange"},
     kDepthOpenedAndClosed},
    {"QueryAutoWithoutAutoMode",
     kQueryAuto,
     ZANTO_PROPERTY_COLOR_BRIGHTNESS,
     0,
     Generation_1_5,
     nullptr,
     zantoNotSupported,
     {"WARN StreamsHandlerFSM::QueryPropertyAuto Failure prop = ZANTO_PROPERTY_COLOR_BRIGHTNESS, "
      "CheckPropAutoCap  = 0, ifautoCap = 0",
      "WARN Returning with status zantoNotSupported"},
     kColourOpenedAndClosed},
    {"QueryAutoTheCameraRefuses",
     kQueryAuto,
     ZANTO_PROPERTY_COLOR_EXPOSURE,
     0,
     Generation_1_5,
     [](FakeHost& h) { h.hal->props[ZANTO_PROPERTY_COLOR_EXPOSURE].autoResult = zantoFailure; },
     zantoFailure,
     {"WARN StreamsHandlerFSM::QueryPropertyAuto Failure prop = ZANTO_PROPERTY_COLOR_EXPOSURE, "
      "sts=1010"},
     kColourOpenedAndClosed},
    {"SetAutoWithoutAutoMode",
     kSetAuto,
     ZANTO_PROPERTY_COLOR_BRIGHTNESS,
     0,
     Generation_1_5,
     nullptr,
     zantoFailure,
     {"WARN StreamsHandlerFSM::SetPropertyAuto Failure prop = ZANTO_PROPERTY_COLOR_BRIGHTNESS "
      "AutoCapableStatus  = 0 isAutoCap = 0",
      "WARN Returning with status zantoFailure"},
     kColourOpenedAndClosed},
    {"APartThatCannotBeOpened",
     kQuery,
     ZANTO_PROPERTY_COLOR_BRIGHTNESS,
     0,
     Generation_1_5,
     [](FakeHost& h) { h.hal->initResult = zantoColorDeviceNotConnected; },
     zantoColorDeviceNotConnected,
     {"WARN Returning with status zantoColorDeviceNotConnected"},
     {"InitCamera 0"}},
    {"OtherGenerationSet",
     kSet,
     ZANTO_PROPERTY_COLOR_EXPOSURE_PRIORITY,
     1,
     Generation_1_0,
     nullptr,
     zantoNotImplemented,
     {"WARN StreamsHandlerFSM::UploadPropertyInfo didnt found property "
      "ZANTO_PROPERTY_COLOR_EXPOSURE_PRIORITY",
      "WARN Failed to Upload property from cache zantoNotSupported",
      "WARN QueryPropertyInfoFromHal failed zantoNotImplemented",
      "WARN StreamsHandlerFSM::SetProperty Failure prop = ZANTO_PROPERTY_COLOR_EXPOSURE_PRIORITY "
      "IsValidValue  = 1080 IsPropertyManualSts = 1080",
      "WARN Returning with status zantoNotImplemented"},
     {},
     OnlyForTheOtherGeneration},
    {"OtherGenerationQueryAuto",
     kQueryAuto,
     ZANTO_PROPERTY_COLOR_EXPOSURE_PRIORITY,
     0,
     Generation_1_0,
     nullptr,
     zantoNotImplemented,
     {"WARN StreamsHandlerFSM::QueryPropertyAuto Failure prop = "
      "ZANTO_PROPERTY_COLOR_EXPOSURE_PRIORITY, CheckPropAutoCap  = 1080, ifautoCap = 0"},
     {},
     OnlyForTheOtherGeneration},
    {"OtherGenerationSetAuto",
     kSetAuto,
     ZANTO_PROPERTY_COLOR_EXPOSURE_PRIORITY,
     0,
     Generation_1_0,
     nullptr,
     zantoNotImplemented,
     {"WARN StreamsHandlerFSM::SetPropertyAuto Failure prop = "
      "ZANTO_PROPERTY_COLOR_EXPOSURE_PRIORITY AutoCapableStatus  = 1080 isAutoCap = 0"},
     {},
     OnlyForTheOtherGeneration},
    {"OtherGenerationQuery",
     kQuery,
     ZANTO_PROPERTY_COLOR_EXPOSURE_PRIORITY,
     0,
     Generation_1_0,
     nullptr,
     zantoNotImplemented,
     {"WARN Returning with status zantoNotImplemented"},
     kColourOpenedAndClosed,
     OnlyForTheOtherGeneration},
    {"AFailedCloseAfterASuccess",
     kQuery,
     ZANTO_PROPERTY_COLOR_BRIGHTNESS,
     0,
     Generation_1_5,
     [](FakeHost& h) { h.hal->closeResult = zantoTimeOut; },
     zantoTimeOut,
     {"WARN Returning with status zantoTimeOut"},
     kColourOpenedAndClosed},
    {"TheOperationsFailureWinsOverAFailedClose",
     kQuery,
     ZANTO_PROPERTY_MF_POWER_GEAR,
     0,
     Generation_1_5,
     [](FakeHost& h) { h.hal->closeResult = zantoTimeOut; },
     zantoNotSupported,
     {"WARN Returning with status zantoNotSupported"},
     kDepthOpenedAndClosed},
    {"ThePlaceholderIsRefusedUntouched",
     kQuery,
     ZANTO_PROPERTY_CUSTOMIZED,
     0,
     Generation_1_5,
     nullptr,
     zantoNotSupported,
     {},
     {}},
    {"ThePlaceholderDescriptionIsLogged",
     kInfo,
     ZANTO_PROPERTY_CUSTOMIZED,
     0,
     Generation_1_5,
     nullptr,
     zantoNotSupported,
     {"WARN Returning with status zantoNotSupported"},
     {}},
    {"ADescriptionFromTheCacheOpensNothing",
     kInfo,
     ZANTO_PROPERTY_MF_LASER_POWER,
     0,
     Generation_1_5,
     nullptr,
     zantoSuccess,
     {},
     {}},
};

// The fixture holds nothing. Each case builds its own handler in the test body, because the
// generation is part of the case.
class PropertyStatus : public ::testing::TestWithParam<StatusCase> {};

TEST_P(PropertyStatus, StatusLinesAndParts) {
  const StatusCase& c = GetParam();
  PropertyHandler h(c.generation);
  // Changes made here are seen by the cache fill in Init, while those made by setup below affect
  // only later calls to the camera.
  if (c.beforeInit) c.beforeInit(h.host);
  h.Init();
  if (c.setup) c.setup(h.host);
  // The capture starts after Init, since filling the cache logs warnings for rows the fake does
  // not offer. These would break the cases that expect no lines at all.
  LogCapture log;
  float value = 1234;
  // Starts as true so that the check further down can show that a refused auto query cleared it.
  bool flag = true;
  RangeF32 range{};
  float step = 0, def = 0;
  TZANTO_STATUS s = zantoFailure;
  switch (c.op) {
    case kQuery:
      s = h.fsm.QueryProperty(c.property, value);
      break;
    case kQueryAuto:
      s = h.fsm.QueryPropertyAuto(c.property, flag, value);
      break;
    case kSet:
      s = h.fsm.SetProperty(c.property, c.value);
      break;
    case kSetAuto:
      // The set-auto cases in the table all ask for auto mode to be switched on.
      s = h.fsm.SetPropertyAuto(c.property, true, c.value);
      break;
    case kInfo:
      s = h.fsm.QueryPropertyInfo(c.property, range, step, def, flag);
      break;
  }
  EXPECT_EQ(c.status, s);
  const std::vector<std::string> lines = WarnAndInfo(log);
  EXPECT_TRUE(InOrder(lines, c.lines)) << ::testing::PrintToString(lines);
  // An empty list is trivially in order, so without this branch such a case would accept any
  // output. Here it means that no WARN or INFO line may appear.
  if (c.lines.empty()) {
    EXPECT_TRUE(lines.empty()) << ::testing::PrintToString(lines);
  }
  // An empty call list is compared only for descriptions and the placeholder, where it states that
  // no part was touched. For the other operations it leaves the calls unchecked, as in the set and
  // auto cases of the other generation.
  if (!c.calls.empty() || c.op == kInfo || c.property == ZANTO_PROPERTY_CUSTOMIZED) {
    EXPECT_EQ(c.calls, h.host.hal->Take());
  }
  if (c.op == kQueryAuto && (s == zantoNotSupported || s == zantoNotImplemented)) {
    EXPECT_FALSE(flag);
  }
  // The camera must be released on every path, also when the part could not be opened or its
  // closing failed.
  EXPECT_FALSE(h.host.IsInUse(CamType_Both));
  if (c.op == kSet || c.op == kSetAuto) {
    // Nothing is written after a failed check.
    const std::vector<std::string> writes = h.host.hal->props.TakeWrites();
    // zantoPropertyNotInRange is left out because there the checks passed and the camera refused
    // the write. The exposure priority cases are left out as well. What remains are the range,
    // auto mode and auto capability failures.
    const bool checkFailed = s != zantoSuccess && c.status != zantoPropertyNotInRange &&
                             c.property != ZANTO_PROPERTY_COLOR_EXPOSURE_PRIORITY;
    if (checkFailed) {
      EXPECT_TRUE(writes.empty()) << ::testing::PrintToString(writes);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, PropertyStatus, ::testing::ValuesIn(kStatusCases),
                         [](const ::testing::TestParamInfo<StatusCase>& info) {
                           // The name becomes part of the test name, so it has to be unique in the
                           // table and made of letters, digits and underscores.
                           return std::string(info.param.name);
                         });

TEST(PropertyStatus, TheRefusedPlaceholderTakesNoLock) {
  PropertyHandler h;
  // Holding the camera mutex makes any call that needs it wait, so a call that returns shows that
  // it did not take it.
  std::unique_lock<std::recursive_mutex> held(h.host.cameraMutex);
  // The call needs a thread of its own: the mutex is recursive, and this thread could lock it
  // again without waiting.
  auto call = std::async(std::launch::async, [&] {
    float v = 0;
    return h.fsm.QueryProperty(ZANTO_PROPERTY_CUSTOMIZED, v);
  });
  ASSERT_EQ(std::future_status::ready, call.wait_for(std::chrono::seconds(5)));
  EXPECT_EQ(zantoNotSupported, call.get());
}

// --- The parts a property call opens and closes --------------------------------------------------

struct PartsCase {
  const char* name;
  std::vector<TZANTOStreamProfile> streaming;  // streams registered and ordered first
  bool registerDepth;                          // a depth stream registered, not ordered
  Property property;
  // Expected once for the query and once more for the write that follows it.
  std::vector<std::string> calls;
};

// A part that streams is opened again but not closed: with colour streaming, a laser power call
// gives InitCamera 1 and then closes only part 1. A stream that is registered but has ordered no
// frame does not protect its part, so depth is still closed in that case. The depth field of view
// belongs to no part and opens nothing, yet the closing calls are made all the same.
const PartsCase kPartsCases[] = {
    {"NothingStreamsColourProperty",
     {},
     false,
     ZANTO_PROPERTY_COLOR_BRIGHTNESS,
     {"InitCamera 0", "CloseCamera 1 0", "CloseCamera 0 0"}},
    {"NothingStreamsPropertyWithoutPart",
     {},
     false,
     ZANTO_PROPERTY_DEPTH_FIELD_OF_VIEW,
     {"CloseCamera 1 0", "CloseCamera 0 0"}},
    {"ColourStreamsDepthProperty",
     {ColorProfile()},
     false,
     ZANTO_PROPERTY_MF_LASER_POWER,
     {"InitCamera 1", "CloseCamera 1 0"}},
    {"ColourStreamsDepthOnlyRegistered",
     {ColorProfile()},
     true,
     ZANTO_PROPERTY_COLOR_BRIGHTNESS,
     {"InitCamera 0", "CloseCamera 1 0"}},
    {"DepthStreamsColourProperty",
     {DepthProfile()},
     false,
     ZANTO_PROPERTY_COLOR_BRIGHTNESS,
     {"InitCamera 0", "CloseCamera 0 0"}},
    {"BothStream",
     {ColorProfile(), DepthProfile()},
     false,
     ZANTO_PROPERTY_MF_LASER_POWER,
     {"InitCamera 1"}},
};

// Parameterized over kPartsCases, with the handler again built in the test body.
class PropertyParts : public ::testing::TestWithParam<PartsCase> {};

TEST_P(PropertyParts, NeverLeavesAPartOpenNorClosesAStreamingOne) {
  const PartsCase& c = GetParam();
  PropertyHandler h;
  h.Init();
  // Streams are started before the recorded calls are dropped below, so the comparison sees only
  // what the property call did.
  for (const TZANTOStreamProfile& p : c.streaming) h.Stream(p);
  if (c.registerDepth) {
    int handle = 0;
    // No frame is ordered on this handle, which keeps the depth part from counting as streaming.
    ASSERT_EQ(zantoSuccess, h.Register(DepthProfile(), handle));
  }
  h.host.hal->Take();
  float value = 0;
  EXPECT_EQ(zantoSuccess, h.fsm.QueryProperty(c.property, value));
  // Take also empties the record, so the second comparison covers the write alone.
  EXPECT_EQ(c.calls, h.host.hal->Take());
  (void)h.fsm.SetProperty(c.property, value);
  EXPECT_EQ(c.calls, h.host.hal->Take());
  EXPECT_FALSE(h.host.IsInUse(CamType_Both));
}

INSTANTIATE_TEST_SUITE_P(Cases, PropertyParts, ::testing::ValuesIn(kPartsCases),
                         [](const ::testing::TestParamInfo<PartsCase>& info) {
                           return std::string(info.param.name);
                         });

// --- Cache
// ----------------------------------------------------------------------------------------

TEST(PropertyCache, FilledOnceAtTheFirstInitCamera) {
  PropertyHandler h;
  // Here the capture starts before Init, because the lines logged while the cache is filled are
  // what the test looks for.
  LogCapture log;
  h.Init();
  // The fill asks for one description per row, including rows the fake does not offer. The count
  // is cumulative, so the same number after two more InitCamera calls shows that nothing was asked
  // again.
  EXPECT_EQ(kAllPropertiesRows, h.host.hal->props.InfoQueries());
  EXPECT_TRUE(log.Has("INFO", "m_isPropertiesInfoCacheInitialized = true"));
  EXPECT_TRUE(log.Has("WARN", "Failed to read property into Cache!"));  // rows not offered
  ASSERT_EQ(zantoSuccess, h.fsm.InitCamera(StreamType_Depth));
  ASSERT_EQ(zantoSuccess, h.fsm.InitCamera(StreamType_Color));
  EXPECT_EQ(kAllPropertiesRows, h.host.hal->props.InfoQueries());
}

TEST(PropertyCache, DescriptionsFromTheCacheValuesAndAutoFlagsFromTheCamera) {
  PropertyHandler h;
  h.Init();
  FakeProperty& wb = h.host.hal->props[ZANTO_PROPERTY_COLOR_WHITE_BALANCE];
  // The fake now disagrees with the cache on purpose: its range is 1 to 2, while the cache holds
  // 2800 to 6500. The write of 3000 at the end passes only against the cached range.
  wb.range = {1, 2};
  wb.autoCapable = false;
  wb.value = 5000;
  wb.isAuto = false;
  RangeF32 range{};
  float step = 0, def = 0, value = 0;
  // Both flags start at the opposite of the expected answer, so a call that leaves them alone is
  // noticed.
  bool capable = false, isAuto = true;
  ASSERT_EQ(zantoSuccess,
            h.fsm.QueryPropertyInfo(ZANTO_PROPERTY_COLOR_WHITE_BALANCE, range, step, def, capable));
  EXPECT_EQ(2800, range.min);
  EXPECT_EQ(6500, range.max);
  EXPECT_EQ(10, step);
  EXPECT_EQ(4600, def);
  EXPECT_TRUE(capable);
  ASSERT_EQ(zantoSuccess, h.fsm.QueryProperty(ZANTO_PROPERTY_COLOR_WHITE_BALANCE, value));
  EXPECT_EQ(5000, value);
  ASSERT_EQ(zantoSuccess,
            h.fsm.QueryPropertyAuto(ZANTO_PROPERTY_COLOR_WHITE_BALANCE, isAuto, value));
  EXPECT_FALSE(isAuto);
  // The cached range still decides a write.
  EXPECT_EQ(zantoSuccess, h.fsm.SetProperty(ZANTO_PROPERTY_COLOR_WHITE_BALANCE, 3000));
}

TEST(PropertyCache, BeforeTheFirstInitCameraDescriptionsComeFromTheCamera) {
  // Init is left out, so the description has to be fetched by opening the depth part, which a
  // cached description does not need.
  PropertyHandler h;
  LogCapture log;
  RangeF32 range{};
  float step = 0, def = 0;
  bool capable = false;
  ASSERT_EQ(zantoSuccess,
            h.fsm.QueryPropertyInfo(ZANTO_PROPERTY_MF_LASER_POWER, range, step, def, capable));
  EXPECT_EQ(16, range.max);
  // An unfilled cache reports zantoFailure, whereas a filled cache that lacks the property reports
  // zantoNotSupported. Both lead on to the camera.
  EXPECT_TRUE(
      InOrder(WarnAndInfo(log), {"WARN StreamsHandlerFSM::UploadPropertyInfo "
                                 "m_isPropertiesInfoCacheInitialized = 0",
                                 "WARN Failed to Upload property from cache zantoFailure"}));
  EXPECT_EQ((std::vector<std::string>{"InitCamera 1", "CloseCamera 1 0", "CloseCamera 0 0"}),
            h.host.hal->Take());
}

TEST(PropertyCache, APropertyWithoutARowIsDescribedByTheCamera) {
  PropertyHandler h;
  h.Init();
  LogCapture log;
  RangeF32 range{};
  float step = 0, def = 0;
  bool capable = false;
  // The fake offers the dynamic frame rate, but the cache table has no row for it, so even after
  // Init the description comes from the camera.
  ASSERT_EQ(zantoSuccess,
            h.fsm.QueryPropertyInfo(ZANTO_PROPERTY_MF_DYNAMIC_FPS, range, step, def, capable));
  EXPECT_EQ(1000, range.max);
  EXPECT_EQ(60, def);
  EXPECT_TRUE(log.Has("WARN",
                      "StreamsHandlerFSM::UploadPropertyInfo didnt found property "
                      "ZANTO_PROPERTY_MF_DYNAMIC_FPS"));
  EXPECT_TRUE(log.Has("WARN", "Failed to Upload property from cache zantoNotSupported"));
}

TEST(PropertyCache, ARowThatFailedIsDescribedByTheCameraOnEveryQuery) {
  PropertyHandler h;
  // Only reading the value fails, yet that is enough to keep the row's description out of the
  // cache.
  h.host.hal->props[ZANTO_PROPERTY_COLOR_BRIGHTNESS].queryResult = zantoFailure;
  h.Init();
  FakeProperty& b = h.host.hal->props[ZANTO_PROPERTY_COLOR_BRIGHTNESS];
  b.queryResult = zantoSuccess;
  RangeF32 range{};
  float step = 0, def = 0;
  bool capable = false;
  // The maximum changes between the two queries. Had the first answer of 64 been stored, the
  // second query would return 64 instead of 100.
  for (float max : {64.0f, 100.0f}) {
    b.range.max = max;
    ASSERT_EQ(zantoSuccess,
              h.fsm.QueryPropertyInfo(ZANTO_PROPERTY_COLOR_BRIGHTNESS, range, step, def, capable));
    EXPECT_EQ(max, range.max);
  }
}

TEST(PropertyCache, AMissingPartIsToleratedOnlyWhenTheRecordSaysSo) {
  for (bool recordSaysMissing : {true, false}) {
    SCOPED_TRACE(recordSaysMissing);
    PropertyHandler h;
    // The host's record and the camera's status are set separately: the camera reports a missing
    // colour part in both rounds, and only in the first does the record agree.
    h.host.colorConnected = !recordSaysMissing;
    h.host.hal->initAllResult = zantoColorDeviceNotConnected;
    LogCapture log;
    // A cache that could not be filled does not fail InitCamera, so the status is the same in both
    // rounds.
    EXPECT_EQ(zantoSuccess, h.fsm.InitCamera(StreamType_Depth));
    EXPECT_EQ(recordSaysMissing ? kAllPropertiesRows : 0, h.host.hal->props.InfoQueries());
    EXPECT_EQ(!recordSaysMissing,
              log.Has("WARN", "Failed to init camera zantoColorDeviceNotConnected"));
    // Not filled: the next InitCamera tries again.
    h.host.hal->initAllResult = zantoSuccess;
    EXPECT_EQ(zantoSuccess, h.fsm.InitCamera(StreamType_Depth));
    // The total is one full pass either way. In the tolerated round the first call made it and the
    // second added nothing; in the other round the second call made all of it.
    EXPECT_EQ(kAllPropertiesRows, h.host.hal->props.InfoQueries());
  }
}

TEST(PropertyCache, ErrorEventsThatFailToRegisterLeaveItUnfilled) {
  PropertyHandler h;
  // This sets the result of opening a single part, not of opening all of them. InitCamera returns
  // the failure and does not go on to read any row.
  h.host.hal->initResult = zantoFailedToRegisterErrorEvents;
  EXPECT_EQ(zantoFailedToRegisterErrorEvents, h.fsm.InitCamera(StreamType_ColorAndDepth));
  EXPECT_EQ(0, h.host.hal->props.InfoQueries());
}

TEST(PropertyCache, TheDynamicRateSetAsAPropertyIsKept) {
  PropertyHandler h;
  h.Init();
  // The rate is kept as a whole number with the fraction dropped, 30.9 becoming 30. The write of
  // 1001 exceeds the maximum of 1000 and leaves the kept rate as it was.
  EXPECT_EQ(zantoSuccess, h.fsm.SetProperty(ZANTO_PROPERTY_MF_DYNAMIC_FPS, 30.9f));
  EXPECT_EQ(30, h.fsm.DynamicFps());
  EXPECT_EQ(zantoFailure, h.fsm.SetProperty(ZANTO_PROPERTY_MF_DYNAMIC_FPS, 1001));
  EXPECT_EQ(30, h.fsm.DynamicFps());
}

}  // namespace
}  // namespace streamtest
