// AudioSysMem: an audio object whose samples are the caller's memory or one buffer of its own.
#pragma once

#include <cstdint>

#include "core/audio/base_audio.h"

namespace qvrcore {

class AudioSysMem : public BaseAudio {
 public:
  AudioSysMem(const Info* info, const Data* data) : BaseAudio(info, data) {}
  ~AudioSysMem() override;

  // A buffer of bufferSize samples of info->format, owned; `data` then points at it with no
  // valid sample. -2 for a negative capacity or one whose bytes exceed 32 bits, -102 without
  // memory.
  qvrStatus AllocateBuffer(const Info* info, Data* data);
  // Hands out the object's record.
  qvrStatus AcquireNativeAccess(Access access, int32_t options, Data* data) override;
  // Takes the caller's data size as the object's own (a writer reports what it wrote) and
  // zeroes the caller's record. A size that is negative or above the capacity is refused with
  // -2 and the object keeps its own.
  qvrStatus ReleaseNativeAccess(Data* data) override;

 private:
  uint8_t* owned_ = nullptr;
};

// The audio half of CreateSysMemBuffer: a buffer of `info` in `format`, wrapping the caller's
// samples when `data` is given (a record format of 0 becomes `format`), else allocating its own.
// On failure `*out` is null.
qvrStatus CreateAudioSysMem(const QVRAudio::AudioInfo* info, int32_t format,
                            const QVRAudio::AudioData* data, AudioSysMem** out);

}  // namespace qvrcore
