// Samples and their planes over the session's own images and pools: which streams get planes,
// completeness, both mirror paths of RGB24, the depth metadata, and images lent by a source.
#include "sdkmodule/qvrcamera_nox_m410/sample.h"

#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>
#include <vector>

#include "core/qvr_metadata.h"
#include "core/qvr_session.h"
#include "core/qvr_status.h"

namespace {

using StreamProfileSet = QVRCapture::Device::StreamProfileSet;
// A 4x2 RGB24 frame is 4 * 2 * 3 = 24 bytes, so numbering the bytes 0 to 23 gives every pixel its
// own value and a misplaced pixel or row shows in a comparison.
constexpr int kW = 4;
constexpr int kH = 2;

// A real session that reports the version the test chooses.
class VersionedSession final : public QVRSession {
 public:
  // Borrows `real`: every call but Release and QueryVersion is forwarded to it, so it must outlive
  // this wrapper. The fixture's session does, since it is released only in TearDown.
  VersionedSession(QVRSession* real, int16_t major) : real_(real), major_(major) {}
  QVRBase* QueryInstance(int cuid) override { return real_->QueryInstance(cuid); }
  // Does nothing because the wrapper lives on a test's stack and does not own `real_`; forwarding
  // the call would release the fixture's session early.
  void Release() override {}
  ImplVersion QueryVersion() override { return {major_, 0}; }
  qvrStatus QueryImpl(ImplDesc* t, int i, ImplDesc* d) override {
    return real_->QueryImpl(t, i, d);
  }
  qvrStatus CreateImpl(ImplDesc* d, int iuid, int cuid, void** out) override {
    return real_->CreateImpl(d, iuid, cuid, out);
  }
  qvrStatus QueryModuleDesc(QVRBase* m, ImplDesc* d) override {
    return real_->QueryModuleDesc(m, d);
  }
  QVRImage* CreateImage(QVRImage::ImageInfo* i, QVRImage::ImageData* d) override {
    return real_->CreateImage(i, d);
  }
  QVRAudio* CreateAudio(QVRAudio::AudioInfo* i, QVRAudio::AudioData* d) override {
    return real_->CreateAudio(i, d);
  }
  qvrStatus LoadImplFromFile(const char16_t* n) override { return real_->LoadImplFromFile(n); }
  qvrStatus UnloadImplFromFile(const char16_t* n) override { return real_->UnloadImplFromFile(n); }
  qvrStatus SetCoordinateSystem(CoordinateSystem cs) override {
    return real_->SetCoordinateSystem(cs);
  }
  CoordinateSystem QueryCoordinateSystem() override { return real_->QueryCoordinateSystem(); }

 private:
  QVRSession* real_;
  int16_t major_;
};

// Builds a profile set from pairs of stream bit and pixel format. Slots not named stay zero from
// the value initialisation, and an all-zero slot is how the tests say that a stream is absent.
StreamProfileSet SetOf(std::vector<std::pair<int, QVRImage::PixelFormat>> streams) {
  StreamProfileSet set{};
  for (const auto& [bit, format] : streams) {
    auto& slot = set.profiles[nox::StreamIndex(bit)];
    slot.imageInfo = {kW, kH, format, 0};
    slot.frameRate.min = slot.frameRate.max = 30;
  }
  return set;
}

class SampleTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(QVRSession_Create(&session_), 0); }
  void TearDown() override { session_->Release(); }
  // The bytes of the first plane of `image`, row by row without padding.
  static std::vector<uint8_t> Bytes(QVRImage* image, int bytesPerPixel) {
    QVRImage::ImageData data{};
    const QVRImage::ImageInfo info = image->QueryInfo();
    // Asking for the image's own format means the bytes read are the stored ones and not the
    // result of a conversion.
    EXPECT_GE(image->AcquireAccess(QVRImage::ACCESS_READ, info.format, 0, &data), 0);
    std::vector<uint8_t> out;
    for (int y = 0; y < info.height; ++y) {
      // Rows are found by the image's pitch, which may be larger than width * bytesPerPixel; only
      // the pixels are copied, so the result can be compared with a tightly packed frame.
      const uint8_t* row = data.planes[0] + static_cast<ptrdiff_t>(y) * data.pitches[0];
      out.insert(out.end(), row, row + info.width * bytesPerPixel);
    }
    image->ReleaseAccess(&data);
    return out;
  }
  static QVRMetadata* MetadataOf(QVRImage* image) {
    return static_cast<QVRMetadata*>(image->QueryInstance(QVRMetadata::CUID));
  }
  QVRSession* session_ = nullptr;
};

