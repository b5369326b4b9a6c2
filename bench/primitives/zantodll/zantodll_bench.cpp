// The older-generation copy's primitives at 640x480 and 1920x1080, at every level the machine
// runs (first argument; -1 for a peer), beside their peers: libyuv's YUY2ToARGB (the nearest it
// has to YUY2 to RGB), MirrorPlane, ARGBMirror and ARGBShuffle, and memcpy of the bytes each
// primitive moves. On a shared machine run ours and the peers interleaved with repetitions and
// compare medians:
//   primitives_zantodll_bench --benchmark_repetitions=8 --benchmark_enable_random_interleaving=true
//     --benchmark_report_aggregates_only=true
// BM_Versus_* run our call and the peer's alternately in each iteration and report both medians
// and their ratio (ours / peer): the comparisons to trust on a busy machine.
#include <benchmark/benchmark.h>

#include <immintrin.h>
#include <algorithm>
#include <cstring>
#include <string>

#include "bench/primitives/versus.h"
#include "primitives/zantodll/levels.h"
#include "primitives/zantodll/testing.h"
#include "primitives/zantodll/vexa.h"

#ifdef HAVE_LIBYUV
#include <libyuv/convert_argb.h>
#include <libyuv/planar_functions.h>
#include <libyuv/rotate_argb.h>
#endif

namespace d = vexa::zantodll;

