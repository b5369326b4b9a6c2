// Client threads call the device object while the capture device pushes frames and streaming
// updates and then goes: every call answers S_OK or, once the device is gone, 0x80000037, and
// nothing is left held. Meant for ThreadSanitizer.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "service/com/jv3d_device.h"
#include "tests/service/capturing_logger.h"
#include "tests/service/com/com_fakes.h"
#include "tests/service/fake_capture_device.h"
#include "tests/support/event_recorder.h"

namespace {

// Races four client threads and a pusher thread against the removal of the capture device. The
// clients add, subscribe, query and release in a loop, and a shared call counter tells the main
// thread when to drop its reference. Failures are only counted while the threads run; the
// reference counts are checked once all threads have ended and the device object is released.
constexpr HRESULT kGone = static_cast<HRESULT>(0x80000037);

bool Acceptable(HRESULT hr) { return hr == S_OK || hr == kGone; }

TEST(ObjectsThreads, ClientsCallWhileTheDevicePushesAndGoes) {
  tstest::CapturingLogger logger(qvrlog::kError);
  auto fake = std::make_shared<tstest::FakeCaptureDevice>();
  fake->SetProfiles(false, {nox::ProfileInfo(QVRImage::PIXEL_FORMAT_YUY2,
                                             QVRCapture::STREAM_TYPE_COLOR, 30, 64, 48)});
  CJv3dDevice* device = new CJv3dDevice(fake);
  comtest::BufferCb bufferCb;
  comtest::StatusCb statusCb;
  std::atomic<int> bad{0};
  std::atomic<bool> stop{false};
  std::atomic<int> calls{0};

  // Holds the device weakly, so the pusher does not keep it alive. The strong reference taken in
  // the loop lasts one round, and after the device has gone the lock fails and the thread ends.
  std::thread pusher([&, device = std::weak_ptr<tstest::FakeCaptureDevice>(fake)] {
    const std::vector<tstest::FramePlane> planes = {
        {QVRCapture::STREAM_TYPE_COLOR, QVRImage::PIXEL_FORMAT_YUY2, 64, 48, 2, 1}};
    uint32_t n = 0;
    while (!stop) {
      auto held = device.lock();
      if (!held) break;
      held->PushFrame(planes, ++n);
      held->PushFlag(JV_3D_BUFFER_FLAG_CALIB_UPDATE);
      nox::ClientsNotification::DeviceStreamingInfo info{};
      info.numOfStreams = 1;
      info.streams[0] = {1, static_cast<int32_t>(n % 3), 0};
      held->PushStreamingInfo(info);
    }
  });

  std::vector<std::thread> clients;
  for (int t = 0; t < 4; ++t) {
    clients.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i) {
        comtest::Variant set;
        comtest::FillProfileSet(&set.v, {comtest::ColourProfile()});
        IJv3dActiveStream* stream = nullptr;
        HRESULT hr = device->AddClient(t, 0, 0, set.v, &bufferCb, 1, &stream);
        if (!Acceptable(hr)) ++bad;
        IJv3dClientStreamingUpdatesSubscription* subscription = nullptr;
        if (!Acceptable(device->SubscribeClientStreamingUpdate(&statusCb, &subscription))) ++bad;
        FLOAT value = 0;
        if (!Acceptable(device->QueryProperty(1, &value))) ++bad;
        ++calls;
        IJv3dDataEnum* profiles = nullptr;
        if (!Acceptable(device->GetDataEnum(0, 1, &profiles))) ++bad;
        if (profiles) profiles->Release();
        if (subscription) subscription->Release();
        if (stream) {
          // Odd rounds shut the stream down before releasing it and even rounds only release it,
          // so both ways of ending a stream meet the pushes.
          if (i % 2 && stream->Shutdown() != S_OK) ++bad;
          stream->Release();
        }
      }
    });
  }
  // The camera goes while the clients call.
  EXPECT_TRUE(tstest::Eventually([&] { return calls.load() >= 40; }, 10000));
  fake.reset();
  for (auto& c : clients) c.join();
  stop = true;
  pusher.join();
  // Released only after the joins, since the threads use this raw pointer without a reference of
  // their own.
  device->Release();
  EXPECT_EQ(bad, 0);
  // One is the count the callback object starts with, so any stream or subscription that kept a
  // reference shows here.
  EXPECT_EQ(bufferCb.refs, 1u);
  EXPECT_EQ(statusCb.refs, 1u);
}

}  // namespace