TEST_F(SampleTest, OnlyPresentStreamsGetPlanes) {
  nox::SampleFactoryBase factory(*session_);
  StreamProfileSet set = SetOf({{1, QVRImage::PIXEL_FORMAT_RGB24}});
  // The scope 3 asks for colour (1) and depth (2) while the set holds only colour, so the two
  // disagree on depth. The set decides which planes come to exist.
  auto sample = factory.GetSample(QVRCapture::StreamType(3), set, nullptr);
  // Cleared first, so that a slot GetImages leaves alone reads as null. What it does fill carries
  // a reference that the caller releases.
  QVRImage* images[8] = {};
  sample->GetImages(QVRCapture::StreamType(3), images);
  ASSERT_TRUE(images[0]);
  EXPECT_EQ(images[1], nullptr);  // depth's profile is all zero
  EXPECT_EQ(images[0]->QueryStreamType(), 1);
  images[0]->Release();
  std::vector<uint8_t> frame(kW * kH * 2);
  std::vector<nox::ImageInfo> planes = {
      {1, QVRCapture::STREAM_TYPE_DEPTH, QVRImage::PIXEL_FORMAT_DEPTH, kW, kH, kW * 2, 0}};
  // There is no depth plane to import into, and the import reports that instead of creating one.
  // The plane record itself is well formed: a pitch of 4 * 2 = 8 bytes over two rows fills the
  // 16-byte frame.
  EXPECT_THROW(sample->ImportData(QVRCapture::STREAM_TYPE_DEPTH, planes, frame.data(),
                                  QVRCapture::Device::MIRROR_MODE_DISABLED, boost::none),
               std::out_of_range);
  // Having a plane is not enough to be complete: colour has one but no data was imported into it,
  // and the failed depth import must not count either.
  EXPECT_FALSE(sample->IsComplete(QVRCapture::STREAM_TYPE_ANY));
  EXPECT_FALSE(sample->IsComplete(QVRCapture::STREAM_TYPE_COLOR));
}

