// The image pool: reuse of released images, the spare limit, a change of description, and
// invalidation of the images in use.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "core/accel/image_pool.h"
#include "core/accel/multi_image.h"
#include "tests/core/accel/accel_fixtures.h"
#include "tests/core/core/core_fixtures.h"

namespace {

using qvrcore::ImagePoolImpl;
using qvrcore::MultiImage;
using Info = QVRImage::ImageInfo;
using Data = QVRImage::ImageData;
// One pool is driven over a session that counts and can refuse image creation, and the tests tell
// reuse from creation by comparing pointers and that count. The pool keeps its own reference to an
// image it hands out, so the user's Release does not destroy the image but makes it free for the
// next request. Requests carry a description and a limit on spare images, and both can make the
// pool let go of images. A test still has to release what it was handed, even after the pool has
// dropped it.
constexpr auto kY8 = QVRImage::PIXEL_FORMAT_Y8;

// The cast holds because the session's allocator makes its images as MultiImage.
int Refs(QVRImage* image) { return static_cast<MultiImage*>(image)->QueryRefCount(); }

class ImagePoolTest : public testing::Test {
 protected:
  coretest::RecordingLogger log_;
  acceltest::AllocatorSession session_;
  // Declared after the session it points to, so the pool is destroyed first and can still reach
  // the session while it goes.
  ImagePoolImpl pool_{&session_};
  Info info_{8, 4, kY8, 0};
};

TEST_F(ImagePoolTest, AReleasedImageIsHandedOutAgain) {
  QVRImage* first = pool_.CreateImage(&info_, 3);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(pool_.QueryPoolSize(), 1);
  EXPECT_EQ(pool_.QueryFreeCount(), 0);
  EXPECT_EQ(Refs(first), 2);  // the caller's and the pool's
  first->Release();
  EXPECT_EQ(pool_.QueryFreeCount(), 1);
  QVRImage* again = pool_.CreateImage(&info_, 3);
  EXPECT_EQ(again, first);
  // The count is still 1 after two requests, so the second made nothing new.
  EXPECT_EQ(session_.imagesMade, 1);
  again->Release();
}

TEST_F(ImagePoolTest, AHandedOutImageIsCleared) {
  QVRImage* image = pool_.CreateImage(&info_, 3);
  Data d{};
  ASSERT_EQ(image->AcquireAccess(QVRImage::ACCESS_WRITE, kY8, 0, &d), 0);
  ASSERT_EQ(image->ReleaseAccess(&d), 0);
  // This pointer is used again after the Release below. That works because the pool's reference
  // keeps the image alive and the next request returns the same one.
  auto* metadata = static_cast<QVRMetadata*>(image->QueryInstance(QVRMetadata::CUID));
  unsigned char byte = 1;
  metadata->AttachBuffer(7, &byte, 1);
  image->Release();
  image = pool_.CreateImage(&info_, 3);
  EXPECT_FALSE(static_cast<MultiImage*>(image)->IsValid(kY8));
  EXPECT_EQ(static_cast<MultiImage*>(image)->BufferCount(), 1u);  // kept for reuse
  EXPECT_EQ(metadata->QueryBufferSize(7), 0);
  image->Release();
}

// The number of free images before one more request, the spare limit passed with it, and the
// pool's total and free counts afterwards.
struct SpareCase {
  int released;
  int maxFree;
  int sizeAfter;
  int freeAfter;
};

class SpareLimit : public ImagePoolTest, public testing::WithParamInterface<SpareCase> {};

// One image is handed out per call; one surplus free image at most goes.
TEST_P(SpareLimit, RemovesAtMostTheOldestSurplusImage) {
  const SpareCase& c = GetParam();
  std::vector<QVRImage*> images;
  // All images are taken before the first is released; releasing inside the loop would hand out
  // the same image again. The limit of 100 keeps trimming out of the setup.
  for (int i = 0; i < c.released; ++i) images.push_back(pool_.CreateImage(&info_, 100));
  for (QVRImage* image : images) image->Release();
  ASSERT_EQ(pool_.QueryFreeCount(), c.released);
  QVRImage* out = pool_.CreateImage(&info_, c.maxFree);
  EXPECT_EQ(out, images[0]);  // the oldest free one
  EXPECT_EQ(pool_.QueryPoolSize(), c.sizeAfter);
  EXPECT_EQ(pool_.QueryFreeCount(), c.freeAfter);
  out->Release();
}

// The request takes one free image, then the rest is held against the limit. With {5, 3, 4, 3},
// five free become four, one above 3, so one is removed: 4 in the pool, 3 free. With {7, 3, 6, 5},
// six are left and still only one goes. With {4, 3, 4, 3}, three are left and none goes. A limit
// of -1 also costs one image: three become two, then one.
INSTANTIATE_TEST_SUITE_P(Counts, SpareLimit,
                         testing::Values(SpareCase{4, 3, 4, 3}, SpareCase{5, 3, 4, 3},
                                         SpareCase{7, 3, 6, 5}, SpareCase{1, 0, 1, 0},
                                         SpareCase{2, 0, 1, 0}, SpareCase{3, -1, 2, 1}));

TEST_F(ImagePoolTest, AnotherDescriptionDropsThePooledImages) {
  QVRImage* kept = pool_.CreateImage(&info_, 3);
  QVRImage* freed = pool_.CreateImage(&info_, 3);
  freed->Release();
  Info other{8, 4, QVRImage::PIXEL_FORMAT_RGB32, 0};
  QVRImage* image = pool_.CreateImage(&other, 3);
  ASSERT_NE(image, nullptr);
  // The one image counted is the new RGB32 one; the used and the free Y8 image have both left the
  // pool.
  EXPECT_EQ(pool_.QueryPoolSize(), 1);
  EXPECT_EQ(Refs(kept), 1);  // lives on with its user only
  EXPECT_EQ(kept->QueryInfo().width, 8);
  kept->Release();
  image->Release();
}

TEST_F(ImagePoolTest, TheFourthWordIsNotCompared) {
  QVRImage* image = pool_.CreateImage(&info_, 3);
  image->Release();
  Info reserved = info_;
  // A differing reserved value still finds the pooled image, unlike the change of format in the
  // test above.
  reserved.reserved = 99;
  EXPECT_EQ(pool_.CreateImage(&reserved, 3), image);
  EXPECT_EQ(session_.imagesMade, 1);
  image->Release();
}

TEST_F(ImagePoolTest, NoInfoOrNoImageGivesNull) {
  EXPECT_EQ(pool_.CreateImage(nullptr, 3), nullptr);
  EXPECT_TRUE(log_.Has(40000, "failed on info", "imagepool"));
  session_.refuseImages = true;
  EXPECT_EQ(pool_.CreateImage(&info_, 3), nullptr);
  // A failed creation leaves no empty entry behind in the pool.
  EXPECT_EQ(pool_.QueryPoolSize(), 0);
}

TEST_F(ImagePoolTest, InvalidateImagesTouchesOnlyImagesInUse) {
  QVRImage* used = pool_.CreateImage(&info_, 3);
  QVRImage* idle = pool_.CreateImage(&info_, 3);
  // Both images are written first, so both are valid and the difference below can come only from
  // the invalidation.
  for (QVRImage* image : {used, idle}) {
    Data d{};
    ASSERT_EQ(image->AcquireAccess(QVRImage::ACCESS_WRITE, kY8, 0, &d), 0);
    ASSERT_EQ(image->ReleaseAccess(&d), 0);
  }
  idle->Release();
  EXPECT_FALSE(pool_.InvalidateImages(0));
  EXPECT_FALSE(static_cast<MultiImage*>(used)->IsValid(kY8));
  // An idle image keeps its contents here; it is cleared when it is handed out again.
  EXPECT_TRUE(static_cast<MultiImage*>(idle)->IsValid(kY8));
  used->Release();
}

TEST_F(ImagePoolTest, DetachMemoryReachesEveryImage) {
  std::vector<uint8_t> frame(32, 7);
  Data data{};
  data.format = kY8;
  data.pitches[0] = 8;
  data.planes[0] = frame.data();
  QVRImage* image = pool_.CreateImage(&info_, 3);
  auto* service = static_cast<QVRImageService*>(image->QueryInstance(QVRImageService::CUID));
  ASSERT_EQ(service->ReInit(0, &info_, &data, 0), 0);  // the caller's frame, wrapped
  EXPECT_EQ(pool_.DetachMemory(frame.data()), 0);
  // Overwriting the frame after the detach proves that the image took its own copy. The size is
  // unchanged, so the vector keeps its block and the address compared below is still the wrapped
  // one.
  frame.assign(32, 0);
  Data d{};
  ASSERT_EQ(image->AcquireAccess(QVRImage::ACCESS_READ, kY8, 0, &d), 0);
  EXPECT_NE(d.planes[0], frame.data());
  // Row 1, column 1, found through the pitch the access reports, since the image's own memory need
  // not use the frame's pitch of 8.
  EXPECT_EQ(d.planes[0][d.pitches[0] + 1], 7);
  ASSERT_EQ(image->ReleaseAccess(&d), 0);
  image->Release();
}

TEST(PixelFormatNames, UvMapsAreUnknown) {
  EXPECT_STREQ(qvrcore::PixelFormatName(QVR_COLOR_FORMAT_UVMAP), "Unknown");
  EXPECT_STREQ(qvrcore::PixelFormatName(0x20001), "DEPTH(NATIVE)");
}

}  // namespace
