// The rates a registration sets on the camera, the dynamic depth frame rate, face mode with its
// switching rules, the internal-format checks, and InitCamera's firmware check.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "hwlib/legacy/base/log_service.h"
#include "hwlib/legacy/handler/handler_tables.h"
#include "platform/win32/paths.h"
#include "tests/hwlib/legacy/handler/handler_fakes.h"
#include "tests/support/test_support.h"

namespace handlertest {
namespace {

using Calls = std::vector<std::string>;

// --- Rates of a registration ------------------------------------------------------------------

struct RateCase {
  const char* name;
  TStreamType part;
  TDepthFormat format;
  TSurfaceResolution color;
  // Passed on as syncPerformance. The pair rows named high performance use 0 and the best effort
  // row uses 1; the rows for a single part leave it at 0.
  int sync;  // syncPerformance
  // The expected camera calls in order. The last number in each string is the frame rate. In the
  // colour strings the number before it follows the resolution: 5 for 640x480, 9 for 1280x720 and
  // 10 for 1920x1080.
  Calls sets;
};

class Rates : public HandlerFixture, public ::testing::WithParamInterface<RateCase> {};

// Each row asks for 30 frames per second, so a 60 in the expected strings is a rate the
// registration chose itself. Comparing whole vectors also fixes the order: for a pair, colour is
// set before depth.
TEST_P(Rates, AreSetOnTheCamera) {
  const RateCase& c = GetParam();
  TZANTOStreamProfile p = Profile(c.part, 30, c.format, c.color);
  p.syncPerformance = c.sync;
  int handle = 0;
  ASSERT_EQ(zantoSuccess, Register(p, handle));
  Calls sets;
  // Searching backwards from position 0 can match at the start of the string alone, so this is a
  // prefix test. It drops the calls that open and close the camera, which the registration table
  // in the state tests covers.
  for (const std::string& call : host.hal.Take())
    if (call.rfind("Set", 0) == 0) sets.push_back(call);
  EXPECT_EQ(c.sets, sets);
}

// With syncPerformance 0 a pair has one part doubled: at 1080p and 720p depth goes from 30 to 60
// while colour stays at 30, and at 640x480 colour goes to 60 while depth stays at 30. With
// syncPerformance 1 both stay at 30, even at 1080p. Relative infrared is doubled without a pair.
INSTANTIATE_TEST_SUITE_P(
    Registration, Rates,
    ::testing::Values(RateCase{"depth at its rate",
                               StreamType_Depth,
                               DepthFormat_Z,
                               Res_640x480,
                               0,
                               {"SetDepthStream 8 5 30"}},
                      RateCase{"relative infrared at twice its rate",
                               StreamType_Depth,
                               DepthFormat_RelativeIR,
                               Res_640x480,
                               0,
                               {"SetDepthStream 13 5 60"}},
                      RateCase{"pair 1080p high performance",
                               StreamType_ColorAndDepth,
                               DepthFormat_Z,
                               Res_1920x1080,
                               0,
                               {"SetColorStream 2 10 30", "SetDepthStream 8 5 60"}},
                      RateCase{"pair 720p high performance",
                               StreamType_ColorAndDepth,
                               DepthFormat_Z,
                               Res_1280x720,
                               0,
                               {"SetColorStream 2 9 30", "SetDepthStream 8 5 60"}},
                      RateCase{"pair vga high performance",
                               StreamType_ColorAndDepth,
                               DepthFormat_Z,
                               Res_640x480,
                               0,
                               {"SetColorStream 2 5 60", "SetDepthStream 8 5 30"}},
                      RateCase{"pair 1080p best effort",
                               StreamType_ColorAndDepth,
                               DepthFormat_Z,
                               Res_1920x1080,
                               1,
                               {"SetColorStream 2 10 30", "SetDepthStream 8 5 30"}}),
    [](const ::testing::TestParamInfo<RateCase>& info) {
      // GoogleTest accepts only letters, digits and underscores in a parameter name, so the row's
      // text, which has spaces, has to be converted. The names must also be unique within the
      // suite.
      return tstest::ReadableName(info.param.name);
    });

// --- Output types -----------------------------------------------------------------------------

struct DepthTypeCase {
  // Held as an int and cast in the test, so that a row can carry a number with no output type,
  // such as 3.
  int format;
  int ir, uv, vertices;
  // The expected output type as a number; -1 is the answer for a format that has none.
  int type;
};

class DepthOutput : public ::testing::TestWithParam<DepthTypeCase> {};

// The profile starts zeroed and gets just the four inputs of the row, so the result cannot depend
// on rate, resolution or stream type. No camera or state machine is involved.
TEST_P(DepthOutput, FollowsTheFormatAndFlags) {
  TZANTOStreamProfile p{};
  p.depthFormat = static_cast<TDepthFormat>(GetParam().format);
  p.irEnabled = GetParam().ir;
  p.uvMapEnabled = GetParam().uv;
  p.verticesEnabled = GetParam().vertices;
  EXPECT_EQ(GetParam().type, static_cast<int>(legacy_handler::DepthOutputType(p)));
}

// Format 1 gives 8, or 9 with infrared; format 2 gives 10, or 11 with infrared. Format 0 gives 1
// with no flag set, but infrared raises it to 9, and a UV map or vertices alone raises it to 8.
// The formats 5050 and 5060 give 9 and 11 without the infrared flag, the same types that 1 and 2
// reach with it.
INSTANTIATE_TEST_SUITE_P(
    Registration, DepthOutput,
    ::testing::Values(DepthTypeCase{1, 1, 0, 0, 9}, DepthTypeCase{1, 0, 0, 0, 8},
                      DepthTypeCase{2, 1, 0, 0, 11}, DepthTypeCase{2, 0, 0, 0, 10},
                      DepthTypeCase{0, 1, 0, 0, 9}, DepthTypeCase{0, 0, 0, 0, 1},
                      DepthTypeCase{0, 0, 1, 0, 8}, DepthTypeCase{0, 0, 0, 1, 8},
                      DepthTypeCase{4, 0, 0, 0, 14}, DepthTypeCase{8, 0, 0, 0, 13},
                      DepthTypeCase{5020, 0, 0, 0, 15}, DepthTypeCase{5030, 0, 0, 0, 16},
                      DepthTypeCase{5040, 0, 0, 0, 17}, DepthTypeCase{5050, 0, 0, 0, 9},
                      DepthTypeCase{5060, 0, 0, 0, 11}, DepthTypeCase{5070, 0, 0, 0, 18},
                      DepthTypeCase{5080, 0, 0, 0, 19}, DepthTypeCase{5090, 0, 0, 0, 20},
                      DepthTypeCase{5100, 0, 0, 0, 21}, DepthTypeCase{3, 0, 0, 0, -1}),
    [](const ::testing::TestParamInfo<DepthTypeCase>& info) {
      // All four inputs go into the name because the format alone is not unique: format 0 appears
      // in four rows that differ only in their flags.
      return tstest::ReadableName("format " + std::to_string(info.param.format) + " ir " +
                                  std::to_string(info.param.ir) + " uv " +
                                  std::to_string(info.param.uv) + " vertices " +
                                  std::to_string(info.param.vertices));
    });

// The format is the index into the expected list. The mapping is not one to one: formats 1 and 7
// both give type 2, so an output type cannot be turned back into a format.
TEST(ColorOutput, FollowsTheFormat) {
  const int expected[] = {0, 2, 3, 4, 5, 6, 7, 2};
  for (int format = 0; format <= 7; ++format) {
    EXPECT_EQ(expected[format],
              static_cast<int>(legacy_handler::ColorOutputType(static_cast<TColorFormat>(format))))
        << format;
  }
}

// --- Internal formats -------------------------------------------------------------------------

TEST_F(HandlerFixture, InternalFormatsNeedRestrictedAbilities) {
  // A value no registration here hands out, so the later check can tell an untouched handle from a
  // written one.
  int handle = -7;
  TZANTOStreamProfile raw = Profile(StreamType_Depth, 30, DepthFormat_RawUint16);
  EXPECT_EQ(zantoSupporedInInternalBuildOnly, Register(raw, handle));
  TZANTOStreamProfile inverse = Profile(StreamType_Color);
  inverse.colorFormat = ColorFormat_INV_RAW16;
  EXPECT_EQ(zantoSupporedInInternalBuildOnly, Register(inverse, handle));
  EXPECT_EQ(-7, handle);
  EXPECT_TRUE(host.hal.Take().empty());  // refused before the camera is opened
  EXPECT_EQ(zantoSupporedInInternalBuildOnly, fsm.IsDepthProfileAvailableToUser(DepthFormat_ZV40));
  EXPECT_EQ(zantoSupporedInInternalBuildOnly,
            fsm.IsColorProfileAvailableToUser(ColorFormat_INV_RAW16));
  // The check is made per format: these two pass while the abilities are still closed, so a
  // refusal above comes from the format and not from a general lock.
  EXPECT_EQ(zantoSuccess, fsm.IsDepthProfileAvailableToUser(DepthFormat_RelativeIR));
  EXPECT_EQ(zantoSuccess, fsm.IsColorProfileAvailableToUser(ColorFormat_BGR32));

  // From here on the same profiles that were refused are accepted, with no other change to them.
  fsm.OpenRestrictedAbilities();
  EXPECT_EQ(zantoSuccess, fsm.IsDepthProfileAvailableToUser(DepthFormat_ZV40));
  EXPECT_EQ(zantoSuccess, fsm.IsColorProfileAvailableToUser(ColorFormat_INV_RAW16));
  EXPECT_EQ(zantoSuccess, Register(raw, handle));
  EXPECT_EQ(zantoSuccess, Register(inverse, handle));
  // State 3 means that both parts are registered and neither streams: the raw depth stream and the
  // inverse colour stream were accepted one after the other.
  EXPECT_EQ(3u, fsm.GetState());
}

// --- Dynamic frame rate -----------------------------------------------------------------------

struct DynamicCase {
  const char* name;
  TDepthFormat format;
  int fps;
  // The expected list, highest rate first. An empty list stands for a count of 0.
  std::vector<int> rates;
};

class DynamicRates : public HandlerFixture, public ::testing::WithParamInterface<DynamicCase> {};

// Registers at the row's rate, then reads the list before and after the first frame order. The
// order is what starts the stream, and the list is filled only once depth streams.
TEST_P(DynamicRates, ListTheRatesNotAboveTheStream) {
  int handle = 0;
  ASSERT_EQ(zantoSuccess,
            Register(Profile(StreamType_Depth, GetParam().fps, GetParam().format), handle));
  DynamicFpsData data = fsm.GetCurrDynamicFpsData();
  EXPECT_EQ(0, data.count);  // not streaming yet
  ASSERT_EQ(zantoSuccess, fsm.GetFrame(handle));
  data = fsm.GetCurrDynamicFpsData();
  // This has to be an assertion that stops the test, because the loop below indexes the row's
  // rates with data.count as its bound.
  ASSERT_EQ(static_cast<int>(GetParam().rates.size()), data.count);
  // Ten slots are checked, not just the filled ones: those past the count must hold -1. For depth
  // at 20 the slots are 15, 5, 2 and then seven times -1.
  for (int i = 0; i < 10; ++i) {
    EXPECT_EQ(i < data.count ? GetParam().rates[i] : -1, data.fps[i]) << i;
  }
}

// The list is the format's own table cut off at the requested rate. Depth at 20 drops 60 and 30
// and keeps 15, 5, 2; depth at 1 keeps nothing, since even 2 is above it. Relative infrared at 30
// lists 30 alone, although the camera itself is set to 60 for such a registration, so the cut uses
// the rate asked for and not the doubled one.
INSTANTIATE_TEST_SUITE_P(
    DynamicFps, DynamicRates,
    ::testing::Values(
        DynamicCase{"depth at 60", DepthFormat_Z, 60, {60, 30, 15, 5, 2}},
        DynamicCase{"depth at 20", DepthFormat_Z, 20, {15, 5, 2}},
        DynamicCase{"range at 110", DepthFormat_R, 110, {110, 60, 30, 15, 5, 2}},
        DynamicCase{"depth at 1", DepthFormat_Z, 1, {}},
        DynamicCase{"intensity at 240", DepthFormat_HighFPSIntensity8bpp, 240, {240, 120, 60, 30}},
        DynamicCase{"relative infrared at 30", DepthFormat_RelativeIR, 30, {30}},
        DynamicCase{"relative infrared at 100", DepthFormat_RelativeIR, 100, {100, 60, 30}},
        DynamicCase{"no table for a raw format", DepthFormat_None, 30, {}}),
    [](const ::testing::TestParamInfo<DynamicCase>& info) {
      return tstest::ReadableName(info.param.name);
    });

TEST_F(HandlerFixture, SetDynamicFpsNeedsStreamingDepth) {
  depthHandle = Register(StreamType_Depth);
  // Registered is not enough: until the first frame order starts the stream the call fails and the
  // stored rate stays 0.
  EXPECT_EQ(zantoFailure, fsm.SetDynamicFps(30));
  EXPECT_EQ(0, fsm.DynamicFps());
  ASSERT_EQ(zantoSuccess, fsm.GetFrame(depthHandle));
  // Empties the call log, so that the next comparison sees the property write and none of the
  // calls that started the stream.
  host.hal.Take();
  EXPECT_EQ(zantoSuccess, fsm.SetDynamicFps(15));
  EXPECT_EQ(Calls{"SetProperty 5020 15"}, host.hal.Take());
  EXPECT_EQ(15, fsm.DynamicFps());
  // Makes the camera refuse the next property write, which separates the rate asked for from the
  // rate accepted.
  host.hal.setPropertyResult = zantoValueOutOfRange;
  EXPECT_EQ(zantoValueOutOfRange, fsm.SetDynamicFps(7));
  EXPECT_EQ(15, fsm.DynamicFps());  // a refused rate is not kept
}

TEST_F(HandlerFixture, SetDynamicFpsDoublesForRelativeInfraredAndRegistrationResetsIt) {
  int handle = 0;
  ASSERT_EQ(zantoSuccess, Register(Profile(StreamType_Depth, 30, DepthFormat_RelativeIR), handle));
  ASSERT_EQ(zantoSuccess, fsm.GetFrame(handle));
  host.hal.Take();
  EXPECT_EQ(zantoSuccess, fsm.SetDynamicFps(30));
  EXPECT_EQ(Calls{"SetProperty 5020 60"}, host.hal.Take());
  // The stored rate is the one sent to the camera, 60, and not the 30 passed in. A caller that
  // reads it back and sets it again would double it a second time.
  EXPECT_EQ(60, fsm.DynamicFps());
  // A new relative-infrared registration starts from the profile rate again.
  ASSERT_EQ(zantoSuccess, fsm.CloseCamera(StreamType_Depth, false));
  ASSERT_EQ(zantoSuccess, Register(Profile(StreamType_Depth, 30, DepthFormat_RelativeIR), handle));
  // Zero means that no dynamic rate is set; the 60 from the earlier stream must not carry over to
  // the new one.
  EXPECT_EQ(0, fsm.DynamicFps());
}

// --- Face mode --------------------------------------------------------------------------------

class FaceMode : public HandlerFixture {
 protected:
  void SetUp() override {
    // The log goes to this test's own root: tests running side by side in one working folder
    // would open the same file when they start in the same millisecond.
    ASSERT_EQ(chdir(platform::SystemRoot().c_str()), 0);
    // The folder is given as ".", so the change of working folder has to come first. A failed
    // assertion in SetUp makes GoogleTest skip the test body, so no test counts lines in a log
    // that was not opened.
    ASSERT_EQ(zantoSuccess, LogService::Instance().SetLogLevel(LogLevel_Debug, "."));
  }
  // The log service is one shared instance for the process. Deleting it here keeps this test's
  // folder and level from staying in force for the next test.
  void TearDown() override { LogService::DeleteInstance(); }
  size_t Logged(const std::string& text) { return CountInLog(text); }
  // Asks for 30 frames per second, so a 60 seen later in the face mode profile shows the doubling
  // for relative infrared.
  TZANTO_STATUS RegisterRelativeIr(TStreamType part, int& handle) {
    return Register(Profile(part, 30, DepthFormat_RelativeIR), handle);
  }
};

TEST_F(FaceMode, StartsWithTheLowExposureFlagAndRelativeInfrared) {
  // Has to be set before the registration, which reads the flag from the camera and decides there
  // whether to enter face mode.
  host.hal.irLem = true;
  int handle = 0;
  ASSERT_EQ(zantoSuccess, RegisterRelativeIr(StreamType_Depth, handle));
  EXPECT_TRUE(fsm.IrLem());
  ASSERT_TRUE(fsm.FaceMode().IsActive());
  EXPECT_EQ(60, fsm.FaceMode().profile().fps);  // the doubled profile
  // Compares addresses: the depth stream must carry the state machine's own face mode object as
  // its user data, not a copy of it.
  EXPECT_EQ(&fsm.FaceMode(), maker.depth->userData());
  EXPECT_EQ(1u, Logged("Detect face mode"));
  EXPECT_EQ(1u, Logged("Enter face mode"));
  // Closing the relative-infrared depth stream leaves it, once.
  ASSERT_EQ(zantoSuccess, fsm.GetFrame(handle));
  ASSERT_EQ(zantoSuccess, fsm.CloseCamera(StreamType_Depth, true));
  EXPECT_FALSE(fsm.FaceMode().IsActive());
  ASSERT_EQ(zantoSuccess, RegisterRelativeIr(StreamType_Color, handle));  // colour: no depth
  // The colour registration made no depth stream, so this second depth close has nothing to leave
  // and the exit line stays at one.
  ASSERT_EQ(zantoSuccess, fsm.CloseCamera(StreamType_Depth, true));
  EXPECT_EQ(1u, Logged("Exit face mode"));
}

struct NoFaceModeCase {
  const char* name;
  bool lem;
  // The result of reading the flag. With a failure here the value in lem must not be believed.
  TZANTO_STATUS lemResult;
  TDepthFormat format;
};

class NoFaceMode : public HandlerFixture, public ::testing::WithParamInterface<NoFaceModeCase> {};

// Registration succeeds in each row; the missing condition keeps face mode off without turning the
// profile away.
TEST_P(NoFaceMode, IsEntered) {
  host.hal.irLem = GetParam().lem;
  host.hal.irLemResult = GetParam().lemResult;
  int handle = 0;
  ASSERT_EQ(zantoSuccess, Register(Profile(StreamType_Depth, 30, GetParam().format), handle));
  EXPECT_FALSE(fsm.FaceMode().IsActive());
  // The flag is kept for plain depth too, so it can be true while face mode is inactive. When the
  // read fails it stays false even though the camera's own value is true.
  EXPECT_EQ(GetParam().lem && GetParam().lemResult == zantoSuccess, fsm.IrLem());
}

// Each row takes away one of the conditions for entering and leaves the others in place: the flag
// set, the flag readable, and a relative-infrared format.
INSTANTIATE_TEST_SUITE_P(FaceMode, NoFaceMode,
                         ::testing::Values(NoFaceModeCase{"without the flag", false, zantoSuccess,
                                                          DepthFormat_RelativeIR},
                                           NoFaceModeCase{"when the flag cannot be read", true,
                                                          zantoFailure, DepthFormat_RelativeIR},
                                           NoFaceModeCase{"for depth", true, zantoSuccess,
                                                          DepthFormat_Z}),
                         [](const ::testing::TestParamInfo<NoFaceModeCase>& info) {
                           return tstest::ReadableName(info.param.name);
                         });

// Leaving depends on a depth stream with relative infrared being closed. A pair is held in the
// synchronised stream, so unregistering it does not count, and face mode outlives the streams that
// caused it.
TEST_F(FaceMode, EnteredByAPairStaysAfterThePairCloses) {
  host.hal.irLem = true;
  int handle = 0;
  ASSERT_EQ(zantoSuccess, RegisterRelativeIr(StreamType_ColorAndDepth, handle));
  EXPECT_TRUE(fsm.FaceMode().IsActive());
  ASSERT_EQ(zantoSuccess, fsm.UnRegisterStream(handle));
  EXPECT_TRUE(fsm.FaceMode().IsActive());
  // A depth close without a relative-infrared depth stream does not leave it either.
  ASSERT_EQ(zantoSuccess, Register(Profile(StreamType_Depth), handle));
  ASSERT_EQ(zantoSuccess, fsm.CloseCamera(StreamType_Depth, false));
  EXPECT_TRUE(fsm.FaceMode().IsActive());
  EXPECT_EQ(0u, Logged("Exit face mode"));
}

// The pair enters face mode and its close does not leave it, so the later depth registration meets
// every condition for entering while the mode is already active. The log must still show a single
// entry.
TEST_F(FaceMode, IsEnteredOnceWhileActive) {
  host.hal.irLem = true;
  int handle = 0;
  ASSERT_EQ(zantoSuccess, RegisterRelativeIr(StreamType_ColorAndDepth, handle));
  ASSERT_EQ(zantoSuccess, fsm.UnRegisterStream(handle));
  ASSERT_EQ(zantoSuccess, RegisterRelativeIr(StreamType_Depth, handle));
  EXPECT_EQ(1u, Logged("Enter face mode"));
  EXPECT_EQ(60, fsm.FaceMode().profile().fps);
}

TEST_F(FaceMode, LocksMotionVersusRange) {
  host.hal.AddAllCachedProperties();
  // The range covers 100, so the refusal further down cannot come from the value. The write just
  // below succeeds before face mode starts and shows the same.
  host.hal.props[ZANTO_PROPERTY_MF_MOTION_VS_RANGE_TRADE].range = {0, 300};
  ASSERT_EQ(zantoSuccess, fsm.SetProperty(ZANTO_PROPERTY_MF_MOTION_VS_RANGE_TRADE, 100));
  host.hal.irLem = true;
  int handle = 0;
  ASSERT_EQ(zantoSuccess, RegisterRelativeIr(StreamType_Depth, handle));
  host.hal.Take();
  EXPECT_EQ(zantoFailure, fsm.SetProperty(ZANTO_PROPERTY_MF_MOTION_VS_RANGE_TRADE, 100));
  EXPECT_TRUE(host.hal.Take().empty());  // nothing opened, nothing written
  EXPECT_TRUE(host.Settled());
  // Other properties stay writable.
  EXPECT_EQ(zantoSuccess, fsm.SetProperty(ZANTO_PROPERTY_MF_LASER_POWER, 10));
  ASSERT_EQ(zantoSuccess, fsm.CloseCamera(StreamType_Depth, false));
  // The lock ends with face mode: closing the relative-infrared depth stream leaves it, and the
  // same write that failed goes through again.
  EXPECT_EQ(zantoSuccess, fsm.SetProperty(ZANTO_PROPERTY_MF_MOTION_VS_RANGE_TRADE, 100));
}

// --- InitCamera and the firmware check ---------------------------------------------------------

struct FirmwareCase {
  int major, minor;
  // The result of reading the firmware data; the status after it is what InitCamera must return.
  TZANTO_STATUS gvd;
  TZANTO_STATUS status;
};

class Firmware : public HandlerFixture, public ::testing::WithParamInterface<FirmwareCase> {};

TEST_P(Firmware, IsCheckedAndThePartClosedAgain) {
  host.hal.fwMajor = GetParam().major;
  host.hal.fwMinor = GetParam().minor;
  host.hal.gvdResult = GetParam().gvd;
  EXPECT_EQ(GetParam().status, fsm.InitCamera(StreamType_Depth));
  const Calls calls = host.hal.Take();
  // Guards the two index accesses below. It is a lower bound because a successful InitCamera may
  // make further camera calls, as the colour test further down shows.
  ASSERT_GE(calls.size(), 2u);
  EXPECT_EQ("InitCamera 1", calls[0]);
  // The part is closed again whatever the check found, so a refused or unreadable firmware leaves
  // no open camera behind.
  EXPECT_EQ("CloseCamera 1", calls[1]);
  // The thermal loop is started for a depth part whose firmware passed, and not after a failed
  // check.
  EXPECT_EQ(GetParam().status == zantoSuccess ? 1 : 0, host.thermalLoops);
  EXPECT_TRUE(host.Settled());
}

// The major number decides: 2.0 is accepted while 1.99 is refused, high minor or not. The last row
// has an acceptable version but a failing read, which gives its own status instead of the
// unsupported one.
INSTANTIATE_TEST_SUITE_P(
    InitCamera, Firmware,
    ::testing::Values(FirmwareCase{2, 0, zantoSuccess, zantoSuccess},
                      FirmwareCase{3, 1, zantoSuccess, zantoSuccess},
                      FirmwareCase{1, 99, zantoSuccess, zantoFWRevisionNotSupported},
                      FirmwareCase{3, 0, zantoFailure, zantoFailedToGetFWData}),
    [](const ::testing::TestParamInfo<FirmwareCase>& info) {
      return tstest::ReadableName("firmware " + std::to_string(info.param.major) + " " +
                                  std::to_string(info.param.minor) +
                                  (info.param.gvd != zantoSuccess ? " unreadable" : ""));
    });

TEST_F(HandlerFixture, InitCameraOfColourStartsNoThermalLoopAndFillsTheCache) {
  host.hal.AddAllCachedProperties();
  EXPECT_EQ(zantoSuccess, fsm.InitCamera(StreamType_Color));
  EXPECT_EQ(0, host.thermalLoops);
  EXPECT_TRUE(fsm.IsPropertiesCacheInitialized());
  const Calls calls = host.hal.Take();
  // The first two calls are the colour part being opened and closed for the check. Filling the
  // property cache then opens both parts together, as 2, and closes them one at a time, depth
  // before colour. The extra parentheses keep the commas in the braces from splitting the macro's
  // arguments.
  EXPECT_EQ(
      (Calls{"InitCamera 0", "CloseCamera 0", "InitCamera 2", "CloseCamera 1", "CloseCamera 0"}),
      calls);
}

TEST_F(HandlerFixture, InitCameraReturnsAnOpenError) {
  host.hal.initResult = zantoDepthDeviceNotConnected;
  EXPECT_EQ(zantoDepthDeviceNotConnected, fsm.InitCamera(StreamType_Depth));
  // An open that failed is not followed by a close, and the firmware check is not reached.
  EXPECT_EQ((Calls{"InitCamera 1"}), host.hal.Take());
  EXPECT_TRUE(host.Settled());
}

// --- Samples ----------------------------------------------------------------------------------

// Set on the thread that plays the media layer's reader.
thread_local bool t_onReaderThread = false;

// A camera slot that counts the uses of its camera mutex made on the reader thread.
class ReaderWatchingHost : public FakeHost {
 public:
  // Counts before handing on the real mutex, so locking behaves as in the plain fake. Calls from
  // the test's own thread are not counted.
  std::recursive_mutex& CameraMutex() override {
    if (t_onReaderThread) readerMutexUses.fetch_add(1);
    return FakeHost::CameraMutex();
  }
  // Atomic because the reader thread writes it and the test thread reads it.
  std::atomic<int> readerMutexUses{0};
};

// The reader thread holds the device's frame lock while it hands a sample on; an order placed
// through the state machine from there took the camera mutex under it, the reverse of the API
// threads' order (camera mutex, then the device). The stream keeps the order itself.
TEST(ReaderThread, ADroppedFirstInfraredFrameLeavesTheStateMachineAndItsMutexAlone) {
  ReaderWatchingHost host;
  FakeMaker maker;
  // Built last from the host and maker, so it is destroyed first, while both still exist.
  StreamsHandlerFSM fsm{0, host, maker};
  int handle = -1;
  ASSERT_EQ(zantoSuccess, fsm.RegisterStream(nullptr, nullptr, nullptr, nullptr,
                                             Profile(StreamType_ColorAndDepth), handle));
  ASSERT_EQ(zantoSuccess, fsm.GetFrame(handle));
  host.hal.Take();
  // Makes the synchronised stream answer the coming depth sample as a dropped first infrared
  // frame, the case in which a new order would be wanted.
  maker.sync->depthAnswer = zantoFirstSyncedIRFrameDropped;
  unsigned char raw[4] = {};
  std::thread reader([&] {
    // Set inside the thread, since a thread_local variable has a separate copy in each thread;
    // setting it in the test body would mark the wrong one.
    t_onReaderThread = true;
    fsm.OnColorSample(VideoSample{raw, 4, nullptr, 1, 1, zantoSuccess});
    fsm.OnDepthSample(VideoSample{raw, 4, nullptr, 1, 1, zantoSuccess});
  });
  // Joined before the counters are read, so both samples have been delivered in full.
  reader.join();
  EXPECT_EQ(1, maker.sync->colorImages);
  EXPECT_EQ(1, maker.sync->depthImages);
  EXPECT_EQ(0, host.readerMutexUses.load());
  EXPECT_EQ(1, maker.sync->orders());  // only the importer's; none added for the dropped frame
  EXPECT_TRUE(host.hal.Take().empty());
}

TEST_F(HandlerFixture, SamplesGoToTheirPartsStream) {
  // State 9 reached through separate registrations: depth and colour each have their own stream
  // and both are running.
  Reach(9);
  unsigned char raw[4] = {};
  fsm.OnDepthSample(VideoSample{raw, 4, nullptr, 1, 1, zantoSuccess});
  fsm.OnColorSample(VideoSample{raw, 4, nullptr, 1, 1, zantoSuccess});
  EXPECT_EQ(1, maker.depth->depthImages);
  EXPECT_EQ(1, maker.color->colorImages);
  EXPECT_EQ(0, maker.depth->colorImages);
}

TEST_F(HandlerFixture, FramesGoBackToTheStreamThatHoldsThem) {
  Reach(9);
  EXPECT_EQ(zantoSuccess, fsm.ReleaseFrame(maker.depth->Wrapper(1)));
  EXPECT_EQ(zantoSuccess, fsm.ReleaseFrame(maker.color->Wrapper(0)));
  EXPECT_EQ(1, maker.depth->released);
  EXPECT_EQ(1, maker.color->released);
  // A wrapper no live stream holds (its stream was closed) is not touched.
  TZANTOStreamWrapper* stale = maker.depth->Wrapper(2);
  // Deletes the depth stream, so the wrapper fetched just before now belongs to no stream and must
  // be recognised by its address alone.
  ASSERT_EQ(zantoSuccess, fsm.CloseCamera(StreamType_Depth, false));
  EXPECT_EQ(zantoSuccess, fsm.ReleaseFrame(stale));
  EXPECT_EQ(zantoSuccess, fsm.ReleaseFrame(nullptr));
  // Still 1: neither the stale wrapper nor the null pointer was passed on to the colour stream
  // that is still alive.
  EXPECT_EQ(1, maker.color->released);
}

}  // namespace
}  // namespace handlertest
