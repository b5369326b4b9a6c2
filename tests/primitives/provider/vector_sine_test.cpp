// The vectorised sine of the level-7 resampler design against the C library's: within a few units
// in the last place over the arguments the design takes (rolloff x pi x k up to thousands), and
// the same bits at every lane count.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>

#include "primitives/provider/signal/vector_sine.h"

namespace {

int64_t Ulps(double a, double b) {
  int64_t ia, ib;
  std::memcpy(&ia, &a, 8);
  std::memcpy(&ib, &b, 8);
  if (ia < 0) ia = INT64_MIN - ia;
  if (ib < 0) ib = INT64_MIN - ib;
  return ia > ib ? ia - ib : ib - ia;
}

TEST(VectorSine, WithinAFewUnitsOfTheLibraryAndTheSameAtEveryWidth) {
  std::mt19937_64 rng(5);
  std::uniform_real_distribution<double> wide(0.0, 20000.0), narrow(-4.0, 4.0);
  int64_t worst = 0;
  for (int k = 0; k < 200000; ++k) {
    double in[8], out8[8], out2[2];
    for (int i = 0; i < 8; ++i) in[i] = (k % 2 ? wide(rng) : narrow(rng));
    // The design's own arguments: 0.95 pi / 160 times a multiple of 160.
    if (k % 5 == 0) in[3] = (0.95 * (3.141592653589793 / 160)) * (160.0 * (k % 4000 + 1));
    vector_sine::Sines<8>(in, out8);
    for (int i = 0; i < 8; i += 2) {
      vector_sine::Sines<2>(in + i, out2);
      ASSERT_EQ(std::memcmp(out2, out8 + i, sizeof out2), 0) << in[i];
    }
    for (int i = 0; i < 8; ++i) {
      const double want = std::sin(in[i]);
      // Near a zero of the sine the last place is tiny; there count the absolute error.
      if (std::fabs(want) < 1e-3) {
        ASSERT_LT(std::fabs(out8[i] - want), 1e-15) << in[i];
        continue;
      }
      worst = std::max(worst, Ulps(out8[i], want));
    }
  }
  EXPECT_LE(worst, 4);
}

}  // namespace
