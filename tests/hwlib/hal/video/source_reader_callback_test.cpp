// Frame-rate choice, subtype mapping, time stamps and the source reader callback's handling of
// samples, read errors and overlapping calls, with a reader double in place of Media Foundation's.
#include <thread>

#include "hwlib/hal/video/source_reader_callback.h"
#include "platform/com/objbase.h"
#include "tests/hwlib/hal/video/doubles/reader_double.h"
#include "tests/hwlib/hal/video/video_fixture.h"
#include "tests/support/test_support.h"

using namespace Zanto;
using platform::ComPtr;
using videotest::Eventually;

namespace {

// One frame-rate range as two fractions, with the whole number of frames per second expected from
// it.
struct RateCase {
  UINT32 minNum, minDen, maxNum, maxDen;
  unsigned expected;
};

class FrameRateTest : public ::testing::TestWithParam<RateCase> {};

TEST_P(FrameRateTest, TheLargerEndOfTheRangeWins) {
  const RateCase& c = GetParam();
  EXPECT_EQ(c.expected, MFDevice::ChooseFrameRate(c.minNum, c.minDen, c.maxNum, c.maxDen));
}

// Of 30/1 and 30000/1001, about 29.97, the larger is 30, whichever end it stands at, and a
// reversed range of 60 to 30 still gives 60. A zero denominator at either end makes the result 0,
// even if the other end is a valid 60.
INSTANTIATE_TEST_SUITE_P(Ranges, FrameRateTest,
                         ::testing::Values(RateCase{30, 1, 60, 1, 60},
                                           RateCase{30, 1, 30000, 1001, 30},
                                           RateCase{30000, 1001, 30, 1, 30},
                                           RateCase{60, 1, 30, 1, 60}, RateCase{0, 0, 60, 1, 0},
                                           RateCase{30, 1, 60, 0, 0}, RateCase{15, 1, 15, 1, 15}),
                         [](const auto& info) {
                           const auto& r = info.param;
                           return "From" + std::to_string(r.minNum) + "Over" +
                                  std::to_string(r.minDen) + "_To" + std::to_string(r.maxNum) +
                                  "Over" + std::to_string(r.maxDen);
                         });

// Looks up the subtype of a camera format in the table and turns it back into a depth format and
// an intensity addition. Formats with infrared added, such as HW_ZI, share the depth format of the
// plain one and differ in the intensity.
TEST(MediaSubtypeTest, DepthFormatsOfTheCameraSubtypes) {
  auto table = MakeMediaSubtypeTable();
  EXPECT_EQ(16u, table.size());
  struct Case {
    TCameraOutputType type;
    TDepthFormat format;
    TIntensityAdditionType intensity;
  };
  const Case cases[] = {
      {HW_Z, DepthFormat_Z, IntensityAddition_None},
      {HW_ZI, DepthFormat_Z, IntensityAddition_8BPP_UINT8},
      {HW_R, DepthFormat_R, IntensityAddition_None},
      {HW_RI, DepthFormat_R, IntensityAddition_8BPP_UINT8},
      {HW_RelativeIR, DepthFormat_RelativeIR, IntensityAddition_None},
      {HW_IntensityOnly10BPP, DepthFormat_HighFPSIntensity8bpp, IntensityAddition_None},
      {HW_IntensityOnly, DepthFormat_None,
       IntensityAddition_None},  // ZNVI with tail A has no depth format
      {HW_CALIBRATION, DepthFormat_Calibration, IntensityAddition_None},
      {HW_RAW_UINT16, DepthFormat_RawUint16, IntensityAddition_None},
      {HW_IRPACKEDRAW_12BPPDATA_UINT16, DepthFormat_IRPackedRaw12bpp, IntensityAddition_None},
      {HW_ZV40, DepthFormat_ZV40, IntensityAddition_None},
      {HW_YUY, DepthFormat_None, IntensityAddition_None},
  };
  for (const Case& c : cases) {
    // Both outputs start with values that no row expects in that pairing, so the function must
    // write both, even for a colour subtype such as HW_YUY that has no depth format.
    TDepthFormat format = DepthFormat_Last;
    TIntensityAdditionType intensity = IntensityAddition_8BPP_UINT8;
    MFDevice::MediaSubtypeToDepthFormat(table.at(c.type), format, intensity);
    EXPECT_EQ(c.format, format) << ToString(c.type);
    EXPECT_EQ(c.intensity, intensity) << ToString(c.type);
  }
  EXPECT_EQ(0x32595559u, table.at(HW_YUY).Data1);
}

using videotest::FrameWithClock;
using videotest::ReaderDouble;

// Drives the callback by hand. The reader double counts the requests for further samples, and the
// stream handler records what is passed on, so a test sees both effects of one OnReadSample call
// without a running stream.
class SourceReaderCallbackTest : public videotest::VideoFixture {
 protected:
  void SetUp() override {
    VideoFixture::SetUp();
    MakeHal();
    // Attach takes over the reference the new object starts with, so no extra one is left to
    // release.
    reader = ComPtr<ReaderDouble>::Attach(new ReaderDouble);
    device = std::make_unique<MFDevice>(hal.get());
    Zanto::DeviceInfo info = slot->m_deviceDetails->DepthDevice;
    // The order is fixed: the callback takes its part from the device details when it is made, so
    // the details come before the reader, and the sink can be bound once the callback exists.
    device->SetDeviceInfo(info);
    device->AttachReaderForTesting(reader.Get());
    device->callback()->BindStreamSink(handler);  // what startStream does
  }
  void TearDown() override {
    device->destroyDevice();
    device.reset();
    VideoFixture::TearDown();
  }
  // Hands one frame to the callback on the calling thread, so its effects can be checked when it
  // returns. The reader's own time argument is 0, so the time stamps under test can come from the
  // clock inside the frame.
  HRESULT Deliver(uint32_t clock, DWORD bytes = 64) {
    auto sample = FrameWithClock(clock, bytes);
    return device->callback()->OnReadSample(S_OK, 0, 0, 0, sample.Get());
  }

