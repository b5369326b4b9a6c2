// The SDK image: its pixel formats (the values travel in stream profiles and frame descriptions
// between the service, its clients and the SDK, so they are fixed), its records and its
// interfaces. The records cross module boundaries, so their layout is fixed: fields in order,
// natural alignment, 64-bit pointers.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/qvr_base.h"

// The attachable formats: side planes that travel with an image and are handed out without
// conversion or locking.
// The UV-map plane of a depth image: two float32 (u, v) per depth pixel; negative marks invalid.
constexpr int32_t QVR_COLOR_FORMAT_UVMAP = 0x40000002;
constexpr int32_t QVR_COLOR_FORMAT_AUX16 = 0x40000003;
constexpr int32_t QVR_COLOR_FORMAT_AUX8 = 0x40000004;

// Bits 24 and 25 of a format value: clockwise quarter turns of a rotated view.
constexpr int32_t QVR_FORMAT_ROTATION_MASK = 0x03000000;
constexpr int32_t QVR_FORMAT_ROTATION_SHIFT = 24;

// Image metadata ids.
constexpr int32_t QVR_METADATA_DEPTH_SHIFT = 0x24740F77;    // int32
constexpr int32_t QVR_METADATA_DEPTH_SCALE = 0x24740F78;    // float32
constexpr int32_t QVR_METADATA_CUSTOM_FORMAT = 0x24740F79;  // 8-byte QVRCustomImageFormat*
constexpr int32_t QVR_METADATA_PROJECTION = 0x3546785A;     // serializable projection

class QVRImage : public QVRBase {
 public:
  static constexpr int CUID = 0x24740F76;
  static constexpr int CUID2 = static_cast<int>(0xF341B2EC);
  enum PixelFormat : int32_t {
    PIXEL_FORMAT_ANY = 0,
    PIXEL_FORMAT_YUY2 = 0x10000,
    PIXEL_FORMAT_NV12 = 0x10001,
    PIXEL_FORMAT_RGB32 = 0x10002,
    PIXEL_FORMAT_RGB24 = 0x10003,
    PIXEL_FORMAT_Y8 = 0x10004,
    PIXEL_FORMAT_DEPTH = 0x20000,
    PIXEL_FORMAT_DEPTH_RAW = 0x20001,
    PIXEL_FORMAT_DEPTH_F32 = 0x20002,
    PIXEL_FORMAT_Y16 = 0x40000,
    PIXEL_FORMAT_Y8_IR_RELATIVE = 0x80000,
  };
  enum Access : int32_t {
    ACCESS_READ = 1,
    ACCESS_WRITE = 2,
    ACCESS_READ_WRITE = 3,
  };
  struct ImageInfo {
    int32_t width;   // pixels per row, unrotated
    int32_t height;  // rows, unrotated
    PixelFormat format;
    int32_t reserved;  // copied, never interpreted
  };
  struct ImageData {
    PixelFormat format;   // of the planes handed out
    int32_t reserved[3];  // zero when produced here; copied unchanged
    int32_t pitches[4];   // bytes from one row start to the next, per plane
    uint8_t* planes[4];   // null for planes the format lacks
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
static_assert(sizeof(QVRImage::ImageData) == 64);
static_assert(offsetof(QVRImage::ImageData, pitches) == 16);
static_assert(offsetof(QVRImage::ImageData, planes) == 32);

// The image's service side: re-initialisation, invalidation, detaching caller memory and its
// plane layout.
class QVRImageService : public QVRBase {
 public:
  static constexpr int CUID = static_cast<int>(0x8472F0D3);
  // One entry per plane; bytesPerPixel 0 for a plane the format lacks.
  struct PlaneInfo {
    struct Plane {
      int32_t width;  // elements per row
      int32_t height;
      int32_t bytesPerPixel;
    } planes[4];
  };
  virtual qvrStatus ReInit(int32_t reserved, QVRImage::ImageInfo* info, QVRImage::ImageData* data,
                           int32_t options) = 0;
  virtual qvrStatus InvalidateData() = 0;
  virtual qvrStatus Reserved4() = 0;  // 0
  // Makes the image stop using caller memory `plane` while keeping its pixels.
  virtual qvrStatus DetachMemory(void* plane) = 0;
  // The plane count (0: no layout); fills `planes` when not null.
  virtual int32_t QueryPlaneInfo(PlaneInfo* planes) = 0;
  virtual int32_t QueryRefCount() = 0;

 protected:
  ~QVRImageService() = default;
};
static_assert(sizeof(QVRImageService::PlaneInfo) == 48);

class QVRCustomImageFormat;

// The older service interface ('IMGS'). ReInit, QueryPlaneInfo and QueryRefCount are the same
// operations as those of QVRImageService.
class QVRImageServiceOld : public QVRBase {
 public:
  static constexpr int CUID = 0x53474D49;  // 'IMGS'
  virtual qvrStatus ReInit(int32_t reserved, QVRImage::ImageInfo* info, QVRImage::ImageData* data,
                           int32_t options) = 0;
  virtual qvrStatus SetDepthShiftAndScale(int32_t shift, float scale) = 0;
  virtual qvrStatus AttachProjection(QVRBase* projection) = 0;
  virtual qvrStatus Reserved5() = 0;  // -1
  virtual qvrStatus SetCustomFormat(QVRCustomImageFormat* format) = 0;
  virtual int32_t QueryPlaneInfo(QVRImageService::PlaneInfo* planes) = 0;
  virtual int32_t QueryRefCount() = 0;

 protected:
  ~QVRImageServiceOld() = default;
};

// An application's description and conversion of a format the plane layout does not know.
class QVRCustomImageFormat : public QVRBase {
 public:
  static constexpr int CUID = 0x03D8C582;
  virtual qvrStatus QueryPlaneInfo(const QVRImage::ImageInfo* info,
                                   QVRImageService::PlaneInfo* planes, int32_t* count) = 0;
  virtual qvrStatus ConvertImage(QVRImage::ImageInfo* srcInfo, QVRImage::ImageData* srcData,
                                 QVRImage::ImageInfo* dstInfo, QVRImage::ImageData* dstData,
                                 QVRImage::PixelFormat* interm) = 0;

 protected:
  ~QVRCustomImageFormat() = default;
};
