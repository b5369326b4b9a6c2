/*
 * Runs a real CaptureDevice, with a real stream-pin manager behind it, over a fake camera wrapper,
 * so the tests can see what reaches the camera and in what order. Clients are admitted through the
 * device with a profile set, which opens streams on the fake; its counters and call list are then
 * compared with what the device was asked to do. The tests cover plain forwarding, tracing, the
 * camera properties saved and restored around a pause, and the teardown when the device goes while
 * clients still hold streams.
 */
#include "service/libnox/capture_device.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "service/common/exceptions.h"
#include "tests/service/capturing_logger.h"
#include "tests/service/libnox/pin_manager_fakes.h"

namespace {

using namespace tstest;

// Stands in for the camera module. Only the pin manager it makes is real; the other answers are
// null, zero, false or empty, so a test can't rely on them.
class FakeFactory : public nox::ICamera {
 public:
  std::unique_ptr<nox::ICameraWrapper> CreateCameraWrapper() override { return nullptr; }
  QVRProjection* CreateProjection(std::shared_ptr<nox::CaptureDeviceBase>, QVRSession*,
                                  int) override {
    return nullptr;
  }
  std::shared_ptr<nox::IHardwareWrapper> AllCamerasExist() override { return nullptr; }
  bool IsCameraDevicePath(std::u16string) override { return false; }
  const GUID& QueryServiceClassId() override { return id_; }
  uint32_t QueryImplementationId() override { return 0; }
  nox::ProfileSets CompleteProfiles(nox::DeviceProfiles) override { return {}; }
  std::unique_ptr<nox::StreamPinManagerBase> CreateStreamPinManager(
      const std::shared_ptr<nox::ICameraWrapper>& camera) override {
    ++managers;
    return std::make_unique<nox::ZantoStreamPinManager>(camera);
  }
  int ReservedQuery() override { return 0; }
  bool SupportsPlatformCamera() override { return false; }
  int managers = 0;

 private:
  GUID id_{};
};

class CaptureDeviceTest : public ::testing::Test {
 protected:
  explicit CaptureDeviceTest(int logLevel = qvrlog::kInfo) : log(logLevel) {}

  // Admits a client through the device and parks the returned stream in the client, so keep the
  // result in a local for as long as the stream should live. A refusal by AddClient leaves here as
  // its exception.
  std::shared_ptr<FakeClient> Admit(ProfileSet set, uint64_t id) {
    auto client = std::make_shared<FakeClient>(*camera, std::move(set), nox::kClientPrioritySdk,
                                               nox::AdaptivenessType::Normal, id);
    client->stream = device->AddClient(client->parameters);
    return client;
  }

