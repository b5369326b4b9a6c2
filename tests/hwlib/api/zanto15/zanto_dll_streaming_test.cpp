// Depth, infrared and colour streaming end to end through the exported camera object, with camsim
// in a process of its own: an importer opens the camera, registers depth with infrared (in its own
// memory blocks) and colour (in the library's), orders one frame at a time, receives each in its
// callback, hands it back and orders the next, unregisters, closes, and then does it all again.
#include <gtest/gtest.h>

#include <memory>
#include <mutex>

#include "hwlib/api/zanto15/zanto_dll.h"
#include "tests/hwlib/api/device/camsim_driver.h"
#include "tests/hwlib/streams/handler/frame_sink.h"
#include "tests/hwlib/streams/handler/seen_stream.h"

using namespace Zanto;

namespace {

constexpr int kFramesPerStream = 20;
constexpr int kWidth = 640;
constexpr int kHeight = 480;
constexpr int kPixels = kWidth * kHeight;
constexpr int kNoHandle = -7;  // ReleaseFrame does not use its handle argument

// What the importer saw of one stream, and of the memory its frames came in.
struct Seen : streamtest::SeenStream {
  int releaseFailures = 0;
  TZANTOBlockHeader header{};
  bool ownBlock = false;                // the depth block was one of the importer's
  TZANTOStreamWrapper* kept = nullptr;  // the last frame, not handed back

  void Clear() {
    SeenStream::Clear();
    std::lock_guard<std::mutex> lock(mutex);
    releaseFailures = 0;
    kept = nullptr;
  }
};

CZANTO_DLL* g_camera = nullptr;
Seen g_depth, g_colour;
streamtest::ExternalPool* g_pool = nullptr;

bool IsPoolBlock(const unsigned char* block) {
  for (const auto& b : g_pool->blocks)
    if (b.get() == block) return true;
  return false;
}

// The importer's image callback, on the library's sample thread.
void OnFrame(TZANTOStreamWrapper* frame) {
  const bool depth = frame->profile.streamType == StreamType_Depth;
  Seen& seen = depth ? g_depth : g_colour;
  bool last = false;
  {
    std::lock_guard<std::mutex> lock(seen.mutex);
    last = static_cast<int>(seen.RecordLocked(*frame)) == kFramesPerStream;
    unsigned char* block = depth ? frame->depthBlock : frame->colorBlock;
    if (block) seen.header = streamtest::HeaderAt(block);
    seen.ownBlock = depth && IsPoolBlock(block);
    if (last) seen.kept = frame;
  }
  if (last) return;
  if (g_camera->ReleaseFrame(kNoHandle, frame) != zantoSuccess) {
    std::lock_guard<std::mutex> lock(seen.mutex);
    ++seen.releaseFailures;
  }
  g_camera->GetFrame(frame->streamHandle);
}

class ZantoDllStreaming : public ::testing::Test {
 protected:
  void SetUp() override {
    camsim_ = std::make_unique<devtest::CamsimDriver>(devtest::Where::OwnProcess, 1);
    camsim_->AddCamera();
    camera_ = std::make_unique<CZANTO_DLL>();
    g_camera = camera_.get();
    g_pool = &pool_;
  }
  void TearDown() override {
    if (camera_) camera_->CloseCamera(StreamType_ColorAndDepth);
    g_camera = nullptr;
    camera_.reset();
    g_pool = nullptr;
  }

