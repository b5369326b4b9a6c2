// The older-generation copy's primitives at 640x480 and 1920x1080, at every level the machine
// runs (first argument; -1 for a peer), beside their peers: libyuv's YUY2ToARGB (the nearest it
// has to YUY2 to RGB), MirrorPlane, ARGBMirror and ARGBShuffle, and memcpy of the bytes each
// primitive moves. On a shared machine run ours and the peers interleaved with repetitions and
// compare medians:
//   primitives_zantodll_bench --benchmark_repetitions=8 --benchmark_enable_random_interleaving=true
//     --benchmark_report_aggregates_only=true
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>

#include "primitives/zantodll/testing.h"
#include "primitives/zantodll/vexa.h"

#ifdef HAVE_LIBYUV
#include <libyuv/convert_argb.h>
#include <libyuv/planar_functions.h>
#include <libyuv/rotate_argb.h>
#endif

namespace d = vexa::zantodll;

namespace {

struct Freer {
  void operator()(uint8_t* p) const { std::free(p); }
};
using Buffer = std::unique_ptr<uint8_t, Freer>;

Buffer Alloc(size_t bytes, uint32_t seed) {
  auto* p = static_cast<uint8_t*>(std::aligned_alloc(64, (bytes + 63) / 64 * 64));
  std::mt19937 rng(seed);
  for (size_t i = 0; i < bytes; ++i) p[i] = static_cast<uint8_t>(rng());
  return Buffer(p);
}

struct Frame {
  int w, h;
  explicit Frame(benchmark::State& s)
      : w(static_cast<int>(s.range(1))), h(static_cast<int>(s.range(2))) {}
  size_t pixels() const { return static_cast<size_t>(w) * h; }
};

bool Enter(benchmark::State& state) {
  if (!d::testing::ForceLevel(static_cast<int32_t>(state.range(0)))) {
    state.SkipWithError("level above this machine");
    return false;
  }
  return true;
}

void Levels(benchmark::internal::Benchmark* b) {
  for (auto [w, h] : {std::pair{640, 480}, std::pair{1920, 1080}})
    for (int l = 0; l < d::vexaLevelCount; ++l) b->Args({l, w, h});
}
void Peer(benchmark::internal::Benchmark* b) {
  b->Args({-1, 640, 480});
  b->Args({-1, 1920, 1080});
}

// ---- memcpy of the bytes moved: bytes per pixel in range(3) ----
void BM_Memcpy(benchmark::State& state) {
  Frame f(state);
  const size_t n = f.pixels() * state.range(3);
  auto s = Alloc(n, 1), t = Alloc(n, 2);
  for (auto _ : state) {
    std::memcpy(t.get(), s.get(), n);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * n);
}
void MemcpySizes(benchmark::internal::Benchmark* b) {
  for (int bytes : {1, 2, 3, 4})
    for (auto [w, h] : {std::pair{640, 480}, std::pair{1920, 1080}}) b->Args({-1, w, h, bytes});
}

// ---- YUY2 ----
template <int Channels, bool Rgb>
void BM_YUY2(benchmark::State& state) {
  if (!Enter(state)) return;
  Frame f(state);
  auto s = Alloc(2 * f.pixels(), 3), t = Alloc(Channels * f.pixels(), 4);
  for (auto _ : state) {
    if constexpr (Channels == 4)
      benchmark::DoNotOptimize(
          d::vexaiYUY2ToBGRA_8u_C2C4R(s.get(), 2 * f.w, t.get(), 4 * f.w, {f.w, f.h}, 255));
    else if constexpr (Rgb)
      benchmark::DoNotOptimize(
          d::vexaiYUY2ToRGB_8u_C2C3R(s.get(), 2 * f.w, t.get(), 3 * f.w, {f.w, f.h}));
    else
      benchmark::DoNotOptimize(
          d::vexaiYUY2ToBGR_8u_C2C3R(s.get(), 2 * f.w, t.get(), 3 * f.w, {f.w, f.h}));
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * f.pixels());
}

// ---- Mirror about the vertical axis, as the library's exported mirrors use it ----
template <typename T>
void BM_Mirror(benchmark::State& state) {
  if (!Enter(state)) return;
  Frame f(state);
  auto s = Alloc(sizeof(T) * f.pixels(), 5), t = Alloc(sizeof(T) * f.pixels(), 6);
  const int32_t step = static_cast<int32_t>(sizeof(T)) * f.w;
  for (auto _ : state) {
    if constexpr (sizeof(T) == 1)
      benchmark::DoNotOptimize(d::vexaiMirror_8u_C1R(s.get(), step, t.get(), step, {f.w, f.h}, 1));
    else if constexpr (sizeof(T) == 2)
      benchmark::DoNotOptimize(d::vexaiMirror_16u_C1R(reinterpret_cast<uint16_t*>(s.get()), step,
                                                      reinterpret_cast<uint16_t*>(t.get()), step,
                                                      {f.w, f.h}, 1));
    else
      benchmark::DoNotOptimize(d::vexaiMirror_32s_C1R(reinterpret_cast<int32_t*>(s.get()), step,
                                                      reinterpret_cast<int32_t*>(t.get()), step,
                                                      {f.w, f.h}, 1));
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * sizeof(T) * f.pixels());
}

void BM_SwapChannels(benchmark::State& state) {
  if (!Enter(state)) return;
  Frame f(state);
  auto s = Alloc(4 * f.pixels(), 7);
  const int32_t order[4] = {2, 1, 0, 3};
  for (auto _ : state)
    benchmark::DoNotOptimize(d::vexaiSwapChannels_8u_C4IR(s.get(), 4 * f.w, {f.w, f.h}, order));
  state.SetBytesProcessed(int64_t(state.iterations()) * 4 * f.pixels());
}

void BM_AddC(benchmark::State& state) {
  if (!Enter(state)) return;
  Frame f(state);
  auto s = Alloc(f.pixels(), 8);
  for (auto _ : state)
    benchmark::DoNotOptimize(d::vexaiAddC_8u_C1RSfs(s.get(), f.w, 30, s.get(), f.w, {f.w, f.h}, 0));
  state.SetBytesProcessed(int64_t(state.iterations()) * f.pixels());
}

void BM_AbsDiff(benchmark::State& state) {
  if (!Enter(state)) return;
  Frame f(state);
  auto a = Alloc(f.pixels(), 9), b = Alloc(f.pixels(), 10), t = Alloc(f.pixels(), 11);
  for (auto _ : state)
    benchmark::DoNotOptimize(
        d::vexaiAbsDiff_8u_C1R(a.get(), f.w, b.get(), f.w, t.get(), f.w, {f.w, f.h}));
  state.SetBytesProcessed(int64_t(state.iterations()) * f.pixels());
}

void BM_SplitZI(benchmark::State& state) {
  if (!Enter(state)) return;
  Frame f(state);
  auto s = Alloc(3 * f.pixels(), 12), z = Alloc(2 * f.pixels(), 13), i = Alloc(f.pixels(), 14);
  for (auto _ : state)
    benchmark::DoNotOptimize(d::vexaiSplitZI_8u16u_C3P2R(s.get(), 3 * f.w,
                                                         reinterpret_cast<uint16_t*>(z.get()),
                                                         2 * f.w, i.get(), f.w, {f.w, f.h}, 1));
  state.SetBytesProcessed(int64_t(state.iterations()) * 3 * f.pixels());
}

#ifdef HAVE_LIBYUV
void BM_Libyuv_YUY2ToARGB(benchmark::State& state) {
  Frame f(state);
  auto s = Alloc(2 * f.pixels(), 3), t = Alloc(4 * f.pixels(), 4);
  for (auto _ : state)
    benchmark::DoNotOptimize(libyuv::YUY2ToARGB(s.get(), 2 * f.w, t.get(), 4 * f.w, f.w, f.h));
  state.SetItemsProcessed(int64_t(state.iterations()) * f.pixels());
}
void BM_Libyuv_MirrorPlane(benchmark::State& state) {
  Frame f(state);
  auto s = Alloc(f.pixels(), 5), t = Alloc(f.pixels(), 6);
  for (auto _ : state) {
    libyuv::MirrorPlane(s.get(), f.w, t.get(), f.w, f.w, f.h);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * f.pixels());
}
void BM_Libyuv_ARGBMirror(benchmark::State& state) {
  Frame f(state);
  auto s = Alloc(4 * f.pixels(), 5), t = Alloc(4 * f.pixels(), 6);
  for (auto _ : state)
    benchmark::DoNotOptimize(libyuv::ARGBMirror(s.get(), 4 * f.w, t.get(), 4 * f.w, f.w, f.h));
  state.SetBytesProcessed(int64_t(state.iterations()) * 4 * f.pixels());
}
void BM_Libyuv_ARGBShuffle(benchmark::State& state) {
  Frame f(state);
  auto s = Alloc(4 * f.pixels(), 7);
  static const uint8_t kSwap02[16] = {2, 1, 0, 3, 6, 5, 4, 7, 10, 9, 8, 11, 14, 13, 12, 15};
  for (auto _ : state)
    benchmark::DoNotOptimize(
        libyuv::ARGBShuffle(s.get(), 4 * f.w, s.get(), 4 * f.w, kSwap02, f.w, f.h));
  state.SetBytesProcessed(int64_t(state.iterations()) * 4 * f.pixels());
}
BENCHMARK(BM_Libyuv_YUY2ToARGB)->Apply(Peer);
BENCHMARK(BM_Libyuv_MirrorPlane)->Apply(Peer);
BENCHMARK(BM_Libyuv_ARGBMirror)->Apply(Peer);
BENCHMARK(BM_Libyuv_ARGBShuffle)->Apply(Peer);
#endif

BENCHMARK(BM_Memcpy)->Apply(MemcpySizes);
BENCHMARK_TEMPLATE(BM_YUY2, 3, true)->Name("BM_YUY2ToRGB")->Apply(Levels);
BENCHMARK_TEMPLATE(BM_YUY2, 3, false)->Name("BM_YUY2ToBGR")->Apply(Levels);
BENCHMARK_TEMPLATE(BM_YUY2, 4, false)->Name("BM_YUY2ToBGRA")->Apply(Levels);
BENCHMARK_TEMPLATE(BM_Mirror, uint8_t)->Name("BM_Mirror_8u")->Apply(Levels);
BENCHMARK_TEMPLATE(BM_Mirror, uint16_t)->Name("BM_Mirror_16u")->Apply(Levels);
BENCHMARK_TEMPLATE(BM_Mirror, int32_t)->Name("BM_Mirror_32s")->Apply(Levels);
BENCHMARK(BM_SwapChannels)->Apply(Levels);
BENCHMARK(BM_AddC)->Apply(Levels);
BENCHMARK(BM_AbsDiff)->Apply(Levels);
BENCHMARK(BM_SplitZI)->Apply(Levels);

}  // namespace
