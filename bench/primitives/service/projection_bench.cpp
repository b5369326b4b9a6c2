// The projection primitives at the machine's level, each beside the generic level (ratio below 1:
// ours is faster), and depth 640x480 to a UV map and to vertices beside memcpy of the depth
// frame's bytes. One thread. A short run gives the ratios:
//   primitives_service_projection_bench --benchmark_min_time=0.05s
// Argument 0: warm (0) or cold (1), see bench/primitives/versus.h; arguments 1 and 2: the size.
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "bench/primitives/versus.h"
#include "primitives/service/testing.h"
#include "primitives/service/vexa.h"

namespace s = vexa::service;

namespace {

using namespace primitives_bench;

constexpr s::VexaCameraIntrinsics kDepthIn = {578.2f, 321.4f, 577.9f, 238.6f};
constexpr s::VexaLensDistortion kDepthLens = {-0.12f, 0.031f, 0.0011f, -0.0007f, 0.002f};
constexpr s::VexaCameraIntrinsics kUv = {0.93f, 0.51f, 1.24f, 0.49f};
constexpr s::VexaLensDistortion kColourLens = {0.08f, -0.02f, 0.0009f, 0.0004f, 0.0f};
constexpr float kRotation[9] = {0.9998f, -0.0121f, 0.0142f,  0.0120f, 0.9999f,
                                0.0071f, -0.0143f, -0.0069f, 0.9998f};
constexpr float kTranslation[3] = {-25.1f, 0.4f, 1.2f};

int32_t g_native = 0;

// The level of our side; the generic level is 0.
void EnterNative(benchmark::State& state) {
  g_native = s::testing::NativeLevel();
  s::testing::ForceLevel(g_native);
  state.SetLabel("level " + std::to_string(g_native) + " vs memcpy or level 0");
}
void At(int32_t level) { s::vexa_own_cpuIndex.store(level, std::memory_order_relaxed); }

void Sizes(benchmark::internal::Benchmark* b) {
  for (int cold : {0, 1}) b->Args({cold, 640, 480});
  b->UseManualTime();
}

// Depth frames for both sides: a tenth without depth, the rest 400 to 4000.
void FillDepth(Frames& f, int sets, size_t pixels) {
  std::mt19937 rng(3);
  std::uniform_int_distribution<int> pick(0, 9), depth(400, 4000);
  std::vector<uint16_t> d(pixels);
  for (auto& v : d) v = static_cast<uint16_t>(pick(rng) == 0 ? 0 : depth(rng));
  for (int i = 0; i < sets; ++i) {
    std::memcpy(f.ours(i), d.data(), pixels * 2);
    std::memcpy(f.peer(i), d.data(), pixels * 2);
  }
}

// A ray buffer built at `level` (its layout belongs to the level).
std::vector<uint8_t> Rays(int32_t level, s::VexaSize size) {
  At(level);
  int32_t bytes = 0;
  s::vexaiPixelRaysGetSize_32f_C2(size, &bytes);
  std::vector<uint8_t> rays(static_cast<size_t>(bytes), 0);
  s::vexaiPixelRaysInit_32f_C2(size, &kDepthIn, &kDepthLens, rays.data());
  return rays;
}

// The projection object's two calls: depth to a UV map (the depth-to-colour rotation and
// translation, no lens) and to vertices (the camera axes, diag(1, -1, 1), nothing else).
constexpr float kCameraAxes[9] = {1, 0, 0, 0, -1, 0, 0, 0, 1};

void Convert(const uint8_t* depth, uint8_t* out, s::VexaSize size, bool map,
             const std::vector<uint8_t>& rays) {
  const int32_t fpp = map ? 2 : 3;
  s::vexaiDepthToPoints_16u32f_C1R(reinterpret_cast<const uint16_t*>(depth), size, size.width * 2,
                                   reinterpret_cast<float*>(out), size.width * fpp * 4,
                                   map ? kRotation : kCameraAxes, map ? kTranslation : nullptr,
                                   nullptr, map ? &kUv : nullptr, rays.data());
}

// Depth conversion at our level against memcpy of the depth frame (peer: false) or against
// the generic level (peer: true).
void DepthVersus(benchmark::State& state, bool map, bool generic) {
  EnterNative(state);
  Frame f(state);
  const s::VexaSize size{f.w, f.h};
  const size_t depthBytes = f.pixels() * 2, outBytes = f.pixels() * (map ? 8 : 12);
  const int sets = FrameSets(f.cold, depthBytes + outBytes);
  Frames depth(depthBytes, 1, sets), out(outBytes, 2, sets);
  FillDepth(depth, sets, f.pixels());
  const std::vector<uint8_t> oursRays = Rays(g_native, size), genericRays = Rays(0, size);
  Versus(
      state, sets,
      [&](int i) {
        At(g_native);
        Convert(depth.ours(i), out.ours(i), size, map, oursRays);
      },
      [&](int i) {
        if (generic) {
          At(0);
          Convert(depth.peer(i), out.peer(i), size, map, genericRays);
        } else {
          std::memcpy(out.peer(i), depth.peer(i), depthBytes);
        }
      });
}

void BM_Versus_DepthToUvMap_memcpy(benchmark::State& state) { DepthVersus(state, true, false); }
void BM_Versus_DepthToVertices_memcpy(benchmark::State& state) { DepthVersus(state, false, false); }
void BM_Versus_DepthToUvMap_generic(benchmark::State& state) { DepthVersus(state, true, true); }
void BM_Versus_DepthToVertices_generic(benchmark::State& state) { DepthVersus(state, false, true); }
BENCHMARK(BM_Versus_DepthToUvMap_memcpy)->Apply(Sizes);
BENCHMARK(BM_Versus_DepthToVertices_memcpy)->Apply(Sizes);
BENCHMARK(BM_Versus_DepthToUvMap_generic)->Apply(Sizes);
BENCHMARK(BM_Versus_DepthToVertices_generic)->Apply(Sizes);

// The point projection of a frame's worth of depth pixels to colour pixels, every record given.
void BM_Versus_ProjectPoints_generic(benchmark::State& state) {
  EnterNative(state);
  Frame f(state);
  const size_t n = f.pixels();
  const int sets = FrameSets(f.cold, n * 20);
  Frames src(n * 12, 1, sets), dst(n * 8, 2, sets);
  std::mt19937 rng(4);
  std::uniform_real_distribution<float> px(0, 640), py(0, 480), z(400, 4000);
  std::vector<float> pts(n * 3);
  for (size_t i = 0; i < n; ++i) {
    pts[3 * i] = px(rng);
    pts[3 * i + 1] = py(rng);
    pts[3 * i + 2] = z(rng);
  }
  for (int i = 0; i < sets; ++i) {
    std::memcpy(src.ours(i), pts.data(), n * 12);
    std::memcpy(src.peer(i), pts.data(), n * 12);
  }
  const auto count = static_cast<int32_t>(n);
  const auto run = [&](int32_t level, uint8_t* from, uint8_t* to) {
    At(level);
    s::vexasProjectPoints_32f(reinterpret_cast<const float*>(from), reinterpret_cast<float*>(to),
                              count, &kDepthIn, &kDepthLens, kRotation, kTranslation, &kColourLens,
                              &kUv);
  };
  Versus(
      state, sets, [&](int i) { run(g_native, src.ours(i), dst.ours(i)); },
      [&](int i) { run(0, src.peer(i), dst.peer(i)); });
}
BENCHMARK(BM_Versus_ProjectPoints_generic)->Apply(Sizes);

// Building the ray table (the header cleared before each call, so every call builds).
void BM_Versus_PixelRaysInit_generic(benchmark::State& state) {
  EnterNative(state);
  Frame f(state);
  const s::VexaSize size{f.w, f.h};
  std::vector<uint8_t> ours = Rays(g_native, size), peer = Rays(0, size);
  const auto run = [&](int32_t level, std::vector<uint8_t>& rays) {
    At(level);
    std::memset(rays.data(), 0, 8);
    s::vexaiPixelRaysInit_32f_C2(size, &kDepthIn, &kDepthLens, rays.data());
  };
  Versus(
      state, 1, [&](int) { run(g_native, ours); }, [&](int) { run(0, peer); });
}
BENCHMARK(BM_Versus_PixelRaysInit_generic)->Args({0, 640, 480})->UseManualTime();

// A current table: the header comparison alone.
void BM_Versus_PixelRaysInitCurrent_generic(benchmark::State& state) {
  EnterNative(state);
  Frame f(state);
  const s::VexaSize size{f.w, f.h};
  const std::vector<uint8_t> ours = Rays(g_native, size), peer = Rays(0, size);
  std::vector<uint8_t> o = ours, p = peer;
  Versus(
      state, 1,
      [&](int) {
        At(g_native);
        benchmark::DoNotOptimize(
            s::vexaiPixelRaysInit_32f_C2(size, &kDepthIn, &kDepthLens, o.data()));
      },
      [&](int) {
        At(0);
        benchmark::DoNotOptimize(
            s::vexaiPixelRaysInit_32f_C2(size, &kDepthIn, &kDepthLens, p.data()));
      });
}
BENCHMARK(BM_Versus_PixelRaysInitCurrent_generic)->Args({0, 640, 480})->UseManualTime();

void BM_Versus_PixelRaysGetSize_generic(benchmark::State& state) {
  EnterNative(state);
  Frame f(state);
  int32_t bytes = 0;
  Versus(
      state, 1,
      [&](int) {
        At(g_native);
        benchmark::DoNotOptimize(s::vexaiPixelRaysGetSize_32f_C2({f.w, f.h}, &bytes));
      },
      [&](int) {
        At(0);
        benchmark::DoNotOptimize(s::vexaiPixelRaysGetSize_32f_C2({f.w, f.h}, &bytes));
      });
}
BENCHMARK(BM_Versus_PixelRaysGetSize_generic)->Args({0, 640, 480})->UseManualTime();

}  // namespace
