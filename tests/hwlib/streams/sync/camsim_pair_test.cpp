// A synchronised pair streamed for several seconds end to end: camsim runs as its own process with
// a camera of either generation whose clock wraps during the stream, whose two parts arrive with
// jitter (depth later than colour, so the two threads' frames interleave out of order) and whose
// colour part drops frames; the camera slot, its hardware layers, its stream handler and the pair
// stream run here, as the device manager sets them up. Every pair delivered has matching stamps,
// no frame comes twice, and every wrapper is back in the pool at the end.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "hwlib/streams/handler/stream.h"
#include "platform/win32/paths.h"
#include "tests/hwlib/streams/handler/camsim_slot.h"

using namespace Zanto;

namespace {

struct Delivered {
  int64_t depthTimeStamp, colorTimeStamp;
  bool depth, colour;
  TZANTO_STATUS status;
};

StreamsHandlerFSM* g_fsm = nullptr;
std::mutex g_mutex;
std::vector<Delivered> g_frames;
std::vector<TZANTO_STATUS> g_orderFailures;  // GetFrame's answers in the callback, if not success

void OnFrame(TZANTOStreamWrapper* frame) {
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_frames.push_back({frame->depthTimeStamp, frame->colorTimeStamp, frame->depthBufferId != 0,
                        frame->colorBufferId != 0, frame->status});
  }
  const int handle = frame->streamHandle;
  EXPECT_EQ(zantoSuccess, g_fsm->ReleaseFrame(frame));
  // The next frame (generation 1.0 delivers ordered frames only).
  const TZANTO_STATUS ordered = g_fsm->GetFrame(handle, true);
  if (ordered != zantoSuccess) {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_orderFailures.push_back(ordered);
  }
}

struct Generation {
  const char* name;
  const char* product;
  int64_t pairDelta;  // 100-ns units: 1.5 pairs within its configured 9 ms, 1.0 within about 1 s
  int exactShare;     // percent of the pairs whose stamps meet exactly, at least
  int freeAtEnd;      // generation 1.0 holds two sets of wrappers and reserves one
};

class CamsimPair : public ::testing::TestWithParam<Generation> {
 protected:
  void SetUp() override {
    {
      std::lock_guard<std::mutex> lock(g_mutex);
      g_frames.clear();
      g_orderFailures.clear();
    }
    // The configuration the library carries, not a config.xml another test left in the directory.
    ASSERT_EQ(0, chdir(platform::SystemRoot().c_str()));
    cam_ = std::make_unique<streamtest::CamsimSlot>();
    ASSERT_NO_FATAL_FAILURE(cam_->StartCamsim(GetParam().product));
    // The 32-bit camera clock (10 ns ticks) wraps 1.5 s into the stream. It runs on while a
    // reader falls behind, so the two parts' stamps stay on one timeline under load.
    for (const char* state :
         {"video.clock_start 4144967296", "video.clock_runs_on 1", "video.latency_us.2 15000",
          "video.jitter_us.2 12000", "video.jitter_us.0 12000", "video.drop_every.0 7",
          "video.drop_every.2 11"}) {
      ASSERT_EQ(0, streamtest::Camsim(std::string("state cam0 ") + state));
    }
    ASSERT_NO_FATAL_FAILURE(cam_->MakeSlot());
    g_fsm = cam_->fsm;
  }

  void TearDown() override {
    cam_.reset();  // closes the camera before the callback loses the stream handler
    g_fsm = nullptr;
  }

  // Whether the pairs delivered so far span 3 s of stamps (past the wrap 1.5 s in) and number
  // more than kPairsWanted.
  static bool EnoughPairs(std::string* what = nullptr) {
    std::lock_guard<std::mutex> lock(g_mutex);
    int pairs = 0;
    int64_t first = 0, last = 0;
    for (const Delivered& f : g_frames) {
      if (!f.depth || !f.colour) continue;
      ++pairs;
      if (!first) first = f.depthTimeStamp;
      last = f.depthTimeStamp;
    }
    if (what) {
      *what = std::to_string(g_frames.size()) + " frames, " + std::to_string(pairs) +
              " pairs over " + std::to_string((last - first) / 10000) + " ms";
      int64_t d = 0, c = 0;
      for (const Delivered& f : g_frames) {
        if (f.depth) d = f.depthTimeStamp;
        if (f.colour) c = f.colorTimeStamp;
      }
      *what += "; last depth stamp " + std::to_string(d) + ", last colour stamp " +
               std::to_string(c) + "; " + std::to_string(g_orderFailures.size()) +
               " orders refused";
      if (!g_orderFailures.empty())
        *what += " (first " + std::to_string(static_cast<int>(g_orderFailures[0])) + ")";
    }
    return pairs > kPairsWanted && last - first > kPairSpan;
  }
  static constexpr int kPairsWanted = 60;
  static constexpr int64_t kPairSpan = 30000000;  // 3 s in 100-ns units

