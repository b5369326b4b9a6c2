// Properties and camera profiles against camsim running as its own process: get and set of every
// property of the table, manual and auto, with the range checks, with no stream and while colour
// and depth stream; the profile count and list of each camera generation; the firmware update's
// range check through camera zero's stream handler.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "hwlib/hal/utility/firmware_update.h"
#include "tests/hwlib/streams/handler/camsim_slot.h"
#include "tests/hwlib/streams/handler/fake_host.h"

namespace streamtest {
namespace {

// Drives the stream handler against a simulated camera that each test starts for itself through a
// CamsimSlot. StartStreams points g_fsm at the handler under test and registers KeepStreaming for
// both streams; from then on every delivered frame is counted, handed back and replaced by a new
// order, so the streams run on while the test thread reads and writes properties. FramesKeepComing
// watches the shared counter to see that they still do. The property tests compare what the
// handler reports with the kControls table or with fixed expectations, and the profile and
// range-check tests use the same slot without streams.
StreamsHandlerFSM* g_fsm = nullptr;
// Counts the frames of both streams and is not reset between tests, so only a difference between
// two readings means anything. Atomic, because the callback counts while the test thread polls.
std::atomic<int> g_frames{0};

void KeepStreaming(TZANTOStreamWrapper* frame) {
  ++g_frames;
  // Copied before the release: afterwards the frame belongs to the handler again and must not be
  // read.
  const int handle = frame->streamHandle;
  g_fsm->ReleaseFrame(frame);
  g_fsm->GetFrame(handle, true);
}

// Starts colour at 60 and depth at 30 frames per second. An ASSERT in here leaves only this
// function, so callers wrap the call in ASSERT_NO_FATAL_FAILURE to stop the test as well.
void StartStreams(StreamsHandlerFSM& fsm) {
  // Must be set before the first order, since KeepStreaming uses it without a check.
  g_fsm = &fsm;
  int colour = 0, depth = 0;
  ASSERT_EQ(zantoSuccess, fsm.RegisterStream(&KeepStreaming, nullptr, nullptr, nullptr,
                                             ColorProfile(Res_640x480, 60), colour));
  ASSERT_EQ(zantoSuccess, fsm.RegisterStream(&KeepStreaming, nullptr, nullptr, nullptr,
                                             DepthProfile(Res_640x480, 30), depth));
  // Registering alone starts nothing; the first order of each stream does, and after both the
  // state is kBothStreaming.
  ASSERT_EQ(zantoSuccess, fsm.GetFrame(colour, true));
  ASSERT_EQ(zantoSuccess, fsm.GetFrame(depth, true));
  ASSERT_EQ(StreamsHandlerFSM::kBothStreaming, fsm.GetState());
}

// Waits up to ten seconds for four more frames than at the call, from either stream: with 12
// counted so far it returns true at 16. At 60 and 30 frames per second that takes about 45 ms, so
// the limit is reached only when delivery has stopped.
bool FramesKeepComing() {
  const int before = g_frames.load();
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (g_frames.load() < before + 4 && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  return g_frames.load() >= before + 4;
}

// One control as camsim offers it.
struct Control {
  // Becomes part of the test's name, so it must be unique in the table and made of letters and
  // digits.
  const char* name;
  Property property;
  // Compared exactly with what the handler returns; the values are whole numbers, which a float
  // holds without rounding here.
  float min, max, step, defaultValue;
  bool autoCapable;
  // Also chooses the opposite start value of isAuto in the test, so that a call which leaves the
  // flag unwritten is noticed.
  bool startsInAuto;
  // A generation-1.5 camera follows a write of exposure priority and motion versus range with an
  // update of the depth-sync delay, read from the camera again.
  const char* product = kGeneration15Product;
};

// Rows without a product run on the generation-1.5 camera. Motion versus range is listed once for
// each generation, under two names, because the two cameras treat a write of it differently.
const Control kControls[] = {
    {"Exposure", ZANTO_PROPERTY_COLOR_EXPOSURE, -13, -1, 1, -6, true, true, kGeneration10Product},
    {"Brightness", ZANTO_PROPERTY_COLOR_BRIGHTNESS, -64, 64, 1, 0, false, false},
    {"Contrast", ZANTO_PROPERTY_COLOR_CONTRAST, 0, 100, 1, 50, false, false},
    {"Saturation", ZANTO_PROPERTY_COLOR_SATURATION, 0, 100, 1, 64, false, false},
    {"Hue", ZANTO_PROPERTY_COLOR_HUE, -180, 180, 1, 0, false, false},
    {"Gamma", ZANTO_PROPERTY_COLOR_GAMMA, 100, 500, 1, 300, false, false},
    {"WhiteBalance", ZANTO_PROPERTY_COLOR_WHITE_BALANCE, 2800, 6500, 10, 4600, true, true},
    {"Sharpness", ZANTO_PROPERTY_COLOR_SHARPNESS, 0, 100, 1, 50, false, false},
    {"BackLightCompensation", ZANTO_PROPERTY_COLOR_BACK_LIGHT_COMPENSATION, 0, 1, 1, 0, false,
     false},
    {"Gain", ZANTO_PROPERTY_COLOR_GAIN, 0, 128, 1, 64, false, false},
    {"PowerLineFrequency", ZANTO_PROPERTY_COLOR_POWER_LINE_FREQUENCY, 0, 3, 1, 1, false, false},
    {"ExposurePriority", ZANTO_PROPERTY_COLOR_EXPOSURE_PRIORITY, 0, 1, 1, 0, false, false,
     kGeneration15Product},
    {"LaserPower", ZANTO_PROPERTY_MF_LASER_POWER, 0, 16, 1, 16, false, false},
    {"Accuracy", ZANTO_PROPERTY_MF_ACCURACY, 1, 3, 1, 2, false, false, kGeneration10Product},
    {"MotionVsRange", ZANTO_PROPERTY_MF_MOTION_VS_RANGE_TRADE, 0, 100, 1, 0, false, false,
     kGeneration10Product},
    {"MotionVsRangeGeneration15", ZANTO_PROPERTY_MF_MOTION_VS_RANGE_TRADE, 0, 100, 1, 0, false,
     false, kGeneration15Product},
    {"FilterOption", ZANTO_PROPERTY_MF_FILTER_OPTION, 0, 7, 1, 5, false, false},
    {"ConfidenceThreshold", ZANTO_PROPERTY_MF_DEPTH_CONFIDENCE_THRESHOLD, 0, 15, 1, 6, false,
     false},
    {"DynamicFps", ZANTO_PROPERTY_MF_DYNAMIC_FPS, 0, 1000, 1, 60, false, false},
};

// Holds a copy of the table row, so a case does not depend on the table's lifetime.
struct ControlCase {
  Control control;
  bool streaming;
};

class CamsimProperty : public ::testing::TestWithParam<ControlCase> {};

// The order matters: description and default are read before anything is written, auto is switched
// off before the manual values, and auto is switched on again only after the refused writes were
// checked.
TEST_P(CamsimProperty, GetSetManualAutoAndRange) {
  const Control& c = GetParam().control;
  CamsimSlot cam;
  ASSERT_NO_FATAL_FAILURE(cam.Start(c.product));
  StreamsHandlerFSM& fsm = *cam.fsm;
  ASSERT_EQ(zantoSuccess, fsm.InitCamera(StreamType_ColorAndDepth));
  if (GetParam().streaming) {
    ASSERT_NO_FATAL_FAILURE(StartStreams(fsm));
  }

  RangeF32 range{};
  float step = 0, def = 0, value = 0;
  // The depth unit leaves the auto capability of the dynamic rate unwritten: start from false.
  bool capable = c.property == ZANTO_PROPERTY_MF_DYNAMIC_FPS ? false : !c.autoCapable;
  // Starts as the opposite of the expected answer. For a control without auto it starts true, and
  // the EXPECT_FALSE after the refused query shows that the handler wrote the flag even though it
  // returned zantoNotSupported.
  bool isAuto = !c.startsInAuto;
  ASSERT_EQ(zantoSuccess, fsm.QueryPropertyInfo(c.property, range, step, def, capable));
  EXPECT_EQ(c.min, range.min);
  EXPECT_EQ(c.max, range.max);
  EXPECT_EQ(c.step, step);
  EXPECT_EQ(c.defaultValue, def);
  EXPECT_EQ(c.autoCapable, capable);
  ASSERT_EQ(zantoSuccess, fsm.QueryProperty(c.property, value));
  // The current value equals the default even for exposure and white balance, which start in auto.
  EXPECT_EQ(c.defaultValue, value);

  if (c.autoCapable) {
    ASSERT_EQ(zantoSuccess, fsm.QueryPropertyAuto(c.property, isAuto, value));
    EXPECT_EQ(c.startsInAuto, isAuto);
    // A plain set is refused while auto is on, although the minimum is a valid value.
    // SetPropertyAuto with false switches auto off and writes the value in one call; exposure then
    // reads back as -13.
    EXPECT_EQ(zantoPropertyIsAuto, fsm.SetProperty(c.property, c.min));
    ASSERT_EQ(zantoSuccess, fsm.SetPropertyAuto(c.property, false, c.min));
    ASSERT_EQ(zantoSuccess, fsm.QueryPropertyAuto(c.property, isAuto, value));
    EXPECT_FALSE(isAuto);
    EXPECT_EQ(c.min, value);
  } else {
    EXPECT_EQ(zantoNotSupported, fsm.QueryPropertyAuto(c.property, isAuto, value));
    EXPECT_FALSE(isAuto);
    // The maximum is a valid value, so the refusal comes from asking for auto and not from the
    // range.
    EXPECT_EQ(zantoFailure, fsm.SetPropertyAuto(c.property, true, c.max));
  }

  // Manual values: both bounds are inside, one step beyond is refused and nothing is written.
  for (float v : {c.max, c.min}) {
    ASSERT_EQ(zantoSuccess, fsm.SetProperty(c.property, v)) << v;
    ASSERT_EQ(zantoSuccess, fsm.QueryProperty(c.property, value));
    EXPECT_EQ(v, value);
  }
  // White balance, with a step of 10, tries 6510 and 2790 here; both are refused and the value
  // read afterwards is still 2800.
  EXPECT_EQ(zantoFailure, fsm.SetProperty(c.property, c.max + c.step));
  EXPECT_EQ(zantoFailure, fsm.SetProperty(c.property, c.min - c.step));
  ASSERT_EQ(zantoSuccess, fsm.QueryProperty(c.property, value));
  EXPECT_EQ(c.min, value);

  if (c.autoCapable) {
    // The 0 lies outside the range of both auto-capable controls (-13 to -1 and 2800 to 6500) and
    // the call still succeeds: the manual value is not range-checked when auto is switched on.
    ASSERT_EQ(zantoSuccess, fsm.SetPropertyAuto(c.property, true, 0));
    ASSERT_EQ(zantoSuccess, fsm.QueryPropertyAuto(c.property, isAuto, value));
    EXPECT_TRUE(isAuto);
  }

  // No part is left open that does not stream, and a streaming part keeps streaming.
  EXPECT_FALSE(cam.slot->IsInUse(CamType_Both));
  if (GetParam().streaming) {
    EXPECT_EQ(StreamsHandlerFSM::kBothStreaming, fsm.GetState());
    EXPECT_TRUE(FramesKeepComing());
  } else {
    // InitCamera and the property calls do not count as streaming, so an idle handler stays in
    // kNone.
    EXPECT_EQ(StreamsHandlerFSM::kNone, fsm.GetState());
  }
}

// Pairs each control with both settings, all idle cases first: 19 rows give 38 tests.
std::vector<ControlCase> AllControlCases() {
  std::vector<ControlCase> cases;
  for (bool streaming : {false, true})
    for (const Control& c : kControls) cases.push_back({c, streaming});
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Table, CamsimProperty, ::testing::ValuesIn(AllControlCases()),
                         [](const ::testing::TestParamInfo<ControlCase>& info) {
                           // The suffix keeps the two runs of one control apart, as in
                           // Exposure_Idle and Exposure_Streaming; test names within a suite must
                           // differ.
                           return std::string(info.param.control.name) +
                                  (info.param.streaming ? "_Streaming" : "_Idle");
                         });

// Generation 1.0: the power-line frequency has an auto mode (the colour unit's control), exposure
// priority is not served.
TEST(CamsimPropertyGeneration10, PowerLineFrequencyAutoAndNoExposurePriority) {
  CamsimSlot cam;
  ASSERT_NO_FATAL_FAILURE(cam.Start(kGeneration10Product));
  StreamsHandlerFSM& fsm = *cam.fsm;
  ASSERT_EQ(zantoSuccess, fsm.InitCamera(StreamType_ColorAndDepth));
  RangeF32 range{};
  float step = 0, def = 0, value = 0;
  bool capable = false, isAuto = false;
  ASSERT_EQ(zantoSuccess, fsm.QueryPropertyInfo(ZANTO_PROPERTY_COLOR_POWER_LINE_FREQUENCY, range,
                                                step, def, capable));
  // The highest value is 2 here and 3 in the table's row for the generation-1.5 camera.
  EXPECT_EQ(2, range.max);
  EXPECT_TRUE(capable);
  ASSERT_EQ(zantoSuccess,
            fsm.QueryPropertyAuto(ZANTO_PROPERTY_COLOR_POWER_LINE_FREQUENCY, isAuto, value));
  EXPECT_TRUE(isAuto);  // the colour unit's control holds 1
  EXPECT_EQ(zantoSuccess, fsm.SetPropertyAuto(ZANTO_PROPERTY_COLOR_POWER_LINE_FREQUENCY, false, 2));
  ASSERT_EQ(zantoSuccess,
            fsm.QueryPropertyAuto(ZANTO_PROPERTY_COLOR_POWER_LINE_FREQUENCY, isAuto, value));
  EXPECT_FALSE(isAuto);
  EXPECT_EQ(2, value);
  // Auto is off by now, so 3 is refused for lying beyond this camera's maximum of 2; with auto
  // still on the answer would be zantoPropertyIsAuto.
  EXPECT_EQ(zantoFailure, fsm.SetProperty(ZANTO_PROPERTY_COLOR_POWER_LINE_FREQUENCY, 3));

  EXPECT_EQ(zantoNotImplemented, fsm.QueryPropertyInfo(ZANTO_PROPERTY_COLOR_EXPOSURE_PRIORITY,
                                                       range, step, def, capable));
  // Describing and setting give zantoNotImplemented; for reading, only a failure is required, not
  // a particular status.
  EXPECT_NE(zantoSuccess, fsm.QueryProperty(ZANTO_PROPERTY_COLOR_EXPOSURE_PRIORITY, value));
  EXPECT_EQ(zantoNotImplemented, fsm.SetProperty(ZANTO_PROPERTY_COLOR_EXPOSURE_PRIORITY, 1));
  EXPECT_FALSE(cam.slot->IsInUse(CamType_Both));
}

// The lens intrinsics are described (a fixed value as its own range) and read; they are never
// written. The power gear is not served by the camera.
TEST(CamsimPropertyIntrinsics, DescribedReadAndNotWritten) {
  CamsimSlot cam;
  ASSERT_NO_FATAL_FAILURE(cam.Start(kGeneration15Product));
  StreamsHandlerFSM& fsm = *cam.fsm;
  ASSERT_EQ(zantoSuccess, fsm.InitCamera(StreamType_ColorAndDepth));
  // Both streams run throughout, and the state check at the end shows that neither the reads nor
  // the refused writes stopped them.
  ASSERT_NO_FATAL_FAILURE(StartStreams(fsm));
  for (int id : {207, 208, 213, 214, 215, 216, 217, 218, 221, 222, 223,
                 224, 225, 226, 230, 231, 232, 233, 234, 235, 236, 237}) {
    const Property p = static_cast<Property>(id);
    // Adds the property's name to any failure inside the loop, which would otherwise not tell
    // which id was being tried.
    SCOPED_TRACE(ToString(p));
    RangeF32 range{};
    float step = 0, def = 0, value = -1;
    // Starts true so that the expected false must have been written by the call.
    bool capable = true;
    ASSERT_EQ(zantoSuccess, fsm.QueryPropertyInfo(p, range, step, def, capable));
    EXPECT_EQ(range.min, range.max);
    EXPECT_FALSE(capable);
    // The undistorted depth focal lengths are valued by the projection, not built here.
    if (id != 225 && id != 226) {
      EXPECT_EQ(zantoSuccess, fsm.QueryProperty(p, value));
    }
    // The value offered is the property's own range bound, so the write is refused because the
    // property is read-only and not because of its range.
    EXPECT_NE(zantoSuccess, fsm.SetProperty(p, range.min));
  }
  float value = 0;
  EXPECT_NE(zantoSuccess, fsm.QueryProperty(ZANTO_PROPERTY_MF_POWER_GEAR, value));
  EXPECT_EQ(StreamsHandlerFSM::kBothStreaming, fsm.GetState());
}

// --- Profiles
// -------------------------------------------------------------------------------------

class CamsimProfiles : public ::testing::TestWithParam<const char*> {};

// No InitCamera comes first: the profile calls open the camera themselves, and the checks halfway
// down show that they leave it closed and the state at kNone.
TEST_P(CamsimProfiles, CountThenListAndAListTooSmall) {
  CamsimSlot cam;
  ASSERT_NO_FATAL_FAILURE(cam.Start(GetParam()));
  StreamsHandlerFSM& fsm = *cam.fsm;
  const int n = fsm.GetNumberOfCameraProfiles();
  ASSERT_GT(n, 0);
  // One entry more than counted; list[n] carries the marker -7 that shows a write past the count.
  std::vector<TZANTOCameraProfile> list(static_cast<size_t>(n) + 1);
  list[n].fps = -7;
  ASSERT_EQ(zantoSuccess, fsm.GetListOfCameraProfiles(list.data()));
  EXPECT_EQ(-7, list[n].fps);
  bool depthSeen = false;
  std::vector<int> relativeIrRates;
  for (int i = 0; i < n; ++i) {
    const TZANTOCameraProfile& p = list[i];
    SCOPED_TRACE(i);
    if (p.streamType == StreamType_Color) {
      // Fails for a colour mode that follows a depth mode, since depthSeen is never set back.
      EXPECT_FALSE(depthSeen);  // colour modes first
      EXPECT_EQ(ColorFormat_YUY2, p.colorFormat);
      EXPECT_EQ(DepthFormat_None, p.depthFormat);
    } else {
      ASSERT_EQ(StreamType_Depth, p.streamType);
      depthSeen = true;
      EXPECT_EQ(ColorFormat_None, p.colorFormat);
      // Before the restricted abilities are opened, each listed depth format must be one that
      // users may have.
      EXPECT_EQ(zantoSuccess, StreamsHandlerFSM::IsDepthProfileAvailableToUser(p.depthFormat));
      if (p.depthFormat == DepthFormat_RelativeIR) relativeIrRates.push_back(p.fps);
    }
  }
  EXPECT_TRUE(depthSeen);
  // The device's 60 and 120, halved.
  EXPECT_EQ(std::vector<int>({30, 60}), relativeIrRates);
  EXPECT_EQ(StreamsHandlerFSM::kNone, fsm.GetState());
  EXPECT_FALSE(cam.slot->IsInUse(CamType_Both));

  // The internal-only modes join once the restricted abilities are open: a list sized by the
  // earlier count is too small and is not written past.
  fsm.OpenRestrictedAbilities();
  // Sets the marker afresh for the second list call, whose limit is still the earlier count n
  // although more modes now exist.
  list[n].fps = -7;
  EXPECT_EQ(zantoBufferIsTooSmall, fsm.GetListOfCameraProfiles(list.data()));
  EXPECT_EQ(-7, list[n].fps);
  // Counting again gives the handler the larger limit, and an array of that size is filled without
  // error.
  const int all = fsm.GetNumberOfCameraProfiles();
  EXPECT_GT(all, n);
  std::vector<TZANTOCameraProfile> full(static_cast<size_t>(all));
  EXPECT_EQ(zantoSuccess, fsm.GetListOfCameraProfiles(full.data()));
}

INSTANTIATE_TEST_SUITE_P(Generations, CamsimProfiles,
                         ::testing::Values(kGeneration10Product, kGeneration15Product),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                           // Compares pointers, not text, which works because the suite's values
                           // are these same constants.
                           return std::string(info.param == kGeneration10Product ? "Generation10"
                                                                                 : "Generation15");
                         });

// --- The firmware update's range check
// -------------------------------------------------------------

TEST(CamsimOemRangeCheck, AsksCameraZerosStreamHandler) {
  CamsimSlot cam;
  ASSERT_NO_FATAL_FAILURE(cam.Start(kGeneration15Product));
  ASSERT_EQ(zantoSuccess, cam.fsm->InitCamera(StreamType_ColorAndDepth));
  DFU* dfu = DFU::GetInstance();
  ASSERT_EQ(zantoSuccess, dfu->AttachHost(cam.manager));
  // 64 is the maximum of brightness and passes; 65 is one step beyond and is reported as bad OEM
  // data. The filter option is likewise tried at its maximum of 7.
  EXPECT_EQ(zantoSuccess, dfu->CheckValueInRange(ZANTO_PROPERTY_COLOR_BRIGHTNESS, 64));
  EXPECT_EQ(zantoDFUBadOEMInfoData, dfu->CheckValueInRange(ZANTO_PROPERTY_COLOR_BRIGHTNESS, 65));
  EXPECT_EQ(zantoSuccess, dfu->CheckValueInRange(ZANTO_PROPERTY_MF_FILTER_OPTION, 7));
  EXPECT_EQ(zantoNotSupported, dfu->CheckValueInRange(ZANTO_PROPERTY_CUSTOMIZED, 0));
  // The updater is a shared instance that outlives this test, so it must let go of the slot's
  // manager before the slot is destroyed.
  dfu->AttachHost(nullptr);
  // Without camera zero there is nothing to check against.
  cam.manager->PlaceCamera(0, nullptr);
  // Cleared together with the manager's place, so that the handler is not reached through the slot
  // any more.
  cam.fsm = nullptr;
  RangeF32 range{};
  float step = 0, def = 0;
  bool capable = false;
  // Asks the manager directly, since the updater is already detached from it.
  EXPECT_EQ(zantoObjectNotExist, cam.manager->QueryOemPropertyInfo(ZANTO_PROPERTY_COLOR_BRIGHTNESS,
                                                                   range, step, def, capable));
}

}  // namespace
}  // namespace streamtest
