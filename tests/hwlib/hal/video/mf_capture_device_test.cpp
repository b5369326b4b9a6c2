// One capture device against the simulated camera: media-type matching per profile, the profile
// listing, the video controls with their retries, and the flush waits.
#include <thread>

#include "hwlib/hal/video/source_reader_callback.h"
#include "tests/hwlib/hal/video/video_fixture.h"
#include "tests/support/test_support.h"

using namespace Zanto;
using videotest::Eventually;

namespace {

// Creates capture devices directly on a HAL that has opened no part itself, so a test controls one
// device and reads the recorded profiles back from the HAL.
class MFCaptureDeviceTest : public videotest::VideoFixture {
 protected:
  void SetUp() override {
    VideoFixture::SetUp();
    MakeHal();
  }
  // The devices were built with a raw pointer to the HAL, so they are destroyed and released
  // before the base fixture is taken down.
  void TearDown() override {
    for (auto& d : devices) d->destroyDevice();
    devices.clear();
    VideoFixture::TearDown();
  }
  // Opens the colour or depth function, optionally under another friendly name, and keeps
  // ownership in devices. The returned pointer stays valid until TearDown, since growing the
  // vector moves the owning pointers and not the devices.
  MFDevice* Open(bool color, const char16_t* name = nullptr) {
    auto device = std::make_unique<MFDevice>(hal.get());
    // A copy is taken so that changing the name below does not alter the slot's own details.
    DeviceInfo info =
        color ? slot->m_deviceDetails->ColorDevice : slot->m_deviceDetails->DepthDevice;
    if (name) CopyBoundedText(info.FriendlyName, name, kDeviceTextChars);
    // A fatal assertion cannot be used in a function that returns a value, so a failed creation is
    // recorded here and the device is returned regardless.
    EXPECT_EQ(zantoSuccess, device->creatDevice(info));
    devices.push_back(std::move(device));
    return devices.back().get();
  }
  std::vector<std::unique_ptr<MFDevice>> devices;
};

// One stream request and the status it must give. A request expected to succeed is also checked
// against the profile the HAL recorded for it.
struct MatchCase {
  TCameraOutputType type;
  TSurfaceResolution resolution;
  int fps;
  TZANTO_STATUS expected;
};

class MediaTypeMatchTest : public MFCaptureDeviceTest,
                           public ::testing::WithParamInterface<MatchCase> {};

TEST_P(MediaTypeMatchTest, ARequestMatchesSubtypeSizeAndRate) {
  MFDevice* color = Open(true);
  const MatchCase& c = GetParam();
  *hal->ColorProfile() = HWProfile{};
  // The profile was reset just before, so the values compared below must come from this request.
  EXPECT_EQ(c.expected, color->setStream(c.type, c.resolution, c.fps));
  if (c.expected == zantoSuccess) {
    EXPECT_EQ(c.type, hal->ColorProfile()->outputType);  // an RGB request is recorded as requested
    EXPECT_EQ(c.resolution, hal->ColorProfile()->resolution);
    EXPECT_EQ(c.fps, hal->ColorProfile()->frameRate);
    // Activation is tried after a match, which shows that the device accepts the media type that
    // was picked and not merely that one was found.
    EXPECT_EQ(zantoSuccess, color->ActivateCurrentHwConfiguration());
  }
}

// A type with a rate range is offered at a single rate, the larger end. The 30 to 60 range
// therefore matches a request for 60 and refuses one for 30, and a range from 30000/1001, about
// 29.97, to 30 is matched by 30.
INSTANTIATE_TEST_SUITE_P(Requests, MediaTypeMatchTest,
                         ::testing::Values(MatchCase{HW_RGB24, Res_640x480, 60,
                                                     zantoSuccess},  // 30-60 range offered as 60
                                           MatchCase{HW_RGB24, Res_640x480, 30, zantoFailure},
                                           MatchCase{HW_YUY, Res_1280x720, 30,
                                                     zantoSuccess},  // 30000/1001-30 range gives 30
                                           MatchCase{HW_BGR32, Res_320x180, 60, zantoSuccess},
                                           MatchCase{HW_INV_RAW16, Res_1920x1080, 30, zantoSuccess},
                                           MatchCase{HW_Z, Res_640x480, 30, zantoFailure}),
                         [](const auto& info) {
                           return tstest::ReadableName(ToString(info.param.type)) + "_" +
                                  tstest::ReadableName(ToString(info.param.resolution)) + "_" +
                                  std::to_string(info.param.fps) + "Fps";
                         });  // a depth format on the colour device

// The same setStream call writes to the depth profile here, because the part is taken from the
// device and not from the requested format.
TEST_F(MFCaptureDeviceTest, DepthRequestsRecordTheDepthProfile) {
  MFDevice* depth = Open(false);
  EXPECT_EQ(zantoSuccess, depth->setStream(HW_ZI, Res_320x240, 60));
  EXPECT_EQ(HW_ZI, hal->DepthProfile()->outputType);
  EXPECT_EQ(zantoSuccess, depth->ActivateCurrentHwConfiguration());
}

// The friendly name decides which part a device is. With a foreign name the request still finds
// its media type, but there is no profile to record it in, and activation is refused with or
// without a preceding request.
TEST_F(MFCaptureDeviceTest, ADeviceOfNeitherNameCannotSetItsMediaType) {
  MFDevice* unknown = Open(false, u"Another Camera");
  EXPECT_EQ(zantoCanNotSetCurrentProfile, unknown->ActivateCurrentHwConfiguration());
  EXPECT_EQ(zantoSuccess, unknown->setStream(HW_Z, Res_640x480, 30));  // matched, recorded nowhere
}

// Profiles are walked by index until the call stops returning success, which is the end of the
// list. The camera offers the calibration type twice in a row, and the listing must show it once.
TEST_F(MFCaptureDeviceTest, TheProfileListingSkipsTheTypeAfterAMarkedOne) {
  MFDevice* depth = Open(false);
  std::vector<int> indices;
  int calibration = 0;
  for (int i = 0;; ++i) {
    TZANTOCameraProfile profile{};
    indices.push_back(i);
    // The index variable is handed to the call itself and then incremented, so the walk continues
    // from wherever the call left it.
    if (depth->GetNextCameraProfile(i, &profile) != zantoSuccess) break;
    if (profile.depthFormat == DepthFormat_Calibration) ++calibration;
  }
  EXPECT_EQ(1, calibration);  // the listed duplicate was skipped
  TZANTOCameraProfile first{};
  int index = 0;
  ASSERT_EQ(zantoSuccess, depth->GetNextCameraProfile(index, &first));
  // The first type can be listed as it is, so the index must still be 0 after the call.
  EXPECT_EQ(0, index);
  EXPECT_EQ(StreamType_Depth, first.streamType);
  EXPECT_EQ(DepthFormat_Z, first.depthFormat);
  EXPECT_EQ(Res_640x480, first.resolution);
  EXPECT_EQ(30, first.fps);
}

// Covers the plain value path first, then a short run of failures that the retries absorb, then a
// lasting failure that exhausts them, and finally the automatic mode of the white balance.
TEST_F(MFCaptureDeviceTest, VideoControlsTruncateAndRetryTransientFailures) {
  MFDevice* color = Open(true);
  EXPECT_EQ(zantoSuccess, color->SetProperty(ZANTO_PROPERTY_COLOR_GAIN, 63.9f));
  float value = 0;
  EXPECT_EQ(zantoSuccess, color->QueryProperty(ZANTO_PROPERTY_COLOR_GAIN, value));
  EXPECT_EQ(63.0f, value);

  videotest::SetVideoFault(camera, "uvc_fail", 0, 3, 9);  // gain fails three times
  EXPECT_EQ(zantoSuccess, color->QueryProperty(ZANTO_PROPERTY_COLOR_GAIN, value));
  // The query succeeded although three attempts failed, so at least a fourth attempt was made
  // within the same call.
  EXPECT_EQ(3, videotest::Counters(camera)["uvc_failures"]);

  // This time the fault does not run out, so the device uses up its kValueTries attempts and
  // returns the failure.
  videotest::SetVideoFault(camera, "uvc_fail", 0, -1, 9);
  EXPECT_EQ(zantoFailure, color->SetProperty(ZANTO_PROPERTY_COLOR_GAIN, 10));
  // The counter runs on from the earlier step, hence the 3 added to the tries of this call.
  EXPECT_EQ(3 + MFDevice::kValueTries, videotest::Counters(camera)["uvc_failures"]);
  videotest::ClearVideoFaults(camera);

  EXPECT_EQ(zantoSuccess, color->SetPropertyAuto(ZANTO_PROPERTY_COLOR_WHITE_BALANCE, true, 4000));
  bool isAuto = false;
  EXPECT_EQ(zantoSuccess,
            color->QueryPropertyAuto(ZANTO_PROPERTY_COLOR_WHITE_BALANCE, isAuto, value));
  EXPECT_TRUE(isAuto);
  RangeF32 range{};
  float step = 0, def = 0;
  // The flag starts as false here, so the true expected below must have been written by the call.
  bool autoCapable = false;
  EXPECT_EQ(zantoSuccess, color->QueryPropertyInfo(ZANTO_PROPERTY_COLOR_WHITE_BALANCE, range, step,
                                                   def, autoCapable));
  EXPECT_EQ(2800.0f, range.min);
  EXPECT_EQ(10.0f, step);
  EXPECT_TRUE(autoCapable);
}

// The refusals differ by reason. On the colour device the power-line value is not implemented but
// its automatic mode is not supported, and an extension-unit property such as the laser power is
// not supported. A depth device has no video controls, so a colour property is unavailable there.
TEST_F(MFCaptureDeviceTest, PowerLineFrequencyIsNotAVideoControlOfGeneration15) {
  MFDevice* color = Open(true);
  float value = 0;
  bool isAuto = false;
  EXPECT_EQ(zantoNotImplemented,
            color->QueryProperty(ZANTO_PROPERTY_COLOR_POWER_LINE_FREQUENCY, value));
  EXPECT_EQ(zantoNotSupported,
            color->QueryPropertyAuto(ZANTO_PROPERTY_COLOR_POWER_LINE_FREQUENCY, isAuto, value));
  EXPECT_EQ(zantoNotSupported, color->QueryProperty(ZANTO_PROPERTY_MF_LASER_POWER, value));
  MFDevice* depth = Open(false);
  EXPECT_EQ(zantoItemUnAvailable, depth->QueryProperty(ZANTO_PROPERTY_COLOR_GAIN, value));
  RangeF32 range{};
  float step = 0, def = 0;
  bool autoCapable = false;
  EXPECT_EQ(zantoItemUnAvailable,
            depth->QueryPropertyInfo(ZANTO_PROPERTY_COLOR_GAIN, range, step, def, autoCapable));
}

// Runs the device tests against a camera of the older generation, chosen by its product id.
class Generation10DeviceTest : public MFCaptureDeviceTest {
 protected:
  uint16_t ProductId() const override { return 0x0A66; }
};

// The same property that a generation-1.5 colour device refuses is written, read back and
// described here, and it reports itself as capable of automatic mode.
TEST_F(Generation10DeviceTest, PowerLineFrequencyIsAProcessingAmplifierControl) {
  MFDevice* color = Open(true);
  EXPECT_EQ(zantoSuccess, color->SetProperty(ZANTO_PROPERTY_COLOR_POWER_LINE_FREQUENCY, 2));
  float value = 0;
  EXPECT_EQ(zantoSuccess, color->QueryProperty(ZANTO_PROPERTY_COLOR_POWER_LINE_FREQUENCY, value));
  EXPECT_EQ(2.0f, value);
  RangeF32 range{};
  float step = 0, def = 0;
  bool autoCapable = false;
  EXPECT_EQ(zantoSuccess, color->QueryPropertyInfo(ZANTO_PROPERTY_COLOR_POWER_LINE_FREQUENCY, range,
                                                   step, def, autoCapable));
  EXPECT_TRUE(autoCapable);
}

// The frame before the unplug proves that reading was under way, and the failed frame after it
// proves that the reader has noticed the removal. Only then is the flush tried, so it meets a
// device already known to be gone.
TEST_F(MFCaptureDeviceTest, AFlushOfARemovedDeviceCompletesAtOnce) {
  MFDevice* depth = Open(false);
  ASSERT_EQ(zantoSuccess, depth->setStream(HW_Z, Res_640x480, 30));
  ASSERT_EQ(zantoSuccess, depth->ActivateCurrentHwConfiguration());
  ASSERT_EQ(zantoSuccess, depth->startStream());
  ASSERT_TRUE(handler->WaitFor([&] { return handler->Count(false) >= 1; }));
  sim.Unplug(camera);
  ASSERT_TRUE(handler->WaitFor([&] { return handler->Count(false, zantoFrameFailure) >= 1; }));

  // No time passes on the clock: the flush of a removed device needs none.
  tstest::TestClockScope clock;
  // The test clock is not advanced, so a flush that waited for time to pass would block here.
  EXPECT_EQ(zantoSuccess, depth->FlushAndWait());
}

// One read is made to hang so that the flush cannot complete by itself, which leaves the time
// limit as the way out. The caller gets zantoTimeOut instead of being blocked for good.
TEST_F(MFCaptureDeviceTest, AFlushOfAHungDeviceIsGivenUpAfterTheLimit) {
  MFDevice* depth = Open(false);
  ASSERT_EQ(zantoSuccess, depth->setStream(HW_Z, Res_640x480, 30));
  ASSERT_EQ(zantoSuccess, depth->ActivateCurrentHwConfiguration());
  ASSERT_EQ(zantoSuccess, depth->startStream());
  ASSERT_TRUE(handler->WaitFor([&] { return handler->Count(false) >= 1; }));
  videotest::SetVideoFault(camera, "read_hang", camsim::kInterfaceDepth, 1, 0);
  // The flush must start while a read is stuck, so the test waits until the camera has counted the
  // hang.
  ASSERT_TRUE(Eventually([&] { return videotest::Counters(camera)["read_hangs"] == 1; }));

  // The test clock is installed after the waits that need real frames, and from here on the flush
  // limit passes when the test says so.
  tstest::TestClockScope clock;
  TZANTO_STATUS status = zantoSuccess;
  // FlushAndWait blocks its caller until the clock moves, so it runs on a thread of its own while
  // this one advances the clock.
  std::thread closer([&] { status = depth->FlushAndWait(); });
  // The clock may be moved only once the flush is waiting on it. Advanced earlier, the time would
  // be spent before the wait began, and the join below could block.
  ASSERT_TRUE(clock.WaitForPendingWaits(1));
  clock.Advance(MFDevice::kFlushLimitMs);
  closer.join();
  EXPECT_EQ(zantoTimeOut, status);
  // The fault is lifted before the fixture destroys the device.
  videotest::ClearVideoFaults(camera);
}

// The ordinary case, on the real clock: the stream has delivered frames and is stopped, and the
// flush then ends with success because the reader reports its completion.
TEST_F(MFCaptureDeviceTest, AFlushCompletesThroughTheCallback) {
  MFDevice* color = Open(true);
  ASSERT_EQ(zantoSuccess, color->setStream(HW_YUY, Res_320x240, 60));
  ASSERT_EQ(zantoSuccess, color->ActivateCurrentHwConfiguration());
  ASSERT_EQ(zantoSuccess, color->startStream());
  ASSERT_TRUE(handler->WaitFor([&] { return handler->Count(true) >= 2; }));
  EXPECT_EQ(zantoSuccess, color->stopStream());
  EXPECT_EQ(zantoSuccess, color->FlushAndWait());
}

// The Windows 7 path is forced by the test switch, and both connected flags are cleared so that
// the camera counts as disconnected. Unlike the hung device, this one must end in success even
// when the wait runs its full second.
TEST_F(MFCaptureDeviceTest, ADisconnectedCameraOfWindows7WaitsOneSecondAtMost) {
  MFDevice* depth = Open(false);
  depth->SetWindows7ForTesting(true);
  slot->m_deviceDetails->ColorConnected = false;
  slot->m_deviceDetails->DepthConnected = false;
  sim.Unplug(camera);
  tstest::TestClockScope clock;
  TZANTO_STATUS status = zantoFailure;
  std::thread closer([&] { status = depth->FlushAndWait(); });
  // A flush of an idle reader completes at once; either way the call returns within 1 s.
  for (int i = 0; i < 50 && clock.clock().PendingWaits() == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  // Time is moved only if the flush is really waiting. If it finished on its own there is nothing
  // to release, and the join returns either way.
  if (clock.clock().PendingWaits() > 0) clock.Advance(1000);
  // After the join the thread's write to status is complete and can be read without a lock.
  closer.join();
  EXPECT_EQ(zantoSuccess, status);
}

}  // namespace

namespace {

// A device that cannot be made keeps none of the media objects it made on the way.
TEST_F(MFCaptureDeviceTest, AFailedCreationLeavesNoMediaObjectBehind) {
  // The details are copied while the camera is still plugged in, so the creation below fails for
  // want of the device and not for want of its description.
  Zanto::DeviceInfo info = slot->m_deviceDetails->DepthDevice;
  sim.Unplug(camera);
  // The device is a local and not made with Open, which would record the expected failure as an
  // error.
  MFDevice device(hal.get());
  device.SetDeviceInfo(info);
  EXPECT_EQ(zantoCamcreatDevice, device.creatDevice(info));  // after the callback was made
  EXPECT_EQ(nullptr, device.reader());
  EXPECT_EQ(nullptr, device.mediaSource());
  EXPECT_EQ(nullptr, device.callback());
  // Without a reader there is nothing to start, and the call must say so instead of using the null
  // pointer.
  EXPECT_EQ(zantoFailure, device.startStream());
}

}  // namespace
