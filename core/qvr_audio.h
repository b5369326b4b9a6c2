// The SDK audio object's records and interface.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/qvr_base.h"

class QVRAudio : public QVRBase {
 public:
  static constexpr int CUID = 0x395A39C8;
  static constexpr int CUID2 = 0x6A1E6C89;

  // Lowest byte: bits per sample; the others a tag.
  enum AudioFormat : int32_t {
    AUDIO_FORMAT_PCM = 0x4D435010,
    AUDIO_FORMAT_FLOAT = 0x544C4620,  // 'FLT '
  };
  enum Access : int32_t {
    ACCESS_READ = 1,
    ACCESS_WRITE = 2,
    ACCESS_READ_WRITE = 3,
  };
  struct AudioInfo {
    int32_t bufferSize;  // capacity in samples, all channels together
    AudioFormat format;
    int32_t sampleRate;
    int32_t nchannels;
    int32_t channelMask;
    int32_t reserved[3];
  };
  struct AudioData {
    AudioFormat format;
    int32_t dataSize;  // valid samples, all channels together
    void* samples;
  };

  virtual AudioInfo QueryInfo() = 0;
  virtual int64_t QueryTimeStamp() = 0;
  virtual int32_t QueryOptions() = 0;
  virtual void SetTimeStamp(int64_t timeStamp) = 0;
  virtual void SetOptions(int32_t options) = 0;
  virtual qvrStatus CopyAudio(QVRAudio* src) = 0;
  virtual qvrStatus AcquireAccess(Access access, AudioFormat format, int32_t options,
                                  AudioData* data) = 0;
  virtual qvrStatus ReleaseAccess(AudioData* data) = 0;

 protected:
  ~QVRAudio() = default;
};
// The audio object's re-initialisation.
class QVRAudioService : public QVRBase {
 public:
  static constexpr int CUID = 0x53445541;  // 'AUDS'
  // `reserved` is ignored; see the multi-format object for what a re-initialisation drops.
  virtual qvrStatus ReInit(int32_t reserved, QVRAudio::AudioInfo* info, QVRAudio::AudioData* data,
                           int32_t options) = 0;

 protected:
  ~QVRAudioService() = default;
};

static_assert(sizeof(QVRAudio::AudioInfo) == 32);
static_assert(sizeof(QVRAudio::AudioData) == 16);
static_assert(offsetof(QVRAudio::AudioData, samples) == 8);
