// Running a test at every level of the service copy, and processors to present to it: the level
// names for parameterised tests, a fixture that forces the level (skipping levels the machine
// cannot run) and puts back level 0 and the machine's own processor afterwards.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "primitives/service/testing.h"
#include "primitives/service/vexa.h"
#include "tests/primitives/prims_support.h"

namespace service_test {

inline const char* LevelName(int level) {
  static const char* const kNames[] = {"L0_Generic", "L1_Sse2", "L2_Ssse3", "L3_Movbe",
                                       "L4_Sse41",   "L5_Avx",  "L6_Avx2"};
  return kNames[level];
}

inline std::vector<int> AllLevels() {
  std::vector<int> v;
  for (int l = 0; l < vexa::service::vexaLevelCount; ++l) v.push_back(l);
  return v;
}

inline std::string LevelParamName(const testing::TestParamInfo<int>& info) {
  return LevelName(info.param);
}

// Puts back the machine's own processor (forgetting every kept answer) and level 0.
inline void RestoreMachine() {
  vexa::service::testing::SetCpuProvider(nullptr);
  vexa::service::vexa_own_cpuIndex.store(0);
}

// Each test case runs at one level; levels the machine cannot run are skipped.
class AtLevel : public testing::TestWithParam<int> {
 protected:
  void SetUp() override {
    if (!vexa::service::testing::ForceLevel(GetParam()))
      GTEST_SKIP() << LevelName(GetParam()) << " is above this machine";
  }
  void TearDown() override { RestoreMachine(); }
};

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
