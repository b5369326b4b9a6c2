// The processor facts that every copy of the primitives library reads the same way: the 16-bit
// feature mask, the operating system's AVX support and the maker's vendor string. Each copy keeps
// its own levels and its own cache of the answers; these functions ask the provider every time.
#pragma once

#include <cstdint>

#include "primitives/cpu/cpu_provider.h"

namespace vexa::cpu {

// Bits 0 to 15 of the feature mask (MMX, SSE, SSE2, SSE3, SSSE3, MOVBE, SSE4.1, SSE4.2, AVX, AVX
// saved by the operating system, AES, PCLMULQDQ, the family-11 flag, RDRAND, F16C, the AVX2 group
// with FMA, BMI1 and BMI2). Leaf 7 is read without comparing it with the highest leaf.
uint64_t FeatureMask(const CpuProvider& cpu);

// The wider mask of the service's and the frame provider's copies: bits 0 to 14 as FeatureMask,
// the AVX2 group (bit 15) and bits 16 to 22 (ADX, RDSEED, PREFETCHW, SHA, AVX-512F, CD, ER) with
// leaf 7 and the extended leaf asked only where the processor has them, and bit 31 (family 11,
// model 1).
uint64_t WideFeatureMask(const CpuProvider& cpu);
// Leaf 1 reports OSXSAVE and AVX, and XCR0 has the SSE and AVX state bits (1 and 2).
bool OsSavesAvx(const CpuProvider& cpu);

// The processor offers AVX-512F, AVX-512BW and AVX-512VBMI (leaf 7 EBX bits 16 and 30, ECX bit 1)
// and the operating system saves their state: SSE and AVX, the opmask registers and all 512 bits of
// the 32 vector registers (XCR0 bits 1, 2, 5, 6 and 7).
bool HasAvx512ByteOps(const CpuProvider& cpu);

// The vendor string of leaf 0 (EBX, EDX, ECX) is the maker's.
bool IsMakerCpu(const CpuProvider& cpu);

}  // namespace vexa::cpu
