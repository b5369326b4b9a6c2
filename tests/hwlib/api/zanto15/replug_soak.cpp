// The replug soak of the current generation's camera object (replug_soak.h): one object, depth
// with infrared and colour after every unplug and plug, DFU mode and back, and camsim restart.
#include "hwlib/api/zanto15/zanto_dll.h"
#include "tests/hwlib/api/zanto15/replug_soak.h"
#include "tests/hwlib/streams/handler/seen_stream.h"

using namespace Zanto;

namespace {

TEST(ReplugSoak, OneObjectStreamsAfterEveryReplugDfuAndCamsimRestart) {
  soak::Generation<CZANTO_DLL, TZANTOStreamWrapper, TZANTOStreamProfile, TZANTOEventDetails> g{
      "0AA3", streamtest::DepthWithInfrared640x480(), streamtest::Colour640x480At60(),
      [](CZANTO_DLL& dll) { return static_cast<int>(dll.InitCamera(StreamType_ColorAndDepth)); },
      [](CZANTO_DLL& dll) { return static_cast<int>(dll.CloseCamera(StreamType_ColorAndDepth)); }};
  soak::RunSoak(g);
}

}  // namespace
