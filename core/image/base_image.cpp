/*
 * Answers how the pixels of each format are laid out and moves whole images between image objects
 * and caller-supplied records. A format table drives the layout query, which a custom format
 * object found in the metadata can override. Copy, export and import share one path: check the
 * arguments, acquire access, let CopyImagePlanes move the pixels, release. Acquiring and
 * re-initialising are virtual and refuse by default, so those operations only work in a class that
 * overrides them. Depth shift, depth scale and the custom format live in the optional metadata
 * store, not in fields.
 */
#include "core/image/base_image.h"

#include <cmath>
#include <cstring>

#include "core/logging/core_log.h"
#include "core/image/image_planes.h"

namespace qvrcore {

namespace {

constexpr const char* kSource = "coreaccel_baseimage";

// bytesPerElement counts bytes per element of one plane, not per pixel of the whole image: NV12
// has 1 because its two planes are described separately, while packed YUY2 has 2.
struct FormatEntry {
  int32_t format;
  const char* name;
  int32_t planes;
  int32_t bytesPerElement;
};

// One row per base format, without rotation bits. QueryPlaneInfo writes one PlaneInfo entry for
// each plane counted here, so a new row must not exceed the four entries that structure holds.
constexpr FormatEntry kFormats[] = {
    {QVRImage::PIXEL_FORMAT_YUY2, "YUY2", 1, 2},
    {QVRImage::PIXEL_FORMAT_NV12, "NV12", 2, 1},
    {QVRImage::PIXEL_FORMAT_RGB32, "RGB32", 1, 4},
    {QVRImage::PIXEL_FORMAT_RGB24, "RGB24", 1, 3},
    {QVRImage::PIXEL_FORMAT_Y8, "Y8", 1, 1},
    {QVRImage::PIXEL_FORMAT_DEPTH, "DEPTH", 1, 2},
    {QVRImage::PIXEL_FORMAT_DEPTH_RAW, "DEPTH(NATIVE)", 1, 2},
    {QVRImage::PIXEL_FORMAT_DEPTH_F32, "DEPTH(FLOAT)", 1, 4},
    {QVRImage::PIXEL_FORMAT_Y16, "Y16", 1, 2},
    {QVRImage::PIXEL_FORMAT_Y8_IR_RELATIVE, "Y8_REL", 1, 1},
    {QVR_COLOR_FORMAT_UVMAP, "Unknown", 1, 8},
    {QVR_COLOR_FORMAT_AUX16, "Unknown", 1, 2},
    {QVR_COLOR_FORMAT_AUX8, "Unknown", 1, 1},
};

// Matches the value exactly, so callers holding a rotated format must strip it with BaseFormat
// first. Null when the format has no row.
const FormatEntry* FindFormat(int32_t format) {
  for (const FormatEntry& entry : kFormats) {
    if (entry.format == format) return &entry;
  }
  return nullptr;
}

constexpr int32_t kAttachableFormats[] = {QVR_COLOR_FORMAT_UVMAP, QVR_COLOR_FORMAT_AUX16,
                                          QVR_COLOR_FORMAT_AUX8};

// Guards the caller's record before any access is acquired, so a refusal leaves nothing to
// release. Only plane 0 is examined; further planes, as for NV12, are the caller's responsibility.
// A zero pitch is refused, a negative one passes.
qvrStatus CheckRecord(const QVRImage::ImageData* data) {
  if (!data) {
    QVRCORE_CHECK_FAILED(kSource, "data");
    return QVR_STATUS_HANDLE_INVALID;
  }
  if (!data->format) {
    QVRCORE_CHECK_FAILED(kSource, "data->format");
    return QVR_STATUS_PARAM_UNSUPPORTED;
  }
  if (!data->planes[0]) {
    QVRCORE_CHECK_FAILED(kSource, "data->planes[0]");
    return QVR_STATUS_PARAM_UNSUPPORTED;
  }
  if (!data->pitches[0]) {
    QVRCORE_CHECK_FAILED(kSource, "data->pitches[0]");
    return QVR_STATUS_PARAM_UNSUPPORTED;
  }
  return QVR_STATUS_NO_ERROR;
}

}  // namespace

const char* PixelFormatName(int32_t format) {
  const FormatEntry* entry = FindFormat(format);
  return entry ? entry->name : "Unknown";
}

// The caller's structure is written only after every check has passed, so a return of 0 leaves it
// untouched. With null planes the call just counts.
int32_t QueryPlaneInfo(const QVRImage::ImageInfo* info, int32_t,
                       QVRImageService::PlaneInfo* planes) {
  if (!info) return 0;
  // Sizes below 1 have no layout: a negative one would turn into a negative pitch or a huge
  // allocation further on.
  if (info->width < 1 || info->height < 1) {
    QVRCORE_CHECK_FAILED(kSource, "info->width && info->height");
    return 0;
  }
  // With the widest element, 8 bytes, a row at the limit takes 32767 * 8 = 262136 bytes, well
  // within 32 bits.
  if (info->width > kMaxImageSide || info->height > kMaxImageSide) {
    QVRCORE_CHECK_FAILED(kSource, "info->width < 32768 && info->height < 32768");
    return 0;
  }
  const FormatEntry* entry = FindFormat(BaseFormat(info->format));
  if (!entry) return 0;
  if (!planes) return entry->planes;
  *planes = {};
  for (int32_t i = 0; i < entry->planes; ++i) {
    planes->planes[i] = {info->width, info->height, entry->bytesPerElement};
  }
  // The second NV12 plane has half the rows at full width in bytes; an odd height rounds down, so
  // 481 rows give 240.
  if (entry->format == QVRImage::PIXEL_FORMAT_NV12) planes->planes[1].height /= 2;
  // Runs after the halving, so each plane's final size is turned. NV12 at 640x480 gives 640x480
  // and 640x240; one quarter turn makes them 480x640 and 240x640. Two quarter turns change nothing
  // here.
  if (RotationCount(info->format) & 1) {
    for (int32_t i = 0; i < entry->planes; ++i) {
      std::swap(planes->planes[i].width, planes->planes[i].height);
    }
  }
  return entry->planes;
}

// A constructor cannot return a status, so whoever creates the image has to ask CreationStatus().
// Only the record is copied, not the pixels: the plane pointers still refer to the caller's
// memory, and the destructor here does not free it.
BaseImage::BaseImage(const QVRImage::ImageInfo* info, const QVRImage::ImageData* data,
                     int32_t options) {
  if (data && !info) {
    creationStatus_ = QVR_STATUS_PARAM_UNSUPPORTED;
    return;
  }
  if (info) info_ = *info;
  if (data) data_ = *data;
  options_ = options;
}

// Copies the side planes first, then the main pixels, whose status is the result. Both images must
// agree in width and height, since nothing here scales.
qvrStatus BaseImage::CopyImage(QVRImage* src) {
  TraceScope scope(2500, "BaseImage::CopyImage");
  if (!src) {
    QVRCORE_CHECK_FAILED(kSource, "src");
    return QVR_STATUS_HANDLE_INVALID;
  }
  QVRImage::ImageInfo srcInfo = src->QueryInfo();
  const QVRImage::ImageInfo dstInfo = QueryInfo();
  if (srcInfo.width != dstInfo.width) {
    QVRCORE_CHECK_FAILED(kSource, "src_info.width == dst_info.width");
    return QVR_STATUS_FEATURE_UNSUPPORTED;
  }
  if (srcInfo.height != dstInfo.height) {
    QVRCORE_CHECK_FAILED(kSource, "src_info.height == dst_info.height");
    return QVR_STATUS_FEATURE_UNSUPPORTED;
  }
  // Side planes the source lacks are skipped; their copies are not reported.
  for (int32_t format : kAttachableFormats) {
    const auto pixelFormat = static_cast<QVRImage::PixelFormat>(format);
    QVRImage::ImageData srcData{};
    if (src->AcquireAccess(QVRImage::ACCESS_READ, pixelFormat, 0, &srcData) < 0) continue;
    QVRImage::ImageData dstData{};
    if (AcquireAccess(QVRImage::ACCESS_WRITE, pixelFormat, 0, &dstData) >= 0) {
      CopyImagePlanes(format, srcInfo.width, srcInfo.height, &dstData, &srcData, 0);
      ReleaseAccess(&dstData);
    }
    src->ReleaseAccess(&srcData);
  }
  // The description is read again here, and the main copy uses this second answer for its size.
  srcInfo = src->QueryInfo();
  QVRImage::ImageData srcData{};
  if (src->AcquireAccess(QVRImage::ACCESS_READ, QVRImage::PIXEL_FORMAT_ANY, 0, &srcData) < 0) {
    return QVR_STATUS_PARAM_UNSUPPORTED;
  }
  QVRImage::ImageData dstData{};
  // CopyImagePlanes takes a single format for both sides, so the destination is asked for whatever
  // format the source delivered. A failure here must still release the source.
  if (AcquireAccess(QVRImage::ACCESS_WRITE, srcData.format, 0, &dstData) < 0) {
    src->ReleaseAccess(&srcData);
    return QVR_STATUS_PARAM_UNSUPPORTED;
  }
  const int32_t status =
      CopyImagePlanes(srcData.format, srcInfo.width, srcInfo.height, &dstData, &srcData, 0);
  ReleaseAccess(&dstData);
  src->ReleaseAccess(&srcData);
  return status;
}

// The requested format goes to AcquireAccess, so any conversion happens there and the copy itself
// is format to format. The caller's planes must hold the image's full width and height; the record
// carries no size to check against.
qvrStatus BaseImage::ExportData(QVRImage::ImageData* data, int32_t flags) {
  if (qvrStatus status = CheckRecord(data); status != QVR_STATUS_NO_ERROR) return status;
  QVRImage::ImageData acquired{};
  qvrStatus status = AcquireAccess(QVRImage::ACCESS_READ, data->format, 0, &acquired);
  if (status < 0) return status;
  status = CopyImagePlanes(data->format, info_.width, info_.height, data, &acquired, flags);
  ReleaseAccess(&acquired);
  return status;
}

// The mirror of ExportData: the image is acquired for writing in the record's format, and the
// caller's planes are read at the image's own size.
qvrStatus BaseImage::ImportData(QVRImage::ImageData* data, int32_t flags) {
  if (qvrStatus status = CheckRecord(data); status != QVR_STATUS_NO_ERROR) return status;
  if (flags == kImportReInit) return ReInit(0, nullptr, data, kImportReInit);
  QVRImage::ImageData acquired{};
  qvrStatus status = AcquireAccess(QVRImage::ACCESS_WRITE, data->format, 0, &acquired);
  if (status < 0) return status;
  status = CopyImagePlanes(data->format, info_.width, info_.height, &acquired, data, flags);
  ReleaseAccess(&acquired);
  return status;
}

qvrStatus BaseImage::AcquireAccess(QVRImage::Access, QVRImage::PixelFormat, int,
                                   QVRImage::ImageData*) {
  return QVR_STATUS_FEATURE_UNSUPPORTED;
}

qvrStatus BaseImage::ReleaseAccess(QVRImage::ImageData*) { return QVR_STATUS_FEATURE_UNSUPPORTED; }

qvrStatus BaseImage::ReInit(int32_t, QVRImage::ImageInfo* info, QVRImage::ImageData* data,
                            int32_t options) {
  // Data without a description is refused before the re-initialisation runs, so nothing the
  // image holds is given up for a call that cannot succeed.
  if (data && !info) {
    QVRCORE_CHECK_FAILED(kSource, "info || !data");
    return QVR_STATUS_PARAM_UNSUPPORTED;
  }
  return ReInitImpl(info, data, options);
}

// The custom object fills a local layout, so if it fails the caller's structure is still untouched
// when the table lookup takes over. Its plane count is returned as given.
int32_t BaseImage::QueryPlaneInfo(QVRImageService::PlaneInfo* planes) {
  if (QVRCustomImageFormat* custom = CustomFormat()) {
    QVRImageService::PlaneInfo layout{};
    int32_t count = 0;
    if (custom->QueryPlaneInfo(&info_, &layout, &count) >= 0) {
      if (planes) *planes = layout;
      return count;
    }
  }
  // The qualification is needed: inside the class the member of the same name hides the free
  // function.
  return qvrcore::QueryPlaneInfo(&info_, options_, planes);
}

// The results of both AttachBuffer calls are dropped; a caller who must know whether the values
// arrived can read them back with GetDepthShift and GetDepthScale.
qvrStatus BaseImage::SetDepthShiftAndScale(int32_t shift, float scale) {
  if (QVRMetadata* metadata = ImageMetadata()) {
    metadata->AttachBuffer(QVR_METADATA_DEPTH_SHIFT, reinterpret_cast<unsigned char*>(&shift),
                           sizeof shift);
    metadata->AttachBuffer(QVR_METADATA_DEPTH_SCALE, reinterpret_cast<unsigned char*>(&scale),
                           sizeof scale);
  }
  return QVR_STATUS_NO_ERROR;
}

qvrStatus BaseImage::AttachProjection(QVRBase* projection) {
  if (QVRMetadata* metadata = ImageMetadata()) {
    metadata->AttachSerializable(QVR_METADATA_PROJECTION, projection);
  }
  return QVR_STATUS_NO_ERROR;
}

// The stored item is the pointer itself, not the object. No reference is taken here, so the object
// must live as long as CustomFormat can still find it.
qvrStatus BaseImage::SetCustomFormat(QVRCustomImageFormat* format) {
  if (QVRMetadata* metadata = ImageMetadata()) {
    metadata->AttachBuffer(QVR_METADATA_CUSTOM_FORMAT, reinterpret_cast<unsigned char*>(&format),
                           sizeof format);
  }
  return QVR_STATUS_NO_ERROR;
}

// Plane pointers are dropped without freeing anything. The creation status and the metadata store
// are not reset here.
void BaseImage::Clear() {
  data_ = {};
  info_ = {};
  streamType_ = 0;
  options_ = 0;
  timeStamp_ = 0;
  spare_ = {};
}

// Hands out the image's own plane pointers, not a copy of the pixels. Nothing is locked or
// counted, which is why ReleaseNativeAccess has nothing to undo.
qvrStatus BaseImage::AcquireNativeAccess(QVRImage::Access, int32_t, QVRImage::ImageData* data) {
  if (!data) {
    QVRCORE_CHECK_FAILED(kSource, "data");
    return QVR_STATUS_HANDLE_INVALID;
  }
  *data = data_;
  data->format = info_.format;
  return QVR_STATUS_NO_ERROR;
}

qvrStatus BaseImage::ReleaseNativeAccess(QVRImage::ImageData*) { return QVR_STATUS_NO_ERROR; }

qvrStatus BaseImage::ReInitImpl(QVRImage::ImageInfo*, QVRImage::ImageData*, int32_t) {
  return QVR_STATUS_FEATURE_UNSUPPORTED;
}

// The value goes through a local, so *scale changes only on success. The store is tested before
// the pointer: without a store even a null scale yields QVR_STATUS_FEATURE_UNSUPPORTED.
qvrStatus BaseImage::GetDepthScale(float* scale) {
  QVRMetadata* metadata = ImageMetadata();
  if (!metadata) return QVR_STATUS_FEATURE_UNSUPPORTED;
  if (!scale) return QVR_STATUS_HANDLE_INVALID;
  float value = 0;
  const qvrStatus status = metadata->QueryBuffer(
      QVR_METADATA_DEPTH_SCALE, reinterpret_cast<unsigned char*>(&value), sizeof value);
  if (status < 0) return status;
  // An item of another size is not a scale (a shorter one would leave bytes unread).
  if (metadata->QueryBufferSize(QVR_METADATA_DEPTH_SCALE) != static_cast<int>(sizeof value)) {
    return QVR_STATUS_PARAM_UNSUPPORTED;
  }
  *scale = value;
  return QVR_STATUS_NO_ERROR;
}

// A stored shift of the right size wins; otherwise the shift is derived from the scale, taken as 2
// to the power of -shift.
qvrStatus BaseImage::GetDepthShift(int32_t* shift) {
  if (!shift) return QVR_STATUS_HANDLE_INVALID;
  if (QVRMetadata* metadata = ImageMetadata()) {
    int32_t value = 0;
    if (metadata->QueryBuffer(QVR_METADATA_DEPTH_SHIFT, reinterpret_cast<unsigned char*>(&value),
                              sizeof value) >= 0 &&
        metadata->QueryBufferSize(QVR_METADATA_DEPTH_SHIFT) == static_cast<int>(sizeof value)) {
      *shift = value;
      return QVR_STATUS_NO_ERROR;
    }
  }
  float scale = 0;
  const qvrStatus status = GetDepthScale(&scale);
  if (status < 0) {
    QVRCORE_LOG(40000, kSource, "Error %s calling GetDepthScale(&scale)", QVRStatusText(status));
    return status;
  }
  if (scale == 1.0f) {
    *shift = 0;
    return QVR_STATUS_NO_ERROR;
  }
  int exponent = 0;
  double mantissa = std::frexp(static_cast<double>(scale), &exponent);
  // frexp returns a mantissa from 0.5 up to 1. Moving the lower half up centres the range on 1, so
  // scales just below and just above a power of two get the same exponent: 0.125 arrives as 0.5
  // and -2, becomes 1.0 and -3, and gives shift 3.
  if (mantissa < 0.75) {
    mantissa *= 2;
    --exponent;
  }
  // The tolerance is narrow: 0.001 becomes 1.024 * 2^-10 and is refused. Written as a negated
  // range test, it also turns away zero, negative values and NaN.
  if (!(mantissa > 0.98 && mantissa <= 1.02)) {
    QVRCORE_CHECK_FAILED(kSource, "mant > 0.98 && mant <= 1.02");
    return QVR_STATUS_PARAM_UNSUPPORTED;
  }
  *shift = -exponent;
  return QVR_STATUS_NO_ERROR;
}

// Null covers a missing store, a missing item and an item that is not pointer-sized, so callers
// need a single test before using the object.
QVRCustomImageFormat* BaseImage::CustomFormat() {
  QVRMetadata* metadata = ImageMetadata();
  if (!metadata) return nullptr;
  QVRCustomImageFormat* format = nullptr;
  if (metadata->QueryBuffer(QVR_METADATA_CUSTOM_FORMAT, reinterpret_cast<unsigned char*>(&format),
                            sizeof format) < 0 ||
      metadata->QueryBufferSize(QVR_METADATA_CUSTOM_FORMAT) != static_cast<int>(sizeof format)) {
    return nullptr;
  }
  return format;
}

}  // namespace qvrcore
