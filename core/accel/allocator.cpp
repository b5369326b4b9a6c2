/*
 * Builds multi-format images and audio objects for a session and publishes the factories that the
 * session service can call. Both kinds of object go through one template, which checks the
 * arguments, constructs the object and hands it out only if its construction status is not
 * negative. AllocatorRecordChain links the record of the allocator to that of the audio converter;
 * a record carries the create function, and CreateAllocator is the one that yields the object
 * offering CreateImage and CreateAudio.
 */
#include "core/accel/allocator.h"

#include <new>

#include "core/accel/multi_audio.h"
#include "core/accel/multi_image.h"
#include "core/audio/audio_converter.h"
#include "core/core/builtin_services.h"
#include "core/logging/core_log.h"
#include "core/qvr_audio_conversion.h"
#include "core/qvr_ids.h"
#include "core/qvr_status.h"
#include "primitives/provider/vexa.h"

namespace qvrcore {

AllocatorImpl::~AllocatorImpl() {
  QVRCORE_LOG(10000, kManagerSource, "this = %p", static_cast<void*>(this));
}

namespace {

// Both creations: checks, construction, and the object only when it was made without error.
template <class Object, class Interface, class Info, class Data>
qvrStatus CreateObject(const char* scopeName, QVRSession* session, Info* info, int32_t options,
                       Data* data, Interface** out) {
  TraceScope scope(5000, scopeName);
  if (!out) {
    QVRCORE_CHECK_FAILED(kManagerSource, "buffer");
    return QVR_STATUS_HANDLE_INVALID;
  }
  // Data cannot be interpreted without a description. This refusal, like the one above, leaves the
  // caller's pointer untouched, whereas later failures leave it null.
  if (data && !info) {
    QVRCORE_CHECK_FAILED(kManagerSource, "info || !data");
    return QVR_STATUS_HANDLE_INVALID;
  }
  *out = nullptr;
  Object* object = new (std::nothrow) Object(session, info, data, options);
  if (!object) {
    QVRCORE_CHECK_FAILED(kManagerSource, "obj");
    return QVR_STATUS_ALLOC_FAILED;
  }
  // A constructor cannot return a status, so the object keeps the result of its setup for this
  // query. A failed object is given up through Release, which drops its first and only reference
  // and so destroys it along with any buffers it already made.
  const qvrStatus status = object->ConstructStatus();
  if (status < 0) {
    object->Release();
    return status;
  }
  *out = object;
  return status;
}

}  // namespace

qvrStatus AllocatorImpl::CreateImage(QVRImage::ImageInfo* info, int32_t options,
                                     QVRImage::ImageData* data, QVRImage** image) {
  return CreateObject<MultiImage>("CreateImage", session_, info, options, data, image);
}

qvrStatus AllocatorImpl::CreateAudio(QVRAudio::AudioInfo* info, int32_t options,
                                     QVRAudio::AudioData* data, QVRAudio** audio) {
  return CreateObject<MultiAudio>("CreateAudio", session_, info, options, data, audio);
}

// The unnamed parameters are not used; they are there because the function is stored in a record
// as a CreateFunc and must have that signature.
qvrStatus CreateAllocator(QVRSession* session, QVRSchedulerService*, QVRAccelerator*,
                          QVRSessionService::DLLExportTable*, int, QVRBase** instance) {
  if (!instance) return QVR_STATUS_HANDLE_INVALID;
  // The conversions on access run the primitives of this library's own copy, whose processor
  // level nobody else can set: chosen here, once per process (the call is idempotent).
  static const bool levelChosen = (vexa::provider::vexaInit(), true);
  (void)levelChosen;
  *instance = new (std::nothrow) AllocatorImpl(session);
  return *instance ? QVR_STATUS_NO_ERROR : QVR_STATUS_ALLOC_FAILED;
}

namespace {

using DLLExportTable = QVRSessionService::DLLExportTable;

DLLExportTable MakeRecord(QVRSessionService::CreateFunc create, uint32_t subgroup, uint32_t iuid,
                          int16_t major, int16_t minor, int32_t merit, uint32_t cuid,
                          const char16_t* name, DLLExportTable* next) {
  DLLExportTable record{};
  record.next = next;
  record.createFunc = create;
  record.suid = QVRSessionService::kSuid;
  record.desc.group = 0x80000000u;
  record.desc.subgroup = subgroup;
  record.desc.iuid = iuid;
  record.desc.version = {major, minor};
  record.desc.merit = merit;
  record.desc.vendor = 0x7A3C;
  record.desc.cuids[0] = cuid;
  // Copies at most 255 characters. The record starts zeroed, so whatever follows the name stays 0.
  for (int i = 0; name[i] && i < 255; ++i) record.desc.friendlyName[i] = name[i];
  return record;
}

}  // namespace

// Returns the head of a list that runs from the allocator to the converter and ends in null. The
// records are static, so the links and the returned pointer stay valid between calls, and repeated
// calls return the same chain.
DLLExportTable* AllocatorRecordChain() {
  static DLLExportTable converter =
      MakeRecord(&CreateAudioConverter, 0, qvr::FourCharacterCode('A', 'C', 'O', 'N'), 1, 1, 101,
                 QVRAudioConversion::CUID, u"Audio converter", nullptr);
  static DLLExportTable allocator =
      MakeRecord(&CreateAllocator, 0x80000000u, qvr::FourCharacterCode('A', 'E', 'M', 'U'), 1, 0,
                 100, QVRAllocator::CUID, u"Core - Memory Allocator", &converter);
  return &allocator;
}

}  // namespace qvrcore
