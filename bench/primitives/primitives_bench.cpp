// The hardware library's primitives at 640x480 and 1920x1080, at every processor level the machine
// runs, with memcpy/memset and libyuv's YUY2ToARGB and MirrorPlane beside them.
//
// BM_Versus_* are the comparisons to trust on a shared machine: each iteration runs our call and
// the peer's call once each, in alternating order, and the benchmark reports the median time of
// each and their ratio (ours / peer; below 1 is faster). Run them with repetitions and randomly
// interleaved benchmarks, and read the medians:
//   primitives_bench --benchmark_filter=Versus --benchmark_repetitions=8
//     --benchmark_enable_random_interleaving=true --benchmark_report_aggregates_only=true
#include <benchmark/benchmark.h>
#include <immintrin.h>

#include <cstring>
#include <string>

#include "bench/primitives/versus.h"
#include "primitives/zanto15/levels.h"
#include "primitives/zanto15/testing.h"
#include "primitives/zanto15/vexa.h"

#ifdef HAVE_LIBYUV
#include <libyuv/convert_argb.h>
#include <libyuv/planar_functions.h>
#endif

namespace z = vexa::zanto15;

namespace {

using namespace primitives_bench;

// Args: level (or -1 for the peer), width, height.
void Sizes(benchmark::internal::Benchmark* b, bool levels = true) {
  for (auto [w, h] : {std::pair{640, 480}, std::pair{1920, 1080}}) {
    if (levels)
      for (int l = 0; l < z::vexaLevelCount; ++l) b->Args({l, w, h});
  }
}
void PeerSizes(benchmark::internal::Benchmark* b) {
  b->Args({-1, 640, 480});
  b->Args({-1, 1920, 1080});
}

bool Enter(benchmark::State& state) {
  if (!z::testing::ForceLevel(static_cast<int32_t>(state.range(0)))) {
    state.SkipWithError("level above this machine");
    return false;
  }
  return true;
}

// ---- Copy and fill ----
using Copy8 = decltype(&z::vexaiCopy_8u_C1R_sse2);
using Set8 = decltype(&z::vexaiSet_8u_C1R_sse2);
using Copy16 = decltype(&z::vexaiCopy_16u_C1R_sse2);
using Set16 = decltype(&z::vexaiSet_16u_C1R_sse2);
const Copy8 kCopy8[] = {z::vexaiCopy_8u_C1R_sse2,  z::vexaiCopy_8u_C1R_sse2,
                        z::vexaiCopy_8u_C1R_ssse3, z::vexaiCopy_8u_C1R_movbe,
                        z::vexaiCopy_8u_C1R_sse41, z::vexaiCopy_8u_C1R_avx,
                        z::vexaiCopy_8u_C1R_avx2};
const Set8 kSet8[] = {z::vexaiSet_8u_C1R_sse2,  z::vexaiSet_8u_C1R_sse2,  z::vexaiSet_8u_C1R_ssse3,
                      z::vexaiSet_8u_C1R_movbe, z::vexaiSet_8u_C1R_sse41, z::vexaiSet_8u_C1R_avx,
                      z::vexaiSet_8u_C1R_avx2};
const Copy16 kCopy16[] = {z::vexaiCopy_16u_C1R_sse2,  z::vexaiCopy_16u_C1R_sse2,
                          z::vexaiCopy_16u_C1R_ssse3, z::vexaiCopy_16u_C1R_ssse3,
                          z::vexaiCopy_16u_C1R_sse41, z::vexaiCopy_16u_C1R_avx,
                          z::vexaiCopy_16u_C1R_avx2};
const Set16 kSet16[] = {z::vexaiSet_16u_C1R_sse2,  z::vexaiSet_16u_C1R_sse2,
                        z::vexaiSet_16u_C1R_ssse3, z::vexaiSet_16u_C1R_ssse3,
                        z::vexaiSet_16u_C1R_sse41, z::vexaiSet_16u_C1R_avx,
                        z::vexaiSet_16u_C1R_avx2};

void BM_Copy_8u(benchmark::State& state) {
  if (!Enter(state)) return;
  Frame f(state);
  auto s = Alloc(f.pixels(), 1), d = Alloc(f.pixels(), 2);
  for (auto _ : state)
    benchmark::DoNotOptimize(kCopy8[state.range(0)](s.get(), f.w, d.get(), f.w, {f.w, f.h}));
  state.SetBytesProcessed(int64_t(state.iterations()) * f.pixels());
}
void BM_Copy_16u(benchmark::State& state) {
  if (!Enter(state)) return;
  Frame f(state);
  auto s = Alloc(2 * f.pixels(), 1), d = Alloc(2 * f.pixels(), 2);
  for (auto _ : state)
    benchmark::DoNotOptimize(kCopy16[state.range(0)](reinterpret_cast<uint16_t*>(s.get()), 2 * f.w,
                                                     reinterpret_cast<uint16_t*>(d.get()), 2 * f.w,
                                                     {f.w, f.h}));
  state.SetBytesProcessed(int64_t(state.iterations()) * 2 * f.pixels());
}
void BM_Memcpy(benchmark::State& state) {  // range(0) is the pixel size
  Frame f(state);
  size_t n = f.pixels() * state.range(0);
  auto s = Alloc(n, 1), d = Alloc(n, 2);
  for (auto _ : state) {
    std::memcpy(d.get(), s.get(), n);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * n);
}
void BM_Set_8u(benchmark::State& state) {
  if (!Enter(state)) return;
  Frame f(state);
  auto d = Alloc(f.pixels(), 2);
  for (auto _ : state)
    benchmark::DoNotOptimize(kSet8[state.range(0)](0x5A, d.get(), f.w, {f.w, f.h}));
  state.SetBytesProcessed(int64_t(state.iterations()) * f.pixels());
}
void BM_Set_16u(benchmark::State& state) {
  if (!Enter(state)) return;
  Frame f(state);
  auto d = Alloc(2 * f.pixels(), 2);
  for (auto _ : state)
    benchmark::DoNotOptimize(
        kSet16[state.range(0)](0x5A5A, reinterpret_cast<uint16_t*>(d.get()), 2 * f.w, {f.w, f.h}));
  state.SetBytesProcessed(int64_t(state.iterations()) * 2 * f.pixels());
}
void BM_Memset(benchmark::State& state) {
  Frame f(state);
  size_t n = f.pixels() * state.range(0);
  auto d = Alloc(n, 2);
  for (auto _ : state) {
    std::memset(d.get(), 0x5A, n);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * n);
}

// ---- YUY2 ----
template <int Channels, bool Bgr>
void BM_YUY2(benchmark::State& state) {
  if (!Enter(state)) return;
  Frame f(state);
  auto s = Alloc(2 * f.pixels(), 3), d = Alloc(Channels * f.pixels(), 4);
  for (auto _ : state) {
    if constexpr (Channels == 4 && Bgr)
      benchmark::DoNotOptimize(
          z::vexaiYUY2ToBGRA_8u_C2C4R(s.get(), 2 * f.w, d.get(), 4 * f.w, {f.w, f.h}, 255));
    else if constexpr (Channels == 4)
      benchmark::DoNotOptimize(
          z::vexaiYUY2ToRGBA_8u_C2C4R(s.get(), 2 * f.w, d.get(), 4 * f.w, {f.w, f.h}, 255));
    else if constexpr (Bgr)
      benchmark::DoNotOptimize(
          z::vexaiYUY2ToBGR_8u_C2C3R(s.get(), 2 * f.w, d.get(), 3 * f.w, {f.w, f.h}));
    else
      benchmark::DoNotOptimize(
          z::vexaiYUY2ToRGB_8u_C2C3R(s.get(), 2 * f.w, d.get(), 3 * f.w, {f.w, f.h}));
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * f.pixels());
}

// ---- Mirror, add constant, absolute difference, Z/I split ----
template <typename T>
void BM_Mirror(benchmark::State& state) {
  if (!Enter(state)) return;
  Frame f(state);
  auto s = Alloc(sizeof(T) * f.pixels(), 5), d = Alloc(sizeof(T) * f.pixels(), 6);
  const int32_t step = static_cast<int32_t>(sizeof(T)) * f.w;
  for (auto _ : state) {
    if constexpr (sizeof(T) == 1)
      benchmark::DoNotOptimize(z::vexaiMirror_8u_C1R(s.get(), step, d.get(), step, {f.w, f.h}, 1));
    else if constexpr (sizeof(T) == 2)
      benchmark::DoNotOptimize(z::vexaiMirror_16u_C1R(reinterpret_cast<uint16_t*>(s.get()), step,
                                                      reinterpret_cast<uint16_t*>(d.get()), step,
                                                      {f.w, f.h}, 1));
    else
      benchmark::DoNotOptimize(z::vexaiMirror_32s_C1R(reinterpret_cast<int32_t*>(s.get()), step,
                                                      reinterpret_cast<int32_t*>(d.get()), step,
                                                      {f.w, f.h}, 1));
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * sizeof(T) * f.pixels());
}

template <typename T>
void BM_AddC(benchmark::State& state) {
  if (!Enter(state)) return;
  Frame f(state);
  auto s = Alloc(sizeof(T) * f.pixels(), 7);
  const int32_t step = static_cast<int32_t>(sizeof(T)) * f.w;
  for (auto _ : state) {
    if constexpr (sizeof(T) == 1)
      benchmark::DoNotOptimize(
          z::vexaiAddC_8u_C1RSfs(s.get(), step, 30, s.get(), step, {f.w, f.h}, 0));
    else
      benchmark::DoNotOptimize(z::vexaiAddC_16u_C1RSfs(reinterpret_cast<uint16_t*>(s.get()), step,
                                                       30, reinterpret_cast<uint16_t*>(s.get()),
                                                       step, {f.w, f.h}, 0));
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * sizeof(T) * f.pixels());
}

template <typename T>
void BM_AbsDiff(benchmark::State& state) {
  if (!Enter(state)) return;
  Frame f(state);
  auto a = Alloc(sizeof(T) * f.pixels(), 8), b = Alloc(sizeof(T) * f.pixels(), 9),
       d = Alloc(sizeof(T) * f.pixels(), 10);
  const int32_t step = static_cast<int32_t>(sizeof(T)) * f.w;
  for (auto _ : state) {
    if constexpr (sizeof(T) == 1)
      benchmark::DoNotOptimize(
          z::vexaiAbsDiff_8u_C1R(a.get(), step, b.get(), step, d.get(), step, {f.w, f.h}));
    else
      benchmark::DoNotOptimize(z::vexaiAbsDiff_16u_C1R(
          reinterpret_cast<uint16_t*>(a.get()), step, reinterpret_cast<uint16_t*>(b.get()), step,
          reinterpret_cast<uint16_t*>(d.get()), step, {f.w, f.h}));
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * sizeof(T) * f.pixels());
}

void BM_SplitZI(benchmark::State& state) {
  if (!Enter(state)) return;
  Frame f(state);
  auto s = Alloc(3 * f.pixels(), 11), zp = Alloc(2 * f.pixels(), 12), ip = Alloc(f.pixels(), 13);
  for (auto _ : state)
    benchmark::DoNotOptimize(z::vexaiSplitZI_8u16u_C3P2R(s.get(), 3 * f.w,
                                                         reinterpret_cast<uint16_t*>(zp.get()),
                                                         2 * f.w, ip.get(), f.w, {f.w, f.h}, 1));
  state.SetItemsProcessed(int64_t(state.iterations()) * f.pixels());
}

#ifdef HAVE_LIBYUV
void BM_Libyuv_YUY2ToARGB(benchmark::State& state) {
  Frame f(state);
  auto s = Alloc(2 * f.pixels(), 3), d = Alloc(4 * f.pixels(), 4);
  for (auto _ : state)
    benchmark::DoNotOptimize(libyuv::YUY2ToARGB(s.get(), 2 * f.w, d.get(), 4 * f.w, f.w, f.h));
  state.SetItemsProcessed(int64_t(state.iterations()) * f.pixels());
}
void BM_Libyuv_MirrorPlane(benchmark::State& state) {
  Frame f(state);
  auto s = Alloc(f.pixels(), 5), d = Alloc(f.pixels(), 6);
  for (auto _ : state) {
    libyuv::MirrorPlane(s.get(), f.w, d.get(), f.w, f.w, f.h);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * f.pixels());
}
BENCHMARK(BM_Libyuv_YUY2ToARGB)->Apply(PeerSizes);
BENCHMARK(BM_Libyuv_MirrorPlane)->Apply(PeerSizes);
#endif

// ---- Ours against the peer, interleaved ----

// Our build at the machine's own level.
bool EnterNative(benchmark::State& state) {
  const int32_t level = z::testing::NativeLevel();
  z::testing::ForceLevel(level);
  state.SetLabel("level " + std::to_string(level));
  return true;
}

void BM_Versus_Copy_8u_memcpy(benchmark::State& state) {
  EnterNative(state);
  Frame f(state);
  const int sets = FrameSets(f.cold, 2 * f.pixels());
  Frames s(f.pixels(), 1, sets), d(f.pixels(), 2, sets);
  const auto copy = kCopy8[z::vexa_own_cpuIndex.load()];
  Versus(
      state, sets,
      [&](int i) {
        copy(s.ours(i), f.w, d.ours(i), f.w, {f.w, f.h});
      },
      [&](int i) { std::memcpy(d.peer(i), s.peer(i), f.pixels()); });
}
void BM_Versus_Copy_16u_memcpy(benchmark::State& state) {
  EnterNative(state);
  Frame f(state);
  const int sets = FrameSets(f.cold, 4 * f.pixels());
  Frames s(2 * f.pixels(), 1, sets), d(2 * f.pixels(), 2, sets);
  const auto copy = kCopy16[z::vexa_own_cpuIndex.load()];
  Versus(
      state, sets,
      [&](int i) {
        copy(reinterpret_cast<uint16_t*>(s.ours(i)), 2 * f.w,
             reinterpret_cast<uint16_t*>(d.ours(i)), 2 * f.w, {f.w, f.h});
      },
      [&](int i) { std::memcpy(d.peer(i), s.peer(i), 2 * f.pixels()); });
}
void BM_Versus_Set_8u_memset(benchmark::State& state) {
  EnterNative(state);
  Frame f(state);
  const int sets = FrameSets(f.cold, f.pixels());
  Frames d(f.pixels(), 2, sets);
  const auto set = kSet8[z::vexa_own_cpuIndex.load()];
  Versus(
      state, sets,
      [&](int i) {
        set(0x5A, d.ours(i), f.w, {f.w, f.h});
      },
      [&](int i) { std::memset(d.peer(i), 0x5A, f.pixels()); });
}
void BM_Versus_Set_16u_memset(benchmark::State& state) {
  EnterNative(state);
  Frame f(state);
  const int sets = FrameSets(f.cold, 2 * f.pixels());
  Frames d(2 * f.pixels(), 2, sets);
  const auto set = kSet16[z::vexa_own_cpuIndex.load()];
  Versus(
      state, sets,
      [&](int i) {
        set(0x1234, reinterpret_cast<uint16_t*>(d.ours(i)), 2 * f.w, {f.w, f.h});
      },
      [&](int i) { std::memset(d.peer(i), 0x5A, 2 * f.pixels()); });
}
#ifdef HAVE_LIBYUV
void BM_Versus_Mirror_8u_MirrorPlane(benchmark::State& state) {
  EnterNative(state);
  Frame f(state);
  const int sets = FrameSets(f.cold, 2 * f.pixels());
  Frames s(f.pixels(), 5, sets), d(f.pixels(), 6, sets);
  Versus(
      state, sets,
      [&](int i) {
        z::vexaiMirror_8u_C1R(s.ours(i), f.w, d.ours(i), f.w, {f.w, f.h}, 1);
      },
      [&](int i) { libyuv::MirrorPlane(s.peer(i), f.w, d.peer(i), f.w, f.w, f.h); });
}
// The same mirror with its streaming threshold lifted, never the product's path: called on bands
// of rows whose traffic stays within the 1 MiB it streams above, so every row is reversed with
// ordinary stores, as MirrorPlane's are.
void BM_Versus_Mirror_8u_NoStreaming_MirrorPlane(benchmark::State& state) {
  EnterNative(state);
  Frame f(state);
  const int sets = FrameSets(f.cold, 2 * f.pixels());
  Frames s(f.pixels(), 5, sets), d(f.pixels(), 6, sets);
  const int band = std::max(1, (1 << 20) / (2 * f.w));
  Versus(
      state, sets,
      [&](int i) {
        for (int y = 0; y < f.h; y += band) {
          const ptrdiff_t at = static_cast<ptrdiff_t>(y) * f.w;
          z::vexaiMirror_8u_C1R(s.ours(i) + at, f.w, d.ours(i) + at, f.w,
                                {f.w, std::min(band, f.h - y)}, 1);
        }
      },
      [&](int i) { libyuv::MirrorPlane(s.peer(i), f.w, d.peer(i), f.w, f.w, f.h); });
}
template <bool Bgr>
void BM_Versus_YUY2(benchmark::State& state) {
  EnterNative(state);
  Frame f(state);
  const int sets = FrameSets(f.cold, 6 * f.pixels());
  Frames s(2 * f.pixels(), 3, sets), d(4 * f.pixels(), 4, sets);
  Versus(
      state, sets,
      [&](int i) {
        if constexpr (Bgr)
          z::vexaiYUY2ToBGRA_8u_C2C4R(s.ours(i), 2 * f.w, d.ours(i), 4 * f.w, {f.w, f.h}, 255);
        else
          z::vexaiYUY2ToRGBA_8u_C2C4R(s.ours(i), 2 * f.w, d.ours(i), 4 * f.w, {f.w, f.h}, 255);
      },
      [&](int i) { libyuv::YUY2ToARGB(s.peer(i), 2 * f.w, d.peer(i), 4 * f.w, f.w, f.h); });
}

// Benchmark-only, not a conversion: the four-channel row loop cut down to the 21 vector operations
// per 16 pixels that every bit-exact AVX2 form of the 12-bit formulas is counted to need, on top of
// its loads and stores:
// - 1 to bring the pixels of each 32-byte store into one register's two lanes (two-source byte
//   operations stay in their 128-bit lane);
// - 2 to take luma and chroma apart (each source lane holds a luma and a chroma byte, and an exact
//   product needs one of them alone);
// - 3 multiplies (48 separately floored products, 16 per multiply);
// - 3 to move each pair's chroma terms into both of its pixels' lanes, one per channel (one move
//   shared by B and R leaves them in alternating lanes; no single byte operation per store then
//   puts the pixels in order, so the move saved is spent there);
// - 4 sums (B and R take one pair term per pixel, G two: 64 additions, 16 per add);
// - 1 for the offsets (a product of unsigned bytes carries none, and the form's offsets run to
//   thousands);
// - 3 floor divisions by 8, 2 clamping packs (64 bytes with alpha) and 2 byte interleaves, one per
//   32-byte store.
// The offset is added once, not per channel, and the bytes are not in pixel order: the loop does
// less than a conversion must. Its ratio to YUY2ToARGB is the least a conversion can reach here.
[[gnu::noinline, gnu::target("avx2")]] void LeastYuy2Work(const uint8_t* s, uint8_t* d, int px) {
  const __m256i alpha = _mm256_set1_epi16(255);
  const __m256i even = _mm256_setr_epi8(0, 1, 0, 1, 4, 5, 4, 5, 8, 9, 8, 9, 12, 13, 12, 13, 0, 1, 0,
                                        1, 4, 5, 4, 5, 8, 9, 8, 9, 12, 13, 12, 13);
  const __m256i odd = _mm256_setr_epi8(2, 3, 2, 3, 6, 7, 6, 7, 10, 11, 10, 11, 14, 15, 14, 15, 2, 3,
                                       2, 3, 6, 7, 6, 7, 10, 11, 10, 11, 14, 15, 14, 15);
  for (int x = 0; x + 16 <= px; x += 16) {
    const uint8_t* p = s + 2 * x;
    const __m256i in = _mm256_blend_epi32(
        _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)),
        _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 8))),
        0x3C);
    const __m256i sy =
        _mm256_add_epi16(_mm256_mulhi_epu16(_mm256_slli_epi16(in, 8), _mm256_set1_epi16(2384)),
                         _mm256_set1_epi16(1085));
    const __m256i uv = _mm256_and_si256(in, _mm256_set1_epi16(static_cast<int16_t>(0xFF00)));
    const __m256i br = _mm256_mulhi_epu16(uv, _mm256_set1_epi32((6537 << 16) | 4131));
    const __m256i g = _mm256_mulhi_epu16(uv, _mm256_set1_epi32((1665 << 16) | 803));
    const __m256i b = _mm256_srai_epi16(_mm256_add_epi16(sy, _mm256_shuffle_epi8(br, even)), 3);
    const __m256i r = _mm256_srai_epi16(_mm256_add_epi16(sy, _mm256_shuffle_epi8(br, odd)), 3);
    const __m256i gv = _mm256_srai_epi16(
        _mm256_sub_epi16(_mm256_sub_epi16(sy, g), _mm256_shuffle_epi8(g, even)), 3);
    const __m256i rb = _mm256_packus_epi16(r, b), ga = _mm256_packus_epi16(gv, alpha);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + 4 * x), _mm256_unpacklo_epi8(rb, ga));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + 4 * x + 32), _mm256_unpackhi_epi8(rb, ga));
  }
}
void BM_Versus_LeastYuy2Work_YUY2ToARGB(benchmark::State& state) {
  if (z::testing::NativeLevel() < z::vexaLevelAvx2) {
    state.SkipWithError("no AVX2 on this machine");
    return;
  }
  Frame f(state);
  const int sets = FrameSets(f.cold, 6 * f.pixels());
  Frames s(2 * f.pixels(), 3, sets), d(4 * f.pixels(), 4, sets);
  Versus(
      state, sets,
      [&](int i) { LeastYuy2Work(s.ours(i), d.ours(i), static_cast<int>(f.pixels())); },
      [&](int i) { libyuv::YUY2ToARGB(s.peer(i), 2 * f.w, d.peer(i), 4 * f.w, f.w, f.h); });
}
#endif

