// What the allocator's and audio tests share: a session that makes its images and audio objects
// with the core's allocator, and little helpers for audio objects.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "core/accel/allocator.h"
#include "core/qvr_audio.h"
#include "core/qvr_session.h"
#include "core/qvr_status.h"

namespace acceltest {

// Only what images, audio objects and the pool ask of a session.
class AllocatorSession : public QVRBaseImpl<QVRSession> {
 public:
  // allocator_ is declared last, so the counters and refusal switches already hold their initial
  // values when it is built, and it is destroyed before them.
  AllocatorSession() : allocator_(this) {}
  // The session lives on the stack or inside a test fixture, so releasing it must not delete it.
  void Release() override {}
  ImplVersion QueryVersion() override { return {}; }
  qvrStatus QueryImpl(ImplDesc*, int, ImplDesc*) override { return QVR_STATUS_ITEM_UNAVAILABLE; }
  qvrStatus CreateImpl(ImplDesc*, int, int, void**) override {
    return QVR_STATUS_FEATURE_UNSUPPORTED;
  }
  qvrStatus QueryModuleDesc(QVRBase*, ImplDesc*) override { return QVR_STATUS_ITEM_UNAVAILABLE; }
  QVRImage* CreateImage(QVRImage::ImageInfo* info, QVRImage::ImageData* data) override {
    // Counted before the refusal check, so a refused request raises the count too.
    ++imagesMade;
    if (refuseImages) return nullptr;
    QVRImage* image = nullptr;
    // The status is dropped. A failed call that leaves image alone comes back as null, so callers
    // test the pointer.
    allocator_.CreateImage(info, 0, data, &image);
    return image;
  }
  QVRAudio* CreateAudio(QVRAudio::AudioInfo* info, QVRAudio::AudioData* data) override {
    ++audioMade;
    if (refuseAudio) return nullptr;
    QVRAudio* audio = nullptr;
    allocator_.CreateAudio(info, 0, data, &audio);
    return audio;
  }
  qvrStatus LoadImplFromFile(const char16_t*) override { return QVR_STATUS_FEATURE_UNSUPPORTED; }
  qvrStatus UnloadImplFromFile(const char16_t*) override { return QVR_STATUS_FEATURE_UNSUPPORTED; }
  qvrStatus SetCoordinateSystem(CoordinateSystem) override { return 0; }
  CoordinateSystem QueryCoordinateSystem() override { return CoordinateSystem{}; }

  qvrcore::AllocatorImpl& allocator() { return allocator_; }
  int imagesMade = 0;
  int audioMade = 0;
  bool refuseImages = false;
  bool refuseAudio = false;

 private:
  qvrcore::AllocatorImpl allocator_;
};

inline QVRAudio::AudioInfo AudioInfoOf(int32_t samples, QVRAudio::AudioFormat format, int32_t rate,
                                       int32_t channels, int32_t mask = 0) {
  QVRAudio::AudioInfo info{};
  // Value-initialised so that fields not set below are zero.
  info.bufferSize = samples;
  info.format = format;
  info.sampleRate = rate;
  info.nchannels = channels;
  info.channelMask = mask;
  return info;
}

// Writes `samples` into the object as its own format; the status of the write's release.
inline qvrStatus WritePcm(QVRAudio* audio, const std::vector<int16_t>& samples) {
  QVRAudio::AudioData data{};
  const qvrStatus status =
      audio->AcquireAccess(QVRAudio::ACCESS_WRITE, QVRAudio::AUDIO_FORMAT_PCM, 0, &data);
  if (status < 0) return status;
  auto* out = static_cast<int16_t*>(data.samples);
  // There is no bounds check here: the caller keeps samples.size() within the bufferSize the
  // object was created with.
  for (size_t i = 0; i < samples.size(); ++i) out[i] = samples[i];
  // On release the object takes its new sample count from this field, in samples and not bytes:
  // four int16_t values report 4, not 8.
  data.dataSize = static_cast<int32_t>(samples.size());
  return audio->ReleaseAccess(&data);
}

inline std::vector<int16_t> ReadPcm(QVRAudio* audio) {
  QVRAudio::AudioData data{};
  // A refused access gives an empty vector, which looks the same as an object holding no samples,
  // so tests compare sizes or contents.
  if (audio->AcquireAccess(QVRAudio::ACCESS_READ, QVRAudio::AUDIO_FORMAT_PCM, 0, &data) < 0) {
    return {};
  }
  const auto* in = static_cast<const int16_t*>(data.samples);
  // The samples are copied out before the release, because ReleaseAccess ends the right to read
  // them and clears the pointer in the record.
  std::vector<int16_t> out(in, in + data.dataSize);
  audio->ReleaseAccess(&data);
  return out;
}

}  // namespace acceltest
