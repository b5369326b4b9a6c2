// The projection's threads: references taken and dropped anywhere, and the two users of the
// scratch buffer on one object at once (each on its own depth image, whose map is stored).
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "service/libnox_camera_zanto/projection.h"
#include "tests/service/libnox_camera_zanto/projection_doubles.h"

namespace projtest {
namespace {

// Works one projection object from several threads and judges the outcome after they are joined.
// The first test balances reference counts and watches for the destructor, while the second
// compares mapped points and aligned depths with known values. Both depth images there are kW by
// kH, against a 192 by 108 colour image.
constexpr int kW = 80, kH = 60;

class Counted : public zanto::Projection {
 public:
  Counted(QVRSession& s, std::atomic<int>& destroyed) : Projection(s), destroyed_(destroyed) {}
  ~Counted() override { ++destroyed_; }

 private:
  // Lives outside the object, so the test can still read it after the last Release has destroyed
  // the projection.
  std::atomic<int>& destroyed_;
};

TEST(ProjectionThreads, ReferencesTakenAndDroppedOnManyThreads) {
  FakeSession session;
  std::atomic<int> destroyed{0};
  auto* p = new Counted(session, destroyed);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([p] {
      for (int i = 0; i < 2000; ++i) {
        p->AddRef();
        // The cast adjusts nothing, so QueryInstance must already return the address of the
        // QVRAddRef part.
        auto* add = reinterpret_cast<QVRAddRef*>(p->QueryInstance(QVRAddRef::CUID));
        add->AddRef();
        // Drops one reference through another base: two taken and two dropped per pass leave the
        // count at 1, provided QueryInstance adds none.
        static_cast<QVRCalibration*>(p)->Release();
        p->Release();
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(0, destroyed.load());
  EXPECT_EQ(1, p->RefCount());
  p->Release();
  EXPECT_EQ(1, destroyed.load());
}

TEST(ProjectionThreads, ColourToDepthAndAlignedDepthShareTheScratchUnderTheLock) {
  FakeSession session;
  zanto::Projection p(session);
  std::vector<unsigned char> bytes = Serialized(Block(SimpleParams(), kW, kH, 192, 108), 0);
  QVRSerializableService::ProfileInfo profile = Profile(static_cast<int>(bytes.size()));
  ASSERT_EQ(0, p.SetProfile(&profile, bytes.data()));
  FakeImage a(kW, kH, QVRImage::PIXEL_FORMAT_DEPTH), b(kW, kH, QVRImage::PIXEL_FORMAT_DEPTH);
  for (int i = 0; i < kW * kH; ++i) a.depth()[i] = b.depth()[i] = 500;
  // Stored maps first: the calls below then change nothing but the scratch buffer.
  ASSERT_EQ(0, p.QueryUVMap(&a, nullptr));
  ASSERT_EQ(0, p.QueryUVMap(&b, nullptr));
  FakeImage color(192, 108, QVRImage::PIXEL_FORMAT_RGB24);
  std::atomic<int> failures{0};
  std::thread mapper([&] {
    for (int i = 0; i < 50; ++i) {
      // The centre of the colour image, 192/2 and 108/2, is expected at the depth image's centre
      // column, 80/2 = 40.
      QVRPointF32 in{96, 54}, out{};
      if (p.MapColorToDepth(&a, 1, &in, &out) != 0 || out.x != 40) ++failures;
    }
  });
  std::thread aligner([&] {
    for (int i = 0; i < 50; ++i) {
      QVRImage* out = p.CreateAlignedDepthImage(&b, &color);
      if (!out) {
        ++failures;
        continue;
      }
      // The aligned image has the colour image's size, so row 54, column 96 is index 54 * 192 + 96
      // = 10464.
      if (static_cast<FakeImage*>(out)->depth()[54 * 192 + 96] != 500) ++failures;
      out->Release();
    }
  });
  mapper.join();
  aligner.join();
  EXPECT_EQ(0, failures.load());
}

}  // namespace
}  // namespace projtest
