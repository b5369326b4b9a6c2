// The colour conversions at every level the machine runs, against the scalar model of that level's
// form: whole buffers compared (bytes between rows and around the region keep their fill), regions
// that end at a guard page, odd and negative steps, every check with nothing written, and the
// difference counts of the vector forms over all inputs.
#include <gtest/gtest.h>
#include <xmmintrin.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "primitives/provider/vexa.h"
#include "tests/primitives/prims_support.h"
#include "tests/primitives/provider/level_support.h"
#include "tests/primitives/provider/reference_color.h"

namespace {

namespace vp = vexa::provider;
using provider_test::AtLevel;
using vp::VexaiSize;
using vp::VexaStatus;

// One source plane into one or two destination planes: the bytes per pixel of each, and how many
// rows a destination plane has for `h` source rows.
using Call = std::function<VexaStatus(const uint8_t* src, int32_t srcStep, uint8_t* d0,
                                      int32_t d0Step, uint8_t* d1, int32_t d1Step, VexaiSize)>;
using ModelCall =
    std::function<VexaStatus(int level, const uint8_t* src, int32_t srcStep, uint8_t* d0,
                             int32_t d0Step, uint8_t* d1, int32_t d1Step, VexaiSize)>;

struct Primitive {
  const char* name;
  int srcBytes;  // per pixel
  int dstBytes;  // per pixel of plane 0
  bool nv12;     // a second plane of one row per pair of rows
  Call run;
  ModelCall model;
};

const float kSdkWeights[3] = {0.114f, 0.587f, 0.299f};

std::vector<Primitive> Primitives() {
  namespace r = provider_ref;
  std::vector<Primitive> v;
  v.push_back({"YUY2ToBGRA", 2, 4, false,
               [](const uint8_t* s, int32_t ss, uint8_t* d, int32_t ds, uint8_t*, int32_t,
                  VexaiSize z) { return vp::vexaiYUY2ToBGRA_8u_C2C4R(s, ss, d, ds, z, 201); },
               [](int l, const uint8_t* s, int32_t ss, uint8_t* d, int32_t ds, uint8_t*, int32_t,
                  VexaiSize z) { return r::Yuy2ToBgr(l, 4, s, ss, d, ds, z, 201); }});
  v.push_back({"YUY2ToBGR", 2, 3, false,
               [](const uint8_t* s, int32_t ss, uint8_t* d, int32_t ds, uint8_t*, int32_t,
                  VexaiSize z) { return vp::vexaiYUY2ToBGR_8u_C2C3R(s, ss, d, ds, z); },
               [](int l, const uint8_t* s, int32_t ss, uint8_t* d, int32_t ds, uint8_t*, int32_t,
                  VexaiSize z) { return r::Yuy2ToBgr(l, 3, s, ss, d, ds, z, 0); }});
  v.push_back({"BGRToYUY2", 3, 2, false,
               [](const uint8_t* s, int32_t ss, uint8_t* d, int32_t ds, uint8_t*, int32_t,
                  VexaiSize z) { return vp::vexaiBGRToYUY2_8u_C3C2R(s, ss, d, ds, z); },
               [](int l, const uint8_t* s, int32_t ss, uint8_t* d, int32_t ds, uint8_t*, int32_t,
                  VexaiSize z) { return r::BgrToYuy2(l, 3, s, ss, d, ds, z); }});
  v.push_back({"BGRAToYUY2", 4, 2, false,
               [](const uint8_t* s, int32_t ss, uint8_t* d, int32_t ds, uint8_t*, int32_t,
                  VexaiSize z) { return vp::vexaiBGRAToYUY2_8u_C4C2R(s, ss, d, ds, z); },
               [](int l, const uint8_t* s, int32_t ss, uint8_t* d, int32_t ds, uint8_t*, int32_t,
                  VexaiSize z) { return r::BgrToYuy2(l, 4, s, ss, d, ds, z); }});
  v.push_back({"YUY2ToNV12", 2, 1, true,
               [](const uint8_t* s, int32_t ss, uint8_t* d, int32_t ds, uint8_t* e, int32_t es,
                  VexaiSize z) { return vp::vexaiYUY2ToNV12_8u_C2P2R(s, ss, d, ds, e, es, z); },
               [](int, const uint8_t* s, int32_t ss, uint8_t* d, int32_t ds, uint8_t* e, int32_t es,
                  VexaiSize z) { return r::Yuy2ToNv12(s, ss, d, ds, e, es, z); }});
  v.push_back({"YUY2ToGray", 2, 1, false,
               [](const uint8_t* s, int32_t ss, uint8_t* d, int32_t ds, uint8_t*, int32_t,
                  VexaiSize z) { return vp::vexaiYUY2ToGray_8u_C2C1R(s, ss, d, ds, z); },
               [](int, const uint8_t* s, int32_t ss, uint8_t* d, int32_t ds, uint8_t*, int32_t,
                  VexaiSize z) { return r::Yuy2ToGray(s, ss, d, ds, z); }});
  for (const float* w : {static_cast<const float*>(nullptr), kSdkWeights}) {
    const bool sdk = w != nullptr;
    v.push_back({sdk ? "C3ToGraySdkWeights" : "C3ToGrayDefault", 3, 1, false,
                 [w](const uint8_t* s, int32_t ss, uint8_t* d, int32_t ds, uint8_t*, int32_t,
                     VexaiSize z) { return vp::vexaiColorToGray_8u_C3C1R(s, ss, d, ds, z, w); },
                 [w](int l, const uint8_t* s, int32_t ss, uint8_t* d, int32_t ds, uint8_t*, int32_t,
                     VexaiSize z) { return r::ColorToGray(l, 3, s, ss, d, ds, z, w); }});
    v.push_back({sdk ? "AC4ToGraySdkWeights" : "AC4ToGrayDefault", 4, 1, false,
                 [w](const uint8_t* s, int32_t ss, uint8_t* d, int32_t ds, uint8_t*, int32_t,
                     VexaiSize z) { return vp::vexaiColorToGray_8u_AC4C1R(s, ss, d, ds, z, w); },
                 [w](int l, const uint8_t* s, int32_t ss, uint8_t* d, int32_t ds, uint8_t*, int32_t,
                     VexaiSize z) { return r::ColorToGray(l, 4, s, ss, d, ds, z, w); }});
  }
  return v;
}

// A region of `rows` rows in a guarded buffer, walked downwards or (negative step) upwards.
struct Plane {
  uint8_t* base;
  int32_t step;
};
Plane Place(primstest::GuardedBuffer& buf, size_t rowBytes, int rows, int misalign, bool upwards) {
  const auto region = buf.Layout(rowBytes, rows, misalign);
  if (!upwards) return {region.ptr, region.step};
  return {region.ptr + static_cast<ptrdiff_t>(rows - 1) * region.step, -region.step};
}

// Runs one primitive and its model on the same buffers (the model on copies) and compares them.
void Compare(int level, const Primitive& p, VexaiSize size, int misalign, bool upwards,
             uint32_t seed) {
  const int w = size.width, h = size.height;
  const int uvRows = h / 2 > 0 ? h / 2 : 1;
  primstest::GuardedBuffer src(static_cast<size_t>(p.srcBytes * w + 16) * h + 64);
  primstest::GuardedBuffer d0(static_cast<size_t>(p.dstBytes * w + 16) * h + 64);
  primstest::GuardedBuffer d1(static_cast<size_t>(w + 16) * uvRows + 64);
  src.Fill(seed);
  d0.Fill(seed + 1);
  d1.Fill(seed + 2);
  const Plane s = Place(src, static_cast<size_t>(p.srcBytes) * w, h, misalign, upwards);
  const Plane a = Place(d0, static_cast<size_t>(p.dstBytes) * w, h, (misalign + 5) % 16, upwards);
  const Plane b = Place(d1, static_cast<size_t>(w), uvRows, (misalign + 9) % 16, !upwards);
  std::vector<uint8_t> m0 = d0.Snapshot(), m1 = d1.Snapshot();
  const VexaStatus want =
      p.model(level, s.base, s.step, d0.In(m0, a.base), a.step, d1.In(m1, b.base), b.step, size);
  const VexaStatus got = p.run(s.base, s.step, a.base, a.step, b.base, b.step, size);
  SCOPED_TRACE(std::string(p.name) + " width " + std::to_string(w) + " height " +
               std::to_string(h) + (upwards ? " upwards" : ""));
  ASSERT_EQ(got, want);
  ASSERT_EQ(d0.Snapshot(), m0);
  ASSERT_EQ(d1.Snapshot(), m1);
}

using ColorLevels = AtLevel;
// The vector levels only: their forms are measured against the generic one.
class ColorVectorLevels : public AtLevel {};

// Widths reaching every block split and tail: 4, 8, 16 and 32 pixel blocks, the pairs and the odd
// pixel after them, and a camera-wide row.
TEST_P(ColorLevels, EveryPrimitiveEqualsItsLevelModel) {
  std::vector<int> widths;
  for (int w = 1; w <= 70; ++w) widths.push_back(w);
  for (int w : {95, 96, 97, 111, 127, 128, 129, 647}) widths.push_back(w);
  uint32_t seed = 1;
  for (const Primitive& p : Primitives())
    for (int w : widths)
      for (int h : {1, 2, 3})
        for (bool up : {false, true}) {
          Compare(level(), p, {w, h}, static_cast<int>(seed % 16), up, seed);
          ++seed;
          if (HasFatalFailure()) return;
        }
}

// Every check in its order with nothing written: null pointers before sizes, and each size limit.
TEST_P(ColorLevels, RefusedCallsWriteNothing) {
  const bool wide = level() >= 6;
  struct Case {
    VexaiSize size;
    bool nullSrc, nullDst, nullUv;
  };
  const std::vector<Case> cases = {
      {{8, 2}, true, false, false},  {{8, 2}, false, true, false},   {{0, 0}, true, false, false},
      {{-3, 2}, false, true, false}, {{8, 2}, false, false, true},   {{0, 2}, false, false, false},
      {{8, 0}, false, false, false}, {{-8, 2}, false, false, false}, {{8, -1}, false, false, false},
      {{1, 2}, false, false, false}, {{2, 1}, false, false, false},  {{1, 1}, false, false, false},
  };
  for (const Primitive& p : Primitives())
    for (const Case& c : cases) {
      std::vector<uint8_t> src(256, 77), d0(256, 0xA5), d1(256, 0x5A);
      const std::vector<uint8_t> d0Before = d0, d1Before = d1;
      const VexaStatus got =
          p.run(c.nullSrc ? nullptr : src.data(), 32, c.nullDst ? nullptr : d0.data(), 32,
                c.nullUv ? nullptr : d1.data(), 32, c.size);
      std::vector<uint8_t> m0 = d0Before, m1 = d1Before;
      const VexaStatus want =
          p.model(level(), c.nullSrc ? nullptr : src.data(), 32, c.nullDst ? nullptr : m0.data(),
                  32, c.nullUv ? nullptr : m1.data(), 32, c.size);
      SCOPED_TRACE(std::string(p.name) + " " + std::to_string(c.size.width) + "x" +
                   std::to_string(c.size.height));
      EXPECT_EQ(got, want);
      if (want != vp::vexaStsNoError) {
        EXPECT_EQ(d0, d0Before);
        EXPECT_EQ(d1, d1Before);
      } else {
        EXPECT_EQ(d0, m0);
        EXPECT_EQ(d1, m1);
      }
      if (c.nullSrc || c.nullDst || (c.nullUv && p.nv12)) {
        EXPECT_EQ(got, vp::vexaStsNullPointer);
      }
    }
  // Width 1 of YUY2 to colour: refused below level 6, one pixel with its own U as V above.
  const uint8_t one[2] = {81, 200};
  uint8_t px[4] = {1, 2, 3, 4};
  EXPECT_EQ(vp::vexaiYUY2ToBGRA_8u_C2C4R(one, 2, px, 4, {1, 1}, 9),
            wide ? vp::vexaStsNoError : vp::vexaStsBadSize);
  if (wide) {
    const provider_ref::Bgr c = provider_ref::Yuy2Form('C', 81, 200, 200);
    EXPECT_EQ(px[0], std::clamp(c.b, 0, 255));
    EXPECT_EQ(px[3], 9);
  } else {
    EXPECT_EQ(px[0], 1);
  }
}

// The grey weights that carry a pixel past 255 or out of the 32-bit range (integer indefinite),
// and negative ones, at every width split.
TEST_P(ColorLevels, GreyWeightsAtTheirEdges) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float sets[][3] = {{0.6f, 0.6f, 0.6f},       {2.0f, 0.5f, 1.0f},   {-0.25f, 0.7f, 0.55f},
                           {nan, 0.5f, 0.25f},       {1e10f, 0.3f, 0.1f},  {-1e12f, 1.0f, 1.0f},
                           {0.299f, 0.587f, 0.114f}, {1.9999f, 0.0f, 0.0f}};
  for (const auto& w : sets)
    for (int px : {3, 4})
      for (int width : {1, 4, 7, 8, 12, 16, 20, 31, 32, 48, 49, 53}) {
        Primitive p{
            px == 3 ? "C3" : "AC4",
            px,
            1,
            false,
            [&](const uint8_t* s, int32_t ss, uint8_t* d, int32_t ds, uint8_t*, int32_t,
                VexaiSize z) {
              return px == 3 ? vp::vexaiColorToGray_8u_C3C1R(s, ss, d, ds, z, w)
                             : vp::vexaiColorToGray_8u_AC4C1R(s, ss, d, ds, z, w);
            },
            [&](int l, const uint8_t* s, int32_t ss, uint8_t* d, int32_t ds, uint8_t*, int32_t,
                VexaiSize z) { return provider_ref::ColorToGray(l, px, s, ss, d, ds, z, w); }};
        Compare(level(), p, {width, 2}, width % 16, false, static_cast<uint32_t>(width * px));
        if (HasFatalFailure()) return;
      }
}

