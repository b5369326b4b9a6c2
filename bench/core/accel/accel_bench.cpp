// A read access in RGB32 of a multi-format image whose current content is YUY2 (the access
// converts on the spot), beside the bare conversion between two system-memory buffers of the
// same layout. Before each read the YUY2 buffer is made current again by a write access, so
// every read converts; the ratio counter is ours / bare, the target at most 1.1.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

#include "bench/primitives/versus.h"
#include "core/accel/allocator.h"
#include "core/accel/multi_image.h"
#include "core/image/image_sysmem.h"
#include "primitives/provider/vexa.h"

namespace {

using primitives_bench::Frame;
using primitives_bench::FrameSets;
using primitives_bench::Versus;
using primitives_bench::WarmAndColdFrames;

struct Bare {
  qvrcore::ImageSysMem* src = nullptr;
  qvrcore::ImageSysMem* dst = nullptr;
};

void ReadAccessConverts(benchmark::State& state) {
  vexa::provider::vexaInit();
  state.SetLabel("level " + std::to_string(vexa::provider::vexa_own_cpuIndex.load()));
  const Frame f(state);
  const int sets = FrameSets(f.cold, f.pixels() * 6);
  qvrcore::AllocatorImpl allocator(nullptr);
  QVRImage::ImageInfo yuy2{f.w, f.h, QVRImage::PIXEL_FORMAT_YUY2, 0};
  QVRImage::ImageInfo rgb32{f.w, f.h, QVRImage::PIXEL_FORMAT_RGB32, 0};
  std::vector<QVRImage*> images(sets);
  std::vector<Bare> bare(sets);
  for (int i = 0; i < sets; ++i) {
    allocator.CreateImage(&yuy2, 0, nullptr, &images[i]);
    QVRImage::ImageData d{};
    images[i]->AcquireAccess(QVRImage::ACCESS_WRITE, QVRImage::PIXEL_FORMAT_YUY2, 0, &d);
    for (int y = 0; y < f.h; ++y) std::memset(d.planes[0] + y * d.pitches[0], 90 + y % 50, f.w * 2);
    images[i]->ReleaseAccess(&d);
    qvrcore::CreateImageSysMem(&yuy2, yuy2.format, nullptr, 0, nullptr, nullptr, &bare[i].src);
    qvrcore::CreateImageSysMem(&rgb32, rgb32.format, nullptr, 0, nullptr, nullptr, &bare[i].dst);
    bare[i].src->AcquireNativeAccess(QVRImage::ACCESS_WRITE, 0, &d);
    for (int y = 0; y < f.h; ++y) std::memset(d.planes[0] + y * d.pitches[0], 90 + y % 50, f.w * 2);
  }
  Versus(
      state, sets,
      [&](int i) {
        QVRImage::ImageData d{};
        images[i]->AcquireAccess(QVRImage::ACCESS_WRITE, QVRImage::PIXEL_FORMAT_YUY2, 0, &d);
        images[i]->ReleaseAccess(&d);
        images[i]->AcquireAccess(QVRImage::ACCESS_READ, QVRImage::PIXEL_FORMAT_RGB32, 0, &d);
        benchmark::DoNotOptimize(d.planes[0][0]);
        images[i]->ReleaseAccess(&d);
      },
      [&](int i) {
        QVRImage::ImageData s{}, d{};
        bare[i].src->AcquireNativeAccess(QVRImage::ACCESS_READ, 0, &s);
        bare[i].dst->AcquireNativeAccess(QVRImage::ACCESS_WRITE, 0, &d);
        QVRImage::ImageInfo si = yuy2, di = rgb32;
        bare[i].dst->CopySystemBuffer(&si, &s, &di, &d, nullptr);
        benchmark::DoNotOptimize(d.planes[0][0]);
      });
  for (int i = 0; i < sets; ++i) {
    images[i]->Release();
    bare[i].src->Release();
    bare[i].dst->Release();
  }
}
BENCHMARK(ReadAccessConverts)->Apply(WarmAndColdFrames);

}  // namespace
