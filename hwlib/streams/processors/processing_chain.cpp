/*
 * Chooses which surface processors a stream needs and adds them to its chain. The stream type
 * decides whether the colour part, the depth part or both are looked at, and the profile's formats
 * and its UV map and vertex settings pick the processors. Adding order matters because the chain
 * runs backwards: whatever reads the depth image must be added before the processor that writes
 * it. The first failed add ends the build, and its status goes back to the caller.
 */
#include "hwlib/streams/processors/processing_chain.h"

#include <memory>

#include "hwlib/base/log_service.h"
#include "hwlib/base/stream_formats.h"
#include "hwlib/streams/processors/converting_processors.h"
#include "hwlib/streams/processors/copy_processors.h"
#include "hwlib/streams/handler/stream_parts.h"

using namespace Zanto;

namespace zanto_processors {

namespace {

// Lets each choice be written as one type name; the chain sees only the base class.
template <class P>
std::unique_ptr<SurfaceProcessor> Make(const TZANTOStreamProfile& profile, int index,
                                       StreamHost& host) {
  return std::make_unique<P>(profile, index, host);
}

std::unique_ptr<SurfaceProcessor> DepthFormatProcessor(const TZANTOStreamProfile& profile,
                                                       int index, StreamHost& host) {
  switch (static_cast<int>(profile.depthFormat)) {
    case DepthFormat_Z:
    case DepthFormat_R:
      return Make<Z_R_I_SurfaceProcessor>(profile, index, host);
    case DepthFormat_HighFPSIntensity8bpp:
      return Make<HighFPSIntensity8BPP_SurfaceProcessor>(profile, index, host);
    case DepthFormat_RelativeIR:
      return Make<RelativeIR_SurfaceProcessor>(profile, index, host);
    case DepthFormat_Calibration:
      return Make<CALIBRATION_SurfaceProcessor>(profile, index, host);
    case DepthFormat_RawUint16:
      return Make<RAW_UINT16_SurfaceProcessor>(profile, index, host);
    case DepthFormat_IRPackedRaw12bpp:
      return Make<IRPACKEDRAW_12BPPDATA_UINT16_SurfaceProcessor>(profile, index, host);
    case DepthFormat_ZI24:
    case DepthFormat_RI24:
      return Make<Z_R_I_NATIVE_24BIT_SurfaceProcessor>(profile, index, host);
    case DepthFormat_ZV08:
    case DepthFormat_ZV16:
    case DepthFormat_ZV24:
    case DepthFormat_ZV40:
      return Make<GENERIC_MODE_SurfaceProcessor>(profile, index, host);
    // A null result means that no processor handles the format.
    default:
      return nullptr;
  }
}

}  // namespace

TZANTO_STATUS BuildProcessingChain(CompositeSurfaceProcessor& chain,
                                   const TZANTOStreamProfile& profile, int index,
                                   StreamHost& host) {
  auto add = [&](std::unique_ptr<SurfaceProcessor> p) {
    // A null processor is accepted as nothing to add, so an unlisted depth format does not fail
    // the build.
    if (!p) return zantoSuccess;
    const TZANTO_STATUS status = chain.AddSurfaceProcessor(std::move(p));
    if (status != zantoSuccess) ZLOG_RETURNING(status);
    return status;
  };
  TZANTO_STATUS status = zantoSuccess;
  if (StreamHasColor(profile.streamType)) {
    const int format = profile.colorFormat;
    // The range test relies on the converted formats having consecutive values. A colour format
    // outside it, other than INV_RAW16, adds no processor.
    if (format >= ColorFormat_YUY2 && format <= ColorFormat_BGR32) {
      status = add(Make<Color_SurfaceProcessor>(profile, index, host));
    } else if (format == ColorFormat_INV_RAW16) {
      status = add(Make<INV_RAW16>(profile, index, host));
    }
    if (status != zantoSuccess) return status;
  }
  if (StreamHasDepth(profile.streamType)) {
    if (profile.uvMap != 0) status = add(Make<UVMap_SurfaceProcessor>(profile, index, host));
    if (status == zantoSuccess && profile.vertices != 0)
      status = add(Make<Vertices_SurfaceProcessor>(profile, index, host));
    // Added last so that it runs first; moved up, the UV map and vertices would be computed before
    // this frame's depth is written.
    if (status == zantoSuccess) status = add(DepthFormatProcessor(profile, index, host));
  }
  return status;
}

}  // namespace zanto_processors
