// The older library's stream base: the frame record at the 56-byte profile, the wrapper pool and
// its planes, and the depth and colour entries with their orders, drops and failures.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <vector>

#include "tests/hwlib/legacy/streams/stream_fixture.h"
#include "tests/support/test_support.h"
#include "tests/hwlib/hal/video/test_samples.h"

namespace {

using namespace Zanto;
using namespace legacystreams;

// Plane and sample sizes in these tests are multiples of kPixels: 320 x 240 is 76800, so a
// two-byte depth image takes 153600 bytes.
constexpr int kW = 320, kH = 240, kPixels = kW * kH;

// Fixture for the pool, depth and colour tests. The factory is a member, so it outlives the
// streams that the test bodies create on their stack; that matters because its processors hold a
// pointer to it and call its step when a frame comes in.
class StreamBase : public ::testing::Test {
 protected:
  // The delivery list is one static for the whole process, so entries left by an earlier test
  // would upset the size checks and the indexing from zero.
  void SetUp() override { Deliveries().clear(); }
  std::vector<unsigned char> Raw(size_t bytes, unsigned char fill = 0x11) {
    return std::vector<unsigned char>(bytes, fill);
  }
  ScriptedFactory factory;
};

TEST(FrameRecord, CarriesTheOlderProfileAtItsHead) {
  // The 56 is checked at compile time, the offsets below at run time. Together they pin the
  // record's layout: a field added, removed or resized ahead of one of these members can move its
  // offset, and the total of 264 covers the tail.
  static_assert(sizeof(TZANTOStreamProfile) == 56);
  EXPECT_EQ(offsetof(TZANTOStreamWrapper, streamHandle), 56u);
  EXPECT_EQ(offsetof(TZANTOStreamWrapper, depthImage), 104u);
  EXPECT_EQ(offsetof(TZANTOStreamWrapper, nextWrapper), 168u);
  EXPECT_EQ(sizeof(TZANTOStreamWrapper), 264u);
}

// --- Planes -------------------------------------------------------------------------------------

struct PlaneCase {
  // Becomes the suffix of the generated test's name, so it has to be unique in the list and made
  // of letters, digits or underscores.
  const char* name;
  TDepthFormat format;
  // Goes into depthUnit. For the Z and R formats 0 gives a two-byte plane and 1 a four-byte one; 2
  // is a value the size computation does not know, and it yields no depth plane.
  int unit;
  float depthBytesPerPixel;
};

class DepthPlanes : public ::testing::TestWithParam<PlaneCase> {};

TEST_P(DepthPlanes, HoldTheFormatsBytesPerPixel) {
  TZANTOStreamProfile p = DepthProfile(GetParam().format, Res_320x240);
  p.depthUnit = GetParam().unit;
  p.irEnabled = 1;
  p.uvMapEnabled = 1;
  p.verticesEnabled = 1;
  const zantodll_streams::PlaneSizes s = zantodll_streams::ComputePlaneSizes(p);
  // The product is exact in float for these values: 1.5 x 76800 is 115200 and 5 x 76800 is 384000,
  // so the cast drops nothing.
  EXPECT_EQ(s.depth, static_cast<uint32_t>(GetParam().depthBytesPerPixel * kPixels));
  // Infrared takes 1, the UV map 8 and the vertices 12 bytes per pixel, that is 76800, 614400 and
  // 921600. They are expected in the None case too, where the depth plane itself is empty.
  EXPECT_EQ(s.infrared, static_cast<uint32_t>(kPixels));
  EXPECT_EQ(s.uvMap, static_cast<uint32_t>(8 * kPixels));
  EXPECT_EQ(s.vertices, static_cast<uint32_t>(12 * kPixels));
  EXPECT_EQ(s.color, 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Formats, DepthPlanes,
    ::testing::Values(
        PlaneCase{"Z16", DepthFormat_Z, 0, 2}, PlaneCase{"ZFloat", DepthFormat_Z, 1, 4},
        PlaneCase{"R16", DepthFormat_R, 0, 2}, PlaneCase{"RFloat", DepthFormat_R, 1, 4},
        PlaneCase{"HighFps", DepthFormat_HighFPSIntensity8bpp, 0, 1},
        PlaneCase{"RelativeIr", DepthFormat_RelativeIR, 0, 1},
        PlaneCase{"Calibration", DepthFormat_Calibration, 0, 5},
        PlaneCase{"RawUint16", DepthFormat_RawUint16, 0, 2},
        PlaneCase{"Packed12", DepthFormat_IRPackedRaw12bpp, 0, 1.5f},
        PlaneCase{"ZI24", DepthFormat_ZI24, 0, 3}, PlaneCase{"RI24", DepthFormat_RI24, 0, 3},
        PlaneCase{"ZV08", DepthFormat_ZV08, 0, 1}, PlaneCase{"ZV16", DepthFormat_ZV16, 0, 2},
        PlaneCase{"ZV24", DepthFormat_ZV24, 0, 3}, PlaneCase{"ZV40", DepthFormat_ZV40, 0, 5},
        PlaneCase{"ZUnknownUnit", DepthFormat_Z, 2, 0}, PlaneCase{"None", DepthFormat_None, 0, 0}),
    [](const ::testing::TestParamInfo<PlaneCase>& info) { return std::string(info.param.name); });

TEST(RawSamples, AResolutionWithoutASizeReadsNothing) {
  TZANTOStreamProfile p = DepthProfile(DepthFormat_Z, Res_Count);
  EXPECT_EQ(zantodll_streams::RawDepthSampleBytes(p), 0);
  p.depthResolution = Res_320x240;
  EXPECT_EQ(zantodll_streams::RawDepthSampleBytes(p), 2 * kPixels);
  // Infrared comes in the same raw sample as depth and adds one byte per pixel: 153600 grows to
  // 230400.
  p.irEnabled = 1;
  EXPECT_EQ(zantodll_streams::RawDepthSampleBytes(p), 3 * kPixels);
  // The raw size does not follow the delivered format: an RGB32 profile still reads two bytes per
  // pixel from the camera, 614400 bytes at 640 x 480.
  EXPECT_EQ(zantodll_streams::RawColorSampleBytes(ColorProfile(ColorFormat_RGB32, Res_640x480)),
            2 * 640 * 480);
}

// The arguments are the earlier stamp, the later stamp and the rate. Stamps count 100 ns, so a
// frame at 30 fps lasts about 333333 units. A rate of zero or below yields 0 instead of a
// division.
TEST(RawSamples, MissedFramesNeverDivideByAZeroRate) {
  EXPECT_EQ(zantodll_streams::MissedFrames(1000, 2000000, 0), 0);
  EXPECT_EQ(zantodll_streams::MissedFrames(1000, 2000000, -5), 0);
  EXPECT_EQ(zantodll_streams::MissedFrames(0, 333333, 30), 0);
  // 1000000 units hold three frame times at 30 fps; one of them is the frame that arrived, so two
  // were missed.
  EXPECT_EQ(zantodll_streams::MissedFrames(0, 1000000, 30), 2);
  EXPECT_EQ(zantodll_streams::MissedFrames(1000000, 0, 30), 0);  // out of order
}

// --- The pool
// -------------------------------------------------------------------------------------

TEST_F(StreamBase, ThePoolHasFiftyWrappersWithTheirPlanesInLibraryMemory) {
  TZANTOStreamProfile p = DepthProfile(DepthFormat_Z, Res_320x240, 30, 1);
  p.uvMapEnabled = 1;
  DepthStream stream(MakeSetup(p, &factory));
  // The tests make this call before the first frame. It fills the pool, and with no importer
  // callbacks set the planes come from the stream's own memory.
  ASSERT_EQ(stream.AllocateStreamWrapperMemory(), zantoSuccess);
  EXPECT_EQ(stream.wrapperCount(), kStreamPoolSize);
  EXPECT_EQ(stream.freeWrappers(), kStreamPoolSize);
  TZANTOStreamWrapper* w = stream.RequestStreamWrapper();
  ASSERT_NE(w, nullptr);
  EXPECT_NE(w->depthImage, nullptr);
  EXPECT_EQ(w->depthImageSize, uint32_t{2 * kPixels});
  EXPECT_EQ(w->irImageSize, uint32_t{kPixels});
  EXPECT_EQ(w->uvMapSize, uint32_t{8 * kPixels});
  EXPECT_EQ(w->vertices, nullptr);
  EXPECT_EQ(w->colorImage, nullptr);
  EXPECT_EQ(w->streamHandle, 7);
  EXPECT_EQ(stream.freeWrappers(), kStreamPoolSize - 1);
  stream.ReleaseFrame(w);
  EXPECT_EQ(stream.freeWrappers(), kStreamPoolSize);
  // The chain was built once, when the stream was constructed; filling the pool did not build
  // another.
  EXPECT_EQ(factory.chains, 1);
}

// Plays an application that supplies the image memory. Init and Get find their object through the
// context pointer, which the tests set to the importer in the profile's userContext. Free counts
// through the static current instead, so current must point to a living importer whenever a block
// may be given back.
struct Importer {
  static Importer* current;
  // refuseAfter is the number of blocks handed out before Get starts refusing; a negative value
  // means it does not refuse.
  int blockSize = 0, blockCount = 0, given = 0, freed = 0, refuseAfter = -1;
  std::vector<std::vector<unsigned char>> blocks;
  static void Init(void* context, int size, int count) {
    auto* self = static_cast<Importer*>(context);
    self->blockSize = size;
    self->blockCount = count;
    self->blocks.reserve(static_cast<size_t>(count));
  }
  static void Get(void* context, unsigned char** buffer) {
    auto* self = static_cast<Importer*>(context);
    // A null buffer tells the stream that no block is to be had. With refuseAfter at 10, requests
    // one to ten succeed and the eleventh is refused.
    if (self->refuseAfter >= 0 && self->given >= self->refuseAfter) {
      *buffer = nullptr;
      return;
    }
    // The block's address stays valid as long as the importer lives: entries are not removed, and
    // even if the outer vector grew, moving an inner vector keeps its storage.
    self->blocks.emplace_back(static_cast<size_t>(self->blockSize), 0);
    ++self->given;
    *buffer = self->blocks.back().data();
  }
  // Counts the return and releases nothing; the memory goes away with the blocks vector.
  static void Free(void*, unsigned char*) { ++current->freed; }
};
Importer* Importer::current = nullptr;

TEST_F(StreamBase, AnImportersBlocksHoldTheHeaderAndEveryDepthPlane) {
  // Declared before the stream so that it is destroyed after it, since the stream's destructor
  // calls Free.
  Importer importer;
  Importer::current = &importer;
  TZANTOStreamProfile p = DepthProfile(DepthFormat_Z, Res_320x240, 30, 1);
  p.verticesEnabled = 1;
  p.userContext = &importer;
  StreamSetup s = MakeSetup(p, &factory);
  s.memoryInitCallback = Importer::Init;
  s.getBufferCallback = Importer::Get;
  s.freeBufferCallback = Importer::Free;
  {
    DepthStream stream(s);
    ASSERT_TRUE(stream.externalMemory());
    ASSERT_EQ(stream.AllocateStreamWrapperMemory(), zantoSuccess);
    EXPECT_EQ(importer.blockCount, kStreamPoolSize);
    // One block carries the 16-byte header, then depth, infrared and vertices: 16 + 153600 + 76800
    // + 921600 = 1152016 bytes.
    EXPECT_EQ(importer.blockSize, 16 + 2 * kPixels + kPixels + 12 * kPixels);
    EXPECT_EQ(importer.given, kStreamPoolSize);
    TZANTOStreamWrapper* w = stream.RequestStreamWrapper();
    ASSERT_NE(w, nullptr);
    TZANTOBlockHeader header{};
    // Copied out rather than read through a cast pointer, which would assume the alignment and
    // type of a byte buffer.
    std::memcpy(&header, w->depthBlock, sizeof(header));
    EXPECT_EQ(header.headerSize, 16u);
    EXPECT_EQ(header.planeSize, uint32_t{2 * kPixels});
    EXPECT_EQ(header.width, uint32_t{kW});
    EXPECT_EQ(header.height, uint32_t{kH});
    // The planes follow the header without gaps in the order depth, infrared, vertices. The UV map
    // was not requested and takes no room.
    EXPECT_EQ(w->depthImage, w->depthBlock + 16);
    EXPECT_EQ(w->irImage, w->depthImage + 2 * kPixels);
    EXPECT_EQ(w->vertices, w->irImage + kPixels);
  }
  // Counted after the inner scope, because the blocks go back when the stream is destroyed.
  EXPECT_EQ(importer.freed, kStreamPoolSize);
}

TEST_F(StreamBase, AnImporterPoolThatCannotBeCompletedIsGivenBackWhole) {
  Importer importer;
  importer.refuseAfter = 10;
  Importer::current = &importer;
  TZANTOStreamProfile p = DepthProfile(DepthFormat_Z, Res_320x240);
  p.userContext = &importer;
  StreamSetup s = MakeSetup(p, &factory);
  s.memoryInitCallback = Importer::Init;
  s.getBufferCallback = Importer::Get;
  s.freeBufferCallback = Importer::Free;
  DepthStream stream(s);
  EXPECT_EQ(stream.AllocateStreamWrapperMemory(), zantoMemoryAllocationCBFailed);
  // The stream is still alive here, so the ten blocks were returned by the failed allocation
  // itself and not by the destructor. The count of zero below shows that no half-filled pool
  // remains.
  EXPECT_EQ(importer.freed, 10);
  EXPECT_EQ(stream.wrapperCount(), 0);
}

// --- Depth entry
// ----------------------------------------------------------------------------------

TEST_F(StreamBase, ADepthFrameWithoutAnOrderIsDroppedAndCounted) {
  DepthStream stream(MakeSetup(DepthProfile(DepthFormat_Z, Res_320x240), &factory));
  ASSERT_EQ(stream.AllocateStreamWrapperMemory(), zantoSuccess);
  auto raw = Raw(2 * kPixels);
  EXPECT_EQ(stream.OnDepthImage(tstest::RawSample(raw.data(), static_cast<int64_t>(raw.size()), 1,
                                                  1000, zantoSuccess)),
            zantoSuccess);
  EXPECT_TRUE(Deliveries().empty());
  stream.AddFrameRequest();
  ASSERT_EQ(stream.OnDepthImage(tstest::RawSample(raw.data(), static_cast<int64_t>(raw.size()), 1,
                                                  334333, zantoSuccess)),
            zantoSuccess);
  ASSERT_EQ(Deliveries().size(), 1u);
  EXPECT_EQ(Deliveries()[0].frameNumber, 2);  // the dropped frame shows in the numbering
}

TEST_F(StreamBase, AnOrderedDepthFrameIsProcessedStampedAndDelivered) {
  SurfaceFrame seen{};
  factory.step = [&](const SurfaceFrame& frame, TZANTOStreamWrapper* w) {
    seen = frame;
    std::memset(w->depthImage, 0x5A, w->depthImageSize);
    return zantoSuccess;
  };
  int userData = 0;
  StreamSetup s = MakeSetup(DepthProfile(DepthFormat_Z, Res_320x240), &factory);
  s.userData = &userData;
  DepthStream stream(s);
  // The chain is built in the constructor: the factory has already seen the user data before the
  // pool is allocated.
  EXPECT_EQ(factory.lastUserData, &userData);
  ASSERT_EQ(stream.AllocateStreamWrapperMemory(), zantoSuccess);
  auto raw = Raw(2 * kPixels);
  stream.AddFrameRequest();
  ASSERT_EQ(stream.OnDepthImage(tstest::RawSample(raw.data(), static_cast<int64_t>(raw.size()), 42,
                                                  5000000, zantoSuccess)),
            zantoSuccess);
  // The chain gets the sample itself, as the depth part alone.
  EXPECT_EQ(seen.depth.data, raw.data());
  EXPECT_EQ(seen.depth.buffer, tstest::BufferNamed(42));
  EXPECT_EQ(seen.depth.timeStamp, 5000000u);
  EXPECT_EQ(seen.color.data, nullptr);
  ASSERT_EQ(Deliveries().size(), 1u);
  TZANTOStreamWrapper* w = Deliveries()[0].wrapper;
  EXPECT_EQ(w->status, zantoSuccess);
  EXPECT_EQ(w->streamHandle, 7);
  EXPECT_EQ(w->depthBufferId, 42);
  EXPECT_EQ(w->timeStamp, 5000000);
  EXPECT_EQ(w->depthTimeStamp, 5000000);
  EXPECT_EQ(w->frameNumber, 1);
  EXPECT_EQ(w->profile.depthFormat, DepthFormat_Z);
  EXPECT_EQ(w->depthImage[0], 0x5A);
  // The stream has already reserved a wrapper for the next frame and linked it here; it has to
  // differ from the one just delivered.
  ASSERT_NE(w->nextWrapper, nullptr);
  EXPECT_NE(w->nextWrapper, w);
  EXPECT_EQ(stream.pendingRequests(), 0);
  // The delivered wrapper and the one kept for the next frame.
  EXPECT_EQ(stream.freeWrappers(), kStreamPoolSize - 2);
  TZANTOStreamWrapper* next = w->nextWrapper;
  stream.ReleaseFrame(w);
  stream.AddFrameRequest();
  ASSERT_EQ(stream.OnDepthImage(tstest::RawSample(raw.data(), static_cast<int64_t>(raw.size()), 43,
                                                  5333333, zantoSuccess)),
            zantoSuccess);
  ASSERT_EQ(Deliveries().size(), 2u);
  EXPECT_EQ(Deliveries()[1].wrapper, next);  // the kept wrapper carries the next frame
}

struct MissedCase {
  const char* name;
  TDepthFormat format;
  int fps;
  int64_t gap;  // between two delivered frames
  int missed;
};

class MissedDepthFrames : public StreamBase, public ::testing::WithParamInterface<MissedCase> {};

TEST_P(MissedDepthFrames, FollowTheStampsAndTheFrameTime) {
  const MissedCase& c = GetParam();
  DepthStream stream(MakeSetup(DepthProfile(c.format, Res_320x240, c.fps), &factory));
  ASSERT_EQ(stream.AllocateStreamWrapperMemory(), zantoSuccess);
  // Two bytes per pixel is enough for the Z cases and more than the relative infrared format
  // needs; a sample longer than required is accepted.
  auto raw = Raw(2 * kPixels);
  for (int64_t t : {int64_t{10000000}, 10000000 + c.gap}) {
    stream.AddFrameRequest();
    ASSERT_EQ(stream.OnDepthImage(tstest::RawSample(raw.data(), static_cast<int64_t>(raw.size()), 1,
                                                    static_cast<uint64_t>(t), zantoSuccess)),
              zantoSuccess);
  }
  ASSERT_EQ(Deliveries().size(), 2u);
  EXPECT_EQ(Deliveries()[0].missedFrames, 0);
  EXPECT_EQ(Deliveries()[1].missedFrames, c.missed);
}

// The relative infrared case tells the two rates apart: 666666 is about two frame times at 30 fps,
// which leaves one missed, but about four at the full 60, which would leave three.
INSTANTIATE_TEST_SUITE_P(
    Rates, MissedDepthFrames,
    ::testing::Values(MissedCase{"OnTime30", DepthFormat_Z, 30, 333333, 0},
                      MissedCase{"TwoLost30", DepthFormat_Z, 30, 1000000, 2},
                      MissedCase{"RateZero", DepthFormat_Z, 0, 1000000, 0},
                      // Relative infrared runs at twice the rate it delivers.
                      MissedCase{"RelativeIrHalfRate", DepthFormat_RelativeIR, 60, 666666, 1}),
    [](const ::testing::TestParamInfo<MissedCase>& info) { return std::string(info.param.name); });

TEST_F(StreamBase, NoFreeWrapperGives1040AndKeepsTheOrder) {
  DepthStream stream(MakeSetup(DepthProfile(DepthFormat_Z, Res_320x240), &factory));
  ASSERT_EQ(stream.AllocateStreamWrapperMemory(), zantoSuccess);
  // Empties the pool. No frame has come yet, so the stream has no wrapper reserved either and the
  // next ordered frame finds none.
  std::vector<TZANTOStreamWrapper*> held;
  while (TZANTOStreamWrapper* w = stream.RequestStreamWrapper()) held.push_back(w);
  auto raw = Raw(2 * kPixels);
  stream.AddFrameRequest();
  EXPECT_EQ(stream.OnDepthImage(tstest::RawSample(raw.data(), static_cast<int64_t>(raw.size()), 1,
                                                  1, zantoSuccess)),
            zantoOutOfMemory);
  EXPECT_EQ(stream.pendingRequests(), 1);
  for (TZANTOStreamWrapper* w : held) stream.ReleaseFrame(w);
  // No new request is made: this frame is delivered on the order kept from the failed attempt.
  EXPECT_EQ(stream.OnDepthImage(tstest::RawSample(raw.data(), static_cast<int64_t>(raw.size()), 1,
                                                  2, zantoSuccess)),
            zantoSuccess);
  EXPECT_EQ(Deliveries().size(), 1u);
}

TEST_F(StreamBase, AShortSampleIsNeverReadAndGoesOutFailed) {
  bool ran = false;
  factory.step = [&](const SurfaceFrame&, TZANTOStreamWrapper*) {
    ran = true;
    return zantoSuccess;
  };
  DepthStream stream(MakeSetup(DepthProfile(DepthFormat_Z, Res_320x240), &factory));
  ASSERT_EQ(stream.AllocateStreamWrapperMemory(), zantoSuccess);
  auto raw = Raw(2 * kPixels - 1);
  stream.AddFrameRequest();
  // The caller gets the failure and the application still gets a wrapper. That wrapper carries the
  // same status and has its depth pointer cleared, so old pixels cannot be taken for a new image.
  EXPECT_EQ(stream.OnDepthImage(tstest::RawSample(raw.data(), static_cast<int64_t>(raw.size()), 1,
                                                  1, zantoSuccess)),
            zantoFrameFailure);
  EXPECT_FALSE(ran);
  ASSERT_EQ(Deliveries().size(), 1u);
  EXPECT_EQ(Deliveries()[0].status, zantoFrameFailure);
  EXPECT_FALSE(Deliveries()[0].hadDepth);
  // Released, the wrapper has its planes again and the next good frame is clean.
  stream.ReleaseFrame(Deliveries()[0].wrapper);
  auto good = Raw(2 * kPixels);
  stream.AddFrameRequest();
  EXPECT_EQ(stream.OnDepthImage(tstest::RawSample(good.data(), static_cast<int64_t>(good.size()), 1,
                                                  2, zantoSuccess)),
            zantoSuccess);
  EXPECT_TRUE(ran);
  EXPECT_EQ(Deliveries()[1].status, zantoSuccess);
  EXPECT_TRUE(Deliveries()[1].hadDepth);
}

TEST_F(StreamBase, AFailedSampleGoesOutWithItsStatus) {
  DepthStream stream(MakeSetup(DepthProfile(DepthFormat_Z, Res_320x240), &factory));
  ASSERT_EQ(stream.AllocateStreamWrapperMemory(), zantoSuccess);
  stream.AddFrameRequest();
  // The sample brings its own error, so passing it on is the successful outcome here: the call
  // returns zantoSuccess while the wrapper carries the device status. A short sample, by contrast,
  // makes the call itself fail.
  EXPECT_EQ(stream.OnDepthImage(tstest::RawSample(nullptr, 0, 0, 0, zantoDepthDeviceNotConnected)),
            zantoSuccess);
  ASSERT_EQ(Deliveries().size(), 1u);
  EXPECT_EQ(Deliveries()[0].status, zantoDepthDeviceNotConnected);
  EXPECT_FALSE(Deliveries()[0].hadDepth);
  // A null image that comes with status 0 is still a failed frame.
  stream.AddFrameRequest();
  EXPECT_EQ(stream.OnDepthImage(tstest::RawSample(nullptr, 0, 0, 0, zantoSuccess)), zantoSuccess);
  EXPECT_EQ(Deliveries()[1].status, zantoFrameFailure);
}

TEST_F(StreamBase, AFrameTheChainDropsGivesItsOrderAndWrapperBack) {
  factory.step = [](const SurfaceFrame&, TZANTOStreamWrapper*) {
    return zantoRelativeIRImageToBeDropped;
  };
  DepthStream stream(MakeSetup(DepthProfile(DepthFormat_RelativeIR, Res_320x240, 60), &factory));
  ASSERT_EQ(stream.AllocateStreamWrapperMemory(), zantoSuccess);
  auto raw = Raw(kPixels);
  stream.AddFrameRequest();
  EXPECT_EQ(stream.OnDepthImage(tstest::RawSample(raw.data(), static_cast<int64_t>(raw.size()), 1,
                                                  1, zantoSuccess)),
            zantoSuccess);
  EXPECT_TRUE(Deliveries().empty());
  // The request stays open, so the next frame the chain accepts can be delivered on it.
  EXPECT_EQ(stream.pendingRequests(), 1);
  EXPECT_EQ(stream.freeWrappers(), kStreamPoolSize - 1);  // only the one kept for the next frame
}

TEST_F(StreamBase, AChainFailureGoesOutFailedNotAsAGoodFrame) {
  factory.step = [](const SurfaceFrame&, TZANTOStreamWrapper*) { return zantoNotImplemented; };
  DepthStream stream(MakeSetup(DepthProfile(DepthFormat_Z, Res_320x240), &factory));
  ASSERT_EQ(stream.AllocateStreamWrapperMemory(), zantoSuccess);
  auto raw = Raw(2 * kPixels);
  stream.AddFrameRequest();
  EXPECT_EQ(stream.OnDepthImage(tstest::RawSample(raw.data(), static_cast<int64_t>(raw.size()), 1,
                                                  1, zantoSuccess)),
            zantoNotImplemented);
  ASSERT_EQ(Deliveries().size(), 1u);
  EXPECT_EQ(Deliveries()[0].status, zantoNotImplemented);
  // The step did run this time, yet the depth pointer is cleared as for an unread sample: a failed
  // frame shows no image whatever the chain had written.
  EXPECT_FALSE(Deliveries()[0].hadDepth);
}

// Without a factory the constructor cannot build a chain, and asking again through
// BuildProcessingStructure reports the failure. The pool does not depend on the chain, so
// allocation still succeeds and an ordered frame can go out as a failed wrapper.
TEST_F(StreamBase, AStreamWithoutAProcessorFactoryRefusesEveryFrame) {
  DepthStream stream(MakeSetup(DepthProfile(DepthFormat_Z, Res_320x240), nullptr));
  EXPECT_EQ(stream.BuildProcessingStructure(), zantoFailure);
  ASSERT_EQ(stream.AllocateStreamWrapperMemory(), zantoSuccess);
  auto raw = Raw(2 * kPixels);
  stream.AddFrameRequest();
  EXPECT_EQ(stream.OnDepthImage(tstest::RawSample(raw.data(), static_cast<int64_t>(raw.size()), 1,
                                                  1, zantoSuccess)),
            zantoFailure);
  ASSERT_EQ(Deliveries().size(), 1u);
  EXPECT_EQ(Deliveries()[0].status, zantoFailure);
}

struct FirstFrameCase {
  const char* name;
  int fps;
  int ir;
  TZANTO_STATUS first;
};

class FirstInfraredFrame : public StreamBase,
                           public ::testing::WithParamInterface<FirstFrameCase> {};

TEST_P(FirstInfraredFrame, IsKeptBackAboveFifteenFramesPerSecond) {
  const FirstFrameCase& c = GetParam();
  DepthStream stream(MakeSetup(DepthProfile(DepthFormat_Z, Res_320x240, c.fps, c.ir), &factory));
  ASSERT_EQ(stream.AllocateStreamWrapperMemory(), zantoSuccess);
  // With infrared the sample has three bytes per pixel, 230400 bytes; a two-byte sample would be
  // too short for that profile.
  auto raw = Raw(static_cast<size_t>((c.ir == 1 ? 3 : 2) * kPixels));
  stream.AddFrameRequest();
  EXPECT_EQ(stream.OnDepthImage(tstest::RawSample(raw.data(), static_cast<int64_t>(raw.size()), 1,
                                                  1, zantoSuccess)),
            c.first);
  EXPECT_EQ(Deliveries().size(), c.first == zantoSuccess ? 1u : 0u);
  // A kept-back frame keeps its order in the stream: the next frame goes out without a new one.
  EXPECT_EQ(stream.pendingRequests(), c.first == zantoSuccess ? 0 : 1);
  if (c.first == zantoSuccess) stream.AddFrameRequest();
  EXPECT_EQ(stream.OnDepthImage(tstest::RawSample(raw.data(), static_cast<int64_t>(raw.size()), 1,
                                                  333334, zantoSuccess)),
            zantoSuccess);
  ASSERT_FALSE(Deliveries().empty());
  // The number is 2 on both paths, because a held-back frame is counted like a delivered one.
  EXPECT_EQ(Deliveries().back().frameNumber, 2);
}

// The cases sit on both sides of the two conditions: 30 fps with infrared is held back, 15 with
// infrared is not, so the limit itself is exempt, and 60 without infrared is not either.
INSTANTIATE_TEST_SUITE_P(Rates, FirstInfraredFrame,
                         ::testing::Values(FirstFrameCase{"Ir30", 30, 1,
                                                          zantoFirstSyncedIRFrameDropped},
                                           FirstFrameCase{"Ir15", 15, 1, zantoSuccess},
                                           FirstFrameCase{"NoIr60", 60, 0, zantoSuccess}),
                         [](const ::testing::TestParamInfo<FirstFrameCase>& info) {
                           return std::string(info.param.name);
                         });

// --- Colour entry
// ---------------------------------------------------------------------------------

TEST_F(StreamBase, ADepthStreamIgnoresColour) {
  DepthStream stream(MakeSetup(DepthProfile(DepthFormat_Z, Res_320x240), &factory));
  ASSERT_EQ(stream.AllocateStreamWrapperMemory(), zantoSuccess);
  stream.AddFrameRequest();
  auto raw = Raw(2 * kPixels);
  EXPECT_EQ(stream.OnColorImage(tstest::RawSample(raw.data(), static_cast<int64_t>(raw.size()), 1,
                                                  1, zantoSuccess)),
            zantoSuccess);
  EXPECT_TRUE(Deliveries().empty());
  EXPECT_EQ(stream.pendingRequests(), 1);
}

TEST_F(StreamBase, AColourStreamDeliversOrderedFramesOnly) {
  // Copies the raw sample into the plane. Both are two bytes per pixel in YUY2, 153600 bytes, so
  // the plane's size does not run past the sample.
  factory.step = [](const SurfaceFrame& frame, TZANTOStreamWrapper* w) {
    std::memcpy(w->colorImage, frame.color.data, w->colorImageSize);
    return zantoSuccess;
  };
  ColorStream stream(MakeSetup(ColorProfile(ColorFormat_YUY2, Res_320x240), &factory));
  ASSERT_EQ(stream.AllocateStreamWrapperMemory(), zantoSuccess);
  auto raw = Raw(2 * kPixels, 0x80);
  EXPECT_EQ(stream.OnColorImage(tstest::RawSample(raw.data(), static_cast<int64_t>(raw.size()), 1,
                                                  100, zantoSuccess)),
            zantoSuccess);
  EXPECT_TRUE(Deliveries().empty());
  stream.AddFrameRequest();
  EXPECT_EQ(stream.OnColorImage(tstest::RawSample(raw.data(), static_cast<int64_t>(raw.size()), 9,
                                                  333433, zantoSuccess)),
            zantoSuccess);
  ASSERT_EQ(Deliveries().size(), 1u);
  TZANTOStreamWrapper* w = Deliveries()[0].wrapper;
  EXPECT_EQ(w->colorBufferId, 9);
  EXPECT_EQ(w->colorTimeStamp, 333433);
  EXPECT_EQ(w->frameNumber, 2);
  EXPECT_EQ(w->colorImage[0], 0x80);
  // Short colour samples are refused as depth ones are.
  stream.AddFrameRequest();
  // The buffer is full size but the sample declares ten bytes, and the declared size decides.
  EXPECT_EQ(stream.OnColorImage(tstest::RawSample(raw.data(), 10, 1, 666766, zantoSuccess)),
            zantoFrameFailure);
  EXPECT_EQ(Deliveries().back().status, zantoFrameFailure);
  // Without a free wrapper the order stays.
  std::vector<TZANTOStreamWrapper*> held;
  while (TZANTOStreamWrapper* x = stream.RequestStreamWrapper()) held.push_back(x);
  stream.AddFrameRequest();
  EXPECT_EQ(stream.OnColorImage(tstest::RawSample(raw.data(), static_cast<int64_t>(raw.size()), 1,
                                                  1, zantoSuccess)),
            zantoOutOfMemory);
  EXPECT_EQ(stream.pendingRequests(), 1);
}

TEST_F(StreamBase, ReleaseFramePutsThePlanesBackAndIgnoresForeignWrappers) {
  DepthStream stream(MakeSetup(DepthProfile(DepthFormat_Z, Res_320x240), &factory));
  ASSERT_EQ(stream.AllocateStreamWrapperMemory(), zantoSuccess);
  stream.AddFrameRequest();
  // A failed frame is delivered with its depth pointer cleared; releasing it has to restore the
  // pointer, or a later frame in this wrapper would have nowhere to write.
  ASSERT_EQ(stream.OnDepthImage(tstest::RawSample(nullptr, 0, 0, 0, zantoFrameFailure)),
            zantoSuccess);
  TZANTOStreamWrapper* w = Deliveries()[0].wrapper;
  EXPECT_EQ(w->depthImage, nullptr);
  stream.ReleaseFrame(w);
  EXPECT_NE(w->depthImage, nullptr);
  TZANTOStreamWrapper foreign{};
  // A wrapper on the test's stack does not belong to the pool: releasing it returns success, and
  // OwnsWrapper is what tells it apart.
  EXPECT_EQ(stream.ReleaseFrame(&foreign), zantoSuccess);
  EXPECT_FALSE(stream.OwnsWrapper(&foreign));
}

}  // namespace
