// The mirror service compiled for the older library: its 56-byte profile's flags and its answers
// for a short buffer (1190) and a frame without the image (1010).
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "hwlib/legacy/streams/stream.h"
#include "hwlib/streams/mirror/general_image_processing.h"
#include "tests/support/test_support.h"

namespace {

using namespace Zanto;

// The mirror calls read an image from a wrapper and write the mirrored copy into a buffer whose
// size the caller states in bytes. Each test starts from a zeroed wrapper and adds just the
// pointer, size or flag that a call depends on, so a failure followed by a success isolates that
// one condition. The images are vectors owned by the test; the wrapper only points at them.
constexpr int kW = 320, kH = 240, kPixels = kW * kH;

struct Frame {
  Frame() {
    // Zeroing leaves the image pointers null, the sizes 0 and the enable flags off, which is the
    // state the failing calls rely on.
    std::memset(static_cast<void*>(&wrapper), 0, sizeof(wrapper));
    wrapper.profile.streamType = StreamType_Depth;
    wrapper.profile.depthResolution = Res_320x240;
    wrapper.profile.colorResolution = Res_320x240;
    wrapper.profile.depthFormat = DepthFormat_Z;
  }
  TZANTOStreamWrapper wrapper;
};

TEST(LegacyMirror, DepthRowsComeOutReversed) {
  Frame f;
  std::vector<uint16_t> depth(kPixels);
  // Each pixel holds its column number, so a reversed row starts with 319 and ends with 0.
  for (int i = 0; i < kPixels; ++i) depth[i] = static_cast<uint16_t>(i % kW);
  f.wrapper.depthImage = reinterpret_cast<unsigned char*>(depth.data());
  std::vector<uint16_t> out(kPixels);
  // The wrapper's depthImageSize is still 0 and the call succeeds, so the pointer and the
  // resolution are enough for depth.
  ASSERT_EQ(GeneralImageProcessing::GetInstance()->MirrorDepth(&f.wrapper, out.data(), 2 * kPixels),
            zantoSuccess);
  EXPECT_EQ(out[0], kW - 1);
  EXPECT_EQ(out[kW - 1], 0);
  // One byte less than the 153600 needed is already too small.
  EXPECT_EQ(
      GeneralImageProcessing::GetInstance()->MirrorDepth(&f.wrapper, out.data(), 2 * kPixels - 1),
      zantoBufferIsTooSmall);
}

TEST(LegacyMirror, InfraredNeedsTheIrEnabledFlag) {
  Frame f;
  std::vector<unsigned char> ir(kPixels);
  for (int i = 0; i < kPixels; ++i) ir[i] = static_cast<unsigned char>(i % kW);
  f.wrapper.irImage = ir.data();
  f.wrapper.irImageSize = kPixels;
  std::vector<unsigned char> out(kPixels);
  // The pointer and the size are in place, so the missing flag alone causes this failure.
  EXPECT_EQ(GeneralImageProcessing::GetInstance()->MirrorIR(&f.wrapper, out.data(), kPixels),
            zantoFailure);
  f.wrapper.profile.irEnabled = 1;
  ASSERT_EQ(GeneralImageProcessing::GetInstance()->MirrorIR(&f.wrapper, out.data(), kPixels),
            zantoSuccess);
  // Columns are stored modulo 256, so the last one, 319, reads as 63.
  EXPECT_EQ(out[0], static_cast<unsigned char>(kW - 1));
}

TEST(LegacyMirror, VerticesNegateXAndAFrameWithoutThemFails) {
  Frame f;
  std::vector<float> vertices(3 * kPixels, 2.0f);
  std::vector<float> out(3 * kPixels);
  f.wrapper.vertices = reinterpret_cast<unsigned char*>(vertices.data());
  // Three floats a pixel make 12 bytes, 921600 for the whole image.
  f.wrapper.verticesSize = 12 * kPixels;
  // Fails although the vertices are attached, because verticesEnabled is still 0.
  EXPECT_EQ(
      GeneralImageProcessing::GetInstance()->MirrorVertices(&f.wrapper, out.data(), 12 * kPixels),
      zantoFailure);
  f.wrapper.profile.verticesEnabled = 1;
  ASSERT_EQ(
      GeneralImageProcessing::GetInstance()->MirrorVertices(&f.wrapper, out.data(), 12 * kPixels),
      zantoSuccess);
  // Only x changes sign; y keeps its 2.
  EXPECT_EQ(out[0], -2.0f);
  EXPECT_EQ(out[1], 2.0f);
}

TEST(LegacyMirror, VerticesOfAnEmptyFrameFailAndWriteNothing) {
  // An empty vertex plane, and one that is a single 12-byte vertex short: 921588 bytes of 921600.
  // The flag and pointer are set, so the held size decides.
  for (uint32_t held : {0u, 12u * kPixels - 12u}) {
    Frame f;
    std::vector<float> vertices(3 * kPixels, 2.0f);
    std::vector<float> out(3 * kPixels, 5.0f);
    f.wrapper.profile.verticesEnabled = 1;
    f.wrapper.vertices = reinterpret_cast<unsigned char*>(vertices.data());
    f.wrapper.verticesSize = held;
    EXPECT_EQ(
        GeneralImageProcessing::GetInstance()->MirrorVertices(&f.wrapper, out.data(), 12 * kPixels),
        zantoFailure)
        << held;
    // The first and last floats keep their 5, so the refusal comes before any output at either
    // end.
    EXPECT_EQ(out[0], 5.0f);
    EXPECT_EQ(out.back(), 5.0f);
  }
}

TEST(LegacyMirror, AFrameWithoutTheImageFails) {
  Frame f;
  std::vector<unsigned char> out(12 * kPixels);
  // The buffer is large enough for two bytes a pixel, so the null colour pointer is what fails,
  // before any size complaint.
  EXPECT_EQ(GeneralImageProcessing::GetInstance()->MirrorYUY2(&f.wrapper, out.data(), 2 * kPixels),
            zantoFailure);
  EXPECT_EQ(GeneralImageProcessing::GetInstance()->MirrorUVMap(&f.wrapper, out.data(), 8 * kPixels),
            zantoFailure);
  std::vector<unsigned char> yuy2(2 * kPixels, 7);
  f.wrapper.colorImage = yuy2.data();
  EXPECT_EQ(GeneralImageProcessing::GetInstance()->MirrorYUY2(&f.wrapper, out.data(), 2 * kPixels),
            zantoSuccess);
  // The stated size of 100 counts, not the real length of the vector. With an image present, the
  // answer changes from a plain failure to the short-buffer status.
  EXPECT_EQ(GeneralImageProcessing::GetInstance()->MirrorYUY2(&f.wrapper, out.data(), 100),
            zantoBufferIsTooSmall);
}

}  // namespace