void VersusSizes(benchmark::internal::Benchmark* b) {
  // Argument 0: warm (0) or cold (1).
  for (int cold : {0, 1}) b->Args({cold, 640, 480})->Args({cold, 1920, 1080});
  b->UseManualTime()->MinTime(0.5);
}
BENCHMARK(BM_Versus_Copy_8u_memcpy)->Apply(VersusSizes);
BENCHMARK(BM_Versus_Copy_16u_memcpy)->Apply(VersusSizes);
BENCHMARK(BM_Versus_Set_8u_memset)->Apply(VersusSizes);
BENCHMARK(BM_Versus_Set_16u_memset)->Apply(VersusSizes);

// What the stores decide, never part of the product: the level-6 copy and fill of a packed frame
// with the non-temporal decision moved. On a processor whose largest cache the copy's descriptor
// lookup and the fill's cache query do not give (another maker's), both always store ordinarily;
// here the frame goes to the level's row kernel as one row, with streaming stores forced
// (`Streaming`) or ordinary vector stores (`Ordinary`, the copy's loop without its string move).
template <int32_t nonTemporal>
void BM_Versus_CopyRow_8u_memcpy(benchmark::State& state) {
  if (z::testing::NativeLevel() < 6) {
    state.SkipWithError("needs level 6");
    return;
  }
  Frame f(state);
  const int sets = FrameSets(f.cold, 2 * f.pixels());
  Frames s(f.pixels(), 1, sets), d(f.pixels(), 2, sets);
  const auto n = static_cast<int32_t>(f.pixels());
  Versus(
      state, sets, [&](int i) { z::vexa_own_CopyRow8u_avx2(s.ours(i), d.ours(i), n, nonTemporal); },
      [&](int i) { std::memcpy(d.peer(i), s.peer(i), f.pixels()); });
}
BENCHMARK_TEMPLATE(BM_Versus_CopyRow_8u_memcpy, 1)
    ->Name("BM_Versus_Copy_8u_Streaming_memcpy")
    ->Apply(VersusSizes);
