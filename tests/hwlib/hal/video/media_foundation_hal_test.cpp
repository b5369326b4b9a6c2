// The Media Foundation HAL against the simulated camera: discovery, opening and closing the parts,
// depth, infrared and colour frames streaming into the stream-handler double, read errors,
// profiles and property routing.
#include <cmath>
#include <vector>

#include "hwlib/hal/video/extension_units.h"
#include "tests/hwlib/hal/video/video_fixture.h"

using namespace Zanto;
using videotest::Eventually;

namespace {

class MediaFoundationHalTest : public videotest::VideoFixture {
 protected:
  void SetUp() override {
    VideoFixture::SetUp();
    MakeHal();
  }
};

// The colour and depth functions of one camera share an instance key, and that key becomes the
// DeviceID of their common entry. The second entry of the list must stay unconnected while a
// single camera is plugged in.
TEST_F(MediaFoundationHalTest, DiscoveryGroupsACamerasFunctionsIntoOneEntry) {
  EXPECT_EQ(1, hal->GetNumberOfConnectedZANTODevices());
  TZANTODeviceDetails list[2];
  ASSERT_EQ(zantoSuccess, hal->GetListOfZANTODevices(list, 2));
  EXPECT_TRUE(list[0].ColorConnected);
  EXPECT_TRUE(list[0].DepthConnected);
  EXPECT_EQ(std::u16string(MediaFoundationHal::kColorName), list[0].ColorDevice.FriendlyName);
  EXPECT_EQ(std::u16string(MediaFoundationHal::kDepthName), list[0].DepthDevice.FriendlyName);
  EXPECT_FALSE(list[1].ColorConnected);
  std::string key;
  sim.model().WithCamera(camera, [&](camsim::Camera& c) { key = c.instanceKey(); });
  EXPECT_EQ(key, list[0].DeviceID);

  // A second camera takes the next free entry; a list without room gives 1470.
  sim.AddCamera(0x0AA3);
  EXPECT_EQ(2, hal->GetNumberOfConnectedZANTODevices());
  TZANTODeviceDetails two[2];
  ASSERT_EQ(zantoSuccess, hal->GetListOfZANTODevices(two, 2));
  EXPECT_TRUE(two[1].ColorConnected && two[1].DepthConnected);
  TZANTODeviceDetails full[1];
  // A foreign DeviceID together with a connected flag makes the sole entry count as taken, so
  // neither camera can be placed and the call asks to be repeated.
  CopyBoundedText(full[0].DeviceID, "someone-else", kDeviceTextChars);
  full[0].HWMonitorConnected = true;
  EXPECT_EQ(zantoTempraryFailureTryToRecallFunction, hal->GetListOfZANTODevices(full, 1));
}

// The list is passed in with contents, and those contents steer the placement. Entry 1 already
// carries this camera's key, so the parts go there, Index becomes 1, and entry 0, which is marked
// as connected, is left alone.
TEST_F(MediaFoundationHalTest, AnEntryHoldingTheKeyIsReused) {
  std::string key;
  sim.model().WithCamera(camera, [&](camsim::Camera& c) { key = c.instanceKey(); });
  TZANTODeviceDetails list[2];
  list[0].HWMonitorConnected = true;  // taken by another camera
  CopyBoundedText(list[1].DeviceID, key.c_str(), kDeviceTextChars);
  list[1].HWMonitorConnected = true;
  ASSERT_EQ(zantoSuccess, hal->GetListOfZANTODevices(list, 2));
  EXPECT_TRUE(list[1].ColorConnected && list[1].DepthConnected);
  EXPECT_EQ(1, list[1].Index);
  EXPECT_FALSE(list[0].ColorConnected);
}

// With colour already open, InitCamera without an argument still succeeds because it has the depth
// part left to open. The warning comes back when nothing remains to be opened, as in the second
// call.
TEST_F(MediaFoundationHalTest, OpeningAPartTwiceIsAWarning) {
  EXPECT_EQ(zantoSuccess, hal->InitCamera(StreamType_Color));
  EXPECT_EQ(zantoCameraAlreadyInitialized, hal->InitCamera(StreamType_Color));
  EXPECT_TRUE(hal->IsColorOpen());
  EXPECT_FALSE(hal->IsDepthOpen());
  EXPECT_EQ(zantoSuccess, hal->InitCamera());
  EXPECT_EQ(zantoCameraAlreadyInitialized, hal->InitCamera());
  EXPECT_EQ(
      1, videotest::Counters(camera)["mft_initialize"]);  // the depth open calls the transform once
  EXPECT_EQ(zantoSuccess, hal->CloseCamera(true));
  EXPECT_FALSE(hal->IsColorOpen());
  EXPECT_FALSE(hal->IsDepthOpen());
}

class MissingPartTest : public MediaFoundationHalTest {
 protected:
  // The fixture hands the device details to this hook, which lets the test start with the depth
  // part reported as absent although the simulated camera has one.
  void ConfigureDetails(TZANTODeviceDetails& details) override { details.DepthConnected = false; }
};

// A missing part does not stop the other from opening: the call reports the depth part as not
// connected, yet colour is open afterwards. A caller that sees this status therefore still has
// something to close.
TEST_F(MissingPartTest, BothPartsWithTheDepthPartMissingOpenTheColourPart) {
  EXPECT_EQ(zantoDepthDeviceNotConnected, hal->InitCamera(StreamType_ColorAndDepth));
  EXPECT_TRUE(hal->IsColorOpen());
  EXPECT_FALSE(hal->IsDepthOpen());
  // With the colour flag cleared as well, neither part is left to open, and the status changes
  // from the depth-specific one to plain zantoFailure. The value 7 cast to a stream type ends the
  // same way.
  slot->m_deviceDetails->ColorConnected = false;
  hal->CloseCamera(true);
  EXPECT_EQ(zantoFailure, hal->InitCamera(StreamType_ColorAndDepth));
  EXPECT_EQ(zantoFailure, hal->InitCamera(static_cast<TStreamType>(7)));
}

// The order matters for each part: open, choose the stream, activate the configuration, start.
// Both streams then run side by side into one handler, and the samples are examined after the
// streams have been stopped.
TEST_F(MediaFoundationHalTest, DepthInfraredAndColourFramesStreamIntoTheStreamHandler) {
  ASSERT_EQ(zantoSuccess, hal->InitCamera());
  ASSERT_EQ(zantoSuccess, hal->SetColorStream(HW_YUY, Res_640x480, 60));
  ASSERT_EQ(zantoSuccess, hal->ActivateCurrentHwColorConfiguration());
  ASSERT_EQ(zantoSuccess, hal->SetDepthStream(HW_ZI, Res_640x480, 30));
  ASSERT_EQ(zantoSuccess, hal->ActivateCurrentHwDepthConfiguration());
  ASSERT_EQ(zantoSuccess, hal->StartColorStream());
  ASSERT_EQ(zantoSuccess, hal->StartDepthStream());
  // Waiting for five good samples from both parts gives the ordering check below something to
  // compare on each side.
  ASSERT_TRUE(
      handler->WaitFor([&] { return handler->Count(true) >= 5 && handler->Count(false) >= 5; }));
  EXPECT_EQ(zantoSuccess, hal->StopColorStream());
  EXPECT_EQ(zantoSuccess, hal->StopDepthStream());
  hal->CloseCamera(true);

  // The handler fills the sample list from the streaming side, so the list is read under the
  // handler's own mutex.
  std::lock_guard<std::mutex> lock(handler->mutex);
  uint64_t lastColor = 0, lastDepth = 0;
  for (const auto& s : handler->samples) {
    // Failed samples carry no usable size or time, so they are left out of the checks.
    if (s.status != zantoSuccess) continue;
    // YUY takes 2 bytes per pixel, which makes 614400 bytes for 640 by 480. HW_ZI takes 3 bytes
    // per pixel, which makes 921600.
    EXPECT_EQ(s.color ? 640 * 480 * 2 : 640 * 480 * 3, s.size);
    EXPECT_EQ(s.raw / 10, s.timeStamp);  // no wrap from a clock that starts at 0
    // Colour and depth arrive interleaved, so time stamps are compared within one part and not
    // across the two.
    uint64_t& last = s.color ? lastColor : lastDepth;
    EXPECT_GE(s.timeStamp, last);
    last = s.timeStamp;
  }
  // A value above zero also proves that at least one good sample of that part passed through the
  // loop.
  EXPECT_GT(lastColor, 0u);
  EXPECT_GT(lastDepth, 0u);
}

// The handler is given the camera mutex, so a frame delivery can be blocked on the very lock the
// closing call holds. If the release waited for such a delivery while keeping the mutex, neither
// side could go on and the test would hang here.
TEST_F(MediaFoundationHalTest,
       ReleasingAPartWhileTheStreamHandlerWaitsForTheCameraMutexDoesNotHang) {
  handler->cameraMutex = manager->GetCameraMutex(0);
  ASSERT_EQ(zantoSuccess, hal->InitCamera(StreamType_Depth));
  ASSERT_EQ(zantoSuccess, hal->SetDepthStream(HW_Z, Res_320x240, 60));
  ASSERT_EQ(zantoSuccess, hal->ActivateCurrentHwDepthConfiguration());
  ASSERT_EQ(zantoSuccess, hal->StartDepthStream());
  ASSERT_TRUE(handler->WaitFor([&] { return handler->Count(false) >= 3; }));
  // The release runs with the camera mutex held while frames keep arriving.
  EXPECT_EQ(zantoSuccess, hal->CloseCamera(StreamType_Depth, true));
  EXPECT_FALSE(hal->IsDepthOpen());
  // The handler forgets the mutex before the fixture is taken down, so it keeps no pointer into
  // the manager.
  handler->cameraMutex = nullptr;
}

// The fault is set for one failure on function 2. Opening, configuring and starting still succeed,
// because the failure surfaces later, through the sample callback, as an empty sample with its own
// status.
TEST_F(MediaFoundationHalTest, ADeviceThatFailsToStreamGivesOneEmptySampleWith1440) {
  videotest::SetVideoFault(camera, "start_error", 2, 1, 0);
  ASSERT_EQ(zantoSuccess, hal->InitCamera(StreamType_Depth));
  ASSERT_EQ(zantoSuccess, hal->SetDepthStream(HW_Z, Res_640x480, 60));
  ASSERT_EQ(zantoSuccess, hal->ActivateCurrentHwDepthConfiguration());
  ASSERT_EQ(zantoSuccess, hal->StartDepthStream());
  ASSERT_TRUE(handler->WaitFor([&] { return !handler->samples.empty(); }));
  // A reader that kept asking after the error would deliver further samples in these 50 ms, and
  // the count of one below would fail.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  std::lock_guard<std::mutex> lock(handler->mutex);
  ASSERT_EQ(1u, handler->samples.size());  // reading stopped
  EXPECT_EQ(zantoFailedToStartStreamLackOfHwResources, handler->samples[0].status);
  EXPECT_EQ(0, handler->samples[0].size);
}

TEST_F(MediaFoundationHalTest, ProfilesListTheVisibleFormatsWithinTheCapacity) {
  ASSERT_EQ(zantoSuccess, hal->InitCamera());
  const int count = hal->GetNumberOfCameraProfiles();
  // Four spare entries follow the counted ones, because the next call is made without a capacity
  // and the list must at least hold the count reported a moment ago.
  std::vector<TZANTOCameraProfile> list(static_cast<size_t>(count) + 4);
  ASSERT_EQ(zantoSuccess, hal->GetListOfCameraProfiles(list.data()));
  int color = 0;
  std::vector<int> relativeIrRates;
  for (int i = 0; i < count; ++i) {
    EXPECT_NE(ColorFormat_INV_RAW16, list[i].colorFormat);  // internal only
    EXPECT_LE(list[i].depthFormat, DepthFormat_Last);
    if (list[i].streamType == StreamType_Color) {
      ++color;
      // The n-th colour profile must sit at index n-1. The third one, for example, has color at 3
      // and needs i at 2, so a depth profile in front of it would make the difference non-zero.
      EXPECT_EQ(0, i - (color - 1));  // colour profiles first
    }
    if (list[i].depthFormat == DepthFormat_RelativeIR) relativeIrRates.push_back(list[i].fps);
  }
  EXPECT_EQ(15, color);
  // Listed at half the device rate: the camera's 60 and 120.
  EXPECT_EQ(std::vector<int>({30, 60}), relativeIrRates);

  // With the restricted abilities open, internal formats are listed too.
  handler->restricted = true;
  EXPECT_GT(hal->GetNumberOfCameraProfiles(), count);
  handler->restricted = false;

  // A list too small for the profiles is filled up to its capacity, never beyond.
  std::vector<TZANTOCameraProfile> small(4);
  // The sentinel occupies index 4, one past the capacity of 4 given below. Its frame rate of -7
  // survives only if the listing stops in time.
  TZANTOCameraProfile sentinel{};
  sentinel.fps = -7;
  small.push_back(sentinel);
  EXPECT_EQ(zantoBufferIsTooSmall, hal->GetListOfCameraProfiles(small.data(), 4));
  EXPECT_EQ(-7, small[4].fps);
  // The last permitted entry was written too: with 15 colour profiles at the front, index 3 has to
  // be a colour one.
  EXPECT_EQ(StreamType_Color, small[3].streamType);
}

// Colour gain goes to a control of the colour device, while the ZANTO_PROPERTY_MF values go to the
// depth extension unit. Both parts are opened first because each route needs its own device.
TEST_F(MediaFoundationHalTest, PropertiesAreRoutedToControlsAndExtensionUnits) {
  ASSERT_EQ(zantoSuccess, hal->InitCamera());
  // Values are truncated toward zero and not rounded: 63.9 is stored as 63, and -0.5 further down
  // becomes 0 and so is accepted.
  EXPECT_EQ(zantoSuccess, hal->SetProperty(ZANTO_PROPERTY_COLOR_GAIN, 63.9f));
  float value = 0;
  ASSERT_EQ(zantoSuccess, hal->QueryProperty(ZANTO_PROPERTY_COLOR_GAIN, value));
  EXPECT_EQ(63.0f, value);
  EXPECT_EQ(zantoSuccess, hal->SetProperty(ZANTO_PROPERTY_COLOR_GAIN, -0.5f));
  ASSERT_EQ(zantoSuccess, hal->QueryProperty(ZANTO_PROPERTY_COLOR_GAIN, value));
  EXPECT_EQ(0.0f, value);

  // The depth unit: laser power stored as 200 reads back as a signed byte.
  videotest::SetState(sim, camera, "xu.2.1", "200");
  // The stored byte 200 is above 127, so read as a signed byte it is 200 - 256 = -56.
  ASSERT_EQ(zantoSuccess, hal->QueryProperty(ZANTO_PROPERTY_MF_LASER_POWER, value));
  EXPECT_EQ(-56.0f, value);
  RangeF32 range{};
  float step = 0, def = 0;
  // The flag starts as true, so the false checked below must have been written by the call.
  bool autoCapable = true;
  ASSERT_EQ(zantoSuccess,
            hal->QueryPropertyInfo(ZANTO_PROPERTY_MF_LASER_POWER, range, step, def, autoCapable));
  EXPECT_EQ(0.0f, range.min);
  EXPECT_EQ(16.0f, range.max);
  EXPECT_EQ(16.0f, def);
  EXPECT_FALSE(autoCapable);

  // The 16-bit dynamic frame rate: within 0..1000 it is written, beyond it the unit refuses.
  EXPECT_EQ(zantoSuccess, hal->SetProperty(ZANTO_PROPERTY_MF_DYNAMIC_FPS, 300));
  ASSERT_EQ(zantoSuccess, hal->QueryProperty(ZANTO_PROPERTY_MF_DYNAMIC_FPS, value));
  EXPECT_EQ(300.0f, value);
  // This call goes straight to the extension unit and so shows the unit's own refusal. The HAL in
  // front of it can answer differently: for the power gear the unit says out of range and the HAL
  // says not supported.
  EXPECT_EQ(zantoPropertyNotInRange,
            hal->DepthExtension()->SetProperty(ZANTO_PROPERTY_MF_DYNAMIC_FPS, 1001));
  EXPECT_EQ(zantoPropertyNotInRange,
            hal->DepthExtension()->SetProperty(ZANTO_PROPERTY_MF_POWER_GEAR, 1));
  EXPECT_EQ(zantoPropertyNotInRange,
            hal->DepthExtension()->SetProperty(ZANTO_PROPERTY_DEPTH_FW_LAST_ERROR, 1));
  // NaN compares false with both limits, so a check for too small or too large alone would let it
  // through. The unit has to refuse it as out of range.
  EXPECT_EQ(zantoPropertyNotInRange,
            hal->DepthExtension()->SetProperty(ZANTO_PROPERTY_MF_LASER_POWER, std::nanf("")));
  EXPECT_EQ(zantoNotSupported, hal->SetProperty(ZANTO_PROPERTY_MF_POWER_GEAR, 1));

  // Power-line frequency of a generation-1.5 camera lives in the colour unit, without range check.
  EXPECT_EQ(zantoSuccess, hal->SetProperty(ZANTO_PROPERTY_COLOR_POWER_LINE_FREQUENCY, 3.7f));
  ASSERT_EQ(zantoSuccess, hal->QueryProperty(ZANTO_PROPERTY_COLOR_POWER_LINE_FREQUENCY, value));
  EXPECT_EQ(3.0f, value);
  // The number 206 has no route to any device or unit, so the query ends as not supported.
  EXPECT_EQ(zantoNotSupported, hal->QueryProperty(static_cast<Property>(206), value));
  hal->CloseCamera(true);
}

// No part is opened, so the query can be answered by the projection double alone. It serves a
// single property and refuses the rest, which is why the colour gain comes back as not supported.
TEST_F(MediaFoundationHalTest, ProjectionAnswersWhatNoDeviceServes) {
  video->projection = [](Property p, float& v) {
    if (p != ZANTO_PROPERTY_DEPTH_UNDISTORTED_FOCAL_LENGTH) return zantoNotSupported;
    v = 473.11f;
    return zantoSuccess;
  };
  float value = 0;
  EXPECT_EQ(zantoSuccess, hal->QueryProperty(ZANTO_PROPERTY_DEPTH_UNDISTORTED_FOCAL_LENGTH, value));
  EXPECT_FLOAT_EQ(473.11f, value);
  EXPECT_EQ(zantoNotSupported, hal->QueryProperty(ZANTO_PROPERTY_COLOR_GAIN, value));
}

// Setting the exposure triggers the depth delay update. The double fails with zantoFailure first
// and with zantoTimeOut the second time, so the returned status shows that the result of the retry
// is what the caller gets, and the count of 2 shows that no third try follows.
TEST_F(MediaFoundationHalTest, AFailedDelayUpdateIsRetriedOnce) {
  // A static can be used in the lambda without a capture. It is set to zero separately because its
  // initial value would not be restored if the test ran again in the same process.
  static int calls;
  calls = 0;
  video->depthDelay = [](int*) {
    ++calls;
    return calls == 1 ? zantoFailure : zantoTimeOut;
  };
  ASSERT_EQ(zantoSuccess, hal->InitCamera(StreamType_Color));
  EXPECT_EQ(zantoTimeOut, hal->SetProperty(ZANTO_PROPERTY_COLOR_EXPOSURE, -6));
  EXPECT_EQ(2, calls);
  EXPECT_EQ(zantoSuccess,
            hal->SetProperty(ZANTO_PROPERTY_COLOR_GAIN, 10));  // gain needs no delay update
  EXPECT_EQ(2, calls);
  hal->CloseCamera(true);
}

// Whether a property is supported is answered from its number, with no part open. The calls after
// that show what unopened parts return: plain failure for setting or starting a stream, and a
// status of its own for activating the colour configuration.
TEST_F(MediaFoundationHalTest, SupportedPropertiesAndUnopenedParts) {
  for (int p : {1, 11, 238, 5004, 5005, 5007, 5008, 5009, 5013, 5020})
    EXPECT_TRUE(hal->IsPropertySupported(static_cast<Property>(p))) << p;
  // These numbers lie beside or between supported ones, such as 5006 between 5005 and 5007, so a
  // simple range test would wrongly accept some of them.
  for (int p : {0, 12, 207, 5006, 5010})
    EXPECT_FALSE(hal->IsPropertySupported(static_cast<Property>(p))) << p;
  EXPECT_EQ(zantoFailure, hal->SetColorStream(HW_YUY, Res_640x480, 30));
  EXPECT_EQ(zantoCamActivateCurrentHwColorConfigurationFailed,
            hal->ActivateCurrentHwColorConfiguration());
  EXPECT_EQ(zantoFailure, hal->StartDepthStream());
  // The pass-through query reports that nothing is initialized before it would have to write
  // through the null pointer.
  EXPECT_EQ(zantoNotInitialized, hal->IsPassThroughMftConnected(nullptr));
  EXPECT_EQ(zantoPropertyNotAutoCapable, hal->SetPropertyAuto(ZANTO_PROPERTY_COLOR_GAIN, true, 0));
  EXPECT_EQ(zantoSuccess, hal->ReservedOperation1(1, 2));
  EXPECT_EQ(zantoNotImplemented,
            hal->EnableTimeStamp(true, false));  // no firmware revision to check
}

}  // namespace
