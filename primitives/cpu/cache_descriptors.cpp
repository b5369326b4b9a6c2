/*
 * Finds the size of a processor's largest data or unified cache through a CpuProvider.
 * LargestCache first turns away processors without usable CPUID or of another vendor, then takes
 * one of two paths: it walks the sub-leaves of leaf 4 where that leaf exists, else it matches the
 * leaf-2 descriptor bytes against a fixed table. Both paths meet in one check that turns a missing
 * size into a status. Nothing is kept between calls.
 */
#include "primitives/cpu/cache_descriptors.h"

#include <climits>

#include "primitives/common_types.h"
#include "primitives/cpu/features.h"

namespace vexa::cpu {
namespace {

struct Descriptor {
  uint8_t code;
  int32_t bytes;
};
constexpr int32_t KiB = 1024;
constexpr int32_t MiB = 1024 * 1024;
// Largest first; a lookup takes the first entry whose descriptor occurs.
constexpr Descriptor kDescriptors[] = {
    {0xEC, 24 * MiB},  {0xEB, 18 * MiB},  {0x4D, 16 * MiB},  {0xEA, 12 * MiB},  {0x4C, 12 * MiB},
    {0xE4, 8 * MiB},   {0xDE, 8 * MiB},   {0x4B, 8 * MiB},   {0x47, 8 * MiB},   {0x4E, 6 * MiB},
    {0x4A, 6 * MiB},   {0xE3, 4 * MiB},   {0xDD, 4 * MiB},   {0xD8, 4 * MiB},   {0x49, 4 * MiB},
    {0x29, 4 * MiB},   {0x46, 4 * MiB},   {0x48, 3 * MiB},   {0xE2, 2 * MiB},   {0xDC, 2 * MiB},
    {0xD7, 2 * MiB},   {0xD2, 2 * MiB},   {0x25, 2 * MiB},   {0x7D, 2 * MiB},   {0x85, 2 * MiB},
    {0x45, 2 * MiB},   {0xD6, 1 * MiB},   {0xD1, 1 * MiB},   {0x23, 1 * MiB},   {0x87, 1 * MiB},
    {0x7C, 1 * MiB},   {0x78, 1 * MiB},   {0x84, 1 * MiB},   {0x44, 1 * MiB},   {0xD0, 512 * KiB},
    {0x22, 512 * KiB}, {0x7B, 512 * KiB}, {0x80, 512 * KiB}, {0x86, 512 * KiB}, {0x3E, 512 * KiB},
    {0x7F, 512 * KiB}, {0x83, 512 * KiB}, {0x43, 512 * KiB}, {0x3D, 384 * KiB}, {0x21, 256 * KiB},
    {0x7A, 256 * KiB}, {0x82, 256 * KiB}, {0x3C, 256 * KiB}, {0x3F, 256 * KiB}, {0x42, 256 * KiB},
    {0x3A, 192 * KiB}, {0x79, 128 * KiB}, {0x39, 128 * KiB}, {0x3B, 128 * KiB}, {0x41, 128 * KiB},
};

}  // namespace

int64_t LargestCacheFromDescriptors(const CpuProvider& cpu, int32_t minBytes) {
  CpuidRegs r = cpu.Cpuid(2, 0);
  if ((r.eax & 0xFF) != 1) return -1;
  const uint32_t regs[4] = {r.eax, r.ebx, r.ecx, r.edx};
  uint8_t bytes[16];
  int n = 0;
  for (int i = 0; i < 4; ++i) {
    if (regs[i] & 0x80000000u) continue;
    // AL holds the iteration count, so EAX gives three bytes and the other registers four, at most
    // 15 in all.
    for (int b = (i == 0 ? 1 : 0); b < 4; ++b)
      bytes[n++] = static_cast<uint8_t>(regs[i] >> (8 * b));
  }
  for (const Descriptor& d : kDescriptors) {
    // The table descends, so the first entry that is too small ends the search: with minBytes at
    // 256 KiB it stops at the 192 KiB entry.
    if (d.bytes < minBytes) break;
    for (int i = 0; i < n; ++i)
      if (bytes[i] != 0 && bytes[i] == d.code) return d.bytes;
  }
  return -1;
}

int32_t LargestCache(const CpuProvider& cpu, int32_t descriptorMin, int32_t* bytes) {
  *bytes = 0;
  if (!cpu.HasCpuid()) return common::vexaStsCpuNotSupported;
  const uint32_t highest = cpu.Cpuid(0, 0).eax;
  if (highest < 2 || !IsMakerCpu(cpu)) return common::vexaStsCpuNotSupported;
  int64_t largest = 0;
  if (highest >= 4) {
    for (uint32_t sub = 0; sub < 32; ++sub) {
      const CpuidRegs r = cpu.Cpuid(4, sub);
      const uint32_t type = r.eax & 0x1F;
      if (type == 0) break;
      if (type == 2) continue;  // instruction cache
      // Line size, sets, partitions and ways are each stored less one: EBX 0x01C0003F with ECX 63
      // gives 64 * 64 * 1 * 8 = 32768 bytes.
      const int64_t size = (int64_t{r.ebx & 0xFFF} + 1) * (int64_t{r.ecx} + 1) *
                           (int64_t{(r.ebx >> 12) & 0x3FF} + 1) * (int64_t{r.ebx >> 22} + 1);
      if (size > largest) largest = size;
    }
    if (largest > INT32_MAX) largest = INT32_MAX;
  } else {
    largest = LargestCacheFromDescriptors(cpu, descriptorMin);
  }
  // Catches both the 0 left by leaf 4 and the -1 of the descriptor lookup.
  if (largest <= 0) return kCacheSizeUnknown;
  *bytes = static_cast<int32_t>(largest);
  return common::vexaStsNoError;
}

}  // namespace vexa::cpu
