// The MXCSR rounding setter of the sample conversions and the floating-point environment routines.
// MXCSR and the x87 words are read and written with inline assembly that the compiler may neither
// move nor drop, so no floating-point operation migrates across a change of rounding.
#include <cstdint>
#include <cstring>

#include "primitives/provider/core/core_levels.h"

namespace vexa::provider {
namespace {

uint32_t ReadMxcsr() {
  uint32_t v = 0;
  __asm__ volatile("stmxcsr %0" : "=m"(v) : : "memory");
  return v;
}

void WriteMxcsr(uint32_t v) { __asm__ volatile("ldmxcsr %0" : : "m"(v) : "memory"); }

constexpr uint32_t kMxcsrFlags = 0x3F;
constexpr uint32_t kMxcsrDefault = 0x1F80;

}  // namespace

uint32_t vexa_own_SetMxcsrRounding(uint32_t value) {
  const uint32_t found = ReadMxcsr();
  if ((found & vexaMxcsrRoundMask) != value) WriteMxcsr((found & ~vexaMxcsrRoundMask) | value);
  return found;
}

uint32_t vexa_own_GetMxcsr() { return ReadMxcsr(); }

void vexa_own_SetMxcsr(uint32_t value, uint32_t mask) {
  WriteMxcsr((ReadMxcsr() & ~mask) | (value & mask));
}

void vexa_own_ResetMxcsr() { WriteMxcsr(kMxcsrDefault); }

void vexa_own_ClearMxcsrFlags() { WriteMxcsr(ReadMxcsr() & ~kMxcsrFlags); }

uint16_t vexa_own_GetX87Control() {
  uint16_t v = 0;
  __asm__ volatile("fnstcw %0" : "=m"(v) : : "memory");
  return v;
}

uint16_t vexa_own_GetX87Status() {
  uint16_t v = 0;
  __asm__ volatile("fnstsw %0" : "=m"(v) : : "memory");
  return v;
}

void vexa_own_SetX87Control(uint16_t value, uint16_t mask) {
  const uint16_t v = static_cast<uint16_t>((vexa_own_GetX87Control() & ~mask) | (value & mask));
  __asm__ volatile("fldcw %0" : : "m"(v) : "memory");
}

void vexa_own_ResetX87() { __asm__ volatile("fninit" : : : "memory"); }

void vexa_own_ClearX87Status() { __asm__ volatile("fnclex" : : : "memory"); }

// Bit tests, so that no compiler option about NaNs can fold them away.
int32_t vexa_own_IsNan(double value) {
  uint64_t bits = 0;
  std::memcpy(&bits, &value, sizeof bits);
  return (bits & 0x7FFFFFFFFFFFFFFFull) > 0x7FF0000000000000ull ? 1 : 0;
}

int32_t vexa_own_IsFinite(double value) {
  uint64_t bits = 0;
  std::memcpy(&bits, &value, sizeof bits);
  return (bits & 0x7FF0000000000000ull) != 0x7FF0000000000000ull ? 1 : 0;
}

int32_t vexa_own_HasDenormalsAreZero() {
  alignas(16) uint8_t area[512] = {};
  __asm__ volatile("fxsave %0" : "=m"(area) : : "memory");
  uint32_t mask = 0;
  std::memcpy(&mask, area + 28, sizeof mask);  // MXCSR_MASK; 0 means the default 0xFFBF
  if (mask == 0) mask = 0xFFBF;
  return (mask >> 6) & 1u;
}

}  // namespace vexa::provider