BENCHMARK_TEMPLATE(BM_Versus_CopyRow_8u_memcpy, 0)
    ->Name("BM_Versus_Copy_8u_Ordinary_memcpy")
    ->Apply(VersusSizes);
template <int32_t nonTemporal>
void BM_Versus_SetRow_8u_memset(benchmark::State& state) {
  if (z::testing::NativeLevel() < 6) {
    state.SkipWithError("needs level 6");
    return;
  }
  Frame f(state);
  const int sets = FrameSets(f.cold, f.pixels());
  Frames d(f.pixels(), 2, sets);
  uint8_t pattern[16];
  std::memset(pattern, 0x5A, sizeof pattern);
  const auto n = static_cast<int32_t>(f.pixels());
  Versus(
      state, sets, [&](int i) { z::vexa_own_SetRow8u_avx2(pattern, d.ours(i), n, nonTemporal); },
      [&](int i) { std::memset(d.peer(i), 0x5A, f.pixels()); });
}
BENCHMARK_TEMPLATE(BM_Versus_SetRow_8u_memset, 1)
    ->Name("BM_Versus_Set_8u_Streaming_memset")
    ->Apply(VersusSizes);
#ifdef HAVE_LIBYUV
BENCHMARK(BM_Versus_Mirror_8u_MirrorPlane)->Apply(VersusSizes);
BENCHMARK(BM_Versus_Mirror_8u_NoStreaming_MirrorPlane)->Apply(VersusSizes);
BENCHMARK_TEMPLATE(BM_Versus_YUY2, true)
    ->Name("BM_Versus_YUY2ToBGRA_YUY2ToARGB")
    ->Apply(VersusSizes);