// Both mirror paths of RGB24 (the primitive under sessions up to 2, the image's own import after)
// reverse each row; without mirroring the row stays.
TEST_F(SampleTest, Rgb24MirrorsOnBothPaths) {
  struct Case {
    int16_t major;
    QVRCapture::Device::MirrorMode mirror;
    bool reversed;
  } cases[] = {{2, QVRCapture::Device::MIRROR_MODE_HORIZONTAL, true},
               {6, QVRCapture::Device::MIRROR_MODE_HORIZONTAL, true},
               {2, QVRCapture::Device::MIRROR_MODE_DISABLED, false},
               {6, QVRCapture::Device::MIRROR_MODE_DISABLED, false}};
  std::vector<uint8_t> frame(kW * kH * 3);
  for (size_t i = 0; i < frame.size(); ++i) frame[i] = static_cast<uint8_t>(i);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.major << " " << c.mirror);
    // Session, factory and sample are declared in this order so that they are destroyed in
    // reverse, the sample and the factory before the session they were made from.
    VersionedSession session(session_, c.major);
    nox::SampleFactoryBase factory(session);
    StreamProfileSet set = SetOf({{1, QVRImage::PIXEL_FORMAT_RGB24}});
    auto sample = factory.GetSample(QVRCapture::STREAM_TYPE_COLOR, set, nullptr);
    std::vector<nox::ImageInfo> planes = {
        {9, QVRCapture::STREAM_TYPE_COLOR, QVRImage::PIXEL_FORMAT_RGB24, kW, kH, kW * 3, 0}};
    sample->ImportData(QVRCapture::STREAM_TYPE_COLOR, planes, frame.data(), c.mirror, 4u);
    EXPECT_TRUE(sample->IsComplete(QVRCapture::STREAM_TYPE_COLOR));
    QVRImage* images[8] = {};
    sample->GetImages(QVRCapture::STREAM_TYPE_COLOR, images);
    std::vector<uint8_t> expected(frame);
    if (c.reversed) {
      for (int y = 0; y < kH; ++y) {
        for (int x = 0; x < kW; ++x) {
          // Whole pixels move, so the channel order inside a pixel stays. For y = 1, x = 0 the
          // target is byte (4 + 0) * 3 = 12 and the source byte (4 + 3) * 3 = 21: bytes 21, 22, 23
          // land at 12, 13, 14.
          std::memcpy(&expected[(y * kW + x) * 3], &frame[(y * kW + kW - 1 - x) * 3], 3);
        }
      }
    }
    EXPECT_EQ(Bytes(images[0], 3), expected);
    EXPECT_EQ(images[0]->QueryTimeStamp(), 9);
    QVRMetadata* metadata = MetadataOf(images[0]);
    ASSERT_TRUE(metadata);
    // Matches the metadata entry byte for byte: a 32-bit property followed by a 32-bit float, 8
    // bytes in all, which is the size passed to QueryBuffer.
    struct {
      int32_t property;
      float mode;
    } record{};
    ASSERT_EQ(
        metadata->QueryBuffer(nox::kMirrorMetadataId, reinterpret_cast<unsigned char*>(&record), 8),
        0);
    EXPECT_EQ(record.property, 304);
    EXPECT_EQ(record.mode, static_cast<float>(c.mirror));
    unsigned int frameSet = 0;
    ASSERT_EQ(metadata->QueryBuffer(nox::kFrameSetMetadataId,
                                    reinterpret_cast<unsigned char*>(&frameSet), 4),
              0);
    EXPECT_EQ(frameSet, 4u);
    // A second import into the same image replaces its entries.
    sample->ImportData(QVRCapture::STREAM_TYPE_COLOR, planes, frame.data(), c.mirror, 5u);
    // Read through the interface obtained before the second import, with the image still held, so
    // the new number can only be seen if the import wrote to the same image.
    ASSERT_EQ(metadata->QueryBuffer(nox::kFrameSetMetadataId,
                                    reinterpret_cast<unsigned char*>(&frameSet), 4),
              0);
    EXPECT_EQ(frameSet, 5u);
    images[0]->Release();
  }
}

