// The older stream state machine's cost per frame: a sample already in memory goes in through the
// state machine's sample entry, the importer's callback comes out (stream, wrapper pool, processor
// chain, counters and stamps); the importer hands the frame back and orders the next one through
// the state machine. The camera's production of the frame is not part of it. Beside each, a plain
// memcpy of the same bytes. Frames land in external memory, as the camera service has them.
//
// The chains are the library's own (LegacyProcessorFactory): the first-pixel repair and copy of
// 16-bit depth and YUY2 colour, and the relative-infrared pairs of face mode (one frame delivered
// per two samples, |I1 - I0| or the outdoor choice).
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <vector>

#include "hwlib/legacy/hal/declining_hal.h"
#include "hwlib/legacy/handler/handler_host.h"
#include "hwlib/legacy/handler/stream_maker.h"
#include "hwlib/legacy/handler/streams_handler_fsm.h"
#include "hwlib/legacy/processors/processor_factory.h"

namespace {

// A camera that accepts every stream call.
class BenchHal : public DecliningHal {
 public:
  BenchHal() : DecliningHal(0, "BenchHal") {}
  TZANTO_STATUS InitCamera(TStreamType) override { return zantoSuccess; }
  TZANTO_STATUS CloseCamera(TStreamType, bool) override { return zantoSuccess; }
  TZANTO_STATUS SetColorStream(TCameraOutputType, TSurfaceResolution, int) override {
    return zantoSuccess;
  }
  TZANTO_STATUS SetDepthStream(TCameraOutputType, TSurfaceResolution, int) override {
    return zantoSuccess;
  }
  TZANTO_STATUS ActivateCurrentHwColorConfiguration() override { return zantoSuccess; }
  TZANTO_STATUS ActivateCurrentHwDepthConfiguration() override { return zantoSuccess; }
  TZANTO_STATUS StartDepthStream() override { return zantoSuccess; }
  TZANTO_STATUS StartColorStream() override { return zantoSuccess; }
  TZANTO_STATUS EnableTimeStamp(bool, bool) override { return zantoSuccess; }
  // Motion versus range, read by the relative-infrared processor for its gap limit.
  TZANTO_STATUS QueryProperty(Property, float& value) override {
    value = 0;
    return zantoSuccess;
  }
  TZANTO_STATUS GetIRLEM(bool& on) override {
    on = true;
    return zantoSuccess;
  }
};

class BenchHost : public HandlerHost, public ProcessorHost {
 public:
  Projection* GetProjection() override { return nullptr; }
  bool IrLem() override { return true; }
  int DynamicFps() override { return 0; }
  std::recursive_mutex& CameraMutex() override { return m_mutex; }
  void WaitUntilNotInUse(int) override { m_mutex.lock(); }
  void MarkInUse(int) override {}
  void MarkNotInUse(int) override {}
  bool IsInUse(int) override { return false; }
  ZANTOHal* Hal() override { return &m_hal; }
  bool PartConnected(int) override { return true; }
  void StartThermalLoop() override {}
  void SignalDepthStarted() override {}
  void SetColorImageSize(int, int) override {}
  void SetDepthImageSize(int, int) override {}

 private:
  std::recursive_mutex m_mutex;
  BenchHal m_hal;
};

// External blocks of the announced size.
struct Blocks {
  int size = 0;
  std::vector<std::unique_ptr<unsigned char[]>> all;
  static void Init(void* c, int size, int) { static_cast<Blocks*>(c)->size = size; }
  static void Get(void* c, unsigned char** out) {
    auto* b = static_cast<Blocks*>(c);
    b->all.push_back(std::make_unique<unsigned char[]>(static_cast<size_t>(b->size)));
    *out = b->all.back().get();
  }
  static void Free(void*, unsigned char*) {}
};

StreamsHandlerFSM* g_fsm = nullptr;
int g_handle = 0;
void HandBack(TZANTOStreamWrapper* frame) {
  benchmark::DoNotOptimize(frame->frameNumber);
  g_fsm->ReleaseFrame(frame);
  g_fsm->GetFrame(g_handle);
}

void Run(benchmark::State& state, TZANTOStreamProfile profile, int64_t rawBytes) {
  BenchHost host;
  LegacyProcessorFactory factory(host);
  LegacyStreamMaker maker(&factory, nullptr);
  StreamsHandlerFSM fsm(0, host, maker);
  Blocks blocks;
  profile.userContext = &blocks;
  g_fsm = &fsm;
  if (fsm.RegisterStream(&HandBack, &Blocks::Init, &Blocks::Get, &Blocks::Free, profile,
                         g_handle) != zantoSuccess ||
      fsm.GetFrame(g_handle) != zantoSuccess) {
    state.SkipWithError("the stream could not be registered");
    return;
  }
  std::vector<unsigned char> raw(static_cast<size_t>(rawBytes), 0x5A);
  uint64_t ts = 0;
  const bool color = profile.streamType == StreamType_Color;
  for (auto _ : state) {
    ts += 166666;
    if (color) {
      fsm.OnColorSample(VideoSample{raw.data(), rawBytes, nullptr, ts, ts, zantoSuccess});
    } else {
      fsm.OnDepthSample(VideoSample{raw.data(), rawBytes, nullptr, ts, ts, zantoSuccess});
    }
  }
  state.SetBytesProcessed(state.iterations() * rawBytes);
  fsm.UnRegisterStream(g_handle);
  g_fsm = nullptr;
}

TZANTOStreamProfile Depth(TDepthFormat format, int fps) {
  TZANTOStreamProfile p{};
  p.streamType = StreamType_Depth;
  p.depthResolution = Res_640x480;
  p.depthFormat = format;
  p.fps = fps;
  return p;
}

constexpr int64_t kPixels = 640 * 480;

// Face mode: relative infrared, 640 x 480 at 8 bits, which the camera sends at 60 frames per
// second for an importer's 30 (the camera's low-exposure flag is set, so face mode is entered).
void BM_FaceModeInfrared640x480(benchmark::State& s) {
  Run(s, Depth(DepthFormat_RelativeIR, 30), kPixels);
}
void BM_Depth640x480_Z(benchmark::State& s) { Run(s, Depth(DepthFormat_Z, 30), 2 * kPixels); }
void BM_Colour640x480_Yuy2(benchmark::State& s) {
  TZANTOStreamProfile p{};
  p.streamType = StreamType_Color;
  p.colorResolution = Res_640x480;
  p.colorFormat = ColorFormat_YUY2;
  p.fps = 30;
  Run(s, p, 2 * kPixels);
}

void Memcpy(benchmark::State& state, int64_t bytes) {
  std::vector<unsigned char> from(static_cast<size_t>(bytes), 0x5A), to(static_cast<size_t>(bytes));
  for (auto _ : state) {
    std::memcpy(to.data(), from.data(), static_cast<size_t>(bytes));
    benchmark::DoNotOptimize(to.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * bytes);
}
void BM_Memcpy640x480x1(benchmark::State& s) { Memcpy(s, kPixels); }
void BM_Memcpy640x480x2(benchmark::State& s) { Memcpy(s, 2 * kPixels); }

BENCHMARK(BM_FaceModeInfrared640x480);
BENCHMARK(BM_Memcpy640x480x1);
BENCHMARK(BM_Depth640x480_Z);
BENCHMARK(BM_Colour640x480_Yuy2);
BENCHMARK(BM_Memcpy640x480x2);

}  // namespace
