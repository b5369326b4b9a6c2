// Nothing is allocated per frame: a second of depth and colour streaming through the stream
// handler (samples in, the importer's callback releasing and ordering again) makes no allocation
// on the delivering thread. Counted, not timed.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <vector>

#include "hwlib/base/log_service.h"
#include "tests/hwlib/streams/handler/fake_host.h"
#include "tests/hwlib/streams/handler/frame_sink.h"

namespace {
thread_local bool t_counting = false;
std::atomic<long> g_allocations{0};
}  // namespace

// The replacements pair malloc with free; GCC cannot see that once it inlines them.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t size) {
  if (t_counting) g_allocations.fetch_add(1);
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return operator new(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
#pragma GCC diagnostic pop

namespace streamtest {
namespace {

StreamsHandlerFSM* g_fsm = nullptr;
std::atomic<int> g_frames{0};

// The importer: hands every frame back and orders the next one, from inside the callback.
void OnFrame(TZANTOStreamWrapper* frame) {
  g_frames.fetch_add(1);
  const int handle = frame->streamHandle;
  g_fsm->ReleaseFrame(frame);
  g_fsm->GetFrame(handle, true);
}

struct Formats {
  const char* name;
  TColorFormat colour;
  TDepthFormat depth;
  TIntensityAdditionType ir;
};
class PerFrameAllocations : public ::testing::TestWithParam<Formats> {};

TEST_P(PerFrameAllocations, NoneOverASecondOfStreaming) {
  const Formats& f = GetParam();
  FakeHost host;
  // The pool outlives the handler, whose streams hand their blocks back to it when they go.
  ExternalPool pool;
  StreamsHandlerFSM fsm(0, host);
  g_fsm = &fsm;
  g_frames = 0;
  fsm.OpenRestrictedAbilities();
  TZANTOStreamProfile colour = ColorProfile(Res_1920x1080, 60, f.colour);
  TZANTOStreamProfile depth = DepthProfile(Res_640x480, 30, f.depth, f.ir);
  colour.userContext = depth.userContext = &pool;
  int colourHandle = 0, depthHandle = 0;
  ASSERT_EQ(zantoSuccess,
            fsm.RegisterStream(&OnFrame, &ExternalPool::OnInit, &ExternalPool::OnGetBuffer,
                               &ExternalPool::OnFreeBuffer, colour, colourHandle));
  ASSERT_EQ(zantoSuccess,
            fsm.RegisterStream(&OnFrame, nullptr, nullptr, nullptr, depth, depthHandle));
  ASSERT_EQ(zantoSuccess, fsm.GetFrame(colourHandle, true));
  ASSERT_EQ(zantoSuccess, fsm.GetFrame(depthHandle, true));

  std::vector<unsigned char> colourRaw(2 * 1920 * 1080, 0x40);
  std::vector<unsigned char> depthRaw(3 * 640 * 480, 0x41);
  const VideoSample colourSample{
      colourRaw.data(), static_cast<int64_t>(colourRaw.size()), nullptr, 0, 0, zantoSuccess};
  const VideoSample depthSample{
      depthRaw.data(), static_cast<int64_t>(depthRaw.size()), nullptr, 0, 0, zantoSuccess};
  // At the normal log level: a debug line (a dropped first infrared frame, an unordered sample)
  // is built only when debugging is asked for.
  LogService::Instance().GetLogger()->setLevel(log4cxx::Level::getInfo());
  g_allocations = 0;
  t_counting = true;
  for (int i = 0; i < 60; ++i) {  // one second: 60 colour and 30 depth frames
    VideoSample c = colourSample;
    c.timeStamp = c.rawTimeStamp = static_cast<uint64_t>(i) * 166666;
    fsm.OnColorSample(c);
    if (i % 2 == 0) {
      VideoSample d = depthSample;
      d.timeStamp = d.rawTimeStamp = static_cast<uint64_t>(i) * 166666;
      fsm.OnDepthSample(d);
    }
  }
  t_counting = false;
  EXPECT_EQ(0, g_allocations.load());
  EXPECT_GE(g_frames.load(), 89);  // the first infrared frame of a fast depth stream is replaced
  g_fsm = nullptr;
}

INSTANTIATE_TEST_SUITE_P(Streams, PerFrameAllocations,
                         ::testing::Values(Formats{"Yuy2AndDepthWithInfrared", ColorFormat_YUY2,
                                                   DepthFormat_Z, IntensityAddition_8BPP_UINT8},
                                           Formats{"RawColourAndRawDepth", ColorFormat_INV_RAW16,
                                                   DepthFormat_ZI24, IntensityAddition_None}),
                         [](const ::testing::TestParamInfo<Formats>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace streamtest
