// Image callbacks that misbehave, through the older interface over a generation-1.0 camera of
// camsim in this process: a callback that closes its own part or unregisters its own stream, and
// one that blocks while another thread unregisters its stream, closes its part or deletes the
// last object. Closes wait for a callback in flight at most their bound, on a clock twenty times
// fast: they never report success while it runs on, never hang, and from inside it fail at once.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "camsim/simulator.h"
#include "hwlib/legacy/api/zanto_dll.h"
#include "tests/hwlib/hal/utility/test_clocks.h"
#include "tests/hwlib/streams/handler/blocking_importer.h"
#include "tests/hwlib/streams/handler/frame_sink.h"

using namespace Zanto;
using streamtest::BlockingImporter;
using streamtest::Bounded;

namespace {

constexpr int kClockFactor = 20;
constexpr uint16_t kGen10Product = 0x0A66;

// A call that ends the colour stream of `handle`.
struct Closing {
  const char* name;
  std::function<TZANTO_STATUS(CZANTO_DLL&, int handle)> call;
};

void PrintTo(const Closing& c, std::ostream* os) { *os << c.name; }

const Closing kClosings[] = {
    {"UnRegisterStream", [](CZANTO_DLL& c, int handle) { return c.UnRegisterStream(handle); }},
    {"CloseCameraOfItsPart", [](CZANTO_DLL& c, int) { return c.CloseCamera(StreamType_Color); }},
    {"CloseCameraOfBothParts",
     [](CZANTO_DLL& c, int) { return c.CloseCamera(StreamType_ColorAndDepth); }},
};

std::string NameOf(const ::testing::TestParamInfo<Closing>& info) { return info.param.name; }

TZANTOStreamProfile Colour() {
  TZANTOStreamProfile p{};
  p.streamType = StreamType_Color;
  p.depthResolution = Res_None;
  p.colorResolution = Res_640x480;
  p.fps = 60;
  p.syncPerformance = 1;
  p.depthFormat = DepthFormat_None;
  p.colorFormat = ColorFormat_YUY2;
  return p;
}

class CallbackFixture {
 protected:
  void Start() {
    sim = std::make_unique<camsim::Simulator>();
    sim->AddCamera(kGen10Product);
    hwutil_test::RealSpeed starting(clock);
    camera = std::make_unique<CZANTO_DLL>();
  }
  void Stop() {
    importer.Release();
    if (camera) camera->CloseCamera(StreamType_ColorAndDepth);
    camera.reset();
    sim.reset();
  }
  // Opens the camera, registers colour with the importer's callback and its memory (the pool's
  // blocks) and orders the first frame.
  int StartColour() {
    EXPECT_EQ(zantoSuccess, camera->InitCamera(StreamType_ColorAndDepth, false));
    TZANTOStreamProfile colour = Colour();
    colour.userContext = &pool;
    int handle = -1;
    EXPECT_EQ(zantoSuccess,
              camera->RegisterStream(&BlockingImporter::OnImage, &streamtest::ExternalPool::OnInit,
                                     &streamtest::ExternalPool::OnGetBuffer,
                                     &streamtest::ExternalPool::OnFreeBuffer, colour, handle));
    EXPECT_EQ(zantoSuccess, camera->GetFrame(handle));
    return handle;
  }

