// The chain of surface processors a stream runs for its profile. Processors are added to the
// front, so a frame runs through them in the reverse order of adding: the depth-format processor
// first (it writes the depth and infrared images), then vertices, then the UV map (both read the
// depth image just written), the colour processor last.
#pragma once

#include "hwlib/base/zanto_records.h"
#include "hwlib/base/zanto_status.h"
#include "hwlib/streams/processors/surface_processor.h"

class StreamHost;

namespace zanto_processors {

// Adds the profile's processors to `chain`, each made with the profile and camera index.
Zanto::TZANTO_STATUS BuildProcessingChain(CompositeSurfaceProcessor& chain,
                                          const Zanto::TZANTOStreamProfile& profile,
                                          int cameraIndex, StreamHost& host);

}  // namespace zanto_processors
