// The camera service's own copy of the primitives: processor dispatch and aligned allocation, the
// projection kernels (point projection, pixel rays, depth to vertices and UV maps), UV-map
// validation, inversion and nearest remap, a QR least-squares solver, and the copies and fills they
// stand on.
//
// Each public primitive runs the variant of the processor level that vexaInit chose (level 0
// before the first call): one load of the level and one call through the primitive's table; the
// primitive itself checks nothing. The variants keep no state and take no lock.
//
// This copy lives in its own namespace and is built as a static library with hidden symbols, so it
// never meets the hardware libraries' copies, which carry some of the same names.
#pragma once

#include <atomic>
#include <cstdint>

#include "primitives/common_types.h"

namespace vexa::service {

using namespace vexa::common;

// The statuses of this copy beyond the common ones.
enum : VexaStatus {
  vexaStsZeroDepthPoints = 6,
  vexaStsRegionClipped = 48,
  vexaStsSingularMatrix = -10,
  vexaStsBadInterpolation = -22,
  vexaStsBadStride = -182,
  vexaStsBadVectorCount = -203,
  vexaStsBadMatrixShape = -204,
};

// Processor levels of this copy, the index of every dispatch table.
enum VexaLevel : int32_t {
  vexaLevelGeneric = 0,
  vexaLevelSse2 = 1,
  vexaLevelSsse3 = 2,
  vexaLevelMovbe = 3,  // SSSE3 with MOVBE, without SSE4.1
  vexaLevelSse41 = 4,
  vexaLevelAvx = 5,
  vexaLevelAvx2 = 6,
  vexaLevelCount = 7,
};

// The process-wide level; only vexaInit (and the test hooks) write it.
extern std::atomic<int32_t> vexa_own_cpuIndex;

using VexaSize = VexaiSize;

struct VexaRect {
  int32_t x;
  int32_t y;
  int32_t width;
  int32_t height;
};

struct VexaCameraIntrinsics {
  float fx;
  float cx;
  float fy;
  float cy;
};

// The polynomial lens model's coefficients.
struct VexaLensDistortion {
  float k1;
  float k2;
  float p1;
  float p2;
  float k3;
};

}  // namespace vexa::service

// The public primitives, by area.
#include "primitives/service/core.h"
#include "primitives/service/copy_fill.h"
#include "primitives/service/projection.h"
#include "primitives/service/uv_map.h"
#include "primitives/service/qr.h"
