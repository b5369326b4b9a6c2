// Depth, infrared and colour streaming end to end: camsim runs as its own process; the camera
// slot, its hardware layers and its stream handler run here, as the device manager sets them up.
// An importer registers, orders one frame at a time, receives each in its callback, releases it
// and orders the next, unregisters and closes, and then does it all again.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "tests/hwlib/streams/handler/camsim_slot.h"

using namespace Zanto;

namespace {

constexpr int kFramesPerStream = 20;

// What the importer saw of one stream.
struct Seen {
  std::mutex mutex;
  std::vector<int64_t> frameNumbers;
  std::vector<int64_t> timeStamps;
  int missed = 0;
  int withoutPlanes = 0;
  uint32_t planeBytes = 0;
  uint32_t irBytes = 0;
};

StreamsHandlerFSM* g_fsm = nullptr;
Seen g_depth, g_colour;

void OnFrame(TZANTOStreamWrapper* frame) {
  const bool depth = frame->profile.streamType == StreamType_Depth;
  Seen& seen = depth ? g_depth : g_colour;
  bool more = false;
  {
    std::lock_guard<std::mutex> lock(seen.mutex);
    seen.frameNumbers.push_back(frame->frameNumber);
    seen.timeStamps.push_back(depth ? frame->depthTimeStamp : frame->colorTimeStamp);
    seen.missed += frame->missedFrames;
    const bool planes = depth ? frame->depthImage && frame->irImage : frame->colorImage != nullptr;
    seen.withoutPlanes += planes ? 0 : 1;
    seen.planeBytes = depth ? frame->depthImageSize : frame->colorImageSize;
    seen.irBytes = frame->irImageSize;
    more = static_cast<int>(seen.frameNumbers.size()) < kFramesPerStream;
  }
  const int handle = frame->streamHandle;
  EXPECT_EQ(zantoSuccess, g_fsm->ReleaseFrame(frame));
  if (more) g_fsm->GetFrame(handle, true);
}

size_t Count(Seen& seen) {
  std::lock_guard<std::mutex> lock(seen.mutex);
  return seen.frameNumbers.size();
}

class CamsimStreaming : public ::testing::Test {
 protected:
  void SetUp() override {
    cam_ = std::make_unique<streamtest::CamsimSlot>();
    ASSERT_NO_FATAL_FAILURE(cam_->Start("0AA3"));  // the product camsim starts by default
    g_fsm = cam_->fsm;
  }

  void TearDown() override {
    cam_.reset();  // closes the camera before the callback loses the stream handler
    g_fsm = nullptr;
  }

  // One round: open, register depth (with infrared) and colour, stream, unregister, close.
  void Round(int firstHandle) {
    for (Seen* s : {&g_depth, &g_colour}) {
      std::lock_guard<std::mutex> lock(s->mutex);
      s->frameNumbers.clear();
      s->timeStamps.clear();
      s->missed = s->withoutPlanes = 0;
    }
    ASSERT_EQ(zantoSuccess, g_fsm->InitCamera(StreamType_ColorAndDepth));
    TZANTOStreamProfile depth;
    depth.streamType = StreamType_Depth;
    depth.depthResolution = Res_640x480;
    depth.depthFormat = DepthFormat_Z;
    depth.intensityAddition = IntensityAddition_8BPP_UINT8;
    depth.fps = 30;
    TZANTOStreamProfile colour;
    colour.streamType = StreamType_Color;
    colour.colorResolution = Res_640x480;
    colour.colorFormat = ColorFormat_YUY2;
    colour.fps = 60;
    int depthHandle = 0, colourHandle = 0;
    ASSERT_EQ(zantoSuccess,
              g_fsm->RegisterStream(&OnFrame, nullptr, nullptr, nullptr, depth, depthHandle));
    ASSERT_EQ(zantoSuccess,
              g_fsm->RegisterStream(&OnFrame, nullptr, nullptr, nullptr, colour, colourHandle));
    EXPECT_EQ(firstHandle, depthHandle);
    EXPECT_EQ(firstHandle + 1, colourHandle);
    EXPECT_EQ(3, g_fsm->GetState());

    // The command channel learns the running depth format from the stream handler.
    int32_t format = -1;
    EXPECT_EQ(zantoSuccess, cam_->slot->m_seams.GetCurrentDepthFormat(format));
    EXPECT_EQ(DepthFormat_Z, format);

    ASSERT_EQ(zantoSuccess, g_fsm->GetFrame(depthHandle, true));
    ASSERT_EQ(zantoSuccess, g_fsm->GetFrame(colourHandle, true));
    EXPECT_EQ(9, g_fsm->GetState());
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while ((Count(g_depth) < kFramesPerStream || Count(g_colour) < kFramesPerStream) &&
           std::chrono::steady_clock::now() < end) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_EQ(static_cast<size_t>(kFramesPerStream), Count(g_depth));
    ASSERT_EQ(static_cast<size_t>(kFramesPerStream), Count(g_colour));

    ASSERT_EQ(zantoSuccess, g_fsm->UnRegisterStream(colourHandle));
    EXPECT_EQ(5, g_fsm->GetState());
    ASSERT_EQ(zantoSuccess, g_fsm->UnRegisterStream(depthHandle));
    EXPECT_EQ(0, g_fsm->GetState());
    EXPECT_EQ(zantoFailure, cam_->slot->m_seams.GetCurrentDepthFormat(format));
    EXPECT_EQ(zantoSuccess, g_fsm->CloseCamera(StreamType_ColorAndDepth, true));

    // Time stamps (100 ns units) rise by one frame period per frame, so no frame counts as
    // missed: 30 fps depth frames are 333333 apart, 60 fps colour frames 166666.
    double meanSpacing[2] = {0, 0};
    int i = 0;
    for (Seen* seen : {&g_depth, &g_colour}) {
      SCOPED_TRACE(seen == &g_depth ? "depth and infrared" : "colour");
      std::lock_guard<std::mutex> lock(seen->mutex);
      EXPECT_EQ(0, seen->withoutPlanes);
      EXPECT_EQ(0, seen->missed);
      EXPECT_EQ(2u * 640 * 480, seen->planeBytes);
      for (size_t k = 1; k < seen->frameNumbers.size(); ++k) {
        EXPECT_GT(seen->frameNumbers[k], seen->frameNumbers[k - 1]);
        EXPECT_GT(seen->timeStamps[k], seen->timeStamps[k - 1]);
      }
      // Each frame is ordered in the callback of the one before: none is skipped in between.
      EXPECT_EQ(seen->frameNumbers.back() - seen->frameNumbers.front(),
                static_cast<int64_t>(seen->frameNumbers.size()) - 1);
      meanSpacing[i++] = static_cast<double>(seen->timeStamps.back() - seen->timeStamps.front()) /
                         static_cast<double>(seen->timeStamps.size() - 1);
    }
    EXPECT_NEAR(333333.0, meanSpacing[0], 10.0);
    EXPECT_NEAR(166666.0, meanSpacing[1], 10.0);
    // The infrared image travels with each depth frame (two bytes a pixel on generation 1.5).
    EXPECT_EQ(2u * 640 * 480, g_depth.irBytes);
  }

  std::unique_ptr<streamtest::CamsimSlot> cam_;
};

TEST_F(CamsimStreaming, RegisterOrderReceiveReleaseUnregisterCloseAndAgain) {
  Round(1);
  if (HasFatalFailure()) return;
  Round(3);
}

}  // namespace
