// The tables both generations' stream state machines share: the hardware output format of a
// profile's depth and colour parts, the internal-only formats that RegisterStream refuses, and the
// rates a running depth stream of a format can switch to. Pure functions, any thread; each
// generation reads the fields of its own profile record into them.
#pragma once

#include <array>
#include <span>

#include "hwlib/base/camera_output_type.h"
#include "hwlib/base/stream_formats.h"

namespace stream_tables {

// No valid hardware output type.
inline constexpr TCameraOutputType kNoOutputType = static_cast<TCameraOutputType>(-1);

// The depth part's hardware format for its depth format, whether the profile adds infrared, and
// whether it asks for a UV map or vertices; kNoOutputType for an unknown format.
constexpr TCameraOutputType DepthOutputType(Zanto::TDepthFormat format, bool infrared,
                                            bool uvMapOrVertices) {
  switch (static_cast<int>(format)) {
    case Zanto::DepthFormat_None:
      if (infrared) return HW_ZI;
      return uvMapOrVertices ? HW_Z : HW_DepthNone;
    case Zanto::DepthFormat_Z:
      return infrared ? HW_ZI : HW_Z;
    case Zanto::DepthFormat_R:
      return infrared ? HW_RI : HW_R;
    case Zanto::DepthFormat_HighFPSIntensity8bpp:
      return HW_IntensityOnly8BPP;
    case Zanto::DepthFormat_RelativeIR:
      return HW_RelativeIR;
    case Zanto::DepthFormat_Calibration:
      return HW_CALIBRATION;
    case Zanto::DepthFormat_RawUint16:
      return HW_RAW_UINT16;
    case Zanto::DepthFormat_IRPackedRaw12bpp:
      return HW_IRPACKEDRAW_12BPPDATA_UINT16;
    case Zanto::DepthFormat_ZI24:
      return HW_ZI;
    case Zanto::DepthFormat_RI24:
      return HW_RI;
    case Zanto::DepthFormat_ZV08:
      return HW_ZV08;
    case Zanto::DepthFormat_ZV16:
      return HW_ZV16;
    case Zanto::DepthFormat_ZV24:
      return HW_ZV24;
    case Zanto::DepthFormat_ZV40:
      return HW_ZV40;
    default:
      return kNoOutputType;
  }
}

// The colour part's hardware format; every unlisted colour format selects YUY2.
constexpr TCameraOutputType ColorOutputType(Zanto::TColorFormat format) {
  switch (format) {
    case Zanto::ColorFormat_None:
      return HW_ColorNone;
    case Zanto::ColorFormat_RGB24:
      return HW_RGB24;
    case Zanto::ColorFormat_RGB32:
      return HW_RGB32;
    case Zanto::ColorFormat_BGR24:
      return HW_BGR24;
    case Zanto::ColorFormat_BGR32:
      return HW_BGR32;
    case Zanto::ColorFormat_INV_RAW16:
      return HW_INV_RAW16;
    default:
      return HW_YUY;
  }
}

// The nine depth formats above DepthFormat_Last, 5020 to 5100 in steps of ten, that only the
// internal interface may use.
constexpr bool IsInternalDepthFormat(Zanto::TDepthFormat format) {
  const int f = static_cast<int>(format);
  return f >= Zanto::DepthFormat_Calibration && f <= Zanto::DepthFormat_ZV40 && f % 10 == 0;
}

// The one colour format only the internal interface may use: the raw 16-bit form.
constexpr bool IsInternalColorFormat(Zanto::TColorFormat format) {
  return format == Zanto::ColorFormat_INV_RAW16;
}

// Whether a profile with these formats may be registered only through the internal interface.
constexpr bool IsInternalOnlyProfile(Zanto::TDepthFormat depth, Zanto::TColorFormat color) {
  return IsInternalDepthFormat(depth) || IsInternalColorFormat(color);
}

inline constexpr std::array<int, 6> kDepthRates = {110, 60, 30, 15, 5, 2};
inline constexpr std::array<int, 5> kHighFpsIntensityRates = {300, 240, 120, 60, 30};
inline constexpr std::array<int, 4> kRelativeIrRates = {200, 100, 60, 30};

// The rates the camera can switch a running depth stream of the format to, descending; empty for
// a format without a table.
constexpr std::span<const int> DynamicFpsRates(Zanto::TDepthFormat format) {
  switch (format) {
    case Zanto::DepthFormat_Z:
    case Zanto::DepthFormat_R:
      return kDepthRates;
    case Zanto::DepthFormat_HighFPSIntensity8bpp:
      return kHighFpsIntensityRates;
    case Zanto::DepthFormat_RelativeIR:
      return kRelativeIrRates;
    default:
      return {};
  }
}

}  // namespace stream_tables
