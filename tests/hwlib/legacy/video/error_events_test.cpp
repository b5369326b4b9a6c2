// Firmware error events: the camera's extension unit announces an error, the part's
// "Zanto Error_Events" thread reads the error number once the part is not being closed, and
// raises event 5 (depth) or 6 (colour) with the number's category; category 0 reports nothing.
#include <gtest/gtest.h>

#include <thread>

#include "hwlib/legacy/video/error_events.h"
#include "tests/hwlib/legacy/video/legacy_video_fixture.h"
#include "tests/support/test_support.h"

using namespace legacyvideo;

namespace {

// Raises firmware errors on the simulated camera and checks which events the part's handler thread
// leaves in the fixture's shared objects record. Open has to run first, because the tests raise
// errors against the streams it initialises. The handler works on its own thread, so the tests
// wait on counters in objects, or pause briefly where no counter will move, before they judge the
// event list. The table test covers the mapping from number to category, two further tests cover a
// closing part and vanished camera objects, and the last one runs a handler with no camera at all.
class ErrorEventsTest : public MediaLayerFixture {
 protected:
  void Open() {
    MakeHal();
    ASSERT_EQ(zantoSuccess, hal->InitCamera(StreamType_ColorAndDepth));
  }
  // Raises the error and returns once the handler has given the camera back.
  void RaiseAndWait(int function, uint32_t number) {
    // Read before the raise: the handler may finish before RaiseFirmwareError returns, and a count
    // taken later would wait for a release that has already happened.
    const int before = objects.released.load();
    ASSERT_EQ(1, videotest::RaiseFirmwareError(camera, function, number));
    ASSERT_TRUE(Eventually([&] { return objects.released.load() == before + 1; }));
  }
};

struct ErrorCase {
  const char* name;
  int function;
  uint32_t number;  // as the byte control holds it
  int eventType;    // -1: nothing is reported
  int category;
};

class ErrorCategoryTest : public ErrorEventsTest,
                          public ::testing::WithParamInterface<ErrorCase> {};

TEST_P(ErrorCategoryTest, TheFirmwareNumberIsReportedWithItsCategory) {
  const ErrorCase& c = GetParam();
  Open();
  RaiseAndWait(c.function, c.number);
  // The handler has released the camera by now, so an empty list means the number was suppressed
  // and not that its event is still to come.
  const auto events = objects.Events();
  if (c.eventType < 0) {
    EXPECT_TRUE(events.empty());
    return;
  }
  ASSERT_EQ(1u, events.size());
  EXPECT_EQ(c.eventType, events[0].type);
  EXPECT_EQ(c.category, events[0].category);
  EXPECT_EQ(-1, events[0].reserved2);
  EXPECT_EQ(objects.acquired.load(), objects.released.load());
}

// Numbers 7 and 13 share category 3, so a category does not identify its number. 0 and 3 lie
// inside the table yet report nothing, 14 is the first number past its end, and 0xFF is -1 as a
// signed byte.
INSTANTIATE_TEST_SUITE_P(
    Numbers, ErrorCategoryTest,
    ::testing::Values(ErrorCase{"depth 4", kDepthFunction, 4, DepthCameraHWError, 1},
                      ErrorCase{"colour 4", kColorFunction, 4, ColorCameraHWError, 1},
                      ErrorCase{"depth 5", kDepthFunction, 5, DepthCameraHWError, 2},
                      ErrorCase{"depth 7", kDepthFunction, 7, DepthCameraHWError, 3},
                      ErrorCase{"colour 11", kColorFunction, 11, ColorCameraHWError, 4},
                      ErrorCase{"depth 12", kDepthFunction, 12, DepthCameraHWError, 5},
                      ErrorCase{"colour 13", kColorFunction, 13, ColorCameraHWError, 3},
                      ErrorCase{"depth 0", kDepthFunction, 0, -1, 0},
                      ErrorCase{"depth 3", kDepthFunction, 3, -1, 0},
                      ErrorCase{"colour 14", kColorFunction, 14, -1, 0},
                      ErrorCase{"depth minus 1", kDepthFunction, 0xFF, -1, 0}),
    [](const auto& info) { return tstest::ReadableName(info.param.name); });

TEST_F(ErrorEventsTest, AnErrorWhileThePartClosesIsHandledOnceTheCloseEnded) {
  Open();
  objects.MarkInUse(StreamType_Depth);
  ASSERT_EQ(1, videotest::RaiseFirmwareError(camera, kDepthFunction, 8));
  // One counted wait shows that the handler has taken up the error and is held back by the closing
  // part; without it the empty list below could just mean a slow thread.
  ASSERT_TRUE(Eventually([&] { return objects.partWaits.load() == 1; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_TRUE(objects.Events().empty());
  objects.MarkNotInUse(CamType_Depth);
  ASSERT_TRUE(Eventually([&] { return objects.Events().size() == 1; }));
  EXPECT_EQ(DepthCameraHWError, objects.Events()[0].type);
  EXPECT_EQ(4, objects.Events()[0].category);
}

TEST_F(ErrorEventsTest, AQuitAfterTheCameraObjectsWentEndsTheThreadAllTheSame) {
  Open();
  objects.exists = false;
  ASSERT_EQ(1, videotest::RaiseFirmwareError(camera, kDepthFunction, 4));
  // Nothing is acquired or released on this path, so there is no counter to wait for; the pause
  // lets the handler run and end before the reset.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  hal.reset();  // stops both handlers, one of which ended by itself
  EXPECT_TRUE(objects.Events().empty());
  EXPECT_EQ(0, objects.acquired.load());
}

TEST(ErrorEventsHandlerTest, CategoriesOutsideTheTableAreZero) {
  // The handler runs from construction until Stop, even with null pointers, and the category
  // lookup needs no camera.
  ErrorEventsHandler handler(ErrorEventsHandler::kDepthPart, nullptr, 0, nullptr);
  EXPECT_EQ(0, handler.Category(-1));
  EXPECT_EQ(0, handler.Category(14));
  EXPECT_EQ(1, handler.Category(4));
  EXPECT_TRUE(handler.running());
  handler.Stop();
  EXPECT_FALSE(handler.running());
}

}  // namespace
