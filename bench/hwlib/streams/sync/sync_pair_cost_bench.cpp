// The cost of pairing, per pair: one colour and one depth sample already in memory go in, the
// importer's callback gets the pair (time-stamp correction, the copy into the baskets or the
// colour ring, the pair search, the pool and the chain; the importer hands the frame back at once).
// Beside it, a plain memcpy of the pair's bytes. 640 x 480 YUY2 colour with 640 x 480 Z depth.
//
// Today the YUY2 and Z chain is empty (the converters come with the surface processors), so what
// is measured is the pairing itself.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <vector>

#include "hwlib/api/base/log_service.h"
#include "hwlib/streams/handler/stream_host.h"
#include "hwlib/streams/sync/sync_stream_1_0.h"
#include "hwlib/streams/sync/sync_stream_1_5.h"

using namespace Zanto;

namespace {

// A slot with nothing behind it: no hardware layer (sync-mode commands fail and are logged once).
class BenchHost : public StreamHost {
 public:
  explicit BenchHost(TZANTOGeneration generation) : generation_(generation) {}
  std::recursive_mutex& CameraMutex() override { return mutex_; }
  void WaitUntilNotInUse(int) override { mutex_.lock(); }
  void MarkInUse(int) override {}
  void MarkNotInUse(int) override {}
  bool IsInUse(int) override { return false; }
  CompositeZANTOHal* Hal() override { return nullptr; }
  TZANTOGeneration Generation() override { return generation_; }
  bool PartConnected(TCamType) override { return true; }
  bool StartThermalLoop() override { return false; }
  bool LoadCalibrationFromCamera() override { return false; }
  void SetCalibrationAvailable() override {}
  void SetColorImageSize(int, int) override {}
  void SetDepthImageSize(int, int) override {}
  void SignalDepthStarted() override {}
  Projection* GetProjection() override { return nullptr; }
  bool IrLem() override { return false; }
  int DynamicFps() override { return 0; }
  TZANTO_STATUS CreateSyncStream(const StreamSetup&, std::unique_ptr<Stream>&) override {
    return zantoNotImplemented;
  }

 private:
  TZANTOGeneration generation_;
  std::recursive_mutex mutex_;
};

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
    stream.OnColorImageReady(colour.data(), kColourBytes, 1, ts, 0, zantoSuccess);
    stream.OnDepthImageReady(depth.data(), kDepthBytes, 2, ts, 0, zantoSuccess);
  }
  state.SetBytesProcessed(state.iterations() * (kColourBytes + kDepthBytes));
  state.counters["pairs"] = static_cast<double>(g_pairs);
  g_stream = nullptr;
}

void BM_PairGeneration15(benchmark::State& state) {
  LogService::Instance().GetLogger()->setLevel(log4cxx::Level::getFatal());
  BenchHost host(Generation_1_5);
  SyncStream_1_5 stream(PairSetup(), host, nullptr,
                        std::make_unique<TimeStampCorrector_1_5>(nullptr), 9);
  RunPairs(state, stream);
}

void BM_PairGeneration10(benchmark::State& state) {
  LogService::Instance().GetLogger()->setLevel(log4cxx::Level::getFatal());
  BenchHost host(Generation_1_0);
  const StreamSetup setup = PairSetup();
  SyncStream_1_0 stream(setup, host,
                        std::make_unique<TimeStampCorrector_1_0>(0, setup.profile, host, nullptr));
  RunPairs(state, stream);
}

void BM_MemcpyOfThePairsBytes(benchmark::State& state) {
  const size_t bytes = kColourBytes + kDepthBytes;
  std::vector<unsigned char> from(bytes, 0x5A), to(bytes);
  for (auto _ : state) {
    std::memcpy(to.data(), from.data(), bytes);
    benchmark::DoNotOptimize(to.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(bytes));
}

}  // namespace

BENCHMARK(BM_PairGeneration15);
BENCHMARK(BM_PairGeneration10);
BENCHMARK(BM_MemcpyOfThePairsBytes);
