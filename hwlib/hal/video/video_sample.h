// The hand-off from the video layer to the stream layer: one sample of a camera part.
#pragma once

#include <cstdint>

#include "hwlib/api/zanto_status.h"

struct IMFMediaBuffer;

struct VideoSample {
  unsigned char* data;          // null for an empty sample (then size is 0)
  int64_t size;                 // bytes at data
  IMFMediaBuffer* buffer;       // identity of the media buffer the data lies in (not owned)
  uint64_t timeStamp;           // unwrapped camera clock / 10
  uint64_t rawTimeStamp;        // the camera's 32-bit clock as it came with the frame
  Zanto::TZANTO_STATUS status;  // 0, or why the sample is empty/failed
};                              // data lives only during the call that hands it on
