/*
 * Writes a left-right mirrored copy of one plane of a frame wrapper into a buffer the caller
 * supplies. The methods take the image's dimensions from the resolution in the wrapper's profile,
 * and check the output size against them before writing. Depth and infrared go through the vexa
 * mirror routines, while the UV map, YUY2 and vertices are handled by loops here, because their
 * values change or regroup as well as move. The shared instance holds no frame data; its
 * constructor initialises vexa.
 */
#include "hwlib/streams/mirror/general_image_processing.h"

#include <cstdint>
#include <cstring>

#include "hwlib/base/stream_formats.h"
#include "hwlib/streams/handler/stream_traits.h"
#include "hwlib/streams/handler/stream_records.h"

using namespace Zanto;
namespace vx = generation_vexa;
using Streams = zanto_generation::Streams;

namespace {

constexpr int32_t kVerticalAxis = 1;  // column c goes to width - 1 - c

struct Size {
  int w = 0;
  int h = 0;
  // Widened before multiplying, so the byte counts formed from it are 64-bit too and cannot wrap
  // before Fits compares them.
  int64_t pixels() const { return int64_t{w} * h; }
};

// False for a resolution outside the table: such a frame has no image to mirror.
bool DepthSize(const TZANTOStreamWrapper* wrapper, Size& s) {
  return ResolutionDimensions(wrapper->profile.depthResolution, s.w, s.h);
}

// The size is in bytes; a 640 x 480 image of 2-byte pixels needs 614400, and a larger buffer is
// accepted.
bool Fits(int outputSize, int64_t needed) { return outputSize >= 0 && outputSize >= needed; }

}  // namespace

GeneralImageProcessing::GeneralImageProcessing() { (void)vx::vexaInit(); }

GeneralImageProcessing* GeneralImageProcessing::GetInstance() {
  static GeneralImageProcessing instance;  // made once, whoever calls first
  return &instance;
}

TZANTO_STATUS GeneralImageProcessing::MirrorDepth(TZANTOStreamWrapper* wrapper, void* output,
                                                  int outputSize) {
  if (!wrapper) return zantoWrongArgument;
  const int unit = wrapper->profile.depthUnit;
  if (unit != 0 && unit != 1) return zantoFailure;
  Size s;
  if (!DepthSize(wrapper, s)) return zantoWrongArgument;
  // Unit 0 holds 16-bit values and unit 1 holds 4-byte ones. The latter are mirrored as 32-bit
  // integers, which only moves them, so their bit patterns arrive unchanged.
  const int pixelBytes = unit == 0 ? 2 : 4;
  if (!Fits(outputSize, s.pixels() * pixelBytes)) return zantoBufferIsTooSmall;
  const vx::VexaiSize size{s.w, s.h};
  // The step is the length of a row in bytes, not pixels; rows are packed without padding in both
  // input and output.
  const int step = s.w * pixelBytes;
  const vx::VexaStatus status =
      unit == 0
          ? vx::vexaiMirror_16u_C1R(reinterpret_cast<const uint16_t*>(wrapper->depthImage), step,
                                    static_cast<uint16_t*>(output), step, size, kVerticalAxis)
          : vx::vexaiMirror_32s_C1R(reinterpret_cast<const int32_t*>(wrapper->depthImage), step,
                                    static_cast<int32_t*>(output), step, size, kVerticalAxis);
  return status == vx::vexaStsNoError ? zantoSuccess : zantoFailure;
}

TZANTO_STATUS GeneralImageProcessing::MirrorIR(TZANTOStreamWrapper* wrapper, void* output,
                                               int outputSize) {
  if (!wrapper) return zantoWrongArgument;
  if (!Streams::HasInfraredPlane(wrapper->profile)) return zantoFailure;
  Size s;
  if (!DepthSize(wrapper, s)) return zantoWrongArgument;
  // Generation-1.5 frames carry their infrared as 16-bit values; mirroring those bytewise would
  // swap each value's halves.
  const bool wide = wrapper->irImageSize >= s.pixels() * 2;
  const int pixelBytes = wide ? 2 : 1;
  if (!Fits(outputSize, s.pixels() * pixelBytes)) return zantoBufferIsTooSmall;
  const vx::VexaiSize size{s.w, s.h};
  const int step = s.w * pixelBytes;
  const vx::VexaStatus status =
      wide ? vx::vexaiMirror_16u_C1R(reinterpret_cast<const uint16_t*>(wrapper->irImage), step,
                                     static_cast<uint16_t*>(output), step, size, kVerticalAxis)
           : vx::vexaiMirror_8u_C1R(wrapper->irImage, step, static_cast<uint8_t*>(output), step,
                                    size, kVerticalAxis);
  return status == vx::vexaStsNoError ? zantoSuccess : zantoFailure;
}

