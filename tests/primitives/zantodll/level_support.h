// Running a test at every level of the older-generation copy: the level names for parameterised
// tests and a guard that forces the level and restores level 0.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "primitives/zantodll/testing.h"
#include "primitives/zantodll/vexa.h"

namespace zantodll_test {

inline const char* LevelName(int level) {
  static const char* const kNames[] = {"L0_BelowSse3", "L1_Sse3", "L2_Ssse3", "L3_Movbe",
                                       "L4_Sse41",     "L5_Avx",  "L6_Avx2"};
  return kNames[level];
}

inline std::vector<int> AllLevels() {
  std::vector<int> v;
  for (int l = 0; l < vexa::zantodll::vexaLevelCount; ++l) v.push_back(l);
  return v;
}

inline std::string LevelParamName(const testing::TestParamInfo<int>& info) {
  return LevelName(info.param);
}

// Each test case runs at one level; levels the machine cannot run are skipped.
class AtLevel : public testing::TestWithParam<int> {
 protected:
  void SetUp() override {
    if (!vexa::zantodll::testing::ForceLevel(GetParam()))
      GTEST_SKIP() << LevelName(GetParam()) << " is above this machine";
  }
  void TearDown() override { vexa::zantodll::vexa_own_cpuIndex.store(0); }
};

}  // namespace zantodll_test
