/*
 * Factors a matrix by Householder reflections and solves least-squares systems from that
 * factorization. QRDecomp leaves R on and above the diagonal of dst and the tail of each reflector
 * below it; QRBackSubst takes that matrix as its src, applies the reflectors to each right-hand
 * side and then solves with R. The two must agree on the implied leading 1 of each reflector and
 * on the number of steps. The caller's buffer is scratch for `height` doubles in both.
 */
#include "tests/primitives/service/reference_qr.h"

#include <cmath>
#include <cstddef>
#include <type_traits>

namespace svc_qr_ref {

using namespace vexa::service;

namespace {

constexpr double kBound = 2.220446049250313e-16;  // 2^-52

// Strides are in bytes and must step over whole doubles.
bool BadStride(int32_t s) { return s <= 0 || s % 8 != 0; }

// Element (r, c) of a byte-strided matrix, or element e of vector k.
template <typename T>
T& At(T* base, int32_t stride1, int32_t stride2, int32_t r, int32_t c) {
  using Byte = std::conditional_t<std::is_const_v<T>, const char, char>;
  return *reinterpret_cast<T*>(reinterpret_cast<Byte*>(base) + ptrdiff_t{r} * stride1 +
                               ptrdiff_t{c} * stride2);
}

}  // namespace

VexaStatus QRDecomp(const double* src, int32_t srcStride1, int32_t srcStride2, double* buffer,
                    double* dst, int32_t dstStride1, int32_t dstStride2, int32_t width,
                    int32_t height) {
  if (!src || !dst || !buffer) return vexaStsNullPointer;
  if (width <= 0 || height <= 0) return vexaStsBadSize;
  if (BadStride(srcStride1) || BadStride(srcStride2)) return vexaStsBadStride;
  if (BadStride(dstStride1) || BadStride(dstStride2)) return vexaStsBadStride;
  if (width > height) return vexaStsBadMatrixShape;
  auto D = [&](int32_t r, int32_t c) -> double& { return At(dst, dstStride1, dstStride2, r, c); };
  for (int32_t r = 0; r < height; ++r)
    for (int32_t c = 0; c < width; ++c) D(r, c) = At(src, srcStride1, srcStride2, r, c);
  // The last column of a square matrix has nothing below its diagonal to clear, so 3 x 3 takes two
  // steps and 4 x 3 takes three. QRBackSubst has to use the same count.
  const int32_t n = height > width ? width : width - 1;
  for (int32_t i = 0; i < n; ++i) {
    double s = 0;
    for (int32_t r = i; r < height; ++r) s += D(r, i) * D(r, i);
    // The squared column norm is compared, not the norm. On this return dst already holds the copy
    // and the steps done so far.
    if (std::fabs(s) < kBound) return vexaStsSingularMatrix;
    const double alpha = std::sqrt(s);
    const double d = D(i, i);
    // Adding alpha with the sign of d avoids cancellation. For the column (3, 4), alpha = 5 and w
    // = 8, so the reflector is (1, 0.5), beta = -1.6 and t = 5, and the column becomes (-5, 0).
    const double w = d > 0 ? d + alpha : d - alpha;
    const double inv = 1 / w;
    buffer[i] = 1;
    for (int32_t r = i + 1; r < height; ++r) buffer[r] = D(r, i) * inv;
    double vv = 0;
    for (int32_t r = i + 1; r < height; ++r) vv += buffer[r] * buffer[r];
    const double beta = -2 / (1 + vv);
    for (int32_t j = i; j < width; ++j) {
      double t = 0;
      for (int32_t r = i; r < height; ++r) t += buffer[r] * D(r, j);
      for (int32_t r = i; r < height; ++r) D(r, j) += beta * t * buffer[r];
    }
    // Stored only after the update, which still needs the column's old values; these places would
    // otherwise hold zeros up to rounding.
    for (int32_t r = i + 1; r < height; ++r) D(r, i) = buffer[r];
  }
  return vexaStsNoError;
}

VexaStatus QRBackSubst(const double* src, int32_t srcStride1, int32_t srcStride2, double* buffer,
                       const double* src2, int32_t src2Stride0, int32_t src2Stride2, double* dst,
                       int32_t dstStride0, int32_t dstStride2, int32_t width, int32_t height,
                       int32_t count) {
  if (!src || !src2 || !dst || !buffer) return vexaStsNullPointer;
  if (count <= 0) return vexaStsBadVectorCount;
  if (width <= 0 || height <= 0) return vexaStsBadSize;
  if (BadStride(srcStride1) || BadStride(srcStride2)) return vexaStsBadStride;
  if (BadStride(src2Stride0) || BadStride(src2Stride2)) return vexaStsBadStride;
  if (BadStride(dstStride0) || BadStride(dstStride2)) return vexaStsBadStride;
  if (width > height) return vexaStsBadMatrixShape;
  auto D = [&](int32_t r, int32_t c) { return At(src, srcStride1, srcStride2, r, c); };
  const int32_t n = height > width ? width : width - 1;
  for (int32_t k = 0; k < count; ++k) {
    for (int32_t e = 0; e < height; ++e) buffer[e] = At(src2, src2Stride0, src2Stride2, k, e);
    for (int32_t i = 0; i < n; ++i) {
      // No beta was stored, so it is rebuilt from the tail's squared length. With the tail 0.5 and
      // right-hand side (3, 4), l = 0.25, the factor is -1.6 and e = (3 + 2) * -1.6 = -8, which
      // leaves (-5, 0).
      double sum = 0, l = 0;
      for (int32_t r = i + 1; r < height; ++r) {
        sum += D(r, i) * buffer[r];
        l += D(r, i) * D(r, i);
      }
      double e = buffer[i] + sum;
      e = e * (-2 / (1 + l));
      buffer[i] += e;
      for (int32_t r = i + 1; r < height; ++r) buffer[r] += e * D(r, i);
    }
    auto x = [&](int32_t j) -> double& { return At(dst, dstStride0, dstStride2, k, j); };
    // Solves upwards from the last unknown, reading those already written to dst. Only the first
    // `width` elements of the solution are written, and buffer entries from `width` on are not
    // used.
    x(width - 1) = buffer[width - 1] / D(width - 1, width - 1);
    for (int32_t i = width - 1; i >= 1; --i) {
      double sum = 0;
      for (int32_t j = i; j < width; ++j) sum += D(i - 1, j) * x(j);
      x(i - 1) = (buffer[i - 1] - sum) / D(i - 1, i - 1);
    }
  }
  return vexaStsNoError;
}

}  // namespace svc_qr_ref
