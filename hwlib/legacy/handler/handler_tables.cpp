#include "hwlib/legacy/handler/handler_tables.h"

#include <array>

namespace legacy_handler {

int PartOf(TStreamType type) {
  switch (type) {
    case StreamType_Color:
      return 0;
    case StreamType_Depth:
      return 1;
    case StreamType_ColorAndDepth:
      return 2;
    default:
      return 3;
  }
}

TCameraOutputType DepthOutputType(const TZANTOStreamProfile& p) {
  const bool ir = p.irEnabled != 0;
  switch (static_cast<int>(p.depthFormat)) {
    case DepthFormat_Z:
      return ir ? HW_ZI : HW_Z;
    case DepthFormat_R:
      return ir ? HW_RI : HW_R;
    case DepthFormat_None:
      if (ir) return HW_ZI;
      return p.uvMapEnabled == 0 && p.verticesEnabled == 0 ? HW_DepthNone : HW_Z;
    case DepthFormat_HighFPSIntensity8bpp:
      return HW_IntensityOnly8BPP;
    case DepthFormat_RelativeIR:
      return HW_RelativeIR;
    case DepthFormat_Calibration:
      return HW_CALIBRATION_40BIT;
    case DepthFormat_RawUint16:
      return HW_RAW_UINT16;
    case DepthFormat_IRPackedRaw12bpp:
      return HW_IRPACKEDRAW_12BPPDATA_UINT16;
    case DepthFormat_ZI24:
      return HW_ZI;
    case DepthFormat_RI24:
      return HW_RI;
    case DepthFormat_ZV08:
      return HW_ZV08;
    case DepthFormat_ZV16:
      return HW_ZV16;
    case DepthFormat_ZV24:
      return HW_ZV24;
    case DepthFormat_ZV40:
      return HW_ZV40;
    default:
      return static_cast<TCameraOutputType>(-1);
  }
}

TCameraOutputType ColorOutputType(TColorFormat format) {
  switch (format) {
    case ColorFormat_None:
      return HW_ColorNone;
    case ColorFormat_RGB24:
      return HW_RGB24;
    case ColorFormat_RGB32:
      return HW_RGB32;
    case ColorFormat_BGR24:
      return HW_BGR24;
    case ColorFormat_BGR32:
      return HW_BGR32;
    case ColorFormat_INV_RAW16:
      return HW_INV_RAW16;
    default:
      return HW_YUY;
  }
}

bool IsInternalDepthFormat(TDepthFormat format) {
  const int f = static_cast<int>(format);
  return f >= DepthFormat_Calibration && f <= DepthFormat_ZV40 && f % 10 == 0;
}

bool DepthRegistered(unsigned s) {
  return s == 1 || s == 3 || s == 5 || s == 6 || s == 8 || s == 9;
}
bool ColorRegistered(unsigned s) {
  return s == 2 || s == 3 || s == 6 || s == 7 || s == 8 || s == 9;
}
bool DepthStreams(unsigned s) { return s == 5 || s == 6 || s == 9; }
bool ColorStreams(unsigned s) { return s == 7 || s == 8 || s == 9; }

bool IsKnownProperty(Property property) {
  const int p = static_cast<int>(property);
  return (p >= 1 && p <= 11) || p == 204 || p == 205 || p == 207 || p == 208 ||
         (p >= 213 && p <= 218) || (p >= 221 && p <= 226) || (p >= 230 && p <= 237) || p == 5004 ||
         p == 5005 || (p >= 5007 && p <= 5009) || p == 5013 || p == 5020;
}

namespace {
constexpr std::array<int, 6> kDepthRates = {110, 60, 30, 15, 5, 2};
constexpr std::array<int, 5> kHighFpsIntensityRates = {300, 240, 120, 60, 30};
constexpr std::array<int, 4> kRelativeIrRates = {200, 100, 60, 30};
}  // namespace

std::span<const int> DynamicFpsRates(TDepthFormat format) {
  switch (format) {
    case DepthFormat_Z:
    case DepthFormat_R:
      return kDepthRates;
    case DepthFormat_HighFPSIntensity8bpp:
      return kHighFpsIntensityRates;
    case DepthFormat_RelativeIR:
      return kRelativeIrRates;
    default:
      return {};
  }
}

}  // namespace legacy_handler
