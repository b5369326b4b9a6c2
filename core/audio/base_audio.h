// BaseAudio: the part of every audio object that does not depend on where the samples live (the
// description, the data record, options and time stamp, the copy between two objects and the
// float/16-bit sample conversion), and AudioAccess, which holds one access for a scope.
#pragma once

#include <cstdint>

#include "core/qvr_audio.h"
#include "core/qvr_base.h"
#include "core/qvr_status.h"

namespace qvrcore {

// Bytes per sample of a sample format: bits 3 to 7 of its lowest byte.
constexpr int32_t AudioBytesPerSample(int32_t format) { return (format >> 3) & 31; }

class BaseAudio : public QVRBaseImpl2<QVRAudio, QVRAudioService> {
 public:
  using Info = QVRAudio::AudioInfo;
  using Data = QVRAudio::AudioData;
  using Format = QVRAudio::AudioFormat;

  // Copies the description and, when given, the data record; data without a description is
  // refused (CreationStatus -2) and leaves the state zero.
  BaseAudio(const Info* info, const Data* data);
  BaseAudio(const BaseAudio&) = delete;
  BaseAudio& operator=(const BaseAudio&) = delete;

  qvrStatus CreationStatus() const { return initStatus_; }
  void SetDataRecord(const Data& data) { data_ = data; }

  Info QueryInfo() override { return info_; }
  int64_t QueryTimeStamp() override { return timeStamp_; }
  int32_t QueryOptions() override { return options_; }
  void SetTimeStamp(int64_t timeStamp) override { timeStamp_ = timeStamp; }
  void SetOptions(int32_t options) override { options_ = options; }
  qvrStatus CopyAudio(QVRAudio* src) override;
  qvrStatus AcquireAccess(Access, Format, int32_t, Data*) override {
    return QVR_STATUS_FEATURE_UNSUPPORTED;
  }
  qvrStatus ReleaseAccess(Data*) override { return QVR_STATUS_FEATURE_UNSUPPORTED; }

  qvrStatus ReInit(int32_t, Info* info, Data* data, int32_t options) override {
    return ReInitImpl(info, data, options);
  }

  ~BaseAudio() override = default;
  virtual qvrStatus Clear();
  // The storage's own record; the storage class answers these.
  virtual qvrStatus AcquireNativeAccess(Access, int32_t, Data*) {
    return QVR_STATUS_FEATURE_UNSUPPORTED;
  }
  virtual qvrStatus ReleaseNativeAccess(Data*) { return QVR_STATUS_FEATURE_UNSUPPORTED; }
  // Copies or converts `srcData` (described by `srcInfo`) into `dstData`: same format, float to
  // 16-bit PCM or back. -2 for any other pair and for a data size that is negative or above
  // either capacity (nothing written); -102 when the primitive fails. `interm` is not used.
  virtual qvrStatus CopySystemBuffer(const Info* srcInfo, const Data* srcData, const Info* dstInfo,
                                     Data* dstData, Format* interm);
  virtual qvrStatus ReInitImpl(Info*, Data*, int32_t) { return QVR_STATUS_FEATURE_UNSUPPORTED; }

 protected:
  Data data_{};
  Info info_{};
  int32_t options_ = 0;
  int64_t timeStamp_ = 0;

 private:
  qvrStatus initStatus_ = 0;
};

// Acquires on construction and releases on destruction (also after a failed acquisition).
// Success shows as a non-zero format in data().
class AudioAccess {
 public:
  AudioAccess(QVRBase* accelerator, QVRAudio* audio, QVRAudio::AudioFormat format,
              QVRAudio::Access access, const char* caller);
  ~AudioAccess();
  AudioAccess(const AudioAccess&) = delete;
  AudioAccess& operator=(const AudioAccess&) = delete;

  QVRAudio::AudioData& data() { return data_; }
  qvrStatus status() const { return status_; }

 private:
  QVRAudio::AudioData data_{};
  QVRAudio* audio_;
  qvrStatus status_;
  QVRAudio::Access access_;
  const char* caller_;
};

}  // namespace qvrcore
