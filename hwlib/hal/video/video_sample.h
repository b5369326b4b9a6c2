// One sample as the video layer hands it to the stream layer.
#pragma once

#include <cstdint>

#include "hwlib/base/generation_status.h"
#include "platform/mf/mfobjects.h"

// The data lives only during the call that hands the record on: the buffer is unlocked when that
// call returns. A stream that keeps a frame copies it.
struct VideoSample {
  unsigned char* data;          // null for an empty sample (then size is 0)
  int64_t size;                 // bytes at data
  IMFMediaBuffer* buffer;       // identity of the media buffer the data lies in (not owned)
  uint64_t timeStamp;           // unwrapped camera clock / 10
  uint64_t rawTimeStamp;        // the camera's 32-bit clock as it came with the frame
  Zanto::TZANTO_STATUS status;  // 0, or why the sample is empty/failed
};

// How the importer's frame record names the media buffer a frame came in (depthBufferId,
// colorBufferId): the buffer's address as a number, sign-extended. The stream layer carries the
// buffer itself; only the record it fills for the importer holds the number.
inline int64_t WrapperBufferId(const IMFMediaBuffer* buffer) {
  return static_cast<int64_t>(reinterpret_cast<intptr_t>(buffer));
}

// The raw surfaces one delivery hands a stream's processor chain: the depth part, the colour part,
// or both for a synchronised pair. A part the delivery does not carry is an empty sample, which a
// processor of that part passes over. Lives as long as the samples it holds.
struct SurfaceFrame {
  VideoSample depth{};
  VideoSample color{};
};
