// Running a UV-map test at every level of the service copy: the level names for parameterised
// tests and a fixture that forces the level and restores level 0.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "primitives/service/testing.h"
#include "primitives/service/vexa.h"

namespace svc_uv_test {

inline const char* LevelName(int level) {
  static const char* const kNames[] = {"L0_Generic", "L1_Sse2", "L2_Ssse3", "L3_Movbe",
                                       "L4_Sse41",   "L5_Avx",  "L6_Avx2"};
  return kNames[level];
}

inline std::string LevelParamName(const ::testing::TestParamInfo<int>& info) {
  return LevelName(info.param);
}

// Each case runs at one level; levels the machine cannot run are skipped.
class AtLevel : public ::testing::TestWithParam<int> {
 protected:
  void SetUp() override {
    if (!vexa::service::testing::ForceLevel(GetParam()))
      GTEST_SKIP() << LevelName(GetParam()) << " is above this machine";
  }
  void TearDown() override { vexa::service::vexa_own_cpuIndex.store(0); }
  int level() const { return GetParam(); }
};

#define SVC_UV_AT_EVERY_LEVEL(suite) \
  INSTANTIATE_TEST_SUITE_P(Levels, suite, ::testing::Range(0, 7), svc_uv_test::LevelParamName)

}  // namespace svc_uv_test
