/*
 * Runs a stream's processors over each frame from front to back; every addition goes to the front,
 * so adding A, B and C runs C, B, A.
 */
#include "hwlib/legacy/streams/surface_processor.h"

#include "hwlib/legacy/base/log_service.h"
#include "primitives/zantodll/vexa.h"

using namespace Zanto;

SurfaceProcessor::SurfaceProcessor(int cameraIndex) : m_cameraIndex(cameraIndex) {
  (void)vexa::zantodll::vexaInit();
}

TZANTO_STATUS CompositeSurfaceProcessor::AddSurfaceProcessor(
    std::unique_ptr<SurfaceProcessor> processor) {
  ZantoLog(LogLevel_Debug, "CompositeSurfaceProcessor::AddSurfaceProcessor called .\n");
  if (!processor) return zantoWrongArgument;
  m_processors.insert(m_processors.begin(), std::move(processor));
  return zantoSuccess;
}

TZANTO_STATUS CompositeSurfaceProcessor::ProcessFrame(const SurfaceFrame& frame,
                                                      TZANTOStreamWrapper* wrapper) {
  for (const auto& processor : m_processors) {
    const TZANTO_STATUS status = processor->ProcessFrame(frame, wrapper);
    // The wrapper keeps whatever earlier processors wrote, so after a failure its images may be
    // only partly filled; an empty chain succeeds without touching it.
    if (status != zantoSuccess) {
      ZANTO_FAILURE_LINE("CompositeSurfaceProcessor");
      return status;
    }
  }
  return zantoSuccess;
}
