// Small helpers of the stream handler: the in-use part of a stream type and the valid types.
#pragma once

#include "hwlib/base/hal_types.h"
#include "hwlib/base/zanto_records.h"
#include "hwlib/base/zanto_status.h"

namespace zanto_streams {

// 0 colour, 1 depth, 2 both; any other stream type names no part (3).
inline int PartOf(Zanto::TStreamType type) {
  switch (type) {
    case Zanto::StreamType_Color:
      return CamType_Color;
    case Zanto::StreamType_Depth:
      return CamType_Depth;
    case Zanto::StreamType_ColorAndDepth:
      return CamType_Both;
    default:
      return CamType_NoneOrError;
  }
}

inline bool IsValidStreamType(Zanto::TStreamType type) {
  return type >= Zanto::StreamType_Color && type <= Zanto::StreamType_ColorAndDepth;
}

}  // namespace zanto_streams
