/*
 * Chooses which surface processors a stream profile needs and hands them to the stream's
 * CompositeSurfaceProcessor. BuildChain goes through the colour part, the UV map, the vertices and
 * the depth format in that order, and DepthFormatProcessor turns the depth format into one
 * processor object. The first add that fails stops the rest, and its status goes back to the
 * caller.
 */
#include "hwlib/legacy/processors/processor_factory.h"

#include <memory>

#include "hwlib/legacy/base/log_service.h"
#include "hwlib/legacy/processors/face_mode_controller.h"
#include "hwlib/legacy/processors/surface_processors.h"
#include "hwlib/streams/handler/stream_parts.h"

using namespace Zanto;

namespace {

// Gives null for a format without a case. BuildChain takes that as nothing to add, not as an
// error, so such a profile still gets a chain.
std::unique_ptr<SurfaceProcessor> DepthFormatProcessor(const TZANTOStreamProfile& profile,
                                                       int index, ProcessorHost& host,
                                                       void* userData) {
  switch (static_cast<int>(profile.depthFormat)) {
    case DepthFormat_Z:
    case DepthFormat_R:
      return std::make_unique<Z_R_I_SurfaceProcessor>(profile, index, host);
    case DepthFormat_HighFPSIntensity8bpp:
      return std::make_unique<HighFPSIntensity8BPP_SurfaceProcessor>(profile, index, host);
    case DepthFormat_RelativeIR:
      // The void pointer is cast unchecked, so the caller must pass a FaceModeController or null.
      // The processor does not own it, so the controller has to outlive the chain.
      return std::make_unique<RelativeIR_SurfaceProcessor>(
          profile, index, host, static_cast<FaceModeController*>(userData));
    case DepthFormat_Calibration:
      return std::make_unique<CALIBRATION_40BIT_SurfaceProcessor>(profile, index, host);
    case DepthFormat_RawUint16:
      return std::make_unique<RAW_UINT16_SurfaceProcessor>(profile, index, host);
    case DepthFormat_IRPackedRaw12bpp:
      return std::make_unique<IRPACKEDRAW_12BPPDATA_UINT16_SurfaceProcessor>(profile, index, host);
    case DepthFormat_ZI24:
    case DepthFormat_RI24:
      return std::make_unique<Z_R_I_NATIVE_24BIT_SurfaceProcessor>(profile, index, host);
    // One class serves all four formats: it keeps the profile and picks its layout from
    // depthFormat when a frame arrives.
    case DepthFormat_ZV08:
    case DepthFormat_ZV16:
    case DepthFormat_ZV24:
    case DepthFormat_ZV40:
      return std::make_unique<GENERIC_MODE_SurfaceProcessor>(profile, index, host);
    default:
      return nullptr;
  }
}

}  // namespace

TZANTO_STATUS LegacyProcessorFactory::BuildChain(CompositeSurfaceProcessor& chain,
                                                 const TZANTOStreamProfile& profile,
                                                 int cameraIndex, void* userData) {
  // Passes ownership to the chain. An empty pointer counts as success, which lets the depth line
  // below hand over its result unchecked.
  auto add = [&](std::unique_ptr<SurfaceProcessor> processor) {
    return processor ? chain.AddSurfaceProcessor(std::move(processor)) : zantoSuccess;
  };
  TZANTO_STATUS status = zantoSuccess;
  // The colour processors get only the camera index. They take their sizes from the wrapper, so
  // its profile must be filled before the chain runs.
  if (StreamHasColor(profile.streamType)) {
    const int format = profile.colorFormat;
    // The range test relies on the formats from YUY2 to BGR32 having consecutive values. A colour
    // format outside both tests adds nothing and leaves the status at success.
    if (format >= ColorFormat_YUY2 && format <= ColorFormat_BGR32) {
      status = add(std::make_unique<Color_SurfaceProcessor>(cameraIndex));
    } else if (format == ColorFormat_INV_RAW16) {
      status = add(std::make_unique<INV_RAW16>(cameraIndex));
    }
  }
  if (status == zantoSuccess && StreamHasDepth(profile.streamType)) {
    // The add order fixes the run order. With both options on, UV map, vertices, then depth format
    // are added, each to the front, so they run as depth format, vertices, UV map.
    if (profile.uvMapEnabled != 0)
      status = add(std::make_unique<UVMap_SurfaceProcessor>(profile, cameraIndex, m_host));
    if (status == zantoSuccess && profile.verticesEnabled != 0)
      status = add(std::make_unique<Vertices_SurfaceProcessor>(profile, cameraIndex, m_host));
    if (status == zantoSuccess)
      status = add(DepthFormatProcessor(profile, cameraIndex, m_host, userData));
  }
  if (status != zantoSuccess) ZANTO_FAILURE_LINE("Stream");
  return status;
}
