// The generation-1.0 pair as scenarios on the test clock: every ordered depth frame goes out at
// once with the nearest stored colour frame (within about a second, never older than the last one
// used), the rate of colour arrivals, failed frames, and what a drop for lack of a wrapper leaves.
#include "hwlib/streams/sync/sync_stream_1_0.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <new>
#include <set>
#include <thread>

#include "hwlib/streams/sync/sync_stream_factory.h"
#include "tests/hwlib/streams/sync/sync_fakes.h"
#include "tests/support/test_support.h"
#include "tests/hwlib/hal/video/test_samples.h"

namespace {

using namespace Zanto;
using namespace synctest;

constexpr int64_t kT0 = 1000000;
constexpr int64_t kPeriod30 = 333333;

class Pairs10 : public ::testing::Test {
 protected:
  void SetUp() override {
    // No offsets: the stamps meet as they come.
    WriteConfig("<Root><RGBSyncCoeff></RGBSyncCoeff></Root>");
    host.generation = Generation_1_0;
  }
  void TearDown() override {
    stream.reset();
    RemoveConfig();
  }
  void Make(TZANTOStreamProfile profile = Pair()) {
    auto corrector = std::make_unique<TimeStampCorrector_1_0>(0, profile, host, &settings);
    stream = std::make_unique<SyncStream_1_0>(SetupOf(profile), host, std::move(corrector));
    ASSERT_EQ(zantoSuccess, stream->allocationStatus());
    importer.stream = stream.get();
    int w = 0, h = 0;
    zanto_streams::ResolutionSize(profile.colorResolution, w, h);
    colour.assign(static_cast<size_t>(w) * h * 2, 0x11);
    depth.assign(static_cast<size_t>(zanto_streams::RawDepthSampleBytes(profile, Generation_1_0)),
                 0x22);
  }
  TZANTO_STATUS Colour(int64_t stamp, int64_t id) {
    return stream->OnColorImageReady(tstest::RawSample(
        colour.data(), static_cast<int64_t>(colour.size()), id, stamp, zantoSuccess));
  }
  TZANTO_STATUS Depth(int64_t stamp, int64_t id) {
    return stream->OnDepthImageReady(tstest::RawSample(
        depth.data(), static_cast<int64_t>(depth.size()), id, stamp, zantoSuccess));
  }
  void Order(int n = 1) {
    for (int i = 0; i < n; ++i) stream->AddFrameOrder();
  }

