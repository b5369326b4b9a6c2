// The provider's one-channel mirrors at every level the machine runs, against a plain reference:
// check order, bytes over widths around every block, odd heights, misaligned and negative steps,
// guard pages, bytes between rows untouched, in place equal to out of place, and the diagonal
// path's step, size and overlap rules.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "primitives/provider/image/image.h"
#include "primitives/provider/vexa.h"
#include "tests/primitives/prims_support.h"
#include "tests/primitives/provider/image_kernels_copy_support.h"
#include "tests/primitives/provider/level_support.h"
#include "tests/primitives/provider/presented_cache.h"

namespace vp = vexa::provider;
using primstest::GuardedBuffer;
using vp::VexaiAxis;
using vp::VexaiSize;
using vp::VexaStatus;

namespace {

// Byte-level view of the three functions so one sweep serves every pixel size.
struct MirrorFn {
  int elem;
  VexaStatus (*out)(const uint8_t*, int32_t, uint8_t*, int32_t, VexaiSize, VexaiAxis);
  VexaStatus (*in)(uint8_t*, int32_t, VexaiSize, VexaiAxis);  // nullptr: none public
};

const MirrorFn kFns[] = {
    {1,
     [](const uint8_t* s, int32_t ss, uint8_t* d, int32_t ds, VexaiSize z, VexaiAxis a) {
       return vp::vexaiMirror_8u_C1R(s, ss, d, ds, z, a);
     },
     [](uint8_t* p, int32_t st, VexaiSize z, VexaiAxis a) {
       return vp::vexaiMirror_8u_C1IR(p, st, z, a);
     }},
    {2,
     [](const uint8_t* s, int32_t ss, uint8_t* d, int32_t ds, VexaiSize z, VexaiAxis a) {
       return vp::vexaiMirror_16u_C1R(reinterpret_cast<const uint16_t*>(s), ss,
                                      reinterpret_cast<uint16_t*>(d), ds, z, a);
     },
     [](uint8_t* p, int32_t st, VexaiSize z, VexaiAxis a) {
       return vp::vexaiMirror_16u_C1IR(reinterpret_cast<uint16_t*>(p), st, z, a);
     }},
    {4,
     [](const uint8_t* s, int32_t ss, uint8_t* d, int32_t ds, VexaiSize z, VexaiAxis a) {
       return vp::vexaiMirror_32s_C1R(reinterpret_cast<const int32_t*>(s), ss,
                                      reinterpret_cast<int32_t*>(d), ds, z, a);
     },
     nullptr},
    {3,
     [](const uint8_t* s, int32_t ss, uint8_t* d, int32_t ds, VexaiSize z, VexaiAxis a) {
       return vp::vexaiMirror_8u_C3R(s, ss, d, ds, z, a);
     },
     [](uint8_t* p, int32_t st, VexaiSize z, VexaiAxis a) {
       return vp::vexaiMirror_8u_C3IR(p, st, z, a);
     }},
    {4,
     [](const uint8_t* s, int32_t ss, uint8_t* d, int32_t ds, VexaiSize z, VexaiAxis a) {
       return vp::vexaiMirror_8u_C4R(s, ss, d, ds, z, a);
     },
     [](uint8_t* p, int32_t st, VexaiSize z, VexaiAxis a) {
       return vp::vexaiMirror_8u_C4IR(p, st, z, a);
     }},
    {8,
     [](const uint8_t* s, int32_t ss, uint8_t* d, int32_t ds, VexaiSize z, VexaiAxis a) {
       return vp::vexaiMirror_16u_C4R(reinterpret_cast<const uint16_t*>(s), ss,
                                      reinterpret_cast<uint16_t*>(d), ds, z, a);
     },
     [](uint8_t* p, int32_t st, VexaiSize z, VexaiAxis a) {
       return vp::vexaiMirror_16u_C4IR(reinterpret_cast<uint16_t*>(p), st, z, a);
     }},
};
// The first three take the diagonal path; the multi-channel ones refuse axes 3 and 4.
constexpr int kDiagonalFns = 3;

// Reference: destination pixel (x, y) of the mirror about `axis`, read from the source.
void RefMirror(const uint8_t* src, int32_t srcStep, uint8_t* dst, int32_t dstStep, VexaiSize z,
               int axis, int e) {
  const int64_t w = z.width, h = z.height;
  for (int64_t y = 0; y < h; ++y)
    for (int64_t x = 0; x < w; ++x) {
      int64_t sx = x, sy = y;
      if (axis == 0) sy = h - 1 - y;
      if (axis == 1) sx = w - 1 - x;
      if (axis == 2) sx = w - 1 - x, sy = h - 1 - y;
      if (axis == 3) sx = y, sy = x;
      if (axis == 4) sx = h - 1 - y, sy = w - 1 - x;
      std::memcpy(dst + y * dstStep + x * e, src + sy * srcStep + sx * e, e);
    }
}

VexaiAxis Ax(int a) { return static_cast<VexaiAxis>(a); }

// A region of `rows` rows with `step` bytes between them (negative: walking up from the end),
// `mis` bytes off the buffer's alignment, ending at the guard page when the step is positive.
struct Region {
  GuardedBuffer buf;
  uint8_t* first;
  Region(int64_t rows, int32_t step, int64_t rowBytes, int mis)
      : buf(static_cast<size_t>((rows - 1) * std::abs(step) + rowBytes + mis + 64)) {
    buf.Fill(static_cast<uint32_t>(rows * 131 + step + mis));
    const int64_t span = (rows - 1) * std::abs(step) + rowBytes;
    uint8_t* lo = step >= 0 && mis % 2 == 0 ? buf.end() - span : buf.data() + mis;
    first = step >= 0 ? lo : lo + (rows - 1) * int64_t{-step};
  }
};

struct Sweep : provider_test::AtLevel {};

// Every axis 0 to 2 of every pixel size, out of place and in place, against the reference.
TEST_P(Sweep, AxesZeroToTwoMatchReference) {
  const int widths[] = {1,  2,  3,  4,  5,  7,  8,  9,  15, 16, 17, 31,
                        32, 33, 39, 40, 41, 47, 48, 49, 64, 65, 97};
  const int heights[] = {1, 2, 3, 5};
  for (const MirrorFn& f : kFns)
    for (int w : widths)
      for (int h : heights)
        for (int axis = 0; axis <= 2; ++axis)
          for (int mis : {0, 1, 3, 8, 15})
            for (int gap : {0, 5})
              for (int sign : {1, -1}) {
                SCOPED_TRACE(testing::Message()
                             << "elem " << f.elem << " w " << w << " h " << h << " axis " << axis
                             << " mis " << mis << " gap " << gap << " sign " << sign);
                const int64_t rb = int64_t{w} * f.elem;
                const int32_t step = static_cast<int32_t>(sign * (rb + gap));
                Region s(h, step, rb, mis),
                    d(h, static_cast<int32_t>(rb + gap), rb, (mis * 7) % 16);
                const int32_t ds = static_cast<int32_t>(rb + gap);
                const size_t dbytes = d.buf.size();
                std::vector<uint8_t> want(d.buf.data(), d.buf.data() + dbytes);
                const bool ok = !((axis != 1 && h < 2) || (axis != 0 && w < 2));
                if (ok)
                  RefMirror(s.first, step, want.data() + (d.first - d.buf.data()), ds, {w, h}, axis,
                            f.elem);
                const VexaStatus st = f.out(s.first, step, d.first, ds, {w, h}, Ax(axis));
                ASSERT_EQ(st, ok ? vp::vexaStsNoError : vp::vexaStsBadSize);
                ASSERT_EQ(0, std::memcmp(want.data(), d.buf.data(), dbytes));
                if (!ok) continue;
                // In place: the public form, or the hand-over of src == dst with equal steps.
                std::vector<uint8_t> before(s.buf.data(), s.buf.data() + s.buf.size());
                std::vector<uint8_t> inWant = before;
                const int64_t off = s.first - s.buf.data();
                RefMirror(before.data() + off, step, inWant.data() + off, step, {w, h}, axis,
                          f.elem);
                const VexaStatus si = f.in != nullptr && gap == 0
                                          ? f.in(s.first, step, {w, h}, Ax(axis))
                                          : f.out(s.first, step, s.first, step, {w, h}, Ax(axis));
                ASSERT_EQ(si, vp::vexaStsNoError);
                ASSERT_EQ(0, std::memcmp(inWant.data(), s.buf.data(), s.buf.size()));
              }
}

// Axes 3 and 4: the destination has the transposed shape; around the transpose blocks.
TEST_P(Sweep, DiagonalsMatchReference) {
  for (int fi = 0; fi < kDiagonalFns; ++fi)
    for (int w = 1; w <= 9; ++w)
      for (int h : {1, 2, 3, 4, 5, 7, 8, 9, 15, 16, 17, 31, 32, 33})
        for (int axis : {3, 4})
          for (int mis : {0, 2, 4}) {
            const MirrorFn& f = kFns[fi];
            SCOPED_TRACE(testing::Message() << "elem " << f.elem << " w " << w << " h " << h
                                            << " axis " << axis << " mis " << mis);
            const int32_t ss = (h + 3) * f.elem, ds = (w + 1) * f.elem;
            Region s(w, ss, int64_t{h} * f.elem, mis), d(h, ds, int64_t{w} * f.elem, mis);
            std::vector<uint8_t> want(d.buf.data(), d.buf.data() + d.buf.size());
            RefMirror(s.first, ss, want.data() + (d.first - d.buf.data()), ds, {w, h}, axis,
                      f.elem);
            ASSERT_EQ(vp::vexaStsNoError, f.out(s.first, ss, d.first, ds, {w, h}, Ax(axis)));
            ASSERT_EQ(0, std::memcmp(want.data(), d.buf.data(), d.buf.size()));
          }
}

// The check order of the out-of-place frame, the in-place frame and the diagonal path, each row
// one call; nothing is written on an error.
TEST_P(Sweep, CheckOrder) {
  struct Case {
    const char* what;
    int fn;  // index into kFns
    bool inPlace;
    bool nullSrc, nullDst, same;
    int32_t srcStep, dstStep;
    VexaiSize size;
    int axis;
    VexaStatus want;
  };
  const Case cases[] = {
      {"same region hands over before the null test",
       0,
       false,
       true,
       true,
       true,
       16,
       16,
       {4, 4},
       1,
       vp::vexaStsNullPointer},
      {"same region, axis 7 in place",
       0,
       false,
       false,
       false,
       true,
       16,
       16,
       {4, 4},
       7,
       vp::vexaStsBadMirrorAxis},
      {"null source", 1, false, true, false, false, 16, 16, {4, 4}, 1, vp::vexaStsNullPointer},
      {"null before size", 2, false, false, true, false, 16, 16, {0, 0}, 1, vp::vexaStsNullPointer},
      {"size before axis", 0, false, false, false, false, 16, 16, {0, 4}, 9, vp::vexaStsBadSize},
      {"bad axis", 0, false, false, false, false, 16, 16, {4, 4}, -1, vp::vexaStsBadMirrorAxis},
      {"axis 0 one row", 1, false, false, false, false, 16, 16, {4, 1}, 0, vp::vexaStsBadSize},
      {"axis 1 one column", 2, false, false, false, false, 16, 16, {1, 4}, 1, vp::vexaStsBadSize},
      {"axis 2 one row", 0, false, false, false, false, 16, 16, {4, 1}, 2, vp::vexaStsBadSize},
      {"axis 0 one column", 0, false, false, false, false, 16, 16, {1, 2}, 0, vp::vexaStsNoError},
      {"axis 1 one row", 2, false, false, false, false, 16, 16, {2, 1}, 1, vp::vexaStsNoError},
      {"steps unchecked on axes 0 to 2",
       1,
       false,
       false,
       false,
       false,
       3,
       5,
       {1, 2},
       0,
       vp::vexaStsNoError},
      {"C3 refuses axis 3",
       3,
       false,
       false,
       false,
       false,
       16,
       16,
       {4, 4},
       3,
       vp::vexaStsBadMirrorAxis},
      {"C4 same region refuses axis 4",
       4,
       false,
       false,
       false,
       true,
       16,
       16,
       {4, 4},
       4,
       vp::vexaStsBadMirrorAxis},
      {"16u C4 null before the axis",
       5,
       false,
       true,
       false,
       false,
       16,
       16,
       {4, 4},
       3,
       vp::vexaStsNullPointer},
      {"C3 in place null first",
       3,
       true,
       true,
       true,
       true,
       16,
       16,
       {0, 0},
       9,
       vp::vexaStsNullPointer},
      {"C3 one column axis 1",
       3,
       false,
       false,
       false,
       false,
       16,
       16,
       {1, 2},
       1,
       vp::vexaStsBadSize},
      {"in place null", 0, true, true, true, true, 16, 16, {4, 4}, 9, vp::vexaStsNullPointer},
      {"in place size", 1, true, false, false, true, 16, 16, {-1, 4}, 9, vp::vexaStsBadSize},
      {"in place refuses axis 3",
       0,
       true,
       false,
       false,
       true,
       16,
       16,
       {4, 4},
       3,
       vp::vexaStsBadMirrorAxis},
      {"in place refuses axis 4",
       1,
       true,
       false,
       false,
       true,
       16,
       16,
       {4, 4},
       4,
       vp::vexaStsBadMirrorAxis},
      {"in place axis 2 one column",
       1,
       true,
       false,
       false,
       true,
       16,
       16,
       {1, 4},
       2,
       vp::vexaStsBadSize},
      {"diagonal: null before step",
       0,
       false,
       true,
       false,
       false,
       -1,
       16,
       {0, 0},
       3,
       vp::vexaStsNullPointer},
      {"diagonal: step before size",
       0,
       false,
       false,
       false,
       false,
       -4,
       16,
       {4, 0},
       3,
       vp::vexaStsBadStep},
      {"diagonal: zero step", 1, false, false, false, false, 16, 0, {4, 4}, 4, vp::vexaStsBadStep},
      {"diagonal: odd 16u step",
       1,
       false,
       false,
       false,
       false,
       3,
       16,
       {1, 1},
       3,
       vp::vexaStsBadStep},
      {"diagonal: 32s step of 6",
       2,
       false,
       false,
       false,
       false,
       16,
       6,
       {1, 1},
       4,
       vp::vexaStsBadStep},
      {"diagonal: 8u any positive step",
       0,
       false,
       false,
       false,
       false,
       3,
       5,
       {1, 1},
       3,
       vp::vexaStsNoError},
      {"diagonal: size", 2, false, false, false, false, 16, 16, {4, 0}, 3, vp::vexaStsBadSize},
      {"diagonal: same region",
       0,
       false,
       false,
       false,
       true,
       16,
       16,
       {4, 4},
       3,
       vp::vexaStsInPlaceNotSupported},
      {"diagonal: same start, other step",
       2,
       false,
       false,
       false,
       true,
       32,
       16,
       {2, 2},
       4,
       vp::vexaStsInPlaceNotSupported},
      {"diagonal: 1x1 copies", 2, false, false, false, false, 4, 4, {1, 1}, 4, vp::vexaStsNoError},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> mem(4096);
    for (size_t i = 0; i < mem.size(); ++i) mem[i] = static_cast<uint8_t>(i * 37 + 11);
    const std::vector<uint8_t> before = mem;
    uint8_t* src = c.nullSrc ? nullptr : mem.data();
    uint8_t* dst = c.nullDst ? nullptr : (c.same ? mem.data() : mem.data() + 2048);
    const MirrorFn& f = kFns[c.fn];
    const VexaStatus st = c.inPlace ? f.in(dst, c.dstStep, c.size, Ax(c.axis))
                                    : f.out(src, c.srcStep, dst, c.dstStep, c.size, Ax(c.axis));
    EXPECT_EQ(st, c.want);
    if (st != vp::vexaStsNoError) {
      EXPECT_EQ(0, std::memcmp(before.data(), mem.data(), mem.size()));
    } else if (!c.inPlace && !c.same) {
      std::vector<uint8_t> want = before;
      RefMirror(before.data(), c.srcStep, want.data() + 2048, c.dstStep, c.size, c.axis, f.elem);
      EXPECT_EQ(0, std::memcmp(want.data(), mem.data(), mem.size()));
    }
  }
}

// The corner overlap test of the diagonal path: a destination right after the source region
// passes, one whose top-left pixel lies in a source row is refused, and so is a source corner
// inside a destination row.
TEST_P(Sweep, DiagonalOverlap) {
  struct Case {
    const char* what;
    int64_t dstOffset;  // from src, bytes
    VexaStatus want;
  };
  // Source: 4 rows (W) of 3 pixels (H), step 8; its last byte is at 3 * 8 + 2 = 26.
  const Case cases[] = {
      {"destination after the source", 27, vp::vexaStsNoError},
      {"destination top left in the last source row", 26, vp::vexaStsInPlaceNotSupported},
      {"destination top left in a middle row", 9, vp::vexaStsInPlaceNotSupported},
      {"crossing without a corner in a row passes", 3, vp::vexaStsNoError},
      {"source start inside a destination row", -2, vp::vexaStsInPlaceNotSupported},
      {"destination well before the source", -200, vp::vexaStsNoError},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> mem(1024);
    for (size_t i = 0; i < mem.size(); ++i) mem[i] = static_cast<uint8_t>(i * 13 + 1);
    const std::vector<uint8_t> before = mem;
    uint8_t* src = mem.data() + 512;
    uint8_t* dst = src + c.dstOffset;
    const VexaStatus st = vp::vexaiMirror_8u_C1R(src, 8, dst, 16, {4, 3}, Ax(3));
    EXPECT_EQ(st, c.want);
    if (st != vp::vexaStsNoError) {
      EXPECT_EQ(0, std::memcmp(before.data(), mem.data(), mem.size()));
    } else {
      std::vector<uint8_t> want = before;
      RefMirror(before.data() + 512, 8, want.data() + 512 + c.dstOffset, 16, {4, 3}, 3, 1);
      EXPECT_EQ(0, std::memcmp(want.data(), mem.data(), mem.size()));
    }
  }
}

// The Part's small examples: a 3 x 2 destination about the anti-diagonal takes the last source
// pixel first; a negative source step from the last row with axis 1 is the half turn.
TEST_P(Sweep, SmallExamples) {
  const uint8_t src[6] = {1, 2, 3, 4, 5, 6};  // 3 rows of 2 pixels
  uint8_t d3[6] = {}, d4[6] = {};
  ASSERT_EQ(vp::vexaStsNoError, vp::vexaiMirror_8u_C1R(src, 2, d3, 3, {3, 2}, Ax(3)));
  ASSERT_EQ(vp::vexaStsNoError, vp::vexaiMirror_8u_C1R(src, 2, d4, 3, {3, 2}, Ax(4)));
  const uint8_t want3[6] = {1, 3, 5, 2, 4, 6}, want4[6] = {6, 4, 2, 5, 3, 1};
  EXPECT_EQ(0, std::memcmp(d3, want3, 6));
  EXPECT_EQ(0, std::memcmp(d4, want4, 6));
  const uint16_t img[6] = {1, 2, 3, 4, 5, 6};  // 2 rows of 3
  uint16_t half[6] = {}, viaNeg[6] = {};
  ASSERT_EQ(vp::vexaStsNoError, vp::vexaiMirror_16u_C1R(img, 6, half, 6, {3, 2}, Ax(2)));
  ASSERT_EQ(vp::vexaStsNoError, vp::vexaiMirror_16u_C1R(img + 3, -6, viaNeg, 6, {3, 2}, Ax(1)));
  const uint16_t wantHalf[6] = {6, 5, 4, 3, 2, 1};
  EXPECT_EQ(0, std::memcmp(half, wantHalf, sizeof half));
  EXPECT_EQ(0, std::memcmp(viaNeg, wantHalf, sizeof half));
}

// YUY2 reference: macro-pixels reversed with the lumas exchanged over the even part of the width.
void RefYuy2(const uint8_t* src, int32_t ss, uint8_t* dst, int32_t ds, VexaiSize z) {
  const int64_t m = z.width / 2;
  for (int64_t y = 0; y < z.height; ++y)
    for (int64_t k = 0; k < m; ++k) {
      const uint8_t* p = src + y * ss + 4 * (m - 1 - k);
      uint8_t* q = dst + y * ds + 4 * k;
      q[0] = p[2], q[1] = p[1], q[2] = p[0], q[3] = p[3];
    }
}

// UV-map reference: pixel order reversed, u -> 1 - u, v copied (levels 6 and 7: v x 1 + 0).
void RefUvMap(const uint8_t* src, int32_t ss, uint8_t* dst, int32_t ds, VexaiSize z, bool fused) {
  for (int64_t y = 0; y < z.height; ++y)
    for (int64_t x = 0; x < z.width; ++x) {
      float u, v;
      std::memcpy(&u, src + y * ss + 8 * x, 4);
      std::memcpy(&v, src + y * ss + 8 * x + 4, 4);
      const float nu = 1.0f - u;
      uint8_t* q = dst + y * ds + 8 * (z.width - 1 - x);
      std::memcpy(q, &nu, 4);
      if (fused) {
        uint32_t b;
        std::memcpy(&b, &v, 4);
        if ((b & 0x7F800000u) == 0x7F800000u && (b & 0x7FFFFFu) != 0) b |= 0x400000u;
        if (b == 0x80000000u) b = 0;
        std::memcpy(q + 4, &b, 4);
      } else {
        std::memcpy(q + 4, &v, 4);
      }
    }
}

// Both packed mirrors over widths around the vector blocks, with streaming asked and not, against
// their references; odd YUY2 widths keep the last destination column and say so.
TEST_P(Sweep, PackedMatchReference) {
  for (int kind = 0; kind < 2; ++kind)
    for (int w = 1; w <= 41; ++w)
      for (int h : {1, 2, 3})
        for (int mis : {0, 4, 7})
          for (int sign : {1, -1})
            for (int32_t nt : {0, 1}) {
              SCOPED_TRACE(testing::Message()
                           << "kind " << kind << " w " << w << " h " << h << " mis " << mis
                           << " sign " << sign << " nt " << nt);
              const int e = kind == 0 ? 2 : 8;
              const int64_t rb = int64_t{w} * e;
              const int32_t ss = static_cast<int32_t>(sign * (rb + 8)),
                            ds = static_cast<int32_t>(rb + 4);
              Region s(h, ss, rb, mis), d(h, ds, rb, (mis * 3) % 16);
              if (kind == 1)  // keep the u values finite and varied, with some special v values
                for (int64_t y = 0; y < h; ++y)
                  for (int64_t x = 0; x < w; ++x) {
                    const float u = static_cast<float>(x * 7 + y) / 37.0f;
                    const uint32_t vb[] = {0x80000000u, 0x7F800001u, 0x3F000000u, 0xFFC00000u};
                    std::memcpy(s.first + y * ss + 8 * x, &u, 4);
                    std::memcpy(s.first + y * ss + 8 * x + 4, &vb[(x + y) % 4], 4);
                  }
              std::vector<uint8_t> want(d.buf.data(), d.buf.data() + d.buf.size());
              uint8_t* wd = want.data() + (d.first - d.buf.data());
              VexaStatus st, expect = vp::vexaStsNoError;
              if (kind == 0) {
                st = vp::vexaiMirrorYUY2_8u_C2R(s.first, ss, d.first, ds, {w, h}, Ax(1), nt);
                if (w < 2)
                  expect = vp::vexaStsBadSize;
                else {
                  RefYuy2(s.first, ss, wd, ds, {w, h});
                  if (w % 2 != 0) expect = vp::vexaStsOddWidth;
                }
              } else {
                st = vp::vexaiMirrorUVMap_32f_C2R(reinterpret_cast<const float*>(s.first), ss,
                                                  reinterpret_cast<float*>(d.first), ds, {w, h},
                                                  Ax(1), nt);
                RefUvMap(s.first, ss, wd, ds, {w, h}, level() >= 6);
              }
              ASSERT_EQ(st, expect);
              ASSERT_EQ(0, std::memcmp(want.data(), d.buf.data(), d.buf.size()));
            }
}

// The vector levels' fast paths take destinations whose pointer and step are multiples of the
// vector (16 bytes at levels 4 and 5, 32 at 6 and 7) with whole vectors a row (YUY2: even widths
// of 8 or 16 pixels; UV maps: 4 pixels); every other layout goes through the head, vector and
// tail scheme. Layouts either side of each condition, streaming asked and not, guard pages after
// the source: the reference's bytes, nothing outside the rows.
TEST_P(Sweep, PackedFastPathsEitherSide) {
  struct Layout {
    const char* what;
    int mis;      // destination's first byte past a 64-byte boundary
    int stepPad;  // bytes added to the row bytes rounded up to 64
  };
  const Layout layouts[] = {{"aligned 64", 0, 0},   {"aligned 32", 32, 32},
                            {"aligned 16", 16, 16}, {"step off by 16", 0, 16},
                            {"4 off", 4, 0},        {"1 off", 1, 0},
                            {"step off by 4", 0, 4}};
  const int yuy2Widths[] = {2, 7, 8, 9, 15, 16, 17, 24, 31, 32, 33, 48, 63, 64, 66};
  const int uvWidths[] = {1, 3, 4, 5, 7, 8, 9, 12, 16, 17, 31, 32, 33};
  for (int kind = 0; kind < 2; ++kind)
    for (int w : kind == 0 ? std::vector<int>(std::begin(yuy2Widths), std::end(yuy2Widths))
                           : std::vector<int>(std::begin(uvWidths), std::end(uvWidths)))
      for (const Layout& l : layouts)
        for (int h : {1, 3})
          for (int sign : {1, -1})
            for (int32_t nt : {0, 1}) {
              SCOPED_TRACE(testing::Message() << "kind " << kind << " w " << w << " " << l.what
                                              << " h " << h << " sign " << sign << " nt " << nt);
              const int e = kind == 0 ? 2 : 8;
              const int64_t rb = int64_t{w} * e;
              const int32_t ds = static_cast<int32_t>((rb + 63) / 64 * 64 + l.stepPad);
              const int32_t ss = static_cast<int32_t>(sign * rb);  // packed source at the guard
              GuardedBuffer sb(size_t(rb) * h + 64), db(size_t(ds) * h + 192);
              sb.Fill(uint32_t(w * 3 + h));
              db.Fill(uint32_t(w + l.mis));
              uint8_t* src = image_kernels_test::Place(sb, rb, h, ss, image_kernels_test::kAtGuard);
              if (kind == 1)
                for (int64_t y = 0; y < h; ++y)
                  for (int64_t x = 0; x < w; ++x) {
                    const float u = static_cast<float>(x * 5 + y) / 29.0f;
                    const uint32_t vb[] = {0x80000000u, 0x7F800001u, 0x3E800000u};
                    std::memcpy(src + y * ss + 8 * x, &u, 4);
                    std::memcpy(src + y * ss + 8 * x + 4, &vb[(x + y) % 3], 4);
                  }
              const uintptr_t base = reinterpret_cast<uintptr_t>(db.data()) + 63;
              uint8_t* dst =
                  db.data() + (base / 64 * 64 - reinterpret_cast<uintptr_t>(db.data())) + l.mis;
              std::vector<uint8_t> want = db.Snapshot();
              VexaStatus st;
              if (kind == 0) {
                RefYuy2(src, ss, db.In(want, dst), ds, {w, h});
                st = vp::vexaiMirrorYUY2_8u_C2R(src, ss, dst, ds, {w, h}, Ax(1), nt);
                ASSERT_EQ(st, w % 2 != 0 ? VexaStatus{vp::vexaStsOddWidth}
                                         : VexaStatus{vp::vexaStsNoError});
              } else {
                RefUvMap(src, ss, db.In(want, dst), ds, {w, h}, level() >= 6);
                st = vp::vexaiMirrorUVMap_32f_C2R(reinterpret_cast<const float*>(src), ss,
                                                  reinterpret_cast<float*>(dst), ds, {w, h}, Ax(1),
                                                  nt);
                ASSERT_EQ(st, vp::vexaStsNoError);
              }
              ASSERT_TRUE(db.Equals(want));
            }
}

// The packed mirrors' check order: pointers, then size, then the axis; nothing written on error.
TEST_P(Sweep, PackedCheckOrder) {
  struct Case {
    const char* what;
    bool uv, nullSrc, nullDst;
    VexaiSize size;
    int axis;
    VexaStatus want;
  };
  const Case cases[] = {
      {"yuy2 null before size", false, true, false, {0, 0}, 0, vp::vexaStsNullPointer},
      {"yuy2 width 1", false, false, false, {1, 2}, 1, vp::vexaStsBadSize},
      {"yuy2 size before axis", false, false, false, {2, 0}, 0, vp::vexaStsBadSize},
      {"yuy2 axis 0", false, false, false, {2, 2}, 0, vp::vexaStsBadMirrorAxis},
      {"yuy2 axis 2", false, false, false, {4, 2}, 2, vp::vexaStsBadMirrorAxis},
      {"uv null destination", true, false, true, {2, 2}, 1, vp::vexaStsNullPointer},
      {"uv size before axis", true, false, false, {0, 2}, 3, vp::vexaStsBadSize},
      {"uv axis 0", true, false, false, {2, 2}, 0, vp::vexaStsBadMirrorAxis},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    alignas(16) uint8_t mem[512];
    for (size_t i = 0; i < sizeof mem; ++i) mem[i] = static_cast<uint8_t>(i * 29 + 3);
    uint8_t before[sizeof mem];
    std::memcpy(before, mem, sizeof mem);
    uint8_t* src = c.nullSrc ? nullptr : mem;
    uint8_t* dst = c.nullDst ? nullptr : mem + 256;
    const VexaStatus st =
        c.uv
            ? vp::vexaiMirrorUVMap_32f_C2R(reinterpret_cast<const float*>(src), 64,
                                           reinterpret_cast<float*>(dst), 64, c.size, Ax(c.axis), 1)
            : vp::vexaiMirrorYUY2_8u_C2R(src, 64, dst, 64, c.size, Ax(c.axis), 1);
    EXPECT_EQ(st, c.want);
    EXPECT_EQ(0, std::memcmp(before, mem, sizeof mem));
  }
}

// The streaming decisions of the out-of-place mirrors: regions either side of each threshold
// (4- and 8-byte pixels: bytes read and written, 2 x P x W x H, against 1 MiB and the movbe
// kernels' 512 KiB, then the largest cache; one-channel rows: as noted below), the cache
// query failing or reporting sizes either side of the region, destinations aligned for the
// non-temporal vector stores, for the 4-byte ones only or for neither: the reference's bytes.
TEST_P(Sweep, StreamingEitherSideOfThresholds) {
  struct Case {
    int fn;  // index in kFns
    int32_t w, h;
  };
  const Case cases[] = {
      {4, 512, 256},
      {4, 512, 257},
      {4, 256, 256},
      {4, 256, 257},
      {4, 1000, 300},
      {5, 256, 256},
      {5, 256, 257},
      {5, 128, 256},
      {5, 128, 257},
      {5, 600, 200},
      // One-channel rows: axes 1 and 2 stream aligned regions once (srcStep + dstStep) x H is
      // above 1 MiB; axis 0 once W x H x P is above 1 MiB (level 1) or 2 MiB.
      {0, 512, 1024},
      {0, 512, 1025},
      {0, 1024, 1024},
      {0, 1024, 1025},
      {1, 256, 1024},
      {1, 256, 1025},
      {1, 1024, 1024},
      {1, 1024, 1025},
      {2, 128, 1024},
      {2, 128, 1025},
      {2, 512, 1025},
  };
  for (int64_t cache : {int64_t{0}, int64_t{256} << 10, int64_t{1} << 20, int64_t{64} << 20}) {
    provider_test::PresentedCache cpu(cache);
    vp::testing::SetCpuProvider(&cpu.cpu);
    ASSERT_TRUE(vp::testing::ForceLevel(GetParam()));
    for (const Case& c : cases)
      for (int axis = 0; axis <= 2; ++axis)
        for (int mis : {0, 4, 1}) {
          if (c.fn < 4 && cache != 0) continue;  // the one-channel rows never ask the cache
          SCOPED_TRACE(testing::Message()
                       << "elem " << kFns[c.fn].elem << " " << c.w << "x" << c.h << " axis " << axis
                       << " mis " << mis << " cache " << cache);
          const int e = kFns[c.fn].elem;
          const int64_t rb = int64_t{c.w} * e;
          const int32_t step = static_cast<int32_t>(rb + (mis == 0 ? 0 : 16));
          GuardedBuffer sb(size_t(step) * c.h + 64), db(size_t(step) * c.h + 64);
          sb.Fill(uint32_t(c.w + axis));
          db.Fill(uint32_t(c.h + mis));
          const uint8_t* src = image_kernels_test::Place(sb, rb, c.h, step, 3);
          uint8_t* dst = image_kernels_test::Place(db, rb, c.h, step, mis);
          std::vector<uint8_t> want = db.Snapshot();
          RefMirror(src, step, db.In(want, dst), step, {c.w, c.h}, axis, e);
          ASSERT_EQ(kFns[c.fn].out(src, step, dst, step, {c.w, c.h}, Ax(axis)), vp::vexaStsNoError);
          ASSERT_TRUE(db.Equals(want));
        }
  }
  provider_test::RestoreMachine();
}

INSTANTIATE_TEST_SUITE_P(Levels, Sweep, ::testing::ValuesIn(provider_test::AllLevels()),
                         provider_test::LevelParamName);

}  // namespace
