// The mirror primitives of one level group, with their in-place forms: levels 0 and 1 (SSE3), 2
// and 3 (SSSE3), 4, 5 and 6. Each variant calls the row kernels its level group uses: the SSE3
// kernels serve the 8-bit family at level 4 and the wider families up to level 4, the AVX kernels
// the wider families at levels 5 and 6.
#include <cstddef>
#include <cstdint>

#include "primitives/zantodll/level_build.h"
#include "primitives/zantodll/levels.h"

namespace vexa::zantodll {
namespace {

#if VEXA_LEVEL == VEXA_LEVEL_SSE3
// These suffixes are pasted onto kernel names, so each must name a level whose object defines that
// kernel. The 16-bit and 4-byte reversal kernels exist only as sse3 and avx, which is why the wide
// suffix can differ from the 8-bit one.
#define VEXA_DLL_K8 sse3
#define VEXA_DLL_KWIDE sse3
#define VEXA_DLL_FLIP8 sse3
#define VEXA_DLL_FLIPWIDE sse3
#define VEXA_DLL_ROWCOPY sse3
// Bytes of source span, not of pixels copied, and the test is strict: with a step of 4096, 256
// rows reach 0x100000 exactly and still use ordinary stores, while 257 rows stream.
constexpr int64_t kCopyStreamLimit = 0x100000;
#elif VEXA_LEVEL == VEXA_LEVEL_SSSE3
#define VEXA_DLL_K8 ssse3
#define VEXA_DLL_KWIDE sse3
#define VEXA_DLL_FLIP8 ssse3
#define VEXA_DLL_FLIPWIDE sse3
#define VEXA_DLL_ROWCOPY ssse3
constexpr int64_t kCopyStreamLimit = 0x200000;
#elif VEXA_LEVEL == VEXA_LEVEL_SSE41
#define VEXA_DLL_K8 sse3
#define VEXA_DLL_KWIDE sse3
#define VEXA_DLL_FLIP8 sse3
#define VEXA_DLL_FLIPWIDE sse3
#define VEXA_DLL_ROWCOPY sse41
constexpr int64_t kCopyStreamLimit = 0x200000;
#elif VEXA_LEVEL == VEXA_LEVEL_AVX
#define VEXA_DLL_K8 avx
#define VEXA_DLL_KWIDE avx
#define VEXA_DLL_FLIP8 avx
#define VEXA_DLL_FLIPWIDE avx
#define VEXA_DLL_ROWCOPY avx
constexpr int64_t kCopyStreamLimit = 0x200000;
#elif VEXA_LEVEL == VEXA_LEVEL_AVX2
#define VEXA_DLL_K8 avx2
#define VEXA_DLL_KWIDE avx
#define VEXA_DLL_FLIP8 avx2
// The row exchange moves bytes without regard to element size, so the wider families can use its
// avx2 form although their reversal kernels stop at avx.
#define VEXA_DLL_FLIPWIDE avx2
#define VEXA_DLL_ROWCOPY avx
// At this level the limit governs only the 16-bit and 4-byte families, since 8-bit out-of-place
// flips take a kernel that never streams.
constexpr int64_t kCopyStreamLimit = 0x200000;
#endif
// With VEXA_DLL_K8 as the form, the SSSE3 build calls vexa_own_MirrorVert8uC1_ssse3.
#define VEXA_DLL_KERNEL(name, form) VEXA_CAT(name, VEXA_CAT(_, form))

// Rows longer than the row copy's 32-bit length go in pieces.
constexpr int64_t kPiece = int64_t{1} << 30;

// Each reversed direction needs at least two elements, and axis 2 needs both: an image 1 wide and
// 8 high passes for axis 0 but gets vexaStsBadSize for axes 1 and 2.
VexaStatus CheckAxis(VexaiSize size, int32_t axis) {
  if (axis != 0 && axis != 1 && axis != 2) return vexaStsBadMirrorAxis;
  if (axis != 1 && size.height < 2) return vexaStsBadSize;
  if (axis != 0 && size.width < 2) return vexaStsBadSize;
  return vexaStsNoError;
}

// The element families: their kernels and element size.
struct Family8 {
  using T = uint8_t;
  static constexpr int kSize = 1;
  // The width counts elements here, and the kernel scales it to bytes. A non-zero `both` reverses
  // the row order as well as each row.
  static void Vert(const T* s, int32_t ss, T* d, int32_t ds, int32_t w, int32_t h, int32_t both) {
    VEXA_DLL_KERNEL(vexa_own_MirrorVert8uC1, VEXA_DLL_K8)(s, ss, d, ds, w, h, both);
  }
  static void VertI(T* p, int32_t step, int32_t w, int32_t h, int32_t both) {
    VEXA_DLL_KERNEL(vexa_own_MirrorVertI8uC1, VEXA_DLL_K8)(p, step, w, h, both);
  }
  // Takes the row length in bytes, as 64 bits, because a width that fits 32 bits may not once
  // multiplied by the element size.
  static void Flip(uint8_t* p, int32_t step, int64_t rowBytes, int32_t h) {
    VEXA_DLL_KERNEL(vexa_own_FlipRowsI, VEXA_DLL_FLIP8)(p, step, rowBytes, h);
  }
};
struct Family16 {
  using T = uint16_t;
  static constexpr int kSize = 2;
  static void Vert(const T* s, int32_t ss, T* d, int32_t ds, int32_t w, int32_t h, int32_t both) {
    VEXA_DLL_KERNEL(vexa_own_MirrorVert16uC1, VEXA_DLL_KWIDE)(s, ss, d, ds, w, h, both);
  }
  static void VertI(T* p, int32_t step, int32_t w, int32_t h, int32_t both) {
    VEXA_DLL_KERNEL(vexa_own_MirrorVertI16uC1, VEXA_DLL_KWIDE)(p, step, w, h, both);
  }
  static void Flip(uint8_t* p, int32_t step, int64_t rowBytes, int32_t h) {
    VEXA_DLL_KERNEL(vexa_own_FlipRowsI, VEXA_DLL_FLIPWIDE)(p, step, rowBytes, h);
  }
};
struct Family32 {
  using T = int32_t;
  static constexpr int kSize = 4;
  static void Vert(const T* s, int32_t ss, T* d, int32_t ds, int32_t w, int32_t h, int32_t both) {
    VEXA_DLL_KERNEL(vexa_own_MirrorVert32sC1, VEXA_DLL_KWIDE)(s, ss, d, ds, w, h, both);
  }
  static void VertI(T* p, int32_t step, int32_t w, int32_t h, int32_t both) {
    VEXA_DLL_KERNEL(vexa_own_MirrorVertI32sC1, VEXA_DLL_KWIDE)(p, step, w, h, both);
  }
  static void Flip(uint8_t* p, int32_t step, int64_t rowBytes, int32_t h) {
    VEXA_DLL_KERNEL(vexa_own_FlipRowsI, VEXA_DLL_FLIPWIDE)(p, step, rowBytes, h);
  }
};

// Needs no second image: the kernels swap data pairwise within the one given. The checks are
// repeated here because the in-place entry points come straight to this function.
template <typename F>
VexaStatus InPlace(typename F::T* img, int32_t step, VexaiSize size, int32_t axis) {
  if (img == nullptr) return vexaStsNullPointer;
  if (size.width <= 0 || size.height <= 0) return vexaStsBadSize;
  if (VexaStatus st = CheckAxis(size, axis); st != vexaStsNoError) return st;
  if (axis == 0)
    F::Flip(reinterpret_cast<uint8_t*>(img), step, int64_t{size.width} * F::kSize, size.height);
  else
    F::VertI(img, step, size.width, size.height, axis == 2 ? 1 : 0);
  return vexaStsNoError;
}

// Axis 0 out of place: source row y to destination row height - 1 - y through the row copy,
// streaming when the source span exceeds the level's limit.
void FlipRowsByCopy(const uint8_t* s, int32_t srcStep, uint8_t* d, int32_t dstStep,
                    int64_t rowBytes, int32_t h) {
  // Bottom-up images have negative steps, so the magnitude is taken, after widening so that
  // negation cannot overflow. A step of -8192 over 200 rows spans 1638400 bytes, which streams
  // under the 0x100000 limit but not under 0x200000.
  const int64_t span = (srcStep < 0 ? -int64_t{srcStep} : int64_t{srcStep}) * h;
  const int32_t nt = span > kCopyStreamLimit ? 1 : 0;
  for (int32_t y = 0; y < h; ++y) {
    const uint8_t* sr = s + ptrdiff_t{y} * srcStep;
    // With five rows, source row 0 lands in row 4 and row 2 in row 2; the middle row must be
    // copied too, unlike in the in-place flip.
    uint8_t* dr = d + ptrdiff_t{h - 1 - y} * dstStep;
    // A row of 2400000000 bytes goes as two pieces of 1073741824 and one of 252516352. Whole
    // pieces are a power of two, so later ones keep the alignment of the row start.
    for (int64_t off = 0; off < rowBytes; off += kPiece)
      VEXA_DLL_KERNEL(vexa_own_CopyRow8u, VEXA_DLL_ROWCOPY)
    (sr + off, dr + off, static_cast<int32_t>(rowBytes - off < kPiece ? rowBytes - off : kPiece),
     nt);
  }
}

template <typename F>
VexaStatus Mirror(const typename F::T* src, int32_t srcStep, typename F::T* dst, int32_t dstStep,
                  VexaiSize size, int32_t axis) {
  // This must come before the copying paths: they would overwrite the last row with row 0 before
  // reading it. Two null pointers with equal steps also land here and are rejected by InPlace.
  if (src == dst && srcStep == dstStep) return InPlace<F>(dst, dstStep, size, axis);
  if (src == nullptr || dst == nullptr) return vexaStsNullPointer;
  if (size.width <= 0 || size.height <= 0) return vexaStsBadSize;
  if (VexaStatus st = CheckAxis(size, axis); st != vexaStsNoError) return st;
  if (axis == 0) {
#if VEXA_LEVEL == VEXA_LEVEL_AVX2
    // The branch has to be discarded at compile time, as the wider families' pointers do not
    // convert to the uint8_t pointers this kernel takes.
    if constexpr (F::kSize == 1) {
      vexa_own_FlipRows8u_avx2(src, srcStep, dst, dstStep, size);
      return vexaStsNoError;
    }
#endif
    FlipRowsByCopy(reinterpret_cast<const uint8_t*>(src), srcStep, reinterpret_cast<uint8_t*>(dst),
                   dstStep, int64_t{size.width} * F::kSize, size.height);
    return vexaStsNoError;
  }
  // CheckAxis leaves only axes 1 and 2 at this point.
  F::Vert(src, srcStep, dst, dstStep, size.width, size.height, axis == 2 ? 1 : 0);
  return vexaStsNoError;
}

}  // namespace

// Gives the same result and statuses as the two-image mirror called with equal pointers and steps.
VexaStatus VEXA_FN(vexa_own_MirrorI8uC1)(uint8_t* img, int32_t step, VexaiSize size, int32_t axis) {
  return InPlace<Family8>(img, step, size, axis);
}
VexaStatus VEXA_FN(vexa_own_MirrorI16uC1)(uint16_t* img, int32_t step, VexaiSize size,
                                          int32_t axis) {
  return InPlace<Family16>(img, step, size, axis);
}
VexaStatus VEXA_FN(vexa_own_MirrorI32sC1)(int32_t* img, int32_t step, VexaiSize size,
                                          int32_t axis) {
  return InPlace<Family32>(img, step, size, axis);
}

VexaStatus VEXA_FN(vexaiMirror_8u_C1R)(const uint8_t* src, int32_t srcStep, uint8_t* dst,
                                       int32_t dstStep, VexaiSize size, int32_t axis) {
  return Mirror<Family8>(src, srcStep, dst, dstStep, size, axis);
}
VexaStatus VEXA_FN(vexaiMirror_16u_C1R)(const uint16_t* src, int32_t srcStep, uint16_t* dst,
                                        int32_t dstStep, VexaiSize size, int32_t axis) {
  return Mirror<Family16>(src, srcStep, dst, dstStep, size, axis);
}
// Elements are only moved, never computed with, so any 4-byte pixel layout can pass through as
// int32_t.
VexaStatus VEXA_FN(vexaiMirror_32s_C1R)(const int32_t* src, int32_t srcStep, int32_t* dst,
                                        int32_t dstStep, VexaiSize size, int32_t axis) {
  return Mirror<Family32>(src, srcStep, dst, dstStep, size, axis);
}

}  // namespace vexa::zantodll
