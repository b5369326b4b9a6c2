/*
 * Makes image buffers over system memory and passes requests for image or audio buffers to the
 * matching creator. CreateSysMemBuffer chooses by cuid; CreateImageSysMem then wraps the caller's
 * record or has the new buffer fill its own through AllocateImage. Two members work together:
 * data_ says where the pixels are, owned_ which planes this object must free, so owned_ stays null
 * while the planes are the caller's. DetachMemory calls AllocateImage for a second set of planes,
 * copies the pixels and replaces data_ only when everything has succeeded.
 */
#include "core/image/image_sysmem.h"

#include <cstdlib>
#include <new>

#include "core/audio/audio_sysmem.h"
#include "core/logging/core_log.h"
#include "core/image/plane_memory.h"
#include "core/qvr_audio.h"
#include "primitives/provider/vexa.h"

namespace qvrcore {

namespace {

constexpr const char* kSource = "coreaccel_emu";
// A plane of exactly this size already gets the 4096 alignment: 320 x 240 at 2 bytes has a pitch
// of 640 and 153600 bytes; a smaller one gets 64.
constexpr int64_t kPageAlignedFrom = 153600;  // 320 x 240 x 2

void FreePlanes(uint8_t* (&planes)[4]) {
  for (uint8_t*& plane : planes) {
    FreePlaneMemory(plane);
    plane = nullptr;
  }
}

}  // namespace

ImageSysMem::~ImageSysMem() { FreePlanes(owned_); }

qvrStatus ImageSysMem::AllocateImage(const QVRImage::ImageInfo* info, QVRImage::ImageData* data,
                                     QVRCustomImageFormat* custom, int32_t options) {
  if (!info || !data) return QVR_STATUS_HANDLE_INVALID;
  // Planes this buffer allocated before are replaced.
  FreePlanes(owned_);
  *data = {};
  data->format = info->format;
  QVRImageService::PlaneInfo layout{};
  // The custom format is asked only when this query returns 0; its failure counts as no planes,
  // whatever it wrote to the count.
  int32_t planes = qvrcore::QueryPlaneInfo(info, options, &layout);
  if (!planes && custom) {
    layout = {};
    if (custom->QueryPlaneInfo(info, &layout, &planes) < 0) planes = 0;
  }
  // A custom layout is outside input: counts beyond the record and negative sizes are none.
  if (planes < 0 || planes > 4) planes = 0;
  for (int32_t c = 0; c < planes; ++c) {
    const auto& plane = layout.planes[c];
    if (plane.bytesPerPixel && (plane.width < 0 || plane.height < 0 || plane.bytesPerPixel < 0)) {
      // Also ends the loop: one bad plane rejects the whole layout before any memory is requested.
      planes = 0;
    }
  }
  if (!planes) {
    QVRCORE_CHECK_FAILED(kSource, "num_planes");
    return QVR_STATUS_PARAM_UNSUPPORTED;
  }
  for (int32_t c = 0; c < planes; ++c) {
    const auto& plane = layout.planes[c];
    if (!plane.bytesPerPixel) continue;
    // Rounds the row up to a multiple of 64: 100 pixels of 3 bytes are 300, plus 63 is 363, masked
    // to 320. The cast comes before the product so that it is not computed in 32 bits.
    const int64_t pitch = (static_cast<int64_t>(plane.bytesPerPixel) * plane.width + 63) & ~63LL;
    const int64_t size = pitch * plane.height;
    // The chroma plane of a one-row NV12 image has no rows (turned: no columns): nothing to hold.
    if (!size && pitch <= INT32_MAX) {
      data->pitches[c] = static_cast<int32_t>(pitch);
      continue;
    }
    void* memory = pitch <= INT32_MAX
                       ? AllocatePlaneMemory(size, size < kPageAlignedFrom ? 64 : 4096)
                       : nullptr;
    if (!memory) {
      QVRCORE_LOG(40000, kSource, "failed on data->planes[%d]", c);
      return QVR_STATUS_ALLOC_FAILED;
    }
    owned_[c] = static_cast<uint8_t*>(memory);
    data->planes[c] = owned_[c];
    data->pitches[c] = static_cast<int32_t>(pitch);
    QVRCORE_LOG(2500, kSource, "Allocated %lld bytes for %s", static_cast<long long>(size),
                PixelFormatName(info->format));
  }
  return QVR_STATUS_NO_ERROR;
}

qvrStatus ImageSysMem::DetachMemory(void* plane) {
  // Planes without memory are null in the record, so a null argument must not match one of them.
  bool found = false;
  for (uint8_t* mine : data_.planes) found = found || (plane && mine == plane);
  if (!found) return QVR_STATUS_ITEM_UNAVAILABLE;
  const QVRImage::ImageData old = data_;
  uint8_t* oldOwned[4] = {owned_[0], owned_[1], owned_[2], owned_[3]};
  // Emptied first because AllocateImage frees whatever owned_ holds, and the old planes are still
  // the source of the copy.
  for (uint8_t*& mine : owned_) mine = nullptr;
  QVRImage::ImageData fresh{};
  qvrStatus status = AllocateImage(&info_, &fresh, nullptr, options_);
  if (status == QVR_STATUS_NO_ERROR) {
    QVRImageService::PlaneInfo layout{};
    const int32_t planes = qvrcore::QueryPlaneInfo(&info_, options_, &layout);
    for (int32_t c = 0; c < planes && status == QVR_STATUS_NO_ERROR; ++c) {
      if (!old.planes[c] || !fresh.planes[c]) continue;
      const auto& p = layout.planes[c];
      // The width is given in bytes, not pixels: 320 pixels of 2 bytes are 640. Row padding is
      // left out, and the two pitches may differ.
      if (vexa::provider::vexaiCopy_8u_C1R(old.planes[c], old.pitches[c], fresh.planes[c],
                                           fresh.pitches[c],
                                           {p.width * p.bytesPerPixel, p.height}) < 0) {
        status = QVR_STATUS_PARAM_UNSUPPORTED;
      }
    }
  }
  if (status != QVR_STATUS_NO_ERROR) {
    // The image keeps its planes as they were: a half-made record would lose pixels.
    FreePlanes(owned_);
    for (int c = 0; c < 4; ++c) owned_[c] = oldOwned[c];
    return status == QVR_STATUS_PARAM_UNSUPPORTED ? status : QVR_STATUS_ALLOC_FAILED;
  }
  // AllocateImage zeroed the new record, so the old one's format and reserved values are carried
  // over before it replaces data_.
  fresh.format = old.format;
  for (int i = 0; i < 3; ++i) fresh.reserved[i] = old.reserved[i];
  data_ = fresh;
  FreePlanes(oldOwned);
  return QVR_STATUS_NO_ERROR;
}

qvrStatus CreateImageSysMem(const QVRImage::ImageInfo* info, int32_t format,
                            QVRImage::ImageData* data, int32_t options, QVRSession*,
                            QVRBase* customFormat, ImageSysMem** out) {
  if (!out) return QVR_STATUS_HANDLE_INVALID;
  *out = nullptr;
  if (!info) return QVR_STATUS_PARAM_UNSUPPORTED;
  QVRImage::ImageInfo description = *info;
  description.format = static_cast<QVRImage::PixelFormat>(format);
  QVRCustomImageFormat* custom = customFormat
                                     ? reinterpret_cast<QVRCustomImageFormat*>(
                                           customFormat->QueryInstance(QVRCustomImageFormat::CUID))
                                     : nullptr;
  auto* buffer = new (std::nothrow) ImageSysMem(&description, data, options);
  if (!buffer) return QVR_STATUS_ALLOC_FAILED;
  if (data) {
    if (!buffer->data_.format) buffer->data_.format = description.format;
  } else {
    const qvrStatus status = buffer->AllocateImage(&description, &buffer->data_, custom, options);
    if (status != QVR_STATUS_NO_ERROR) {
      // Planes obtained before the failure are already in owned_, so they are freed with the
      // buffer.
      buffer->Release();
      return status;
    }
  }
  *out = buffer;
  return QVR_STATUS_NO_ERROR;
}

qvrStatus CreateSysMemBuffer(const void* info, int32_t format, void* data, int32_t options,
                             int32_t cuid, QVRSession* session, QVRBase* customFormat, void** out) {
  if (!out) return QVR_STATUS_HANDLE_INVALID;
  *out = nullptr;
  if (cuid == QVRImage::CUID || cuid == QVRImage::CUID2) {
    // The pointer leaves as void*, so it is first converted to the base type that the receiver
    // must cast back to; null stays null.
    ImageSysMem* buffer = nullptr;
    const qvrStatus status = CreateImageSysMem(static_cast<const QVRImage::ImageInfo*>(info),
                                               format, static_cast<QVRImage::ImageData*>(data),
                                               options, session, customFormat, &buffer);
    *out = static_cast<BaseImage*>(buffer);
    return status;
  }
  if (cuid == QVRAudio::CUID || cuid == QVRAudio::CUID2) {
    AudioSysMem* buffer = nullptr;
    const qvrStatus status =
        CreateAudioSysMem(static_cast<const QVRAudio::AudioInfo*>(info), format,
                          static_cast<const QVRAudio::AudioData*>(data), &buffer);
    *out = static_cast<BaseAudio*>(buffer);
    return status;
  }
  return QVR_STATUS_ALLOC_FAILED;
}

}  // namespace qvrcore
