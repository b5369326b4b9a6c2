// Depth, infrared and colour streaming end to end: camsim runs as its own process; the camera
// slot, its hardware layers and its stream handler run here, as the device manager sets them up.
// An importer registers, orders one frame at a time, receives each in its callback, releases it
// and orders the next, unregisters and closes, and then does it all again.
#include <gtest/gtest.h>

#include <memory>
#include <mutex>

#include "tests/hwlib/streams/handler/camsim_slot.h"
#include "tests/hwlib/streams/handler/seen_stream.h"

using namespace Zanto;

namespace {

constexpr int kFramesPerStream = 20;

StreamsHandlerFSM* g_fsm = nullptr;
streamtest::SeenStream g_depth, g_colour;

void OnFrame(TZANTOStreamWrapper* frame) {
  streamtest::SeenStream& seen = frame->profile.streamType == StreamType_Depth ? g_depth : g_colour;
  bool more = false;
  {
    std::lock_guard<std::mutex> lock(seen.mutex);
    more = static_cast<int>(seen.RecordLocked(*frame)) < kFramesPerStream;
  }
  const int handle = frame->streamHandle;
  EXPECT_EQ(zantoSuccess, g_fsm->ReleaseFrame(frame));
  if (more) g_fsm->GetFrame(handle, true);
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
    g_depth.Clear();
    g_colour.Clear();
    ASSERT_EQ(zantoSuccess, g_fsm->InitCamera(StreamType_ColorAndDepth));
    const TZANTOStreamProfile depth = streamtest::DepthWithInfrared640x480();
    const TZANTOStreamProfile colour = streamtest::Colour640x480At60();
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
    streamtest::WaitForFrames(g_depth, g_colour, kFramesPerStream);
    ASSERT_EQ(static_cast<size_t>(kFramesPerStream), g_depth.Count());
    ASSERT_EQ(static_cast<size_t>(kFramesPerStream), g_colour.Count());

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
    for (streamtest::SeenStream* seen : {&g_depth, &g_colour}) {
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
      meanSpacing[i++] = seen->MeanSpacingLocked();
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
