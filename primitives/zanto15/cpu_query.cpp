// Single-feature tests, cores per package, processor record, time-stamp counter and floating-point
// environment of the processor-query module.
#include "primitives/zanto15/cpu_query.h"

#include <xmmintrin.h>

#include <cmath>
#include <cstring>

#include "primitives/zanto15/levels.h"
#include "primitives/zanto15/vexa.h"

namespace vexa::zanto15 {
namespace {

// EAX of this leaf gives the highest extended leaf, so it is asked before any higher one.
constexpr uint32_t kExtendedBase = 0x80000000u;
constexpr uint32_t kExtendedFeatures = 0x80000001u;

// One register of leaf 1: 0 = EAX ... 3 = EDX; all zeros when CPUID is unusable.
uint32_t Leaf1(int reg) {
  // With this zero, every test built on Leaf1 answers "absent" rather than failing.
  if (!vexa_own_HasCpuid()) return 0;
  uint32_t r[4];
  vexa_own_Cpuid(r, 1, 0);
  return r[reg];
}

int32_t Bit(uint32_t reg, int bit) { return static_cast<int32_t>((reg >> bit) & 1u); }

constexpr uint32_t kX87ExceptionBits = 0x3F;
constexpr int kX87PrecisionShift = 8;
constexpr int kX87RoundingShift = 10;
constexpr uint32_t kMxcsrDaz = 0x40;
constexpr uint32_t kMxcsrMaskDefault = 0xFFBF;  // what FXSAVE's zero mask field stands for
// Byte offset in the 512-byte FXSAVE area of the 32-bit mask of writable MXCSR bits.
constexpr size_t kFxsaveMxcsrMask = 28;

}  // namespace

int32_t vexa_own_HasTsc() { return Bit(Leaf1(3), 4); }
int32_t vexa_own_HasMmx() { return Bit(Leaf1(3), 23); }
int32_t vexa_own_HasSse() { return Bit(Leaf1(3), 25); }
int32_t vexa_own_HasSse2() { return Bit(Leaf1(3), 26); }
int32_t vexa_own_HasHtt() {
  if (!vexa_own_HasCpuid()) return 0;
  uint32_t r[4];
  vexa_own_Cpuid(r, 1, 0);
  // The feature bit alone is not enough: with bit 28 set but a logical processor count of 1 the
  // answer is still 0.
  return Bit(r[3], 28) && ((r[1] >> 16) & 0xFF) > 1 ? 1 : 0;
}
int32_t vexa_own_HasSse3() { return Bit(Leaf1(2), 0); }
int32_t vexa_own_HasSsse3() { return Bit(Leaf1(2), 9); }
int32_t vexa_own_HasSse41() { return Bit(Leaf1(2), 19); }
int32_t vexa_own_HasSse42() { return Bit(Leaf1(2), 20); }
int32_t vexa_own_HasMovbe() { return Bit(Leaf1(2), 22); }

int32_t vexa_own_HasLongMode() {
  if (!vexa_own_HasCpuid()) return 0;
  uint32_t r[4];
  vexa_own_Cpuid(r, kExtendedBase, 0);
  // A processor without extended leaves may answer an out-of-range request with unrelated data, so
  // bit 29 is read only after this check.
  if (r[0] < kExtendedFeatures) return 0;
  vexa_own_Cpuid(r, kExtendedFeatures, 0);
  return Bit(r[3], 29);
}

int32_t vexa_own_GetCoresPerPackage() {
  // The order matters: the highest leaf is itself read by CPUID, so usability is tested first.
  if (!vexa_own_HasCpuid() || vexa_own_GetMaxCpuidLeaf() < 4) return 1;
  uint32_t r[4];
  vexa_own_Cpuid(r, 4, 0);
  // The field holds the count minus one, and the unsigned shift leaves just its 6 bits: a field of
  // 3 gives 4 cores.
  return static_cast<int32_t>(r[0] >> 26) + 1;
}

int32_t vexa_own_GetProcessorRecord(VexaProcessorRecord* record) {
  if (record == nullptr) return vexaStsNullPointer;
  if (!vexa_own_HasCpuid()) return vexaStsCpuNotSupported;
  uint32_t l1[4];
  vexa_own_Cpuid(l1, 1, 0);
  // Filled locally and copied out at the end, so the early returns leave the caller's record
  // untouched.
  VexaProcessorRecord r{};
  r.stepping = static_cast<int32_t>(l1[0] & 0xF);
  // Base and extended fields stay separate, as the processor reports them. EAX 0x000906EA gives
  // stepping 10, model 14, family 6, type 0, extended model 9 and extended family 0.
  r.model = static_cast<int32_t>((l1[0] >> 4) & 0xF);
  r.family = static_cast<int32_t>((l1[0] >> 8) & 0xF);
  r.processorType = static_cast<int32_t>((l1[0] >> 12) & 0x3);
  r.extendedModel = static_cast<int32_t>((l1[0] >> 16) & 0xF);
  r.extendedFamily = static_cast<int32_t>((l1[0] >> 20) & 0xFF);
  r.featuresEdx = l1[3];
  // Pairs each test with its record flag; a new single-feature test needs a row here to show up in
  // the flags.
  const struct {
    int32_t (*test)();
    uint32_t flag;
  } tests[] = {
      {vexa_own_HasTsc, vexaCpuFlagTsc},           {vexa_own_HasMmx, vexaCpuFlagMmx},
      {vexa_own_HasSse, vexaCpuFlagSse},           {vexa_own_HasSse2, vexaCpuFlagSse2},
      {vexa_own_HasHtt, vexaCpuFlagHtt},           {vexa_own_HasSse3, vexaCpuFlagSse3},
      {vexa_own_HasSsse3, vexaCpuFlagSsse3},       {vexa_own_HasSse41, vexaCpuFlagSse41},
      {vexa_own_HasSse42, vexaCpuFlagSse42},       {vexa_own_HasMovbe, vexaCpuFlagMovbe},
      {vexa_own_HasLongMode, vexaCpuFlagLongMode},
  };
  for (const auto& t : tests)
    if (t.test()) r.flags |= t.flag;
  r.coresPerPackage = vexa_own_GetCoresPerPackage();
  uint32_t l2[4];
  vexa_own_Cpuid(l2, 2, 0);
  r.leaf2Eax = l2[0];
  r.leaf2Edx = l2[3];
  *record = r;
  return vexaStsNoError;
}

uint64_t vexa_own_ReadTsc() {
  uint32_t lo = 0;
  uint32_t hi = 0;
  // RDTSC returns the halves in EDX:EAX and does not wait for earlier instructions to finish,
  // which matters when timing short code.
  __asm__ volatile("rdtsc" : "=a"(lo), "=d"(hi));
  return (static_cast<uint64_t>(hi) << 32) | lo;
}

uint32_t vexa_own_GetX87ControlWord() {
  uint16_t cw = 0;
  __asm__ volatile("fnstcw %0" : "=m"(cw));
  return cw;
}

// Passing the returned word back with the same mask restores the changed bits. With old 0x037F,
// value and mask both 0x0C00 load 0x0F7F and return 0x037F.
uint32_t vexa_own_SetX87ControlWord(uint32_t value, uint32_t mask) {
  const uint32_t old = vexa_own_GetX87ControlWord();
  uint16_t cw = static_cast<uint16_t>((old & ~mask) | (value & mask));
  __asm__ volatile("fldcw %0" : : "m"(cw));
  return old;
}

uint32_t vexa_own_GetMxcsr() { return _mm_getcsr(); }

// MXCSR belongs to the calling thread. Setting a bit the processor does not support faults, so ask
// vexa_own_HasDenormalsAreZero before setting bit 6.
uint32_t vexa_own_SetMxcsr(uint32_t value, uint32_t mask) {
  const uint32_t old = _mm_getcsr();
  _mm_setcsr((old & ~mask) | (value & mask));
  return old;
}

// Control word 0x0C7F has all exceptions masked, rounding field 3 and precision field 0, which
// gives 0x3F + 0x300 + 0x10000 = 0x1033F.
uint32_t vexa_own_X87ControlToPortable(uint32_t cw) {
  // The exception bits of both forms are in the same order.
  uint32_t p = cw & kX87ExceptionBits;
  p |= ((cw >> kX87RoundingShift) & 0x3) << 8;
  switch ((cw >> kX87PrecisionShift) & 0x3) {
    case 2:
      p |= vexaFpPrecision53;
      break;
    case 3:
      p |= vexaFpPrecision64;
      break;
    default:
      p |= vexaFpPrecision24;
      break;
  }
  return p;
}

// Builds only the exception, rounding and precision fields; other control word bits come out zero.
// 0x1033F gives 0x0C3F, so a round trip from 0x0C7F loses bit 6.
uint32_t vexa_own_PortableToX87Control(uint32_t p) {
  uint32_t cw = p & vexaFpMaskExceptions;
  cw |= ((p & vexaFpRoundMask) >> 8) << kX87RoundingShift;
  // Stays 3 both for vexaFpPrecision64 and for an empty precision field.
  uint32_t pc = 3;
  if ((p & vexaFpPrecisionMask) == vexaFpPrecision24) pc = 0;
  if ((p & vexaFpPrecisionMask) == vexaFpPrecision53) pc = 2;
  return cw | (pc << kX87PrecisionShift);
}

int32_t vexa_own_IsNaN(double value) { return std::isnan(value) ? 1 : 0; }
int32_t vexa_own_IsFinite(double value) { return std::isfinite(value) ? 1 : 0; }

int32_t vexa_own_HasDenormalsAreZero() {
  // FXSAVE is an invalid instruction without this feature bit, so the test must come before it.
  if (!Bit(Leaf1(3), 24)) return 0;
  // FXSAVE needs a 512-byte area aligned to 16 bytes and faults on a misaligned one.
  alignas(16) uint8_t area[512];
  std::memset(area, 0, sizeof area);
  __asm__ volatile("fxsave %0" : "=m"(area));
  uint32_t mask = 0;
  std::memcpy(&mask, area + kFxsaveMxcsrMask, sizeof mask);
  // The default has bit 6 clear, so a zero mask field ends in the answer 0.
  if (mask == 0) mask = kMxcsrMaskDefault;
  return (mask & kMxcsrDaz) != 0 ? 1 : 0;
}

}  // namespace vexa::zanto15
