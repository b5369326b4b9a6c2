// The sizes a stream's frames take: image sizes of the resolutions, bytes per pixel of every
// plane, the block sizes announced to an importer with external memory, the raw sample size a
// profile needs, and frame periods. Pure functions, any thread.
#pragma once

#include <cstdint>

#include "hwlib/base/stream_formats.h"
#include "hwlib/base/zanto_records.h"
#include "hwlib/streams/handler/wrapper_planes.h"

namespace zanto_streams {

// Width and height of a listed resolution (Res_320x180 .. Res_1920x1080); false and 0 x 0 for
// any other value.
bool ResolutionSize(Zanto::TSurfaceResolution resolution, int& width, int& height);

using ::ColorBytesPerPixel;

// Bytes per depth-side pixel of each depth plane.
struct DepthBytesPerPixel {
  float depth = 0;
  float infrared = 0;
  float uvMap = 0;
  float vertices = 0;
};
DepthBytesPerPixel DepthPlaneBytesPerPixel(const Zanto::TZANTOStreamProfile& profile,
                                           Zanto::TZANTOGeneration generation);

// The planes of one wrapper of a stream of the profile's type.
using PlaneSizes = WrapperPlaneSizes;
PlaneSizes ComputePlaneSizes(const Zanto::TZANTOStreamProfile& profile,
                             Zanto::TZANTOGeneration generation);

// Bytes of one external block: the colour block (header and colour plane), the depth block
// (header and depth planes) or, for a pair, both back to back.
uint32_t ExternalBlockSize(const Zanto::TZANTOStreamProfile& profile, const PlaneSizes& sizes);

// The bytes a raw sample of the part must hold for the profile's hardware format; 0 when the
// format has no fixed size. A shorter sample is never read.
int64_t RawColorSampleBytes(const Zanto::TZANTOStreamProfile& profile);
int64_t RawDepthSampleBytes(const Zanto::TZANTOStreamProfile& profile,
                            Zanto::TZANTOGeneration generation);

// Frame period in 100-ns units of a frame rate; 0 for a rate with no period.
int64_t FramePeriod100ns(int rate);

using ::PlaneBytes;

}  // namespace zanto_streams
