// AudioConverter: a new audio object in a wanted description, copied when rate and channel
// layout match, otherwise through a mono 16-bit signal and the fixed polyphase resampler. The
// resampler's state and its input history stay between calls, so a stream converted in pieces at
// one pair of rates has no seams. One caller at a time.
#pragma once

#include <cstdint>

#include "core/qvr_audio.h"
#include "core/qvr_audio_conversion.h"
#include "core/qvr_session.h"
#include "core/qvr_session_service.h"

namespace qvrcore {

class AudioConverter : public QVRBaseImpl<QVRAudioConversion> {
 public:
  explicit AudioConverter(QVRSession* session);
  ~AudioConverter() override;
  AudioConverter(const AudioConverter&) = delete;
  AudioConverter& operator=(const AudioConverter&) = delete;

  qvrStatus ConvertAudio(QVRAudio* src, const QVRAudio::AudioInfo& dstInfo,
                         QVRAudio*& dst) override;
  // `frames` frames of srcInfo's channels into dstInfo's: 1 to 1 copies, n to 1 averages
  // (truncating toward zero); any other layout -1 with nothing written, a channel count below 1
  // -2.
  virtual qvrStatus ConvertChannels(const int16_t* src, const QVRAudio::AudioInfo* srcInfo,
                                    int16_t* dst, const QVRAudio::AudioInfo* dstInfo,
                                    unsigned frames);

  // The rate pair the resampler is set up for; 0, 0 when none.
  int32_t SourceRate() const { return srcRate_; }
  int32_t DestinationRate() const { return dstRate_; }

 private:
  void Drop();
  qvrStatus SetUp(int32_t srcRate, int32_t dstRate);

  QVRSession* session_;  // not owned
  int32_t srcRate_ = 0;
  int32_t dstRate_ = 0;
  int16_t* inBuf_ = nullptr;   // history, then the mono input of a pass
  int16_t* outBuf_ = nullptr;  // one pass of output
  int32_t blockLength_ = 4096;
  int32_t history_ = 32;
  double time_ = 0;
  int32_t lastRead_ = 0;
  uint8_t* state_ = nullptr;
  QVRAudio::AudioInfo monoInfo_{};
};

// The create function of the converter's built-in record.
qvrStatus CreateAudioConverter(QVRSession* session, QVRSchedulerService* scheduler,
                               QVRAccelerator* accelerator,
                               QVRSessionService::DLLExportTable* table, int cuid,
                               QVRBase** instance);

}  // namespace qvrcore