// The three-channel weights of levels 6 and 7 round in single precision under the caller's
// rounding control, which is left as it was, like the invalid flag raised by a NaN weight.
TEST_P(ColorLevels, GreyWeightsFollowTheCallersRoundingControl) {
  const float w[3] = {512.00006f, 0.25f, 0.125f};
  const float nanW[3] = {std::numeric_limits<float>::quiet_NaN(), 0.5f, 0.5f};
  const unsigned saved = _mm_getcsr();
  for (unsigned mode : {0x0000u, 0x2000u, 0x4000u, 0x6000u}) {
    std::vector<uint8_t> src(3 * 40), got(40, 1), want(40, 1);
    for (size_t i = 0; i < src.size(); ++i) src[i] = static_cast<uint8_t>(i * 37 + 11);
    _mm_setcsr((saved & ~0x603Fu) | mode);
    ASSERT_EQ(vp::vexaiColorToGray_8u_C3C1R(src.data(), 120, got.data(), 40, {40, 1}, w), 0);
    ASSERT_EQ(provider_ref::ColorToGray(level(), 3, src.data(), 120, want.data(), 40, {40, 1}, w),
              0);
    const unsigned after = _mm_getcsr();
    EXPECT_EQ(after & 0x6000u, mode);
    EXPECT_EQ(got, want) << "rounding control " << mode;
    ASSERT_EQ(vp::vexaiColorToGray_8u_C3C1R(src.data(), 120, got.data(), 40, {40, 1}, nanW), 0);
    EXPECT_EQ(_mm_getcsr() & 0x6000u, mode);
  }
  _mm_setcsr(saved);
}

