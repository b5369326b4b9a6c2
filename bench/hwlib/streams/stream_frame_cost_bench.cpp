// The stream layer's own cost per frame: a sample already in memory goes in, the importer's
// callback comes out (pool, processor chain, counters and stamps; the importer hands the frame
// back and orders the next one). The camera's production of the frame is not part of it. Beside
// each, a plain memcpy of the same bytes. Frames land in external memory, as the camera service
// has them.
//
// Today the YUY2 and Z cases run an empty chain (their converters come with the surface
// processors); the raw formats run the block copy of their processor.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "hwlib/base/log_service.h"
#include "hwlib/streams/handler/stream.h"
#include "bench/hwlib/streams/bench_host.h"

using namespace Zanto;

namespace {

// A sample as the video layer hands it on (the buffer is never read).
VideoSample Sample(unsigned char* data, int64_t bytes, int64_t ts) {
  return VideoSample{
      data, bytes, nullptr, static_cast<uint64_t>(ts), static_cast<uint64_t>(ts), zantoSuccess};
}

// External blocks of the announced size, handed out in turn.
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

Stream* g_stream = nullptr;
void HandBack(TZANTOStreamWrapper* frame) {
  benchmark::DoNotOptimize(frame->frameNumber);
  g_stream->ReleaseStreamWrapper(frame);
  g_stream->AddFrameOrder();
}

void RunStream(benchmark::State& state, TZANTOStreamProfile profile, int64_t rawBytes) {
  LogService::Instance().GetLogger()->setLevel(log4cxx::Level::getInfo());
  streambench::BenchHost host(Generation_1_5);
  Blocks blocks;
  profile.userContext = &blocks;
  StreamSetup setup;
  setup.imageCallback = &HandBack;
  setup.profile = profile;
  setup.handle = 1;
  setup.getBufferCallback = &Blocks::Get;
  setup.freeBufferCallback = &Blocks::Free;
  setup.memoryInitCallback = &Blocks::Init;
  std::unique_ptr<Stream> stream;
  if (profile.streamType == StreamType_Color) {
    stream = std::make_unique<ColorStream>(setup, host);
  } else {
    stream = std::make_unique<DepthStream>(setup, host);
  }
  g_stream = stream.get();
  stream->AddFrameOrder();
  std::vector<unsigned char> raw(static_cast<size_t>(rawBytes), 0x5A);
  int64_t ts = 0;
  for (auto _ : state) {
    ts += 333333;
    if (profile.streamType == StreamType_Color) {
      stream->OnColorImageReady(Sample(raw.data(), rawBytes, ts));
    } else {
      stream->OnDepthImageReady(Sample(raw.data(), rawBytes, ts));
    }
  }
  state.SetBytesProcessed(state.iterations() * rawBytes);
  g_stream = nullptr;
}

TZANTOStreamProfile Colour(TColorFormat format) {
  TZANTOStreamProfile p;
  p.streamType = StreamType_Color;
  p.colorResolution = Res_1920x1080;
  p.colorFormat = format;
  p.fps = 30;
  return p;
}
TZANTOStreamProfile Depth(TDepthFormat format) {
  TZANTOStreamProfile p;
  p.streamType = StreamType_Depth;
  p.depthResolution = Res_640x480;
  p.depthFormat = format;
  p.fps = 30;
  return p;
}

constexpr int64_t kDepthBytes = 2 * 640 * 480;
constexpr int64_t kColourBytes = 2 * 1920 * 1080;

void BM_Depth640x480_Z(benchmark::State& s) { RunStream(s, Depth(DepthFormat_Z), kDepthBytes); }
void BM_Depth640x480_RawUint16(benchmark::State& s) {
  RunStream(s, Depth(DepthFormat_RawUint16), kDepthBytes);
}
void BM_Colour1920x1080_Yuy2(benchmark::State& s) {
  RunStream(s, Colour(ColorFormat_YUY2), kColourBytes);
}
void BM_Colour1920x1080_InvRaw16(benchmark::State& s) {
  RunStream(s, Colour(ColorFormat_INV_RAW16), kColourBytes);
}

void BM_Memcpy_Depth640x480(benchmark::State& s) { streambench::Memcpy(s, kDepthBytes); }
void BM_Memcpy_Colour1920x1080(benchmark::State& s) { streambench::Memcpy(s, kColourBytes); }

}  // namespace

BENCHMARK(BM_Depth640x480_Z);
BENCHMARK(BM_Depth640x480_RawUint16);
BENCHMARK(BM_Memcpy_Depth640x480);
BENCHMARK(BM_Colour1920x1080_Yuy2);
BENCHMARK(BM_Colour1920x1080_InvRaw16);
BENCHMARK(BM_Memcpy_Colour1920x1080);
