// The colour conversions on any bytes as pixels, sizes and steps: at every level the machine runs,
// each primitive gives its level model's status and bytes, over the whole destination (nothing
// written outside the region or on a refused call).
//
// Input: primitive, width, height, the steps' padding and direction, the grey weights' choice and
// three weights, then the pixels (repeated to fill the source).
#include <cstring>
#include <span>
#include <vector>

#include "primitives/provider/testing.h"
#include "primitives/provider/vexa.h"
#include "tests/primitives/provider/reference_color.h"
#include "tests/support/fuzz/fuzz_support.h"

namespace {

namespace vp = vexa::provider;
namespace ref = provider_ref;

struct Shape {
  int srcBytes, dstBytes;
  bool nv12;
};
constexpr Shape kShapes[8] = {{2, 4, false}, {2, 3, false}, {3, 2, false}, {4, 2, false},
                              {2, 1, true},  {2, 1, false}, {3, 1, false}, {4, 1, false}};

// Width and height: mostly small, now and then zero, negative or a long row.
int32_t Dimension(uint8_t b, bool row) {
  if (b == 255) return -1;
  if (b == 254) return 0;
  if (row && b >= 240) return 600 + (b - 240) * 7;
  return 1 + b % (row ? 80 : 5);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  tsfuzz::FuzzInput in(data, size);
  const int which = in.U8() % 8;
  const Shape shape = kShapes[which];
  const vp::VexaiSize roi{Dimension(in.U8(), true), Dimension(in.U8(), false)};
  const uint8_t pads = in.U8();
  const bool upwards = (pads & 0x80) != 0;
  const uint8_t weightChoice = in.U8() % 3;
  float given[3];
  for (float& w : given) {
    const uint32_t bits = in.U32();
    std::memcpy(&w, &bits, sizeof w);
  }
  const float sdk[3] = {0.114f, 0.587f, 0.299f};
  const float* weights = weightChoice == 0 ? nullptr : (weightChoice == 1 ? sdk : given);
  const uint8_t alpha = in.U8();
  const std::span<const uint8_t> pixels = in.Rest();

  // Row sizes with 0 to 7 bytes of padding; a plane of at least one row even for refused sizes.
  const int32_t w = roi.width > 0 ? roi.width : 1, h = roi.height > 0 ? roi.height : 1;
  const int32_t srcStep = shape.srcBytes * w + (pads & 7);
  const int32_t dstStep = shape.dstBytes * w + ((pads >> 3) & 7);
  const int32_t uvStep = w + 3;
  const int uvRows = h / 2 > 0 ? h / 2 : 1;
  std::vector<uint8_t> src(static_cast<size_t>(srcStep) * h);
  for (size_t i = 0; i < src.size(); ++i)
    src[i] = pixels.empty() ? static_cast<uint8_t>(i * 31) : pixels[i % pixels.size()];
  auto base = [&](std::vector<uint8_t>& v, int32_t step, int rows) {
    return upwards ? v.data() + static_cast<size_t>(rows - 1) * step : v.data();
  };
  const int32_t sign = upwards ? -1 : 1;

  const int32_t machine = vp::testing::NativeLevel();
  for (int32_t level = 0; level < vp::vexaLevelCount; ++level) {
    if (level > machine || !vp::testing::ForceLevel(level)) continue;
    std::vector<uint8_t> d0(static_cast<size_t>(dstStep) * h, 0xC3),
        d1(static_cast<size_t>(uvStep) * uvRows, 0x3C);
    std::vector<uint8_t> m0 = d0, m1 = d1;
    const uint8_t* s = upwards ? src.data() + static_cast<size_t>(h - 1) * srcStep : src.data();
    const int32_t ss = sign * srcStep, ds = sign * dstStep, us = sign * uvStep;
    uint8_t* a = base(d0, dstStep, h);
    uint8_t* b = base(d1, uvStep, uvRows);
    uint8_t* ma = base(m0, dstStep, h);
    uint8_t* mb = base(m1, uvStep, uvRows);
    vp::VexaStatus got = 0, want = 0;
    switch (which) {
      case 0:
        got = vp::vexaiYUY2ToBGRA_8u_C2C4R(s, ss, a, ds, roi, alpha);
        want = ref::Yuy2ToBgr(level, 4, s, ss, ma, ds, roi, alpha);
        break;
      case 1:
        got = vp::vexaiYUY2ToBGR_8u_C2C3R(s, ss, a, ds, roi);
        want = ref::Yuy2ToBgr(level, 3, s, ss, ma, ds, roi, 0);
        break;
      case 2:
        got = vp::vexaiBGRToYUY2_8u_C3C2R(s, ss, a, ds, roi);
        want = ref::BgrToYuy2(level, 3, s, ss, ma, ds, roi);
        break;
      case 3:
        got = vp::vexaiBGRAToYUY2_8u_C4C2R(s, ss, a, ds, roi);
        want = ref::BgrToYuy2(level, 4, s, ss, ma, ds, roi);
        break;
      case 4:
        got = vp::vexaiYUY2ToNV12_8u_C2P2R(s, ss, a, ds, b, us, roi);
        want = ref::Yuy2ToNv12(s, ss, ma, ds, mb, us, roi);
        break;
      case 5:
        got = vp::vexaiYUY2ToGray_8u_C2C1R(s, ss, a, ds, roi);
        want = ref::Yuy2ToGray(s, ss, ma, ds, roi);
        break;
      case 6:
        got = vp::vexaiColorToGray_8u_C3C1R(s, ss, a, ds, roi, weights);
        want = ref::ColorToGray(level, 3, s, ss, ma, ds, roi, weights);
        break;
      default:
        got = vp::vexaiColorToGray_8u_AC4C1R(s, ss, a, ds, roi, weights);
        want = ref::ColorToGray(level, 4, s, ss, ma, ds, roi, weights);
        break;
    }
    TS_FUZZ_CHECK(got == want);
    TS_FUZZ_CHECK(d0 == m0);
    TS_FUZZ_CHECK(d1 == m1);
  }
  vp::vexa_own_cpuIndex.store(0);
  return 0;
}
