// What the stream-layer benchmarks share: a camera slot with nothing behind it, and the plain
// memcpy each cost is set beside.
#pragma once

#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "hwlib/streams/handler/stream_host.h"

namespace streambench {

// A slot with nothing behind it: the streams need only its generation (without a hardware
// layer, sync-mode commands fail and are logged once).
class BenchHost : public StreamHost {
 public:
  explicit BenchHost(Zanto::TZANTOGeneration generation) : generation_(generation) {}
  std::recursive_mutex& CameraMutex() override { return mutex_; }
  void WaitUntilNotInUse(int) override { mutex_.lock(); }
  void MarkInUse(int) override {}
  void MarkNotInUse(int) override {}
  bool IsInUse(int) override { return false; }
  CompositeZANTOHal* Hal() override { return nullptr; }
  Zanto::TZANTOGeneration Generation() override { return generation_; }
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
  Zanto::TZANTO_STATUS CreateSyncStream(const StreamSetup&, std::unique_ptr<Stream>&) override {
    return Zanto::zantoNotImplemented;
  }

 private:
  Zanto::TZANTOGeneration generation_;
  std::recursive_mutex mutex_;
};

// A plain memcpy of `bytes`, the yardstick of a frame's cost.
inline void Memcpy(benchmark::State& state, int64_t bytes) {
  std::vector<unsigned char> from(static_cast<size_t>(bytes), 0x5A), to(static_cast<size_t>(bytes));
  for (auto _ : state) {
    std::memcpy(to.data(), from.data(), static_cast<size_t>(bytes));
    benchmark::DoNotOptimize(to.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * bytes);
}

}  // namespace streambench
