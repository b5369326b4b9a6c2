// The allocator interface: the session's default accelerator creates images and audio objects.
#pragma once

#include "core/qvr_audio.h"
#include "core/qvr_base.h"
#include "core/qvr_image.h"

class QVRAllocator : public QVRBase {
 public:
  // QVRBaseImplN answers both ids when this is an object's first interface, but only CUID when it
  // is a further one.
  static constexpr int CUID = 0x492D6A23;
  static constexpr int CUID2 = 0x492D6A24;
  // The reserved methods hold their places in the virtual table; dropping one would shift
  // CreateImage and CreateAudio for callers built against this order.
  virtual qvrStatus Reserved1() = 0;  // 0
  virtual qvrStatus Reserved2() = 0;  // 0
  virtual qvrStatus Reserved3() = 0;  // -1
  virtual qvrStatus Reserved4() = 0;  // -1
  virtual qvrStatus Reserved5() = 0;  // -1
  virtual qvrStatus CreateImage(QVRImage::ImageInfo* info, int32_t options,
                                QVRImage::ImageData* data, QVRImage** image) = 0;
  virtual qvrStatus CreateAudio(QVRAudio::AudioInfo* info, int32_t options,
                                QVRAudio::AudioData* data, QVRAudio** audio) = 0;

 protected:
  ~QVRAllocator() = default;
};
