// System-memory image buffers: an ImageSysMem's planes are either the caller's memory (wrapped,
// never copied or freed) or memory it allocates itself, rows padded to 64 bytes, planes aligned
// to 64 bytes or, from 153600 bytes on, to the page. CreateSysMemBuffer makes image and audio
// buffers for the multi-format objects. No locks; the owning multi-format object serialises
// native access under its buffer lock.
#pragma once

#include <cstdint>

#include "core/image/base_image.h"

namespace qvrcore {

class ImageSysMem;
qvrStatus CreateImageSysMem(const QVRImage::ImageInfo* info, int32_t format,
                            QVRImage::ImageData* data, int32_t options, QVRSession* session,
                            QVRBase* customFormat, ImageSysMem** out);

class ImageSysMem : public BaseImage {
 public:
  ImageSysMem(const QVRImage::ImageInfo* info, const QVRImage::ImageData* data, int32_t options)
      : BaseImage(info, data, options) {}
  ~ImageSysMem() override;

  // Fresh private planes for `info` in `data` (the record is zeroed first). -2 without a plane
  // layout (from QueryPlaneInfo or `custom`); -102 when a plane cannot be had (planes allocated
  // before stay owned). Sizes are computed in 64 bits.
  qvrStatus AllocateImage(const QVRImage::ImageInfo* info, QVRImage::ImageData* data,
                          QVRCustomImageFormat* custom, int32_t options);
  // Replaces the planes by private copies when `plane` is one of them. -3 when it is none of
  // them; -102 when the new planes cannot be had, and then the old record and planes stay.
  qvrStatus DetachMemory(void* plane) override;

 private:
  friend qvrStatus CreateImageSysMem(const QVRImage::ImageInfo*, int32_t, QVRImage::ImageData*,
                                     int32_t, QVRSession*, QVRBase*, ImageSysMem**);
  uint8_t* owned_[4] = {};
};

// The buffer of one format for a multi-format object. Image ids (QVRImage::CUID, CUID2): `info`
// is a QVRImage::ImageInfo, `data` a QVRImage::ImageData or null, `*out` a BaseImage*. Audio ids
// (QVRAudio::CUID, CUID2): `info` a QVRAudio::AudioInfo, `data` a QVRAudio::AudioData or null.
// The description's format is replaced by `format`; with data the caller's memory is wrapped
// (a record format of 0 becomes `format`), without data the buffer allocates. -102 for any
// other id or when memory is short; on failure `*out` is null.
qvrStatus CreateSysMemBuffer(const void* info, int32_t format, void* data, int32_t options,
                             int32_t cuid, QVRSession* session, QVRBase* customFormat, void** out);

// The image half of CreateSysMemBuffer, typed.
qvrStatus CreateImageSysMem(const QVRImage::ImageInfo* info, int32_t format,
                            QVRImage::ImageData* data, int32_t options, QVRSession* session,
                            QVRBase* customFormat, ImageSysMem** out);

}  // namespace qvrcore
