// The four enumerations by which a stream profile names what the importer wants. Their values
// travel inside the stream profile record, so they are fixed. Each has a name text for the log.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>

namespace Zanto {

enum TColorFormat : int32_t {
  ColorFormat_None = 0,
  ColorFormat_YUY2 = 1,
  ColorFormat_RGB24 = 2,
  ColorFormat_RGB32 = 3,
  ColorFormat_BGR24 = 4,
  ColorFormat_BGR32 = 5,
  ColorFormat_INV_RAW16 = 6,  // internal only
};

enum TDepthFormat : int32_t {
  DepthFormat_None = 0,
  DepthFormat_Z = 1,
  DepthFormat_R = 2,
  DepthFormat_HighFPSIntensity8bpp = 4,
  DepthFormat_HighFPSIntensity = 4,
  DepthFormat_RelativeIR = 8,
  DepthFormat_Last = 5000,  // end of the public formats; the ones above are internal only
  DepthFormat_Calibration = 5020,
  DepthFormat_RawUint16 = 5030,
  DepthFormat_IRPackedRaw12bpp = 5040,
  DepthFormat_ZI24 = 5050,
  DepthFormat_RI24 = 5060,
  DepthFormat_ZV08 = 5070,
  DepthFormat_ZV16 = 5080,
  DepthFormat_ZV24 = 5090,
  DepthFormat_ZV40 = 5100,
};

enum TSurfaceResolution : int32_t {
  Res_None = 0,
  Res_320x180 = 1,
  Res_320x240 = 2,
  Res_424x240 = 3,
  Res_640x240 = 4,
  Res_640x480 = 5,
  Res_640x360 = 6,
  Res_848x480 = 7,
  Res_960x540 = 8,
  Res_1280x720 = 9,
  Res_1920x1080 = 10,
  Res_Count = 11,
};

enum TIntensityAdditionType : int32_t {
  IntensityAddition_None = 0,
  IntensityAddition_8BPP_UINT8 = 1,
};

// Width and height of a listed resolution (Res_320x180 .. Res_1920x1080); false and 0 x 0 for
// any other value. Stateless, any thread.
bool ResolutionDimensions(TSurfaceResolution resolution, int& width, int& height);

// Name texts; a value without one gives "(Zanto::<type>)" followed by the decimal value.
// Stateless, any thread.
std::string ToString(TColorFormat value);
std::string ToString(TDepthFormat value);
std::string ToString(TSurfaceResolution value);
std::string ToString(TIntensityAdditionType value);

std::ostream& operator<<(std::ostream& os, TColorFormat value);
std::ostream& operator<<(std::ostream& os, TDepthFormat value);
std::ostream& operator<<(std::ostream& os, TSurfaceResolution value);
std::ostream& operator<<(std::ostream& os, TIntensityAdditionType value);

}  // namespace Zanto
