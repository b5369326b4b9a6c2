// The chain of surface processors a stream runs for every frame it delivers: each processor reads
// the raw surface(s) of one delivery (a SurfaceFrame: the depth sample, the colour sample, or
// both) and writes into the wrapper's planes, which the stream made with the sizes of its profile.
// Processors never allocate per frame.
//
// A chain belongs to one stream and runs on that stream's delivery thread, one frame at a time;
// processors take no lock of their own.
#pragma once

#include <memory>
#include <vector>

#include "hwlib/base/zanto_records.h"
#include "hwlib/base/zanto_status.h"
#include "hwlib/hal/video/video_sample.h"
#include "hwlib/streams/handler/stream_records.h"

class StreamHost;

class SurfaceProcessor {
 public:
  // The host gives the camera generation (read once, here) and, to the processors that need them,
  // the slot's projection and hardware layer.
  SurfaceProcessor(const Zanto::TZANTOStreamProfile& profile, int cameraIndex, StreamHost& host);
  virtual ~SurfaceProcessor() = default;
  SurfaceProcessor(const SurfaceProcessor&) = delete;
  SurfaceProcessor& operator=(const SurfaceProcessor&) = delete;

  virtual Zanto::TZANTO_STATUS ProcessFrame(const SurfaceFrame& frame,
                                            Zanto::TZANTOStreamWrapper* wrapper) = 0;

  int cameraIndex;
  Zanto::TZANTOGeneration cameraGeneration;

 protected:
  StreamHost& host_;
};

// The ordered list of a stream's processors. A processor added last runs first.
class CompositeSurfaceProcessor : public SurfaceProcessor {
 public:
  using SurfaceProcessor::SurfaceProcessor;

  // Takes ownership and puts the processor at the front of the list.
  Zanto::TZANTO_STATUS AddSurfaceProcessor(std::unique_ptr<SurfaceProcessor> processor);
  // Runs every processor in list order; the first non-zero status stops the chain and is returned.
  Zanto::TZANTO_STATUS ProcessFrame(const SurfaceFrame& frame,
                                    Zanto::TZANTOStreamWrapper* wrapper) override;

  size_t size() const { return processors_.size(); }
  const SurfaceProcessor* at(size_t i) const { return processors_[i].get(); }

 private:
  std::vector<std::unique_ptr<SurfaceProcessor>> processors_;
};
