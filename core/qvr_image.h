// The SDK image: its pixel formats (the values travel in stream profiles and frame descriptions
// between the service, its clients and the SDK, so they are fixed) and its access interface.
#pragma once

#include <cstdint>

#include "core/qvr_base.h"

// The UV-map plane of a depth image: two float32 per depth pixel.
constexpr int32_t QVR_COLOR_FORMAT_UVMAP = 0x40000002;

class QVRImage : public QVRBase {
 public:
  static constexpr int CUID = 0x24740F76;
  static constexpr int CUID2 = static_cast<int>(0xF341B2EC);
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
  enum Access : int32_t {
    ACCESS_READ = 1,
    ACCESS_WRITE = 2,
    ACCESS_READ_WRITE = 3,
  };
  struct ImageInfo {
    int32_t width;
    int32_t height;
    PixelFormat format;
    int32_t reserved;
  };
  struct ImageData {
    PixelFormat format;
    int32_t reserved[3];
    int64_t reserved2;
    int32_t pitches[4];
    uint8_t* planes[4];
    void* reserved3[4];
  };
  virtual ImageInfo QueryInfo() = 0;
  virtual int64_t QueryTimeStamp() = 0;
  virtual int32_t QueryStreamType() = 0;
  virtual int32_t QueryOptions() = 0;
  virtual void SetTimeStamp(int64_t timeStamp) = 0;
  virtual void SetStreamType(int32_t streamType) = 0;
  virtual void SetOptions(int32_t options) = 0;
  virtual qvrStatus CopyImage(QVRImage* src) = 0;
  virtual qvrStatus ExportData(ImageData* data, int32_t flags) = 0;
  virtual qvrStatus ImportData(ImageData* data, int32_t flags) = 0;
  // A plane of the image in `format` (converted where needed); 0 or a warning on success.
  virtual qvrStatus AcquireAccess(Access access, PixelFormat format, int options,
                                  ImageData* data) = 0;
  virtual qvrStatus ReleaseAccess(ImageData* data) = 0;

 protected:
  ~QVRImage() = default;
};

static_assert(sizeof(QVRImage::ImageInfo) == 16);
