// The replug soak of the older generation's camera object (replug_soak.h): one object, depth with
// infrared and colour after every unplug and plug, DFU mode and back, and camsim restart.
#include "hwlib/legacy/api/zanto_dll.h"
#include "hwlib/streams/handler/stream_records.h"
#include "tests/hwlib/api/zanto15/replug_soak.h"

using namespace Zanto;

namespace {

TZANTOStreamProfile Profile(TStreamType type, int fps) {
  TZANTOStreamProfile p{};
  p.streamType = type;
  p.depthResolution = type == StreamType_Depth ? Res_640x480 : Res_None;
  p.colorResolution = type == StreamType_Color ? Res_640x480 : Res_None;
  p.fps = fps;
  p.syncPerformance = 1;
  p.depthFormat = type == StreamType_Depth ? DepthFormat_Z : DepthFormat_None;
  p.irEnabled = type == StreamType_Depth ? 1 : 0;
  p.colorFormat = type == StreamType_Color ? ColorFormat_YUY2 : ColorFormat_None;
  return p;
}

TEST(ReplugSoak, OneObjectStreamsAfterEveryReplugDfuAndCamsimRestart) {
  // The object acts on arrivals and removals only while InitCamera's flag says so.
  soak::Generation<CZANTO_DLL, TZANTOStreamWrapper, TZANTOStreamProfile, TZANTOEventDetails> g{
      "0A66", Profile(StreamType_Depth, 30), Profile(StreamType_Color, 60),
      [](CZANTO_DLL& dll) {
        return static_cast<int>(dll.InitCamera(StreamType_ColorAndDepth, true));
      },
      [](CZANTO_DLL& dll) { return static_cast<int>(dll.CloseCamera(StreamType_ColorAndDepth)); }};
  soak::RunSoak(g);
}

}  // namespace
