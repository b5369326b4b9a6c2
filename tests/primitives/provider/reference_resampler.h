// Scalar model of the fixed polyphase resampler: the block size, the bank each level designs (as
// plain tap rows, from the taps' weights rather than the storage walk) and each level's run.
#pragma once

#include <cstdint>
#include <vector>

namespace provider_ref {

struct ResamplerSizes {
  int32_t I = 0, O = 0;
  int64_t e = 0, n = 0, g = 0;
  int64_t stateSize = 0;  // uncapped below INT64_MAX, which stands for anything larger
};

// The reduced rates, lengths and block size of GetSize.
ResamplerSizes ResamplerSize(int32_t inRate, int32_t outRate, int32_t len, bool floatBank);

struct ResamplerBank {
  ResamplerSizes sz;
  bool floatBank = false;
  std::vector<double> c;                  // c[0..M], normalised
  std::vector<std::vector<float>> ftaps;  // per phase, e + 1 (phase 0) or e taps
  std::vector<std::vector<int16_t>> itaps;
  std::vector<int16_t> steps;
};

// The bank `level` designs; only for M = n * O (every test's case).
ResamplerBank ResamplerDesign(int32_t inRate, int32_t outRate, int32_t len, float rolloff,
                              float alpha, bool floatBank, int level);

// One run of `level` over the model's bank; returns outLen.
int32_t ResamplerRun(const ResamplerBank& bank, const int16_t* src, int32_t len, int16_t* dst,
                     float norm, double* time, int level);

// The float-bank dot product of `level`.
double ResamplerDotFloat(const int16_t* s, const float* t, int64_t count, int level);

}  // namespace provider_ref
