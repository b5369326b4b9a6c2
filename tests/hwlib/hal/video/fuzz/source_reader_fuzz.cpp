// The raw frames as the source reader callback receives them: any frame size (shorter than the
// camera clock included), any 32-bit clock values in any order, read errors, end-of-stream and
// restarts, on the colour and the depth device. What the stream handler gets must match the frame:
// the whole buffer with the clock from its first four bytes, time stamps that never go back
// within a stream, or an empty sample carrying a failure.
//
// Input: per event one byte (its low bits choose the event, bit 7 the device) and its values.
#include <cstdlib>
#include <cstring>
#include <memory>

#include "hwlib/api/device/camera_object.h"
#include "hwlib/api/device/manager.h"
#include "hwlib/base/owned_ptr.h"
#include "hwlib/hal/video/media_foundation_hal.h"
#include "hwlib/hal/video/mf_capture_device.h"
#include "hwlib/hal/video/source_reader_callback.h"
#include "hwlib/hal/video/stream_sink.h"
#include "hwlib/hal/video/video_context.h"
#include "hwlib/hal/video/video_sample.h"
#include "platform/com/unknwn.h"
#include "platform/mf/mfapi.h"
#include "tests/hwlib/hal/video/doubles/reader_double.h"
#include "tests/hwlib/hal/video/doubles/sink_double.h"
#include "tests/support/fuzz/fuzz_support.h"

using namespace Zanto;

namespace {

// What the last frame handed over should have been.
struct Expected {
  const uint8_t* data = nullptr;
  int64_t size = 0;
  bool delivered = false;
};

class CheckingHandler : public videotest::SinkDouble {
 public:
  void OnColorSample(const VideoSample& s) override {
    Check(0, s.data, s.size, s.timeStamp, s.rawTimeStamp, s.status);
  }
  void OnDepthSample(const VideoSample& s) override {
    Check(1, s.data, s.size, s.timeStamp, s.rawTimeStamp, s.status);
  }

  void Restart(int part) { lastTimeStamp[part] = 0; }

  Expected expected;
  uint64_t lastTimeStamp[2] = {};

 private:
  void Check(int part, unsigned char* data, int64_t size, uint64_t ts, uint64_t raw,
             TZANTO_STATUS status) {
    expected.delivered = true;
    if (data == nullptr) {
      TS_FUZZ_CHECK(size == 0);
      return;
    }
    TS_FUZZ_CHECK(status == zantoSuccess);
    TS_FUZZ_CHECK(size == expected.size && size >= 4);
    TS_FUZZ_CHECK(std::memcmp(data, expected.data, static_cast<size_t>(size)) == 0);
    uint32_t clock = 0;
    std::memcpy(&clock, data, 4);
    TS_FUZZ_CHECK(raw == clock);
    TS_FUZZ_CHECK(ts >= lastTimeStamp[part]);
    lastTimeStamp[part] = ts;
  }
};

// The slot's video side as the stream layer would give it: the checking handler as the sink.
class SinkContext : public VideoContext {
 public:
  explicit SinkContext(StreamSink* sink) : sink_(sink) {}
  StreamSink* GetStreamSink() override { return sink_; }
  TZANTO_STATUS QueryProjectionProperty(Property, float&) override { return zantoNotSupported; }
  TZANTO_STATUS UpdateDepthDelay(int*) override { return zantoSuccess; }

