// The dynamic depth frame rate against camsim in its own process: the rates the running depth
// stream allows, and a change while depth streams, seen in the spacing of the frames' time stamps
// that the importer receives.
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/hwlib/streams/handler/camsim_slot.h"
#include "tests/hwlib/streams/handler/fake_host.h"

namespace streamtest {
namespace {

StreamsHandlerFSM* g_fsm = nullptr;
std::mutex g_mutex;
std::vector<int64_t> g_stamps;  // guarded by g_mutex

void OnDepth(TZANTOStreamWrapper* frame) {
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_stamps.push_back(frame->depthTimeStamp);
  }
  const int handle = frame->streamHandle;
  g_fsm->ReleaseFrame(frame);
  g_fsm->GetFrame(handle, true);
}

// The mean spacing of `count` frames from now on, after `skip` frames that may be under way.
double MeanSpacing(size_t skip, size_t count) {
  size_t first = 0;
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    first = g_stamps.size() + skip;
  }
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  for (;;) {
    {
      std::lock_guard<std::mutex> lock(g_mutex);
      if (g_stamps.size() >= first + count) {
        return static_cast<double>(g_stamps[first + count - 1] - g_stamps[first]) /
               static_cast<double>(count - 1);
      }
    }
    if (std::chrono::steady_clock::now() > end) return 0;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

std::vector<int> Rates(const DynamicFpsData& d) {
  return std::vector<int>(d.fpsList, d.fpsList + d.count);
}

struct Case {
  const char* name;
  TDepthFormat format;
  int registeredFps;
  std::vector<int> rates;
  int requested;
  float sent;  // what the camera's control holds afterwards
  // Relative-infrared images are not turned into frames by the stream layer yet; for them only
  // what reaches the camera is seen.
  bool spacing = true;
};
class CamsimDynamicFps : public ::testing::TestWithParam<Case> {};

TEST_P(CamsimDynamicFps, AChangeWhileDepthStreamsSpacesTheFrames) {
  const Case& c = GetParam();
  CamsimSlot cam;
  ASSERT_NO_FATAL_FAILURE(cam.Start(kGeneration15Product));
  StreamsHandlerFSM& fsm = *cam.fsm;
  g_fsm = &fsm;
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_stamps.clear();
  }
  ASSERT_EQ(zantoSuccess, fsm.InitCamera(StreamType_Depth));
  EXPECT_EQ(zantoFailure, fsm.SetDynamicFps(c.requested));  // nothing streams yet
  int handle = 0;
  ASSERT_EQ(zantoSuccess,
            fsm.RegisterStream(&OnDepth, nullptr, nullptr, nullptr,
                               DepthProfile(Res_640x480, c.registeredFps, c.format), handle));
  EXPECT_EQ(std::vector<int>{}, Rates(fsm.GetCurrDynamicFpsData()));  // registered, not streaming
  ASSERT_EQ(zantoSuccess, fsm.GetFrame(handle, true));
  EXPECT_EQ(c.rates, Rates(fsm.GetCurrDynamicFpsData()));

  const double before = c.spacing ? MeanSpacing(2, 10) : 0;
  if (c.spacing) {
    ASSERT_GT(before, 0);
  }
  ASSERT_EQ(zantoSuccess, fsm.SetDynamicFps(c.requested));
  if (c.spacing) {
    const double after = MeanSpacing(3, 10);
    EXPECT_NEAR(c.registeredFps / static_cast<double>(c.requested), after / before, 0.1);
  }
  float value = 0;
  ASSERT_EQ(zantoSuccess, fsm.QueryProperty(ZANTO_PROPERTY_MF_DYNAMIC_FPS, value));
  EXPECT_EQ(c.sent, value);
  EXPECT_EQ(static_cast<int>(c.sent), fsm.DynamicFps());
  EXPECT_EQ(StreamsHandlerFSM::kDepthStreaming, fsm.GetState());
  ASSERT_EQ(zantoSuccess, fsm.UnRegisterStream(handle));
}

INSTANTIATE_TEST_SUITE_P(
    Formats, CamsimDynamicFps,
    ::testing::Values(
        Case{"Depth60To30", DepthFormat_Z, 60, {60, 30, 15, 5, 2}, 30, 30},
        Case{"Depth30To15", DepthFormat_Z, 30, {30, 15, 5, 2}, 15, 15},
        // The stream runs at twice the registered rate; so does the change.
        Case{"RelativeInfrared30To15", DepthFormat_RelativeIR, 30, {30}, 15, 30, false}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace streamtest
