// The camera object's property, profile and dynamic-frame-rate rows with camsim in this process
// and in its own: each runs the call frame around the selected camera's stream handler, the
// dynamic-frame-rate rows acquire the camera like the others.
#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "hwlib/api/device/manager.h"
#include "hwlib/api/zanto15/zanto_dll.h"
#include "tests/hwlib/base/log_capture.h"
#include "tests/hwlib/api/device/camsim_driver.h"
#include "tests/hwlib/hal/utility/test_clocks.h"

using namespace Zanto;
using devtest::Where;

namespace {

// Goes to both the camsim driver and the FastClock, so that both are set up with one factor.
constexpr int kClockFactor = 20;

class ZantoDllProperties : public testing::TestWithParam<Where> {
 protected:
  void SetUp() override {
    camsim = std::make_unique<devtest::CamsimDriver>(GetParam(), kClockFactor);
  }
  // Counts by source file as well as text, so that the same message logged by another layer does
  // not add to the frame's count.
  size_t FrameLines(const std::string& message) {
    size_t n = 0;
    for (const auto& l : log.Lines())
      n += l.level == "WARN" && l.message == message && l.file == "call_frame.h" ? 1 : 0;
    return n;
  }
  void SetLive(bool live) {
    // Expects slot 0 to exist, since the pointer is used unchecked. The flag is changed under the
    // slot's own users lock, which keeps the change apart from code that takes the same lock.
    CameraObject* slot = Manager::Instance()->GetCamera(0);
    std::lock_guard<std::mutex> lock(slot->m_usersLock);
    slot->m_live = live ? 1 : 0;
  }

