// The projection object's image operations on a 640 x 480 depth frame, beside a plain scalar
// reference computed from the same calibration. Every iteration gives the object a depth image
// without a stored UV map (a new frame), so the map is computed each time; the reference writes
// into a buffer allocated the same way.
//
// BM_Versus_QueryUVMap and BM_Versus_QueryVertices report both medians and their ratio
// (ours / peer), which must stay at most 0.5:
//   bench_service_projection --benchmark_filter=Versus --benchmark_repetitions=5
// BM_CreateAlignedDepthImage (1920 x 1080 colour) and BM_MapColorToDepth (100 points; its cost
// is points x valid depth pixels) are reported alone.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "bench/primitives/versus.h"
#include "service/libnox_camera_zanto/projection.h"
#include "tests/service/libnox_camera_zanto/projection_doubles.h"

namespace {

constexpr int kW = 640, kH = 480;

struct Setup {
  projtest::FakeSession session;
  zanto::Projection projection{session};
  projtest::FakeImage depth{kW, kH, QVRImage::PIXEL_FORMAT_DEPTH};
  std::vector<float> params = projtest::SimpleParams(-0.05f, 0.01f, 25.0f);
  Setup(int cw, int ch) {
    std::vector<unsigned char> bytes =
        projtest::Serialized(projtest::Block(params, kW, kH, cw, ch), 0);
    QVRSerializableService::ProfileInfo profile = projtest::Profile(static_cast<int>(bytes.size()));
    projection.SetProfile(&profile, bytes.data());
    for (int j = 0; j < kH; ++j)
      for (int i = 0; i < kW; ++i)
        depth.depth()[j * kW + i] = static_cast<uint16_t>(400 + (i ^ j) % 600);
  }
};

// The scalar reference: a ray per pixel through the calibration's inverse lens model, then the
// depth-to-colour transform ([I | t] here) and the UV intrinsics, or camera space.
template <bool kVertices>
void Reference(const Setup& s, const uint16_t* depth, float* out) {
  const zanto::VexaCameraIntrinsics d = s.projection.depthIntrinsics();
  const zanto::VexaCameraIntrinsics uv = s.projection.uvIntrinsics();
  const zanto::VexaLensDistortion k = s.projection.depthUndistortion();
  const float tx = s.params[66];
  for (int j = 0; j < kH; ++j) {
    for (int i = 0; i < kW; ++i) {
      const float z = depth[j * kW + i];
      const float xd = (i - d.cx) / d.fx, yd = (j - d.cy) / d.fy;
      const float r2 = xd * xd + yd * yd;
      const float radial = 1 + k.k1 * r2 + k.k2 * r2 * r2 + k.k3 * r2 * r2 * r2;
      const float x = xd * radial + 2 * k.p1 * xd * yd + k.p2 * (r2 + 2 * xd * xd);
      const float y = yd * radial + 2 * k.p2 * xd * yd + k.p1 * (r2 + 2 * yd * yd);
      if (kVertices) {
        float* v = out + 3 * (j * kW + i);
        v[0] = x * z, v[1] = -y * z, v[2] = z;
      } else {
        float* v = out + 2 * (j * kW + i);
        if (z == 0) {
          v[0] = v[1] = -1;
          continue;
        }
        const float X = x * z + tx;
        v[0] = uv.fx * X / z + uv.cx;
        v[1] = uv.fy * y + uv.cy;
      }
    }
  }
}

void BM_Versus_QueryUVMap(benchmark::State& state) {
  Setup s(1920, 1080);
  std::vector<float> peer;
  primitives_bench::Versus(
      state, 1,
      [&](int) {
        s.depth.uv().clear();  // a new frame: no stored map
        s.depth.uv().shrink_to_fit();
        benchmark::DoNotOptimize(s.projection.QueryUVMap(&s.depth, nullptr));
      },
      [&](int) {
        peer.clear();
        peer.shrink_to_fit();
        peer.assign(static_cast<size_t>(kW) * kH * 2, 7.0f);
        Reference<false>(s, s.depth.depth(), peer.data());
        benchmark::DoNotOptimize(peer.data());
      });
}
BENCHMARK(BM_Versus_QueryUVMap)->UseManualTime()->Unit(benchmark::kMicrosecond);

void BM_Versus_QueryVertices(benchmark::State& state) {
  Setup s(1920, 1080);
  std::vector<QVRPoint3DF32> ours(static_cast<size_t>(kW) * kH);
  std::vector<float> peer(static_cast<size_t>(kW) * kH * 3);
  primitives_bench::Versus(
      state, 1,
      [&](int) { benchmark::DoNotOptimize(s.projection.QueryVertices(&s.depth, ours.data())); },
      [&](int) {
        Reference<true>(s, s.depth.depth(), peer.data());
        benchmark::DoNotOptimize(peer.data());
      });
}
BENCHMARK(BM_Versus_QueryVertices)->UseManualTime()->Unit(benchmark::kMicrosecond);

void BM_CreateAlignedDepthImage(benchmark::State& state) {
  Setup s(1920, 1080);
  projtest::FakeImage color(1920, 1080, QVRImage::PIXEL_FORMAT_RGB24);
  for (auto _ : state) {
    s.depth.uv().clear();
    QVRImage* out = s.projection.CreateAlignedDepthImage(&s.depth, &color);
    benchmark::DoNotOptimize(out);
    if (out) out->Release();
  }
}
BENCHMARK(BM_CreateAlignedDepthImage)->Unit(benchmark::kMillisecond);

void BM_MapColorToDepth(benchmark::State& state) {
  Setup s(1920, 1080);
  std::vector<QVRPointF32> in(100), out(100);
  for (int i = 0; i < 100; ++i)
    in[i] = {static_cast<float>(19 * i % 1920), static_cast<float>(11 * i % 1080)};
  for (auto _ : state) {
    benchmark::DoNotOptimize(s.projection.MapColorToDepth(&s.depth, 100, in.data(), out.data()));
  }
  state.counters["valid_depth_pixels"] = static_cast<double>(kW) * kH;
}
BENCHMARK(BM_MapColorToDepth)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
