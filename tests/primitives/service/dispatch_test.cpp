// The service copy's level choice on the machine's own processor.
#include <gtest/gtest.h>

#include "primitives/service/testing.h"
#include "primitives/service/vexa.h"

namespace {

using namespace vexa::service;

TEST(ServiceDispatch, InitChoosesTheMachinesOwnLevel) {
  const VexaStatus status = vexaInit();
  EXPECT_TRUE(status == vexaStsNoError || status == vexaStsForeignCpu) << status;
  EXPECT_EQ(vexa_own_cpuIndex.load(), vexa::service::testing::NativeLevel());
}

}  // namespace
