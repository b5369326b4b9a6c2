// The multi-format audio object: a BaseAudio whose samples are held per sample format and
// converted on access (PCM and float).
#pragma once

#include "core/accel/multi_buffer.h"
#include "core/audio/base_audio.h"
#include "core/image/image_sysmem.h"
#include "core/audio/base_audio.h"

namespace qvrcore {

// Fits MultiBuffer to sound. No format counts as a side plane, so every audio access takes the
// path that waits for writers and is recorded, and must be released.
struct AudioTraits {
  using Base = BaseAudio;
  using Info = QVRAudio::AudioInfo;
  using Data = QVRAudio::AudioData;
  using Format = QVRAudio::AudioFormat;
  using Access = QVRAudio::Access;

  static qvrStatus CheckInfo(const Info&) { return QVR_STATUS_NO_ERROR; }
  static bool IsAttachable(int32_t) { return false; }
  static int NotifyKind(const Info&) { return 3; }
  template <class Buffers, class Native>
  static void LogConversion(BaseAudio&, const Buffers&, const Native*, bool, int32_t, int32_t) {}
  static qvrStatus CreateBuffer(BaseAudio&, Info* info, Format format, Data* data, int32_t options,
                                QVRSession* session, BaseAudio** out) {
    void* buffer = nullptr;
    // On failure the pointer may stay null; GetBuffer checks both the status and the pointer
    // before it stores the buffer.
    const qvrStatus status =
        CreateSysMemBuffer(info, format, data, options, QVRAudio::CUID2, session, nullptr, &buffer);
    *out = static_cast<BaseAudio*>(buffer);
    return status;
  }
};

class MultiAudio final : public MultiBuffer<AudioTraits> {
 public:
  using MultiBuffer<AudioTraits>::MultiBuffer;

  void SetOptions(int32_t options) override { SetOptionsImpl(options); }
  // The address of the data record identifies the access, so the same record must be passed to
  // ReleaseAccess and cannot serve a second access before that. The options argument is ignored.
  qvrStatus AcquireAccess(Access access, Format format, int32_t, Data* data) override {
    return AcquireAccessMulti(access, nullptr, format, data);
  }
  qvrStatus ReleaseAccess(Data* data) override { return ReleaseAccessImpl(data); }
  qvrStatus ReInitImpl(Info* info, Data* data, int32_t options) override {
    return MultiBuffer<AudioTraits>::ReInitImpl(info, data, options);
  }

  // Open accesses hold references too: an object with one owner and two outstanding accesses
  // reports 3.
  virtual int32_t QueryRefCount() { return RefCountNow(); }
  virtual qvrStatus InvalidateData() { return InvalidateDataImpl(); }
  // Audio buffers hold no planes to detach.
  virtual qvrStatus DetachMemory(void*) { return QVR_STATUS_NO_ERROR; }
};

}  // namespace qvrcore
