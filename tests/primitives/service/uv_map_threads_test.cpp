// The UV-map kernels on many threads at once while others run vexaInit: the kernels share nothing
// but the level, and on data every level maps alike each thread gets the reference's result.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

#include "primitives/service/vexa.h"
#include "tests/primitives/service/reference_uv_map.h"

namespace {

using namespace vexa::service;

TEST(UvMapThreads, KernelsBesideVexaInitGiveTheReferenceResults) {
  // A grid of whole destination pixels (exact edge values at every level), coordinates clear of
  // half-integers and no coordinate that is not a number.
  const int w = 24, h = 18, dw = 40, dh = 30;
  std::vector<float> uv(w * h * 2);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      uv[2 * (y * w + x)] = (1.0f + x + (x * y) % 3 * 0.25f) / dw;
      uv[2 * (y * w + x) + 1] = (1.0f + y + (x + y) % 2 * 0.5f) / dh;
    }
  std::vector<uint16_t> depth(w * h);
  for (int i = 0; i < w * h; ++i) depth[i] = static_cast<uint16_t>(i % 7 == 0 ? 0 : 100 + i);

  std::vector<float> wantInv(dw * dh * 2), wantUv = uv;
  ASSERT_EQ(svc_ref::ValidateUVMap(0, wantUv.data(), w * 8, {w, h}, depth.data(), w * 2, 0),
            vexaStsNoError);
  ASSERT_EQ(svc_ref::InvertUVMap(0, wantUv.data(), w * 8, {w, h}, {0, 0, w, h}, wantInv.data(),
                                 dw * 8, {dw, dh}, 0),
            vexaStsNoError);
  int covered = 0;
  for (int i = 0; i < dw * dh; ++i) covered += wantInv[2 * i] != -1.0f;
  ASSERT_GT(covered, 250);  // most of the 23 x 17 pixels the grid spans
  std::vector<uint16_t> wantRemap(dw * dh);
  ASSERT_EQ(svc_ref::RemapNearest(0, depth.data(), {w, h}, w * 2, wantInv.data(), dw * 8,
                                  wantRemap.data(), {dw, dh}, dw * 2, 1, 0),
            vexaStsNoError);

  std::atomic<int> mismatches{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([] {
      for (int i = 0; i < 50; ++i) vexaInit();
    });
  for (int t = 0; t < 6; ++t)
    threads.emplace_back([&] {
      for (int round = 0; round < 20; ++round) {
        std::vector<float> m = uv, inv(dw * dh * 2);
        std::vector<uint16_t> out(dw * dh);
        vexaiValidateUVMap_32f_C2IR(m.data(), w * 8, {w, h}, depth.data(), w * 2, 0);
        vexaiInvertUVMap_32f_C2R(m.data(), w * 8, {w, h}, {0, 0, w, h}, inv.data(), dw * 8,
                                 {dw, dh}, 0);
        vexaiRemapNearest_16u_C1R(depth.data(), {w, h}, w * 2, inv.data(), dw * 8, out.data(),
                                  {dw, dh}, dw * 2, 1, 0);
        if (m != wantUv || inv != wantInv || out != wantRemap) ++mismatches;
      }
    });
  for (auto& th : threads) th.join();
  EXPECT_EQ(mismatches.load(), 0);
  vexa_own_cpuIndex.store(0);
}

}  // namespace
