// The allocator's and the audio converter's built-in records. Until images and audio objects are
// built, the allocator is a counted placeholder that refuses every creation and the converter
// refuses every conversion, so the session's shared-allocator path works end to end.
#include <new>

#include "core/core/builtin_services.h"
#include "core/qvr_allocator.h"
#include "core/qvr_audio_conversion.h"
#include "core/qvr_ids.h"
#include "core/qvr_status.h"
#include "core/session/core_log.h"

namespace qvrcore {

namespace {

using DLLExportTable = QVRSessionService::DLLExportTable;

// Derives from QVRAddRefImpl, which ConverterPlaceholder leaves out, so the two placeholders
// differ in how their lifetime is managed.
class AllocatorPlaceholder : public QVRAddRefImpl<QVRBaseImpl<QVRAllocator>> {
 public:
  qvrStatus Reserved1() override { return 0; }
  qvrStatus Reserved2() override { return 0; }
  qvrStatus Reserved3() override { return -1; }
  qvrStatus Reserved4() override { return -1; }
  qvrStatus Reserved5() override { return -1; }
  // Clears the caller's pointer before refusing, so a caller that overlooks the status finds null
  // and not a stale image. A null `image` is tolerated and gets the same status.
  qvrStatus CreateImage(QVRImage::ImageInfo*, int32_t, QVRImage::ImageData*,
                        QVRImage** image) override {
    if (image) *image = nullptr;
    QVR_LOG(qvrlog::kError, "Images are not built into this session library");
    return QVR_STATUS_FEATURE_UNSUPPORTED;
  }
  qvrStatus CreateAudio(QVRAudio::AudioInfo*, int32_t, QVRAudio::AudioData*,
                        QVRAudio** audio) override {
    if (audio) *audio = nullptr;
    QVR_LOG(qvrlog::kError, "Audio objects are not built into this session library");
    return QVR_STATUS_FEATURE_UNSUPPORTED;
  }
  // Logs the address at destruction, which lets the log show when an instance handed out by Create
  // goes away.
  ~AllocatorPlaceholder() override {
    QVR_LOG(qvrlog::kDebug, "this = %p", static_cast<void*>(this));
  }
};

class ConverterPlaceholder : public QVRBaseImpl<QVRAudioConversion> {
 public:
  // `dst` is a reference to the caller's pointer, so it needs no null test before it is cleared.
  qvrStatus ConvertAudio(QVRAudio*, const QVRAudio::AudioInfo&, QVRAudio*& dst) override {
    dst = nullptr;
    QVR_LOG(qvrlog::kError, "Audio conversion is not built into this session library");
    return QVR_STATUS_FEATURE_UNSUPPORTED;
  }
};

// The signature fits the record's createFunc, so one instantiation for a class gives a plain
// function pointer to store. The session, scheduler and accelerator arguments go unused.
template <class T>
qvrStatus Create(QVRSession*, QVRSchedulerService*, QVRAccelerator*, DLLExportTable*, int,
                 QVRBase** instance) {
  // Tested before the allocation, since without a place for the pointer the new object would be
  // lost.
  if (!instance) return QVR_STATUS_HANDLE_INVALID;
  *instance = new (std::nothrow) T;
  // The nothrow `new` yields null when memory runs out, which becomes a status here instead of an
  // exception crossing the caller.
  return *instance ? QVR_STATUS_NO_ERROR : QVR_STATUS_ALLOC_FAILED;
}

DLLExportTable MakeRecord(QVRSessionService::CreateFunc create, uint32_t subgroup, uint32_t iuid,
                          int16_t major, int16_t minor, int32_t merit, uint32_t cuid,
                          const char16_t* name, DLLExportTable* next) {
  // Value-initialised, so fields not set below are zero, including the remaining cuids and the
  // tail of friendlyName.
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
  // Copies at most 255 characters; the zeroed record supplies the terminator.
  for (int i = 0; name[i] && i < 255; ++i) record.desc.friendlyName[i] = name[i];
  return record;
}

}  // namespace

DLLExportTable* AllocatorRecordChain() {
  // Function-local statics are built once, on the first call, and keep their addresses until the
  // process ends. The converter comes first because the allocator's record links to it: a walk
  // from the result meets the allocator, then the converter, then null.
  static DLLExportTable converter =
      MakeRecord(&Create<ConverterPlaceholder>, 0, qvr::FourCharacterCode('A', 'C', 'O', 'N'), 1, 1,
                 101, QVRAudioConversion::CUID, u"Audio converter", nullptr);
  static DLLExportTable allocator = MakeRecord(
      &Create<AllocatorPlaceholder>, 0x80000000u, qvr::FourCharacterCode('A', 'E', 'M', 'U'), 1, 0,
      100, QVRAllocator::CUID, u"Core - Memory Allocator", &converter);
  return &allocator;
}

}  // namespace qvrcore
