// The surface processors of the raw formats: each repairs the first bytes of the raw surface (the
// camera's clock sits there) with nearby pixel data, in place, then copies the surface into the
// wrapper's plane as one block. The converting processors (colour conversions, depth and
// infrared unpacking, UV map, vertices, relative infrared) are separate.
#pragma once

#include "hwlib/streams/processors/surface_processor.h"

// Depth format 5030: 16-bit raw values.
class RAW_UINT16_SurfaceProcessor : public SurfaceProcessor {
 public:
  RAW_UINT16_SurfaceProcessor(const Zanto::TZANTOStreamProfile& profile, int cameraIndex,
                              StreamHost& host);
  Zanto::TZANTO_STATUS ProcessFrame(const SurfaceFrame& frame,
                                    Zanto::TZANTOStreamWrapper* wrapper) override;

 private:
  Zanto::TZANTOStreamProfile profile_;
};

// Depth format 5040: infrared packed as 12 bits per pixel.
class IRPACKEDRAW_12BPPDATA_UINT16_SurfaceProcessor : public SurfaceProcessor {
 public:
  IRPACKEDRAW_12BPPDATA_UINT16_SurfaceProcessor(const Zanto::TZANTOStreamProfile& profile,
                                                int cameraIndex, StreamHost& host);
  Zanto::TZANTO_STATUS ProcessFrame(const SurfaceFrame& frame,
                                    Zanto::TZANTOStreamWrapper* wrapper) override;

 private:
  Zanto::TZANTOStreamProfile profile_;
};

// Depth formats 5050 and 5060: the native 3-byte depth (or range) and infrared pixels.
class Z_R_I_NATIVE_24BIT_SurfaceProcessor : public SurfaceProcessor {
 public:
  Z_R_I_NATIVE_24BIT_SurfaceProcessor(const Zanto::TZANTOStreamProfile& profile, int cameraIndex,
                                      StreamHost& host);
  Zanto::TZANTO_STATUS ProcessFrame(const SurfaceFrame& frame,
                                    Zanto::TZANTOStreamWrapper* wrapper) override;

 private:
  Zanto::TZANTOStreamProfile profile_;
};

// Depth format 5020: calibration frames, 5 bytes per pixel on generation 1.0, else 3.
class CALIBRATION_SurfaceProcessor : public SurfaceProcessor {
 public:
  CALIBRATION_SurfaceProcessor(const Zanto::TZANTOStreamProfile& profile, int cameraIndex,
                               StreamHost& host);
  Zanto::TZANTO_STATUS ProcessFrame(const SurfaceFrame& frame,
                                    Zanto::TZANTOStreamWrapper* wrapper) override;

 private:
  Zanto::TZANTOStreamProfile profile_;
};

// Depth formats 5070 to 5100: the generic camera modes of 1, 2, 3 and 5 bytes per pixel.
class GENERIC_MODE_SurfaceProcessor : public SurfaceProcessor {
 public:
  GENERIC_MODE_SurfaceProcessor(const Zanto::TZANTOStreamProfile& profile, int cameraIndex,
                                StreamHost& host);
  Zanto::TZANTO_STATUS ProcessFrame(const SurfaceFrame& frame,
                                    Zanto::TZANTOStreamWrapper* wrapper) override;

 private:
  Zanto::TZANTOStreamProfile profile_;
};

// Colour format 6: the sensor's raw 16-bit surface, copied without repair.
class INV_RAW16 : public SurfaceProcessor {
 public:
  INV_RAW16(const Zanto::TZANTOStreamProfile& profile, int cameraIndex, StreamHost& host);
  Zanto::TZANTO_STATUS ProcessFrame(const SurfaceFrame& frame,
                                    Zanto::TZANTOStreamWrapper* wrapper) override;

 private:
  Zanto::TZANTOStreamProfile profile_;
};