// The Parts' examples.
TEST(ColorForms, ExamplesOfEveryForm) {
  using provider_ref::Yuy2Form;
  for (char f : {'A', 'C', 'E', 'F'}) {
    const auto c = Yuy2Form(f, 235, 128, 128);
    EXPECT_EQ(std::min(c.b, 255) + std::min(c.g, 255) + std::min(c.r, 255), 765) << f;
    EXPECT_EQ(Yuy2Form(f, 0, 0, 0).g, 136) << f;
  }
  for (char f : {'B', 'D'}) {
    const auto c = Yuy2Form(f, 235, 128, 128);
    EXPECT_EQ(c.b, 254) << f;
    EXPECT_EQ(c.g, 254) << f;
    EXPECT_EQ(c.r, 254) << f;
    EXPECT_EQ(Yuy2Form(f, 0, 0, 0).g, 135) << f;
  }
  for (char f : {'A', 'B', 'C', 'D', 'E', 'F'}) {
    const auto k = Yuy2Form(f, 16, 128, 128);
    EXPECT_EQ(std::max(k.b, 0) + std::max(k.g, 0) + std::max(k.r, 0), 0) << f;
    const auto m = Yuy2Form(f, 128, 128, 128);
    EXPECT_TRUE(m.b == 130 && m.g == 130 && m.r == 130) << f;
  }
  EXPECT_EQ(provider_ref::GenericY(0, 0, 107), 43);
  EXPECT_EQ(provider_ref::VectorY(0, 0, 107), 44);
  EXPECT_EQ(provider_ref::GenericU(0, 510, 0), 53);
  EXPECT_EQ(provider_ref::VectorU(true, 0, 510, 0), 54);
}

