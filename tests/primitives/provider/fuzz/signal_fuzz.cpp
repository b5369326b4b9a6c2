// The signal side of the provider copy against its scalar models, at every level the machine
// runs: the input picks a float row (any bit patterns: NaN, infinities, subnormals), a rounding
// mode, a scale factor, the caller's rounding control and the rows' byte offsets for both sample
// conversions; then rates, a length, a bank, a design and a start time for the resampler, whose
// GetSize must agree with the model's size and whose run must give the model's samples and time.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "primitives/provider/signal/convert.h"
#include "primitives/provider/signal/resampler.h"
#include "primitives/provider/testing.h"
#include "tests/primitives/provider/reference_convert.h"
#include "tests/primitives/provider/reference_resampler.h"
#include "tests/support/fuzz/fuzz_support.h"

namespace {

using namespace vexa::provider;

constexpr uint32_t kDefaultCsr = 0x1F80;
constexpr int32_t kMaxRow = 1024;
constexpr int64_t kMaxStateBytes = 2147483646;
constexpr int64_t kMaxFuzzState = 1 << 20;  // larger blocks are sized but not designed
constexpr int64_t kMaxOutputs = 1 << 16;

uint32_t GetCsr() {
  uint32_t v;
  __asm__ volatile("stmxcsr %0" : "=m"(v) : : "memory");
  return v;
}
void SetCsr(uint32_t v) { __asm__ volatile("ldmxcsr %0" : : "m"(v) : "memory"); }

void Conversions(tsfuzz::FuzzInput& in) {
  const int32_t mode = static_cast<int8_t>(in.U8()) % 8;
  const int32_t sf = static_cast<int16_t>(in.U16()) % 260;
  const uint32_t csr = kDefaultCsr | ((in.U8() & 3u) << 13);
  const size_t srcOff = in.U8() % 16, dstOff = in.U8() % 16;
  const auto bytes = in.Block(4 * kMaxRow);
  const int32_t len = static_cast<int32_t>(bytes.size() / 4);
  if (len == 0) return;
  std::vector<float> x(static_cast<size_t>(len));
  std::memcpy(x.data(), bytes.data(), static_cast<size_t>(len) * 4);
  std::vector<int16_t> xi(static_cast<size_t>(len));
  std::memcpy(xi.data(), bytes.data(), static_cast<size_t>(len) * 2);
  // Rows at any byte address: the public conversions accept them.
  std::vector<uint8_t> srcMem(static_cast<size_t>(len) * 4 + 16), dstMem(srcMem.size());
  for (int level = 0; level < vexaLevelCount; ++level) {
    if (!testing::ForceLevel(level)) continue;
    std::memcpy(srcMem.data() + srcOff, x.data(), static_cast<size_t>(len) * 4);
    auto* src = reinterpret_cast<const float*>(srcMem.data() + srcOff);
    auto* dst = reinterpret_cast<int16_t*>(dstMem.data() + dstOff);
    SetCsr(csr);
    const VexaStatus st = vexasConvert_32f16s_Sfs(src, dst, len, mode, sf);
    const uint32_t after = GetCsr();
    SetCsr(kDefaultCsr);
    TS_FUZZ_CHECK(st == vexaStsNoError);
    TS_FUZZ_CHECK((after & 0x6000u) == (csr & 0x6000u));
    if (level > 0) TS_FUZZ_CHECK((after & 1u) == 0);
    for (int32_t i = 0; i < len; ++i) {
      int16_t got;
      std::memcpy(&got, reinterpret_cast<const uint8_t*>(dst) + 2 * i, 2);
      TS_FUZZ_CHECK(got ==
                    provider_ref::Convert32f16s(level, x[static_cast<size_t>(i)], mode, sf, csr));
    }

    std::memcpy(srcMem.data() + srcOff, xi.data(), static_cast<size_t>(len) * 2);
    auto* isrc = reinterpret_cast<const int16_t*>(srcMem.data() + srcOff);
    auto* fdst = reinterpret_cast<float*>(dstMem.data() + dstOff);
    SetCsr(csr);
    const VexaStatus st2 = vexasConvert_16s32f_Sfs(isrc, fdst, len, sf);
    SetCsr(kDefaultCsr);
    TS_FUZZ_CHECK(st2 == vexaStsNoError);
    for (int32_t i = 0; i < len; ++i) {
      const float want = provider_ref::Convert16s32f(level, xi[static_cast<size_t>(i)], sf, csr);
      TS_FUZZ_CHECK(std::memcmp(reinterpret_cast<const uint8_t*>(fdst) + 4 * i, &want, 4) == 0);
    }
  }
}

void Resampler(tsfuzz::FuzzInput& in) {
  // Rates and length as any 32-bit values half the time, small the other half (those design).
  const bool wide = in.Bool();
  const int32_t inRate = wide ? static_cast<int32_t>(in.U32()) : 1 + in.U16() % 2000;
  const int32_t outRate = wide ? static_cast<int32_t>(in.U32()) : 1 + in.U16() % 2000;
  const int32_t len = wide ? static_cast<int32_t>(in.U32()) : 1 + in.U8() % 96;
  const bool floatBank = in.Bool();
  const int32_t hint = floatBank ? vexaAlgHintAccurate : 0;
  const float rolloff = static_cast<float>(1 + in.U8()) / 256.0f;
  const float alpha = 1.0f + static_cast<float>(in.U8()) / 8.0f;
  const int32_t skip = in.U8() % 8;
  const double frac = in.U16() / 65536.0;
  int32_t runLen = 1 + in.U16() % 2048;
  uint32_t normBits = in.U32();
  float norm;
  std::memcpy(&norm, &normBits, 4);
  if (!std::isfinite(norm)) norm = 1.0f;
  const auto sampleBytes = in.Rest();

  const bool sizesOk = inRate > 0 && outRate > 0 && len > 0;
  provider_ref::ResamplerSizes model;
  if (sizesOk) model = provider_ref::ResamplerSize(inRate, outRate, len, floatBank);
  for (int level = 0; level < vexaLevelCount; ++level) {
    if (!testing::ForceLevel(level)) continue;
    int32_t size = -1, e = -1, num = -1;
    const VexaStatus st =
        vexasResamplePolyphaseFixedGetSize_16s(inRate, outRate, len, &size, &e, &num, hint);
    if (!sizesOk) {
      TS_FUZZ_CHECK(st == vexaStsBadSize && size == -1 && e == -1 && num == -1);
      continue;
    }
    if (model.stateSize > kMaxStateBytes) {
      TS_FUZZ_CHECK(st == vexaStsBadArgument && size == -1 && e == -1 && num == -1);
      continue;
    }
    TS_FUZZ_CHECK(st == vexaStsNoError && size == model.stateSize && e == model.e &&
                  num == model.O);
  }
  if (!sizesOk || model.stateSize > kMaxFuzzState) return;

  const int64_t n = model.n;
  while (runLen > 1 && (static_cast<int64_t>(runLen) * model.O) / model.I + 2 > kMaxOutputs)
    runLen /= 2;
  // n samples before the start position and n after the last covered one.
  const int64_t it = n + skip;
  std::vector<int16_t> samples(static_cast<size_t>(it + runLen + n));
  std::memcpy(samples.data(), sampleBytes.data(), std::min(sampleBytes.size(), samples.size() * 2));
  const size_t outCap = static_cast<size_t>(static_cast<int64_t>(runLen) * model.O / model.I + 8);
  std::vector<uint8_t> block(static_cast<size_t>(model.stateSize) + 16);
  auto* state = reinterpret_cast<vexasResamplerState_16s*>(
      (reinterpret_cast<uintptr_t>(block.data()) + 15) / 16 * 16);
  for (int level = 0; level < vexaLevelCount; ++level) {
    if (!testing::ForceLevel(level)) continue;
    provider_ref::ResamplerBank bank;
    try {
      bank = provider_ref::ResamplerDesign(inRate, outRate, len, rolloff, alpha, floatBank, level);
    } catch (const std::logic_error&) {
      return;  // a prototype whose last value is also a phase value: outside the model
    }
    TS_FUZZ_CHECK(vexasResamplePolyphaseFixedInit_16s(inRate, outRate, len, rolloff, alpha, state,
                                                      hint) == vexaStsNoError);
    std::vector<int16_t> want(outCap), got(outCap);
    double tw = static_cast<double>(it) + frac, tg = tw;
    const int32_t count =
        provider_ref::ResamplerRun(bank, samples.data(), runLen, want.data(), norm, &tw, level);
    int32_t outLen = -1;
    TS_FUZZ_CHECK(vexasResamplePolyphaseFixed_16s(samples.data(), runLen, got.data(), norm, &tg,
                                                  &outLen, state) == vexaStsNoError);
    TS_FUZZ_CHECK(outLen == count);
    TS_FUZZ_CHECK(std::memcmp(&tg, &tw, sizeof tg) == 0);
    TS_FUZZ_CHECK(std::memcmp(got.data(), want.data(), static_cast<size_t>(count) * 2) == 0);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  tsfuzz::Environment();
  tsfuzz::FuzzInput in(data, size);
  if (in.Bool())
    Conversions(in);
  else
    Resampler(in);
  testing::ForceLevel(0);
  return 0;
}
