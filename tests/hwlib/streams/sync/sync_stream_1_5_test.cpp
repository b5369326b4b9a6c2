// The generation-1.5 pair as scenarios: frames of the two parts arrive with chosen time stamps
// (100-ns units, as the video layer passes them) and the test looks at what the importer gets:
// pairs within and just outside the delta, late and early parts, frames that share a partner, a
// full basket, a part that stops, failed and short samples, the first frame with infrared,
// different rates and a wrap of the camera clock.
#include "hwlib/streams/sync/sync_stream_1_5.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <set>

#include "hwlib/hal/video/time_stamp_unwrapper.h"
#include "hwlib/streams/sync/depth_delay_reader.h"
#include "hwlib/streams/sync/sync_config.h"
#include "hwlib/streams/sync/sync_stream_factory.h"
#include "tests/hwlib/streams/sync/sync_fakes.h"
#include "tests/hwlib/hal/video/test_samples.h"

namespace {

using namespace Zanto;
using namespace synctest;

// One tenth of a second in 100-ns units. A test that needs an earlier frame subtracts whole frame
// periods from it.
constexpr int64_t kT0 = 1000000;
// One frame at 30 fps, 33.3 ms. Neighbouring frames are 333333 apart, far outside the 90000 units
// of the default 9 ms delta, so a frame can only meet the partner a test places near it.
constexpr int64_t kPeriod30 = 333333;

// Feeds samples straight into a SyncStream_1_5, as the video layer would, and collects its output
// through the importer. Arrival order is the order of the calls, and the stamps are independent of
// it, so a test can make a part late or early without waiting. Each test first calls Make, because
// the sample buffers and the stream do not exist before.
class Pairs15 : public ::testing::Test {
 protected:
  // Builds a new stream for the profile and points the importer at it, so a test may call it once
  // per case and start with empty baskets and pair number zero. The same reader goes to the stream
  // and to its corrector: the delay the stream has read is the one the corrector applies. Host and
  // reader live on across calls.
  void Make(TZANTOStreamProfile profile = Pair(), uint32_t deltaMs = 9) {
    stream = std::make_unique<SyncStream_1_5>(SetupOf(profile), host, &reader,
                                              std::make_unique<TimeStampCorrector_1_5>(&reader),
                                              deltaMs);
    ASSERT_EQ(zantoSuccess, stream->allocationStatus());
    importer.stream = stream.get();
    int w = 0, h = 0;
    zanto_streams::ResolutionSize(profile.colorResolution, w, h);
    colour.assign(static_cast<size_t>(w) * h * 2, 0x11);
    // Sized as the raw generation-1.5 sample for this profile, so Depth() passes a complete frame
    // whatever the format or infrared addition.
    depth.assign(static_cast<size_t>(zanto_streams::RawDepthSampleBytes(profile, Generation_1_5)),
                 0x22);
  }
  // The id comes back as colorBufferId in the delivered frame. Tests number colour from 100 and
  // depth from 200, which leaves 0 free to mean that the part is missing.
  TZANTO_STATUS Colour(int64_t stamp, int64_t id) {
    return stream->OnColorImageReady(tstest::RawSample(
        colour.data(), static_cast<int64_t>(colour.size()), id, stamp, zantoSuccess));
  }
  TZANTO_STATUS Depth(int64_t stamp, int64_t id) {
    return stream->OnDepthImageReady(tstest::RawSample(
        depth.data(), static_cast<int64_t>(depth.size()), id, stamp, zantoSuccess));
  }
  // Frames of one part still waiting in its basket, neither paired nor sent alone.
  int Held(TCamType part) { return stream->heldFrames(part); }