// Black, white, blue and red through every level's primitive, pairs in the vector and generic
// parts of a row.
TEST_P(ColorLevels, PrimariesToYuy2) {
  struct Colour {
    uint8_t b, g, r;
    int y, u, v;
  };
  for (const Colour& c : {Colour{0, 0, 0, 16, 128, 128}, Colour{255, 255, 255, 235, 128, 128},
                          Colour{255, 0, 0, -1, 240, -1}, Colour{0, 0, 255, -1, -1, 240}}) {
    std::vector<uint8_t> bgr(3 * 48), bgra(4 * 48), out(96);
    for (int i = 0; i < 48; ++i) {
      bgr[3 * i] = bgra[4 * i] = c.b;
      bgr[3 * i + 1] = bgra[4 * i + 1] = c.g;
      bgr[3 * i + 2] = bgra[4 * i + 2] = c.r;
      bgra[4 * i + 3] = static_cast<uint8_t>(i * 13);
    }
    for (int px : {3, 4}) {
      ASSERT_EQ(px == 3 ? vp::vexaiBGRToYUY2_8u_C3C2R(bgr.data(), 144, out.data(), 96, {48, 1})
                        : vp::vexaiBGRAToYUY2_8u_C4C2R(bgra.data(), 192, out.data(), 96, {48, 1}),
                0);
      for (int j = 0; j < 24; ++j) {
        if (c.y >= 0) {
          EXPECT_EQ(out[4 * j], c.y);
        }
        if (c.u >= 0) {
          EXPECT_EQ(out[4 * j + 1], c.u);
        }
        if (c.v >= 0) {
          EXPECT_EQ(out[4 * j + 3], c.v);
        }
      }
    }
  }
  // White grey with the default weights is 255 in every form.
  const uint8_t white[3 * 40] = {};
  std::vector<uint8_t> w(sizeof white, 255), g(40);
  (void)white;
  ASSERT_EQ(vp::vexaiColorToGray_8u_C3C1R(w.data(), 120, g.data(), 40, {40, 1}, nullptr), 0);
  for (uint8_t v : g) EXPECT_EQ(v, 255);
}

