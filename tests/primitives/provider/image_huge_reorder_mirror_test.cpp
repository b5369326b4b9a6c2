// Channel reorders, grey duplication and axis-0 mirrors on regions past 2 GiB and runs past 4 GiB,
// at every level
// the machine runs, done whole. The memory is aliased: a 48 MiB period (a whole number of 3- and
// 4-byte pixels and of every step below) repeats, every source row alike, so each byte of the
// period is written from bytes the rule names, and a run cut to its low 32 bits leaves most of
// the period as it was.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <tuple>
#include <vector>

#include "primitives/provider/image/image.h"
#include "primitives/provider/testing.h"
#include "tests/primitives/prims_support.h"
#include "tests/primitives/provider/level_support.h"
#include "tests/primitives/untracked_accesses.h"

namespace vp = vexa::provider;
using vp::VexaiSize;
using vp::VexaStatus;

namespace {

constexpr size_t kPeriod = size_t{48} << 20;
constexpr uint8_t kUntouched = 0x77;

enum Op { kSwapC3, kSwapAC4, kC3C4, kC4C3, kDupC3, kDupC4, kMirrorOut, kMirrorIn };

struct Huge {
  const char* name;
  Op op;
  int elem;  // mirrors: 1 (8u C1), 3 (8u C3), 4 (8u C4), 8 (16u C4)
  int32_t width, height, srcStep, dstStep;
};

uint8_t Pattern(size_t i) { return static_cast<uint8_t>(i * 7 + (i >> 9) + 1); }

VexaStatus Mirror(int elem, const uint8_t* s, int32_t ss, uint8_t* d, int32_t ds, VexaiSize z) {
  const auto axis = vp::vexaAxisHorizontal;
  switch (elem) {
    case 1:
      return vp::vexaiMirror_8u_C1R(s, ss, d, ds, z, axis);
    case 3:
      return vp::vexaiMirror_8u_C3R(s, ss, d, ds, z, axis);
    case 4:
      return vp::vexaiMirror_8u_C4R(s, ss, d, ds, z, axis);
    default:
      return vp::vexaiMirror_16u_C4R(reinterpret_cast<const uint16_t*>(s), ss,
                                     reinterpret_cast<uint16_t*>(d), ds, z, axis);
  }
}

VexaStatus MirrorI(int elem, uint8_t* p, int32_t step, VexaiSize z) {
  const auto axis = vp::vexaAxisHorizontal;
  switch (elem) {
    case 3:
      return vp::vexaiMirror_8u_C3IR(p, step, z, axis);
    case 4:
      return vp::vexaiMirror_8u_C4IR(p, step, z, axis);
    default:
      return vp::vexaiMirror_16u_C4IR(reinterpret_cast<uint16_t*>(p), step, z, axis);
  }
}

class ImageHugeReorderMirror : public ::testing::TestWithParam<std::tuple<int, Huge>> {
 protected:
  void TearDown() override { provider_test::RestoreMachine(); }
};

TEST_P(ImageHugeReorderMirror, DoneWhole) {
  const auto [level, c] = GetParam();
  if (!vp::testing::ForceLevel(level)) GTEST_SKIP() << "level above this machine";
  const bool mirror = c.op == kMirrorOut || c.op == kMirrorIn;
  const bool dup = c.op == kDupC3 || c.op == kDupC4;
  const int srcPx = mirror ? c.elem : dup ? 1 : c.op == kSwapC3 || c.op == kC3C4 ? 3 : 4;
  const int dstPx = mirror ? c.elem : c.op == kSwapC3 || c.op == kC4C3 || c.op == kDupC3 ? 3 : 4;
  const size_t srcBytes = size_t(c.height - 1) * size_t(c.srcStep) + size_t(c.width) * srcPx;
  const size_t dstBytes = size_t(c.height - 1) * size_t(c.dstStep) + size_t(c.width) * dstPx;
  UntrackedAccesses untracked;
  primstest::AliasedBuffer src(srcBytes, kPeriod), dst(dstBytes, kPeriod);
  // Every source row alike (its step divides the period), but for the in-place exchange, which
  // needs the two halves of the period to differ.
  for (size_t i = 0; i < kPeriod; ++i)
    src.data()[i] = Pattern(c.op == kMirrorIn ? i : i % size_t(c.srcStep));
  std::memset(dst.data(), kUntouched, kPeriod);
  const VexaiSize size{c.width, c.height};
  const int32_t rb[3] = {2, 1, 0}, rgba[4] = {0, 1, 2, 3}, rgb[3] = {2, 0, 3};
  VexaStatus st = vp::vexaStsNoError;
  switch (c.op) {
    case kSwapC3:
      st = vp::vexaiSwapChannels_8u_C3R(src.data(), c.srcStep, dst.data(), c.dstStep, size, rb);
      break;
    case kSwapAC4:
      st = vp::vexaiSwapChannels_8u_AC4R(src.data(), c.srcStep, dst.data(), c.dstStep, size, rb);
      break;
    case kC3C4:
      st = vp::vexaiSwapChannels_8u_C3C4R(src.data(), c.srcStep, dst.data(), c.dstStep, size, rgba,
                                          255);
      break;
    case kC4C3:
      st = vp::vexaiSwapChannels_8u_C4C3R(src.data(), c.srcStep, dst.data(), c.dstStep, size, rgb);
      break;
    case kDupC3:
      st = vp::vexaiDup_8u_C1C3R(src.data(), c.srcStep, dst.data(), c.dstStep, size);
      break;
    case kDupC4:
      st = vp::vexaiDup_8u_C1C4R(src.data(), c.srcStep, dst.data(), c.dstStep, size);
      break;
    case kMirrorOut:
      st = Mirror(c.elem, src.data(), c.srcStep, dst.data(), c.dstStep, size);
      break;
    case kMirrorIn:
      // Rows 0 and 1 half a period apart, each 171 half periods long: every byte pair half a
      // period apart is exchanged 171 times, so the halves end up exchanged; a row cut to its low
      // 32 bits (8 MiB) would exchange only the first 8 MiB of each half.
      std::memcpy(dst.data(), src.data(), kPeriod);
      st = MirrorI(c.elem, dst.data(), c.dstStep, size);
      break;
  }
  // What byte i of the destination's period must hold: pixel x of a row (a single row is taken
  // in pieces of the step, which holds a whole number of pixels on both sides).
  std::vector<uint8_t> want(kPeriod);
  const size_t rowBytes = size_t(c.width) * dstPx;
  for (size_t i = 0; i < kPeriod; ++i) {
    const size_t off = i % size_t(c.dstStep), x = off / dstPx, k = off % dstPx;
    if (c.op == kMirrorIn) {
      want[i] = Pattern((i + kPeriod / 2) % kPeriod);
      continue;
    }
    if (off >= rowBytes) {
      want[i] = kUntouched;  // between rows
      continue;
    }
    switch (c.op) {
      case kSwapC3:
        want[i] = Pattern(x * 3 + rb[k]);
        break;
      case kSwapAC4:
        want[i] = k == 3 ? kUntouched : Pattern(x * 4 + rb[k]);
        break;
      case kC3C4:
        want[i] = k == 3 ? 255 : Pattern(x * 3 + k);
        break;
      case kC4C3:
        want[i] = Pattern(x * 4 + rgb[k]);
        break;
      case kDupC3:
      case kDupC4:
        want[i] = Pattern(x);
        break;
      default:
        want[i] = Pattern(off);
        break;
    }
  }
  ASSERT_EQ(st, vp::vexaStsNoError);
  size_t wrong = 0, first = kPeriod;
  for (size_t i = 0; i < kPeriod; ++i)
    if (dst.data()[i] != want[i]) {
      ++wrong;
      if (first == kPeriod) first = i;
    }
  EXPECT_EQ(wrong, 0u) << "first wrong byte at " << first;
}

constexpr int32_t kHalf = int32_t{24} << 20;
// Rows of 171 half periods (4 GiB + 8 MiB), of 3-, 4- and 8-byte pixels.
constexpr int64_t kLongRow = int64_t{171} * kHalf;

const Huge kHuge[] = {
    // Packed runs past 4 GiB (3 x W x H, 4 x W x H), one row past 4 GiB, rows past 2 GiB.
    {"SwapC3_Packed_Over4GiB", kSwapC3, 0, 65536, 21846, 196608, 196608},
    {"SwapC3_Row_Over4GiB", kSwapC3, 0, 1431655766, 1, 196608, 196608},
    {"SwapC3_Rows_Over2GiB", kSwapC3, 0, 65535, 10923, 196608, 196608},
    {"SwapAC4_Packed_Over4GiB", kSwapAC4, 0, 65536, 16385, 262144, 262144},
    {"SwapAC4_Row_Over4GiB", kSwapAC4, 0, 1073741825, 1, 262144, 262144},
    {"C3C4_Packed_Over4GiB", kC3C4, 0, 65536, 16385, 196608, 262144},
    {"C4C3_Packed_Over4GiB", kC4C3, 0, 65536, 16385, 262144, 196608},
    // Grey duplication into one destination row past 4 GiB: the source repeats every 64 KiB
    // (C1C3) or 192 KiB (C1C4), a length that 4 GiB is not a multiple of, so a pixel written
    // where its offset wrapped at 32 bits carries a byte foreign to that place.
    {"DupC3_Row_Over4GiB", kDupC3, 0, 1431655790, 1, 65536, 196608},
    {"DupC4_Row_Over4GiB", kDupC4, 0, 1073741825, 1, 196608, 786432},
    // Axis-0 mirrors: regions past 2 GiB, and two rows of more than 4 GiB.
    {"Mirror8u_Over2GiB", kMirrorOut, 1, 65536, 32770, 65536, 65536},
    {"Mirror8uC4_Over2GiB", kMirrorOut, 4, 16384, 32770, 65536, 65536},
    {"Mirror8uC4_Rows_Over4GiB", kMirrorOut, 4, int32_t(kLongRow / 4), 2, kHalf, kHalf},
    {"Mirror16uC4_Rows_Over4GiB", kMirrorOut, 8, int32_t(kLongRow / 8), 2, kHalf, kHalf},
    {"Mirror8uC3_Rows_Over4GiB", kMirrorOut, 3, int32_t(kLongRow / 3), 2, kHalf, kHalf},
    {"Mirror8uC4I_Rows_Over4GiB", kMirrorIn, 4, int32_t(kLongRow / 4), 2, kHalf, kHalf},
    {"Mirror16uC4I_Rows_Over4GiB", kMirrorIn, 8, int32_t(kLongRow / 8), 2, kHalf, kHalf},
    {"Mirror8uC3I_Rows_Over4GiB", kMirrorIn, 3, int32_t(kLongRow / 3), 2, kHalf, kHalf},
};

INSTANTIATE_TEST_SUITE_P(Regions, ImageHugeReorderMirror,
                         ::testing::Combine(::testing::Range(0, 8), ::testing::ValuesIn(kHuge)),
                         [](const auto& i) {
                           return std::string(provider_test::LevelName(std::get<0>(i.param))) +
                                  "_" + std::get<1>(i.param).name;
                         });

}  // namespace