  std::unique_ptr<streamtest::CamsimSlot> cam_;
};

TEST_P(CamsimPair, StreamsMatchingPairsAcrossAClockWrapWithJitterAndDrops) {
  ASSERT_EQ(zantoSuccess, g_fsm->InitCamera(StreamType_ColorAndDepth));
  TZANTOStreamProfile pair;
  pair.streamType = StreamType_ColorAndDepth;
  pair.depthResolution = Res_320x240;
  pair.colorResolution = Res_320x240;
  pair.depthFormat = DepthFormat_Z;
  pair.colorFormat = ColorFormat_YUY2;
  pair.fps = 30;
  int handle = 0;
  const TZANTO_STATUS registered =
      g_fsm->RegisterStream(&OnFrame, nullptr, nullptr, nullptr, pair, handle);
  // Generation 1.5 may report that it switched exposure priority off for sync mode.
  ASSERT_TRUE(registered == zantoSuccess ||
              registered == zantoExposurePriorityWasChangedToApplySyncMode)
      << static_cast<int>(registered);
  Stream* stream = g_fsm->FindStreamByHandle(handle);
  ASSERT_NE(nullptr, stream);
  ASSERT_EQ(zantoSuccess, g_fsm->GetFrame(handle, true));
  EXPECT_EQ(9, g_fsm->GetState());
  // Until the pairs reach past the wrap, by count and by their stamps: a busy machine or a
  // sanitizer slows the stream but does not fail it. The bound only guards against a hang.
  const auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (!EnoughPairs() && std::chrono::steady_clock::now() < bound) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  std::string delivered;
  ASSERT_TRUE(EnoughPairs(&delivered)) << "no 3 s of pairs within 120 s: " << delivered;
  // The readers stop (flushed: no frame on its way in); the stream is still registered.
  // (The hardware layer marks the parts in use for the close; the stream handler would clear it.)
  ASSERT_EQ(zantoSuccess, cam_->slot->m_hal->CloseCamera(StreamType_ColorAndDepth, false));
  cam_->slot->MarkNotInUse(CamType_Both);
  EXPECT_EQ(GetParam().freeAtEnd, stream->freeWrappers());

  std::lock_guard<std::mutex> lock(g_mutex);
  int pairs = 0, exact = 0;
  std::set<int64_t> depthStamps, colourStamps;
  int64_t firstPair = 0, lastPair = 0, lastColour = 0;
  for (const Delivered& f : g_frames) {
    EXPECT_EQ(zantoSuccess, f.status);
    if (f.depth) {
      EXPECT_TRUE(depthStamps.insert(f.depthTimeStamp).second) << f.depthTimeStamp;
    }
    if (f.colour) {
      EXPECT_TRUE(colourStamps.insert(f.colorTimeStamp).second) << f.colorTimeStamp;
    }
    if (!f.depth || !f.colour) continue;
    ++pairs;
    const int64_t apart = std::llabs(f.depthTimeStamp - f.colorTimeStamp);
    EXPECT_LT(apart, GetParam().pairDelta);
    if (apart < 1000) ++exact;
    // Pairs come in order of both parts' stamps: a colour frame older than one used is never used.
    EXPECT_GT(f.depthTimeStamp, lastPair);
    EXPECT_GT(f.colorTimeStamp, lastColour);
    if (!firstPair) firstPair = f.depthTimeStamp;
    lastPair = f.depthTimeStamp;
    lastColour = f.colorTimeStamp;
  }
  // 3 s of stamps at 30 fps, less the dropped frames: most depth frames found their colour frame.
  EXPECT_GT(pairs, kPairsWanted) << g_frames.size();
  // Generation 1.0 takes the nearest colour frame not yet used: after a dropped colour frame the
  // depth frames take the colour frames a period or two ahead until a depth drop lets them catch
  // up.
  EXPECT_GE(exact * 100, pairs * GetParam().exactShare);
  // The stamps ran on across the wrap (1.5 s in): the pairs span more than it.
  EXPECT_GT(lastPair - firstPair, 20000000);
}

void PrintTo(const Generation& g, std::ostream* out) { *out << g.name; }

INSTANTIATE_TEST_SUITE_P(BothGenerations, CamsimPair,
                         ::testing::Values(Generation{"Generation15", "0AA3", 90000, 75, 50},
                                           Generation{"Generation10", "0A66", 10010000, 0, 99}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
