// The conversions as the multi-format image runs them (BaseImage::CopySystemBuffer on plain
// system-memory records) beside libyuv's nearest operations: YUY2 to RGB32, NV12 and Y8, RGB32
// to YUY2, RGB24 to RGB32 and back, Y8 to RGB32; and CopyImagePlanes beside memcpy of the same
// bytes. Ours and the peer run alternately (Versus); the ratio counter is ours / peer, the
// target at most 1.5 for the conversions and 1.1 for the plane copy.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>

#include "bench/primitives/versus.h"
#include "core/image/base_image.h"
#include "core/image/channel_swaps.h"
#include "core/image/image_planes.h"
#include "primitives/provider/vexa.h"

#ifdef HAVE_LIBYUV
#include <libyuv.h>
#endif

namespace {

using primitives_bench::Frame;
using primitives_bench::Frames;
using primitives_bench::FrameSets;
using primitives_bench::Versus;
using primitives_bench::WarmAndColdFrames;

// Pairs a pixel format with its average storage per pixel. The figure is a double because NV12
// needs 1.5: a 640x480 frame takes 307200 * 1.5 = 460800 bytes.
struct Layout {
  int32_t format;
  double bytesPerPixel;  // all planes together
};

// A record of tight rows over one buffer (NV12's chroma after its luma).
QVRImage::ImageData Record(int32_t format, uint8_t* memory, int w, int h) {
  // Zero-initialised, so planes the format does not have stay null; PlaneCopy relies on this to
  // tell one plane from two.
  QVRImage::ImageData data{};
  data.format = static_cast<QVRImage::PixelFormat>(format);
  QVRImage::ImageInfo info{w, h, data.format, 0};
  QVRImageService::PlaneInfo layout{};
  const int32_t planes = qvrcore::QueryPlaneInfo(&info, 0, &layout);
  for (int32_t i = 0; i < planes; ++i) {
    data.planes[i] = memory;
    // The pitch is exactly the bytes of one row, with no padding, so the planes follow each other
    // without gaps and the buffer needs no more than bytesPerPixel times the pixel count.
    data.pitches[i] = layout.planes[i].width * layout.planes[i].bytesPerPixel;
    memory += static_cast<size_t>(data.pitches[i]) * layout.planes[i].height;
  }
  return data;
}

// Times one conversion against a peer callable on separate buffers of the same frame size. The
// peer receives bare source and destination pointers with the width and height, and must assume
// tight rows as Record does. peerOut is the peer's own output size in bytes per pixel, for a peer
// that writes more than our target format holds.
template <typename Peer>
void Convert(benchmark::State& state, Layout from, Layout to, double peerOut, Peer peer) {
  // Comes before the label, which reads the index after initialisation, and before the first
  // conversion.
  vexa::provider::vexaInit();
  state.SetLabel("level " + std::to_string(vexa::provider::vexa_own_cpuIndex.load()));
  const Frame f(state);
  const size_t in = static_cast<size_t>(from.bytesPerPixel * f.pixels());
  // Sized for whichever side writes more, plus 64 spare bytes. For YUY2 to RGB32 at 640x480 this
  // is 4 * 307200 + 64 = 1228864 bytes.
  const size_t out = static_cast<size_t>(std::max(to.bytesPerPixel, peerOut) * f.pixels()) + 64;
  const int sets = FrameSets(f.cold, in + out);
  Frames s(in, 3, sets), d(out, 4, sets);
  QVRImage::ImageInfo si{f.w, f.h, static_cast<QVRImage::PixelFormat>(from.format), 0};
  QVRImage::ImageInfo di{f.w, f.h, static_cast<QVRImage::PixelFormat>(to.format), 0};
  // Serves only to reach CopySystemBuffer; the pixels converted are those of the records passed
  // in, not the image's own.
  qvrcore::BaseImage host(&si, nullptr);
  QVRImage::ImageData probeSrc = Record(from.format, s.ours(0), f.w, f.h);
  QVRImage::ImageData probeDst = Record(to.format, d.ours(0), f.w, f.h);
  // One untimed conversion on the first set shows whether this pair of formats is supported. It
  // has to be checked here because the timed lambda ignores the return value, and a failing
  // conversion would look very fast.
  if (host.CopySystemBuffer(&si, &probeSrc, &di, &probeDst, nullptr) != 0) {
    state.SkipWithError("the conversion is not in this build");
    // SkipWithError only marks the run as failed; the function has to leave by itself.
    return;
  }
  Versus(
      state, sets,
      [&](int i) {
        // Built anew on each call because the plane pointers depend on the set index i.
        QVRImage::ImageData src = Record(from.format, s.ours(i), f.w, f.h);
        QVRImage::ImageData dst = Record(to.format, d.ours(i), f.w, f.h);
        host.CopySystemBuffer(&si, &src, &di, &dst, nullptr);
      },
      [&](int i) { peer(s.peer(i), d.peer(i), f.w, f.h); });
}

constexpr Layout kYUY2{QVRImage::PIXEL_FORMAT_YUY2, 2};
// One luma byte per pixel plus a two-byte chroma pair shared by four pixels: 1 + 2/4 = 1.5.
constexpr Layout kNV12{QVRImage::PIXEL_FORMAT_NV12, 1.5};
constexpr Layout kRGB32{QVRImage::PIXEL_FORMAT_RGB32, 4};
constexpr Layout kRGB24{QVRImage::PIXEL_FORMAT_RGB24, 3};
constexpr Layout kY8{QVRImage::PIXEL_FORMAT_Y8, 1};

#ifdef HAVE_LIBYUV
// The benchmark names give our conversion first and the libyuv function it is held against second.
// libyuv's ARGB lies in memory as B, G, R, A, four bytes a pixel, hence the 4 * w stride.
void BM_Versus_YUY2ToRGB32_YUY2ToARGB(benchmark::State& state) {
  Convert(state, kYUY2, kRGB32, 4, [](const uint8_t* s, uint8_t* d, int w, int h) {
    libyuv::YUY2ToARGB(s, 2 * w, d, 4 * w, w, h);
  });
}
BENCHMARK(BM_Versus_YUY2ToRGB32_YUY2ToARGB)->Apply(WarmAndColdFrames);

void BM_Versus_YUY2ToNV12_YUY2ToNV12(benchmark::State& state) {
  Convert(state, kYUY2, kNV12, 1.5, [](const uint8_t* s, uint8_t* d, int w, int h) {
    // The chroma plane starts after w * h luma bytes, 307200 at 640x480. Its stride is again w, as
    // each row holds w / 2 pairs of two bytes.
    libyuv::YUY2ToNV12(s, 2 * w, d, w, d + static_cast<size_t>(w) * h, w, w, h);
  });
}
BENCHMARK(BM_Versus_YUY2ToNV12_YUY2ToNV12)->Apply(WarmAndColdFrames);

void BM_Versus_YUY2ToY8_YUY2ToY(benchmark::State& state) {
  Convert(state, kYUY2, kY8, 1, [](const uint8_t* s, uint8_t* d, int w, int h) {
    // YUY2 already stores luma as every other byte, so this peer only picks bytes out and does no
    // colour arithmetic.
    libyuv::YUY2ToY(s, 2 * w, d, w, w, h);
  });
}
BENCHMARK(BM_Versus_YUY2ToY8_YUY2ToY)->Apply(WarmAndColdFrames);

void BM_Versus_RGB32ToYUY2_ARGBToYUY2(benchmark::State& state) {
  Convert(state, kRGB32, kYUY2, 2, [](const uint8_t* s, uint8_t* d, int w, int h) {
    libyuv::ARGBToYUY2(s, 4 * w, d, 2 * w, w, h);
  });
}
BENCHMARK(BM_Versus_RGB32ToYUY2_ARGBToYUY2)->Apply(WarmAndColdFrames);

void BM_Versus_RGB24ToRGB32_RGB24ToARGB(benchmark::State& state) {
  Convert(state, kRGB24, kRGB32, 4, [](const uint8_t* s, uint8_t* d, int w, int h) {
    libyuv::RGB24ToARGB(s, 3 * w, d, 4 * w, w, h);
  });
}
BENCHMARK(BM_Versus_RGB24ToRGB32_RGB24ToARGB)->Apply(WarmAndColdFrames);

void BM_Versus_RGB32ToRGB24_ARGBToRGB24(benchmark::State& state) {
  Convert(state, kRGB32, kRGB24, 3, [](const uint8_t* s, uint8_t* d, int w, int h) {
    libyuv::ARGBToRGB24(s, 4 * w, d, 3 * w, w, h);
  });
}
BENCHMARK(BM_Versus_RGB32ToRGB24_ARGBToRGB24)->Apply(WarmAndColdFrames);

void BM_Versus_Y8ToRGB32_J400ToARGB(benchmark::State& state) {
  Convert(state, kY8, kRGB32, 4, [](const uint8_t* s, uint8_t* d, int w, int h) {
    // J400 is full-range grey, so the peer repeats each byte into B, G and R without expanding the
    // range.
    libyuv::J400ToARGB(s, w, d, 4 * w, w, h);
  });
}
BENCHMARK(BM_Versus_Y8ToRGB32_J400ToARGB)->Apply(WarmAndColdFrames);
#endif

// CopyImagePlanes of a YUY2 and an NV12 frame beside memcpy of the same bytes, plane by plane.
void PlaneCopy(benchmark::State& state, Layout layout) {
  vexa::provider::vexaInit();
  state.SetLabel("level " + std::to_string(vexa::provider::vexa_own_cpuIndex.load()));
  const Frame f(state);
  const size_t bytes = static_cast<size_t>(layout.bytesPerPixel * f.pixels());
  // A set counts one source and one destination, hence twice the frame's bytes.
  const int sets = FrameSets(f.cold, 2 * bytes);
  Frames s(bytes, 5, sets), d(bytes, 6, sets);
  Versus(
      state, sets,
      [&](int i) {
        QVRImage::ImageData src = Record(layout.format, s.ours(i), f.w, f.h);
        QVRImage::ImageData dst = Record(layout.format, d.ours(i), f.w, f.h);
        qvrcore::CopyImagePlanes(layout.format, f.w, f.h, &dst, &src, 0);
      },
      [&](int i) {
        const QVRImage::ImageData src = Record(layout.format, s.peer(i), f.w, f.h);
        const QVRImage::ImageData dst = Record(layout.format, d.peer(i), f.w, f.h);
        // A single memcpy covers the whole plane because the rows are tight; with padded rows it
        // would copy the gaps too.
        std::memcpy(dst.planes[0], src.planes[0], static_cast<size_t>(src.pitches[0]) * f.h);
        // Null for YUY2, which is a single plane. For NV12 at 640x480 the second copy adds 640 *
        // 240 = 153600 bytes to the 307200 of luma, together the 1.5 bytes per pixel allocated.
        if (src.planes[1]) {
          std::memcpy(dst.planes[1], src.planes[1],
                      static_cast<size_t>(src.pitches[1]) * (f.h / 2));
        }
      });
}

void BM_Versus_CopyImagePlanesYUY2_memcpy(benchmark::State& state) { PlaneCopy(state, kYUY2); }
BENCHMARK(BM_Versus_CopyImagePlanesYUY2_memcpy)->Apply(WarmAndColdFrames);
void BM_Versus_CopyImagePlanesNV12_memcpy(benchmark::State& state) { PlaneCopy(state, kNV12); }
BENCHMARK(BM_Versus_CopyImagePlanesNV12_memcpy)->Apply(WarmAndColdFrames);

}  // namespace
