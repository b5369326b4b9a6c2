// Sample conversions from several threads at once, each under its own control register: the
// register is the calling thread's, so every thread gets its own rounding's results and keeps
// its own rounding control and invalid flag.
#include <gtest/gtest.h>
#include <xmmintrin.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "primitives/provider/testing.h"
#include "primitives/provider/vexa.h"
#include "tests/primitives/provider/level_support.h"
#include "tests/primitives/provider/reference_convert.h"

namespace {

using namespace vexa::provider;

TEST(SampleConvertThreads, EachThreadKeepsItsOwnEnvironment) {
  const int32_t level = vexa::provider::testing::NativeLevel();
  // Set once before the threads start, because the level is shared by the whole process while the
  // control register is not.
  ASSERT_TRUE(vexa::provider::testing::ForceLevel(level));
  constexpr int kThreads = 4;
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, level, &failures] {
      // The thread number fills the two rounding bits, so the four threads cover all four
      // roundings, and odd threads start with the invalid flag raised: t = 3 gives 0x7F81.
      const uint32_t csr = 0x1F80u | (static_cast<uint32_t>(t) << 13) | (t & 1u);
      _mm_setcsr(csr);
      std::vector<float> x(203);
      for (size_t i = 0; i < x.size(); ++i) x[i] = static_cast<float>(i) * 0.75f - 70.3f;
      uint32_t nan = 0x7FC00000;
      std::memcpy(&x[17], &nan, 4);
      std::vector<int16_t> out(x.size());
      std::vector<float> back(x.size());
      for (int round = 0; round < 200; ++round) {
        // The periods 3 and 5 share no factor, so all 15 pairs of mode and scale come up within 15
        // rounds.
        const int32_t mode = round % 3, sf = (round % 5) - 2;
        vexasConvert_32f16s_Sfs(x.data(), out.data(), static_cast<int32_t>(x.size()), mode, sf);
        vexasConvert_16s32f_Sfs(out.data(), back.data(), static_cast<int32_t>(x.size()), sf);
        for (size_t i = 0; i < x.size(); ++i) {
          if (out[i] != provider_ref::Convert32f16s(level, x[i], mode, sf, csr) ||
              back[i] != provider_ref::Convert16s32f(level, out[i], sf)) {
            failures.fetch_add(1);
            break;
          }
        }
        // Level 0 is left out because its invalid flag follows its compiled conversions, and x[17]
        // is a NaN.
        if (level != 0 && (_mm_getcsr() & 0x6001u) != (csr & 0x6001u)) failures.fetch_add(1);
      }
    });
  }
  // The workers must be done before the level is restored and the count is read.
  for (auto& th : threads) th.join();
  provider_test::RestoreMachine();
  EXPECT_EQ(failures.load(), 0);
}

}  // namespace
