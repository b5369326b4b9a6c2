#include <gtest/gtest.h>

#include "camsim/simulator.h"
#include "hwlib/api/zanto15/zanto_dll.h"
#include "tests/hwlib/api/base/log_capture.h"

using namespace Zanto;

TEST(Dbg, Gen) {
  camsim::Simulator sim;
  sim.AddCamera(0x0AA3);
  LogCapture log;
  CZANTO_DLL camera;
  TZANTODeviceDetails details;
  ASSERT_EQ(camera.GetSelectedZANTODevice(&details), zantoSuccess);
  EXPECT_EQ(details.Generation, Generation_1_5);
  for (auto& l : log.Lines()) printf("%s %s\n", l.level.c_str(), l.message.c_str());
}
