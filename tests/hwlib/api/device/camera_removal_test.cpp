// A camera slot removed while its depth stream runs: the slot table is changed under its lock
// while other threads look slots up, and the slot's hardware layer stops handing frames on before
// the slot's stream handler goes.
#include <atomic>
#include <memory>
#include <thread>

#include "hwlib/api/device/camera_object.h"
#include "hwlib/api/device/manager.h"
#include "hwlib/hal/utility/composite_hal.h"
#include "tests/hwlib/hal/video/video_fixture.h"

namespace {

using namespace Zanto;

// Counts frames into a record that outlives it, and whether any came after it was destroyed.
struct SinkRecord {
  std::atomic<int> frames{0};
  std::atomic<bool> destroyed{false};
  std::atomic<int> framesAfterDestruction{0};
};

class RecordingSink : public videotest::FakeStreamHandler {
 public:
  explicit RecordingSink(std::shared_ptr<SinkRecord> record) : record_(std::move(record)) {}
  ~RecordingSink() override { record_->destroyed = true; }
  void OnDepthSample(const VideoSample&) override {
    if (record_->destroyed) ++record_->framesAfterDestruction;
    ++record_->frames;
  }

 private:
  std::shared_ptr<SinkRecord> record_;
};

class CameraRemovalTest : public videotest::VideoFixture {
 protected:
  void SetUp() override {
    VideoFixture::SetUp();
    Manager::SetHalFactory(&MakeCompositeZANTOHal);
  }
  void TearDown() override {
    Manager::SetHalFactory(nullptr);
    VideoFixture::TearDown();
  }
};

TEST_F(CameraRemovalTest, ASlotRemovedWhileFramesFlowHandsNothingOnAfterItsStreamHandlerWent) {
  constexpr int kIndex = 1;
  auto record = std::make_shared<SinkRecord>();
  {
    auto placed = std::make_unique<CameraObject>(slot->m_deviceDetails.get());
    CameraObject* camera = placed.get();
    manager->PlaceCamera(kIndex, std::move(placed));
    camera->m_streamHandler = MakeOwned<StreamSink>(new RecordingSink(record));
    camera->m_hal = manager->CreateHal(*camera);
    MediaFoundationHal* mf = camera->m_hal->GetMediaFoundationHal();
    ASSERT_EQ(zantoSuccess, mf->InitCamera(StreamType_Depth));
    ASSERT_EQ(zantoSuccess, mf->SetDepthStream(HW_Z, Res_640x480, 60));
    ASSERT_EQ(zantoSuccess, mf->ActivateCurrentHwDepthConfiguration());
    ASSERT_EQ(zantoSuccess, mf->StartDepthStream());
  }
  ASSERT_TRUE(videotest::Eventually([&] { return record->frames.load() >= 3; }));

  std::atomic<bool> stop{false};
  std::thread lookups([&] {
    while (!stop) {
      manager->GetCamera(kIndex);
      manager->GetCameraHal(kIndex);
      manager->GetCameraMutex(0);
    }
  });
  manager->PlaceCamera(kIndex, nullptr);  // the slot, its layers and its stream handler go
  stop = true;
  lookups.join();

  EXPECT_EQ(nullptr, manager->GetCamera(kIndex));
  EXPECT_TRUE(record->destroyed);
  EXPECT_EQ(0, record->framesAfterDestruction.load());
}

}  // namespace
