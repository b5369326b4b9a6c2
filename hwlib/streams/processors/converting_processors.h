// The surface processors that convert: colour from YUY2 into the requested colour format, depth
// (and infrared) from the Z/R layouts into the requested depth unit, the high-frame-rate
// infrared, relative infrared from pairs of frames, and the UV map and vertices from the depth
// image just written. Each repairs the raw surface's first bytes first where it reads them.
//
// Sizes always come from the wrapper's profile and the planes the stream made: a write that
// would not fit its plane is refused with zantoFailure, never done.
#pragma once

#include <cstdint>
#include <memory>

#include "hwlib/streams/processors/surface_processor.h"

// Colour formats 1 to 5 from a YUY2 surface.
class Color_SurfaceProcessor : public SurfaceProcessor {
 public:
  Color_SurfaceProcessor(const Zanto::TZANTOStreamProfile& profile, int cameraIndex,
                         StreamHost& host);
  Zanto::TZANTO_STATUS ProcessFrame(const SurfaceFrame& frame,
                                    Zanto::TZANTOStreamWrapper* wrapper) override;
};

// Depth formats Z and R, with or without infrared, in depth unit 0 (codes) or 1 (millimetres).
class Z_R_I_SurfaceProcessor : public SurfaceProcessor {
 public:
  Z_R_I_SurfaceProcessor(const Zanto::TZANTOStreamProfile& profile, int cameraIndex,
                         StreamHost& host);
  Zanto::TZANTO_STATUS ProcessFrame(const SurfaceFrame& frame,
                                    Zanto::TZANTOStreamWrapper* wrapper) override;

 private:
  Zanto::TZANTOStreamProfile profile_;
};

// Depth format 4: infrared at a high frame rate.
class HighFPSIntensity8BPP_SurfaceProcessor : public SurfaceProcessor {
 public:
  HighFPSIntensity8BPP_SurfaceProcessor(const Zanto::TZANTOStreamProfile& profile, int cameraIndex,
                                        StreamHost& host);
  Zanto::TZANTO_STATUS ProcessFrame(const SurfaceFrame& frame,
                                    Zanto::TZANTOStreamWrapper* wrapper) override;

 private:
  Zanto::TZANTOStreamProfile profile_;
};

// Depth format 8: the absolute difference of two consecutive infrared frames (projector on and
// off); the first frame of each pair is held and not delivered (zantoRelativeIRImageToBeDropped).
// Generation 1.0 frames are 8-bit, generation 1.5 frames 16-bit.
class RelativeIR_SurfaceProcessor : public SurfaceProcessor {
 public:
  RelativeIR_SurfaceProcessor(const Zanto::TZANTOStreamProfile& profile, int cameraIndex,
                              StreamHost& host);
  Zanto::TZANTO_STATUS ProcessFrame(const SurfaceFrame& frame,
                                    Zanto::TZANTOStreamWrapper* wrapper) override;

  // The longest gap between the two frames of a pair, in 100-ns units.
  uint64_t PairLimit();
  int phase() const { return phase_; }

 private:
  // The first frame of the pair.
  struct PreviousFrame {
    RelativeIR_SurfaceProcessor* owner;
    int64_t timeStamp = 0;
    std::unique_ptr<unsigned char[]> buffer;
    size_t bufferSize = 0;
  };

  Zanto::TZANTOStreamProfile profile_;
  int phase_ = 0;
  PreviousFrame previous_;
};

// The UV map from the depth image, through the slot's projection.
class UVMap_SurfaceProcessor : public SurfaceProcessor {
 public:
  UVMap_SurfaceProcessor(const Zanto::TZANTOStreamProfile& profile, int cameraIndex,
                         StreamHost& host);
  Zanto::TZANTO_STATUS ProcessFrame(const SurfaceFrame& frame,
                                    Zanto::TZANTOStreamWrapper* wrapper) override;

 private:
  Zanto::TZANTOStreamProfile profile_;
};

// The vertex image from the depth image, through the slot's projection.
class Vertices_SurfaceProcessor : public SurfaceProcessor {
 public:
  Vertices_SurfaceProcessor(const Zanto::TZANTOStreamProfile& profile, int cameraIndex,
                            StreamHost& host);
  Zanto::TZANTO_STATUS ProcessFrame(const SurfaceFrame& frame,
                                    Zanto::TZANTOStreamWrapper* wrapper) override;

 private:
  Zanto::TZANTOStreamProfile profile_;
};
