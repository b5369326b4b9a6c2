/*
 * Keeps audio samples in system memory, either wrapped from the caller or allocated here.
 * CreateAudioSysMem builds the object and, when no samples are given, has AllocateBuffer make the
 * memory and installs the resulting record. Access hands out a copy of that record, and release
 * brings back the number of samples in use. owned_ is set for allocated memory alone, so wrapped
 * memory is not freed and has to outlive its use here.
 */
#include "core/audio/audio_sysmem.h"

#include <climits>
#include <new>

#include "core/logging/core_log.h"

namespace qvrcore {

namespace {
constexpr const char* kSource = "coreaccel_emu";
}

AudioSysMem::~AudioSysMem() { delete[] owned_; }

qvrStatus AudioSysMem::AllocateBuffer(const Info* info, Data* data) {
  if (!info || !data) return QVR_STATUS_HANDLE_INVALID;
  // Cleared up front, so a failed allocation leaves an empty record and no stale pointer.
  data->format = static_cast<Format>(0);
  data->dataSize = 0;
  data->samples = nullptr;
  // Computed in 64 bits: 600,000,000 samples of 4 bytes make 2,400,000,000 bytes, which is above
  // INT32_MAX and refused.
  const int64_t bytes = int64_t{info->bufferSize} * AudioBytesPerSample(info->format);
  if (info->bufferSize < 0 || bytes > INT32_MAX) {
    QVRCORE_CHECK_FAILED(kSource, "info->bufferSize >= 0");
    return QVR_STATUS_PARAM_UNSUPPORTED;
  }
  uint8_t* buffer = new (std::nothrow) uint8_t[static_cast<size_t>(bytes)];
  if (!buffer) {
    QVRCORE_CHECK_FAILED(kSource, "alloc_buffer");
    return QVR_STATUS_ALLOC_FAILED;
  }
  // The old buffer goes after the new one exists, so running out of memory leaves the object's
  // present buffer in place.
  delete[] owned_;
  owned_ = buffer;
  data->samples = buffer;
  data->format = info->format;
  return QVR_STATUS_NO_ERROR;
}

qvrStatus AudioSysMem::AcquireNativeAccess(Access, int32_t, Data* data) {
  if (!data) {
    QVRCORE_CHECK_FAILED(kSource, "data");
    return QVR_STATUS_HANDLE_INVALID;
  }
  *data = data_;
  return QVR_STATUS_NO_ERROR;
}

qvrStatus AudioSysMem::ReleaseNativeAccess(Data* data) {
  if (!data) {
    QVRCORE_CHECK_FAILED(kSource, "data");
    return QVR_STATUS_HANDLE_INVALID;
  }
  // The status is kept instead of returned at once, because the caller's record must be cleared
  // after a refused size too.
  qvrStatus status = QVR_STATUS_NO_ERROR;
  if (data->dataSize < 0 || data->dataSize > info_.bufferSize) {
    QVRCORE_CHECK_FAILED(kSource, "data->dataSize >= 0 && data->dataSize <= info.bufferSize");
    status = QVR_STATUS_PARAM_UNSUPPORTED;
  } else {
    data_.dataSize = data->dataSize;
  }
  *data = {};
  return status;
}

qvrStatus CreateAudioSysMem(const QVRAudio::AudioInfo* info, int32_t format,
                            const QVRAudio::AudioData* data, AudioSysMem** out) {
  if (!out) return QVR_STATUS_HANDLE_INVALID;
  *out = nullptr;
  if (!info) return QVR_STATUS_HANDLE_INVALID;
  QVRAudio::AudioInfo own = *info;
  own.format = static_cast<QVRAudio::AudioFormat>(format);
  QVRAudio::AudioData record{};
  if (data) {
    record = *data;
    if (!record.format) record.format = own.format;
  }
  AudioSysMem* buffer = new (std::nothrow) AudioSysMem(&own, &record);
  if (!buffer) return QVR_STATUS_ALLOC_FAILED;
  if (!data) {
    QVRAudio::AudioData allocated{};
    const qvrStatus status = buffer->AllocateBuffer(&own, &allocated);
    if (status < 0) {
      buffer->Release();
      return status;
    }
    // AllocateBuffer fills the record it is given, not the object's own, so the result has to be
    // stored here.
    buffer->SetDataRecord(allocated);
  }
  *out = buffer;
  return QVR_STATUS_NO_ERROR;
}

}  // namespace qvrcore