  tstest::TestClockScope clock;
  SyncHost host;
  Settings settings;
  Importer importer;
  std::unique_ptr<SyncStream_1_0> stream;
  std::vector<unsigned char> colour, depth;
};

TEST_F(Pairs10, EachDepthFrameGoesWithTheNearestColourFrame) {
  Make();
  for (int i = 0; i < 3; ++i) Colour(kT0 + i * kPeriod30, 100 + i);
  Order();
  ASSERT_EQ(zantoSuccess, Depth(kT0 + kPeriod30 + 40000, 200));
  const auto frames = importer.Take();
  ASSERT_EQ(1u, frames.size());
  EXPECT_EQ(101, frames[0].colorBufferId);
  EXPECT_EQ(200, frames[0].depthBufferId);
  EXPECT_EQ(frames[0].timeStamp, frames[0].depthTimeStamp);
  EXPECT_EQ(40000, frames[0].depthTimeStamp - frames[0].colorTimeStamp);
  EXPECT_EQ(1, frames[0].frameNumber);
  EXPECT_EQ(0, stream->takenSlots());
}

TEST_F(Pairs10, AColourFrameGoesWithOneDepthFrameAtMost) {
  Make();
  Colour(kT0, 100);
  Colour(kT0 + kPeriod30, 101);
  Order(3);
  ASSERT_EQ(zantoSuccess, Depth(kT0 + kPeriod30, 200));
  // The newer colour frame was used; the next depth frame's nearest is older than it: never used.
  EXPECT_EQ(zantoFailure, Depth(kT0 + 1000, 201));
  // Nor is the used one again.
  EXPECT_EQ(zantoFailure, Depth(kT0 + kPeriod30 + 1000, 202));
  Colour(kT0 + 2 * kPeriod30, 102);
  EXPECT_EQ(zantoSuccess, Depth(kT0 + 2 * kPeriod30, 203));
  const auto frames = importer.Take();
  ASSERT_EQ(2u, frames.size());
  EXPECT_EQ(101, frames[0].colorBufferId);
  EXPECT_EQ(102, frames[1].colorBufferId);
  EXPECT_EQ(1, stream->pendingRequests());  // the orders of the dropped frames stay open
}

TEST_F(Pairs10, AColourFrameMoreThanASecondAwayIsNoMatchAndTheOrderStays) {
  Make();
  Colour(kT0, 100);
  Order();
  EXPECT_EQ(zantoFailure, Depth(kT0 + 12000000, 200));  // 1.2 s later
  EXPECT_EQ(1, stream->pendingRequests());
  Colour(kT0 + 12000000, 101);
  EXPECT_EQ(zantoSuccess, Depth(kT0 + 12000000 + 100, 201));
  const auto frames = importer.Take();
  ASSERT_EQ(1u, frames.size());
  EXPECT_EQ(101, frames[0].colorBufferId);
  // Just inside the limit: d / 10000 of 1000.
  Colour(kT0 + 20000000, 102);
  Order();
  EXPECT_EQ(zantoSuccess, Depth(kT0 + 20000000 + 10009999, 202));
}

TEST_F(Pairs10, ADepthFrameWithoutAnOrderIsCountedNotDelivered) {
  Make();
  Colour(kT0, 100);
  EXPECT_EQ(zantoSuccess, Depth(kT0, 200));
  EXPECT_EQ(0u, importer.Count());
  Colour(kT0 + kPeriod30, 101);
  Order();
  Depth(kT0 + kPeriod30, 201);
  const auto frames = importer.Take();
  ASSERT_EQ(1u, frames.size());
  EXPECT_EQ(2, frames[0].frameNumber);
}

TEST_F(Pairs10, SystemTimesOfAPair) {
  Make();
  clock.clock().SetWallTime(std::chrono::seconds(1700000000));
  Colour(kT0, 100);
  clock.clock().Advance(20);
  Order();
  Depth(kT0, 200);
  std::lock_guard<std::mutex> lock(importer.mutex);
  ASSERT_EQ(1u, importer.frames.size());
  const TZANTOStreamWrapper& w = *importer.frames[0].wrapper;
  EXPECT_EQ(0, std::memcmp(&w.systemTime, &w.depthSystemTime, sizeof(SYSTEMTIME)));
  EXPECT_EQ(w.systemTime.wSecond, w.colorSystemTime.wSecond);
  EXPECT_EQ(w.systemTime.wMilliseconds, w.colorSystemTime.wMilliseconds + 20);
}

TEST_F(Pairs10, TheColourRateIsMeasuredOverFiveIntervals) {
  struct Case {
    int periodMs;  // between colour arrivals
    int fps;
  } const cases[] = {{16, 62}, {33, 30}, {0, 0}};  // 0: no time passes; the rate stays
  for (const Case& c : cases) {
    SCOPED_TRACE(c.periodMs);
    Make();
    for (int i = 0; i < 6; ++i) {
      Colour(kT0 + i * kPeriod30, 100 + i);
      if (i < 5) clock.clock().Advance(static_cast<uint64_t>(c.periodMs));
    }
    EXPECT_EQ(c.fps, stream->basketFps());
    Order();
    Depth(kT0 + 5 * kPeriod30, 200);
    std::lock_guard<std::mutex> lock(importer.mutex);
    ASSERT_EQ(1u, importer.frames.size());
    EXPECT_EQ(c.fps, importer.frames[0].wrapper->basketFps);
    importer.frames.clear();
  }
}

TEST_F(Pairs10, ANullColourImageIsAFailedFrameAndStopsTheStream) {
  Make();
  EXPECT_EQ(zantoFailure,
            stream->OnColorImageReady(tstest::RawSample(nullptr, 0, 0, kT0, zantoSuccess)));
  auto frames = importer.Take();
  ASSERT_EQ(1u, frames.size());
  EXPECT_EQ(zantoFrameFailure, frames[0].status);
  EXPECT_FALSE(frames[0].colorPlane);
  EXPECT_EQ(zantoFailure, Colour(kT0, 100));
  Order();
  EXPECT_EQ(zantoFailure, Depth(kT0, 200));
}

TEST_F(Pairs10, ANullDepthImageIsAFailedFrameAndGivesItsColourSlotBack) {
  Make();
  Colour(kT0, 100);
  Order();
  EXPECT_EQ(zantoFrameFailure,
            stream->OnDepthImageReady(tstest::RawSample(nullptr, 0, 0, kT0, zantoFrameFailure)));
  const auto frames = importer.Take();
  ASSERT_EQ(1u, frames.size());
  EXPECT_EQ(zantoFrameFailure, frames[0].status);
  EXPECT_FALSE(frames[0].depthPlane);
  EXPECT_EQ(0, stream->takenSlots());
  EXPECT_FALSE(stream->acceptingImages());
}

TEST_F(Pairs10, ADropForLackOfAWrapperKeepsTheOrderAndTheColourFrame) {
  Make();
  importer.keep = true;
  // The importer keeps every wrapper: the pool (two sets of 50) runs dry.
  int delivered = 0;
  for (int i = 0; i < 120; ++i) {
    Colour(kT0 + i * kPeriod30, 100 + i);
    Order();
    if (Depth(kT0 + i * kPeriod30, 200 + i) == zantoSuccess) ++delivered;
  }
  EXPECT_EQ(99, delivered);  // the last free wrapper is the one reserved for the next frame
  const int open = stream->pendingRequests();
  EXPECT_EQ(120 - 99, open);
  EXPECT_EQ(0, stream->takenSlots());
  // One wrapper back: the colour frame the dropped depth frame had matched is still there.
  stream->ReleaseStreamWrapper(importer.Take().front().wrapper);
  EXPECT_EQ(zantoSuccess, Depth(kT0 + 119 * kPeriod30, 400));
  EXPECT_EQ(open - 1, stream->pendingRequests());
  const auto frames = importer.Take();
  ASSERT_EQ(1u, frames.size());
  EXPECT_EQ(219, frames[0].colorBufferId);
}

TEST_F(Pairs10, TwoSetsOfWrappers) {
  Make();
  EXPECT_EQ(100, stream->freeWrappers());
  EXPECT_EQ(SyncStream_1_0::kColorSlots, stream->colorSlots());
}

// Fails the nothrow array allocations of one size from the n-th on (the colour slots' size).
std::atomic<size_t> g_failSize{0};
std::atomic<int> g_failAfter{0};
}  // namespace