TZANTO_STATUS GeneralImageProcessing::MirrorUVMap(TZANTOStreamWrapper* wrapper, void* output,
                                                  int outputSize) {
  if (!wrapper) return zantoWrongArgument;
  Size s;
  if (!DepthSize(wrapper, s)) return zantoWrongArgument;
  // Each pixel has two floats, u and v, hence 8 bytes.
  if (!Fits(outputSize, s.pixels() * 8)) return zantoBufferIsTooSmall;
  // Two pixels a step.
  if (!wrapper->uvMap) return Streams::kMirrorWithoutImage;
  if (s.w % 4 != 0 || !output) return zantoWrongArgument;
  const float* in = reinterpret_cast<const float*>(wrapper->uvMap);
  float* out = static_cast<float*>(output);
  for (int r = 0; r < s.h; ++r) {
    const float* row = in + static_cast<size_t>(r) * s.w * 2;
    float* outRow = out + static_cast<size_t>(r) * s.w * 2;
    for (int c = 0; c < s.w; c += 2) {
      // Pixels c and c + 1 go to the mirrored columns in swapped order: at width 640, c = 0 fills
      // columns 639 and 638.
      float* a = outRow + 2 * (s.w - 1 - c);
      float* b = outRow + 2 * (s.w - 2 - c);
      // The colour image is mirrored as well, so u, a fraction of its width, is flipped too: 0.25
      // becomes 0.75. The v coordinate keeps its value because rows stay in place.
      a[0] = 1.0f - row[2 * c];
      a[1] = row[2 * c + 1];
      b[0] = 1.0f - row[2 * c + 2];
      b[1] = row[2 * c + 3];
    }
  }
  return zantoSuccess;
}

TZANTO_STATUS GeneralImageProcessing::MirrorYUY2(TZANTOStreamWrapper* wrapper, void* output,
                                                 int outputSize) {
  if (!wrapper) return zantoWrongArgument;
  Size s;
  if (!ResolutionDimensions(wrapper->profile.colorResolution, s.w, s.h)) return zantoWrongArgument;
  if (!wrapper->colorImage) return Streams::kMirrorWithoutImage;
  // Two pixels share one U and V, so a row must consist of whole pairs.
  if (s.w % 2 != 0 || !output) return zantoWrongArgument;
  if (!Fits(outputSize, s.pixels() * 2)) return zantoBufferIsTooSmall;
  const size_t rowBytes = static_cast<size_t>(s.w) * 2;
  const size_t macroPixels = static_cast<size_t>(s.w) / 2;
  for (int r = 0; r < s.h; ++r) {
    const uint8_t* in = wrapper->colorImage + r * rowBytes;
    uint8_t* out = static_cast<uint8_t*>(output) + r * rowBytes;
    // Macro-pixels (Y0 U Y1 V) in reverse order, each as (Y1 U Y0 V).
    for (size_t m = 0; m < macroPixels; ++m) {
      const uint8_t* p = in + 4 * m;
      uint8_t* q = out + 4 * (macroPixels - 1 - m);
      // The two luma bytes trade places because the pixels inside the pair are reversed too; U and
      // V belong to both and stay. At width 640 the pair at byte 0 lands at byte 1276.
      q[0] = p[2];
      q[1] = p[1];
      q[2] = p[0];
      q[3] = p[3];
    }
  }
  return zantoSuccess;
}

TZANTO_STATUS GeneralImageProcessing::MirrorVertices(TZANTOStreamWrapper* wrapper, void* output,
                                                     int outputSize) {
  if (!wrapper) return zantoWrongArgument;
  // Tested before the sizes, so a profile without a vertex plane gets its own status whatever
  // buffer was passed.
  if (!Streams::HasVerticesPlane(wrapper->profile)) return Streams::kMirrorWithoutVertices;
  Size s;
  if (!DepthSize(wrapper, s)) return zantoWrongArgument;
  // A vertex is three floats, x, y and z, hence 12 bytes.
  if (!Fits(outputSize, s.pixels() * 12)) return zantoBufferIsTooSmall;
  // An empty frame (its vertex plane missing or shorter than the image) has nothing to mirror;
  // reading the image's size from it would go past what it holds.
  if (!wrapper->vertices || int64_t{wrapper->verticesSize} < s.pixels() * 12) {
    return Streams::kMirrorWithoutImage;
  }
  if (!output) return zantoWrongArgument;
  const float* in = reinterpret_cast<const float*>(wrapper->vertices);
  float* out = static_cast<float*>(output);
  for (int64_t i = 0; i < s.pixels(); ++i) {
    out[3 * i] = -in[3 * i];
    out[3 * i + 1] = in[3 * i + 1];
    out[3 * i + 2] = in[3 * i + 2];
  }
  return zantoSuccess;
}
