// A vectorised double-precision sine, a few units in the last place from the correctly rounded
// value for arguments up to about 10^6: the quadrant of x 2/pi rounded to nearest, the remainder
// against pi/2 in three parts (each product exact), and the sine or cosine polynomial of the
// remainder (on [-pi/4, pi/4]) by the quadrant. Lanes are independent and every operation is an
// IEEE one, so any lane count gives the same bits: the level-7 resampler design runs eight lanes in
// 512-bit registers, its scalar model two.
//
// GCC vector extensions only; no intrinsics, no state.
#pragma once

#include <cstdint>

namespace vector_sine {

template <int kLanes>
struct Lanes;
template <>
struct Lanes<2> {
  typedef double V __attribute__((vector_size(16)));
  typedef int64_t I __attribute__((vector_size(16)));
};
template <>
struct Lanes<4> {
  typedef double V __attribute__((vector_size(32)));
  typedef int64_t I __attribute__((vector_size(32)));
};
template <>
struct Lanes<8> {
  typedef double V __attribute__((vector_size(64)));
  typedef int64_t I __attribute__((vector_size(64)));
};

// out[i] = sin(in[i]) for i < kLanes.
template <int kLanes>
inline void Sines(const double* in, double* out) {
  using V = typename Lanes<kLanes>::V;
  using I = typename Lanes<kLanes>::I;
  V x;
  for (int i = 0; i < kLanes; ++i) x[i] = in[i];
  // Round to nearest by the 1.5 x 2^52 shift (|x 2/pi| stays far below 2^51).
  constexpr double kShift = 6755399441055744.0;
  const V q = (x * 0.63661977236758134308 + kShift) - kShift;
  const I qi = __builtin_convertvector(q, I);
  // pi/2 in three parts of 33, 33 and 53 bits.
  const V r = ((x - q * 1.57079632673412561417e+00) - q * 6.07710050630396597660e-11) -
              q * 2.02226624879595063154e-21;
  const V z = r * r;
  const V s =
      r + (r * z) *
              (-1.66666666666666324348e-01 +
               z * (8.33333333332248946124e-03 +
                    z * (-1.98412698298579493134e-04 +
                         z * (2.75573137070700676789e-06 + z * (-2.50507602534068634195e-08 +
                                                                z * 1.58969099521155010221e-10)))));
  const V c =
      (1.0 - 0.5 * z) +
      (z * z) *
          (4.16666666666666019037e-02 +
           z * (-1.38888888888741095749e-03 +
                z * (2.48015872894767294178e-05 +
                     z * (-2.75573143513906633035e-07 +
                          z * (2.08757232129817482790e-09 + z * -1.13596475577881948265e-11)))));
  const V v = (qi & 1) != 0 ? c : s;
  const V result = (qi & 2) != 0 ? -v : v;
  for (int i = 0; i < kLanes; ++i) out[i] = result[i];
}

}  // namespace vector_sine