void* operator new[](size_t size, const std::nothrow_t&) noexcept {
  if (size == g_failSize.load() && g_failAfter.fetch_sub(1) <= 0) return nullptr;
  return std::malloc(size);
}
// The plain array forms are replaced too, so that every array the deletes below free came from
// malloc (a sanitizer's own operator new[] would not pair with free).
void* operator new[](size_t size) {
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete[](void* p, size_t) noexcept { std::free(p); }

namespace {

TEST_F(Pairs10, ABasketBuiltPartWayFailsTheRegistration) {
  TZANTOStreamProfile p = Pair(Res_320x180);
  g_failSize = 320 * 180 * 2;
  g_failAfter = 3;
  auto made = SyncStreamFactory_1_0(&settings).CreateSyncStream(SetupOf(p), host);
  g_failSize = 0;
  ASSERT_TRUE(made);
  EXPECT_EQ(zantoOutOfMemory, made->allocationStatus());
  EXPECT_EQ(3, dynamic_cast<SyncStream_1_0&>(*made).colorSlots());
  made.reset();

  // Through the stream handler: the registration fails and leaves nothing registered.
  class Host : public SyncHost {
   public:
    TZANTO_STATUS CreateSyncStream(const StreamSetup& setup,
                                   std::unique_ptr<Stream>& stream) override {
      stream = SyncStreamFactory_1_0(nullptr).CreateSyncStream(setup, *this);
      return stream ? zantoSuccess : zantoOutOfMemory;
    }
  } pairHost;
  pairHost.generation = Generation_1_0;
  pairHost.hal->fwMajor = 2;
  StreamsHandlerFSM fsm(0, pairHost);
  int handle = 0;
  g_failSize = 320 * 180 * 2;
  g_failAfter = 5;
  EXPECT_EQ(zantoOutOfMemory,
            fsm.RegisterStream(&Importer::OnImage, nullptr, nullptr, nullptr, p, handle));
  g_failSize = 0;
  EXPECT_EQ(0, fsm.GetState());
  EXPECT_EQ(nullptr, fsm.FindStreamByHandle(handle));
  g_failAfter = 100;
  EXPECT_EQ(zantoSuccess,
            fsm.RegisterStream(&Importer::OnImage, nullptr, nullptr, nullptr, p, handle));
  EXPECT_EQ(3, fsm.GetState());
}

// Colour and depth arrive on two threads; every delivered pair names a colour frame whose stamp
// and identity were published together.
TEST_F(Pairs10, ColourFramesAreNeverTornBetweenTheTwoThreads) {
  Make();
  std::atomic<bool> stop{false};
  std::atomic<int> stored{0};
  std::thread colourThread([&] {
    for (int i = 0; i < 3000 && !stop; ++i) {
      Colour(kT0 + i * 1000, 100000 + i);
      stored = i + 1;
    }
  });
  std::thread depthThread([&] {
    for (int i = 0; i < 3000; ++i) {
      // Close behind the colour thread, so the two meet in the slots.
      while (stored.load() < i && stored.load() < 3000) std::this_thread::yield();
      Order();
      Depth(kT0 + i * 1000, 500000 + i);
    }
  });
  depthThread.join();
  stop = true;
  colourThread.join();
  std::set<int64_t> colours;
  const auto frames = importer.Take();
  ASSERT_FALSE(frames.empty());
  // The corrector adds one constant to every colour stamp.
  const int64_t offset = frames[0].colorTimeStamp - (frames[0].colorBufferId - 100000) * 1000;
  for (const Frame& f : frames) {
    EXPECT_EQ(offset + (f.colorBufferId - 100000) * 1000, f.colorTimeStamp);
    EXPECT_TRUE(colours.insert(f.colorBufferId).second);
  }
  EXPECT_EQ(0, stream->takenSlots());
}

}  // namespace
