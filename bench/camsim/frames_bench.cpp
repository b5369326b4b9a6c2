// How long the simulated camera takes to produce one frame of each stream and mode, beside a
// memcpy of a frame of the same size (the floor any producer pays for writing the frame out), in
// the Versus form: ours_us, peer_us and ratio (camsim / memcpy, target at most 3). The scene moves
// on by one frame period per frame, as it does while streaming: after one orbit of the ball (4 s) a
// frame is the background and the bytes kept from the orbit's first round. BM_SceneDraw* draws
// every frame, as the orbit's first round does. Argument 0: warm (0) or cold (1, frames cycled
// past the last-level cache); argument 1: the mode.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "bench/primitives/versus.h"
#include "camsim/scene.h"

namespace {

using camsim::FrameLayout;

struct Mode {
  FrameLayout layout;
  int generation, width, height, fps;
};

constexpr Mode kModes[] = {
    {FrameLayout::Yuy2, 1, 1920, 1080, 60},    {FrameLayout::Yuy2, 1, 640, 480, 60},
    {FrameLayout::Raw16, 1, 1920, 1080, 30},   {FrameLayout::Depth16, 1, 640, 480, 60},
    {FrameLayout::DepthIr24, 1, 640, 480, 60}, {FrameLayout::DepthIr24, 0, 640, 480, 60},
    {FrameLayout::Ir8, 1, 640, 480, 60},       {FrameLayout::Depth16, 1, 320, 240, 110},
};

const char* Name(FrameLayout layout) {
  switch (layout) {
    case FrameLayout::Yuy2:
      return "Yuy2";
    case FrameLayout::Raw16:
      return "Raw16";
    case FrameLayout::Depth16:
      return "Depth16";
    case FrameLayout::DepthIr24:
      return "DepthIr24";
    case FrameLayout::Ir8:
      return "Ir8";
    default:
      return "Other";
  }
}

void Label(benchmark::State& state, const Mode& m, std::size_t bytes) {
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
  state.SetLabel(std::string(Name(m.layout)) + " gen" + std::to_string(m.generation) + " " +
                 std::to_string(m.width) + "x" + std::to_string(m.height) + "@" +
                 std::to_string(m.fps));
}

template <bool keep>
void BM_SceneVersusMemcpy(benchmark::State& state) {
  const Mode& m = kModes[state.range(1)];
  const std::size_t bytes = camsim::FrameBytes(m.layout, m.width, m.height, m.generation);
  const int sets = primitives_bench::FrameSets(state.range(0) == 1, 2 * bytes);
  primitives_bench::Frames source(bytes, 1, sets), frame(bytes, 2, sets);
  camsim::Scene scene(keep ? camsim::Scene::kOrbitCacheBytes : 0);
  std::uint64_t frames = 0;
  primitives_bench::Versus(
      state, sets,
      [&](int i) {
        // Stamped as the stream stamps its frames.
        const auto timeUs = static_cast<std::uint64_t>(static_cast<double>(++frames) * 1e6 / m.fps);
        scene.Render(m.layout, m.width, m.height, m.generation, timeUs, frame.ours(i), bytes);
        benchmark::DoNotOptimize(frame.ours(i));
      },
      [&](int i) {
        std::memcpy(frame.peer(i), source.peer(i), bytes);
        benchmark::DoNotOptimize(frame.peer(i));
      });
  Label(state, m, bytes);
}

constexpr int kModeCount = static_cast<int>(sizeof(kModes) / sizeof(kModes[0]));
void Modes(benchmark::internal::Benchmark* b) {
  b->ArgsProduct({{0, 1}, benchmark::CreateDenseRange(0, kModeCount - 1, 1)})
      ->UseManualTime()
      ->Unit(benchmark::kMicrosecond);
}
BENCHMARK_TEMPLATE(BM_SceneVersusMemcpy, true)->Name("BM_SceneRenderVersusMemcpy")->Apply(Modes);
BENCHMARK_TEMPLATE(BM_SceneVersusMemcpy, false)->Name("BM_SceneDrawVersusMemcpy")->Apply(Modes);

}  // namespace
