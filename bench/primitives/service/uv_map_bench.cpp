// The UV-map primitives at the machine's level beside the generic level (the ratio is ours at the
// machine's level over the generic level's), on a depth frame of the camera's size mapped into a
// colour frame of twice its width and height.
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <vector>

#include "bench/primitives/versus.h"
#include "primitives/service/testing.h"
#include "primitives/service/vexa.h"

namespace {

using namespace vexa::service;
using primitives_bench::Frame;
using primitives_bench::Frames;
using primitives_bench::FrameSets;
using primitives_bench::Versus;

int Native() { return vexa::service::testing::NativeLevel(); }
void At(int level) { vexa::service::testing::ForceLevel(level); }

// A depth-to-colour map as the depth conversion makes it: a slightly bent grid over most of the
// colour image, a few entries without a colour pixel.
std::vector<float> SmoothUVMap(int w, int h, uint32_t seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> jitter(-0.0004f, 0.0004f);
  std::vector<float> uv(static_cast<size_t>(w) * h * 2);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      float* e = &uv[2 * (static_cast<size_t>(y) * w + x)];
      const float bend = 0.01f * (static_cast<float>(y) / h) * (static_cast<float>(y) / h);
      e[0] = 0.05f + 0.9f * (x + 0.5f) / w + bend + jitter(rng);
      e[1] = 0.04f + 0.92f * (y + 0.5f) / h + jitter(rng);
      if (rng() % 50 == 0) e[0] = e[1] = -1.0f;
    }
  return uv;
}

void BM_ValidateUVMap(benchmark::State& state) {
  const Frame f(state);
  const auto uv = SmoothUVMap(f.w, f.h, 1);
  const size_t uvBytes = uv.size() * 4, depthBytes = f.pixels() * 2;
  const int sets = FrameSets(f.cold, uvBytes + depthBytes);
  Frames maps(uvBytes, 0, sets), depth(depthBytes, 2, sets);
  for (int i = 0; i < sets; ++i) {
    std::memcpy(maps.ours(i), uv.data(), uvBytes);
    std::memcpy(maps.peer(i), uv.data(), uvBytes);
  }
  auto run = [&](uint8_t* m, uint8_t* d) {
    vexaiValidateUVMap_32f_C2IR(reinterpret_cast<float*>(m), f.w * 8, {f.w, f.h},
                                reinterpret_cast<const uint16_t*>(d), f.w * 2, 65535);
  };
  Versus(
      state, sets,
      [&](int i) {
        At(Native());
        run(maps.ours(i), depth.ours(i));
      },
      [&](int i) {
        At(vexaLevelGeneric);
        run(maps.peer(i), depth.peer(i));
      });
  At(vexaLevelGeneric);
}

void BM_InvertUVMap(benchmark::State& state) {
  const Frame f(state);
  const auto uv = SmoothUVMap(f.w, f.h, 3);
  const int dw = 2 * f.w, dh = 2 * f.h;
  const size_t dstBytes = static_cast<size_t>(dw) * dh * 8;
  const int sets = FrameSets(f.cold, uv.size() * 4 + dstBytes);
  Frames dst(dstBytes, 4, sets);
  auto run = [&](uint8_t* d) {
    vexaiInvertUVMap_32f_C2R(uv.data(), f.w * 8, {f.w, f.h}, {0, 0, f.w, f.h},
                             reinterpret_cast<float*>(d), dw * 8, {dw, dh}, 0);
  };
  Versus(
      state, sets,
      [&](int i) {
        At(Native());
        run(dst.ours(i));
      },
      [&](int i) {
        At(vexaLevelGeneric);
        run(dst.peer(i));
      });
  At(vexaLevelGeneric);
}

void BM_RemapNearest(benchmark::State& state) {
  const Frame f(state);
  const int dw = 2 * f.w, dh = 2 * f.h;
  // The inverse of a depth-to-colour map, in depth pixels, as the aligned depth image uses it.
  const auto uv = SmoothUVMap(f.w, f.h, 5);
  std::vector<float> map(static_cast<size_t>(dw) * dh * 2);
  vexaiInvertUVMap_32f_C2R(uv.data(), f.w * 8, {f.w, f.h}, {0, 0, f.w, f.h}, map.data(), dw * 8,
                           {dw, dh}, 0);
  const size_t srcBytes = f.pixels() * 2, dstBytes = static_cast<size_t>(dw) * dh * 2;
  const int sets = FrameSets(f.cold, srcBytes + map.size() * 4 + dstBytes);
  Frames src(srcBytes, 6, sets), dst(dstBytes, 7, sets);
  auto run = [&](const uint8_t* s, uint8_t* d) {
    vexaiRemapNearest_16u_C1R(reinterpret_cast<const uint16_t*>(s), {f.w, f.h}, f.w * 2, map.data(),
                              dw * 8, reinterpret_cast<uint16_t*>(d), {dw, dh}, dw * 2, 1, 0);
  };
  Versus(
      state, sets,
      [&](int i) {
        At(Native());
        run(src.ours(i), dst.ours(i));
      },
      [&](int i) {
        At(vexaLevelGeneric);
        run(src.peer(i), dst.peer(i));
      });
  At(vexaLevelGeneric);
}

// Arguments: cold (1) or warm, then the depth frame's width and height.
#define SVC_UV_BENCH(fn) \
  BENCHMARK(fn)->Args({0, 640, 480})->Args({1, 640, 480})->Args({0, 320, 240})->UseManualTime()
SVC_UV_BENCH(BM_ValidateUVMap);
SVC_UV_BENCH(BM_InvertUVMap);
SVC_UV_BENCH(BM_RemapNearest);

}  // namespace
