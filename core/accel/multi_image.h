// The multi-format image: a BaseImage held per pixel format (rotated views and side planes
// included) and converted on access.
#pragma once

#include <string>

#include "core/accel/multi_buffer.h"
#include "core/image/base_image.h"
#include "core/image/image_sysmem.h"

namespace qvrcore {

// Supplies the image side of the MultiBuffer template and puts the public image interface on top
// of it. The template takes its types, description check, format tests, log line and buffer
// factory from these traits, while MultiImage passes the virtual image calls on to the template's
// own methods. A requested format and its rotation bits are merged into one format value before
// access, so a rotated view is asked for like another format. The buffer map and the lock around
// it are inherited.
struct ImageTraits {
  using Base = BaseImage;
  using Info = QVRImage::ImageInfo;
  using Data = QVRImage::ImageData;
  using Format = QVRImage::PixelFormat;
  using Access = QVRImage::Access;

  static qvrStatus CheckInfo(const Info& info) {
    // Called for its return value alone: a plane count of 0 marks a description that no image can
    // be built from.
    if (QueryPlaneInfo(&info, 0, nullptr) == 0) {
      QVRCORE_CHECK_FAILED(kManagerSource, "numberPlanes");
      return QVR_STATUS_ALLOC_FAILED;
    }
    return QVR_STATUS_NO_ERROR;
  }
  static bool IsAttachable(int32_t format) {
    // An inclusive range test, so it depends on the numeric order of the format constants.
    return format >= QVR_COLOR_FORMAT_UVMAP && format <= QVR_COLOR_FORMAT_AUX8;
  }
  // Depth and 16-bit grey count as depth data, everything else as colour.
  static int NotifyKind(const Info& info) {
    // The upper 16 bits of the base format select the group: 0x00020003 masks to 0x00020000 and
    // gives 2, while 0x00010003 gives 1.
    const int32_t group = BaseFormat(info.format) & 0xFFFF0000;
    return group == 0x00020000 || group == 0x00040000 ? 2 : 1;
  }
  template <class Buffers, class Native>
  static void LogConversion(BaseImage&, const Buffers& buffers, const Native* target, bool existed,
                            int32_t lastValid, int32_t interm) {
    const bool failed = !target->valid;
    // A failure that names an intermediate format is logged at the low level, like a success; one
    // without it is logged as an error.
    const int level = failed && !interm ? 40000 : 10000;
    if (!LogEnabled(level)) return;
    std::string list;
    for (const auto& [format, native] : buffers) {
      // A target that was created for this conversion is left out, so the list shows what was held
      // beforehand.
      if (&native == target && !existed) continue;
      if (!list.empty()) list += ",";
      const char* name = PixelFormatName(format);
      list += std::string(name) == "Unknown" ? std::to_string(format) : name;
      if (!native.valid) list += "(invalid)";
      if (lastValid && format == lastValid) list += "(*)";
    }
    std::string text = "Format conversion [" + list + "] -> " + PixelFormatName(target->format);
    if (failed) text += " conversion failed";
    if (interm) text += " interm_format=" + std::to_string(interm);
    QVRCORE_LOG(level, kManagerSource, "%s", text.c_str());
  }
  static qvrStatus CreateBuffer(BaseImage& image, Info* info, Format format, Data* data,
                                int32_t options, QVRSession* session, BaseImage** out) {
    // The cast from void* adjusts no pointer, so the factory has to store a BaseImage* there and
    // not a pointer to another base.
    void* buffer = nullptr;
    const qvrStatus status =
        CreateSysMemBuffer(info, format, data, options, QVRImage::CUID2, session,
                           static_cast<QVRBase*>(image.CustomFormat()), &buffer);
    *out = static_cast<BaseImage*>(buffer);
    return status;
  }
};

class MultiImage final : public MultiBuffer<ImageTraits> {
 public:
  using MultiBuffer<ImageTraits>::MultiBuffer;

  void SetOptions(int32_t options) override { SetOptionsImpl(options); }
  // The rotation bits of `options` name the rotated view.
  qvrStatus AcquireAccess(Access access, Format format, int options, Data* data) override {
    // The addition sets the rotation bits cleanly only while `format` carries none itself;
    // otherwise it would carry into other bits. The remaining option bits are not passed on.
    return AcquireAccessMulti(
        access, nullptr,
        static_cast<Format>(static_cast<int32_t>(format) + (options & QVR_FORMAT_ROTATION_MASK)),
        data);
  }
  qvrStatus ReleaseAccess(Data* data) override { return ReleaseAccessImpl(data); }
  qvrStatus ReInitImpl(Info* info, Data* data, int32_t options) override {
    // The qualified name is needed: an unqualified call would come back to this override without
    // end.
    return MultiBuffer<ImageTraits>::ReInitImpl(info, data, options);
  }
  qvrStatus InvalidateData() override { return InvalidateDataImpl(); }
  // Every buffer wrapping that memory takes a private copy.
  qvrStatus DetachMemory(void* plane) override {
    // Held for the whole walk, so that users of the same lock cannot change the map under the
    // iterator.
    std::lock_guard guard(lock_);
    for (auto& [format, native] : buffers_) {
      if (native.buffer) native.buffer->DetachMemory(plane);
    }
    return QVR_STATUS_NO_ERROR;
  }
  int32_t QueryRefCount() override { return RefCountNow(); }
  QVRMetadata* ImageMetadata() override { return static_cast<QVRMetadata*>(this); }
};

}  // namespace qvrcore