  hwutil_test::FastClock clock{kClockFactor};
  hwutil_test::ClockScope clockScope{clock};
  std::unique_ptr<camsim::Simulator> sim;
  streamtest::ExternalPool pool;  // outlives the camera
  std::unique_ptr<CZANTO_DLL> camera;
  BlockingImporter importer;
};

class CallFromInsideTheCallback : public CallbackFixture, public ::testing::TestWithParam<Closing> {
 protected:
  void SetUp() override { Start(); }
  void TearDown() override { Stop(); }
};

// The callback's own part cannot be flushed while the callback runs on that part's thread.
TEST_P(CallFromInsideTheCallback, FailsAtOnceAndLeavesTheStreamRegistered) {
  const Closing& c = GetParam();
  TZANTO_STATUS inside = zantoSuccess;
  importer.insideCall = [&](TZANTOStreamWrapper* frame) {
    inside = c.call(*camera, frame->streamHandle);
  };
  const int handle = StartColour();
  importer.MustReturn(c.name);
  EXPECT_EQ(zantoNotSupported, inside);
  // Nothing was closed: the stream keeps its memory and takes orders, and goes when asked from
  // another thread, handing every block back.
  EXPECT_TRUE(pool.freed.empty());
  EXPECT_EQ(zantoSuccess, camera->GetFrame(handle));
  EXPECT_EQ(zantoSuccess, c.call(*camera, handle));
  EXPECT_EQ(pool.blocks.size(), pool.freed.size());
  EXPECT_EQ(zantoStreamHandleDoesNotPointToAnyStream, camera->UnRegisterStream(handle));
}

INSTANTIATE_TEST_SUITE_P(Closings, CallFromInsideTheCallback, ::testing::ValuesIn(kClosings),
                         NameOf);

class CloseWhileTheCallbackBlocks : public CallbackFixture,
                                    public ::testing::TestWithParam<Closing> {
 protected:
  void SetUp() override { Start(); }
  void TearDown() override { Stop(); }
};

TEST_P(CloseWhileTheCallbackBlocks, TimesOutAndKeepsTheStreamUntilTheCallbackReturned) {
  const Closing& c = GetParam();
  importer.block = true;
  const int handle = StartColour();
  ASSERT_TRUE(importer.WaitUntilInside());
  EXPECT_EQ(zantoTimeOut, Bounded(c.name, [&] { return c.call(*camera, handle); }));
  // The callback runs on, its stream is still registered with its part streaming, and none of
  // the importer's blocks came back while the callback may use them.
  EXPECT_FALSE(importer.Returned());
  EXPECT_TRUE(pool.freed.empty());
  EXPECT_EQ(zantoSuccess, camera->GetFrame(handle));
  importer.Release();
  importer.MustReturn(c.name);
  EXPECT_EQ(zantoSuccess, Bounded(c.name, [&] { return c.call(*camera, handle); }));
  EXPECT_EQ(pool.blocks.size(), pool.freed.size());
  EXPECT_EQ(zantoStreamHandleDoesNotPointToAnyStream, camera->UnRegisterStream(handle));
}

// A callback that returns within the bound is waited for: the call succeeds only after it.
TEST_P(CloseWhileTheCallbackBlocks, SucceedsOnceTheCallbackReturnedWithinTheBound) {
  const Closing& c = GetParam();
  importer.block = true;
  const int handle = StartColour();
  ASSERT_TRUE(importer.WaitUntilInside());
  hwutil_test::RealSpeed waiting(clock);  // the bound in real seconds: the release comes in time
  bool returnedFirst = false;
  std::thread closing([&] {
    const TZANTO_STATUS status = c.call(*camera, handle);
    returnedFirst = importer.Returned();
    EXPECT_EQ(zantoSuccess, status);
  });
  // Frame orders are turned away while the close holds the part.
  streamtest::WaitUntilClosing([&] { return camera->GetFrame(handle); });
  importer.Release();
  closing.join();
  EXPECT_TRUE(returnedFirst);
  EXPECT_EQ(zantoStreamHandleDoesNotPointToAnyStream, camera->UnRegisterStream(handle));
}

INSTANTIATE_TEST_SUITE_P(Closings, CloseWhileTheCallbackBlocks, ::testing::ValuesIn(kClosings),
                         NameOf);

class LastObjectWhileTheCallbackBlocks : public CallbackFixture, public ::testing::Test {
 protected:
  void SetUp() override { Start(); }
  void TearDown() override { Stop(); }
};

TEST_F(LastObjectWhileTheCallbackBlocks, IsDeletedWithinItsBound) {
  importer.block = true;
  StartColour();
  ASSERT_TRUE(importer.WaitUntilInside());
  Bounded("deleting the last object", [&] {
    camera.reset();
    return 0;
  });
  EXPECT_FALSE(importer.Returned());
  // The stream was left for the callback: none of the importer's blocks came back under it.
  EXPECT_TRUE(pool.freed.empty());
  importer.Release();
  importer.MustReturn("the callback after the last object");
}

}  // namespace
