// One delivered frame as the stream pipeline sees it: the descriptions of its images and where
// they lie. An image wrapper is valid only during the image callback that hands it out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/qvr_capture.h"
#include "core/qvr_image.h"

namespace nox {

// One image of a frame; 32 bytes, passed on unchanged to clients.
struct ImageInfo {
  int64_t timeStamp;                  // FILETIME units once on the system clock
  QVRCapture::StreamType streamType;  // one bit
  QVRImage::PixelFormat format;
  int32_t width;
  int32_t height;
  int32_t pitch;   // bytes per row: the image's size / its height
  int32_t offset;  // from the first byte of the frame's first image
};
static_assert(sizeof(ImageInfo) == 32);
static_assert(offsetof(ImageInfo, streamType) == 8 && offsetof(ImageInfo, format) == 12 &&
              offsetof(ImageInfo, pitch) == 24 && offsetof(ImageInfo, offset) == 28);

class IImageWrapper {
 public:
  virtual ~IImageWrapper() = default;
  // A copy of the image descriptions, colour first in a synchronised frame.
  virtual std::vector<ImageInfo> QueryImageInfos() = 0;
  // QVRCapture::StreamType bits of the images present.
  virtual int QueryStreamTypes() = 0;
  // Bytes from the buffer's start to the first image.
  virtual int QueryDataOffset() = 0;
  // The external buffer that holds the frame, or null.
  virtual unsigned char* QueryBuffer() = 0;
};

}  // namespace nox
