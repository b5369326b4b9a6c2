// The 64-byte rows of the provider's level-7 image functions on any processor: the very sources
// the level-7 object compiles (primitives/provider/image/*_avx512.h), their AVX-512 intrinsics
// carried out by SIMDe's portable forms (and, for the few SIMDe 0.7 lacks, by the plain lane
// loops below), against the scalar rules over widths around every step, head and threshold and
// destinations at every offset of a 64-byte line. The rows run natively only where the processor
// has AVX-512F (the level sweeps of the other tests); this checks their bytes everywhere else,
// and that they neither read nor write outside the row: each row ends right before a guard page,
// and the bytes around the destination row must stay as they were.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "tests/primitives/prims_support.h"

// SIMDe (libsimde-dev, installed by scripts/setup.sh) is required: without it these cases would
// not run at all on a machine without AVX-512, which is where they matter.
#define SIMDE_ENABLE_NATIVE_ALIASES
#include <simde/x86/avx512.h>

namespace {

using __mmask16 = simde__mmask16;

// --- The AVX-512F forms SIMDe 0.7 lacks, lane by lane; masked lanes read and write nothing. ---
inline bool Lane(simde__mmask16 k, int i) { return ((k >> i) & 1) != 0; }

inline simde__m512 _mm512_maskz_loadu_ps(simde__mmask16 k, const void* p) {
  float v[16] = {};
  for (int i = 0; i < 16; ++i)
    if (Lane(k, i)) std::memcpy(&v[i], static_cast<const uint8_t*>(p) + 4 * i, 4);
  return simde_mm512_loadu_ps(v);
}
inline void _mm512_mask_storeu_ps(void* p, simde__mmask16 k, simde__m512 a) {
  float v[16];
  simde_mm512_storeu_ps(v, a);
  for (int i = 0; i < 16; ++i)
    if (Lane(k, i)) std::memcpy(static_cast<uint8_t*>(p) + 4 * i, &v[i], 4);
}
inline simde__m512i _mm512_maskz_cvtepu8_epi32(simde__mmask16 k, simde__m128i a) {
  uint8_t b[16];
  simde_mm_storeu_si128(reinterpret_cast<simde__m128i*>(b), a);
  int32_t v[16];
  for (int i = 0; i < 16; ++i) v[i] = Lane(k, i) ? b[i] : 0;
  return simde_mm512_loadu_si512(v);
}
inline simde__m512i _mm512_maskz_cvtepu16_epi32(simde__mmask16 k, simde__m256i a) {
  uint16_t h[16];
  simde_mm256_storeu_si256(reinterpret_cast<simde__m256i*>(h), a);
  int32_t v[16];
  for (int i = 0; i < 16; ++i) v[i] = Lane(k, i) ? h[i] : 0;
  return simde_mm512_loadu_si512(v);
}
inline simde__m512 _mm512_maskz_cvtepi32_ps(simde__mmask16 k, simde__m512i a) {
  int32_t w[16];
  simde_mm512_storeu_si512(w, a);
  float v[16];
  for (int i = 0; i < 16; ++i) v[i] = Lane(k, i) ? static_cast<float>(w[i]) : 0.0f;
  return simde_mm512_loadu_ps(v);
}
inline void _mm512_mask_cvtepi32_storeu_epi16(void* p, simde__mmask16 k, simde__m512i a) {
  int32_t w[16];
  simde_mm512_storeu_si512(w, a);
  for (int i = 0; i < 16; ++i)
    if (Lane(k, i)) {
      const uint16_t h = static_cast<uint16_t>(w[i]);
      std::memcpy(static_cast<uint8_t*>(p) + 2 * i, &h, 2);
    }
}
// Streaming stores fault on an address off a 64-byte boundary; the emulation says so.
inline void _mm512_stream_si512(void* p, simde__m512i a) {
  EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 64, 0u) << "streaming store off a 64-byte boundary";
  simde_mm512_storeu_si512(p, a);
}
inline void _mm512_stream_ps(void* p, simde__m512 a) {
  EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 64, 0u) << "streaming store off a 64-byte boundary";
  simde_mm512_storeu_ps(p, a);
}

namespace level7 {
#include "primitives/provider/image/convert_rows_avx512.h"
#include "primitives/provider/image/mulc_row_avx512.h"
}  // namespace level7