  ComPtr<ReaderDouble> reader;
  std::unique_ptr<MFDevice> device;
};

// A clock lower than the one before counts as a wrap of the 32-bit counter. After 0xFFFFFFF0, the
// value 0x10 stands for 4294967296 + 16 = 4294967312, which divided by ten gives 429496731. The
// raw value is passed on without this extension.
TEST_F(SourceReaderCallbackTest, TimeStampsAreTheUnwrappedClockDividedByTen) {
  struct Step {
    uint32_t raw;
    uint64_t timeStamp;
  };
  const Step steps[] = {{25, 2}, {40, 4}, {0xFFFFFFF0u, 429496728}, {0x10, 429496731}};
  for (const Step& s : steps) EXPECT_EQ(S_OK, Deliver(s.raw));
  ASSERT_EQ(4u, handler->samples.size());
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(steps[i].timeStamp, handler->samples[i].timeStamp) << i;
    EXPECT_EQ(steps[i].raw, handler->samples[i].raw) << i;
    EXPECT_FALSE(handler->samples[i].color);
    EXPECT_EQ(64, handler->samples[i].size);
  }
  EXPECT_EQ(4, reader->reads.load());  // each sample asked for the next one
}

// A drop from 5000 to 100 would look like a wrap if the old clock were remembered. After the reset
// the second frame starts afresh and gives 100 / 10 = 10.
TEST_F(SourceReaderCallbackTest, ARestartedStreamCountsNoWrapAround) {
  Deliver(5000);
  device->callback()->ResetTimeStamps();  // what startStream and stopStream do
  Deliver(100);
  ASSERT_EQ(2u, handler->samples.size());
  EXPECT_EQ(10u, handler->samples[1].timeStamp);
}

// Three bytes cannot hold the 32-bit clock, so it must not be read from the buffer. The frame is
// still handed on, with size 0, raw 0 and a failure status, and the callback itself returns S_OK.
TEST_F(SourceReaderCallbackTest, ASampleShorterThanTheClockIsAnEmptyFailedFrame) {
  EXPECT_EQ(S_OK, Deliver(7, 3));
  ASSERT_EQ(1u, handler->samples.size());
  EXPECT_EQ(0, handler->samples[0].size);
  EXPECT_EQ(zantoFrameFailure, handler->samples[0].status);
  EXPECT_EQ(0u, handler->samples[0].raw);
}

// A result code given to the callback and the status the stream handler must see for it.
struct ErrorCase {
  HRESULT hr;
  TZANTO_STATUS status;
};
class ReadErrorTest : public SourceReaderCallbackTest,
                      public ::testing::WithParamInterface<ErrorCase> {};

// The error flag decides, not the result code: with S_OK and the flag set, an empty sample is
// still delivered and no further sample is requested. The callback returns S_OK in these cases.
TEST_P(ReadErrorTest, AReadErrorIsAnEmptySampleAndReadingStops) {
  EXPECT_EQ(S_OK, device->callback()->OnReadSample(GetParam().hr, 0, MF_SOURCE_READERF_ERROR, 0,
                                                   nullptr));
  ASSERT_EQ(1u, handler->samples.size());
  EXPECT_EQ(GetParam().status, handler->samples[0].status);
  EXPECT_EQ(0, handler->samples[0].size);
  EXPECT_EQ(0, reader->reads.load());
}

