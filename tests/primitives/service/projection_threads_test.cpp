// The projection kernels on many threads at once, beside threads calling vexaInit: the kernels
// keep no state, so each thread's results equal a single-threaded run's, bit for bit, while they
// share one ray buffer for reading.
#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <thread>
#include <vector>

#include "primitives/service/vexa.h"
#include "tests/primitives/service/projection_support.h"

namespace {

using namespace svc_projection_test;

// Makes one single-threaded reference run and then repeats it on eight threads, comparing the
// outputs exactly. The run closure builds a ray table, turns the depth image into image
// coordinates and into vertices, and projects the point list. The size, calibrations, depth,
// points and the rays table are captured by reference and only read, while a thread writes just
// its own Results. The even-numbered threads call vexaInit between runs, so the level is stored
// again while other threads may be inside a kernel.
TEST(ProjectionThreads, KernelsBesideVexaInitMatchOneThread) {
  vexaInit();  // the level all threads share: vexaInit stores the same one every time
  std::mt19937 rng(17);
  const VexaSize size{67, 23};
  const VexaCameraIntrinsics in = DepthIntrinsics(rng);
  const VexaLensDistortion lens = RandomLens(rng);
  const std::vector<float> rot = RandomRotation(rng), trans = RandomTranslation(rng);
  int32_t bytes = 0;
  ASSERT_EQ(vexaiPixelRaysGetSize_32f_C2(size, &bytes), vexaStsNoError);
  std::vector<uint8_t> rays(static_cast<size_t>(bytes));
  ASSERT_EQ(vexaiPixelRaysInit_32f_C2(size, &in, &lens, rays.data()), vexaStsNoError);
  std::vector<uint16_t> depth(size_t(size.width) * size.height);
  for (auto& d : depth) d = static_cast<uint16_t>(rng() % 5000);
  std::vector<float> points(300);
  for (auto& p : points) p = 100.0f + static_cast<float>(rng() % 4000);
  const VexaCameraIntrinsics colour = {0.9f, 0.5f, 1.2f, 0.5f};

  struct Results {
    std::vector<float> uv, vertices, projected;
    std::vector<uint8_t> ownRays;
  };
  const auto run = [&](Results& r) {
    // Zeroing in every round keeps a value left by the previous round from hiding an element the
    // kernels failed to write.
    r.uv.assign(depth.size() * 2, 0);
    r.vertices.assign(depth.size() * 3, 0);
    r.projected.assign(points.size() / 3 * 2, 0);
    r.ownRays.assign(rays.size(), 0);
    EXPECT_EQ(vexaiPixelRaysInit_32f_C2(size, &in, &lens, r.ownRays.data()), vexaStsNoError);
    // Row steps are in bytes: with both cameras given, a pixel yields two floats (67 * 8 = 536
    // bytes per row), and the call below with null calibrations yields three (67 * 12 = 804).
    EXPECT_EQ(vexaiDepthToPoints_16u32f_C1R(depth.data(), size, size.width * 2, r.uv.data(),
                                            size.width * 8, rot.data(), trans.data(), &lens,
                                            &colour, rays.data()),
              vexaStsNoError);
    EXPECT_EQ(vexaiDepthToPoints_16u32f_C1R(depth.data(), size, size.width * 2, r.vertices.data(),
                                            size.width * 12, nullptr, nullptr, nullptr, nullptr,
                                            r.ownRays.data()),
              vexaStsNoError);
    EXPECT_EQ(vexasProjectPoints_32f(points.data(), r.projected.data(), 100, &in, &lens, rot.data(),
                                     trans.data(), &lens, &colour),
              vexaStsNoError);
  };
  Results want;
  run(want);

  constexpr int kThreads = 8, kRounds = 20;
  // Sized before the threads start, so the references to got[t] stay valid.
  std::vector<Results> got(kThreads);
  std::atomic<int> mismatches{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < kRounds; ++i) {
        if (t % 2 == 0) vexaInit();
        run(got[t]);
        // Exact comparison counts a NaN as a mismatch even when both runs produce it.
        if (got[t].uv != want.uv || got[t].vertices != want.vertices ||
            got[t].projected != want.projected || got[t].ownRays != rays)
          ++mismatches;
      }
    });
  for (auto& th : threads) th.join();
  EXPECT_EQ(mismatches.load(), 0);
  vexa_own_cpuIndex.store(0);
}

}  // namespace
