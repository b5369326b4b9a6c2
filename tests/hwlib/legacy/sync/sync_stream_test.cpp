// The synchronised stream: the ten-slot basket, each ordered depth frame delivered with the
// nearest colour frame (within a second, never older than the last one used), its failures and
// drops, the basket rate on a test clock, and the two reader threads sharing the slots.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "hwlib/legacy/processors/processor_factory.h"
#include "hwlib/legacy/sync/sync_stream.h"
#include "tests/hwlib/legacy/sync/sync_fixture.h"
#include "tests/support/test_support.h"
#include "tests/hwlib/hal/video/test_samples.h"

namespace {

using namespace Zanto;
using namespace legacysync;

constexpr int kW = 320, kH = 240;
constexpr size_t kPixels = size_t{kW} * kH;
// Both frames take two bytes per pixel, 153600 bytes, so a slot sized for the larger one fits
// either.
constexpr size_t kColorBytes = 2 * kPixels;
constexpr size_t kDepthBytes = 2 * kPixels;

// A chain of one processor that records the colour frame it was given (the pair's colour part).
class RecordingProcessor : public SurfaceProcessor {
 public:
  RecordingProcessor() : SurfaceProcessor(0) {}
  // Copies both planes even when status says the chain fails, so a failure is reported after the
  // pixels were written. The tear check samples one byte in 97, which is 1584 of the 153600, and
  // relies on Colour filling a frame with a single value.
  TZANTO_STATUS ProcessFrame(const SurfaceFrame& frame, TZANTOStreamWrapper* w) override {
    lastColorBuffer = frame.color.buffer;
    lastColorTimeStamp = frame.color.timeStamp;
    const unsigned char* depth = frame.depth.data;
    const unsigned char* color = frame.color.data;
    lastColorByte = color[kColorBytes / 2];
    // Every byte of a colour frame carries its number: one that differs is a torn frame.
    for (size_t i = 0; i < kColorBytes; i += 97)
      if (color[i] != color[0]) torn = true;
    std::memcpy(w->depthImage, depth, kDepthBytes);
    std::memcpy(w->colorImage, color, kColorBytes);
    return status;
  }
  // Static because the factory creates the processor inside the stream, out of a test's reach.
  // SetUp resets status and torn but not these last-seen values, so they mean something only after
  // a frame has been processed in the same test.
  static inline IMFMediaBuffer* lastColorBuffer = nullptr;
  static inline uint64_t lastColorTimeStamp = 0;
  static inline int lastColorByte = -1;
  static inline std::atomic<bool> torn{false};
  static inline TZANTO_STATUS status = zantoSuccess;
};

class RecordingFactory : public SurfaceProcessorFactory {
 public:
  TZANTO_STATUS BuildChain(CompositeSurfaceProcessor& chain, const TZANTOStreamProfile&, int,
                           void* userData) override {
    EXPECT_EQ(userData, nullptr);
    return chain.AddSurfaceProcessor(std::make_unique<RecordingProcessor>());
  }
};

// Values are copied at delivery because the wrapper can be released and filled again before the
// test looks at them, as in the two-thread test.
struct Delivered {
  TZANTOStreamWrapper* wrapper;
  TZANTO_STATUS status;
  int64_t depthTimeStamp;
  int64_t colorTimeStamp;
  int64_t colorBufferId;
  int64_t frameNumber;
  int basketFps;
  int colorByte;
};
std::vector<Delivered>& Deliveries() {
  static std::vector<Delivered> d;
  return d;
}
// Reads a byte from the middle of the colour image to identify the frame, or stores -1 when the
// wrapper comes without a colour image.
void Collect(TZANTOStreamWrapper* w) {
  Deliveries().push_back({w, w->status, w->depthTimeStamp, w->colorTimeStamp, w->colorBufferId,
                          w->frameNumber, w->basketFps,
                          w->colorImage ? int{w->colorImage[kColorBytes / 2]} : -1});
}

class Sync : public ::testing::Test {
 protected:
  void SetUp() override {
    Deliveries().clear();
    RecordingProcessor::status = zantoSuccess;
    RecordingProcessor::torn = false;
  }
  // SyncStream allocates in its constructor, so the result is read from allocationStatus. The
  // camera and the default factory are fixture members and outlive the pointer a test holds; a
  // factory passed in has to do the same.
  std::unique_ptr<SyncStream> Make(SurfaceProcessorFactory* f = nullptr) {
    TZANTOStreamProfile p{};
    p.streamType = StreamType_ColorAndDepth;
    p.depthResolution = p.colorResolution = Res_320x240;
    p.fps = 30;
    p.depthFormat = DepthFormat_Z;
    p.colorFormat = ColorFormat_YUY2;
    StreamSetup s;
    s.imageCallback = Collect;
    s.profile = p;
    s.handle = 3;
    s.processors = f ? f : &factory;
    auto stream = std::make_unique<SyncStream>(s, camera);
    EXPECT_EQ(stream->allocationStatus(), zantoSuccess);
    return stream;
  }
  // Colour frame `n` (every byte n) at a stamp; the stamp as the basket holds it.
  TZANTO_STATUS Colour(SyncStream& s, int n, uint64_t stamp) {
    // Buffer number 1000 + n and the fill byte both identify the frame afterwards. The vector is
    // gone when the call returns, so a later match depends on the basket having copied the bytes.
    std::vector<unsigned char> frame(kColorBytes, static_cast<unsigned char>(n));
    return s.OnColorImage(tstest::RawSample(frame.data(), static_cast<int64_t>(frame.size()),
                                            1000 + n, stamp, zantoSuccess));
  }
  TZANTO_STATUS Depth(SyncStream& s, uint64_t stamp, size_t bytes = kDepthBytes) {
    std::vector<unsigned char> frame(bytes, 0x44);
    return s.OnDepthImage(tstest::RawSample(frame.data(), static_cast<int64_t>(frame.size()), 77,
                                            stamp, zantoSuccess));
  }
  // The corrector's placing of a stamp with no corrections (wrap count 10).
  static uint64_t Placed(uint64_t stamp) {
    // The camera clock runs at ten times the stamp and wraps at 32 bits. For stamp 1000000 this
    // gives (10 x 4294967296 + 10000000) / 10 = 4295967296, which is the stamp plus 2^32 as long
    // as ten times the stamp stays below 2^32.
    return ((uint64_t{10} << 32) + static_cast<uint32_t>(stamp * 10)) / 10;
  }

