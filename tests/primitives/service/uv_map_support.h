// Running a UV-map test at every level of the service copy (level_support.h), and the
// instantiation over all seven levels.
#pragma once

#include <gtest/gtest.h>

#include "tests/primitives/service/level_support.h"

namespace svc_uv_test {

using service_test::AtLevel;
using service_test::LevelName;
using service_test::LevelParamName;

#define SVC_UV_AT_EVERY_LEVEL(suite) \
  INSTANTIATE_TEST_SUITE_P(Levels, suite, ::testing::Range(0, 7), svc_uv_test::LevelParamName)

}  // namespace svc_uv_test
