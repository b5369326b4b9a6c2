// The image conversion set at levels 1, 2, 4 and 5: the value rules as tables (limits, saturation,
// rounding in the default mode and in the caller's, NaN and infinities), and every member against
// a plain loop over runs of random bits (NaNs of every payload among the floats) around the block
// size at every misalignment, with and without non-temporal stores, element 3 of AC4 pixels kept
// also under a NaN source.
#include <gtest/gtest.h>
#include <xmmintrin.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <random>
#include <type_traits>

#include "primitives/provider/image_kernels/conversion_set.h"
#include "tests/primitives/provider/image_kernels_support.h"

namespace {

using namespace vexa::provider;
using ik_test::Shape;

// A quiet NaN. The negated form in the tables differs in the sign bit alone and must convert
// alike.
const float kNaN = std::numeric_limits<float>::quiet_NaN();
const float kInf = std::numeric_limits<float>::infinity();

// The expected value, written from the rules: integers limited to the destination's range, floats
// limited first (NaN to the upper limit) and then rounded to nearest even.
template <typename S, typename D>
D Expected(S v) {
  // The sources converted to float are 8- or 16-bit integers, which a float's 24-bit significand
  // holds exactly, so no rounding enters here.
  if constexpr (std::is_same_v<D, float>) {
    return static_cast<float>(v);
  } else if constexpr (std::is_same_v<S, float>) {
    const double lo = std::numeric_limits<D>::min(), hi = std::numeric_limits<D>::max();
    // NaN needs its own test, because `fmax` returns the other operand when one is NaN and would
    // yield the lower limit. Working in double keeps the limits exact. `nearbyint` follows the
    // current rounding mode, which is nearest even by default: 2.5 gives 2 and 3.5 gives 4.
    const double x = std::isnan(v) ? hi : std::fmin(std::fmax(double{v}, lo), hi);
    return static_cast<D>(std::nearbyint(x));
  } else {
    // 64 bits hold every source and limit without wrapping, so -200 to int8_t gives -128 and 70000
    // to uint8_t gives 255.
    const int64_t lo = std::numeric_limits<D>::min(), hi = std::numeric_limits<D>::max();
    const int64_t x = v;
    return static_cast<D>(x < lo ? lo : x > hi ? hi : x);
  }
}

// A conversion with its types erased to bytes, so that kernels of different signatures fit in one
// list. Counts passed to `run`, `ref` and `fill` are elements, while the two sizes are bytes per
// element. `ac4` marks kernels that leave every fourth element alone, and `takesFlag` those whose
// fourth argument has a meaning.
struct Conv {
  std::string name;
  int level;
  int srcSize, dstSize;
  bool ac4;
  bool takesFlag;
  std::function<void(const uint8_t*, uint8_t*, uint32_t, uint32_t)> run;
  std::function<void(const uint8_t*, uint8_t*, uint32_t)> ref;  // the run's expected bytes
  std::function<void(uint8_t*, uint32_t, uint32_t)> fill;       // source values
};

// Reads through `memcpy` because the misaligned cases put elements at addresses that don't suit T,
// where a plain dereference would be undefined.
template <typename T>
T Get(const uint8_t* p, size_t i) {
  T v;
  std::memcpy(&v, p + i * sizeof(T), sizeof(T));
  return v;
}
template <typename T>
void Put(uint8_t* p, size_t i, T v) {
  std::memcpy(p + i * sizeof(T), &v, sizeof(T));
}

// Source values chosen to land near the limits and on ties, which random bits seldom do. The AC4
// test uses them through `Conv::fill`.
template <typename S>
void FillValues(uint8_t* p, uint32_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  for (uint32_t i = 0; i < n; ++i) {
    S v;
    if constexpr (std::is_same_v<S, float>) {
      const float specials[] = {kNaN,  kInf,   -kInf,    0.5f,    2.5f,
                                -2.5f, 254.5f, 65535.4f, -128.5f, 1e10f};
      // About one value in four is a special. The others are halves from -35000 to 34999.5, so
      // many are ties and both int16_t limits are passed. The uint16_t upper limit is reached
      // through the specials alone.
      v = (rng() % 4 == 0)
              ? specials[rng() % 10]
              : static_cast<float>(static_cast<int32_t>(rng() % 140000) - 70000) / 2.0f;
    } else {
      // Keeps the low bits of the draw, so 8- and 16-bit sources cover their whole range, negative
      // values included.
      v = static_cast<S>(rng());
    }
    Put(p, i, v);
  }
}

// Wraps a typed kernel and derives its reference and filler from the same S and D, so the expected
// values can't be of other types than the kernel's.
template <typename S, typename D>
Conv Make(const char* name, int level, bool ac4,
          std::function<void(const S*, D*, uint32_t, uint32_t)> fn, bool takesFlag) {
  Conv c{name, level, int(sizeof(S)), int(sizeof(D)), ac4, takesFlag, nullptr, nullptr, nullptr};
  // The kernel is captured by value, because the `Conv` outlives this call.
  c.run = [fn](const uint8_t* s, uint8_t* d, uint32_t n, uint32_t nt) {
    fn(reinterpret_cast<const S*>(s), reinterpret_cast<D*>(d), n, nt);
  };
  c.ref = [ac4](const uint8_t* s, uint8_t* d, uint32_t n) {
    // i counts elements, not pixels: for AC4, indexes 3, 7, 11 and so on are skipped and keep the
    // destination's bytes. Counts must be multiples of four there for the last pixel to be whole.
    for (uint32_t i = 0; i < n; ++i)
      if (!ac4 || i % 4 != 3) Put(d, i, Expected<S, D>(Get<S>(s, i)));
  };
  c.fill = [](uint8_t* p, uint32_t n, uint32_t seed) { FillValues<S>(p, n, seed); };
  return c;
}

// Adapts a kernel without the flag by dropping the fourth argument. S and D are deduced from the
// function pointer, so a table entry needs no types.
template <typename S, typename D>
Conv Plain(const char* name, int level, bool ac4, void (*fn)(const S*, D*, uint32_t)) {
  return Make<S, D>(
      name, level, ac4, [fn](const S* s, D* d, uint32_t n, uint32_t) { fn(s, d, n); }, false);
}
// The flag is passed on to the kernel, and the member tests run such an entry with 0 and with 1.
// No entry of this kind is AC4.
template <typename S, typename D>
Conv Flagged(const char* name, int level, void (*fn)(const S*, D*, uint32_t, uint32_t)) {
  return Make<S, D>(name, level, false, fn, true);
}

#define P(fam, sfx, lv, ac4) Plain(#fam "_" #sfx, lv, ac4, vexa_own_##fam##_##sfx)
#define F(fam, sfx, lv) Flagged(#fam "_" #sfx, lv, vexa_own_##fam##_##sfx)
// The conversions present at all four tested levels. `F` marks the widening ones that take the
// flag, `P` the rest, and the last argument of `P` must be true exactly for the AC4 names.
#define COMMON(sfx, lv)                                                                          \
  P(Convert32s8sC1, sfx, lv, false), P(Convert32s8sAC4, sfx, lv, true),                          \
      F(Convert8s32sC1, sfx, lv), P(Convert8s32sAC4, sfx, lv, true),                             \
      P(Convert32s8uC1, sfx, lv, false), P(Convert32s8uAC4, sfx, lv, true),                      \
      F(Convert8u32sC1, sfx, lv), P(Convert32f16uAC4, sfx, lv, true),                            \
      P(Convert16u32fAC4, sfx, lv, true), P(Convert32f8sC1, sfx, lv, false),                     \
      P(Convert32f8sAC4, sfx, lv, true), F(Convert8s32fC1, sfx, lv),                             \
      P(Convert8s32fAC4, sfx, lv, true), P(Convert32f16sC1, sfx, lv, false),                     \
      P(Convert32f16sAC4, sfx, lv, true), F(Convert16s32fC1, sfx, lv),                           \
      P(Convert16s32fAC4, sfx, lv, true), P(Convert32f8uAC4, sfx, lv, true),                     \
      F(Convert8u32fC1, sfx, lv), P(Convert8u32fAC4, sfx, lv, true), F(Convert8u16sC1, sfx, lv), \
      P(Convert16s8uC1, sfx, lv, false)
// Float to unsigned C1 conversions, which have entries at levels 1, 2 and 4 but none at 5. The
// value rules leave level 5 out for the same two.
#define NOT_AVX(sfx, lv) P(Convert32f16uC1, sfx, lv, false), P(Convert32f8uC1, sfx, lv, false)

// Built on the first call and shared by both tests that walk the members, which get a reference to
// the same list.
const std::vector<Conv>& Members() {
  static const std::vector<Conv> v = {
      COMMON(sse3, 1),
      COMMON(ssse3, 2),
      COMMON(sse41, 4),
      COMMON(avx, 5),
      NOT_AVX(sse3, 1),
      NOT_AVX(ssse3, 2),
      NOT_AVX(sse41, 4),
      P(Convert8u32sAC4, sse3, 1, true),
      P(Convert8u32sAC4, ssse3, 2, true),
  };
  return v;
}

template <typename S, typename D>
struct Row {
  S in;
  D out;
};

// Puts each value at two places in a run of zeros and compares just those two results. With 40
// elements there are two blocks of 16 and 8 left over: index 21 is the sixth element of the second
// block, and index 37 lies among the last 8.
template <typename S, typename D, typename Fn>
void CheckTable(const char* what, Fn fn, std::initializer_list<Row<S, D>> rows) {
  for (const auto& r : rows) {
    // Once in the single-element tail and once inside a block of 16.
    std::vector<S> in(40, S{});
    in[37] = r.in;
    in[21] = r.in;
    std::vector<D> out(40);
    fn(in.data(), out.data(), 40u);
    // The input is printed as a double, since an 8-bit value would otherwise appear as a
    // character.
    EXPECT_EQ(out[37], r.out) << what << " of " << double(r.in) << " in the tail";
    EXPECT_EQ(out[21], r.out) << what << " of " << double(r.in) << " in a block";
  }
}

TEST(ImageKernelsConversionSet, ValueRules) {
  const int levels[] = {1, 2, 4, 5};
  for (int lv : levels) {
    if (!ik_test::Runs(lv)) continue;
    SCOPED_TRACE(lv);
    // Selects a level's kernel at run time. All four arguments must have one function type, or the
    // conditional has no common type and doesn't compile.
    auto pick = [lv](auto a, auto b, auto c, auto d) {
      return lv == 1 ? a : lv == 2 ? b : lv == 4 ? c : d;
    };
    if (lv != 5) {
      // The sse41 kernel is repeated only to fill the fourth slot, which can't be chosen because
      // level 5 is excluded here.
      auto f8u = pick(vexa_own_Convert32f8uC1_sse3, vexa_own_Convert32f8uC1_ssse3,
                      vexa_own_Convert32f8uC1_sse41, vexa_own_Convert32f8uC1_sse41);
      // 0.5, 1.5 and 2.5 must give 0, 2 and 2, which tells nearest even from rounding halves up
      // (1, 2, 3). NaN goes to 255 with either sign.
      CheckTable<float, uint8_t>("32f8u", f8u,
                                 {{0.5f, 0},
                                  {1.5f, 2},
                                  {2.5f, 2},
                                  {254.5f, 254},
                                  {-0.7f, 0},
                                  {300.0f, 255},
                                  {kNaN, 255},
                                  {-kNaN, 255},
                                  {-kInf, 0},
                                  {kInf, 255},
                                  {255.4f, 255}});
      auto f16u = pick(vexa_own_Convert32f16uC1_sse3, vexa_own_Convert32f16uC1_ssse3,
                       vexa_own_Convert32f16uC1_sse41, vexa_own_Convert32f16uC1_sse41);
      // 32768.5 and 40000 lie above the int16_t range but inside the destination's. Narrowing them
      // with signed saturation would give 32767 for both.
      CheckTable<float, uint16_t>("32f16u", f16u,
                                  {{65535.4f, 65535},
                                   {70000.0f, 65535},
                                   {-1.0f, 0},
                                   {32768.5f, 32768},
                                   {40000.0f, 40000},
                                   {kNaN, 65535},
                                   {-kInf, 0},
                                   {0.5f, 0}});
    }
    auto f8s = pick(vexa_own_Convert32f8sC1_sse3, vexa_own_Convert32f8sC1_ssse3,
                    vexa_own_Convert32f8sC1_sse41, vexa_own_Convert32f8sC1_avx);
    // -128.5 and 127.5 lie beyond the limits and are brought to -128 and 127 before rounding,
    // while -2.5 and 3.5 are ties inside the range.
    CheckTable<float, int8_t>(
        "32f8s", f8s,
        {{-128.5f, -128}, {127.5f, 127}, {-2.5f, -2}, {3.5f, 4}, {kNaN, 127}, {-kInf, -128}});
    auto f16s = pick(vexa_own_Convert32f16sC1_sse3, vexa_own_Convert32f16sC1_ssse3,
                     vexa_own_Convert32f16sC1_sse41, vexa_own_Convert32f16sC1_avx);
    CheckTable<float, int16_t>(
        "32f16s", f16s,
        {{40000.0f, 32767}, {-40000.0f, -32768}, {kNaN, 32767}, {-0.5f, 0}, {-1.5f, -2}});
    auto s8s = pick(vexa_own_Convert32s8sC1_sse3, vexa_own_Convert32s8sC1_ssse3,
                    vexa_own_Convert32s8sC1_sse41, vexa_own_Convert32s8sC1_avx);
    // The extreme int32_t values check that limiting works over the whole source range. Taking the
    // low byte would turn 2147483647 into -1.
    CheckTable<int32_t, int8_t>(
        "32s8s", s8s,
        {{-200, -128}, {2147483647, 127}, {INT32_MIN, -128}, {-128, -128}, {100, 100}});
    auto s8u = pick(vexa_own_Convert32s8uC1_sse3, vexa_own_Convert32s8uC1_ssse3,
                    vexa_own_Convert32s8uC1_sse41, vexa_own_Convert32s8uC1_avx);
    // 70000 also exceeds 16 bits, so a kernel that drops high bits on the way shows: its low byte
    // is 112, not 255.
    CheckTable<int32_t, uint8_t>("32s8u", s8u, {{-5, 0}, {70000, 255}, {255, 255}, {INT32_MIN, 0}});
    auto h8u = pick(vexa_own_Convert16s8uC1_sse3, vexa_own_Convert16s8uC1_ssse3,
                    vexa_own_Convert16s8uC1_sse41, vexa_own_Convert16s8uC1_avx);
    // 300 must saturate to 255, where keeping the low byte would give 44.
    CheckTable<int16_t, uint8_t>("16s8u", h8u, {{-1, 0}, {300, 255}, {-32768, 0}, {200, 200}});
    auto b32 = pick(vexa_own_Convert8s32sC1_sse3, vexa_own_Convert8s32sC1_ssse3,
                    vexa_own_Convert8s32sC1_sse41, vexa_own_Convert8s32sC1_avx);
    // The lambda fixes the flag at 0 to fit the three-argument call in `CheckTable`. The unsigned
    // case below passes 1 instead. -1 and -128 fail if the byte is extended with zeros.
    CheckTable<int8_t, int32_t>("8s32s",
                                [b32](const int8_t* s, int32_t* d, uint32_t n) { b32(s, d, n, 0); },
                                {{-1, -1}, {-128, -128}, {127, 127}});
    auto u32 = pick(vexa_own_Convert8u32sC1_sse3, vexa_own_Convert8u32sC1_ssse3,
                    vexa_own_Convert8u32sC1_sse41, vexa_own_Convert8u32sC1_avx);
    // 0xFF must become 255. Extending it with its sign would give -1.
    CheckTable<uint8_t, int32_t>(
        "8u32s", [u32](const uint8_t* s, int32_t* d, uint32_t n) { u32(s, d, n, 1); },
        {{0xFF, 255}, {0, 0}});
  }
}

// The caller's rounding mode rules, and comes back unchanged.
TEST(ImageKernelsConversionSet, RoundsInTheCallersModeAndLeavesIt) {
  struct Mode {
    uint32_t bits;
    int16_t of27, ofMinus27;
  };
  // The bits are the rounding field of MXCSR: nearest, down, up, toward zero. 2.7 and -2.7
  // together tell all four apart, for example down gives 2 and -3, toward zero 2 and -2.
  const Mode modes[] = {{0x0000, 3, -3}, {0x2000, 2, -3}, {0x4000, 3, -2}, {0x6000, 2, -2}};
  const int levels[] = {1, 2, 4, 5};
  for (int lv : levels) {
    if (!ik_test::Runs(lv)) continue;
    auto fn = lv == 1   ? vexa_own_Convert32f16sC1_sse3
              : lv == 2 ? vexa_own_Convert32f16sC1_ssse3
              : lv == 4 ? vexa_own_Convert32f16sC1_sse41
                        : vexa_own_Convert32f16sC1_avx;
    for (const Mode& m : modes) {
      // Of 20 elements the first 16 can go through a block and the last 4 are left over, so
      // checking index 0 and index 19 covers both ways.
      std::vector<float> in(20, 2.7f);
      in[1] = -2.7f;
      std::vector<int16_t> out(20);
      const uint32_t saved = _mm_getcsr();
      // Clears both rounding bits before setting the new ones, and keeps the rest of the register,
      // the exception masks among them.
      const uint32_t csr = (saved & ~0x6000u) | m.bits;
      _mm_setcsr(csr);
      fn(in.data(), out.data(), 20);
      // Has to be read before the saved value is restored, or a mode changed by the kernel would
      // go unseen. Restoring comes ahead of the checks so that they and later tests run in the
      // original mode.
      const uint32_t after = _mm_getcsr();
      _mm_setcsr(saved);
      // Only the rounding field is compared. Converting 2.7 is inexact and may set a sticky status
      // flag in the same register.
      EXPECT_EQ(after & 0x6000u, m.bits) << "level " << lv;
      EXPECT_EQ(out[0], m.of27) << "level " << lv << " mode " << m.bits;
      EXPECT_EQ(out[1], m.ofMinus27) << "level " << lv << " mode " << m.bits;
      EXPECT_EQ(out[19], m.of27) << "level " << lv << " mode " << m.bits;
    }
  }
}

// Compares each member with its own reference on source bytes supplied by `RunPlanes`.
// `Conv::fill` plays no part here.
TEST(ImageKernelsConversionSet, MembersMatchThePlainLoop) {
  for (const Conv& c : Members()) {
    if (!ik_test::Runs(c.level)) continue;
    uint32_t seed = 1;
    // AC4 counts are multiples of four because n counts channels. The lists hold values just
    // below, at and above 16 and 32, as far as that allows.
    const std::vector<uint32_t> counts =
        c.ac4 ? std::vector<uint32_t>{4, 8, 12, 16, 20, 32, 36, 64, 68, 100}
              : std::vector<uint32_t>{1, 2, 3, 7, 15, 16, 17, 31, 32, 33, 48, 64, 100};
    for (uint32_t n : counts)
      for (int sm = 0; sm < 16; sm += (n == 33 || n == 36) ? 1 : 3)
        for (int dm = 0; dm < 16; dm += (n == 33 || n == 36) ? 1 : 5)
          for (uint32_t nt : c.takesFlag ? std::vector<uint32_t>{0, 1} : std::vector<uint32_t>{0}) {
            // Source and destination planes differ in size when the element sizes do: 33 elements
            // from int32_t to int8_t read 132 bytes and write 33.
            const size_t sb = size_t(n) * c.srcSize, db = size_t(n) * c.dstSize;
            const Shape ss{0, false, sm, sm == 4}, ds{0, false, dm, dm == 10};
            ASSERT_TRUE(ik_test::RunPlanes(
                sb, 1, ss, db, 1, ds, ++seed,
                [&](const uint8_t* s, int32_t, uint8_t* d, int32_t) { c.run(s, d, n, nt); },
                [&](const uint8_t* s, int32_t, uint8_t* d, int32_t) { c.ref(s, d, n); }))
                << c.name << " n " << n << " src mis " << sm << " dst mis " << dm << " nt " << nt;
          }
  }
}

// Element 3 of AC4 pixels keeps its value, whatever it holds in the source (NaN included) and
// whatever path the alignment picks.
TEST(ImageKernelsConversionSet, AC4KeepsElementThreeUnderANaNSource) {
  // Uses plain buffers instead of `RunPlanes`, so that the contents of the skipped source elements
  // can be chosen.
  for (const Conv& c : Members()) {
    if (!c.ac4 || !ik_test::Runs(c.level)) continue;
    for (uint32_t px : {1u, 4u, 5u, 9u})
      for (int dm = 0; dm < 16; ++dm) {
        const uint32_t n = 4 * px;
        // The spare 16 bytes lie behind the counted source elements, and the destination's 32
        // leave room for an offset of up to 15 with more behind the run.
        std::vector<uint8_t> src(size_t(n) * c.srcSize + 16);
        c.fill(src.data(), n, dm + px);
        // Covers int32_t sources too. There the same bits are a large positive integer, which
        // would show up as the upper limit if element 3 were converted and stored.
        if (c.srcSize == 4)
          for (uint32_t i = 3; i < n; i += 4) std::memcpy(src.data() + size_t(i) * 4, &kNaN, 4);
        std::vector<uint8_t> dst(size_t(n) * c.dstSize + 32, 0x5A), want;
        uint8_t* d = dst.data() + dm;
        // Copied before either side runs, so both start from the same 0x5A bytes. Comparing the
        // whole buffers then covers element 3 of every pixel and also the bytes in front of and
        // behind the run.
        want = dst;
        c.ref(src.data(), want.data() + dm, n);
        c.run(src.data(), d, n, 0);
        EXPECT_EQ(dst, want) << c.name << " pixels " << px << " dst mis " << dm;
      }
  }
}

}  // namespace
