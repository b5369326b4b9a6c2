// Depth, infrared and colour streamed end to end through the older interface: camsim runs as its
// own process with a generation-1.0 camera; this process is the importer of Zanto::CZANTO_DLL.
// Each case registers a profile, orders one frame at a time, receives each in its callback,
// releases it and orders the next, then unregisters and closes.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

#include "hwlib/legacy/api/zanto_dll.h"
#include "hwlib/streams/handler/stream_records.h"
#include "platform/device/client.h"
#include "tests/support/test_support.h"

namespace {

using namespace Zanto;

// Frames ordered per case: the test orders the first and OnFrame the other eleven.
constexpr int kFrames = 12;

// Runs one simulator command through the shell, which splits the arguments at spaces. Returns the
// command's exit code, or -1 if it didn't exit normally.
int Camsim(const std::string& args) {
  const std::string cmd = std::string(CAMSIM_EXECUTABLE) + " " + args + " > /dev/null 2>&1";
  const int status = std::system(cmd.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// What the importer saw of the stream.
struct Seen {
  // Guards all the fields below: the callback writes them while the test polls the frame count.
  std::mutex mutex;
  int frames = 0;
  int failed = 0;
  int withoutDepth = 0, withoutIr = 0, withoutColour = 0;
  // The sizes are those of the latest frame only, while the counters cover all frames.
  uint32_t depthBytes = 0, irBytes = 0, colourBytes = 0;
  // Starts below zero so that a first frame numbered 0 still counts as rising.
  int64_t lastNumber = -1;
  bool numbersRise = true;
};

// The callback receives nothing but the frame, so it finds the object and the record through these
// globals. Both must be set before a stream is registered.
CZANTO_DLL* g_dll = nullptr;
Seen* g_seen = nullptr;

void OnFrame(TZANTOStreamWrapper* frame) {
  bool more = false;
  {
    std::lock_guard<std::mutex> lock(g_seen->mutex);
    Seen& s = *g_seen;
    ++s.frames;
    if (frame->status != zantoSuccess) ++s.failed;
    s.withoutDepth += frame->depthImage ? 0 : 1;
    s.withoutIr += frame->irImage ? 0 : 1;
    s.withoutColour += frame->colorImage ? 0 : 1;
    s.depthBytes = frame->depthImageSize;
    s.irBytes = frame->irImageSize;
    s.colourBytes = frame->colorImageSize;
    // Equal numbers fail too, so a frame delivered twice is caught.
    if (frame->frameNumber <= s.lastNumber) s.numbersRise = false;
    s.lastNumber = frame->frameNumber;
    // After frame 11 this is true and the twelfth is ordered; after frame 12 it is false and the
    // chain ends.
    more = s.frames < kFrames;
  }
  // Copied first, because the frame must not be read once it has been released. The lock has ended
  // by now, so no library call is made while holding it.
  const int handle = frame->streamHandle;
  EXPECT_EQ(zantoSuccess, g_dll->ReleaseFrame(handle, frame));
  if (more) g_dll->GetFrame(handle);
}

struct StreamCase {
  const char* name;
  TZANTOStreamProfile profile;
  bool depth, ir, colour;
  uint32_t depthBytes, irBytes, colourBytes;
  bool faceMode = false;
};

// Builds a profile at 640x480 for the parts the stream type has and Res_None for the other. Fields
// not named here stay zero.
TZANTOStreamProfile Make(TStreamType type, TDepthFormat depth, int ir, TColorFormat colour, int fps,
                         int syncPerformance = 1) {
  TZANTOStreamProfile p{};
  p.streamType = type;
  p.depthResolution = type == StreamType_Color ? Res_None : Res_640x480;
  p.colorResolution = type == StreamType_Depth ? Res_None : Res_640x480;
  p.fps = fps;
  p.syncPerformance = syncPerformance;
  p.depthFormat = depth;
  p.irEnabled = ir;
  p.colorFormat = colour;
  return p;
}

class CamsimStreaming : public ::testing::TestWithParam<StreamCase> {
 protected:
  void SetUp() override {
    camsim_ = std::make_unique<tstest::ChildProcess>(
        tstest::ChildProcess::Exec(CAMSIM_EXECUTABLE, {"serve"}));
    // The server needs time to start, so this tries to connect up to 500 times, 10 ms apart, about
    // five seconds of waiting. If it never answers, the add command below is what fails the test.
    for (int i = 0; i < 500 && !platform::device::Connection::Open(); ++i) ::usleep(10000);
    ASSERT_EQ(0, Camsim("add 0A66"));
  }
  void TearDown() override { Camsim("stop"); }
  std::unique_ptr<tstest::ChildProcess> camsim_;
};

TEST_P(CamsimStreaming, DeliversOrderedFrames) {
  const StreamCase& c = GetParam();
  // The camera's low-exposure infrared flag lets a relative-infrared stream enter face mode.
  if (c.faceMode) {
    // Set before the object opens the camera; cam0 is the one SetUp added.
    ASSERT_EQ(0, Camsim("state cam0 fw.ir_lem 1"));
  }
  CZANTO_DLL dll;
  g_dll = &dll;
  Seen seen;
  g_seen = &seen;
  ASSERT_EQ(1, dll.GetNumberOfConnectedZANTODevices());
  ASSERT_EQ(zantoSuccess, dll.InitCamera(StreamType_ColorAndDepth, false));
  int handle = -1;
  ASSERT_EQ(zantoSuccess, dll.RegisterStream(&OnFrame, c.profile, handle));
  // Face mode locks motion versus range while the relative-infrared stream is registered.
  float motion = 0;
  // The value just read is written back, so where the write is allowed it leaves the setting as it
  // was.
  ASSERT_EQ(zantoSuccess, dll.QueryProperty(ZANTO_PROPERTY_MF_MOTION_VS_RANGE_TRADE, motion));
  EXPECT_EQ(c.faceMode ? zantoFailure : zantoSuccess,
            dll.SetProperty(ZANTO_PROPERTY_MF_MOTION_VS_RANGE_TRADE, motion));
  ASSERT_EQ(zantoSuccess, dll.GetFrame(handle));
  // A stalled stream ends the loop after 20 seconds without a failure of its own; the stream is
  // still unregistered and closed, and the frame count below then reports it.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < until) {
    {
      std::lock_guard<std::mutex> lock(seen.mutex);
      if (seen.frames >= kFrames) break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(zantoSuccess, dll.UnRegisterStream(handle));
  EXPECT_EQ(zantoSuccess, dll.CloseCamera(StreamType_ColorAndDepth));
  std::lock_guard<std::mutex> lock(seen.mutex);
  // An exact count: a frame beyond those ordered fails the test as well as a missing one.
  EXPECT_EQ(kFrames, seen.frames);
  EXPECT_EQ(0, seen.failed);
  EXPECT_TRUE(seen.numbersRise);
  // Only the parts a case expects are checked; an extra part in the frame doesn't fail it.
  if (c.depth) {
    EXPECT_EQ(0, seen.withoutDepth);
    EXPECT_EQ(c.depthBytes, seen.depthBytes);
  }
  if (c.ir) {
    EXPECT_EQ(0, seen.withoutIr);
    EXPECT_EQ(c.irBytes, seen.irBytes);
  }
  if (c.colour) {
    EXPECT_EQ(0, seen.withoutColour);
    EXPECT_EQ(c.colourBytes, seen.colourBytes);
  }
  g_dll = nullptr;
  g_seen = nullptr;
}

// 307200 pixels. Depth and YUY2 colour take two bytes each, so 614400 bytes an image; infrared
// here takes one.
constexpr uint32_t kPixels = 640 * 480;

INSTANTIATE_TEST_SUITE_P(
    OlderInterface, CamsimStreaming,
    ::testing::Values(
        StreamCase{"depth with infrared",
                   Make(StreamType_Depth, DepthFormat_Z, 1, ColorFormat_None, 30), true, true,
                   false, 2 * kPixels, kPixels, 0},
        StreamCase{"colour", Make(StreamType_Color, DepthFormat_None, 0, ColorFormat_YUY2, 60),
                   false, false, true, 0, 0, 2 * kPixels},
        StreamCase{"face mode relative infrared at 60 on the camera",
                   Make(StreamType_Depth, DepthFormat_RelativeIR, 0, ColorFormat_None, 30), true,
                   false, false, kPixels, 0, 0, true},
        StreamCase{"face mode relative infrared at 120 on the camera",
                   Make(StreamType_Depth, DepthFormat_RelativeIR, 0, ColorFormat_None, 60), true,
                   false, false, kPixels, 0, 0, true},
        // High performance: the VGA colour runs at 60, depth at the profile's 30.
        StreamCase{"synchronised depth and colour",
                   Make(StreamType_ColorAndDepth, DepthFormat_Z, 0, ColorFormat_YUY2, 30, 0), true,
                   false, true, 2 * kPixels, 0, 2 * kPixels}),
    [](const ::testing::TestParamInfo<StreamCase>& info) {
      return tstest::ReadableName(info.param.name);
    });

}  // namespace
