/*
 * Runs a stream's processors one after another over the same frame and wrapper, so a later one
 * sees what an earlier one wrote. The base constructor prepares the primitives before a derived
 * processor can use them.
 */
#include "hwlib/streams/processors/surface_processor.h"

#include "hwlib/base/log_service.h"
#include "hwlib/streams/handler/stream_host.h"
#include "primitives/zanto15/vexa.h"

using namespace Zanto;

SurfaceProcessor::SurfaceProcessor(const TZANTOStreamProfile&, int index, StreamHost& host)
    : cameraIndex(index), cameraGeneration(host.Generation()), host_(host) {
  // Chooses the processor level of the primitives; repeated calls only choose it again.
  (void)vexa::zanto15::vexaInit();
}

TZANTO_STATUS CompositeSurfaceProcessor::AddSurfaceProcessor(
    std::unique_ptr<SurfaceProcessor> processor) {
  ZLOG_INFO("CompositeSurfaceProcessor::AddSurfaceProcessor called");
  // Adding A and then B leaves the order B, A, so add the processor that must run first last.
  processors_.insert(processors_.begin(), std::move(processor));
  return zantoSuccess;
}

TZANTO_STATUS CompositeSurfaceProcessor::ProcessFrame(const SurfaceFrame& frame,
                                                      TZANTOStreamWrapper* wrapper) {
  for (const auto& processor : processors_) {
    const TZANTO_STATUS status = processor->ProcessFrame(frame, wrapper);
    if (status != zantoSuccess) {
      ZLOG_RETURNING(status);
      return status;
    }
  }
  return zantoSuccess;
}
