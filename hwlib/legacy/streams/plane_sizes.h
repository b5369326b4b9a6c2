// The sizes of the older library's frames: the planes of one wrapper for a profile, the external
// block that holds them, and the bytes a raw sample of each part must have for the processor
// chain the profile gets. Pure functions, any thread.
#pragma once

#include <cstdint>

#include "hwlib/legacy/base/zanto_records.h"
#include "hwlib/streams/handler/wrapper_planes.h"

namespace zantodll_streams {

// The planes of one wrapper.
using PlaneSizes = WrapperPlaneSizes;

// Bytes per depth pixel of the profile's depth format (and unit): 1, 1.5, 2, 3, 4 or 5; 0 for a
// format without a depth image.
float DepthBytesPerPixel(const Zanto::TZANTOStreamProfile& profile);
using ::ColorBytesPerPixel;
PlaneSizes ComputePlaneSizes(const Zanto::TZANTOStreamProfile& profile);

// One external block: the colour block, the depth block or, for a pair, both back to back, each
// with its 16-byte header.
uint32_t ExternalBlockSize(const Zanto::TZANTOStreamProfile& profile, const PlaneSizes& sizes);

// The bytes the chain reads of a raw colour (depth) sample of the profile; 0 when it reads none.
// A resolution outside the table has no size, so its samples are never read.
int64_t RawColorSampleBytes(const Zanto::TZANTOStreamProfile& profile);
int64_t RawDepthSampleBytes(const Zanto::TZANTOStreamProfile& profile);

// Frames lost between two consecutive delivered stamps (100-ns units) at a rate; 0 for a rate of
// 0 or less and for stamps out of order.
int MissedFrames(int64_t previous, int64_t current, int rate);

}  // namespace zantodll_streams
