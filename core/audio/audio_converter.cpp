/*
 * Converts audio to another rate and channel layout, taking a plain copy when both already match.
 * Otherwise the samples are read as 16-bit PCM, mixed to mono behind the kept history in inBuf_,
 * resampled into outBuf_ and written to the new object, one block per turn of the loop. SetUp must
 * have succeeded for the current rate pair before that loop runs, and ConvertAudio calls it when
 * the pair changes. The read position, fill level and sample history carry over from one call to
 * the next, so calls on one converter depend on their order.
 */
#include "core/audio/audio_converter.h"

#include <climits>
#include <cmath>
#include <cstdlib>
#include <new>

#include "core/audio/base_audio.h"
#include "core/logging/core_log.h"
#include "core/qvr_status.h"
#include "primitives/provider/vexa.h"

namespace qvrcore {

namespace {

constexpr const char* kSource = "audio_converter";
using namespace vexa::provider;

}  // namespace

// monoInfo_ describes the signal between the two mixing steps: it is the destination of the first
// ConvertChannels call and the source of the second. ConvertChannels looks at its channel count.
AudioConverter::AudioConverter(QVRSession* session) : session_(session) {
  monoInfo_.format = QVRAudio::AUDIO_FORMAT_PCM;
  monoInfo_.nchannels = 1;
}

AudioConverter::~AudioConverter() { Drop(); }

// The sample buffers go back to the library that allocated them and the state to free(), matching
// aligned_alloc. Clearing the pointers lets SetUp and the destructor both call this without
// freeing twice, and zeroed rates force a new SetUp, because ConvertAudio accepts no rate below 1.
void AudioConverter::Drop() {
  vexasFree(inBuf_);
  vexasFree(outBuf_);
  std::free(state_);
  inBuf_ = nullptr;
  outBuf_ = nullptr;
  state_ = nullptr;
  srcRate_ = 0;
  dstRate_ = 0;
}

qvrStatus AudioConverter::ConvertChannels(const int16_t* src, const QVRAudio::AudioInfo* srcInfo,
                                          int16_t* dst, const QVRAudio::AudioInfo* dstInfo,
                                          unsigned frames) {
  if (!srcInfo || !dstInfo) return QVR_STATUS_HANDLE_INVALID;
  const int32_t n = srcInfo->nchannels;
  if (n < 1 || dstInfo->nchannels < 1) return QVR_STATUS_PARAM_UNSUPPORTED;
  if (dstInfo->nchannels != 1) return QVR_STATUS_FEATURE_UNSUPPORTED;
  // Tested before the sample pointers, so an empty call succeeds even with null buffers; an
  // unsupported layout is still reported for it.
  if (frames == 0) return QVR_STATUS_NO_ERROR;
  if (!src || !dst) return QVR_STATUS_HANDLE_INVALID;
  if (n == 1) {
    for (unsigned i = 0; i < frames; ++i) dst[i] = src[i];
    return QVR_STATUS_NO_ERROR;
  }
  for (unsigned i = 0; i < frames; ++i) {
    // The 64-bit sum cannot overflow, and the mean of 16-bit values fits 16 bits again. A stereo
    // frame of -3 and 0 sums to -3 and gives -1, not -2.
    int64_t sum = 0;
    for (int32_t c = 0; c < n; ++c) sum += src[static_cast<size_t>(i) * n + c];
    dst[i] = static_cast<int16_t>(sum / n);  // C++ division truncates toward zero
  }
  return QVR_STATUS_NO_ERROR;
}

qvrStatus AudioConverter::SetUp(int32_t srcRate, int32_t dstRate) {
  // Dropping first means that a failure further down leaves the rates at 0, so the next conversion
  // tries the set-up again instead of using half-built state.
  Drop();
  history_ = 32;
  int32_t stateSize = 0;
  int32_t filterLen = 0;
  int32_t filterNum = 0;
  // The size query and the later init must be given the same rates, window and hint, or the block
  // would not fit the state written into it.
  VexaStatus status = vexasResamplePolyphaseFixedGetSize_16s(
      srcRate, dstRate, 2 * history_, &stateSize, &filterLen, &filterNum, vexaAlgHintAccurate);
  if (status != 0) {
    QVRCORE_LOG(40000, kSource,
                "\nError %d calling vexasResamplePolyphaseFixedGetSize_16s(src_info.sampleRate, "
                "dst_info.sampleRate, 2*history, &state_size, &filter_len, &filter_num, "
                "vexaAlgHintAccurate)",
                status);
    return QVR_STATUS_DEVICE_FAILED;
  }
  // The block keeps the addresses of its own tables: allocated once, never moved.
  const size_t rounded = (static_cast<size_t>(stateSize) + 63) / 64 * 64;
  // aligned_alloc wants a size that is a multiple of the alignment: 100 bytes become (100 + 63) /
  // 64 * 64 = 128, and a size of 0 becomes 64.
  state_ = static_cast<uint8_t*>(std::aligned_alloc(64, rounded ? rounded : 64));
  if (!state_) {
    QVRCORE_CHECK_FAILED(kSource, "state");
    return QVR_STATUS_ALLOC_FAILED;
  }
  status = vexasResamplePolyphaseFixedInit_16s(srcRate, dstRate, 2 * history_, 0.95f, 9.0f,
                                               reinterpret_cast<vexasResamplerState_16s*>(state_),
                                               vexaAlgHintAccurate);
  if (status != 0) {
    QVRCORE_LOG(40000, kSource,
                "\nError %d calling vexasResamplePolyphaseFixedInit_16s(src_info.sampleRate, "
                "dst_info.sampleRate, 2*history, 0.95f, 9.0f, state, vexaAlgHintAccurate)",
                status);
    Drop();
    return QVR_STATUS_DEVICE_FAILED;
  }
  blockLength_ = 4096;
  // Both positions are indexes into inBuf_. They start behind the 32 history samples, so the first
  // pass has room for 4096 - 32 = 4064 new frames.
  time_ = history_;
  lastRead_ = history_;
  inBuf_ = vexasMalloc_16s(history_ + 4098);
  // The output size for a full block: from 48000 to 16000 Hz this is 16000 * 4096 / 48000 =
  // 1365.33, so 1367 samples are allocated. A result of 2^29 or more skips the allocation, and the
  // null check below then reports the failure.
  const float outSamples = static_cast<float>(dstRate) * 4096.0f / static_cast<float>(srcRate);
  if (outSamples < static_cast<float>(1 << 29)) {
    outBuf_ = vexasMalloc_16s(static_cast<int32_t>(outSamples) + 2);
  }
  if (!inBuf_ || !outBuf_) {
    QVRCORE_CHECK_FAILED(kSource, "inBuf && outBuf");
    Drop();
    return QVR_STATUS_ALLOC_FAILED;
  }
  // The filter reads the history before any real input exists, so it must be silence and not
  // uninitialised memory.
  vexasZero_16s(inBuf_, history_);
  // Stored last, so a nonzero pair means that the state and both buffers are ready.
  srcRate_ = srcRate;
  dstRate_ = dstRate;
  QVRCORE_LOG(20000, kSource, "Audio resampler initilized in %d Hz -> %d Hz mode", srcRate,
              dstRate);
  return QVR_STATUS_NO_ERROR;
}

qvrStatus AudioConverter::ConvertAudio(QVRAudio* src, const QVRAudio::AudioInfo& dstInfo,
                                       QVRAudio*& dst) {
  if (!src) {
    QVRCORE_CHECK_FAILED(kSource, "src");
    return QVR_STATUS_HANDLE_INVALID;
  }
  QVRAudio::AudioInfo srcInfo = src->QueryInfo();
  if (dstInfo.format != QVRAudio::AUDIO_FORMAT_PCM) {
    QVRCORE_CHECK_FAILED(kSource, "dst_info.format == QVRAudio::AUDIO_FORMAT_PCM");
    return QVR_STATUS_FEATURE_UNSUPPORTED;
  }
  // Every rate and channel count divides below; none can be made from a layout without them.
  if (srcInfo.nchannels < 1 || srcInfo.sampleRate < 1 || dstInfo.nchannels < 1 ||
      dstInfo.sampleRate < 1) {
    QVRCORE_CHECK_FAILED(kSource,
                         "src_info.nchannels > 0 && src_info.sampleRate > 0 && "
                         "dst_info.nchannels > 0 && dst_info.sampleRate > 0");
    return QVR_STATUS_PARAM_UNSUPPORTED;
  }
  if (!session_) {
    QVRCORE_CHECK_FAILED(kSource, "session");
    return QVR_STATUS_HANDLE_INVALID;
  }

  // The channel mask does not matter for mono. This path leaves the resampler and its history
  // untouched.
  if (srcInfo.sampleRate == dstInfo.sampleRate && srcInfo.nchannels == dstInfo.nchannels &&
      (srcInfo.channelMask == dstInfo.channelMask || srcInfo.nchannels == 1)) {
    QVRAudio::AudioInfo info = srcInfo;
    dst = session_->CreateAudio(&info, nullptr);
    if (!dst) {
      QVRCORE_CHECK_FAILED(kSource, "dst");
      return QVR_STATUS_ALLOC_FAILED;
    }
    dst->SetTimeStamp(src->QueryTimeStamp());
    return dst->CopyAudio(src);
  }

  // An unchanged pair keeps the history and so continues the stream; going to another pair and
  // back starts again from silence.
  if (srcInfo.sampleRate != srcRate_ || dstInfo.sampleRate != dstRate_) {
    const qvrStatus status = SetUp(srcInfo.sampleRate, dstInfo.sampleRate);
    if (status < 0) return status;
  }

  // PCM is requested because the mixing and resampling below work on int16_t. Once this succeeds,
  // errors are collected in `result` instead of returned, so that the releases at the end still
  // run.
  QVRAudio::AudioData srcData{};
  qvrStatus status =
      src->AcquireAccess(QVRAudio::ACCESS_READ, QVRAudio::AUDIO_FORMAT_PCM, 0, &srcData);
  if (status < 0) {
    QVRCORE_LOG(40000, kSource,
                "Error %s calling src->AcquireAccess(QVRAudio::ACCESS_READ, "
                "QVRAudio::AUDIO_FORMAT_PCM, &src_data)",
                QVRStatusText(status));
    return status;
  }

  qvrStatus result = QVR_STATUS_NO_ERROR;
  QVRAudio::AudioData dstData{};
  bool dstAcquired = false;
  QVRAudio::AudioInfo dstInfo2 = dstInfo;
  // Sizes count samples across all channels. For 9600 samples of 48000 Hz stereo going to 16000 Hz
  // mono: 1 * 16000 * 9600 / (2 * 48000) = 1600. The products are taken in 64 bits to keep a
  // channel count times a rate from overflowing.
  const double proportional =
      static_cast<double>(static_cast<float>(int64_t{dstInfo.nchannels} * dstInfo.sampleRate) *
                          static_cast<float>(srcData.dataSize) /
                          static_cast<float>(int64_t{srcInfo.nchannels} * srcInfo.sampleRate));
  const int16_t* srcSamples = static_cast<const int16_t*>(srcData.samples);
  // Checked before the cast to int32_t, which is undefined for a value out of range, and it leaves
  // room for the extra history_ samples: the 1600 above become a capacity of 1632.
  if (srcData.dataSize < 0 || !(proportional < INT32_MAX - history_)) {
    QVRCORE_CHECK_FAILED(kSource, "dst_info2.bufferSize fits");
    result = QVR_STATUS_PARAM_UNSUPPORTED;
  } else {
    dstInfo2.bufferSize = static_cast<int32_t>(proportional) + history_;
    dst = session_->CreateAudio(&dstInfo2, nullptr);
    if (!dst) {
      QVRCORE_CHECK_FAILED(kSource, "dst");
      result = QVR_STATUS_ALLOC_FAILED;
    }
  }
  if (result >= 0) {
    status = dst->AcquireAccess(QVRAudio::ACCESS_WRITE, QVRAudio::AUDIO_FORMAT_PCM, 0, &dstData);
    if (status < 0) {
      QVRCORE_LOG(40000, kSource,
                  "Error %s calling dst->AcquireAccess(QVRAudio::ACCESS_WRITE, "
                  "QVRAudio::AUDIO_FORMAT_PCM, &dst_data)",
                  QVRStatusText(status));
      result = status;
    } else {
      // Remembered separately, since `dst` can exist without its access having been granted.
      dstAcquired = true;
      dst->SetTimeStamp(src->QueryTimeStamp());
    }
  }
  if (result >= 0) {
    int16_t* dstSamples = static_cast<int16_t*>(dstData.samples);
    int64_t srcPos = 0;
    uint32_t dstOffset = 0;
    const int32_t srcChannels = srcInfo.nchannels;
    for (;;) {
      // Counts whole frames, so a trailing part of a frame is not read. A pass is also limited to
      // the free part of the block: 4800 frames on a fresh state begin with a pass of 4064.
      const int64_t available = (srcData.dataSize - srcPos) / srcChannels;
      const int32_t frames =
          static_cast<int32_t>(std::min<int64_t>(blockLength_ - lastRead_, available));
      if (frames <= 0) break;
      ConvertChannels(srcSamples + srcPos, &srcInfo, inBuf_ + lastRead_, &monoInfo_,
                      static_cast<unsigned>(frames));
      lastRead_ += frames;
      srcPos += int64_t{frames} * srcChannels;
      int32_t outLen = 0;
      // The length stops history_ samples short of lastRead_, which leaves the filter its
      // look-ahead. With lastRead_ 4096 and time_ 32 it is 4096 - 32 - 32 = 4032. The call moves
      // time_ forward and sets outLen.
      const VexaStatus vs = vexasResamplePolyphaseFixed_16s(
          inBuf_, lastRead_ - history_ - static_cast<int32_t>(time_), outBuf_, 0.98f, &time_,
          &outLen, reinterpret_cast<const vexasResamplerState_16s*>(state_));
      if (vs != 0) {
        QVRCORE_LOG(40000, kSource,
                    "\nError %d calling vexasResamplePolyphaseFixed_16s(inBuf, lastread - history "
                    "- (int)time, outBuf, 0.98f, &time, &outLen, state)",
                    vs);
        result = QVR_STATUS_DEVICE_FAILED;
        break;
      }
      // Checked before writing, and in 64 bits so that a wrapped sum cannot pass as a small one.
      if (uint64_t{dstOffset} + uint64_t(uint32_t(outLen)) * uint32_t(dstInfo.nchannels) >
          static_cast<uint32_t>(dstInfo2.bufferSize)) {
        QVRCORE_CHECK_FAILED(kSource,
                             "dstOffset + (unsigned int)outLen*dst_info.nchannels <= (unsigned "
                             "int)dst_info2.bufferSize");
        result = QVR_STATUS_PARAM_UNSUPPORTED;
        break;
      }
      status = ConvertChannels(outBuf_, &monoInfo_, dstSamples + dstOffset, &dstInfo,
                               static_cast<unsigned>(outLen));
      if (status < 0) {
        result = status;
        break;
      }
      dstOffset += static_cast<uint32_t>(outLen) * static_cast<uint32_t>(dstInfo.nchannels);
      // Moves the unread tail and the history_ samples before it to the front, then shifts both
      // positions by the same distance. If time_ is 4064.5 and lastRead_ 4096, 64 samples move
      // from index 4032, lastRead_ becomes 64 and time_ 32.5; the fraction must survive, or the
      // output would drift.
      const int32_t consumed = static_cast<int32_t>(time_);
      vexasCopy_16s(inBuf_ + consumed - history_, inBuf_, lastRead_ - (consumed - history_));
      lastRead_ += history_ - consumed;
      time_ -= consumed - history_;
    }
    // Reports the written size to the destination through the release below; after an error the
    // record keeps the size it had.
    if (result >= 0) dstData.dataSize = static_cast<int32_t>(dstOffset);
  }
  if (dstAcquired) dst->ReleaseAccess(&dstData);
  src->ReleaseAccess(&srcData);
  return result;
}

qvrStatus CreateAudioConverter(QVRSession* session, QVRSchedulerService*, QVRAccelerator*,
                               QVRSessionService::DLLExportTable*, int, QVRBase** instance) {
  // The converter keeps `session` as a plain pointer, so the session must outlive it. The other
  // arguments are not used.
  if (!instance) return QVR_STATUS_HANDLE_INVALID;
  *instance = new (std::nothrow) AudioConverter(session);
  return *instance ? QVR_STATUS_NO_ERROR : QVR_STATUS_ALLOC_FAILED;
}

}  // namespace qvrcore
