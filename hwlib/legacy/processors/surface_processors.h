// The older library's surface processors. Each turns one raw surface into images of the frame
// wrapper: colour conversions, Z/R/I unpacking, high-rate and relative infrared, UV map and
// vertices, and the raw internal formats. Each repairs the first pixels, where the camera puts
// its embedded data, before it copies or converts (all but INV_RAW16).
//
// Sizes come from the profile (the wrapper's for the colour processor and INV_RAW16, the
// processor's own copy for the others), never from the media buffer: the stream has checked that
// the raw sample holds what the profile needs. A resolution without a size, or a plane too small
// for what a processor writes, is refused with 1010. A missing raw image (null) is logged and
// passed over with 0.
#pragma once

#include <cstdint>
#include <memory>

#include "hwlib/legacy/processors/processor_host.h"
#include "hwlib/legacy/streams/surface_processor.h"

class FaceModeController;

// A processor that keeps the stream's profile and reaches the camera through its host.
class ProfiledSurfaceProcessor : public SurfaceProcessor {
 public:
  ProfiledSurfaceProcessor(const Zanto::TZANTOStreamProfile& profile, int cameraIndex,
                           ProcessorHost& host)
      : SurfaceProcessor(cameraIndex), m_profile(profile), m_host(host) {}
  const Zanto::TZANTOStreamProfile& profile() const { return m_profile; }

 protected:
  Zanto::TZANTOStreamProfile m_profile;
  ProcessorHost& m_host;
};

// Colour formats 1 to 5 from YUY2 (the frame's colour part).
class Color_SurfaceProcessor : public SurfaceProcessor {
 public:
  explicit Color_SurfaceProcessor(int cameraIndex) : SurfaceProcessor(cameraIndex) {}
  Zanto::TZANTO_STATUS ProcessFrame(const SurfaceFrame& frame,
                                    Zanto::TZANTOStreamWrapper* wrapper) override;
};

// Colour format 6: the sensor's raw 16-bit surface, copied as it is.
class INV_RAW16 : public SurfaceProcessor {
 public:
  explicit INV_RAW16(int cameraIndex) : SurfaceProcessor(cameraIndex) {}
  Zanto::TZANTO_STATUS ProcessFrame(const SurfaceFrame& frame,
                                    Zanto::TZANTOStreamWrapper* wrapper) override;
};

// Depth formats 1 and 2: 16-bit depth, or 3-byte depth and intensity with IR, in 16-bit or float
// units.
class Z_R_I_SurfaceProcessor : public ProfiledSurfaceProcessor {
 public:
  using ProfiledSurfaceProcessor::ProfiledSurfaceProcessor;
  Zanto::TZANTO_STATUS ProcessFrame(const SurfaceFrame& frame,
                                    Zanto::TZANTOStreamWrapper* wrapper) override;
};

// Depth format 4: 8-bit infrared at a high rate.
class HighFPSIntensity8BPP_SurfaceProcessor : public ProfiledSurfaceProcessor {
 public:
  using ProfiledSurfaceProcessor::ProfiledSurfaceProcessor;
  Zanto::TZANTO_STATUS ProcessFrame(const SurfaceFrame& frame,
                                    Zanto::TZANTOStreamWrapper* wrapper) override;
};

// Depth format 8: pairs of 8-bit infrared frames (projector on, off) become their absolute
// difference; the first of each pair is held (5030). In face mode an outdoor scene delivers the
// brighter frame instead.
class RelativeIR_SurfaceProcessor : public ProfiledSurfaceProcessor {
 public:
  // Holds one frame of the profile's depth resolution, allocated here.
  RelativeIR_SurfaceProcessor(const Zanto::TZANTOStreamProfile& profile, int cameraIndex,
                              ProcessorHost& host, FaceModeController* controller);
  Zanto::TZANTO_STATUS ProcessFrame(const SurfaceFrame& frame,
                                    Zanto::TZANTOStreamWrapper* wrapper) override;

  // The largest gap between I0 and I1 (100-ns units).
  uint64_t GapLimit();
  int pairState() const { return m_pairState; }
  bool detectionDone() const { return m_detectionDone; }
  bool outdoor() const { return m_outdoor; }

 private:
  int m_pairState = 0;  // 0 waiting for I0, 1 for I1
  uint64_t m_heldTimeStamp = 0;
  std::unique_ptr<unsigned char[]> m_held;
  size_t m_heldBytes = 0;
  FaceModeController* m_controller;  // not owned
  bool m_detectionDone = false;
  bool m_outdoor = false;
};

// The UV map of 640 x 480 depth, through the projection.
class UVMap_SurfaceProcessor : public ProfiledSurfaceProcessor {
 public:
  using ProfiledSurfaceProcessor::ProfiledSurfaceProcessor;
  Zanto::TZANTO_STATUS ProcessFrame(const SurfaceFrame& frame,
                                    Zanto::TZANTOStreamWrapper* wrapper) override;
};

// The vertices of the depth image, through the projection.
class Vertices_SurfaceProcessor : public ProfiledSurfaceProcessor {
 public:
  using ProfiledSurfaceProcessor::ProfiledSurfaceProcessor;
  Zanto::TZANTO_STATUS ProcessFrame(const SurfaceFrame& frame,
                                    Zanto::TZANTOStreamWrapper* wrapper) override;
};

// The raw internal formats, repaired and copied into the depth image.
#define ZANTODLL_RAW_PROCESSOR(name)                                                 \
  class name : public ProfiledSurfaceProcessor {                                     \
   public:                                                                           \
    using ProfiledSurfaceProcessor::ProfiledSurfaceProcessor;                        \
    Zanto::TZANTO_STATUS ProcessFrame(const SurfaceFrame& frame,                     \
                                      Zanto::TZANTOStreamWrapper* wrapper) override; \
  }
ZANTODLL_RAW_PROCESSOR(RAW_UINT16_SurfaceProcessor);                    // 5030
ZANTODLL_RAW_PROCESSOR(CALIBRATION_40BIT_SurfaceProcessor);             // 5020
ZANTODLL_RAW_PROCESSOR(IRPACKEDRAW_12BPPDATA_UINT16_SurfaceProcessor);  // 5040
ZANTODLL_RAW_PROCESSOR(Z_R_I_NATIVE_24BIT_SurfaceProcessor);            // 5050, 5060
ZANTODLL_RAW_PROCESSOR(GENERIC_MODE_SurfaceProcessor);                  // 5070 to 5100
#undef ZANTODLL_RAW_PROCESSOR
