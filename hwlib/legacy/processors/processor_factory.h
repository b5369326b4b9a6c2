// The chain each profile of the older library gets: the colour processor (formats 1 to 5) or
// INV_RAW16 (6) for colour; for depth the UV map, the vertices and the depth format's processor,
// each added to the front, so the depth processor runs first and colour last.
#pragma once

#include "hwlib/legacy/processors/processor_host.h"
#include "hwlib/legacy/streams/surface_processor.h"

class LegacyProcessorFactory : public SurfaceProcessorFactory {
 public:
  // The host outlives the factory and every processor it makes.
  explicit LegacyProcessorFactory(ProcessorHost& host) : m_host(host) {}
  // `userData` is the face-mode controller for the relative-infrared processor (may be null).
  Zanto::TZANTO_STATUS BuildChain(CompositeSurfaceProcessor& chain,
                                  const Zanto::TZANTOStreamProfile& profile, int cameraIndex,
                                  void* userData) override;

 private:
  ProcessorHost& m_host;
};