  // The order of these members matters: clockScope refers to clock, and members are destroyed in
  // reverse, so the simulator goes first, while the clock and the log capture still exist.
  hwutil_test::FastClock clock{kClockFactor};
  hwutil_test::ClockScope clockScope{clock};
  LogCapture log;
  std::unique_ptr<devtest::CamsimDriver> camsim;
};

TEST_P(ZantoDllProperties, PropertiesOneAtATimeAndAsASnapshot) {
  camsim->AddCamera();
  // The camera object is built at real speed, and End() brings the fast clock back for the test
  // body. The guard declared after the camera is destroyed before it, so the camera's destructor
  // runs at real speed too.
  hwutil_test::RealSpeed starting(clock);
  CZANTO_DLL camera;
  starting.End();
  hwutil_test::RealSpeedAtScopeEnd ending(clock);
  ASSERT_EQ(zantoSuccess, camera.InitCamera(StreamType_ColorAndDepth));
  RangeF32 range{};
  float step = 0, def = 0, value = 0;
  bool capable = true, isAuto = true;
  ASSERT_EQ(zantoSuccess,
            camera.QueryPropertyInfo(ZANTO_PROPERTY_COLOR_BRIGHTNESS, range, step, def, capable));
  EXPECT_EQ(64, range.max);
  // capable was preset to true, so false shows that the call wrote it. isAuto below is preset for
  // the same reason, and is cleared even though the answer is zantoNotSupported.
  EXPECT_FALSE(capable);
  ASSERT_EQ(zantoSuccess, camera.SetProperty(ZANTO_PROPERTY_COLOR_BRIGHTNESS, 10));
  ASSERT_EQ(zantoSuccess, camera.QueryProperty(ZANTO_PROPERTY_COLOR_BRIGHTNESS, value));
  EXPECT_EQ(10, value);
  // One above the maximum of 64 read earlier. The single frame line counted next also shows that
  // the successful calls before it wrote none with this status.
  EXPECT_EQ(zantoFailure, camera.SetProperty(ZANTO_PROPERTY_COLOR_BRIGHTNESS, 65));
  EXPECT_EQ(1u, FrameLines("Returning with status zantoFailure"));
  EXPECT_EQ(zantoNotSupported,
            camera.QueryPropertyAuto(ZANTO_PROPERTY_COLOR_BRIGHTNESS, isAuto, value));
  EXPECT_FALSE(isAuto);
  ASSERT_EQ(zantoSuccess, camera.SetPropertyAuto(ZANTO_PROPERTY_COLOR_WHITE_BALANCE, false, 3000));

  // A snapshot read, changed and written back. A generation-1.5 camera follows the exposure's
  // write (the first row written) with an update of the depth-sync delay, read from the camera
  // again; every row is written back.
  AllProperties saved;
  ASSERT_EQ(zantoSuccess, camera.ReadAllProperties(saved));
  // Entries 1 and 6 hold the brightness and white balance set above, so the snapshot reflects the
  // camera's current values and not its defaults.
  EXPECT_EQ(10, saved.properties[1].value);
  EXPECT_EQ(3000, saved.properties[6].value);
  EXPECT_FALSE(saved.properties[6].isAuto);
  EXPECT_EQ(5, saved.properties[48].value);  // the filter option's default
  // Moves the brightness away from the saved 10, since otherwise writing the snapshot back would
  // change nothing that the last query could see.
  ASSERT_EQ(zantoSuccess, camera.SetProperty(ZANTO_PROPERTY_COLOR_BRIGHTNESS, -20));
  EXPECT_EQ(zantoSuccess, camera.WriteAllProperties(saved));
  ASSERT_EQ(zantoSuccess, camera.QueryProperty(ZANTO_PROPERTY_COLOR_BRIGHTNESS, value));
  EXPECT_EQ(10, value);
  // Each call must give back its use of the slot, the refused ones included; a count left above 0
  // would mean a missing release.
  EXPECT_EQ(0, Manager::Instance()->GetCamera(0)->m_userCount.load());
}

TEST_P(ZantoDllProperties, ProfilesCountThenList) {
  {
    hwutil_test::RealSpeed starting(clock);
    CZANTO_DLL none;
    starting.End();
    hwutil_test::RealSpeedAtScopeEnd ending(clock);
    // This object lives in a block of its own and is gone before a camera is added, so the count
    // below comes from a fresh object.
    EXPECT_EQ(-1, none.GetNumberOfCameraProfiles());  // no camera
  }
  camsim->AddCamera();
  hwutil_test::RealSpeed starting(clock);
  CZANTO_DLL camera;
  starting.End();
  hwutil_test::RealSpeedAtScopeEnd ending(clock);
  const int n = camera.GetNumberOfCameraProfiles();
  EXPECT_TRUE(log.Has("INFO", "CZANTO_DLL::GetNumberOfCameraProfiles called"));
  // Guards the lines below: a result of -1 would turn into a huge vector size, and an empty list
  // has no front or back. The list call gets no length, so the vector must be sized from this
  // count first.
  ASSERT_GT(n, 0);
  std::vector<TZANTOCameraProfile> list(static_cast<size_t>(n));
  ASSERT_EQ(zantoSuccess, camera.GetListOfCameraProfiles(list.data()));
  EXPECT_TRUE(log.Has("INFO", "CZANTO_DLL::GetListOfCameraProfiles called"));
  EXPECT_TRUE(log.Has("DEBUG", "CZANTO_DLL::GetListOfCameraProfiles ended"));
  EXPECT_EQ(StreamType_Color, list.front().streamType);
  EXPECT_EQ(StreamType_Depth, list.back().streamType);
}

TEST_P(ZantoDllProperties, TheDynamicRateRowsAcquireTheCamera) {
  camsim->AddCamera();
  hwutil_test::RealSpeed starting(clock);
  CZANTO_DLL camera;
  starting.End();
  hwutil_test::RealSpeedAtScopeEnd ending(clock);
  ASSERT_EQ(zantoSuccess, camera.InitCamera(StreamType_Depth));
  // Nothing streams: the handler's empty list and its refusal.
  DynamicFpsData data = camera.GetCurrDynamicFpsData();
  EXPECT_EQ(0, data.count);
  for (int v : data.fpsList) EXPECT_EQ(-1, v);
  EXPECT_EQ(zantoFailure, camera.SetDynamicFps(30));
  EXPECT_EQ(0, Manager::Instance()->GetCamera(0)->m_userCount.load());

  // A camera that cannot be acquired (being torn down): nothing reaches its handler.
  SetLive(false);
  EXPECT_EQ(zantoObjectNotExist, camera.SetDynamicFps(30));
  data = camera.GetCurrDynamicFpsData();
  EXPECT_EQ(0, data.count);
  // Zeros here against -1 above tell the two cases apart: the handler fills its empty list with
  // -1, while a call that never reaches the handler returns zeros.
  for (int v : data.fpsList) EXPECT_EQ(0, v);
  EXPECT_TRUE(log.Has("WARN", "Returning with status zantoObjectNotExist"));
  float gain = 0;
  EXPECT_EQ(zantoObjectNotExist, camera.QueryProperty(ZANTO_PROPERTY_COLOR_GAIN, gain));
  EXPECT_EQ(-1, camera.GetNumberOfCameraProfiles());
  // Made live again before the camera object is destroyed, so that its teardown finds the slot as
  // it was.
  SetLive(true);
  EXPECT_EQ(0, Manager::Instance()->GetCamera(0)->m_userCount.load());
}

// Runs each test once per simulator placement and puts the placement's name into the test name.
INSTANTIATE_TEST_SUITE_P(Camsim, ZantoDllProperties,
                         testing::Values(Where::InProcess, Where::OwnProcess),
                         [](const testing::TestParamInfo<Where>& info) {
                           return std::string(devtest::WhereName(info.param));
                         });

}  // namespace
