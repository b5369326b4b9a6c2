// The chain of surface processors every stream of the older library owns: each processor turns
// the raw surface(s) of one delivery (a SurfaceFrame: the depth sample, the colour sample, or
// both) into images of the frame wrapper the stream took. The chain and its base live here
// because the stream owns and runs them; the processors themselves are the processors area's
// (hwlib/legacy/processors), which the stream reaches through the factory it is handed
// (SurfaceProcessorFactory).
//
// A chain belongs to one stream and runs on that stream's delivery thread, one frame at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "hwlib/legacy/base/zanto_records.h"
#include "hwlib/legacy/base/zanto_status.h"
#include "hwlib/hal/video/video_sample.h"
#include "hwlib/streams/handler/stream_records.h"

class SurfaceProcessor {
 public:
  // Chooses the primitives' processor level (repeated calls only choose it again).
  explicit SurfaceProcessor(int cameraIndex);
  virtual ~SurfaceProcessor() = default;
  SurfaceProcessor(const SurfaceProcessor&) = delete;
  SurfaceProcessor& operator=(const SurfaceProcessor&) = delete;

  virtual Zanto::TZANTO_STATUS ProcessFrame(const SurfaceFrame& frame,
                                            Zanto::TZANTOStreamWrapper* wrapper) = 0;
  // Stores one option; no processor of this library reads it.
  virtual void SetOption(int option) { m_option = option; }

  int cameraIndex() const { return m_cameraIndex; }
  int option() const { return m_option; }

 protected:
  int m_cameraIndex;
  int m_option = 0;
};

// The ordered, owning list of a stream's processors. A processor added last runs first.
class CompositeSurfaceProcessor : public SurfaceProcessor {
 public:
  using SurfaceProcessor::SurfaceProcessor;

  // Puts the processor at the front of the chain, which takes ownership.
  Zanto::TZANTO_STATUS AddSurfaceProcessor(std::unique_ptr<SurfaceProcessor> processor);
  // Each processor in chain order; the first non-zero status stops the chain and is returned.
  Zanto::TZANTO_STATUS ProcessFrame(const SurfaceFrame& frame,
                                    Zanto::TZANTOStreamWrapper* wrapper) override;

  size_t size() const { return m_processors.size(); }
  const SurfaceProcessor* at(size_t i) const { return m_processors[i].get(); }

 private:
  std::vector<std::unique_ptr<SurfaceProcessor>> m_processors;
};

// Builds the chain a profile needs (the processors area implements it). `userData` is the
// stream's: the face-mode controller for a depth stream, else null.
class SurfaceProcessorFactory {
 public:
  virtual Zanto::TZANTO_STATUS BuildChain(CompositeSurfaceProcessor& chain,
                                          const Zanto::TZANTOStreamProfile& profile,
                                          int cameraIndex, void* userData) = 0;

 protected:
  ~SurfaceProcessorFactory() = default;
};
