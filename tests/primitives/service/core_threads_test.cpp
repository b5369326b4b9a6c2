// Many threads in vexaInit, the cache-size query, the allocation entries and the copies and fills
// at once, from a fresh process state (nothing detected or kept yet): each thread's results are
// the reference's, and ThreadSanitizer finds no race in the detection or the kept answers.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

#include "primitives/service/copy_fill_levels.h"
#include "primitives/service/testing.h"
#include "primitives/service/vexa.h"
#include "tests/primitives/service/core_support.h"
#include "tests/primitives/service/reference_copy_fill.h"

namespace {

using namespace vexa::service;
namespace vst = vexa::service::testing;

decltype(&vexasCopy_32f_generic) const kCopyVector[vexaLevelCount] = {
    vexasCopy_32f_generic, vexasCopy_32f_sse2, vexasCopy_32f_ssse3, vexasCopy_32f_movbe,
    vexasCopy_32f_sse41,   vexasCopy_32f_avx,  vexasCopy_32f_avx2};

// One thread's work: the results it checks itself; false on the first difference.
bool Work(int thread, int rounds) {
  const int32_t w = 97 + thread, h = 5;
  std::vector<uint8_t> src(size_t(w) * 4 * h), dst(src.size()), want(src.size());
  for (size_t i = 0; i < src.size(); ++i) src[i] = static_cast<uint8_t>(i * 7 + thread);
  for (int r = 0; r < rounds; ++r) {
    const VexaStatus init = vexaInit();
    if (init != vexaStsNoError && init != vexaStsForeignCpu) return false;
    int32_t cache = 0;
    (void)vexaGetMaxCacheSize(&cache);
    uint8_t* block = vexasMalloc_8u(1000 + r);
    if (block == nullptr || reinterpret_cast<uintptr_t>(block) % 64 != 0) return false;
    std::memset(block, r, 1000);
    vexasFree(block);
    int32_t step = 0;
    double* image = vexaiMalloc_64f_C1(w, h, &step);
    if (image == nullptr || step != (w * 8 + 63) / 64 * 64) return false;
    vexaiFree(image);

    if (vexaiCopy_32f_C1R(reinterpret_cast<const float*>(src.data()), w * 4,
                          reinterpret_cast<float*>(dst.data()), w * 4, {w, h}) != 0 ||
        dst != src)
      return false;
    const uint8_t value[4] = {uint8_t(r), uint8_t(thread), 3, 4};
    for (int32_t pb : {1, 3, 4}) {
      service_ref::SetRegion(value, pb, want.data(), w * pb, {w, h});
      const VexaStatus s = pb == 1   ? vexaiSet_8u_C1R(value[0], dst.data(), w, {w, h})
                           : pb == 3 ? vexaiSet_8u_C3R(value, dst.data(), w * 3, {w, h})
                                     : vexaiSet_8u_C4R(value, dst.data(), w * 4, {w, h});
      if (s != 0 || std::memcmp(dst.data(), want.data(), size_t(w) * pb * h) != 0) return false;
    }
    const int32_t level = vexa_own_cpuIndex.load();
    if (kCopyVector[level](reinterpret_cast<const float*>(src.data()),
                           reinterpret_cast<float*>(dst.data()), w * h) != 0 ||
        dst != src)
      return false;
  }
  return true;
}

TEST(ServiceThreads, InitAndKernelsFromManyThreadsAtOnce) {
  service_test::RestoreMachine();  // nothing detected, nothing kept
  constexpr int kThreads = 12;
  std::atomic<int> ready{0};
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      // Start together (every thread is running, so the spin ends).
      ready.fetch_add(1);
      while (ready.load() < kThreads) std::this_thread::yield();
      if (!Work(t, 20)) failures.fetch_add(1);
    });
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(vexa_own_cpuIndex.load(), vst::NativeLevel());
  service_test::RestoreMachine();
}

}  // namespace
