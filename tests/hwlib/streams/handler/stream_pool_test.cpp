// The depth and colour streams: the pool of 50 wrappers with the block sizes, headers and plane
// offsets an importer with external memory relies on, frame orders and the wrappers they use,
// frame counters, missed frames, failed and short samples.
#include <gtest/gtest.h>

#include <vector>

#include "tests/hwlib/streams/handler/fake_host.h"
#include "tests/hwlib/streams/handler/frame_sink.h"
#include "tests/hwlib/hal/video/test_samples.h"

namespace streamtest {
namespace {

// Every stream test runs on this fixture. GoogleTest builds a new one per test, so the host's
// generation and the pool's lists start fresh. Streams are locals of the test bodies and are
// destroyed before the host and pool members they use, so their freeing callbacks still find a
// live pool.
class StreamPool : public ::testing::Test {
 protected:
  // Delivered is one object reached through a static Get(), so frames recorded by an earlier test
  // would still be counted here if it were not emptied.
  void SetUp() override { Delivered::Get().Clear(); }

  // Chooses between the two kinds of memory: with external set, all three memory callbacks are
  // filled in, otherwise they keep their defaults and the stream allocates for itself. The handle
  // 7 is arbitrary, and a later test looks for it in the wrapper.
  StreamSetup Setup(const TZANTOStreamProfile& profile, bool external) {
    StreamSetup s;
    s.imageCallback = &Delivered::OnImage;
    s.profile = profile;
    // Has to follow the profile assignment, which would otherwise overwrite it. The pool callbacks
    // are static functions, so this pointer is their way to the fixture's pool.
    s.profile.userContext = &pool;
    s.handle = 7;
    if (external) {
      s.getBufferCallback = &ExternalPool::OnGetBuffer;
      s.freeBufferCallback = &ExternalPool::OnFreeBuffer;
      s.memoryInitCallback = &ExternalPool::OnInit;
    }
    return s;
  }

  // A raw sample as the camera sends it for the stream's profile.
  std::vector<unsigned char> Sample(int64_t bytes, unsigned char fill = 0x11) {
    return std::vector<unsigned char>(static_cast<size_t>(bytes), fill);
  }

