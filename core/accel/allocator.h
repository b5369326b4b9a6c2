// AllocatorImpl: the core's memory allocator, which makes the multi-format images and audio
// objects of the session.
#pragma once

#include <cstdint>

#include "core/qvr_allocator.h"
#include "core/qvr_session.h"
#include "core/qvr_session_service.h"

namespace qvrcore {

class AllocatorImpl : public QVRAddRefImpl<QVRBaseImpl<QVRAllocator>> {
 public:
  explicit AllocatorImpl(QVRSession* session) : session_(session) {}
  ~AllocatorImpl() override;

  qvrStatus Reserved1() override { return 0; }
  qvrStatus Reserved2() override { return 0; }
  qvrStatus Reserved3() override { return -1; }
  qvrStatus Reserved4() override { return -1; }
  qvrStatus Reserved5() override { return -1; }
  qvrStatus CreateImage(QVRImage::ImageInfo* info, int32_t options, QVRImage::ImageData* data,
                        QVRImage** image) override;
  qvrStatus CreateAudio(QVRAudio::AudioInfo* info, int32_t options, QVRAudio::AudioData* data,
                        QVRAudio** audio) override;

 private:
  QVRSession* session_;  // not owned
};

// The create function of the allocator's built-in record.
qvrStatus CreateAllocator(QVRSession* session, QVRSchedulerService* scheduler,
                          QVRAccelerator* accelerator, QVRSessionService::DLLExportTable* table,
                          int cuid, QVRBase** instance);

}  // namespace qvrcore
