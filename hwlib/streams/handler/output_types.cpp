#include "hwlib/streams/handler/output_types.h"

using namespace Zanto;

namespace zanto_streams {

TCameraOutputType DepthOutputType(const TZANTOStreamProfile& p) {
  const bool infrared = p.intensityAddition != IntensityAddition_None;
  switch (static_cast<int>(p.depthFormat)) {
    case DepthFormat_None:
      if (infrared) return HW_ZI;
      return p.uvMap != 0 || p.vertices != 0 ? HW_Z : HW_DepthNone;
    case DepthFormat_Z:
      return infrared ? HW_ZI : HW_Z;
    case DepthFormat_R:
      return infrared ? HW_RI : HW_R;
    case DepthFormat_HighFPSIntensity8bpp:
      return HW_IntensityOnly10BPP;
    case DepthFormat_RelativeIR:
      return HW_RelativeIR;
    case DepthFormat_Calibration:
      return HW_CALIBRATION;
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
      return kNoOutputType;
  }
}

TCameraOutputType ColorOutputType(const TZANTOStreamProfile& p) {
  switch (p.colorFormat) {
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
  switch (static_cast<int>(format)) {
    case DepthFormat_Calibration:
    case DepthFormat_RawUint16:
    case DepthFormat_IRPackedRaw12bpp:
    case DepthFormat_ZI24:
    case DepthFormat_RI24:
    case DepthFormat_ZV08:
    case DepthFormat_ZV16:
    case DepthFormat_ZV24:
    case DepthFormat_ZV40:
      return true;
    default:
      return false;
  }
}

}  // namespace zanto_streams