// Widths around the rows' steps (16, 32, 64 pixels), their masked parts and their thresholds.
const std::vector<int64_t>& Widths() {
  static const std::vector<int64_t> w = [] {
    std::vector<int64_t> v;
    for (int64_t n = 1; n <= 70; ++n) v.push_back(n);
    for (int64_t n : {95,  96,  97,  127, 128, 129,  215,  216,  217,  218,
                      300, 607, 608, 609, 610, 1183, 1184, 1185, 1186, 2049})
      v.push_back(n);
    return v;
  }();
  return w;
}

// One row of `n` destination elements of `dstElem` bytes from `n` source elements of `srcElem`
// bytes: source at the end of its buffer (any read past it faults), destination `offset` bytes
// past a 64-byte boundary with guard bytes around; `row` runs the emulated row, `want` gives
// destination element i from source element i.
template <typename Row, typename Want>
void CheckRow(int srcElem, int dstElem, int64_t n, int offset, Row row, Want want,
              const std::string& what) {
  primstest::GuardedBuffer sb(static_cast<size_t>(n * srcElem));
  sb.Fill(static_cast<uint32_t>(n * 31 + offset));
  uint8_t* src = sb.end() - n * srcElem;
  if (srcElem == 4)  // no NaN floats: which operand's payload a NaN product keeps is not ours
    for (int64_t i = 0; i < n; ++i) src[4 * i + 3] &= src[4 * i + 2] & 0x80 ? 0xBF : 0xFF;
  std::vector<uint8_t> db(static_cast<size_t>(n * dstElem + 256));
  std::memset(db.data(), 0xA5, db.size());
  const uintptr_t base = (reinterpret_cast<uintptr_t>(db.data()) + 63) & ~uintptr_t{63};
  uint8_t* dst = reinterpret_cast<uint8_t*>(base + 64 + offset);
  std::vector<uint8_t> expect(db);
  uint8_t* e = expect.data() + (dst - db.data());
  for (int64_t i = 0; i < n; ++i) want(src + i * srcElem, e + i * dstElem);
  row(src, dst, n);
  ASSERT_EQ(std::memcmp(db.data(), expect.data(), db.size()), 0)
      << what << " n " << n << " destination offset " << offset;
}

TEST(ImageRowsLevel7Emulated, MultiplyMatchesTheScalarProduct) {
  for (float value : {1.0f, -2.5f, 0.0f, 3.0e38f})
    for (int64_t n : Widths())
      for (int offset : {0, 4, 8, 12, 60, 1, 2, 3, 33}) {
        CheckRow(
            4, 4, n, offset,
            [value](const uint8_t* s, uint8_t* d, int64_t k) {
              level7::MulCRow32f(reinterpret_cast<const float*>(s), value,
                                 reinterpret_cast<float*>(d), k);
            },
            [value](const uint8_t* s, uint8_t* d) {
              float x;
              std::memcpy(&x, s, 4);
              x = x * value;
              std::memcpy(d, &x, 4);
            },
            "multiply by " + std::to_string(value));
        if (HasFatalFailure()) return;
      }
}

TEST(ImageRowsLevel7Emulated, WidenAndFloatRowsMatchTheScalarRule) {
  for (bool nt : {false, true})
    for (int64_t n : Widths())
      for (int offset : {0, 2, 4, 30, 32, 62, 1, 3, 61}) {
        CheckRow(
            1, 2, n, offset,
            [nt](const uint8_t* s, uint8_t* d, int64_t k) {
              level7::WidenRow(s, reinterpret_cast<uint16_t*>(d), k, nt);
            },
            [](const uint8_t* s, uint8_t* d) {
              const uint16_t v = *s;
              std::memcpy(d, &v, 2);
            },
            nt ? "streamed widening" : "widening");
        if (HasFatalFailure()) return;
        CheckRow(
            2, 4, n, offset,
            [nt](const uint8_t* s, uint8_t* d, int64_t k) {
              level7::FloatRow(reinterpret_cast<const uint16_t*>(s), reinterpret_cast<float*>(d), k,
                               nt);
            },
            [](const uint8_t* s, uint8_t* d) {
              uint16_t v;
              std::memcpy(&v, s, 2);
              const float f = v;
              std::memcpy(d, &f, 4);
            },
            nt ? "streamed float conversion" : "float conversion");
        if (HasFatalFailure()) return;
      }
}

}  // namespace
