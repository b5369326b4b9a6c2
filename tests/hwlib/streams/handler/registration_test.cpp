// Registration and frame requests: handles, profile checks, frame rates of pairs, external memory
// through registration, orders that start a part, releases (also after the stream went), the
// replacement order of a dropped first infrared frame, samples that carry their status.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "tests/hwlib/streams/handler/fake_host.h"
#include "tests/hwlib/streams/handler/frame_sink.h"

namespace streamtest {
namespace {

// Drives a StreamsHandlerFSM over a fake camera host, from registration through frame orders and
// samples to release. A test registers a stream, places orders with GetFrame and then hands in
// samples as the device side would; a sample reaches the image callback only against an open
// order. Results are read from the fake's list of hardware calls, which Take returns and empties,
// from the shared Delivered record, and from the state and streams of the handler. Tests that need
// another host or generation build their own handler instead of using the fixture.
class Registration : public ::testing::Test {
 protected:
  // Delivered is reached through a static accessor and outlives a single test, so frames of an
  // earlier test would otherwise be included in the counts.
  void SetUp() override { Delivered::Get().Clear(); }

  // The pool is set as user context for every stream, but it only supplies memory when `external`
  // passes its three callbacks. Without them the callbacks are null and the registration goes
  // ahead without the pool.
  TZANTO_STATUS Register(TZANTOStreamProfile p, int& handle, bool external = false) {
    p.userContext = &pool;
    if (!external)
      return fsm.RegisterStream(&Delivered::OnImage, nullptr, nullptr, nullptr, p, handle);
    return fsm.RegisterStream(&Delivered::OnImage, &ExternalPool::OnInit,
                              &ExternalPool::OnGetBuffer, &ExternalPool::OnFreeBuffer, p, handle);
  }
  // The sample only points into `bytes`, so the vector must outlive the call that receives it. An
  // empty vector gives a null pointer with size 0, the form used for a failed sample.
  static VideoSample Sample(std::vector<unsigned char>& bytes, uint64_t ts,
                            TZANTO_STATUS status = zantoSuccess) {
    return VideoSample{bytes.empty() ? nullptr : bytes.data(),
                       static_cast<int64_t>(bytes.size()),
                       nullptr,
                       ts,
                       ts,
                       status};
  }

