// The per-frame projection kernels at 640 x 480 on the synthetic scene's depth: the UV map (the
// 128-bit path, its own plain loop, and the scalar reference computed from the calibration) and
// the vertex image (the kernel and the reference). The UV map's vector path must be several times
// faster than the reference.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "camsim/rig.h"
#include "camsim/scene.h"
#include "hwlib/streams/handler/stream_records.h"
#include "hwlib/streams/projection/mapping_kernels.h"
#include "hwlib/streams/projection/projection.h"
#include "hwlib/streams/projection/projection_tables.h"
#include "tests/hwlib/streams/projection/projection_reference.h"

using namespace Zanto;

namespace {

// The depth, UV and vertex buffers are sized from these 307200 pixels: one uint16 a pixel for
// depth, two floats for a UV map, three for a vertex image.
constexpr int W = 640, H = 480;

// Inputs the benchmarks share. The order in the constructor matters: tables.Compute works from the
// parameters that SetSerializedProjectionData has just loaded.
struct Scene {
  Scene() {
    camsim::Scene scene;
    std::vector<uint8_t> raw(camsim::FrameBytes(camsim::FrameLayout::Depth16, W, H, 1));
    scene.Render(camsim::FrameLayout::Depth16, W, H, 1, 500000, raw.data(), raw.size());
    depth.resize(W * H);
    // The copy is in bytes, so depth is filled exactly when the layout takes two bytes a pixel:
    // 640 * 480 * 2 = 614400.
    std::memcpy(depth.data(), raw.data(), raw.size());
    // The record is 476 bytes: five int32 sizes at 0 to 19, the marker at 20 to 23, four bytes
    // left zero, then 112 floats (448 bytes) from offset 28, and 28 + 448 = 476. The fifth size,
    // 112, is that float count, so the two must change together.
    std::vector<unsigned char> record(476, 0);
    const int32_t sizes[5] = {W, H, 1920, 1080, 112};
    std::memcpy(record.data(), sizes, sizeof(sizes));
    const uint32_t marker = 0xCAFECAFE;
    std::memcpy(record.data() + 20, &marker, 4);
    std::memcpy(record.data() + 28, camsim::rig::Parameters().data(), 448);
    projection.SetSerializedProjectionData(record.data());
    tables.Compute(projection.CurrentParams());
    const float* P = camsim::rig::Parameters().data();
    // A raw depth of 65535 comes out as P[0], and smaller values scale in proportion.
    k.depthUnitToMm = P[0] / 65535.0f;
    k.p66 = P[66];
    k.p70 = P[70];
    k.p74 = P[74];
  }
  std::vector<uint16_t> depth;
  Projection projection{0};
  projection::ProjectionTables tables;
  projection::UvMapConstants k;
};

// Built on the first call, which each benchmark makes ahead of its timed loop, so the set-up is
// never part of a measured time.
Scene& TheScene() {
  static Scene s;
  return s;
}

void BM_UvMap_Sse(benchmark::State& state) {
  Scene& s = TheScene();
  std::vector<float> uv(W * H * 2);
  for (auto _ : state) {
    // Calls the kernel directly on the ready-made ray tables, so neither building them nor the
    // Projection object is in the time.
    projection::MapDepthToUv(s.depth.data(), s.tables.rayX.get(), s.tables.rayY.get(),
                             s.tables.rayZ.get(), W * H, s.k, uv.data());
    benchmark::DoNotOptimize(uv.data());
  }
  // Items are pixels, so the rates of the benchmarks here can be compared directly.
  state.SetItemsProcessed(state.iterations() * W * H);
}
BENCHMARK(BM_UvMap_Sse);

void BM_UvMap_PlainLoop(benchmark::State& state) {
  Scene& s = TheScene();
  std::vector<float> uv(W * H * 2);
  for (auto _ : state) {
    // Same inputs as BM_UvMap_Sse, so the difference between the two is the kernel alone.
    projection::MapDepthToUvScalar(s.depth.data(), s.tables.rayX.get(), s.tables.rayY.get(),
                                   s.tables.rayZ.get(), W * H, s.k, uv.data());
    benchmark::DoNotOptimize(uv.data());
  }
  state.SetItemsProcessed(state.iterations() * W * H);
}
BENCHMARK(BM_UvMap_PlainLoop);

void BM_UvMap_ScalarReference(benchmark::State& state) {
  Scene& s = TheScene();
  std::vector<float> uv(W * H * 2);
  for (auto _ : state) {
    // Takes the raw parameter array instead of the ray tables and constants the kernels are given.
    projection_reference::MapImage(camsim::rig::Parameters().data(), s.depth.data(), 1.0, false,
                                   uv.data());
    benchmark::DoNotOptimize(uv.data());
  }
  state.SetItemsProcessed(state.iterations() * W * H);
}
BENCHMARK(BM_UvMap_ScalarReference);

void BM_UvMap_Projection(benchmark::State& state) {
  Scene& s = TheScene();
  std::vector<float> uv(W * H * 2);
  for (auto _ : state) {
    // Goes through the Projection object, which works from the record loaded in Scene and not from
    // s.tables or s.k.
    s.projection.ComputeDepthToColorMap(s.depth.data(), uv.data(), true);
    benchmark::DoNotOptimize(uv.data());
  }
  state.SetItemsProcessed(state.iterations() * W * H);
}
BENCHMARK(BM_UvMap_Projection);

void BM_Vertices_Kernel(benchmark::State& state) {
  Scene& s = TheScene();
  std::vector<float> vertices(W * H * 3);
  // Zeroed except for the two pointers set below, which borrow vectors that outlive the loop.
  TZANTOStreamWrapper wrapper{};
  wrapper.depthImage = reinterpret_cast<unsigned char*>(s.depth.data());
  wrapper.vertices = reinterpret_cast<unsigned char*>(vertices.data());
  for (auto _ : state) {
    s.projection.Depth2Vertices(nullptr, &wrapper);
    benchmark::DoNotOptimize(vertices.data());
  }
  state.SetItemsProcessed(state.iterations() * W * H);
}
BENCHMARK(BM_Vertices_Kernel);

void BM_Vertices_ScalarReference(benchmark::State& state) {
  Scene& s = TheScene();
  std::vector<float> vertices(W * H * 3);
  for (auto _ : state) {
    projection_reference::VerticesImage(camsim::rig::Parameters().data(), s.depth.data(), 1.0,
                                        vertices.data());
    benchmark::DoNotOptimize(vertices.data());
  }
  state.SetItemsProcessed(state.iterations() * W * H);
}
BENCHMARK(BM_Vertices_ScalarReference);

}  // namespace