  FakeHost host;
  ExternalPool pool;
};

TEST_F(StreamPool, DepthWithInfraredOnGeneration10AnnouncesOneBlockPerWrapperWithItsHeader) {
  // The block size is announced while the stream is being constructed, so the generation must be
  // set before that.
  host.generation = Generation_1_0;
  DepthStream stream(
      Setup(DepthProfile(Res_640x480, 30, DepthFormat_Z, IntensityAddition_8BPP_UINT8), true),
      host);
  ASSERT_EQ(zantoSuccess, stream.allocationStatus());
  ASSERT_EQ(1u, pool.inits.size());
  EXPECT_EQ(921616, pool.inits[0].first);  // (2 + 1) bytes x 307200 pixels + 16
  EXPECT_EQ(50, pool.inits[0].second);
  ASSERT_EQ(50u, pool.blocks.size());
  // All 50 are still free: a depth stream takes its reserved wrapper when a frame comes in, not at
  // construction.
  EXPECT_EQ(50, stream.freeWrappers());

  TZANTOStreamWrapper* w = stream.RequestStreamWrapper();
  ASSERT_NE(nullptr, w);
  // The block runs header, depth, infrared. Depth starts at 16 and takes 640 x 480 x 2 = 614400
  // bytes, infrared starts at 614416 and takes 307200, which ends at 921616, exactly the announced
  // size.
  const TZANTOBlockHeader h = HeaderAt(w->depthBlock);
  EXPECT_EQ(16u, h.headerSize);
  EXPECT_EQ(614400u, h.planeSize);
  EXPECT_EQ(640u, h.width);
  EXPECT_EQ(480u, h.height);
  EXPECT_EQ(w->depthBlock + 16, w->depthImage);
  EXPECT_EQ(w->depthBlock + 16 + 614400, w->irImage);
  EXPECT_EQ(614400u, w->depthImageSize);
  EXPECT_EQ(307200u, w->irImageSize);
  // The profile asked for no UV map and the stream has no colour part, so both pointers stay null
  // instead of pointing into the block.
  EXPECT_EQ(nullptr, w->uvMap);
  EXPECT_EQ(nullptr, w->colorBlock);
  EXPECT_EQ(7, w->streamHandle);
  EXPECT_EQ(&pool, w->profile.userContext);
}

TEST_F(StreamPool, ColorFullHdYuy2BlockHeaderReadsHeaderSizePlaneAndSize) {
  ColorStream stream(Setup(ColorProfile(Res_1920x1080), true), host);
  ASSERT_EQ(1u, pool.inits.size());
  // 4147200 bytes of YUY2 at two bytes per pixel, plus the 16-byte header, make 4147216.
  EXPECT_EQ(2 * 1920 * 1080 + 16, pool.inits[0].first);
  // Takes a wrapper straight from the pool; no frame order or sample is needed to look at the
  // layout.
  TZANTOStreamWrapper* w = stream.RequestStreamWrapper();
  const TZANTOBlockHeader h = HeaderAt(w->colorBlock);
  EXPECT_EQ(16u, h.headerSize);
  EXPECT_EQ(2u * 1920 * 1080, h.planeSize);
  EXPECT_EQ(1920u, h.width);
  EXPECT_EQ(1080u, h.height);
  EXPECT_EQ(w->colorBlock + 16, w->colorImage);
  EXPECT_EQ(2u * 1920 * 1080, w->colorImageSize);
}

// Only the colour and depth planes carry a header; infrared and UV map follow the depth plane
// directly. That gives 3 x 614400 + 2457600 + 2 x 16 = 4300832 bytes, with the depth header 614416
// bytes into the block.
TEST_F(StreamPool, PairBlockHoldsColourThenDepthEachWithItsHeader) {
  TZANTOStreamProfile p = PairProfile();
  p.intensityAddition = IntensityAddition_8BPP_UINT8;
  p.uvMap = 1;
  PairStream stream(Setup(p, true), host);  // generation 1.5: infrared 2 bytes per pixel
  const uint32_t color = 2 * 640 * 480, depth = 2 * 640 * 480, ir = 2 * 640 * 480,
                 uv = 8 * 640 * 480;
  ASSERT_EQ(1u, pool.inits.size());
  EXPECT_EQ(static_cast<int>(color + depth + ir + uv + 32), pool.inits[0].first);
  ASSERT_EQ(50u, pool.blocks.size());  // one block per wrapper
  TZANTOStreamWrapper* w = stream.RequestStreamWrapper();
  EXPECT_EQ(w->colorBlock + 16 + color, w->depthBlock);
  EXPECT_EQ(color, HeaderAt(w->colorBlock).planeSize);
  EXPECT_EQ(depth, HeaderAt(w->depthBlock).planeSize);
  EXPECT_EQ(w->depthBlock + 16 + depth, w->irImage);
  // Counted from the depth header, infrared starts at 614416 and the UV map at 1228816. An
  // importer that expected a header before either would read 16 bytes off.
  EXPECT_EQ(w->depthBlock + 16 + depth + ir, w->uvMap);
}

// The flags are tested against zero, not against 1, so 2, 7 and -1 switch a plane on as well. A UV
// map takes 8 bytes per pixel (2457600 here) and vertices take 12 (3686400).
TEST_F(StreamPool, LibraryMemoryGivesAUvMapPlaneForAnyNonZeroFlagAndNoneForZero) {
  struct Case {
    int uvMap, vertices;
    uint32_t uvSize, verticesSize;
  };
  for (const Case& c :
       {Case{1, 0, 8 * 640 * 480, 0}, Case{0, 0, 0, 0}, Case{2, 7, 8 * 640 * 480, 12 * 640 * 480},
        Case{-1, 1, 8 * 640 * 480, 12 * 640 * 480}}) {
    SCOPED_TRACE(testing::Message() << "uvMap " << c.uvMap << " vertices " << c.vertices);
    TZANTOStreamProfile p = DepthProfile();
    p.uvMap = c.uvMap;
    p.vertices = c.vertices;
    DepthStream stream(Setup(p, false), host);
    // Without the callbacks the importer is not told about the memory at all.
    EXPECT_TRUE(pool.inits.empty());
    TZANTOStreamWrapper* w = stream.RequestStreamWrapper();
    EXPECT_EQ(c.uvSize, w->uvMapSize);
    EXPECT_EQ(c.uvSize != 0, w->uvMap != nullptr);
    EXPECT_EQ(c.verticesSize, w->verticesSize);
    EXPECT_EQ(c.verticesSize != 0, w->vertices != nullptr);
    // The depth plane has its header in front even when the library owns the memory, so reading a
    // block works the same way in both modes.
    EXPECT_EQ(614400u, HeaderAt(w->depthBlock).planeSize);
  }
}

// With one callback missing, the two that remain are not used either: no size is announced and no
// buffer is requested, yet the wrapper still has an image from the library's own memory.
TEST_F(StreamPool, OnlyAllThreeMemoryCallbacksSelectExternalMemory) {
  StreamSetup s = Setup(ColorProfile(), true);
  s.freeBufferCallback = nullptr;
  ColorStream stream(s, host);
  EXPECT_FALSE(stream.externalMemory());
  EXPECT_TRUE(pool.inits.empty());
  EXPECT_TRUE(pool.blocks.empty());
  EXPECT_NE(nullptr, stream.RequestStreamWrapper()->colorImage);
}

TEST_F(StreamPool, ANullExternalBufferStopsThePoolAndEveryBlockGoesBackWithTheStream) {
  // Nine blocks are handed out before the null answer, which ends the filling of the pool.
  pool.answerNullAt = 9;
  {
    DepthStream stream(Setup(DepthProfile(), true), host);
    // The constructor still completes after the failure, so a caller learns of it only by asking
    // for the allocation status.
    EXPECT_EQ(zantoMemoryAllocationCBFailed, stream.allocationStatus());
    EXPECT_EQ(9u, pool.blocks.size());
  }
  // Checked after the inner scope because the blocks go back in the stream's destructor. The index
  // comparison also fixes the order: first handed out, first freed.
  ASSERT_EQ(9u, pool.freed.size());
  for (size_t i = 0; i < 9; ++i) EXPECT_EQ(pool.blocks[i].get(), pool.freed[i].second);
}

TEST_F(StreamPool, TheDestroyedStreamGivesEveryBlockBackOnceWithTheWrapperThatHeldIt) {
  {
    ColorStream stream(Setup(ColorProfile(), true), host);
    stream.AddFrameOrder();
    // The return value tells that the sample was handled. The failure itself travels in the status
    // of the delivered wrapper.
    ASSERT_EQ(zantoSuccess,
              stream.OnColorImageReady(tstest::RawSample(nullptr, 0, 0, 0, zantoFrameFailure)));
    // A wrapper delivered as failed (null planes) and never released still frees its block.
  }
  ASSERT_EQ(50u, pool.freed.size());
  for (size_t i = 0; i < 50; ++i) {
    EXPECT_EQ(pool.blocks[i].get(), pool.freed[i].second);
    EXPECT_EQ(pool.heldBlocks[i], pool.freed[i].second);
  }
}

// The recording callback does not release its frames, so 50 deliveries empty the pool. They use 50
// of the 51 orders, and the last sample finds an order waiting but no wrapper to fill.
TEST_F(StreamPool, FiftyUnreleasedColourFramesThenThe51stIsDroppedAndItsOrderKept) {
  ColorStream stream(Setup(ColorProfile(), false), host);
  std::vector<unsigned char> raw = Sample(2 * 640 * 480);
  for (int i = 0; i < 51; ++i) stream.AddFrameOrder();
  for (int i = 0; i < 50; ++i)
    ASSERT_EQ(zantoSuccess, stream.OnColorImageReady(tstest::RawSample(raw.data(), raw.size(), 1,
                                                                       i * 333333, zantoSuccess)));
  EXPECT_EQ(50u, Delivered::Get().Count());
  EXPECT_EQ(zantoOutOfMemory, stream.OnColorImageReady(tstest::RawSample(
                                  raw.data(), raw.size(), 1, 50 * 333333, zantoSuccess)));
  EXPECT_EQ(50u, Delivered::Get().Count());
  EXPECT_EQ(1, stream.pendingRequests());  // the drop used no order

  // This is now the only free wrapper, so the next frame has to arrive in it. That is why entries
  // 3 and 50 of the recorded frames are the same pointer.
  ASSERT_EQ(zantoSuccess, stream.ReleaseStreamWrapper(Delivered::Get().frames[3]));
  EXPECT_EQ(zantoSuccess, stream.OnColorImageReady(tstest::RawSample(raw.data(), raw.size(), 1,
                                                                     51 * 333333, zantoSuccess)));
  ASSERT_EQ(51u, Delivered::Get().Count());
  EXPECT_EQ(Delivered::Get().frames[3], Delivered::Get().frames[50]);
  EXPECT_EQ(0, stream.pendingRequests());
}

// The first delivery takes two wrappers, one for itself and one for the next frame; each later one
// fills the reserved wrapper and reserves another. After 49 deliveries 49 + 1 = 50 are in use, and
// the 50th frame has nothing left to reserve.
TEST_F(StreamPool, DepthKeepsOneWrapperReservedSoTheFiftiethUnreleasedFrameIsDropped) {
  DepthStream stream(Setup(DepthProfile(), false), host);
  std::vector<unsigned char> raw = Sample(2 * 640 * 480);
  for (int i = 0; i < 50; ++i) stream.AddFrameOrder();
  for (int i = 0; i < 49; ++i)
    ASSERT_EQ(zantoSuccess, stream.OnDepthImageReady(tstest::RawSample(raw.data(), raw.size(), 1,
                                                                       i * 333333, zantoSuccess)));
  // Each delivered frame names the wrapper reserved for the next one.
  const auto& frames = Delivered::Get().frames;
  ASSERT_EQ(49u, frames.size());
  // Snapshots are copies made at delivery, so this reads the link as the callback saw it, whatever
  // became of the wrapper since.
  EXPECT_EQ(frames[1], Delivered::Get().snapshots[0].nextWrapper);
  EXPECT_EQ(zantoOutOfMemory, stream.OnDepthImageReady(tstest::RawSample(
                                  raw.data(), raw.size(), 1, 49 * 333333, zantoSuccess)));
  EXPECT_EQ(1, stream.pendingRequests());
  // With wrappers back in the pool a new reservation is possible, and the next sample uses the
  // order that the drop left behind.
  ASSERT_EQ(zantoSuccess, stream.ReleaseStreamWrapper(frames[0]));
  ASSERT_EQ(zantoSuccess, stream.ReleaseStreamWrapper(frames[1]));
  EXPECT_EQ(zantoSuccess, stream.OnDepthImageReady(tstest::RawSample(raw.data(), raw.size(), 1,
                                                                     50 * 333333, zantoSuccess)));
  EXPECT_EQ(50u, Delivered::Get().Count());
  EXPECT_EQ(0, stream.pendingRequests());
}

// The counter advances for each sample, ordered or not. The second of three samples is not
// delivered, so the recorded numbers are 1 and 3, and the callback can see that one was skipped.
TEST_F(StreamPool, ASampleWithoutAnOrderIsCountedSoTheNextFrameNumberShowsTheGap) {
  DepthStream stream(Setup(DepthProfile(), false), host);
  std::vector<unsigned char> raw = Sample(2 * 640 * 480);
  stream.AddFrameOrder();
  stream.OnDepthImageReady(tstest::RawSample(raw.data(), raw.size(), 1, 0, zantoSuccess));
  stream.OnDepthImageReady(
      tstest::RawSample(raw.data(), raw.size(), 1, 333333, zantoSuccess));  // not ordered
  stream.AddFrameOrder();
  stream.OnDepthImageReady(tstest::RawSample(raw.data(), raw.size(), 1, 666666, zantoSuccess));
  ASSERT_EQ(2u, Delivered::Get().Count());
  EXPECT_EQ(1, Delivered::Get().snapshots[0].frameNumber);
  EXPECT_EQ(3, Delivered::Get().snapshots[1].frameNumber);
}

// Two relative infrared images make one frame. Four unordered images count as frames 1 and 2, so
// the ordered pair becomes frame 3, and a single order covers both of its images.
TEST_F(StreamPool, UnorderedRelativeInfraredImagesCountOncePerPair) {
  TZANTOStreamProfile p = DepthProfile(Res_640x480, 60, DepthFormat_RelativeIR);
  DepthStream stream(Setup(p, false), host);
  std::vector<unsigned char> raw = Sample(2 * 640 * 480);
  for (int i = 0; i < 4; ++i)
    stream.OnDepthImageReady(tstest::RawSample(raw.data(), raw.size(), 1, i, zantoSuccess));
  // An ordered pair: the first image is held, the second delivers their difference.
  stream.AddFrameOrder();
  stream.OnDepthImageReady(tstest::RawSample(raw.data(), raw.size(), 1, 10, zantoSuccess));
  stream.OnDepthImageReady(tstest::RawSample(raw.data(), raw.size(), 1, 20, zantoSuccess));
  ASSERT_EQ(1u, Delivered::Get().Count());
  EXPECT_EQ(3, Delivered::Get().snapshots[0].frameNumber);
}

// At 30 fps one frame lasts about 333333 time stamp units. The step from 5000000 to 6000000 spans
// three of them, so two frames were missed; the step to 6333333 spans one, so none were. The first
// frame has no predecessor and reports 0, however large its time stamp.
TEST_F(StreamPool, MissedFramesFromTheTimeStampGap) {
  ColorStream stream(Setup(ColorProfile(Res_640x480, 30), false), host);
  std::vector<unsigned char> raw = Sample(2 * 640 * 480);
  for (int64_t ts : {int64_t{5000000}, int64_t{6000000}, int64_t{6333333}}) {
    stream.AddFrameOrder();
    ASSERT_EQ(zantoSuccess, stream.OnColorImageReady(
                                tstest::RawSample(raw.data(), raw.size(), 9, ts, zantoSuccess)));
  }
  const auto& s = Delivered::Get().snapshots;
  ASSERT_EQ(3u, s.size());
  EXPECT_EQ(0, s[0].missedFrames);
  EXPECT_EQ(2, s[1].missedFrames);
  EXPECT_EQ(0, s[2].missedFrames);
  EXPECT_EQ(6000000, s[1].timeStamp);
  EXPECT_EQ(6000000, s[1].colorTimeStamp);
  EXPECT_EQ(9, s[1].colorBufferId);
  // Missed frames do not enter the frame number: this is the second sample the stream received, so
  // it is 2 although two more were lost before it.
  EXPECT_EQ(2, s[1].frameNumber);
  EXPECT_NE(0, s[1].colorSystemTime.wYear);
}

TEST_F(StreamPool, AFailedOrShortSampleIsDeliveredWithNullPlanesThatComeBackOnRelease) {
  TZANTOStreamProfile p =
      DepthProfile(Res_640x480, 15, DepthFormat_Z, IntensityAddition_8BPP_UINT8);
  DepthStream stream(Setup(p, false), host);
  std::vector<unsigned char> shortSample = Sample(100);
  struct Case {
    unsigned char* image;
    int64_t size;
    TZANTO_STATUS in, delivered;
  };
  for (const Case& c : {Case{nullptr, 0, zantoFrameFailure, zantoFrameFailure},
                        Case{shortSample.data(), 100, zantoSuccess, zantoFrameFailure}}) {
    Delivered::Get().Clear();
    stream.AddFrameOrder();
    ASSERT_EQ(zantoSuccess,
              stream.OnDepthImageReady(tstest::RawSample(c.image, c.size, 0, 0, c.in)));
    ASSERT_EQ(1u, Delivered::Get().Count());
    const TZANTOStreamWrapper& seen = Delivered::Get().snapshots[0];
    EXPECT_EQ(nullptr, seen.depthImage);
    EXPECT_EQ(nullptr, seen.irImage);
    EXPECT_EQ(c.delivered, seen.status);
    TZANTOStreamWrapper* w = Delivered::Get().frames[0];
    // Release puts the plane pointers back into the same wrapper. Without that, it would return to
    // the pool with no memory to fill.
    stream.ReleaseStreamWrapper(w);
    EXPECT_NE(nullptr, w->depthImage);
    EXPECT_NE(nullptr, w->irImage);
  }
}

TEST_F(StreamPool, AtMoreThan15FpsWithInfraredTheFirstOrderedFrameOnlyFillsTheNextWrapper) {
  TZANTOStreamProfile p =
      DepthProfile(Res_640x480, 30, DepthFormat_Z, IntensityAddition_8BPP_UINT8);
  DepthStream stream(Setup(p, false), host);
  // Two bytes of depth and two of raw infrared per pixel, 1228800 bytes in all, as the fake host's
  // default generation sends them.
  std::vector<unsigned char> raw = Sample(2 * 640 * 480 + 640 * 480 * 2);
  stream.AddFrameOrder();
  EXPECT_EQ(zantoFirstSyncedIRFrameDropped, stream.OnDepthImageReady(tstest::RawSample(
                                                raw.data(), raw.size(), 1, 0, zantoSuccess)));
  EXPECT_EQ(0u, Delivered::Get().Count());
  EXPECT_EQ(49, stream.freeWrappers());  // only the reserved one is taken
  // The dropped frame's order stays with the stream: the next frame goes out without a new one.
  EXPECT_EQ(1, stream.pendingRequests());
  EXPECT_EQ(zantoSuccess, stream.OnDepthImageReady(
                              tstest::RawSample(raw.data(), raw.size(), 1, 333333, zantoSuccess)));
  ASSERT_EQ(1u, Delivered::Get().Count());
  // The held-back frame was counted although it was never delivered, so the first frame the
  // callback sees has number 2.
  EXPECT_EQ(2, Delivered::Get().snapshots[0].frameNumber);
}

// The two streams answer differently: colour reports a failure for a depth image, while depth
// accepts a colour image and does nothing. Neither treats the one-byte image as a short sample,
// which would have been delivered as a failed frame and used up the order.
TEST_F(StreamPool, ImagesOfTheOtherPartAreRefusedOrIgnored) {
  ColorStream color(Setup(ColorProfile(), false), host);
  DepthStream depth(Setup(DepthProfile(), false), host);
  color.AddFrameOrder();
  depth.AddFrameOrder();
  unsigned char byte = 0;
  EXPECT_EQ(zantoFailure, color.OnDepthImageReady(tstest::RawSample(&byte, 1, 0, 0, zantoSuccess)));
  EXPECT_EQ(zantoSuccess, depth.OnColorImageReady(tstest::RawSample(&byte, 1, 0, 0, zantoSuccess)));
  EXPECT_EQ(0u, Delivered::Get().Count());
  EXPECT_EQ(1, color.pendingRequests());
  EXPECT_EQ(1, depth.pendingRequests());
}

TEST_F(StreamPool, RawDepthIsRepairedAndCopiedStraightIntoTheImportersBlock) {
  host.generation = Generation_1_5;
  TZANTOStreamProfile p = DepthProfile(Res_320x240, 30, DepthFormat_RawUint16);
  DepthStream stream(Setup(p, true), host);
  ASSERT_EQ(1u, stream.processor().size());
  std::vector<unsigned char> raw(2 * 320 * 240);
  for (size_t i = 0; i < raw.size(); ++i) raw[i] = static_cast<unsigned char>(i * 7);
  std::vector<unsigned char> expected = raw;
  // The repair overwrites the first two pixels with the two below them, 640 bytes further on. Byte
  // 0 changes from 0 to 640 x 7 mod 256 = 128, so an image copied without the repair would fail
  // the comparison.
  std::memcpy(expected.data(), raw.data() + 2 * 320, 4);
  stream.AddFrameOrder();
  ASSERT_EQ(zantoSuccess, stream.OnDepthImageReady(
                              tstest::RawSample(raw.data(), raw.size(), 1, 0, zantoSuccess)));
  ASSERT_EQ(1u, Delivered::Get().Count());
  TZANTOStreamWrapper* w = Delivered::Get().frames[0];
  EXPECT_EQ(w->depthBlock + 16, w->depthImage);
  bool inPool = false;
  // Looks for the wrapper's block among those the importer handed out, which shows that the image
  // lies in the importer's memory and not in a buffer of the library.
  for (const auto& b : pool.blocks) inPool = inPool || b.get() == w->depthBlock;
  EXPECT_TRUE(inPool);
  EXPECT_EQ(0, std::memcmp(expected.data(), w->depthImage, expected.size()));
}

// Releasing to the wrong stream reports success but changes neither pool: the wrapper still counts
// as taken in its own (49 free), and the other stays at 50 instead of growing to 51.
TEST_F(StreamPool, AWrapperOfAnotherPoolIsIgnoredOnRelease) {
  ColorStream a(Setup(ColorProfile(), false), host);
  ColorStream b(Setup(ColorProfile(), false), host);
  TZANTOStreamWrapper* w = a.RequestStreamWrapper();
  EXPECT_FALSE(b.OwnsWrapper(w));
  EXPECT_EQ(zantoSuccess, b.ReleaseStreamWrapper(w));
  EXPECT_EQ(49, a.freeWrappers());
  EXPECT_EQ(50, b.freeWrappers());
}

}  // namespace
}  // namespace streamtest
