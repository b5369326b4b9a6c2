// Threads on the multi-format image and the pool (meant for ThreadSanitizer as much as for the
// plain build): readers converting beside a writer on one image, and a pool handing out images
// while users release them on other threads and the images in use are invalidated meanwhile.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "core/accel/image_pool.h"
#include "core/accel/multi_image.h"
#include "tests/core/accel/accel_fixtures.h"

namespace {

using Data = QVRImage::ImageData;
constexpr auto kY8 = QVRImage::PIXEL_FORMAT_Y8;
constexpr auto kRgb24 = QVRImage::PIXEL_FORMAT_RGB24;
constexpr auto kRgb32 = QVRImage::PIXEL_FORMAT_RGB32;
constexpr int kW = 32, kH = 8;

// True when every pixel byte of the plane holds one value: a reader never sees a half frame.
bool Uniform(const Data& d, int bytesPerPixel, int alphaEvery = 0) {
  const uint8_t first = d.planes[0][0];
  for (int y = 0; y < kH; ++y) {
    for (int x = 0; x < kW * bytesPerPixel; ++x) {
      if (alphaEvery && x % alphaEvery == alphaEvery - 1) continue;
      if (d.planes[0][y * d.pitches[0] + x] != first) return false;
    }
  }
  return true;
}

TEST(ImageThreads, ReadersNeverSeeAFrameBeingWritten) {
  acceltest::AllocatorSession session;
  QVRImage::ImageInfo info{kW, kH, kY8, 0};
  QVRImage* image = nullptr;
  ASSERT_EQ(session.allocator().CreateImage(&info, 0, nullptr, &image), 0);
  Data d{};
  ASSERT_EQ(image->AcquireAccess(QVRImage::ACCESS_WRITE, kY8, 0, &d), 0);
  std::memset(d.planes[0], 0, static_cast<size_t>(d.pitches[0]) * kH);
  ASSERT_EQ(image->ReleaseAccess(&d), 0);

  std::atomic<bool> done{false};
  std::atomic<int> torn{0}, failed{0}, writes{0};
  std::thread writer([&] {
    for (int frame = 1; frame <= 200; ++frame) {
      Data w{};
      qvrStatus status;
      // A write is refused while readers hold the image; bounded retries.
      for (int tries = 0; (status = image->AcquireAccess(QVRImage::ACCESS_WRITE, kY8, 0, &w)) ==
                              QVR_STATUS_PARAM_UNSUPPORTED &&
                          tries < 100000;
           ++tries) {
        std::this_thread::yield();
      }
      if (status != 0) {
        ++failed;
        continue;
      }
      for (int y = 0; y < kH; ++y) std::memset(w.planes[0] + y * w.pitches[0], frame % 200, kW);
      if (image->ReleaseAccess(&w) != 0) ++failed;
      ++writes;
    }
    done = true;
  });
  std::vector<std::thread> readers;
  const QVRImage::PixelFormat formats[] = {kY8, kRgb24, kRgb32};
  for (int r = 0; r < 3; ++r) {
    readers.emplace_back([&, r] {
      const QVRImage::PixelFormat format = formats[r];
      for (int i = 0; i < 2000 && !done; ++i) {
        Data rd{};
        const qvrStatus status = image->AcquireAccess(QVRImage::ACCESS_READ, format, 0, &rd);
        if (status != 0) {
          ++failed;
          continue;
        }
        const bool uniform = format == kY8      ? Uniform(rd, 1)
                             : format == kRgb24 ? Uniform(rd, 3)
                                                : Uniform(rd, 4, 4);
        if (!uniform) ++torn;
        if (image->ReleaseAccess(&rd) != 0) ++failed;
      }
    });
  }
  writer.join();
  for (auto& t : readers) t.join();
  EXPECT_EQ(torn.load(), 0);
  EXPECT_EQ(failed.load(), 0);
  EXPECT_EQ(writes.load(), 200);
  EXPECT_EQ(static_cast<qvrcore::MultiImage*>(image)->QueryRefCount(), 1);
  image->Release();
}

TEST(PoolThreads, HandsOutWhileUsersReleaseAndImagesAreInvalidated) {
  acceltest::AllocatorSession session;
  qvrcore::ImagePoolImpl pool(&session);
  QVRImage::ImageInfo info{kW, kH, kY8, 0};
  std::atomic<bool> stop{false};
  std::atomic<int> failed{0};
  std::vector<std::thread> users;
  for (int u = 0; u < 3; ++u) {
    users.emplace_back([&] {
      for (int i = 0; i < 300; ++i) {
        QVRImage* image = pool.CreateImage(&info, 3);
        if (!image) {
          ++failed;
          continue;
        }
        Data d{};
        if (image->AcquireAccess(QVRImage::ACCESS_WRITE, kY8, 0, &d) == 0) {
          d.planes[0][0] = static_cast<uint8_t>(i);
          image->ReleaseAccess(&d);
        }
        // Released on another thread than the one that took it.
        std::thread([image] {
          Data r{};
          if (image->AcquireAccess(QVRImage::ACCESS_READ, kRgb32, 0, &r) == 0) {
            image->ReleaseAccess(&r);
          }
          image->Release();
        }).join();
      }
    });
  }
  std::thread invalidator([&] {
    for (int i = 0; i < 2000 && !stop; ++i) {
      pool.InvalidateImages(0);
      pool.QueryFreeCount();
      std::this_thread::yield();
    }
  });
  for (auto& t : users) t.join();
  stop = true;
  invalidator.join();
  EXPECT_EQ(failed.load(), 0);
  EXPECT_EQ(pool.QueryFreeCount(), pool.QueryPoolSize());
  EXPECT_LE(pool.QueryPoolSize(), 3);  // made only while every image is in use
}

}  // namespace
