// What the stream tests share: profiles, a processor chain whose steps the test writes, and a
// sink that keeps every delivered wrapper.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "hwlib/legacy/streams/stream.h"

namespace legacystreams {

using namespace Zanto;

inline TZANTOStreamProfile DepthProfile(TDepthFormat format, TSurfaceResolution resolution,
                                        int fps = 30, int ir = 0) {
  TZANTOStreamProfile p{};
  p.streamType = StreamType_Depth;
  p.depthResolution = resolution;
  p.depthFormat = format;
  p.fps = fps;
  p.irEnabled = ir;
  return p;
}

inline TZANTOStreamProfile ColorProfile(TColorFormat format, TSurfaceResolution resolution,
                                        int fps = 30) {
  TZANTOStreamProfile p{};
  p.streamType = StreamType_Color;
  p.colorResolution = resolution;
  p.colorFormat = format;
  p.fps = fps;
  return p;
}

// One processor that runs what the test gives it.
class ScriptedProcessor : public SurfaceProcessor {
 public:
  using Step = std::function<TZANTO_STATUS(const SurfaceFrame&, TZANTOStreamWrapper*)>;
  explicit ScriptedProcessor(Step step) : SurfaceProcessor(0), m_step(std::move(step)) {}
  TZANTO_STATUS ProcessFrame(const SurfaceFrame& frame, TZANTOStreamWrapper* w) override {
    return m_step(frame, w);
  }

 private:
  Step m_step;
};

// Builds a one-processor chain around a step; counts the chains it built.
class ScriptedFactory : public SurfaceProcessorFactory {
 public:
  ScriptedProcessor::Step step = [](const SurfaceFrame&, TZANTOStreamWrapper*) {
    return zantoSuccess;
  };
  int chains = 0;
  void* lastUserData = nullptr;
  TZANTO_STATUS BuildChain(CompositeSurfaceProcessor& chain, const TZANTOStreamProfile&, int,
                           void* userData) override {
    ++chains;
    lastUserData = userData;
    // The step is read at frame time, so a test may change it after the stream is made.
    return chain.AddSurfaceProcessor(std::make_unique<ScriptedProcessor>(
        [this](const SurfaceFrame& frame, TZANTOStreamWrapper* w) { return step(frame, w); }));
  }
};

// Every delivered wrapper with its status at delivery, process-wide (the image callback is a
// plain function).
struct Delivery {
  TZANTOStreamWrapper* wrapper;
  TZANTO_STATUS status;
  int64_t frameNumber;
  int32_t missedFrames;
  bool hadDepth;
};
inline std::vector<Delivery>& Deliveries() {
  static std::vector<Delivery> deliveries;
  return deliveries;
}
inline void Collect(TZANTOStreamWrapper* w) {
  Deliveries().push_back({w, w->status, w->frameNumber, w->missedFrames, w->depthImage != nullptr});
}

inline StreamSetup MakeSetup(const TZANTOStreamProfile& profile, SurfaceProcessorFactory* factory) {
  StreamSetup s;
  s.imageCallback = Collect;
  s.profile = profile;
  s.handle = 7;
  s.processors = factory;
  return s;
}

}  // namespace legacystreams
