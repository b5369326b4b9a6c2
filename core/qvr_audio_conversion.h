// The audio converter interface: audio objects to another sample rate and channel layout.
#pragma once

#include "core/qvr_audio.h"
#include "core/qvr_base.h"

class QVRAudioConversion : public QVRBase {
 public:
  static constexpr int CUID = 0x5758F698;
  static constexpr int CUID2 = 0x5758F699;
  virtual qvrStatus ConvertAudio(QVRAudio* src, const QVRAudio::AudioInfo& dstInfo,
                                 QVRAudio*& dst) = 0;

 protected:
  ~QVRAudioConversion() = default;
};
