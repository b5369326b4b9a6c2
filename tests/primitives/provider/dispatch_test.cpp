// The provider copy's test hooks on the machine's own processor.
#include <gtest/gtest.h>

#include "primitives/provider/testing.h"
#include "tests/primitives/provider/level_support.h"

namespace {

TEST(ProviderLevels, EveryLevelUpToTheMachinesOwnCanBeForced) {
  const int32_t native = vexa::provider::testing::NativeLevel();
  for (int level : provider_test::AllLevels()) {
    if (level == vexa::provider::vexaLevelMovbe) continue;  // needs MOVBE of its own
    EXPECT_EQ(vexa::provider::testing::ForceLevel(level), level <= native)
        << provider_test::LevelName(level);
  }
  provider_test::RestoreMachine();
}

}  // namespace