// How far a level's vector form strays from the generic one, over all inputs, through the
// primitives themselves: rows whose pixels all take the vector form.
TEST_P(ColorVectorLevels, YuyvToColourDifferenceCounts) {
  const bool wide = level() >= 6;
  // Row r holds Y = r for every pixel, with each (U, V) pair once: 65,536 pixel pairs.
  const int w = 2 * 65536;
  std::vector<uint8_t> src(2 * static_cast<size_t>(w)), dst(4 * static_cast<size_t>(w));
  for (int ch : {4, 3}) {
    long lowB = 0, lowG = 0, highG = 0, lowR = 0;
    for (int y = 0; y < 256; ++y) {
      for (int i = 0; i < 65536; ++i) {
        uint8_t* q = &src[4 * static_cast<size_t>(i)];
        q[0] = q[2] = static_cast<uint8_t>(y);
        q[1] = static_cast<uint8_t>(i >> 8);
        q[3] = static_cast<uint8_t>(i);
      }
      ASSERT_EQ(ch == 4 ? vp::vexaiYUY2ToBGRA_8u_C2C4R(src.data(), 0, dst.data(), 0, {w, 1}, 255)
                        : vp::vexaiYUY2ToBGR_8u_C2C3R(src.data(), 0, dst.data(), 0, {w, 1}),
                0);
      for (int i = 0; i < 65536; ++i) {
        const int u = i >> 8, v = i & 255;
        const auto a = provider_ref::Yuy2Form('A', y, u, v);
        const uint8_t* p = &dst[static_cast<size_t>(ch) * 2 * i];
        const int dg = p[1] - std::clamp(a.g, 0, 255);
        lowG += dg == -1;
        highG += dg == 1;
        ASSERT_TRUE(dg >= -1 && dg <= 1);
        // B depends on (Y, U) and R on (Y, V) only: count each pair once.
        if (v == 0) lowB += p[0] - std::clamp(a.b, 0, 255) == -1;
        if (u == 0) lowR += p[2] - std::clamp(a.r, 0, 255) == -1;
      }
    }
    SCOPED_TRACE(ch == 4 ? "BGRA" : "BGR");
    if (wide) {  // form E
      EXPECT_EQ(lowB, 1210);
      EXPECT_EQ(lowG, 275);
      EXPECT_EQ(highG, 681415);
      EXPECT_EQ(lowR, 1449);
    } else if (ch == 4) {  // form D
      EXPECT_EQ(lowB, 18706);
      EXPECT_EQ(lowG, 4858599);
      EXPECT_EQ(highG, 0);
      EXPECT_EQ(lowR, 22192);
    } else {  // form F
      EXPECT_EQ(lowB, 1210);
      EXPECT_EQ(lowG, 845630);
      EXPECT_EQ(highG, 0);
      EXPECT_EQ(lowR, 1449);
    }
  }
}