  // One round: open, register, stream, hand the kept frames back, unregister, close.
  void Round(int firstHandle) {
    g_depth.Clear();
    g_colour.Clear();
    ASSERT_EQ(zantoSuccess, camera_->InitCamera(StreamType_ColorAndDepth));
    TZANTOStreamProfile depth = streamtest::DepthWithInfrared640x480();
    depth.userContext = &pool_;
    const TZANTOStreamProfile colour = streamtest::Colour640x480At60();
    int depthHandle = 0, colourHandle = 0;
    const size_t initsBefore = pool_.inits.size();
    ASSERT_EQ(zantoSuccess,
              camera_->RegisterStream(&OnFrame, &streamtest::ExternalPool::OnInit,
                                      &streamtest::ExternalPool::OnGetBuffer,
                                      &streamtest::ExternalPool::OnFreeBuffer, depth, depthHandle));
    ASSERT_EQ(zantoSuccess, camera_->RegisterStream(&OnFrame, colour, colourHandle));
    EXPECT_EQ(firstHandle, depthHandle);
    EXPECT_EQ(firstHandle + 1, colourHandle);
    // Depth, two bytes, and infrared, two bytes on this camera, per pixel, behind one header.
    ASSERT_EQ(initsBefore + 1, pool_.inits.size());
    EXPECT_EQ(std::make_pair(4 * kPixels + 16, 50), pool_.inits.back());

    ASSERT_EQ(zantoSuccess, camera_->GetFrame(depthHandle));
    ASSERT_EQ(zantoSuccess, camera_->GetFrame(colourHandle));
    streamtest::WaitForFrames(g_depth, g_colour, kFramesPerStream);
    ASSERT_EQ(static_cast<size_t>(kFramesPerStream), g_depth.Count());
    ASSERT_EQ(static_cast<size_t>(kFramesPerStream), g_colour.Count());

    // The colour frame goes back before its stream goes; the depth frame after it, which the
    // library answers without touching the wrapper.
    EXPECT_EQ(zantoSuccess, camera_->ReleaseFrame(colourHandle, g_colour.kept));
    const size_t freedBefore = pool_.freed.size();
    ASSERT_EQ(zantoSuccess, camera_->UnRegisterStream(depthHandle));
    EXPECT_EQ(freedBefore + 50, pool_.freed.size());  // every block back to the importer
    EXPECT_EQ(zantoSuccess, camera_->ReleaseFrame(depthHandle, g_depth.kept));
    ASSERT_EQ(zantoSuccess, camera_->UnRegisterStream(colourHandle));
    EXPECT_EQ(zantoStreamHandleDoesNotPointToAnyStream, camera_->UnRegisterStream(colourHandle));
    EXPECT_EQ(zantoSuccess, camera_->CloseCamera(StreamType_ColorAndDepth));

    double meanSpacing[2] = {0, 0};
    int i = 0;
    for (Seen* seen : {&g_depth, &g_colour}) {
      SCOPED_TRACE(seen == &g_depth ? "depth and infrared" : "colour");
      std::lock_guard<std::mutex> lock(seen->mutex);
      EXPECT_EQ(0, seen->withoutPlanes);
      EXPECT_EQ(0, seen->releaseFailures);
      EXPECT_EQ(2u * kPixels, seen->planeBytes);
      EXPECT_EQ(16u, seen->header.headerSize);
      EXPECT_EQ(2u * kPixels, seen->header.planeSize);
      EXPECT_EQ(static_cast<uint32_t>(kWidth), seen->header.width);
      EXPECT_EQ(static_cast<uint32_t>(kHeight), seen->header.height);
      // Each frame is ordered in the callback of the one before: none is skipped in between,
      // and the time stamps rise.
      EXPECT_EQ(seen->frameNumbers.back() - seen->frameNumbers.front(),
                static_cast<int64_t>(seen->frameNumbers.size()) - 1);
      for (size_t k = 1; k < seen->timeStamps.size(); ++k)
        EXPECT_GT(seen->timeStamps[k], seen->timeStamps[k - 1]) << "frame " << k;
      meanSpacing[i++] = seen->MeanSpacingLocked();
    }
    EXPECT_TRUE(g_depth.ownBlock);
    // The infrared image travels with each depth frame.
    EXPECT_EQ(2u * kPixels, g_depth.irBytes);
    EXPECT_EQ(0u, g_colour.irBytes);
    // Whatever the camera clock's tick, 30 fps depth frames lie twice as far apart as 60 fps
    // colour frames.
    EXPECT_NEAR(2.0, meanSpacing[0] / meanSpacing[1], 0.2);
  }

  std::unique_ptr<devtest::CamsimDriver> camsim_;
  std::unique_ptr<CZANTO_DLL> camera_;
  streamtest::ExternalPool pool_;
};

TEST_F(ZantoDllStreaming, RegisterOrderReceiveReleaseUnregisterCloseAndAgain) {
  Round(1);
  if (HasFatalFailure()) return;
  Round(3);
}

}  // namespace
