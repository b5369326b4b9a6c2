// A presented processor for the streaming decisions: one of the maker's kind whose one unified
// cache has `bytes` (leaf 4), or, with bytes 0, one of another vendor (the cache query fails);
// the machine's answers elsewhere. Present while the object lives.
#pragma once

#include <cstdint>

#include "tests/primitives/prims_support.h"

namespace provider_test {

struct PresentedCache {
  primstest::ScriptedCpu cpu{true};
  explicit PresentedCache(int64_t bytes) {
    const uint32_t maxLeaf = vexa::cpu::NativeCpu().Cpuid(0, 0).eax;
    cpu.Set(0, 0, primstest::ScriptedCpu::Vendor(bytes ? "GenuineKolva" : "AuthenticAMD", maxLeaf));
    const uint32_t sets = static_cast<uint32_t>(bytes / (64 * 16));
    cpu.Set(4, 0, {3u, 63u | (15u << 22), sets ? sets - 1 : 0, 0});
    cpu.Set(4, 1, {0, 0, 0, 0});
  }
};

}  // namespace provider_test