  // Members are destroyed in reverse order, so the stream goes before the reader and the host it
  // was built with. Keep it declared after both, since its destructor still switches the sync mode
  // off through the host.
  SyncHost host;
  DepthDelayReader reader{host};
  Importer importer;
  std::unique_ptr<SyncStream_1_5> stream;
  std::vector<unsigned char> colour, depth;
};

bool IsPair(const Frame& f, int64_t colourId, int64_t depthId) {
  return f.colorBufferId == colourId && f.depthBufferId == depthId;
}

// The comparison is strict: 9 ms is 90000 units, so 89999 apart pairs in both directions and
// exactly 90000 does not.
TEST_F(Pairs15, PairsWithinTheDeltaButNotAtIt) {
  struct Case {
    int64_t apart;
    bool pairs;
  } const cases[] = {{0, true}, {89999, true}, {-89999, true}, {90000, false}, {-90000, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.apart);
    Make();
    ASSERT_EQ(zantoSuccess, Colour(kT0, 101));
    ASSERT_EQ(zantoSuccess, Depth(kT0 + c.apart, 201));
    const auto frames = importer.Take();
    if (c.pairs) {
      ASSERT_EQ(1u, frames.size());
      EXPECT_TRUE(IsPair(frames[0], 101, 201));
      EXPECT_EQ(1, frames[0].frameNumber);
      // With a delay of zero the corrector places both stamps on the same wrap count, so the
      // distance between them comes out unchanged.
      EXPECT_EQ(c.apart, frames[0].depthTimeStamp - frames[0].colorTimeStamp);
      EXPECT_EQ(0, Held(CamType_Color) + Held(CamType_Depth));
    } else {
      // Frames that miss each other are not sent at once; both stay in their baskets, as a later
      // arrival may still match.
      EXPECT_TRUE(frames.empty());
      EXPECT_EQ(1, Held(CamType_Color));
      EXPECT_EQ(1, Held(CamType_Depth));
    }
  }
}

TEST_F(Pairs15, ColourFramesOlderThanThePairGoAloneFirst) {
  Make();
  Colour(kT0, 101);
  Colour(kT0 + kPeriod30, 102);
  Colour(kT0 + 2 * kPeriod30, 103);
  EXPECT_EQ(0u, importer.Count());
  // This matches colour 103 only. Colours 101 and 102 are older than the new pair and can no
  // longer be matched in order, so they leave before it and the importer sees rising stamps.
  Depth(kT0 + 2 * kPeriod30, 201);
  const auto frames = importer.Take();
  ASSERT_EQ(3u, frames.size());
  EXPECT_TRUE(IsPair(frames[0], 101, 0));
  EXPECT_FALSE(frames[0].depthPlane && frames[0].depthBufferId != 0);
  EXPECT_TRUE(IsPair(frames[1], 102, 0));
  EXPECT_TRUE(IsPair(frames[2], 103, 201));
  // A single frame carries the number of the last pair.
  EXPECT_EQ(0, frames[0].frameNumber);
  EXPECT_EQ(1, frames[2].frameNumber);
  EXPECT_EQ(0, Held(CamType_Color));
  EXPECT_EQ(0, Held(CamType_Depth));
}

// Identical stamps still do not pair here: depth is placed relative to the last colour stamp, and
// with none seen it keeps its raw value, while the colour stamp is moved to the initial wrap
// count.
TEST_F(Pairs15, DepthStampsBeforeTheFirstColourStampAreNotPlaced) {
  Make();
  Depth(kT0, 201);
  Colour(kT0, 101);  // the corrector learns the wrap count only now
  EXPECT_EQ(0u, importer.Count());
  EXPECT_EQ(1, Held(CamType_Depth));
}

TEST_F(Pairs15, DepthFramesThatCameEarlyGoAloneFirst) {
  Make();
  // Also gives the corrector the colour stamp it needs before it can place the depth frames that
  // follow.
  Colour(kT0 - 10 * kPeriod30, 100);  // long before: no partner
  Depth(kT0, 201);
  Depth(kT0 + kPeriod30, 202);
  // Depth 202 is 500 units away and pairs; depth 201 is 333833 away and goes alone ahead of the
  // pair.
  Colour(kT0 + kPeriod30 + 500, 101);
  const auto frames = importer.Take();
  ASSERT_EQ(3u, frames.size());
  EXPECT_TRUE(IsPair(frames[0], 100, 0));
  EXPECT_TRUE(IsPair(frames[1], 0, 201));
  EXPECT_TRUE(IsPair(frames[2], 101, 202));
}

TEST_F(Pairs15, AFrameTwoPartnersShareIsDeliveredOnce) {
  Make();
  Colour(kT0 - 10 * kPeriod30, 100);  // long before: no partner
  Depth(kT0 + 10000, 201);
  Depth(kT0 + 20000, 202);
  // Depth 201 is 10000 away and depth 202 is 20000 away. One colour frame may serve only one of
  // them, and the earlier one gets it.
  Colour(kT0, 101);  // within the delta of both depth frames
  auto frames = importer.Take();
  ASSERT_EQ(2u, frames.size());
  EXPECT_TRUE(IsPair(frames[0], 100, 0));
  EXPECT_TRUE(IsPair(frames[1], 101, 201));
  EXPECT_EQ(1, Held(CamType_Depth));
  // The second depth frame waits for a partner of its own.
  Colour(kT0 + 25000, 102);
  frames = importer.Take();
  ASSERT_EQ(1u, frames.size());
  EXPECT_TRUE(IsPair(frames[0], 102, 202));
}

// A pair needs a free wrapper to be delivered. With the pool of 50 used up, matched frames must
// stay in the baskets rather than be lost.
TEST_F(Pairs15, PairsWithoutAWrapperWaitAndTwoGoAtOneArrival) {
  Make();
  std::vector<TZANTOStreamWrapper*> taken;
  while (TZANTOStreamWrapper* w = stream->RequestStreamWrapper()) taken.push_back(w);
  ASSERT_EQ(50u, taken.size());
  Colour(kT0, 101);
  Depth(kT0, 201);
  Colour(kT0 + kPeriod30, 102);
  Depth(kT0 + kPeriod30, 202);
  EXPECT_EQ(0u, importer.Count());
  EXPECT_EQ(2, Held(CamType_Color));
  // The test then sends one more frame, because waiting pairs are picked up when a sample arrives.
  for (TZANTOStreamWrapper* w : taken) stream->ReleaseStreamWrapper(w);
  Depth(kT0 + 10 * kPeriod30, 203);  // no partner: only the two waiting pairs go
  const auto frames = importer.Take();
  ASSERT_EQ(2u, frames.size());
  EXPECT_TRUE(IsPair(frames[0], 101, 201));
  EXPECT_TRUE(IsPair(frames[1], 102, 202));
  EXPECT_EQ(0, Held(CamType_Color));
  EXPECT_EQ(1, Held(CamType_Depth));
  // The wrappers used for the two pairs have come back as well as the 50 the test held.
  EXPECT_EQ(50, stream->freeWrappers());
}

// A basket holds ten frames, so ten unmatched ones wait silently and the eleventh forces out the
// oldest, without a partner.
TEST_F(Pairs15, TheEleventhColourFrameWithoutAPartnerPushesTheOldestOutAlone) {
  Make();
  for (int i = 0; i < 10; ++i) Colour(kT0 + i * kPeriod30, 100 + i);
  EXPECT_EQ(0u, importer.Count());
  Colour(kT0 + 10 * kPeriod30, 110);
  const auto frames = importer.Take();
  ASSERT_EQ(1u, frames.size());
  EXPECT_TRUE(IsPair(frames[0], 100, 0));
  EXPECT_EQ(10, Held(CamType_Color));
}

TEST_F(Pairs15, APartThatStopsLetsTheOtherThroughAloneAndLeaksNothing) {
  Make();
  for (int i = 0; i < 5; ++i) {
    Colour(kT0 + i * kPeriod30, 100 + i);
    Depth(kT0 + i * kPeriod30, 200 + i);
  }
  EXPECT_EQ(5u, importer.Count());
  for (int i = 5; i < 40; ++i) Colour(kT0 + i * kPeriod30, 100 + i);  // depth has stopped
  const auto frames = importer.Take();
  // Of the 35 colour frames after the stop, the last 10 are still in the basket and 25 have been
  // sent alone, behind the 5 pairs.
  ASSERT_EQ(5u + 25u, frames.size());
  std::set<int64_t> colours;
  // The insert fails on an id seen before, so this catches a colour frame delivered twice.
  for (const Frame& f : frames) EXPECT_TRUE(colours.insert(f.colorBufferId).second);
  for (size_t i = 5; i < frames.size(); ++i) EXPECT_EQ(0, frames[i].depthBufferId);
  EXPECT_EQ(50, stream->freeWrappers());
}

TEST_F(Pairs15, SyncModeGoesOnOnceBothPartsArrivedAndOffWithTheStream) {
  Make();
  host.syncHal->depthDelay = 40;
  // Colour alone, however many frames, neither switches the mode on nor reads the delay.
  for (int i = 0; i < 3; ++i) Colour(kT0 + i * kPeriod30, 100 + i);
  EXPECT_EQ(0, host.syncHal->syncOn.load());
  EXPECT_EQ(0, host.syncHal->reads.load());
  Depth(kT0, 200);
  EXPECT_EQ(1, host.syncHal->syncOn.load());
  EXPECT_EQ(1, host.syncHal->reads.load());
  EXPECT_EQ(40, reader.GetDepthDelay());
  // The next two depth arrivals read the delay again, then no more.
  for (int i = 1; i < 5; ++i) Depth(kT0 + i * kPeriod30, 200 + i);
  // One read when the mode went on, plus one at each of the next two depth arrivals; the last two
  // arrivals of the loop add none.
  EXPECT_EQ(3, host.syncHal->reads.load());
  EXPECT_EQ(1, host.syncHal->syncOn.load());
  // A changed setting asks for the delay again (as the hardware layer does).
  host.syncHal->depthDelay = 55;
  EXPECT_EQ(zantoSuccess, reader.RequestUpdateDepthDelay());
  // A request queues two reads, and each depth arrival uses up one, so the new value is in force
  // after the first.
  EXPECT_EQ(2, reader.pendingUpdates());
  Depth(kT0 + 5 * kPeriod30, 205);
  EXPECT_EQ(55, reader.GetDepthDelay());
  EXPECT_EQ(1, reader.pendingUpdates());
  stream.reset();
  EXPECT_EQ(1, host.syncHal->syncOff.load());
}

TEST_F(Pairs15, TheReportedDelayMovesTheDepthFramesOntoTheirColourFrames) {
  // The delay is in tenths of a millisecond: 150 x 1000 = 150000 units, against a delta of 90000.
  host.syncHal->depthDelay = 150;  // 15 ms: well outside the delta unless corrected
  Make();
  Colour(kT0, 100);
  Depth(kT0 + kPeriod30, 200);  // before the delay was read: no partner (delivered later alone)
  Colour(kT0 + 2 * kPeriod30, 101);
  // The corrector adds the 150000 back, which puts this frame exactly on the stamp of colour 101.
  Depth(kT0 + 2 * kPeriod30 - 150000, 201);
  const auto frames = importer.Take();
  ASSERT_FALSE(frames.empty());
  EXPECT_TRUE(IsPair(frames.back(), 101, 201));
  EXPECT_EQ(0, frames.back().depthTimeStamp - frames.back().colorTimeStamp);
}

TEST_F(Pairs15, AFailedFrameStopsTheStream) {
  Make();
  ASSERT_EQ(zantoSuccess, Colour(kT0, 101));
  // The call itself succeeds, since the failure was handled: it is passed on as one frame with the
  // failed status and no planes. Only later samples are turned away, with zantoFailure.
  ASSERT_EQ(zantoSuccess,
            stream->OnDepthImageReady(tstest::RawSample(nullptr, 0, 0, kT0, zantoFrameFailure)));
  auto frames = importer.Take();
  ASSERT_EQ(1u, frames.size());
  EXPECT_EQ(zantoFrameFailure, frames[0].status);
  EXPECT_FALSE(frames[0].depthPlane);
  EXPECT_FALSE(frames[0].colorPlane);
  EXPECT_FALSE(stream->acceptingImages());
  EXPECT_EQ(zantoFailure, Colour(kT0 + kPeriod30, 102));
  EXPECT_EQ(zantoFailure, Depth(kT0 + kPeriod30, 202));
  EXPECT_EQ(0u, importer.Count());
}

// Basket slots are reused, so a sample without data must not be taken as a fresh frame: its slot
// could still hold the picture of depth 201, which would then go out under a new stamp.
TEST_F(Pairs15, AnEmptySampleWithSuccessNeverBringsBackTheSlotsOldFrame) {
  Make();
  Colour(kT0, 101);
  Depth(kT0, 201);
  ASSERT_EQ(1u, importer.Take().size());
  // The basket slots now hold the old frames; an empty sample claiming success follows.
  stream->OnDepthImageReady(tstest::RawSample(nullptr, 0, 0, kT0 + kPeriod30, zantoSuccess));
  Colour(kT0 + kPeriod30, 102);
  const auto frames = importer.Take();
  ASSERT_EQ(1u, frames.size());
  EXPECT_EQ(zantoFrameFailure, frames[0].status);
  EXPECT_FALSE(frames[0].depthPlane);
}

// A raw depth frame that ends at a page the process may not read.
class GuardedFrame {
 public:
  explicit GuardedFrame(size_t bytes) {
    page_ = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    // Rounds the size up to whole pages and adds one guard page. With 4096-byte pages, 10000 bytes
    // take 3 pages plus the guard, 16384 in all.
    span_ = (bytes + page_ - 1) / page_ * page_ + page_;
    base_ = static_cast<unsigned char*>(
        mmap(nullptr, span_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    mprotect(base_ + span_ - page_, page_, PROT_NONE);
    // Places the frame so that its last byte touches the guard page: in the same example it starts
    // at 2288 and ends at 12288. Reading a single byte further ends the process.
    data_ = base_ + span_ - page_ - bytes;
  }
  ~GuardedFrame() { munmap(base_, span_); }
  unsigned char* data() { return data_; }

 private:
  size_t page_, span_;
  unsigned char* base_;
  unsigned char* data_;
};

// In these formats the raw sample is smaller than the basket slot, so the copy has to go by the
// sample's size and not the slot's.
TEST_F(Pairs15, ARawFrameShorterThanItsSlotIsNeverReadPastItsEnd) {
  struct Case {
    const char* name;
    TDepthFormat format;
    int unit;
    TIntensityAdditionType ir;
  } const cases[] = {{"FloatDepth", DepthFormat_Z, 1, IntensityAddition_None},
                     {"FloatDepthWithInfrared", DepthFormat_Z, 1, IntensityAddition_8BPP_UINT8},
                     {"RangeWithInfrared", DepthFormat_R, 0, IntensityAddition_8BPP_UINT8}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TZANTOStreamProfile p = Pair();
    p.depthFormat = c.format;
    p.depthUnit = c.unit;
    p.intensityAddition = c.ir;
    Make(p);
    // Make has just resized the depth buffer for this profile, so its size is the exact raw frame
    // size.
    GuardedFrame raw(depth.size());
    Colour(kT0, 101);
    ASSERT_EQ(zantoSuccess,
              stream->OnDepthImageReady(tstest::RawSample(
                  raw.data(), static_cast<int64_t>(depth.size()), 201, kT0, zantoSuccess)));
    const auto frames = importer.Take();
    ASSERT_EQ(1u, frames.size());
    EXPECT_EQ(zantoSuccess, frames[0].status);
  }
}

TEST_F(Pairs15, ASampleShorterThanTheRawFrameIsAFailedFrame) {
  Make();
  Colour(kT0, 101);
  // One byte short is enough: an incomplete frame is reported as failed instead of being paired
  // with colour 101.
  stream->OnDepthImageReady(tstest::RawSample(depth.data(), static_cast<int64_t>(depth.size()) - 1,
                                              201, kT0, zantoSuccess));
  const auto frames = importer.Take();
  ASSERT_EQ(1u, frames.size());
  EXPECT_EQ(zantoFrameFailure, frames[0].status);
}

TEST_F(Pairs15, TheFirstSynchronisedInfraredFrameIsDeliveredNotDropped) {
  TZANTOStreamProfile p = Pair(Res_320x240, 30);
  p.intensityAddition = IntensityAddition_8BPP_UINT8;
  Make(p);
  Colour(kT0, 101);
  EXPECT_EQ(zantoSuccess, Depth(kT0, 201));  // never zantoFirstSyncedIRFrameDropped
  const auto frames = importer.Take();
  ASSERT_EQ(1u, frames.size());
  EXPECT_TRUE(IsPair(frames[0], 101, 201));
}

TEST_F(Pairs15, AFasterColourPartPairsEveryDepthFrameAndSendsTheRestAlone) {
  Make();
  // Colour neighbours are 166666 apart, still more than the delta, so a depth frame matches only
  // the colour frame with the same stamp.
  constexpr int64_t kPeriod60 = 166666;
  int depthFrames = 0;
  for (int i = 0; i < 40; ++i) {
    Colour(kT0 + i * kPeriod60, 100 + i);
    if (i % 2 == 0) {
      Depth(kT0 + i * kPeriod60, 200 + i);
      ++depthFrames;
    }
  }
  int pairs = 0;
  for (const Frame& f : importer.Take()) {
    if (f.depthBufferId != 0 && f.colorBufferId != 0) {
      ++pairs;
      // Both ids were made from the same i, so equal offsets mean that the two frames were sent
      // with the same stamp.
      EXPECT_EQ(f.depthBufferId - 200, f.colorBufferId - 100);
    }
  }
  EXPECT_EQ(depthFrames, pairs);
}

TEST_F(Pairs15, PairsHoldAcrossAWrapOfTheCameraClock) {
  Make();
  TimeStampUnwrapper colourClock, depthClock;
  constexpr uint32_t kTicksPerFrame = 3333333;  // 10 ns ticks at 30 fps
  // Five frames before the top of the 32-bit clock. Depth reaches 0xFFFFFFFF at i 5 and wraps to
  // 3333332 at i 6; colour, one frame ahead, wraps at i 5.
  const uint32_t start = 0xFFFFFFFFu - 5 * kTicksPerFrame;
  int pairs = 0;
  for (int i = 0; i < 12; ++i) {
    const uint32_t clock = start + static_cast<uint32_t>(i) * kTicksPerFrame;  // wraps at i 6
    // The colour part runs a frame ahead: its clock wraps before the depth part's.
    const uint32_t ahead = clock + kTicksPerFrame;
    Colour(static_cast<int64_t>(colourClock.Unwrap(ahead) / 10), 100 + i);
    Depth(static_cast<int64_t>(depthClock.Unwrap(clock) / 10), 200 + i);
  }
  for (const Frame& f : importer.Take()) {
    if (f.depthBufferId == 0 || f.colorBufferId == 0) continue;
    ++pairs;
    // Colour i carries the clock of depth i + 1, hence 201 against 100.
    EXPECT_EQ(f.depthBufferId - 201, f.colorBufferId - 100);
    EXPECT_LT(std::llabs(f.depthTimeStamp - f.colorTimeStamp), 90000);
  }
  // Twelve frames of each part give eleven pairs, because the first depth frame and the last
  // colour frame have no counterpart.
  EXPECT_EQ(11, pairs);
}

TEST(SyncConfig, TheDeltaComesFromTheConfigurationOrIsTwo) {
  // The configuration file is looked up from the working directory, so the test moves to its own
  // root to avoid reading another one.
  ASSERT_EQ(0, chdir(platform::SystemRoot().c_str()));
  EXPECT_EQ(9u, zanto_sync::ReadSyncDeltaMs());  // the configuration the library carries
  WriteConfig("<Root><Sync15Algorithm></Sync15Algorithm></Root>");
  EXPECT_EQ(2u, zanto_sync::ReadSyncDeltaMs());
  // A value that is not a number counts like a missing one and gives 2, not the 9 used when there
  // is no file.
  WriteConfig("<Root><Sync15Algorithm><Delta>x</Delta></Sync15Algorithm></Root>");
  EXPECT_EQ(2u, zanto_sync::ReadSyncDeltaMs());
  WriteConfig("<Root><Sync15Algorithm><Delta>4</Delta></Sync15Algorithm></Root>");
  SyncHost host;
  DepthDelayReader reader(host);
  Importer importer;
  auto made = SyncStreamFactory_1_5(&reader).CreateSyncStream(SetupOf(Pair()), host);
  ASSERT_TRUE(made);
  // The factory takes the delta from the configuration when it creates the stream. The cast to a
  // reference throws if it made another type.
  EXPECT_EQ(4u, dynamic_cast<SyncStream_1_5&>(*made).syncDeltaMs());
  // Removed so that later tests in this process do not pick up the delta of 4.
  RemoveConfig();
}

TEST(CamTypeToIndex, NamesTheBasketOfAPart) {
  EXPECT_EQ(0, CamTypeToIndex(CamType_Color));
  EXPECT_EQ(1, CamTypeToIndex(CamType_Depth));
  // Both has no basket of its own and falls to index 0, the colour one.
  EXPECT_EQ(0, CamTypeToIndex(CamType_Both));
}

}  // namespace
