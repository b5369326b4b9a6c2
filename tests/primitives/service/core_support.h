// Processors to present to the service copy, beside running a test at every level of it
// (level_support.h).
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "primitives/service/testing.h"
#include "primitives/service/vexa.h"
#include "tests/primitives/service/level_support.h"
#include "tests/primitives/prims_support.h"

namespace service_test {

// The machine's own processor answering as the maker's, with the largest cache reported by leaf 4
// (`leaf4Bytes`, 0: none) and by the leaf-2 descriptor byte `descriptor` (0: none). Instructions
// and features stay the machine's, so every level it runs can run under it.
inline void PresentMakerCaches(primstest::ScriptedCpu& cpu, int64_t leaf4Bytes,
                               uint8_t descriptor) {
  cpu.Set(0, 0, primstest::ScriptedCpu::Vendor("GenuineKolva", 0x10));
  // 64-byte lines, one partition, `ways` ways, sets as needed (a unified level-3 cache).
  if (leaf4Bytes > 0) {
    const uint32_t ways = 16;
    const uint32_t sets = static_cast<uint32_t>(leaf4Bytes / (64 * ways));
    cpu.Set(4, 0, {3 | (3u << 5), (64 - 1) | ((ways - 1) << 22), sets - 1, 0});
    cpu.Set(4, 1, {0, 0, 0, 0});
  } else {
    cpu.Set(4, 0, {0, 0, 0, 0});
  }
  cpu.Set(2, 0, {0x00000001u | (uint32_t{descriptor} << 8), 0, 0, 0});
}

}  // namespace service_test
