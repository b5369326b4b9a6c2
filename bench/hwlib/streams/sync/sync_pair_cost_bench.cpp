// The cost of pairing, per pair: one colour and one depth sample already in memory go in, the
// importer's callback gets the pair (time-stamp correction, the copy into the baskets or the
// colour ring, the pair search, the pool and the chain; the importer hands the frame back at once).
// Beside it, a plain memcpy of the pair's bytes. 640 x 480 YUY2 colour with 640 x 480 Z depth.
//
// Today the YUY2 and Z chain is empty (the converters come with the surface processors), so what
// is measured is the pairing itself.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "bench/hwlib/streams/bench_host.h"
#include "hwlib/base/log_service.h"
#include "hwlib/streams/sync/sync_stream_1_0.h"
#include "hwlib/streams/sync/sync_stream_1_5.h"

using namespace Zanto;

namespace {

// A sample as the video layer hands it on (the buffer is never read).
VideoSample Sample(unsigned char* data, int64_t bytes, int64_t ts) {
  return VideoSample{
      data, bytes, nullptr, static_cast<uint64_t>(ts), static_cast<uint64_t>(ts), zantoSuccess};
}

constexpr int64_t kColourBytes = 2 * 640 * 480;
constexpr int64_t kDepthBytes = 2 * 640 * 480;
constexpr int64_t kPeriod = 333333;

Stream* g_stream = nullptr;
int64_t g_pairs = 0;
void HandBack(TZANTOStreamWrapper* frame) {
  if (frame->depthBufferId != 0 && frame->colorBufferId != 0) ++g_pairs;
  g_stream->ReleaseStreamWrapper(frame);
  g_stream->AddFrameOrder();
}

StreamSetup PairSetup() {
  StreamSetup setup;
  setup.imageCallback = &HandBack;
  setup.profile.streamType = StreamType_ColorAndDepth;
  setup.profile.depthResolution = Res_640x480;
  setup.profile.colorResolution = Res_640x480;
  setup.profile.depthFormat = DepthFormat_Z;
  setup.profile.colorFormat = ColorFormat_YUY2;
  setup.profile.fps = 30;
  setup.handle = 1;
  return setup;
}

void RunPairs(benchmark::State& state, Stream& stream) {
  g_stream = &stream;
  g_pairs = 0;
  stream.AddFrameOrder();
  std::vector<unsigned char> colour(kColourBytes, 0x11), depth(kDepthBytes, 0x22);
  int64_t ts = 1000000;
  for (auto _ : state) {
    ts += kPeriod;
    stream.OnColorImageReady(Sample(colour.data(), kColourBytes, ts));
    stream.OnDepthImageReady(Sample(depth.data(), kDepthBytes, ts));
  }
  state.SetBytesProcessed(state.iterations() * (kColourBytes + kDepthBytes));
  state.counters["pairs"] = static_cast<double>(g_pairs);
  g_stream = nullptr;
}

void BM_PairGeneration15(benchmark::State& state) {
  LogService::Instance().GetLogger()->setLevel(log4cxx::Level::getFatal());
  streambench::BenchHost host(Generation_1_5);
  SyncStream_1_5 stream(PairSetup(), host, nullptr,
                        std::make_unique<TimeStampCorrector_1_5>(nullptr), 9);
  RunPairs(state, stream);
}

void BM_PairGeneration10(benchmark::State& state) {
  LogService::Instance().GetLogger()->setLevel(log4cxx::Level::getFatal());
  streambench::BenchHost host(Generation_1_0);
  const StreamSetup setup = PairSetup();
  SyncStream_1_0 stream(setup, host,
                        std::make_unique<TimeStampCorrector_1_0>(0, setup.profile, host, nullptr));
  RunPairs(state, stream);
}

void BM_MemcpyOfThePairsBytes(benchmark::State& state) {
  streambench::Memcpy(state, kColourBytes + kDepthBytes);
}

}  // namespace

BENCHMARK(BM_PairGeneration15);
BENCHMARK(BM_PairGeneration10);
BENCHMARK(BM_MemcpyOfThePairsBytes);