BENCHMARK_TEMPLATE(BM_Versus_YUY2, false)
    ->Name("BM_Versus_YUY2ToRGBA_YUY2ToARGB")
    ->Apply(VersusSizes);
BENCHMARK(BM_Versus_LeastYuy2Work_YUY2ToARGB)->Apply(VersusSizes);
#endif

void Memsizes(benchmark::internal::Benchmark* b) {
  for (int p : {1, 2}) {
    b->Args({p, 640, 480});
    b->Args({p, 1920, 1080});
  }
}

BENCHMARK(BM_Memcpy)->Apply(Memsizes);
BENCHMARK(BM_Copy_8u)->Apply([](auto* b) { Sizes(b); });
BENCHMARK(BM_Copy_16u)->Apply([](auto* b) { Sizes(b); });
BENCHMARK(BM_Memset)->Apply(Memsizes);
BENCHMARK(BM_Set_8u)->Apply([](auto* b) { Sizes(b); });
BENCHMARK(BM_Set_16u)->Apply([](auto* b) { Sizes(b); });
BENCHMARK_TEMPLATE(BM_YUY2, 4, true)->Name("BM_YUY2ToBGRA")->Apply([](auto* b) { Sizes(b); });
BENCHMARK_TEMPLATE(BM_YUY2, 4, false)->Name("BM_YUY2ToRGBA")->Apply([](auto* b) { Sizes(b); });
BENCHMARK_TEMPLATE(BM_YUY2, 3, true)->Name("BM_YUY2ToBGR")->Apply([](auto* b) { Sizes(b); });
BENCHMARK_TEMPLATE(BM_YUY2, 3, false)->Name("BM_YUY2ToRGB")->Apply([](auto* b) { Sizes(b); });
BENCHMARK_TEMPLATE(BM_Mirror, uint8_t)->Name("BM_Mirror_8u")->Apply([](auto* b) { Sizes(b); });
BENCHMARK_TEMPLATE(BM_Mirror, uint16_t)->Name("BM_Mirror_16u")->Apply([](auto* b) { Sizes(b); });
BENCHMARK_TEMPLATE(BM_Mirror, int32_t)->Name("BM_Mirror_32s")->Apply([](auto* b) { Sizes(b); });
BENCHMARK_TEMPLATE(BM_AddC, uint8_t)->Name("BM_AddC_8u")->Apply([](auto* b) { Sizes(b); });
BENCHMARK_TEMPLATE(BM_AddC, uint16_t)->Name("BM_AddC_16u")->Apply([](auto* b) { Sizes(b); });
BENCHMARK_TEMPLATE(BM_AbsDiff, uint8_t)->Name("BM_AbsDiff_8u")->Apply([](auto* b) { Sizes(b); });
BENCHMARK_TEMPLATE(BM_AbsDiff, uint16_t)->Name("BM_AbsDiff_16u")->Apply([](auto* b) { Sizes(b); });
BENCHMARK(BM_SplitZI)->Apply([](auto* b) { Sizes(b); });

}  // namespace
