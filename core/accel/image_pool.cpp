/*
 * Recycles images by looking at their reference counts: the list holds one reference and a user
 * holds more, so a user gives an image back simply by releasing it, with no call to the pool.
 * CreateImage empties the pool when size or format changes, then takes the first free image or
 * asks the session for a new one, and finally trims a surplus. The other operations walk the same
 * list under the same lock.
 */
#include "core/accel/image_pool.h"

#include "core/logging/core_log.h"
#include "core/image/base_image.h"
#include "core/qvr_status.h"

namespace qvrcore {

namespace {

constexpr const char* kSource = "imagepool";

QVRImageService* Service(QVRImage* image) {
  return static_cast<QVRImageService*>(image->QueryInstance(QVRImageService::CUID));
}

// An image without the service reports 0 and not 1, so it never passes for free and is neither
// handed out again nor trimmed.
int32_t RefCount(QVRImage* image) {
  QVRImageService* service = Service(image);
  return service ? service->QueryRefCount() : 0;
}

void AddRef(QVRImage* image) {
  if (QVRAddRef* counted = QueryAddRef(image)) counted->AddRef();
}

}  // namespace

ImagePoolImpl::~ImagePoolImpl() { Close(); }

// CreateImage calls this with the lock already held, which works only because the mutex is
// recursive.
qvrStatus ImagePoolImpl::Close() {
  std::lock_guard guard(lock_);
  for (QVRImage* image : images_) {
    QVRCORE_LOG(10000, kSource, "Deleting image %p %dx%d", static_cast<void*>(image), info_.width,
                info_.height);
    image->Release();
  }
  images_.clear();
  return QVR_STATUS_NO_ERROR;
}

QVRImage* ImagePoolImpl::CreateImage(QVRImage::ImageInfo* info, int maxFree) {
  if (!info) {
    QVRCORE_CHECK_FAILED(kSource, "info");
    return nullptr;
  }
  std::lock_guard guard(lock_);
  if (info->width != info_.width || info->height != info_.height || info->format != info_.format) {
    // The old description is replaced after Close, whose log lines still print the size of the
    // images being dropped.
    Close();
    info_ = *info;
  }
  QVRImage* result = nullptr;
  int spares = 0;
  for (QVRImage* image : images_) {
    if (RefCount(image) != 1) continue;
    if (!result) {
      result = image;
      // The caller's reference raises the count to 2, which marks the image as in use for the next
      // search. Invalidating it keeps its buffers but drops the previous user's content.
      AddRef(image);
      if (QVRImageService* service = Service(image)) service->InvalidateData();
    } else {
      ++spares;
    }
  }
  if (!result && session_) {
    result = session_->CreateImage(info, nullptr);
    QVRCORE_LOG(10000, kSource, "Created new image %p %dx%d", static_cast<void*>(result),
                info->width, info->height);
    if (result) {
      // The reference that came with the new image goes to the caller; this added one belongs to
      // the list.
      AddRef(result);
      images_.push_back(result);
    }
  }
  // Trims at most one image per call: with maxFree 2 and 4 spares, 3 remain. The image about to be
  // returned is skipped, and the loop must stop after the erase because the iterator is then
  // invalid.
  if (spares > maxFree) {
    for (auto it = images_.begin(); it != images_.end(); ++it) {
      if (*it == result || RefCount(*it) != 1) continue;
      QVRCORE_LOG(10000, kSource, "Deleting image %p %dx%d", static_cast<void*>(*it), info_.width,
                  info_.height);
      (*it)->Release();
      images_.erase(it);
      break;
    }
  }
  QVRCORE_LOG(2500, kSource, "Returned image %p %dx%d %s, Pool size=%zu, NumberFreeImages=%d",
              static_cast<void*>(result), info->width, info->height, PixelFormatName(info->format),
              images_.size(), spares);
  return result;
}

int ImagePoolImpl::QueryPoolSize() {
  std::lock_guard guard(lock_);
  return static_cast<int>(images_.size());
}

int ImagePoolImpl::QueryFreeCount() {
  std::lock_guard guard(lock_);
  int free = 0;
  for (QVRImage* image : images_) {
    if (RefCount(image) == 1) ++free;
  }
  return free;
}

// Free images are passed over, since CreateImage invalidates them on reuse. The walk ends with
// true at the first image whose Reserved4 is not 0, leaving later ones as they were.
bool ImagePoolImpl::InvalidateImages(intptr_t) {
  std::lock_guard guard(lock_);
  for (QVRImage* image : images_) {
    if (RefCount(image) <= 1) continue;
    QVRImageService* service = Service(image);
    if (!service) continue;
    service->InvalidateData();
    if (service->Reserved4() != 0) return true;
  }
  return false;
}

qvrStatus ImagePoolImpl::DetachMemory(void* memory) {
  std::lock_guard guard(lock_);
  for (QVRImage* image : images_) {
    if (QVRImageService* service = Service(image)) service->DetachMemory(memory);
  }
  return QVR_STATUS_NO_ERROR;
}

}  // namespace qvrcore
