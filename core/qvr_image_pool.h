// The image pool: images of one description handed out and taken back for reuse.
#pragma once

#include <cstdint>

#include "core/qvr_base.h"
#include "core/qvr_image.h"

class QVRImagePool : public QVRBase {
 public:
  static constexpr int CUID = static_cast<int>(0x84F2A72D);
  static constexpr int CUID2 = static_cast<int>(0xF1328464);
  // A free image of `info` (cleared) or a new one, with one reference for the caller; null when
  // none can be had. At most `maxFree` other free images are kept.
  virtual QVRImage* CreateImage(QVRImage::ImageInfo* info, int maxFree) = 0;
  virtual int QueryPoolSize() = 0;
  virtual int QueryFreeCount() = 0;

 protected:
  ~QVRImagePool() = default;
};

class QVRImagePoolService : public QVRBase {
 public:
  static constexpr int CUID = 0x75C02349;
  // Invalidates the data of every image in use; true when an image asked to stop the walk.
  virtual bool InvalidateImages(intptr_t argument) = 0;
  // Every image wrapping `memory` takes private copies of its planes.
  virtual qvrStatus DetachMemory(void* memory) = 0;

 protected:
  ~QVRImagePoolService() = default;
};