  // The order of these members matters. The handler works on `host` and its streams carry `pool`
  // as context, so both are built before `fsm` and destroyed after it.
  FakeHost host;
  ExternalPool pool;
  StreamsHandlerFSM fsm{0, host};
};

TEST_F(Registration, HandlesCountFromOneAndARefusedSecondColourConsumesNone) {
  // The 42 is a marker: if the refused registration wrote to its handle argument, the check for 42
  // below would fail.
  int colour = 0, depth = 0, again = 42;
  ASSERT_EQ(zantoSuccess, Register(ColorProfile(), colour));
  ASSERT_EQ(zantoSuccess, Register(DepthProfile(), depth));
  EXPECT_EQ(1, colour);
  EXPECT_EQ(2, depth);
  EXPECT_EQ(3, fsm.GetState());
  EXPECT_EQ(zantoSecondStreamOfSameTypeNotAllowed, Register(ColorProfile(), again));
  EXPECT_EQ(42, again);
  ASSERT_EQ(zantoSuccess, fsm.UnRegisterStream(colour));
  ASSERT_EQ(zantoSuccess, Register(ColorProfile(), again));
  // The value is 3 and not 4 because the refused attempt took no number.
  EXPECT_EQ(3, again);  // never reused
}

TEST_F(Registration, ConfiguresThePartThenLeavesItIdleUntilTheFirstOrder) {
  int handle = 0;
  // Empties the call list, so that the comparison below sees nothing but the calls of this
  // registration.
  host.hal->Take();
  ASSERT_EQ(zantoSuccess, Register(ColorProfile(Res_1920x1080, 30, ColorFormat_BGR32), handle));
  // The last two numbers of the SetColorStream entry are the resolution and the rate. The closing
  // call at the end is what leaves the part idle; the first order has to open it again.
  EXPECT_EQ((std::vector<std::string>{"InitCamera 0", "SetColorStream 6 10 30", "CloseCamera 0 0"}),
            host.hal->Take());
  EXPECT_EQ(std::make_pair(1920, 1080), host.colorSize);
}

// The first fields go into the profile and the last two are the rates expected at the hardware. A
// depthFps or colorFps of 0 leaves the choice of that rate to the handler.
struct PairRates {
  const char* name;
  TZANTOGeneration generation;
  TSurfaceResolution colour;
  int syncPerformance, depthFps, colorFps;
  int colourRate, depthRate;
};
class PairFrameRates : public ::testing::TestWithParam<PairRates> {};

TEST_P(PairFrameRates, ConfigureColourThenDepth) {
  const PairRates& c = GetParam();
  FakeHost host;
  host.generation = c.generation;
  StreamsHandlerFSM fsm(0, host);
  TZANTOStreamProfile p = PairProfile();
  p.colorResolution = c.colour;
  p.fps = 30;
  p.syncPerformance = c.syncPerformance;
  p.depthFps = c.depthFps;
  p.colorFps = c.colorFps;
  int handle = 0;
  ASSERT_EQ(zantoSuccess,
            fsm.RegisterStream(&Delivered::OnImage, nullptr, nullptr, nullptr, p, handle));
  const std::vector<std::string> calls = host.hal->Take();
  // Guards the indexing below. Entries 1 and 2 are expected to be colour and then depth, so a
  // change in the order of configuration fails here too.
  ASSERT_GE(calls.size(), 3u);
  EXPECT_EQ("SetColorStream 2 " + std::to_string(c.colour) + " " + std::to_string(c.colourRate),
            calls[1]);
  EXPECT_EQ("SetDepthStream 8 5 " + std::to_string(c.depthRate), calls[2]);
  ASSERT_NE(nullptr, host.lastPair);
  EXPECT_EQ(c.generation == Generation_1_5 ? 1 : 0, host.lastPair->registered);
}

// On generation 1.0 with syncPerformance 0 the resolution decides which part gets 60: colour at
// 1920x1080 runs at 30 with depth at 60, and colour at 640x480 runs at 60 with depth at 30. With
// syncPerformance 1 both stay at 30. On 1.5 a rate given per part is used as it is, and a part
// left at 0 takes the 30 of the profile, as colour does in Gen15DepthRateOnly.
INSTANTIATE_TEST_SUITE_P(
    Pairs, PairFrameRates,
    ::testing::Values(
        PairRates{"Gen10FullHdHighPerformance", Generation_1_0, Res_1920x1080, 0, 0, 0, 30, 60},
        PairRates{"Gen10VgaHighPerformance", Generation_1_0, Res_640x480, 0, 0, 0, 60, 30},
        PairRates{"Gen10FullHdBestEffort", Generation_1_0, Res_1920x1080, 1, 0, 0, 30, 30},
        PairRates{"Gen15DepthRateOnly", Generation_1_5, Res_640x480, 1, 60, 0, 30, 60},
        PairRates{"Gen15BothRates", Generation_1_5, Res_640x480, 1, 15, 60, 60, 15}),
    [](const ::testing::TestParamInfo<PairRates>& info) { return std::string(info.param.name); });

TEST_F(Registration, InternalFormatsNeedTheRestrictedAbilitiesWhateverTheStreamType) {
  TZANTOStreamProfile p = ColorProfile();
  p.depthFormat = DepthFormat_RawUint16;  // ignored by a colour stream, refused all the same
  int handle = 0;
  EXPECT_EQ(zantoSupporedInInternalBuildOnly, Register(p, handle));
  EXPECT_EQ(zantoSupporedInInternalBuildOnly,
            Register(ColorProfile(Res_640x480, 30, ColorFormat_INV_RAW16), handle));
  // The format check comes before any change of state, so two refusals leave nothing registered.
  EXPECT_EQ(0, fsm.GetState());
  EXPECT_EQ(StreamsHandlerFSM::IsDepthProfileAvailableToUser(DepthFormat_ZV40),
            zantoSupporedInInternalBuildOnly);
  EXPECT_EQ(StreamsHandlerFSM::IsDepthProfileAvailableToUser(DepthFormat_RelativeIR), zantoSuccess);
  fsm.OpenRestrictedAbilities();
  // The profile refused above is now accepted unchanged, which shows that its depth format was the
  // only obstacle.
  EXPECT_EQ(zantoSuccess, Register(p, handle));
}

TEST_F(Registration, Generation15RefusesQuarterHeightColourAndRangeDepth) {
  int handle = 0;
  EXPECT_EQ(zantoNotSupported, Register(ColorProfile(Res_640x240), handle));
  EXPECT_EQ(zantoNotSupported, Register(DepthProfile(Res_640x480, 30, DepthFormat_R), handle));
  // The same handler accepts the profile it has just refused, so the generation is asked of the
  // host at registration and not kept from construction.
  host.generation = Generation_1_0;
  EXPECT_EQ(zantoSuccess, Register(ColorProfile(Res_640x240), handle));
}

TEST_F(Registration, RelativeInfraredRunsTheCameraAtTwiceTheRate) {
  int handle = 0;
  host.hal->Take();
  ASSERT_EQ(zantoSuccess, Register(DepthProfile(Res_640x480, 30, DepthFormat_RelativeIR), handle));
  // A requested rate of 30 reaches the hardware as 60.
  EXPECT_EQ("SetDepthStream 13 5 60", host.hal->Take()[1]);
  EXPECT_EQ(0, fsm.DynamicFps());
  TZANTOStreamProfile stored;
  ASSERT_EQ(zantoSuccess, fsm.GetDepthStreamProfile(stored));
  // The stored profile holds the doubled rate, so a caller who reads it back gets 60 and not the
  // 30 that was asked for.
  EXPECT_EQ(60, stored.fps);
}

TEST_F(Registration, AFailedConfigurationReleasesThePartAndLeavesTheState) {
  int handle = 0;
  host.hal->configureResult = zantoFailure;
  host.hal->Take();
  // The hardware's own status is not passed on: zantoFailure comes back as
  // zantoCanNotSetCurrentProfile.
  EXPECT_EQ(zantoCanNotSetCurrentProfile, Register(DepthProfile(), handle));
  EXPECT_EQ((std::vector<std::string>{"InitCamera 1", "SetDepthStream 8 5 30", "CloseCamera 1 0"}),
            host.hal->Take());
  EXPECT_EQ(0, fsm.GetState());
  // Unlike a refused second stream, a failed configuration has already written the handle. The
  // number is taken after the check for a stream of the same type and before the hardware is set
  // up.
  EXPECT_EQ(1, handle);  // consumed
}

TEST_F(Registration, AnExternalPoolThatCannotBeCompletedFailsTheRegistrationAndGoesBack) {
  // The pool hands out blocks 0 to 19 and answers null for the next one, so exactly 20 blocks have
  // to come back.
  pool.answerNullAt = 20;
  int handle = 0;
  host.hal->Take();
  EXPECT_EQ(zantoMemoryAllocationCBFailed, Register(DepthProfile(), handle, true));
  EXPECT_EQ(0, fsm.GetState());
  EXPECT_EQ(nullptr, fsm.FindStreamByHandle(handle));
  ASSERT_EQ(20u, pool.freed.size());
  // Blocks are returned in the order in which they were handed out, and the comparison by index
  // relies on that.
  for (size_t i = 0; i < 20; ++i) EXPECT_EQ(pool.blocks[i].get(), pool.freed[i].second);
  EXPECT_EQ((std::vector<std::string>{"InitCamera 1", "SetDepthStream 8 5 30", "CloseCamera 1 0"}),
            host.hal->Take());
  EXPECT_FALSE(host.IsInUse(CamType_Both));
  // The camera is usable again at once.
  pool.answerNullAt = -1;
  // Drops the blocks of the failed attempt, so that the second registration starts with an empty
  // pool that answers every request.
  pool.blocks.clear();
  EXPECT_EQ(zantoSuccess, Register(DepthProfile(), handle, true));
  EXPECT_EQ(1, fsm.GetState());
}

TEST_F(Registration, ExternalMemoryThroughRegistrationAnnouncesTheBlocks) {
  int handle = 0;
  ASSERT_EQ(zantoSuccess,
            Register(DepthProfile(Res_640x480, 30, DepthFormat_Z, IntensityAddition_8BPP_UINT8),
                     handle, true));
  ASSERT_EQ(1u, pool.inits.size());
  // 307200 is 640 * 480, so the announced size of one block is 614400 + 614400 + 16 = 1228816
  // bytes. The size is announced once, for all 50 blocks.
  EXPECT_EQ(2 * 307200 + 2 * 307200 + 16, pool.inits[0].first);  // generation 1.5
  EXPECT_EQ(50u, pool.blocks.size());
  ASSERT_EQ(zantoSuccess, fsm.UnRegisterStream(handle));
  EXPECT_EQ(50u, pool.freed.size());
}

TEST_F(Registration, TheFirstOrderStartsThePartAndLaterOrdersOnlyCount) {
  int colour = 0, depth = 0;
  ASSERT_EQ(zantoSuccess, Register(ColorProfile(), colour));
  ASSERT_EQ(zantoSuccess, Register(DepthProfile(), depth));
  host.hal->Take();
  ASSERT_EQ(zantoSuccess, fsm.GetFrame(depth, true));
  EXPECT_EQ((std::vector<std::string>{"InitCamera 1", "ActivateDepth", "EnableTimeStamp 1 1",
                                      "StartDepth"}),
            host.hal->Take());
  EXPECT_EQ(1, host.depthStarted);
  ASSERT_EQ(zantoSuccess, fsm.GetFrame(depth, true));
  EXPECT_TRUE(host.hal->Take().empty());
  // Orders add up rather than merge: two calls mean two frames are owed, although only the first
  // call touched the hardware.
  EXPECT_EQ(2, fsm.FindStreamByHandle(depth)->pendingRequests());
  // Replaces the idle colour stream while depth keeps running, which takes the state from 6 to 5
  // and back to 6. The order that follows starts colour and leads to 9.
  ASSERT_EQ(zantoSuccess, fsm.UnRegisterStream(colour));
  ASSERT_EQ(zantoSuccess, Register(ColorProfile(), colour));
  // Discards the calls made by releasing and registering colour again, which would otherwise come
  // ahead of the start sequence.
  host.hal->Take();
  ASSERT_EQ(zantoSuccess, fsm.GetFrame(colour, false));
  EXPECT_EQ((std::vector<std::string>{"InitCamera 0", "ActivateColor", "StartColor"}),
            host.hal->Take());
  EXPECT_EQ(9, fsm.GetState());
}

TEST_F(Registration, OrdersRefusedWhileThePartIsBusyForUnknownHandlesAndFailedStarts) {
  int depth = 0;
  ASSERT_EQ(zantoSuccess, Register(DepthProfile(), depth));
  host.MarkInUse(CamType_Depth);
  // A busy part refuses the order before it is counted, so the caller has to place it again. A
  // failed start, further down, comes after the counting.
  EXPECT_EQ(zantoClosingInProgressRequestIgnored, fsm.GetFrame(depth, true));
  host.MarkNotInUse(CamType_Depth);
  EXPECT_EQ(0, fsm.FindStreamByHandle(depth)->pendingRequests());
  // An unknown handle gives a different status for each call: an order answers
  // zantoItemUnAvailable, a release zantoStreamHandleDoesNotPointToAnyStream.
  EXPECT_EQ(zantoItemUnAvailable, fsm.GetFrame(77, true));
  EXPECT_EQ(zantoStreamHandleDoesNotPointToAnyStream, fsm.UnRegisterStream(77));
  host.hal->startResult = zantoCanNotStartStream;
  EXPECT_EQ(zantoCanNotStartStream, fsm.GetFrame(depth, true));
  EXPECT_EQ(1, fsm.GetState());
  EXPECT_EQ(1, fsm.FindStreamByHandle(depth)->pendingRequests());  // the order stays counted
}

TEST_F(Registration, ExposurePriorityChangedForAGeneration15PairIsReportedAndThePairStays) {
  host.hal->exposureResult = zantoExposurePriorityWasChangedToApplySyncMode;
  int pair = 0;
  // This status is a notice and not a refusal. A caller that treats everything but zantoSuccess as
  // failure would lose track of a stream that is registered and holds both parts.
  EXPECT_EQ(zantoExposurePriorityWasChangedToApplySyncMode, Register(PairProfile(), pair));
  EXPECT_NE(nullptr, fsm.FindStreamByHandle(pair));
  EXPECT_EQ(3, fsm.GetState());
}

TEST_F(Registration, ReleaseFrameFindsTheWrappersPoolAndIgnoresAWrapperOfNoLivePool) {
  int pair = 0;
  ASSERT_EQ(zantoSuccess, Register(PairProfile(), pair));
  Stream* stream = fsm.FindStreamByHandle(pair);
  TZANTOStreamWrapper* w = stream->RequestStreamWrapper();
  // The pool holds 50 wrappers, so one request leaves 49 and the release brings it back to 50.
  EXPECT_EQ(49, stream->freeWrappers());
  EXPECT_EQ(zantoSuccess, fsm.ReleaseFrame(w));
  EXPECT_EQ(50, stream->freeWrappers());

  // A wrapper whose stream was deleted: nothing reads it, the call answers as without a stream.
  w = stream->RequestStreamWrapper();
  ASSERT_EQ(zantoSuccess, fsm.UnRegisterStream(pair));
  // `w` now points into a pool that is gone, so its owner has to be found by comparing addresses
  // with the live pools and not by looking at its fields.
  EXPECT_EQ(zantoSuccess, fsm.ReleaseFrame(w));
  TZANTOStreamWrapper foreign{};
  // The stream type lies outside the enumeration, so a lookup that chose a pool by this field
  // would have no stream to go to.
  foreign.profile.streamType = static_cast<TStreamType>(5);
  EXPECT_EQ(zantoSuccess, fsm.ReleaseFrame(&foreign));
  EXPECT_EQ(zantoSuccess, fsm.ReleaseFrame(nullptr));
}

TEST_F(Registration, ADroppedFirstInfraredFrameIsReplacedByExactlyOneOrder) {
  int depth = 0;
  ASSERT_EQ(
      zantoSuccess,
      Register(DepthProfile(Res_640x480, 30, DepthFormat_Z, IntensityAddition_8BPP_UINT8), depth));
  ASSERT_EQ(zantoSuccess, fsm.GetFrame(depth, true));
  std::vector<unsigned char> raw(3 * 640 * 480, 0x22);
  fsm.OnDepthSample(Sample(raw, 1000));
  EXPECT_EQ(0u, Delivered::Get().Count());
  // The count is 1 after the drop, neither 0 nor 2: the caller is still owed the one frame it
  // ordered and does not have to order again.
  EXPECT_EQ(1, fsm.FindStreamByHandle(depth)->pendingRequests());
  fsm.OnDepthSample(Sample(raw, 334333));
  ASSERT_EQ(1u, Delivered::Get().Count());
  EXPECT_EQ(0, fsm.FindStreamByHandle(depth)->pendingRequests());
  fsm.OnDepthSample(Sample(raw, 667666));  // no order: not delivered
  EXPECT_EQ(1u, Delivered::Get().Count());
}

// Set on the thread that plays the video layer's reader.
thread_local bool t_onReaderThread = false;

// A camera slot that counts the uses of its camera mutex made on the reader thread.
class ReaderWatchingHost : public FakeHost {
 public:
  std::recursive_mutex& CameraMutex() override {
    // The flag is thread_local, so lock uses by the test's own thread are not counted. The count
    // goes up before the mutex is handed out and includes a use that would then block.
    if (t_onReaderThread) readerMutexUses.fetch_add(1);
    return FakeHost::CameraMutex();
  }
  std::atomic<int> readerMutexUses{0};
};

// The reader thread holds the device's frame lock while it hands a sample on; an order placed
// through the state machine from there took the camera mutex under it, the reverse of the API
// threads' order (camera mutex, then the device), and was lost while the part was in use. The
// stream keeps the order itself.
TEST(ReaderThread, ADroppedFirstInfraredFrameLeavesTheStateMachineAndItsMutexAlone) {
  // This test does not use the fixture, so it has to clear the shared record itself.
  Delivered::Get().Clear();
  ReaderWatchingHost host;
  StreamsHandlerFSM fsm{0, host};
  int depth = 0;
  ASSERT_EQ(zantoSuccess,
            fsm.RegisterStream(
                &Delivered::OnImage, nullptr, nullptr, nullptr,
                DepthProfile(Res_640x480, 30, DepthFormat_Z, IntensityAddition_8BPP_UINT8), depth));
  ASSERT_EQ(zantoSuccess, fsm.GetFrame(depth, true));
  // Drops the calls of registration and start; the empty list expected at the end then speaks for
  // the reader thread alone.
  host.hal->Take();
  // A property operation holds the depth part meanwhile.
  host.MarkInUse(CamType_Depth);
  std::vector<unsigned char> raw(3 * 640 * 480, 0x22);
  std::thread reader([&] {
    t_onReaderThread = true;
    fsm.OnDepthSample(VideoSample{raw.data(), static_cast<int64_t>(raw.size()), nullptr, 1000, 1000,
                                  zantoSuccess});
  });
  // Joining first means the sample has been handled completely before the part is released and the
  // results are read.
  reader.join();
  host.MarkNotInUse(CamType_Depth);
  EXPECT_EQ(0u, Delivered::Get().Count());
  EXPECT_EQ(0, host.readerMutexUses.load());
  EXPECT_EQ(1, fsm.FindStreamByHandle(depth)->pendingRequests());
  EXPECT_TRUE(host.hal->Take().empty());
}

TEST_F(Registration, AFailedSampleKeepsItsStatusAndDroppedFramesShowInTheNumbering) {
  int colour = 0;
  ASSERT_EQ(zantoSuccess, Register(ColorProfile(), colour));
  ASSERT_EQ(zantoSuccess, fsm.GetFrame(colour, true));
  std::vector<unsigned char> none;
  // The failed sample uses up the order and is delivered without an image, so the importer learns
  // the status through its callback.
  fsm.OnColorSample(Sample(none, 0, zantoFailedToStartStreamLackOfHwResources));
  ASSERT_EQ(1u, Delivered::Get().Count());
  EXPECT_EQ(nullptr, Delivered::Get().snapshots[0].colorImage);
  EXPECT_EQ(zantoFailedToStartStreamLackOfHwResources, Delivered::Get().snapshots[0].status);
  ASSERT_EQ(zantoSuccess, fsm.ReleaseFrame(Delivered::Get().frames[0]));

  fsm.CountDroppedFrame(CamType_Color);
  std::vector<unsigned char> raw(2 * 640 * 480);
  ASSERT_EQ(zantoSuccess, fsm.GetFrame(colour, true));
  fsm.OnColorSample(Sample(raw, 5000));
  ASSERT_EQ(2u, Delivered::Get().Count());
  // The failed sample was number 1 and the counted drop took number 2, so this frame is 3. The
  // importer can see the gap from the numbers alone.
  EXPECT_EQ(3, Delivered::Get().snapshots[1].frameNumber);
  EXPECT_EQ(zantoSuccess, Delivered::Get().snapshots[1].status);
  EXPECT_NE(nullptr, Delivered::Get().snapshots[1].colorImage);
}

TEST_F(Registration, SamplesWithoutAStreamAreIgnored) {
  std::vector<unsigned char> raw(16);
  fsm.OnColorSample(Sample(raw, 1));
  fsm.OnDepthSample(Sample(raw, 1));
  // Counting a drop also has to cope with no stream being registered, since there is no numbering
  // to advance.
  fsm.CountDroppedFrame(CamType_Depth);
  EXPECT_EQ(0u, Delivered::Get().Count());
}

TEST_F(Registration, ToleratedPartFailuresFollowTheDeviceRecord) {
  EXPECT_FALSE(fsm.IsToleratedPartFailure(zantoDepthDeviceNotConnected));
  // The same status changes from an error to a tolerated one once the host records depth as not
  // connected. The depth record does not excuse a colour failure or a general one.
  host.depthConnected = false;
  EXPECT_TRUE(fsm.IsToleratedPartFailure(zantoDepthDeviceNotConnected));
  EXPECT_FALSE(fsm.IsToleratedPartFailure(zantoColorDeviceNotConnected));
  EXPECT_FALSE(fsm.IsToleratedPartFailure(zantoFailure));
}

}  // namespace
}  // namespace streamtest
