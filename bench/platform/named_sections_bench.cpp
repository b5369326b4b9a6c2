// What a client pays for the frames of a named pool, the way the camera module reads one: per
// frame it opens the pool by name, maps the whole of it, copies the frame out, unmaps and closes
// (ours), beside a copy of the same frame from a view kept mapped all along (peer), 640 x 480 and
// 1920 x 1080 YUY2 in a pool of two buffers, in an empty root and in one where another process
// holds 30 named objects. And the open and close of a named object in that full root (ours)
// beside the same in an empty root (peer): the goal is a ratio of 1, a cost that does not grow
// with the root. Versus form (bench/primitives/versus.h): medians of alternating runs.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstring>
#include <string>
#include <vector>

#include "bench/objects_held_elsewhere.h"
#include "bench/primitives/versus.h"
#include "bench/service/own_system_root.h"
#include "platform/win32/windows.h"

namespace {

constexpr uint32_t kHeader = 2112;
constexpr uint32_t kBuffers = 2;
constexpr char16_t kPool[] = u"Global\\TsBenchPool";

struct Roots {
  std::string empty;
  std::string full;  // 30 objects of another process
};

const Roots& TheRoots() {
  static const Roots roots = [] {
    Roots r;
    r.empty = std::getenv("TESSAVIEW_ROOT") ? std::getenv("TESSAVIEW_ROOT") : "";
    r.full = benchsupport::RootHeldElsewhere(30);
    return r;
  }();
  return roots;
}

void UseRoot(const std::string& root) { ::setenv("TESSAVIEW_ROOT", root.c_str(), 1); }

// Arguments: width, height, other objects in the root (0 or 30).
void BM_PerFrameMapVersusKeptView(benchmark::State& state) {
  const Roots& roots = TheRoots();
  const bool full = state.range(2) != 0;
  if (full && roots.full.empty()) {
    state.SkipWithError("no holder of 30 objects");
    return;
  }
  UseRoot(full ? roots.full : roots.empty);
  const size_t frame = static_cast<size_t>(state.range(0)) * state.range(1) * 2;
  const uint32_t size = static_cast<uint32_t>(frame) + kHeader;
  HANDLE pool =
      CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, size * kBuffers, kPool);
  auto* kept =
      pool ? static_cast<uint8_t*>(MapViewOfFile(pool, FILE_MAP_ALL_ACCESS, 0, 0, 0)) : nullptr;
  if (!kept) {
    state.SkipWithError("no pool");
    if (pool) CloseHandle(pool);
    UseRoot(roots.empty);
    return;
  }
  std::memset(kept, 5, size_t{size} * kBuffers);
  primitives_bench::Frames to(frame, 3, 1);
  bool failed = false;
  primitives_bench::Versus(
      state, 1,
      [&](int) {
        HANDLE section = OpenFileMappingW(FILE_MAP_READ | FILE_MAP_WRITE, FALSE, kPool);
        auto* view = section ? static_cast<uint8_t*>(MapViewOfFile(
                                   section, FILE_MAP_READ | FILE_MAP_WRITE, 0, 0, size * kBuffers))
                             : nullptr;
        if (!view) {
          failed = true;
        } else {
          std::memcpy(to.ours(0), view + size + kHeader, frame);
          benchmark::DoNotOptimize(to.ours(0));
          UnmapViewOfFile(view);
        }
        if (section) CloseHandle(section);
      },
      [&](int) {
        std::memcpy(to.peer(0), kept + size + kHeader, frame);
        benchmark::DoNotOptimize(to.peer(0));
      });
  if (failed) state.SkipWithError("the pool could not be opened and mapped");
  UnmapViewOfFile(kept);
  CloseHandle(pool);
  UseRoot(roots.empty);
  state.SetLabel(full ? "30 other objects" : "no other object");
}
BENCHMARK(BM_PerFrameMapVersusKeptView)
    ->Args({640, 480, 0})
    ->Args({640, 480, 30})
    ->Args({1920, 1080, 0})
    ->Args({1920, 1080, 30})
    ->UseManualTime();

// Open and close of a named section that this process also holds, in the full root (ours) and
// in the empty one (peer).
void BM_OpenCloseInFullRootVersusEmpty(benchmark::State& state) {
  const Roots& roots = TheRoots();
  if (roots.full.empty()) {
    state.SkipWithError("no holder of 30 objects");
    return;
  }
  HANDLE pools[2];
  for (int i = 0; i < 2; ++i) {
    UseRoot(i == 0 ? roots.full : roots.empty);
    pools[i] = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 65536, kPool);
  }
  bool failed = !pools[0] || !pools[1];
  auto openClose = [&](const std::string& root) {
    UseRoot(root);
    HANDLE section = OpenFileMappingW(FILE_MAP_READ, FALSE, kPool);
    if (!section) failed = true;
    if (section) CloseHandle(section);
  };
  primitives_bench::Versus(
      state, 1, [&](int) { openClose(roots.full); }, [&](int) { openClose(roots.empty); });
  for (int i = 0; i < 2; ++i) {
    UseRoot(i == 0 ? roots.full : roots.empty);
    if (pools[i]) CloseHandle(pools[i]);
  }
  if (failed) state.SkipWithError("a section could not be opened");
}
BENCHMARK(BM_OpenCloseInFullRootVersusEmpty)->UseManualTime();

}  // namespace

BENCHMARK_MAIN();
