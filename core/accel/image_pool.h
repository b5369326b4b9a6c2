// ImagePoolImpl: hands out images of one description and takes them back for reuse, so a
// stream of frames of one size does not allocate an image per frame. An image is free when only
// the pool holds it (reference count 1). Any thread; one recursive lock over every operation.
#pragma once

#include <list>
#include <mutex>

#include "core/qvr_image_pool.h"
#include "core/qvr_session.h"

namespace qvrcore {

class ImagePoolImpl : public QVRBaseImpl2<QVRImagePool, QVRImagePoolService> {
 public:
  explicit ImagePoolImpl(QVRSession* session) : session_(session) {}
  ~ImagePoolImpl() override;
  ImagePoolImpl(const ImagePoolImpl&) = delete;
  ImagePoolImpl& operator=(const ImagePoolImpl&) = delete;

  QVRImage* CreateImage(QVRImage::ImageInfo* info, int maxFree) override;
  int QueryPoolSize() override;
  int QueryFreeCount() override;
  bool InvalidateImages(intptr_t argument) override;
  qvrStatus DetachMemory(void* memory) override;

  // Releases every image (images in use live on with their users) and empties the list.
  qvrStatus Close();

 private:
  QVRSession* session_;  // not owned
  QVRImage::ImageInfo info_{};
  std::list<QVRImage*> images_;  // oldest first; one reference each
  std::recursive_mutex lock_;
};

}  // namespace qvrcore
