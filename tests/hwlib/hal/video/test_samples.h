// Samples as the video layer hands them to the stream layer, for the streams' tests of both
// generations. A test names a sample's media buffer by a number: the buffer is never read, and the
// wrapper's buffer identity then shows that number.
#pragma once

#include <cstdint>

#include "hwlib/hal/video/video_sample.h"

namespace tstest {

inline IMFMediaBuffer* BufferNamed(int64_t id) {
  return reinterpret_cast<IMFMediaBuffer*>(static_cast<intptr_t>(id));
}

// `size` bytes at `data` (null for a failed sample), in buffer `bufferId`, stamped `timeStamp`
// (also as the raw camera clock).
inline VideoSample RawSample(unsigned char* data, int64_t size, int64_t bufferId, int64_t timeStamp,
                             Zanto::TZANTO_STATUS status) {
  return VideoSample{data,
                     size,
                     BufferNamed(bufferId),
                     static_cast<uint64_t>(timeStamp),
                     static_cast<uint64_t>(timeStamp),
                     status};
}

// A successful sample of the bytes of a container (vector, array), in no named buffer.
template <class Bytes>
VideoSample SampleOf(Bytes& bytes) {
  return RawSample(reinterpret_cast<unsigned char*>(bytes.data()),
                   static_cast<int64_t>(bytes.size() * sizeof(bytes[0])), 0, 0,
                   Zanto::zantoSuccess);
}

// A processor chain's frame that carries only its depth part, or only its colour part.
template <class Bytes>
SurfaceFrame DepthPart(Bytes& bytes) {
  return SurfaceFrame{.depth = SampleOf(bytes)};
}
template <class Bytes>
SurfaceFrame ColorPart(Bytes& bytes) {
  return SurfaceFrame{.color = SampleOf(bytes)};
}

}  // namespace tstest