  ClockInstall clock;
  // Outlives the pins' and the camera's threads, which log until they end. Traces only where a
  // test asks for them: the pins log every frame at debug level.
  CapturingLogger log;
  std::shared_ptr<FakeWrapper> camera = std::make_shared<FakeWrapper>();
  std::shared_ptr<FakeFactory> factory = std::make_shared<FakeFactory>();
  // Declared last because its initialiser uses the camera and the factory. Members are destroyed
  // in reverse order, so the fixture also lets go of the device first.
  std::shared_ptr<nox::CaptureDevice> device =
      std::make_shared<nox::CaptureDevice>(camera, factory);
};

TEST_F(CaptureDeviceTest, ForwardsToWrapperAndManager) {
  // The device asks for its manager once, during construction, before any client exists.
  EXPECT_EQ(factory->managers, 1);
  EXPECT_EQ(device->Name(), u"Fake camera");
  EXPECT_EQ(device->DeviceModel(), QVRCapture::DEVICE_MODEL_M410);
  EXPECT_EQ(device->QueryProperty(8), 4.0f);
  EXPECT_EQ(device->QueryPropertyAuto(3), std::make_pair(true, 1.5f));
  device->SetProperty(2, 9.5f);
  EXPECT_EQ(camera->lastSet.load(), 9.5f);
  EXPECT_EQ(device->GetSerializedProjectionSize(), 476u);
  EXPECT_EQ(device->GetSerializedProjectionData().size(), 476u);
  EXPECT_TRUE(device->IsStreamProfileSetValid(MakeSet({kColourVga})));
  EXPECT_FALSE(device->IsStreamProfileSetValid(MakeSet({kColourVga}, true)));
  EXPECT_EQ(device->Profiles(false, nox::kClientPrioritySdk).size(), 5u);
  // The manager's refusals pass unchanged.
  try {
    Admit(MakeSet({}), 1);
    // Reached only if the empty profile set was admitted.
    FAIL();
  } catch (const nox::CameraStatusException& e) {
    EXPECT_EQ(e.Status(), -3);
  }
}

TEST_F(CaptureDeviceTest, DeviceInfoIsFixedAtConstruction) {
  EXPECT_EQ(device->GetDeviceInfo().oemID, 42);
  auto a = Admit(MakeSet({kColourVga}), 1);
  EXPECT_EQ(device->GetDeviceInfo().oemID, 42);
  a->stream->Shutdown();
  EXPECT_EQ(device->GetDeviceInfo().oemID, 42);
}

class TracedCaptureDeviceTest : public CaptureDeviceTest {
 protected:
  // The level has to go through the base constructor, since the logger is built there, ahead of
  // the device.
  TracedCaptureDeviceTest() : CaptureDeviceTest(qvrlog::kVerbose) {}
};

TEST_F(TracedCaptureDeviceTest, PlatformCameraCallsReturnTheWrappersStatusUntraced) {
  // Taken after construction, so only records made by the calls below can move the count.
  const size_t mark = log.Records().size();
  _JvPlatformCameraInfo info{};
  EXPECT_EQ(device->QueryPlatformCameraInfo(&info), -1);
  EXPECT_EQ(device->SetPlatformCameraResolution(true, _JvResolution{}), -1);
  EXPECT_EQ(log.Records().size(), mark);  // no pin runs, so nothing else logs
  device->DeviceModel();
  EXPECT_GT(log.Records().size(), mark);  // the traced calls do trace
}

TEST_F(CaptureDeviceTest, PropertiesSavedBeforePauseAndRestoredBeforeResume) {
  auto a = Admit(MakeSet({kColourVga}), 1);
  device->PauseStreams();
  EXPECT_EQ(camera->openStreams.load(), 0);
  device->ResumeStreams();
  EXPECT_EQ(camera->openStreams.load(), 1);
  device->Resumed();
  // The exact list also shows that Resumed adds no second restore. The numbers match the open
  // streams at each point: one while saving, none while restoring.
  EXPECT_EQ(camera->calls, (std::vector<std::string>{"store:1", "restore:0"}));
}

struct PropertyFailure {
  const char* name;
  bool failStore;
  int openAfterPause;
  int openAfterResume;
};

class PropertyFailureTest : public CaptureDeviceTest,
                            public ::testing::WithParamInterface<PropertyFailure> {};

TEST_P(PropertyFailureTest, AFailingSaveOrRestoreLeavesThePinsAsTheyWere) {
  const PropertyFailure& c = GetParam();
  auto a = Admit(MakeSet({kColourVga}), 1);
  camera->failStore = c.failStore;
  // Exactly one of the two steps fails in each row.
  camera->failRestore = !c.failStore;
  if (c.failStore) {
    EXPECT_THROW(device->PauseStreams(), nox::CameraException);
  } else {
    device->PauseStreams();
  }
  EXPECT_EQ(camera->openStreams.load(), c.openAfterPause);
  if (c.failStore) {
    // After the failed save the stream never closed, so resuming must neither throw nor open a
    // second one: the count stays at 1.
    device->ResumeStreams();
  } else {
    EXPECT_THROW(device->ResumeStreams(), nox::CameraException);
  }
  EXPECT_EQ(camera->openStreams.load(), c.openAfterResume);
}

// Store: the pause throws and the count stays 1 throughout. Restore: the pause brings it to 0,
// then the resume throws before reopening, so it stays 0.
INSTANTIATE_TEST_SUITE_P(Cases, PropertyFailureTest,
                         ::testing::Values(PropertyFailure{"Store", true, 1, 1},
                                           PropertyFailure{"Restore", false, 0, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(CaptureDeviceTest, DestroyedWithClientsTearsPinsDownThenTellsEachOnce) {
  auto a = Admit(MakeSet({kColourVga}), 1);
  auto b = Admit(MakeSet({kDepthVga, kIrVga}), 2);
  // Both clients still hold their streams here, so the device's destruction has to end them.
  device.reset();
  for (auto* client : {a.get(), b.get()}) {
    const auto messages = client->Messages();
    // The second client has two profiles but still gets a single message. The assertion stops the
    // test before an empty list is indexed.
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].flag, JV_3D_BUFFER_FLAG_DEVICE_LOST);
    EXPECT_EQ(messages[0].openStreams, 0);
  }
}

}  // namespace