  tstest::TestClockScope clock;
  // The matching scenarios switch the corrections off by marking a part in use.
  FakeCamera camera;
  RecordingFactory factory;
};

TEST_F(Sync, TheBasketHoldsTenSlotsOfTheLargerFrame) {
  camera.inUse[0] = true;
  auto s = Make();
  EXPECT_EQ(s->slotBytes(), kColorBytes);
  EXPECT_EQ(s->wrapperCount(), kStreamPoolSize);
  EXPECT_TRUE(s->healthy());
  EXPECT_EQ(s->filledSlots(), 0);
}

TEST_F(Sync, ASecondAllocationKeepsTheBasketAsItIs) {
  camera.inUse[0] = true;
  auto s = Make();
  ASSERT_EQ(Colour(*s, 1, 1000000), zantoSuccess);
  // Make has already allocated once. The repeated call reports success without clearing the stored
  // frame or adding wrappers.
  EXPECT_EQ(s->AllocateStreamWrapperMemory(), zantoSuccess);
  EXPECT_EQ(s->filledSlots(), 1);
  EXPECT_EQ(s->wrapperCount(), kStreamPoolSize);
}

TEST_F(Sync, TheBasketKeepsTheLastTenColourFrames) {
  camera.inUse[0] = true;
  auto s = Make();
  for (int n = 1; n <= 12; ++n) ASSERT_EQ(Colour(*s, n, 1000000ull * n), zantoSuccess);
  EXPECT_EQ(s->filledSlots(), 10);
  // Frames 1 and 2 were overwritten: a depth frame at frame 1's stamp gets frame 3.
  s->AddFrameRequest();
  // Frame 3 at 3000000 is the nearest one left, 2000000 units or 0.2 s away, which is inside the
  // one-second limit.
  ASSERT_EQ(Depth(*s, 1000000), zantoSuccess);
  ASSERT_EQ(Deliveries().size(), 1u);
  EXPECT_EQ(Deliveries()[0].colorByte, 3);
}

TEST_F(Sync, AnUnorderedDepthFrameIsIgnoredAndCounted) {
  camera.inUse[0] = true;
  auto s = Make();
  ASSERT_EQ(Colour(*s, 1, 1000000), zantoSuccess);
  EXPECT_EQ(Depth(*s, 1000000), zantoSuccess);
  EXPECT_TRUE(Deliveries().empty());
  EXPECT_EQ(s->frameCounter(), 1);
  EXPECT_EQ(s->filledSlots(), 1);
}

TEST_F(Sync, AnOrderedDepthFrameGoesOutWithTheNearestColourFrame) {
  camera.inUse[0] = true;
  auto s = Make();
  for (int n = 1; n <= 5; ++n) ASSERT_EQ(Colour(*s, n, 333333ull * n), zantoSuccess);
  s->AddFrameRequest();
  // The depth stamp is 1099999. Frame 3 at 999999 is 100000 away and frame 4 at 1333332 is 233333
  // away, so frame 3 wins.
  ASSERT_EQ(Depth(*s, 333333 * 3 + 100000), zantoSuccess);
  ASSERT_EQ(Deliveries().size(), 1u);
  const Delivered& d = Deliveries()[0];
  EXPECT_EQ(d.status, zantoSuccess);
  EXPECT_EQ(d.colorByte, 3);
  EXPECT_EQ(d.colorBufferId, 1003);
  EXPECT_EQ(d.depthTimeStamp, static_cast<int64_t>(Placed(333333 * 3 + 100000)));
  EXPECT_EQ(d.colorTimeStamp, static_cast<int64_t>(Placed(333333 * 3)));
  EXPECT_EQ(d.frameNumber, 1);
  EXPECT_EQ(d.wrapper->streamHandle, 3);
  EXPECT_EQ(d.wrapper->depthBufferId, 77);
  EXPECT_EQ(d.wrapper->depthImage[0], 0x44);
  // The colour part is the matched frame, with its buffer and stamp.
  EXPECT_EQ(RecordingProcessor::lastColorBuffer, tstest::BufferNamed(1003));
  EXPECT_EQ(RecordingProcessor::lastColorTimeStamp, static_cast<uint64_t>(d.colorTimeStamp));
  EXPECT_NE(d.wrapper->nextWrapper, nullptr);
  // The colour frame was used: emptied, and free for the writer.
  EXPECT_EQ(s->filledSlots(), 4);
  EXPECT_EQ(s->takenSlots(), 0);
  EXPECT_EQ(s->pendingRequests(), 0);
}

TEST_F(Sync, OfEqualDistancesTheFirstSlotWins) {
  camera.inUse[0] = true;
  auto s = Make();
  ASSERT_EQ(Colour(*s, 1, 1000000), zantoSuccess);
  ASSERT_EQ(Colour(*s, 2, 1200000), zantoSuccess);
  s->AddFrameRequest();
  // Both colour frames are 100000 away; the second would have to be strictly nearer to replace the
  // first.
  ASSERT_EQ(Depth(*s, 1100000), zantoSuccess);
  EXPECT_EQ(Deliveries()[0].colorByte, 1);
}

TEST_F(Sync, AColourFrameOlderThanTheLastOneUsedIsRefusedAndTheOrderStays) {
  camera.inUse[0] = true;
  auto s = Make();
  ASSERT_EQ(Colour(*s, 1, 1000000), zantoSuccess);
  ASSERT_EQ(Colour(*s, 2, 2000000), zantoSuccess);
  s->AddFrameRequest();
  ASSERT_EQ(Depth(*s, 2000000), zantoSuccess);
  EXPECT_EQ(Deliveries()[0].colorByte, 2);
  // Only frame 1 is left, and it is older than frame 2.
  s->AddFrameRequest();
  // Frame 1 matches this stamp exactly, yet handing it out after frame 2 would make colour run
  // backwards, so the depth frame fails instead.
  EXPECT_EQ(Depth(*s, 1000000), zantoFailure);
  EXPECT_EQ(Deliveries().size(), 1u);
  EXPECT_EQ(s->pendingRequests(), 1);
  EXPECT_EQ(s->filledSlots(), 1);  // the refused frame stays in the basket
}

struct LimitCase {
  const char* name;
  uint64_t distance;
  bool delivered;
};

class MatchLimit : public Sync, public ::testing::WithParamInterface<LimitCase> {};

TEST_P(MatchLimit, IsAboutOneSecond) {
  camera.inUse[0] = true;
  auto s = Make();
  ASSERT_EQ(Colour(*s, 1, 5000000), zantoSuccess);
  s->AddFrameRequest();
  EXPECT_EQ(Depth(*s, 5000000 + GetParam().distance),
            GetParam().delivered ? zantoSuccess : zantoFailure);
  EXPECT_EQ(Deliveries().size(), GetParam().delivered ? 1u : 0u);
  EXPECT_EQ(s->pendingRequests(), GetParam().delivered ? 0 : 1);
}

// The results fit a distance cut to whole milliseconds and compared with 1000: 10009999 becomes
// 1000 and passes, 10010000 becomes 1001 and fails.
INSTANTIATE_TEST_SUITE_P(Distances, MatchLimit,
                         ::testing::Values(LimitCase{"OneSecond", 10000000, true},
                                           LimitCase{"JustInside", 10009999, true},
                                           LimitCase{"JustOutside", 10010000, false},
                                           LimitCase{"TwoSeconds", 20000000, false}),
                         [](const ::testing::TestParamInfo<LimitCase>& info) {
                           return std::string(info.param.name);
                         });

TEST_F(Sync, AnEmptyBasketDropsTheDepthFrameAndKeepsTheOrder) {
  camera.inUse[0] = true;
  auto s = Make();
  s->AddFrameRequest();
  EXPECT_EQ(Depth(*s, 1000), zantoFailure);
  EXPECT_EQ(s->pendingRequests(), 1);
}

TEST_F(Sync, NoFreeWrapperGives1040AndKeepsTheOrderAndTheColourFrame) {
  camera.inUse[0] = true;
  auto s = Make();
  ASSERT_EQ(Colour(*s, 1, 1000000), zantoSuccess);
  std::vector<TZANTOStreamWrapper*> held;
  while (TZANTOStreamWrapper* w = s->RequestStreamWrapper()) held.push_back(w);
  s->AddFrameRequest();
  // The basket must be left as it was when no wrapper is free: the slot is neither emptied nor
  // left marked as taken, which lets the same order and the same colour frame succeed at the
  // second attempt.
  EXPECT_EQ(Depth(*s, 1000000), zantoOutOfMemory);
  EXPECT_EQ(s->pendingRequests(), 1);
  EXPECT_EQ(s->filledSlots(), 1);
  EXPECT_EQ(s->takenSlots(), 0);
  for (TZANTOStreamWrapper* w : held) s->ReleaseFrame(w);
  EXPECT_EQ(Depth(*s, 1000000), zantoSuccess);
  EXPECT_EQ(Deliveries().size(), 1u);
}

TEST_F(Sync, AMissingColourImageDeliversOneErrorFrameAndThenEverythingIsRefused) {
  camera.inUse[0] = true;
  auto s = Make();
  ASSERT_EQ(Colour(*s, 1, 1000000), zantoSuccess);
  // The error frame goes out although no order was placed, with the sample's own status, while the
  // call returns zantoFrameFailure. From then on healthy is false and both entries return
  // zantoFailure without delivering more, so the application hears of the loss once.
  EXPECT_EQ(s->OnColorImage(tstest::RawSample(nullptr, 0, 0, 0, zantoColorDeviceNotConnected)),
            zantoFrameFailure);
  ASSERT_EQ(Deliveries().size(), 1u);
  EXPECT_EQ(Deliveries()[0].status, zantoColorDeviceNotConnected);
  EXPECT_EQ(Deliveries()[0].colorByte, -1);
  EXPECT_FALSE(s->healthy());
  EXPECT_EQ(Colour(*s, 2, 2000000), zantoFailure);
  s->AddFrameRequest();
  EXPECT_EQ(Depth(*s, 1000000), zantoFailure);
  EXPECT_EQ(Deliveries().size(), 1u);
}

TEST_F(Sync, AMissingDepthImageDeliversAnErrorFrameWithTheSamplesStatus) {
  camera.inUse[0] = true;
  auto s = Make();
  ASSERT_EQ(Colour(*s, 1, 1000000), zantoSuccess);
  s->AddFrameRequest();
  // The colour frame waiting in the basket does not help: the wrapper takes the sample's status,
  // the call returns zantoFrameFailure and the stream becomes unhealthy, as with a missing colour
  // image.
  EXPECT_EQ(
      s->OnDepthImage(tstest::RawSample(nullptr, 0, 0, 1000000, zantoDepthDeviceNotConnected)),
      zantoFrameFailure);
  ASSERT_EQ(Deliveries().size(), 1u);
  EXPECT_EQ(Deliveries()[0].status, zantoDepthDeviceNotConnected);
  EXPECT_FALSE(s->healthy());
}

TEST_F(Sync, ShortSamplesAreNeverReadAndCountAsMissing) {
  camera.inUse[0] = true;
  auto s = Make();
  ASSERT_EQ(Colour(*s, 1, 1000000), zantoSuccess);
  s->AddFrameRequest();
  EXPECT_EQ(Depth(*s, 1000000, kDepthBytes - 1), zantoFrameFailure);
  ASSERT_EQ(Deliveries().size(), 1u);
  EXPECT_EQ(Deliveries()[0].status, zantoFrameFailure);
  // A second stream, so that the refusal checked here comes from the short colour sample and not
  // from the state the first stream was left in.
  auto t = Make();
  std::vector<unsigned char> shortColour(kColorBytes - 1, 9);
  EXPECT_EQ(t->OnColorImage(tstest::RawSample(
                shortColour.data(), static_cast<int64_t>(shortColour.size()), 1, 1, zantoSuccess)),
            zantoFrameFailure);
  EXPECT_EQ(t->filledSlots(), 0);
  EXPECT_FALSE(t->healthy());
}

TEST_F(Sync, AChainFailureGoesOutFailedAndTheColourFrameIsUsed) {
  camera.inUse[0] = true;
  auto s = Make();
  ASSERT_EQ(Colour(*s, 1, 1000000), zantoSuccess);
  RecordingProcessor::status = zantoNotImplemented;
  s->AddFrameRequest();
  EXPECT_EQ(Depth(*s, 1000000), zantoNotImplemented);
  ASSERT_EQ(Deliveries().size(), 1u);
  EXPECT_EQ(Deliveries()[0].status, zantoNotImplemented);
  // A failure in the chain concerns one pair, so unlike a missing image it leaves the stream
  // running.
  EXPECT_TRUE(s->healthy());
  EXPECT_EQ(s->takenSlots(), 0);
}

TEST_F(Sync, WithCorrectionsTheColourStampCarriesItsExposureOffset) {
  camera.inUse[0] = false;  // idle: corrections on (auto exposure, 30 fps, integration 10)
  auto s = Make();
  ASSERT_EQ(Colour(*s, 1, 1000000), zantoSuccess);
  s->AddFrameRequest();
  ASSERT_EQ(Depth(*s, 1000000), zantoSuccess);
  ASSERT_EQ(Deliveries().size(), 1u);
  // Both stamps are moved, by different amounts. The shared raw stamp 1000000 is placed at
  // 4295967296; colour becomes 4296017296 and depth 4296057296, so they end up 40000 units or 4 ms
  // apart.
  EXPECT_EQ(Deliveries()[0].colorTimeStamp, static_cast<int64_t>(Placed(1000000) + 50000));
  EXPECT_EQ(Deliveries()[0].depthTimeStamp, static_cast<int64_t>(Placed(1000000) + 90000));
}

TEST_F(Sync, DepthAndColourAcrossAClockWrapStillPair) {
  camera.inUse[0] = true;
  auto s = Make();
  // The camera clock (10x the stamp) wraps between colour frames 2 and 3.
  const uint64_t wrapAt = (uint64_t{1} << 32) / 10;
  // wrapAt is 429496729. Frame 3 has a small raw stamp, 33332, although it is the newest, and it
  // is stored before the first depth frame, whose stamp is still from before the wrap. The two
  // streams therefore cross the wrap at different moments.
  ASSERT_EQ(Colour(*s, 1, wrapAt - 700000), zantoSuccess);
  ASSERT_EQ(Colour(*s, 2, wrapAt - 366667), zantoSuccess);
  ASSERT_EQ(Colour(*s, 3, 33333 - 1), zantoSuccess);
  // A depth frame from just before the wrap takes frame 2, one just after takes frame 3.
  s->AddFrameRequest();
  // Depth is 6667 units after frame 2 here; the second depth frame at 33333 is 1 unit after frame
  // 3.
  ASSERT_EQ(Depth(*s, wrapAt - 360000), zantoSuccess);
  s->AddFrameRequest();
  ASSERT_EQ(Depth(*s, 33333), zantoSuccess);
  ASSERT_EQ(Deliveries().size(), 2u);
  EXPECT_EQ(Deliveries()[0].colorByte, 2);
  EXPECT_EQ(Deliveries()[1].colorByte, 3);
  EXPECT_GT(Deliveries()[1].depthTimeStamp, Deliveries()[0].depthTimeStamp);
}

TEST_F(Sync, TheBasketRateIsMeasuredOverFiveIntervalsOnTheClock) {
  camera.inUse[0] = true;
  auto s = Make();
  // The sixth frame arrives 80 ms after the first and closes the period: 5 x 1000 / 80 = 62.5. The
  // 16 ms added after it is not part of the measurement.
  for (int n = 1; n <= 6; ++n) {
    ASSERT_EQ(Colour(*s, n, 160000ull * n), zantoSuccess);
    clock.Advance(16);
  }
  // Five intervals over 80 ms: 62.5 frames per second, truncated.
  EXPECT_EQ(s->basketFps(), 62);
  s->AddFrameRequest();
  ASSERT_EQ(Depth(*s, 160000 * 6), zantoSuccess);
  EXPECT_EQ(Deliveries()[0].basketFps, 62);
  // A period in which the clock did not move keeps the last rate: no division by zero.
  for (int n = 7; n <= 12; ++n) ASSERT_EQ(Colour(*s, n, 160000ull * n), zantoSuccess);
  EXPECT_EQ(s->basketFps(), 62);
}

TEST_F(Sync, WithoutAProcessorChainEveryFrameGoesOutFailed) {
  camera.inUse[0] = true;
  TZANTOStreamProfile p{};
  p.streamType = StreamType_ColorAndDepth;
  p.depthResolution = p.colorResolution = Res_320x240;
  p.depthFormat = DepthFormat_Z;
  p.colorFormat = ColorFormat_YUY2;
  StreamSetup setup;
  setup.imageCallback = Collect;
  setup.profile = p;
  // Built directly and not through Make, which would put in the fixture's factory. Storing a
  // colour frame needs no chain; the failure shows once an ordered depth frame comes in.
  SyncStream s(setup, camera);
  ASSERT_EQ(Colour(s, 1, 1000000), zantoSuccess);
  s.AddFrameRequest();
  EXPECT_EQ(Depth(s, 1000000), zantoFailure);
  ASSERT_EQ(Deliveries().size(), 1u);
  EXPECT_EQ(Deliveries()[0].status, zantoFailure);
}

// The older library's own chain: depth and colour planes from one pair.
class NoCamera : public ProcessorHost {
 public:
  ZANTOHal* Hal() override { return nullptr; }
  Projection* GetProjection() override { return nullptr; }
  bool IrLem() override { return false; }
  int DynamicFps() override { return 0; }
};

TEST_F(Sync, TheProcessorChainFillsTheDepthAndColourPlanesOfThePair) {
  camera.inUse[0] = true;
  NoCamera host;
  // Host and factory are declared before the stream, so they are destroyed after it.
  LegacyProcessorFactory processors(host);
  auto s = Make(&processors);
  ASSERT_EQ(Colour(*s, 9, 1000000), zantoSuccess);
  s->AddFrameRequest();
  ASSERT_EQ(Depth(*s, 1000000), zantoSuccess);
  ASSERT_EQ(Deliveries().size(), 1u);
  const TZANTOStreamWrapper* w = Deliveries()[0].wrapper;
  EXPECT_EQ(w->colorImage[kColorBytes - 1], 9);
  EXPECT_EQ(w->depthImage[kDepthBytes - 1], 0x44);
}

// The two reader threads at once: every delivered colour frame is whole (one frame's bytes).
TEST_F(Sync, ColourFramesAreNeverTornBetweenTheTwoThreads) {
  camera.inUse[0] = true;
  auto s = Make();
  constexpr int kFrames = 600;
  std::atomic<bool> colourDone{false};
  std::thread colour([&] {
    // The fill value stays between 1 and 250, so it fits a byte and neighbouring frames differ,
    // which lets a torn copy show.
    for (int n = 1; n <= kFrames; ++n) (void)Colour(*s, n % 250 + 1, 166666ull * n);
    colourDone = true;
  });
  int delivered = 0;
  std::vector<unsigned char> depth(kDepthBytes, 0x44);
  // Ends when the writer is done, so that depth frames run against a basket that is still being
  // written. A depth frame without a match fails and leaves its order open.
  for (int n = 1; n <= kFrames && !colourDone; ++n) {
    s->AddFrameRequest();
    if (s->OnDepthImage(tstest::RawSample(depth.data(), static_cast<int64_t>(depth.size()), 1,
                                          166666ull * n, zantoSuccess)) == zantoSuccess) {
      ++delivered;
      // Released at once, or the pool could run dry during the loop. Delivery happens inside
      // OnDepthImage on this thread, so the list needs no lock here.
      s->ReleaseFrame(Deliveries().back().wrapper);
    }
  }
  colour.join();
  EXPECT_FALSE(RecordingProcessor::torn.load());
  EXPECT_EQ(s->takenSlots(), 0);
  for (const Delivered& d : Deliveries()) EXPECT_EQ(d.status, zantoSuccess);
  // Recorded and not checked, since the number of matches depends on how the threads were
  // scheduled.
  RecordProperty("delivered", delivered);
}

}  // namespace
