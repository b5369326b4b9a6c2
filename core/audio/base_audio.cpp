/*
 * Holds the description and data record shared by audio objects, copies samples between them and
 * wraps access in a scope object. CopyAudio checks that channels and rate agree, opens both sides
 * through AudioAccess and leaves the work to CopySystemBuffer, which copies or converts between
 * float and PCM. The size written there goes into the destination's record, and the AudioAccess
 * destructor passes it back on release.
 */
#include "core/audio/base_audio.h"

#include <climits>
#include <cstdio>

#include "core/logging/core_log.h"
#include "primitives/provider/vexa.h"

namespace qvrcore {

namespace {
constexpr const char* kSource = "coreaccel_baseaudio";
}

BaseAudio::BaseAudio(const Info* info, const Data* data) {
  // Samples without a description cannot be interpreted, so neither is stored and the failure is
  // left in initStatus_, as a constructor returns nothing.
  if (data && !info) {
    initStatus_ = QVR_STATUS_PARAM_UNSUPPORTED;
    return;
  }
  if (info) info_ = *info;
  if (data) data_ = *data;
}

// Forgets the record without freeing the memory it points at; that is left to whoever owns it.
qvrStatus BaseAudio::Clear() {
  data_ = {};
  info_ = {};
  options_ = 0;
  timeStamp_ = 0;
  return QVR_STATUS_NO_ERROR;
}

qvrStatus BaseAudio::CopyAudio(QVRAudio* src) {
  if (!src) {
    QVRCORE_CHECK_FAILED(kSource, "src");
    return QVR_STATUS_HANDLE_INVALID;
  }
  Info srcInfo = src->QueryInfo();
  Info dstInfo = QueryInfo();
  if (srcInfo.nchannels != dstInfo.nchannels) {
    QVRCORE_CHECK_FAILED(kSource, "src_info.nchannels == dst_info.nchannels");
    return QVR_STATUS_FEATURE_UNSUPPORTED;
  }
  if (srcInfo.sampleRate != dstInfo.sampleRate) {
    QVRCORE_CHECK_FAILED(kSource, "src_info.sampleRate == dst_info.sampleRate");
    return QVR_STATUS_FEATURE_UNSUPPORTED;
  }
  AudioAccess srcAccess(nullptr, src, static_cast<Format>(0), QVRAudio::ACCESS_READ,
                        "BaseAudio::CopyAudio");
  // AudioAccess sets the format to 0 when the access fails, so this test stands in for a status
  // check.
  if (!srcAccess.data().format) {
    QVRCORE_CHECK_FAILED(kSource, "src_data.format");
    return QVR_STATUS_PARAM_UNSUPPORTED;
  }
  // The destination is written in its own format, the one the copy converts to (the source's
  // when both are the same): a buffer of the source's format would hold samples of another.
  AudioAccess dstAccess(nullptr, this, dstInfo.format, QVRAudio::ACCESS_WRITE,
                        "BaseAudio::CopyAudio");
  if (!dstAccess.data().format) {
    QVRCORE_CHECK_FAILED(kSource, "dst_data.format");
    return QVR_STATUS_PARAM_UNSUPPORTED;
  }
  // The result is computed before the two access objects are destroyed. They go in reverse order,
  // so the destination is released first, with its new size.
  return CopySystemBuffer(&srcInfo, &srcAccess.data(), &dstInfo, &dstAccess.data(), nullptr);
}

qvrStatus BaseAudio::CopySystemBuffer(const Info* srcInfo, const Data* srcData, const Info* dstInfo,
                                      Data* dstData, Format*) {
  if (!srcInfo || !srcData || !dstInfo || !dstData) return QVR_STATUS_HANDLE_INVALID;
  // Counts samples over all channels, not frames or bytes, and so compares directly with
  // bufferSize.
  const int32_t count = srcData->dataSize;
  // The destination's capacity bounds what is written, the source's what is read.
  if (count < 0 || count > srcInfo->bufferSize || count > dstInfo->bufferSize) {
    return QVR_STATUS_PARAM_UNSUPPORTED;
  }
  enum class Kind { kCopy, kFloatToPcm, kPcmToFloat } kind;
  if (srcInfo->format == dstInfo->format) {
    kind = Kind::kCopy;
  } else if (srcInfo->format == QVRAudio::AUDIO_FORMAT_FLOAT &&
             dstInfo->format == QVRAudio::AUDIO_FORMAT_PCM) {
    kind = Kind::kFloatToPcm;
  } else if (srcInfo->format == QVRAudio::AUDIO_FORMAT_PCM &&
             dstInfo->format == QVRAudio::AUDIO_FORMAT_FLOAT) {
    kind = Kind::kPcmToFloat;
  } else {
    return QVR_STATUS_PARAM_UNSUPPORTED;
  }
  vexa::provider::VexaStatus status = 0;
  // An empty record has nothing to move; the primitives refuse a length of 0.
  if (count > 0) {
    switch (kind) {
      case Kind::kCopy: {
        // Both records share one memory, so there is nothing to move and just the size below is
        // set.
        if (srcData->samples == dstData->samples) break;
        const int64_t bytes = int64_t{count} * AudioBytesPerSample(srcInfo->format);
        if (bytes > INT32_MAX) return QVR_STATUS_PARAM_UNSUPPORTED;
        if (bytes == 0) break;
        status = vexa::provider::vexasCopy_8u(static_cast<const uint8_t*>(srcData->samples),
                                              static_cast<uint8_t*>(dstData->samples),
                                              static_cast<int32_t>(bytes));
        break;
      }
      case Kind::kFloatToPcm:
        // The factor -15 here and 15 in the opposite case are a matched pair; changing one alone
        // would alter the level of a signal converted there and back.
        status = vexa::provider::vexasConvert_32f16s_Sfs(
            static_cast<const float*>(srcData->samples), static_cast<int16_t*>(dstData->samples),
            count, vexa::provider::vexaRndNear, -15);
        break;
      case Kind::kPcmToFloat:
        status = vexa::provider::vexasConvert_16s32f_Sfs(
            static_cast<const int16_t*>(srcData->samples), static_cast<float*>(dstData->samples),
            count, 15);
        break;
    }
  }
  // A nonzero status from a primitive is reported under this one code, and the destination's size
  // is left as it was.
  if (status != 0) return QVR_STATUS_ALLOC_FAILED;
  dstData->dataSize = count;
  return QVR_STATUS_NO_ERROR;
}

AudioAccess::AudioAccess(QVRBase*, QVRAudio* audio, QVRAudio::AudioFormat format,
                         QVRAudio::Access access, const char* caller)
    : audio_(audio), access_(access), caller_(caller ? caller : "") {
  // The access status stays in status_, and a null `audio` is treated as an invalid handle.
  status_ = audio_ ? audio_->AcquireAccess(access, format, 0, &data_) : QVR_STATUS_HANDLE_INVALID;
  if (status_ != QVR_STATUS_NO_ERROR) {
    // Negative codes are errors and clear the format, which is what callers test. A positive code
    // is still logged, but its data stays usable.
    if (status_ < 0) data_.format = static_cast<QVRAudio::AudioFormat>(0);
    std::printf("AcquireAudioAccess, audio=%p, access=%d, by %s\n", static_cast<void*>(audio_),
                static_cast<int>(access_), caller_);
    QVRCORE_CHECK_FAILED("qvrutils", "sts == QVR_STATUS_NO_ERROR");
  }
}

AudioAccess::~AudioAccess() {
  if (!audio_) return;
  // Releases with the same record that the user may have updated, which is how a writer's dataSize
  // gets back to the object. A destructor cannot return a status, so a failure is printed.
  if (audio_->ReleaseAccess(&data_) != QVR_STATUS_NO_ERROR) {
    std::printf("ReleaseAudioAccess, audio=%p, access=%d, by %s\n", static_cast<void*>(audio_),
                static_cast<int>(access_), caller_);
  }
}

}  // namespace qvrcore
