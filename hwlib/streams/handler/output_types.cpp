/*
 * Hands the shared tables just the profile fields that decide the camera's output format; asking
 * for a UV map, vertices or both counts as one flag.
 */
#include "hwlib/streams/handler/output_types.h"

using namespace Zanto;

namespace zanto_streams {

TCameraOutputType DepthOutputType(const TZANTOStreamProfile& p) {
  return stream_tables::DepthOutputType(p.depthFormat,
                                        p.intensityAddition != IntensityAddition_None,
                                        p.uvMap != 0 || p.vertices != 0);
}

TCameraOutputType ColorOutputType(const TZANTOStreamProfile& p) {
  return stream_tables::ColorOutputType(p.colorFormat);
}

}  // namespace zanto_streams
