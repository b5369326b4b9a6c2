// BaseImage: the part of every SDK image that does not depend on where the pixels live (its
// state, its three interfaces, copy, export and import, the depth shift), and the plane layout
// of the pixel formats. Storage classes build on it: ImageSysMem (system memory) and the
// multi-format image, which answers the access protocol and owns a metadata store.
//
// No lock of its own: the state is written at creation, by ReInit and by the setters; the
// multi-format image serialises access to its buffers.
#pragma once

#include <cstdint>

#include "core/qvr_base.h"
#include "core/qvr_image.h"
#include "core/qvr_metadata.h"
#include "core/qvr_status.h"

class QVRSession;

namespace qvrcore {

// Flags of export, import and the plane copy.
enum ImageCopyFlags : int32_t {
  kCopyMirror = 1,  // about the vertical axis
  kCopyFlip = 2,    // vertical flip; combines with the others
  kCopySwapRB = 4,  // first and third channel of RGB24 and RGB32
  kCopyStreamingLoad = 16,
  kImportReInit = 32,  // import only, exactly this value: hand the record to ReInit
};

// The largest width or height that has a plane layout.
constexpr int32_t kMaxImageSide = 32767;

// The display name of a format in log lines ("Unknown" for values outside the table, rotated
// views included). Pure; any thread.
const char* PixelFormatName(int32_t format);

// The plane count of `info`'s format (its rotation field ignored for the lookup; an odd quarter
// turn count swaps width and height of every plane), 0 for an unknown format or a width or
// height outside 1..32767. Fills `planes` when not null (all four entries, unused ones zero).
// `options` does not change the layout. Pure; any thread.
int32_t QueryPlaneInfo(const QVRImage::ImageInfo* info, int32_t options,
                       QVRImageService::PlaneInfo* planes);

// The format without its rotation field, and the field's quarter-turn count.
constexpr int32_t BaseFormat(int32_t format) { return format & ~QVR_FORMAT_ROTATION_MASK; }
constexpr int32_t RotationCount(int32_t format) {
  return (format & QVR_FORMAT_ROTATION_MASK) >> QVR_FORMAT_ROTATION_SHIFT;
}

class BaseImage : public QVRBaseImpl3<QVRImage, QVRImageService, QVRImageServiceOld> {
 public:
  // Copies `info` and, when given, `data`; data without a description leaves everything zero
  // and CreationStatus() -2.
  BaseImage(const QVRImage::ImageInfo* info, const QVRImage::ImageData* data, int32_t options = 0);
  BaseImage(const BaseImage&) = delete;
  BaseImage& operator=(const BaseImage&) = delete;
  ~BaseImage() override = default;

  qvrStatus CreationStatus() const { return creationStatus_; }

  // QVRImage.
  QVRImage::ImageInfo QueryInfo() override { return info_; }
  int64_t QueryTimeStamp() override { return timeStamp_; }
  int32_t QueryStreamType() override { return streamType_; }
  int32_t QueryOptions() override { return options_; }
  void SetTimeStamp(int64_t timeStamp) override { timeStamp_ = timeStamp; }
  void SetStreamType(int32_t streamType) override { streamType_ = streamType; }
  void SetOptions(int32_t options) override { options_ = options; }
  // The pixels of an image of the same size, side planes included.
  qvrStatus CopyImage(QVRImage* src) override;
  // The image's pixels into the caller's planes, in `data->format`.
  qvrStatus ExportData(QVRImage::ImageData* data, int32_t flags) override;
  // The caller's pixels, in `data->format`, into the image (flags 32: ReInit with the record).
  qvrStatus ImportData(QVRImage::ImageData* data, int32_t flags) override;
  // -1 here; the multi-format image does the work.
  qvrStatus AcquireAccess(QVRImage::Access access, QVRImage::PixelFormat format, int options,
                          QVRImage::ImageData* data) override;
  qvrStatus ReleaseAccess(QVRImage::ImageData* data) override;

  // QVRImageService and QVRImageServiceOld.
  // Forwards to ReInitImpl.
  qvrStatus ReInit(int32_t reserved, QVRImage::ImageInfo* info, QVRImage::ImageData* data,
                   int32_t options) override;
  qvrStatus InvalidateData() override { return QVR_STATUS_FEATURE_UNSUPPORTED; }
  qvrStatus Reserved4() override { return QVR_STATUS_NO_ERROR; }
  qvrStatus DetachMemory(void*) override { return QVR_STATUS_FEATURE_UNSUPPORTED; }
  // The custom format object's count when it has one for the description, else QueryPlaneInfo.
  int32_t QueryPlaneInfo(QVRImageService::PlaneInfo* planes) override;
  int32_t QueryRefCount() override { return 1; }
  // Shift and scale as metadata (4 bytes each); 0 whether or not there is a store.
  qvrStatus SetDepthShiftAndScale(int32_t shift, float scale) override;
  qvrStatus AttachProjection(QVRBase* projection) override;
  qvrStatus Reserved5() override { return QVR_STATUS_FEATURE_UNSUPPORTED; }
  qvrStatus SetCustomFormat(QVRCustomImageFormat* format) override;

  // The image's own operations.
  int32_t Width() const { return info_.width; }
  int32_t Height() const { return info_.height; }
  int32_t Format() const { return info_.format; }
  struct SparePair {
    int64_t first;
    int64_t second;
  };
  SparePair QuerySparePair() const { return spare_; }
  qvrStatus SetSparePair(const SparePair& pair) {
    spare_ = pair;
    return QVR_STATUS_NO_ERROR;
  }
  // All state to zero.
  virtual void Clear();
  // The data record with the description's format; access and options are not consulted.
  // -101 for a null record.
  virtual qvrStatus AcquireNativeAccess(QVRImage::Access access, int32_t options,
                                        QVRImage::ImageData* data);
  virtual qvrStatus ReleaseNativeAccess(QVRImage::ImageData* data);
  // Converts one system-memory buffer into another of the same size: the same format copies,
  // a rotation turns, a direct pair converts with the primitives. -2 when the pair has no
  // direct conversion, with `*interm` (when not null) naming the format to go through where
  // there is one; `*interm` is untouched otherwise. The image's stream type and metadata (depth
  // shift and scale, custom format) steer it. No lock; callers hold the access over both.
  virtual qvrStatus CopySystemBuffer(QVRImage::ImageInfo* srcInfo, QVRImage::ImageData* srcData,
                                     QVRImage::ImageInfo* dstInfo, QVRImage::ImageData* dstData,
                                     QVRImage::PixelFormat* interm);
  // -1 here; the multi-format image re-initialises.
  virtual qvrStatus ReInitImpl(QVRImage::ImageInfo* info, QVRImage::ImageData* data,
                               int32_t options);

  // The image's metadata store; none for a plain image.
  virtual QVRMetadata* ImageMetadata() { return nullptr; }
  // QVR_METADATA_DEPTH_SCALE: -1 without a store, the store's status when it is missing.
  qvrStatus GetDepthScale(float* scale);
  // QVR_METADATA_DEPTH_SHIFT, or derived from a depth scale near a power of two (-2 otherwise).
  qvrStatus GetDepthShift(int32_t* shift);
  // The custom format object stored in the metadata, or null.
  QVRCustomImageFormat* CustomFormat();

 protected:
  QVRImage::ImageData data_{};
  QVRImage::ImageInfo info_{};
  int32_t streamType_ = 0;
  int32_t options_ = 0;
  int64_t timeStamp_ = 0;
  SparePair spare_{};

 private:
  qvrStatus creationStatus_ = QVR_STATUS_NO_ERROR;
};

}  // namespace qvrcore
