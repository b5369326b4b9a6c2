// The older library's streams with their real processor chains: infrared above 15 frames per
// second travels with the next frame, and relative infrared delivers one frame per pair.
#include <gtest/gtest.h>

#include <vector>

#include "hwlib/legacy/processors/face_mode_controller.h"
#include "hwlib/legacy/processors/processor_factory.h"
#include "hwlib/legacy/streams/stream.h"
#include "tests/hwlib/legacy/processors/processor_fixture.h"
#include "tests/support/test_support.h"
#include "tests/hwlib/hal/video/test_samples.h"

namespace {

using namespace Zanto;
using namespace legacyproc;

// Raw samples go into a real DepthStream, through the chain its factory builds, and out through an
// image callback that records each delivered wrapper. Wrapper memory has to be allocated before
// the first image, and a frame is delivered only against an order placed with AddFrameRequest. The
// record is shared by the whole process, so each test empties it first. The number of entries and
// the bytes in them then show which images were joined, held or dropped.
constexpr int kW = 320, kH = 240;
constexpr size_t kPixels = size_t{kW} * kH;

struct Seen {
  TZANTOStreamWrapper* wrapper;
  // An int, so that -1 can mean a missing plane without clashing with the byte values 0 to 255.
  int depthByte;
  int irByte;
};
// The callback is a plain function and cannot capture a test's local list, hence the static one.
std::vector<Seen>& Frames() {
  static std::vector<Seen> frames;
  return frames;
}
void Collect(TZANTOStreamWrapper* w) {
  Frames().push_back({w, w->depthImage ? int{w->depthImage[2 * kPixels - 1]} : -1,
                      w->irImage ? int{w->irImage[kPixels - 1]} : -1});
}

// The setup holds the factory by address, so the tests create the factory before the stream and it
// outlives it. `user` carries the face mode controller in the relative infrared test.
StreamSetup WithChain(const TZANTOStreamProfile& p, SurfaceProcessorFactory& f,
                      void* user = nullptr) {
  StreamSetup s;
  s.imageCallback = Collect;
  s.profile = p;
  s.handle = 1;
  s.processors = &f;
  s.userData = user;
  return s;
}

TEST(StreamChain, AtThirtyFramesPerSecondEachFrameCarriesTheInfraredOfTheFrameBefore) {
  Frames().clear();
  FakeHost host;
  LegacyProcessorFactory factory(host);
  DepthStream stream(WithChain(Depth(DepthFormat_Z, Res_320x240, 30, 1), factory));
  ASSERT_EQ(stream.AllocateStreamWrapperMemory(), zantoSuccess);
  // Image n has depth code n in every pixel, low byte first, and infrared 100 + n, so each plane
  // tells which image it came from.
  auto raw = [](int n) {
    std::vector<unsigned char> s(3 * kPixels);
    for (size_t i = 0; i < kPixels; ++i) {
      s[3 * i] = static_cast<unsigned char>(n);
      s[3 * i + 1] = 0;
      s[3 * i + 2] = static_cast<unsigned char>(100 + n);
    }
    return s;
  };
  for (int n = 1; n <= 3; ++n) {
    std::vector<unsigned char> s = raw(n);
    // One order per image. The stamps are 333333 apart, a thirtieth of a second in 100-ns units.
    stream.AddFrameRequest();
    const TZANTO_STATUS status =
        stream.OnDepthImage(tstest::RawSample(s.data(), static_cast<int64_t>(s.size()), n,
                                              static_cast<uint64_t>(n) * 333333, zantoSuccess));
    // The first frame only filled the next frame's infrared; the state machine orders again.
    EXPECT_EQ(status, n == 1 ? zantoFirstSyncedIRFrameDropped : zantoSuccess) << n;
  }
  ASSERT_EQ(Frames().size(), 2u);
  EXPECT_EQ(Frames()[0].depthByte, 0);  // the high byte of frame 2's code
  EXPECT_EQ(Frames()[0].irByte, 101);   // frame 1's infrared
  EXPECT_EQ(Frames()[1].irByte, 102);
  // Read after the third image: had the first delivered wrapper been filled again, this would be
  // 3.
  EXPECT_EQ(Frames()[0].wrapper->depthImage[2 * kPixels - 2], 2);
}

TEST(StreamChain, RelativeInfraredDeliversOneFramePerPairAndKeepsItsOrders) {
  Frames().clear();
  FakeHost host;
  LegacyProcessorFactory factory(host);
  FaceModeController controller(&host.hal);
  const TZANTOStreamProfile p = Depth(DepthFormat_RelativeIR, Res_320x240, 60);
  DepthStream stream(WithChain(p, factory, &controller));
  ASSERT_EQ(stream.AllocateStreamWrapperMemory(), zantoSuccess);
  // Two orders for four images: the held first half of a pair must not use one up.
  stream.AddFrameRequest();
  stream.AddFrameRequest();
  for (int n = 0; n < 4; ++n) {
    // Even images are 10 and odd ones 60, so a pair gives 60 - 10 = 50. Each loop feeds whole
    // pairs, which keeps the even image the first of its pair.
    std::vector<unsigned char> s(kPixels, static_cast<unsigned char>(n % 2 == 0 ? 10 : 60));
    ASSERT_EQ(
        stream.OnDepthImage(tstest::RawSample(s.data(), static_cast<int64_t>(s.size()), n,
                                              static_cast<uint64_t>(n) * 166666, zantoSuccess)),
        zantoSuccess);
  }
  ASSERT_EQ(Frames().size(), 2u);
  EXPECT_EQ(Frames()[0].wrapper->depthImage[kPixels - 1], 50);
  // Zero shows that the two delivered pairs took exactly the two orders.
  EXPECT_EQ(stream.pendingRequests(), 0);
  // Frames dropped for want of an order are counted once per pair.
  for (int n = 4; n < 8; ++n) {
    std::vector<unsigned char> s(kPixels, 10);
    ASSERT_EQ(
        stream.OnDepthImage(tstest::RawSample(s.data(), static_cast<int64_t>(s.size()), n,
                                              static_cast<uint64_t>(n) * 166666, zantoSuccess)),
        zantoSuccess);
  }
  stream.AddFrameRequest();
  for (int n = 8; n < 10; ++n) {
    std::vector<unsigned char> s(kPixels, static_cast<unsigned char>(n % 2 == 0 ? 10 : 60));
    ASSERT_EQ(
        stream.OnDepthImage(tstest::RawSample(s.data(), static_cast<int64_t>(s.size()), n,
                                              static_cast<uint64_t>(n) * 166666, zantoSuccess)),
        zantoSuccess);
  }
  ASSERT_EQ(Frames().size(), 3u);
  // Counting single images instead of pairs would give a number above 5.
  EXPECT_EQ(Frames()[2].wrapper->frameNumber, 5);  // 2 delivered, 2 pairs dropped, then this one
}

}  // namespace