namespace {

using namespace primitives_bench;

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

// ---- Ours against the peer, interleaved ----

// Our build at the machine's own level.
void EnterNative(benchmark::State& state) {
  const int32_t level = d::testing::NativeLevel();
  d::testing::ForceLevel(level);
  state.SetLabel("level " + std::to_string(level));
}

void VersusSizes(benchmark::internal::Benchmark* b) {
  // Argument 2: warm (0) or cold (1).
  for (int cold : {0, 1}) b->Args({640, 480, cold})->Args({1920, 1080, cold});
  b->UseManualTime();
}

// Mirror about the vertical axis against memcpy of the same bytes.
template <typename T>
void BM_Versus_Mirror(benchmark::State& state) {
  EnterNative(state);
  const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
  const size_t n = sizeof(T) * w * h;
  const int sets = FrameSets(state.range(2) == 1, 2 * n);
  Frames s(n, 5, sets), t(n, 6, sets);
  const int32_t step = static_cast<int32_t>(sizeof(T)) * w;
  Versus(
      state, sets,
      [&](int i) {
        if constexpr (sizeof(T) == 1)
          d::vexaiMirror_8u_C1R(s.ours(i), step, t.ours(i), step, {w, h}, 1);
        else if constexpr (sizeof(T) == 2)
          d::vexaiMirror_16u_C1R(reinterpret_cast<uint16_t*>(s.ours(i)), step,
                                 reinterpret_cast<uint16_t*>(t.ours(i)), step, {w, h}, 1);
        else
          d::vexaiMirror_32s_C1R(reinterpret_cast<int32_t*>(s.ours(i)), step,
                                 reinterpret_cast<int32_t*>(t.ours(i)), step, {w, h}, 1);
      },
      [&](int i) { std::memcpy(t.peer(i), s.peer(i), n); });
}
BENCHMARK_TEMPLATE(BM_Versus_Mirror, uint8_t)
    ->Name("BM_Versus_Mirror_8u_memcpy")
    ->Apply(VersusSizes);
BENCHMARK_TEMPLATE(BM_Versus_Mirror, uint16_t)
    ->Name("BM_Versus_Mirror_16u_memcpy")
    ->Apply(VersusSizes);
BENCHMARK_TEMPLATE(BM_Versus_Mirror, int32_t)
    ->Name("BM_Versus_Mirror_32s_memcpy")
    ->Apply(VersusSizes);

// Swapping R and B of a 4-channel frame in place against memcpy of the frame's bytes.
void BM_Versus_SwapChannels_memcpy(benchmark::State& state) {
  EnterNative(state);
  const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
  const size_t n = 4 * static_cast<size_t>(w) * h;
  const int sets = FrameSets(state.range(2) == 1, 2 * n);
  Frames s(n, 7, sets), t(n, 8, sets);
  const int32_t order[4] = {2, 1, 0, 3};
  Versus(
      state, sets,
      [&](int i) {
        d::vexaiSwapChannels_8u_C4IR(s.ours(i), 4 * w, {w, h}, order);
      },
      [&](int i) { std::memcpy(t.peer(i), s.peer(i), n); });
}
BENCHMARK(BM_Versus_SwapChannels_memcpy)->Apply(VersusSizes);

// What bounds the row mirrors on this machine, never part of the product: the same frames with the
// mirror's rules lifted one at a time.
// - 16u with the destination one element off the vector boundary: the mirror's aligned path, and
//   with it the streaming stores that frames of more than 1 MiB of traffic take, is off; the rows
//   are reversed with ordinary stores.
void BM_Versus_Mirror_16u_OrdinaryStores_memcpy(benchmark::State& state) {
  EnterNative(state);
  const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
  const size_t n = 2 * static_cast<size_t>(w) * h;
  const int sets = FrameSets(state.range(2) == 1, 2 * n);
  Frames s(n, 5, sets), t(n + 64, 6, sets);
  Versus(
      state, sets,
      [&](int i) {
        d::vexaiMirror_16u_C1R(reinterpret_cast<uint16_t*>(s.ours(i)), 2 * w,
                               reinterpret_cast<uint16_t*>(t.ours(i) + 2), 2 * w, {w, h}, 1);
      },
      [&](int i) { std::memcpy(t.peer(i), s.peer(i), n); });
}
BENCHMARK(BM_Versus_Mirror_16u_OrdinaryStores_memcpy)->Apply(VersusSizes);

// - 16u on its aligned path with the streaming threshold lifted: the level's row mirror called on
//   bands of rows whose traffic stays within the 1 MiB the mirror streams above, so the same
//   aligned rows are reversed with ordinary stores.
void BM_Versus_Mirror_16u_NoStreaming_memcpy(benchmark::State& state) {
  EnterNative(state);
  const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
  const size_t n = 2 * static_cast<size_t>(w) * h;
  const int sets = FrameSets(state.range(2) == 1, 2 * n);
  Frames s(n, 5, sets), t(n, 6, sets);
  const int32_t step = 2 * w;
  const int band = std::max(1, (1 << 20) / (2 * step));
  const auto rows = d::testing::NativeLevel() >= 5 ? d::vexa_own_MirrorVert16uC1_avx
                                                   : d::vexa_own_MirrorVert16uC1_sse3;
  Versus(
      state, sets,
      [&](int i) {
        const auto* src = reinterpret_cast<const uint16_t*>(s.ours(i));
        auto* dst = reinterpret_cast<uint16_t*>(t.ours(i));
        for (int y = 0; y < h; y += band)
          rows(src + static_cast<size_t>(y) * w, step, dst + static_cast<size_t>(y) * w, step, w,
               std::min(band, h - y), 0);
      },
      [&](int i) { std::memcpy(t.peer(i), s.peer(i), n); });
}
BENCHMARK(BM_Versus_Mirror_16u_NoStreaming_memcpy)->Apply(VersusSizes);

// - The mirror's row loop (blocks of `block` bytes, two at a time, the destination row written
//   from its end backwards while the source is read forwards) on aligned rows with ordinary
//   stores, with the element reversal (`reverse`) or without it (a plain copy in the same loop
//   shape), and with the write order lifted (`forward`: the destination written forwards, the
//   source read from its row's end backwards), and with the streaming threshold lifted (`stream`:
//   non-temporal stores and a fence, which the mirror takes only above 1 MiB of traffic): what the
//   block width, the reversal's shuffles, the write order and the kind of store each cost beside
//   memcpy.
template <int block, int size, bool reverse>
[[gnu::target("avx2")]] inline __m256i Reverse32(__m256i v) {
  if constexpr (!reverse) return v;
  const __m256i order =
      size == 1 ? _mm256_setr_epi8(15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 15, 14, 13,
                                   12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0)
                : _mm256_setr_epi8(14, 15, 12, 13, 10, 11, 8, 9, 6, 7, 4, 5, 2, 3, 0, 1, 14, 15, 12,
                                   13, 10, 11, 8, 9, 6, 7, 4, 5, 2, 3, 0, 1);
  return _mm256_permute4x64_epi64(_mm256_shuffle_epi8(v, order), _MM_SHUFFLE(1, 0, 3, 2));
}
template <int block, int size, bool reverse, bool forward = false, bool stream = false>
[[gnu::noinline, gnu::target("avx2")]] void BlockLoop(const uint8_t* s, uint8_t* t, int bytes,
                                                      int h) {
  for (int y = 0; y < h; ++y, s += bytes, t += bytes) {
    uint8_t* end = t + bytes;
    int i = 0;
    for (; i + 2 * block <= bytes; i += 2 * block) {
      if constexpr (forward) {
        const __m256i a = Reverse32<block, size, reverse>(
            _mm256_load_si256(reinterpret_cast<const __m256i*>(s + bytes - i - 32)));
        const __m256i b = Reverse32<block, size, reverse>(
            _mm256_load_si256(reinterpret_cast<const __m256i*>(s + bytes - i - 64)));
        _mm256_store_si256(reinterpret_cast<__m256i*>(t + i), a);
        _mm256_store_si256(reinterpret_cast<__m256i*>(t + i + 32), b);
      } else if constexpr (block == 32) {
        const __m256i a = Reverse32<block, size, reverse>(
            _mm256_load_si256(reinterpret_cast<const __m256i*>(s + i)));
        const __m256i b = Reverse32<block, size, reverse>(
            _mm256_load_si256(reinterpret_cast<const __m256i*>(s + i + 32)));
        if constexpr (stream) {
          _mm256_stream_si256(reinterpret_cast<__m256i*>(end - i - 32), a);
          _mm256_stream_si256(reinterpret_cast<__m256i*>(end - i - 64), b);
        } else {
          _mm256_store_si256(reinterpret_cast<__m256i*>(end - i - 32), a);
          _mm256_store_si256(reinterpret_cast<__m256i*>(end - i - 64), b);
        }
      } else {
        const __m128i order =
            size == 1 ? _mm_setr_epi8(15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0)
                      : _mm_setr_epi8(14, 15, 12, 13, 10, 11, 8, 9, 6, 7, 4, 5, 2, 3, 0, 1);
        __m128i a = _mm_load_si128(reinterpret_cast<const __m128i*>(s + i));
        __m128i b = _mm_load_si128(reinterpret_cast<const __m128i*>(s + i + 16));
        if constexpr (reverse) {
          a = _mm_shuffle_epi8(a, order);
          b = _mm_shuffle_epi8(b, order);
        }
        _mm_store_si128(reinterpret_cast<__m128i*>(end - i - 16), a);
        _mm_store_si128(reinterpret_cast<__m128i*>(end - i - 32), b);
      }
    }
  }
  if constexpr (stream) _mm_sfence();
}
// The same loop with both streams walking forwards: a plain copy, for the write order's cost.
[[gnu::noinline, gnu::target("avx2")]] void ForwardBlockCopy(const uint8_t* s, uint8_t* t,
                                                             int bytes, int h) {
  for (int y = 0; y < h; ++y, s += bytes, t += bytes)
    for (int i = 0; i + 64 <= bytes; i += 64) {
      const __m256i a = _mm256_load_si256(reinterpret_cast<const __m256i*>(s + i));
      const __m256i b = _mm256_load_si256(reinterpret_cast<const __m256i*>(s + i + 32));
      _mm256_store_si256(reinterpret_cast<__m256i*>(t + i), a);
      _mm256_store_si256(reinterpret_cast<__m256i*>(t + i + 32), b);
    }
}
void BM_Versus_BlockLoop32_ForwardCopy_8u_memcpy(benchmark::State& state) {
  const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
  const size_t n = static_cast<size_t>(w) * h;
  const int sets = FrameSets(state.range(2) == 1, 2 * n);
  Frames s(n, 5, sets), t(n, 6, sets);
  Versus(
      state, sets, [&](int i) { ForwardBlockCopy(s.ours(i), t.ours(i), w, h); },
      [&](int i) { std::memcpy(t.peer(i), s.peer(i), n); });
}
BENCHMARK(BM_Versus_BlockLoop32_ForwardCopy_8u_memcpy)->Apply(VersusSizes);

template <int block, int size, bool reverse, bool forward = false, bool stream = false>
void BM_Versus_BlockLoop(benchmark::State& state) {
  const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
  const size_t n = static_cast<size_t>(w) * h * size;
  const int sets = FrameSets(state.range(2) == 1, 2 * n);
  Frames s(n, 5, sets), t(n, 6, sets);
  Versus(
      state, sets,
      [&](int i) {
        BlockLoop<block, size, reverse, forward, stream>(s.ours(i), t.ours(i), w * size, h);
      },
      [&](int i) { std::memcpy(t.peer(i), s.peer(i), n); });
}
BENCHMARK_TEMPLATE(BM_Versus_BlockLoop, 32, 1, false)
    ->Name("BM_Versus_BlockLoop32_Copy_8u_memcpy")
    ->Apply(VersusSizes);
BENCHMARK_TEMPLATE(BM_Versus_BlockLoop, 32, 1, true)
    ->Name("BM_Versus_BlockLoop32_Reverse_8u_memcpy")
    ->Apply(VersusSizes);
BENCHMARK_TEMPLATE(BM_Versus_BlockLoop, 32, 1, true, true)
    ->Name("BM_Versus_BlockLoop32_ReverseForward_8u_memcpy")
    ->Apply(VersusSizes);
BENCHMARK_TEMPLATE(BM_Versus_BlockLoop, 32, 1, true, false, true)
    ->Name("BM_Versus_BlockLoop32_ReverseStreaming_8u_memcpy")
    ->Apply(VersusSizes);
BENCHMARK_TEMPLATE(BM_Versus_BlockLoop, 32, 2, true, true)
    ->Name("BM_Versus_BlockLoop32_ReverseForward_16u_memcpy")
    ->Apply(VersusSizes);
BENCHMARK_TEMPLATE(BM_Versus_BlockLoop, 16, 2, false)
    ->Name("BM_Versus_BlockLoop16_Copy_16u_memcpy")
    ->Apply(VersusSizes);
BENCHMARK_TEMPLATE(BM_Versus_BlockLoop, 16, 2, true)
    ->Name("BM_Versus_BlockLoop16_Reverse_16u_memcpy")
    ->Apply(VersusSizes);
BENCHMARK_TEMPLATE(BM_Versus_BlockLoop, 32, 2, true)
    ->Name("BM_Versus_BlockLoop32_Reverse_16u_memcpy")
    ->Apply(VersusSizes);

#ifdef HAVE_LIBYUV
// YUY2 to R,G,B against libyuv's YUY2ToARGB, the nearest conversion it has.
void BM_Versus_YUY2ToRGB_YUY2ToARGB(benchmark::State& state) {
  EnterNative(state);
  const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
  const size_t px = static_cast<size_t>(w) * h;
  const int sets = FrameSets(state.range(2) == 1, 6 * px);
  Frames s(2 * px, 3, sets), t(3 * px, 4, sets), a(4 * px, 4, sets);
  Versus(
      state, sets,
      [&](int i) {
        d::vexaiYUY2ToRGB_8u_C2C3R(s.ours(i), 2 * w, t.ours(i), 3 * w, {w, h});
      },
      [&](int i) { libyuv::YUY2ToARGB(s.peer(i), 2 * w, a.peer(i), 4 * w, w, h); });
}
BENCHMARK(BM_Versus_YUY2ToRGB_YUY2ToARGB)->Apply(VersusSizes);
#endif

}  // namespace
