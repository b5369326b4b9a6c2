// Running a test at every level of the provider copy: the level names for parameterised tests and
// a fixture that forces the level (skipping levels the machine cannot run) and puts back level 0
// and the machine's own processor afterwards.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "primitives/provider/testing.h"
#include "primitives/provider/vexa.h"

namespace provider_test {

inline const char* LevelName(int level) {
  static const char* const kNames[] = {"L0_Generic", "L1_Sse3", "L2_Ssse3", "L3_Movbe",
                                       "L4_Sse41",   "L5_Avx",  "L6_Avx2",  "L7_Avx512"};
  return kNames[level];
}

inline std::vector<int> AllLevels() {
  std::vector<int> v;
  for (int l = 0; l < vexa::provider::vexaLevelCount; ++l) v.push_back(l);
  return v;
}

inline std::string LevelParamName(const ::testing::TestParamInfo<int>& info) {
  return LevelName(info.param);
}

// Puts back the machine's own processor (forgetting every kept answer) and level 0.
inline void RestoreMachine() {
  vexa::provider::testing::SetCpuProvider(nullptr);
  vexa::provider::vexa_own_cpuIndex.store(0);
}

// Each test case runs at one level; levels the machine cannot run are skipped.
class AtLevel : public ::testing::TestWithParam<int> {
 protected:
  void SetUp() override {
    if (!vexa::provider::testing::ForceLevel(GetParam()))
      GTEST_SKIP() << LevelName(GetParam()) << " is above this machine";
  }
  void TearDown() override { RestoreMachine(); }
  int level() const { return GetParam(); }
};

}  // namespace provider_test
