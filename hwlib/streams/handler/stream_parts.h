// Which camera parts a stream of a type takes, for the stream sources of both library
// generations (each compiles it against its own records, see generation_records.h).
#pragma once

#include "hwlib/base/generation_records.h"

inline bool StreamHasColor(Zanto::TStreamType type) {
  return type == Zanto::StreamType_Color || type == Zanto::StreamType_ColorAndDepth;
}
inline bool StreamHasDepth(Zanto::TStreamType type) {
  return type == Zanto::StreamType_Depth || type == Zanto::StreamType_ColorAndDepth;
}