 private:
  StreamSink* sink_;
};

struct Scene {
  Scene() {
    tsfuzz::Environment();
    Manager* manager = Manager::Instance();
    CameraObject* slot = manager->GetCamera(0);
    handler = new CheckingHandler;
    slot->m_streamHandler = MakeOwned<StreamSink>(handler);
    video = std::make_unique<SinkContext>(handler);
    hal = std::make_unique<MediaFoundationHal>(&slot->m_seams, video.get(), 0);
    reader = new videotest::ReaderDouble;
    const char16_t* names[2] = {u"Cam RGB", u"Cam DPT"};
    for (int part = 0; part < 2; ++part) {
      devices[part] = std::make_unique<MFDevice>(hal.get());
      DeviceInfo info{};
      std::memcpy(info.FriendlyName, names[part], 8 * sizeof(char16_t));
      devices[part]->SetDeviceInfo(info);
      devices[part]->AttachReaderForTesting(reader);
      devices[part]->callback()->BindStreamSink(handler);  // what starting a stream does
    }
  }
  // The hardware layer's threads end before the library's own statics go at exit.
  ~Scene() {
    for (auto& device : devices) {
      device->destroyDevice();
      device.reset();
    }
    hal.reset();
    reader->Release();
    Manager::Instance()->GetCamera(0)->m_streamHandler.reset();
  }

  CheckingHandler* handler;  // owned by the camera slot
  std::unique_ptr<SinkContext> video;
  std::unique_ptr<MediaFoundationHal> hal;
  videotest::ReaderDouble* reader;  // one reference kept for the process
  std::unique_ptr<MFDevice> devices[2];
};

Scene* theScene = nullptr;

IMFSample* MakeSample(std::span<const uint8_t> bytes) {
  IMFMediaBuffer* buffer = nullptr;
  MFCreateMemoryBuffer(static_cast<DWORD>(bytes.size()), &buffer);
  BYTE* data = nullptr;
  buffer->Lock(&data, nullptr, nullptr);
  if (!bytes.empty()) std::memcpy(data, bytes.data(), bytes.size());
  buffer->Unlock();
  buffer->SetCurrentLength(static_cast<DWORD>(bytes.size()));
  IMFSample* sample = nullptr;
  MFCreateSample(&sample);
  sample->AddBuffer(buffer);
  buffer->Release();
  return sample;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Scene* const scene = [] {
    auto* made = new Scene;
    std::atexit([] { delete theScene; });
    return theScene = made;
  }();
  CheckingHandler& handler = *scene->handler;
  tsfuzz::FuzzInput input(data, size);
  for (int part = 0; part < 2; ++part) {
    scene->devices[part]->callback()->ResetTimeStamps();
    handler.Restart(part);
  }
  for (int i = 0; i < 256 && !input.empty(); ++i) {
    const uint8_t event = input.U8();
    const int part = event >> 7;
    MFDevice::SourceReaderCallback* callback = scene->devices[part]->callback();
    scene->reader->readResult = (event & 0x40) ? E_FAIL : S_OK;
    handler.expected = Expected{};
    switch (event & 3) {
      case 0: {
        const auto bytes = input.Block(1 << 16);
        IMFSample* sample = MakeSample(bytes);
        handler.expected.data = bytes.data();
        handler.expected.size = static_cast<int64_t>(bytes.size());
        const DWORD flags = (event & 0x20) ? MF_SOURCE_READERF_ENDOFSTREAM : 0;
        callback->OnReadSample(S_OK, 0, flags, 0, sample);
        sample->Release();
        // Handed on exactly when the next one could be asked for and the sample held bytes (an
        // empty buffer has no data to lock and is not a frame).
        if (flags != 0 || (event & 0x40))
          TS_FUZZ_CHECK(!handler.expected.delivered);
        else if (!bytes.empty())
          TS_FUZZ_CHECK(handler.expected.delivered);
        break;
      }
      case 1:
        callback->OnReadSample(static_cast<HRESULT>(input.U32()), 0, MF_SOURCE_READERF_ERROR, 0,
                               nullptr);
        break;
      case 2: {
        const DWORD flags = input.U8();
        callback->OnReadSample(S_OK, 0, flags, 0, nullptr);
        if (flags != MF_SOURCE_READERF_ERROR) TS_FUZZ_CHECK(!handler.expected.delivered);
        break;
      }
      default:
        callback->ResetTimeStamps();
        handler.Restart(part);
        break;
    }
  }
  return 0;
}