// The row-end forms, counted on the model (the primitives' row ends equal it bit for bit).
TEST(ColorForms, RowEndDifferenceCounts) {
  for (char f : {'B', 'C'}) {
    long lowB = 0, lowG = 0, highG = 0, lowR = 0;
    for (int y = 0; y < 256; ++y)
      for (int u = 0; u < 256; ++u)
        for (int v = 0; v < 256; ++v) {
          const auto a = provider_ref::Yuy2Form('A', y, u, v);
          const auto c = provider_ref::Yuy2Form(f, y, u, v);
          const int dg = std::clamp(c.g, 0, 255) - std::clamp(a.g, 0, 255);
          lowG += dg == -1;
          highG += dg == 1;
          if (v == 0) lowB += std::clamp(c.b, 0, 255) - std::clamp(a.b, 0, 255) == -1;
          if (u == 0) lowR += std::clamp(c.r, 0, 255) - std::clamp(a.r, 0, 255) == -1;
        }
    SCOPED_TRACE(f);
    EXPECT_EQ(lowB, f == 'B' ? 16122 : 113);
    EXPECT_EQ(lowG, f == 'B' ? 6145216 : 42341);
    EXPECT_EQ(highG, f == 'B' ? 0 : 340);
    EXPECT_EQ(lowR, f == 'B' ? 19123 : 147);
  }
}

