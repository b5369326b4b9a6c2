// Audio descriptions and records of any value through the allocator's audio objects: creation
// (allocated or over the caller's samples), accesses of any mode and format, writers reporting
// any count, copies and the converter. Whatever they are, each call answers with a status, no
// access is left behind and the objects end with one reference.
#include <vector>

#include "core/accel/multi_audio.h"
#include "core/audio/audio_converter.h"
#include "tests/core/accel/accel_fixtures.h"
#include "tests/support/fuzz/fuzz_support.h"

namespace {

QVRAudio::AudioFormat PickFormat(tsfuzz::FuzzInput& in) {
  switch (in.U8() % 4) {
    case 0:
      return QVRAudio::AUDIO_FORMAT_PCM;
    case 1:
      return QVRAudio::AUDIO_FORMAT_FLOAT;
    case 2:
      return static_cast<QVRAudio::AudioFormat>(0);
    default:
      return static_cast<QVRAudio::AudioFormat>(in.U32());
  }
}

QVRAudio::AudioInfo PickInfo(tsfuzz::FuzzInput& in) {
  QVRAudio::AudioInfo info{};
  // Small capacities mostly; any value now and then.
  info.bufferSize = in.Bool() ? static_cast<int32_t>(in.U32()) : in.U8() * 4;
  info.format = PickFormat(in);
  // Rates from a small set (0 and negative included): a coprime pair of large rates sizes a
  // filter bank of up to 2 GB, which is the resampler's business, not the records'.
  static constexpr int32_t kRates[] = {0, -8000, 8000, 16000, 22050, 44100, 48000, 96000};
  info.sampleRate = kRates[in.U8() % 8];
  info.nchannels = in.Bool() ? static_cast<int32_t>(in.U32()) : in.U8() % 4;
  info.channelMask = static_cast<int32_t>(in.U8());
  return info;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  tsfuzz::Environment();
  tsfuzz::FuzzInput in(data, size);
  acceltest::AllocatorSession session;
  qvrcore::AudioConverter converter(&session);
  std::vector<QVRAudio*> objects;
  // Caller samples: as many bytes as the description claims, when that is small.
  std::vector<std::vector<uint8_t>> callerSamples;
  for (int step = 0; step < 32 && !in.empty(); ++step) {
    QVRAudio* target = objects.empty() ? nullptr : objects[in.U8() % objects.size()];
    switch (in.U8() % 6) {
      case 0: {
        QVRAudio::AudioInfo info = PickInfo(in);
        QVRAudio::AudioData record{};
        QVRAudio::AudioData* given = nullptr;
        if (in.Bool()) {
          record.format = PickFormat(in);
          record.dataSize = static_cast<int32_t>(in.U16()) - 100;
          const int64_t bytes = int64_t{info.bufferSize} * 4;
          if (bytes >= 0 && bytes <= 65536) {
            callerSamples.emplace_back(static_cast<size_t>(bytes) + 4, 0x11);
            record.samples = callerSamples.back().data();
            // A fair caller's count is within its capacity.
            if (record.dataSize > info.bufferSize) record.dataSize = info.bufferSize;
            given = &record;
          }
        }
        QVRAudio* audio = nullptr;
        if (session.allocator().CreateAudio(&info, static_cast<int32_t>(in.U8()), given, &audio) >=
                0 &&
            audio) {
          objects.push_back(audio);
        }
        break;
      }
      case 1: {  // an access with any mode and format; a writer reports any count
        if (!target) break;
        QVRAudio::AudioData record{};
        const auto mode = static_cast<QVRAudio::Access>(static_cast<int8_t>(in.U8()));
        if (target->AcquireAccess(mode, PickFormat(in), 0, &record) >= 0) {
          if ((mode & 2) && record.samples && in.Bool()) {
            record.dataSize = static_cast<int32_t>(in.U32());
          }
          target->ReleaseAccess(&record);
        }
        break;
      }
      case 2: {
        if (!target || objects.size() < 2) break;
        target->CopyAudio(objects[in.U8() % objects.size()]);
        break;
      }
      case 3: {
        if (!target) break;
        QVRAudio::AudioInfo wanted = PickInfo(in);
        QVRAudio* dst = nullptr;
        converter.ConvertAudio(target, wanted, dst);
        if (dst) objects.push_back(dst);
        break;
      }
      case 4: {
        if (!target) break;
        QVRAudio::AudioData stray{};
        target->ReleaseAccess(&stray);  // never handed out
        static_cast<qvrcore::MultiAudio*>(target)->InvalidateData();
        break;
      }
      default: {
        if (!target) break;
        QVRAudio::AudioInfo info = PickInfo(in);
        auto* service = static_cast<QVRAudioService*>(target->QueryInstance(QVRAudioService::CUID));
        if (service) service->ReInit(0, &info, nullptr, 0);
        break;
      }
    }
  }
  for (QVRAudio* audio : objects) {
    if (static_cast<qvrcore::MultiAudio*>(audio)->QueryRefCount() != 1) __builtin_trap();
    audio->Release();
  }
  return 0;
}