INSTANTIATE_TEST_SUITE_P(Statuses, ReadErrorTest,
                         ::testing::Values(ErrorCase{MF_E_HW_MFT_FAILED_START_STREAMING,
                                                     zantoFailedToStartStreamLackOfHwResources},
                                           ErrorCase{E_FAIL, zantoFrameFailure},
                                           ErrorCase{S_OK, zantoSuccess}),
                         [](const auto& info) {
                           // The prefix of 7 characters, 8 hexadecimal digits and the terminator
                           // take 16 of the 24 bytes.
                           char hr[24];
                           std::snprintf(hr, sizeof hr, "Hresult%08X",
                                         static_cast<unsigned>(info.param.hr));
                           return std::string(hr);
                         });

// The end of the stream is not an error here. It carries no sample to hand on, but the next
// request keeps the reading alive.
TEST_F(SourceReaderCallbackTest, EndOfStreamAsksForMoreAndDeliversNothing) {
  EXPECT_EQ(S_OK,
            device->callback()->OnReadSample(S_OK, 0, MF_SOURCE_READERF_ENDOFSTREAM, 0, nullptr));
  EXPECT_EQ(1, reader->reads.load());
  EXPECT_TRUE(handler->samples.empty());
}

// The next sample is requested before the current one is handed on, so when the reader refuses the
// request the current sample is not delivered either.
TEST_F(SourceReaderCallbackTest, ARefusedNextRequestLosesTheSample) {
  reader->readResult = E_FAIL;
  EXPECT_EQ(zantoFailure, Deliver(1));
  EXPECT_TRUE(handler->samples.empty());
}

// Two calls may be in progress at once, one inside the stream handler and one queued behind it. A
// third is turned away at once with a failure and counted by the handler as a dropped depth frame.
TEST_F(SourceReaderCallbackTest, AThirdOverlappingCallIsDroppedAndCounted) {
  // The closed gate holds the first delivery inside the handler, which keeps the overlap in place
  // for as long as the test needs it.
  handler->gateClosed = true;
  std::thread first([&] { Deliver(100); });
  ASSERT_TRUE(handler->WaitFor([&] { return handler->entered == 1; }));
  std::thread second([&] { Deliver(200); });
  // The second call does not enter the handler, so its arrival is seen from the callback's own
  // count of calls in progress.
  ASSERT_TRUE(Eventually([&] { return device->callback()->inFlight() == 2; }));
  EXPECT_EQ(zantoFailure, Deliver(300));
  EXPECT_EQ(1, handler->droppedDepth.load());
  // The gate has to open before the joins, because both threads are held up until it does.
  handler->OpenGate();
  first.join();
  second.join();
  ASSERT_EQ(2u, handler->samples.size());
  EXPECT_EQ(3, reader->reads.load());  // the dropped call still asked for the next sample
  // The count must return to zero, or later frames would be dropped as overlapping.
  EXPECT_EQ(0, device->callback()->inFlight());
}

// A foreign friendly name leaves the callback without a part. It still accepts samples and asks
// for more, so reading goes on, but it has no stream to deliver them to.
TEST_F(SourceReaderCallbackTest, ADeviceOfNeitherNameAsksForSamplesButHandsNothingOn) {
  // The part is the device's when its callback is made.
  device->destroyDevice();
  device = std::make_unique<MFDevice>(hal.get());
  Zanto::DeviceInfo info{};
  Zanto::CopyBoundedText(info.FriendlyName, u"Some Other Camera", Zanto::kDeviceTextChars);
  device->SetDeviceInfo(info);
  device->AttachReaderForTesting(reader.Get());
  device->callback()->BindStreamSink(handler);
  EXPECT_EQ(CamType_NoneOrError, device->callback()->part());
  EXPECT_EQ(S_OK, Deliver(1));
  EXPECT_EQ(1, reader->reads.load());
  EXPECT_TRUE(handler->samples.empty());
}

// A sample can still arrive after the device has let go of its callback. Once detached, the
// callback refuses it, although the sink is still bound.
TEST_F(SourceReaderCallbackTest, AReleasedDeviceHandsNothingOn) {
  device->callback()->DetachDevice();
  EXPECT_EQ(zantoFailure, Deliver(1));
  EXPECT_TRUE(handler->samples.empty());
}

}  // namespace