// BGR(A) to YUY2: Y over all colours and U, V over all pair sums, through the primitives in rows
// of 40 pixels (all vector arithmetic at every vector level).
TEST_P(ColorVectorLevels, ColourToYuy2DifferenceCounts) {
  const bool wide = level() >= 6;
  constexpr int kW = 40;
  for (int px : {3, 4}) {
    // Y: colour i at pixel i, both pixels of a pair alike in nothing.
    const int rows = (1 << 24) / kW + 1;
    std::vector<uint8_t> src(static_cast<size_t>(px) * kW * rows, 0), dst(2 * kW * rows);
    for (int i = 0; i < (1 << 24); ++i) {
      uint8_t* p = &src[static_cast<size_t>(px) * i];
      p[0] = static_cast<uint8_t>(i >> 16);
      p[1] = static_cast<uint8_t>(i >> 8);
      p[2] = static_cast<uint8_t>(i);
    }
    ASSERT_EQ(
        px == 3 ? vp::vexaiBGRToYUY2_8u_C3C2R(src.data(), 3 * kW, dst.data(), 2 * kW, {kW, rows})
                : vp::vexaiBGRAToYUY2_8u_C4C2R(src.data(), 4 * kW, dst.data(), 2 * kW, {kW, rows}),
        0);
    long higher = 0, lower = 0;
    for (int i = 0; i < (1 << 24); ++i) {
      const int d = dst[2 * static_cast<size_t>(i)] -
                    provider_ref::GenericY(i >> 16, (i >> 8) & 255, i & 255);
      higher += d == 1;
      lower += d == -1;
    }
    EXPECT_EQ(higher, 4276) << px;
    EXPECT_EQ(lower, 68429) << px;
    // U, V: the pair (min(s, 255), s - min(s, 255)) per channel, per sum of B.
    long uHigher = 0, vHigher = 0, other = 0;
    const int pairs = 511 * 511, prow = kW / 2;
    const int prows = (pairs + prow - 1) / prow;
    std::vector<uint8_t> ps(static_cast<size_t>(px) * kW * prows, 0), pd(2 * kW * prows);
    for (int sb = 0; sb < 511; ++sb) {
      for (int i = 0; i < pairs; ++i) {
        const int sums[3] = {sb, i / 511, i % 511};
        uint8_t* p = &ps[static_cast<size_t>(px) * 2 * i];
        for (int c = 0; c < 3; ++c) {
          p[c] = static_cast<uint8_t>(std::min(sums[c], 255));
          p[px + c] = static_cast<uint8_t>(sums[c] - p[c]);
        }
      }
      ASSERT_EQ(
          px == 3 ? vp::vexaiBGRToYUY2_8u_C3C2R(ps.data(), 3 * kW, pd.data(), 2 * kW, {kW, prows})
                  : vp::vexaiBGRAToYUY2_8u_C4C2R(ps.data(), 4 * kW, pd.data(), 2 * kW, {kW, prows}),
          0);
      for (int i = 0; i < pairs; ++i) {
        const int sg = i / 511, sr = i % 511;
        const int du = pd[4 * static_cast<size_t>(i) + 1] - provider_ref::GenericU(sb, sg, sr);
        const int dv = pd[4 * static_cast<size_t>(i) + 3] - provider_ref::GenericV(sb, sg, sr);
        uHigher += du == 1;
        vHigher += dv == 1;
        other += (du != 0 && du != 1) + (dv != 0 && dv != 1);
      }
    }
    EXPECT_EQ(other, 0) << px;
    EXPECT_EQ(uHigher, wide ? 49001493 : 2110700) << px;
    EXPECT_EQ(vHigher, wide ? 48989490 : 2094665) << px;
  }
}

// Colour to grey with the default and the SDK core's weights: 1 lower for 128,509 colours.
TEST_P(ColorVectorLevels, GreyDifferenceCounts) {
  constexpr int kW = 64;
  const int rows = (1 << 24) / kW;
  for (int px : {3, 4})
    for (const float* w : {static_cast<const float*>(nullptr), kSdkWeights}) {
      std::vector<uint8_t> src(static_cast<size_t>(px) << 24), dst(size_t{1} << 24);
      for (int i = 0; i < (1 << 24); ++i) {
        uint8_t* p = &src[static_cast<size_t>(px) * i];
        p[0] = static_cast<uint8_t>(i >> 16);
        p[1] = static_cast<uint8_t>(i >> 8);
        p[2] = static_cast<uint8_t>(i);
      }
      ASSERT_EQ(
          px == 3
              ? vp::vexaiColorToGray_8u_C3C1R(src.data(), 3 * kW, dst.data(), kW, {kW, rows}, w)
              : vp::vexaiColorToGray_8u_AC4C1R(src.data(), 4 * kW, dst.data(), kW, {kW, rows}, w),
          0);
      int32_t fixed[3];
      provider_ref::GrayWeights(0, px, w, fixed);
      long lower = 0, other = 0;
      for (int i = 0; i < (1 << 24); ++i) {
        const int d = dst[i] - provider_ref::GrayGeneric(&src[static_cast<size_t>(px) * i], fixed);
        lower += d == -1;
        other += d != 0 && d != -1;
      }
      EXPECT_EQ(lower, 128509) << px << (w ? " SDK weights" : " defaults");
      EXPECT_EQ(other, 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Levels, ColorLevels, ::testing::ValuesIn(provider_test::AllLevels()),
                         provider_test::LevelParamName);
INSTANTIATE_TEST_SUITE_P(Levels, ColorVectorLevels, ::testing::Range(1, int{vp::vexaLevelCount}),
                         provider_test::LevelParamName);

}  // namespace