TEST_F(SampleTest, RawDepthCarriesItsShiftAndScale) {
  // Both formats take two bytes a pixel and go through the same import; they differ only in
  // whether the shift and scale are attached.
  for (QVRImage::PixelFormat format :
       {QVRImage::PIXEL_FORMAT_DEPTH_RAW, QVRImage::PIXEL_FORMAT_DEPTH}) {
    SCOPED_TRACE(format);
    nox::SampleFactoryBase factory(*session_);
    StreamProfileSet set = SetOf({{2, format}});
    auto sample = factory.GetSample(QVRCapture::STREAM_TYPE_DEPTH, set, nullptr);
    std::vector<uint8_t> frame(kW * kH * 2, 1);
    std::vector<nox::ImageInfo> planes = {
        {1, QVRCapture::STREAM_TYPE_DEPTH, format, kW, kH, kW * 2, 0}};
    sample->ImportData(QVRCapture::STREAM_TYPE_DEPTH, planes, frame.data(),
                       QVRCapture::Device::MIRROR_MODE_DISABLED, boost::none);
    QVRImage* images[8] = {};
    // Detaching, unlike GetImages, takes the image out of the sample, so the stream stops being
    // complete although its import succeeded.
    sample->DetachImages(QVRCapture::STREAM_TYPE_DEPTH, images);
    ASSERT_TRUE(images[1]);
    EXPECT_FALSE(sample->IsComplete(QVRCapture::STREAM_TYPE_DEPTH));  // handed out
    QVRMetadata* metadata = MetadataOf(images[1]);
    int32_t shift = 0;
    float scale = 0;
    const bool raw = format == QVRImage::PIXEL_FORMAT_DEPTH_RAW;
    // Compares success with `raw`, so one line covers both formats: the query has to succeed for
    // raw depth and has to fail for plain depth.
    EXPECT_EQ(metadata->QueryBuffer(QVR_METADATA_DEPTH_SHIFT,
                                    reinterpret_cast<unsigned char*>(&shift), 4) == 0,
              raw);
    EXPECT_EQ(metadata->QueryBuffer(QVR_METADATA_DEPTH_SCALE,
                                    reinterpret_cast<unsigned char*>(&scale), 4) == 0,
              raw);
    if (raw) {
      EXPECT_EQ(shift, 5);
      // The two values agree with each other: a shift of 5 bits divides by 2^5 = 32, and 1 / 32 =
      // 0.03125, which a float holds exactly.
      EXPECT_EQ(scale, 0.03125f);
    }
    images[1]->Release();
  }
}

TEST_F(SampleTest, ASourceLendsItsCompleteStreams) {
  nox::SampleFactoryBase factory(*session_);
  StreamProfileSet set =
      SetOf({{1, QVRImage::PIXEL_FORMAT_RGB24}, {2, QVRImage::PIXEL_FORMAT_DEPTH}});
  auto source = factory.GetSample(QVRCapture::StreamType(3), set, nullptr);
  std::vector<uint8_t> frame(kW * kH * 3);
  std::vector<nox::ImageInfo> planes = {
      {1, QVRCapture::STREAM_TYPE_COLOR, QVRImage::PIXEL_FORMAT_RGB24, kW, kH, kW * 3, 0}};
  source->ImportData(QVRCapture::STREAM_TYPE_COLOR, planes, frame.data(),
                     QVRCapture::Device::MIRROR_MODE_DISABLED, boost::none);
  // The third argument is the lending sample. Only colour was imported into it, so colour is
  // shared and complete at once, while depth gets a plane of the new sample's own.
  auto sample = factory.GetSample(QVRCapture::StreamType(3), set, source);
  EXPECT_TRUE(sample->IsComplete(QVRCapture::STREAM_TYPE_COLOR));
  EXPECT_FALSE(sample->IsComplete(QVRCapture::STREAM_TYPE_DEPTH));
  QVRImage* lent[8] = {};
  QVRImage* own[8] = {};
  source->GetImages(QVRCapture::StreamType(3), lent);
  sample->GetImages(QVRCapture::StreamType(3), own);
  // Pointers are compared while both sets of references are held. The shared colour image then
  // appears twice in the release loop, once for each GetImages that returned it.
  EXPECT_EQ(lent[0], own[0]);
  EXPECT_NE(lent[1], own[1]);
  for (QVRImage* image : {lent[0], lent[1], own[0], own[1]}) image->Release();
  // Removing the borrowed plane drops it from the borrower alone; the source keeps its image and
  // stays complete.
  sample->RemovePlanes(QVRCapture::STREAM_TYPE_COLOR);
  EXPECT_FALSE(sample->IsComplete(QVRCapture::STREAM_TYPE_COLOR));
  EXPECT_TRUE(source->IsComplete(QVRCapture::STREAM_TYPE_COLOR));
}

}  // namespace
