// The SDK image's pixel formats: the values travel in stream profiles and frame descriptions
// between the service, its clients and the SDK, so they are fixed.
#pragma once

#include <cstdint>

class QVRImage {
 public:
  enum PixelFormat : int32_t {
    PIXEL_FORMAT_ANY = 0,
    PIXEL_FORMAT_YUY2 = 0x10000,
    PIXEL_FORMAT_RGB32 = 0x10002,
    PIXEL_FORMAT_RGB24 = 0x10003,
    PIXEL_FORMAT_Y8 = 0x10004,
    PIXEL_FORMAT_DEPTH = 0x20000,
    PIXEL_FORMAT_DEPTH_RAW = 0x20001,
    PIXEL_FORMAT_DEPTH_F32 = 0x20002,
    PIXEL_FORMAT_Y8_IR_RELATIVE = 0x80000,
  };
};
