// The capture object and its handler manager over a scripted device list, the create function's
// cases and the session's unblock id.
#include "sdkmodule/qvrcamera_nox_m410/capture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>
#include <vector>

#include "core/qvr_metadata.h"
#include "core/qvr_scheduler.h"
#include "core/qvr_session.h"
#include "core/qvr_status.h"
#include "sdkmodule/qvrcamera_nox_m410/device.h"
#include "sdkmodule/qvrcamera_nox_m410/module.h"
#include "platform/com/objbase.h"
#include "service/common/win32_exception.h"
#include "service/libnox_camera_zanto/camera_factory.h"
#include "tests/service/fake_capture_device.h"

namespace {

// A device list of scripted devices; records the unblock ids and the subscriptions.
class FakePlatform final : public nox::PlatformBase {
 public:
  // The id is recorded before the scripted failure, so a call that throws is logged as well.
  int QueryDeviceNum(int unblock) override {
    unblocks.push_back(unblock);
    if (failCount) throw nox::CameraStatusException("scripted", -201);
    return static_cast<int>(devices.size());
  }
  // An index outside the list makes at() throw std::out_of_range; the capture object has to check
  // the index before it comes here.
  std::shared_ptr<nox::CaptureDeviceBase> GetDevice(unsigned index, int unblock) override {
    unblocks.push_back(unblock);
    return devices.at(index);
  }
  void SubscribeToDeviceListChanged(
      std::shared_ptr<IJv3dDeviceListChangedCallback> callback) override {
    // Throws before anything is stored, so a failed subscription leaves no callback behind in this
    // list.
    if (failSubscribe) throw nox::CameraStatusException("scripted", -201);
    subscribed.push_back(callback);
  }
  // Removes the first entry that is the same object. An unknown callback is ignored and not
  // counted, so unsubscribes tells how many subscriptions really ended.
  void UnsubscribeToDeviceListChanged(
      std::shared_ptr<IJv3dDeviceListChangedCallback> callback) override {
    for (auto it = subscribed.begin(); it != subscribed.end(); ++it) {
      if (*it == callback) {
        subscribed.erase(it);
        ++unsubscribes;
        return;
      }
    }
  }
  std::vector<std::shared_ptr<nox::CaptureDeviceBase>> devices;
  std::vector<std::shared_ptr<IJv3dDeviceListChangedCallback>> subscribed;
  std::vector<int> unblocks;
  bool failCount = false;
  bool failSubscribe = false;
  int unsubscribes = 0;
};

class CountingHandler final : public QVRCapture::Handler {
 public:
  void OnDeviceListChanged() override { ++calls; }
  int calls = 0;
};

class CaptureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(QVRSession_Create(&session_), 0);
    platform_ = std::make_shared<FakePlatform>();
    // The list starts with a single device, which makes index 0 the one valid index in the tests.
    auto device = std::make_shared<tstest::FakeCaptureDevice>();
    device->SetProfiles(false, {nox::ProfileInfo(QVRImage::PIXEL_FORMAT_YUY2,
                                                 QVRCapture::STREAM_TYPE_COLOR, 30, 64, 48)});
    platform_->devices.push_back(device);
  }
  void TearDown() override { session_->Release(); }
  // Creates the capture through the real create function, with a factory that hands out platform_
  // in place of the service client. The caller owns the result and releases it before TearDown
  // releases the session. A failure is only recorded, since GoogleTest's ASSERT macros need a
  // function returning void.
  QVRCapture* Make() {
    QVRBase* instance = nullptr;
    EXPECT_EQ(qvrcamera::CreateInstance(session_, nullptr, QVRCapture::CUID, &instance,
                                        [&](const std::shared_ptr<nox::ICamera>&) {
                                          return std::shared_ptr<nox::PlatformBase>(platform_);
                                        }),
              0);
    return static_cast<QVRCapture*>(instance);
  }
  QVRSession* session_ = nullptr;
  // Shared with the capture, so a test can still read the counters after the capture is gone.
  std::shared_ptr<FakePlatform> platform_;
};

TEST_F(CaptureTest, DeviceQueriesCheckTheirIndex) {
  QVRCapture* capture = Make();
  ASSERT_TRUE(capture);
  EXPECT_EQ(capture->QueryInstance(QVRCapture::CUID + 1), capture);
  EXPECT_EQ(capture->QueryInstance(0x1234), nullptr);
  QVRCapture::DeviceInfo info;
  struct Case {
    int index;
    bool null;
    qvrStatus expected;
  } cases[] = {{-1, false, -3}, {1, false, -3}, {0, true, -2}, {0, false, 0}};
  for (const Case& c : cases) {
    EXPECT_EQ(capture->QueryDeviceInfo(c.index, c.null ? nullptr : &info), c.expected) << c.index;
  }
  // The valid query is the last of the cases, so info holds its answer here.
  EXPECT_EQ(info.model, 0x20000E);
  EXPECT_EQ(capture->QueryDeviceNum(), 1);
  EXPECT_EQ(capture->CreateDevice(1), nullptr);
  EXPECT_EQ(capture->CreateDevice(-1), nullptr);
  platform_->failCount = true;
  // The count has no room for the exception's status and answers a plain -1; the description query
  // on the next line passes -201 through.
  EXPECT_EQ(capture->QueryDeviceNum(), -1);
  EXPECT_EQ(capture->QueryDeviceInfo(0, &info), -201);
  capture->Release();
}

TEST_F(CaptureTest, HandlersSubscribeOnceAndGoWithTheCapture) {
  QVRCapture* capture = Make();
  CountingHandler a, b;
  EXPECT_EQ(capture->SubscribeHandler(&a), 0);
  EXPECT_EQ(capture->SubscribeHandler(&a), -101);
  EXPECT_EQ(capture->SubscribeHandler(nullptr), -101);
  // The repeated and the null handler were refused before they reached the platform, which has
  // seen one subscription.
  ASSERT_EQ(platform_->subscribed.size(), 1u);
  EXPECT_EQ(platform_->subscribed[0]->OnDeviceListChanged(), S_OK);
  EXPECT_EQ(a.calls, 1);
  EXPECT_EQ(capture->UnsubscribeHandler(&a), 0);
  EXPECT_EQ(capture->UnsubscribeHandler(&a), -101);
  platform_->failSubscribe = true;
  EXPECT_EQ(capture->SubscribeHandler(&b), -201);
  platform_->failSubscribe = false;
  // A handler that was removed may come back, and b, whose first attempt failed in the platform,
  // is not remembered as subscribed.
  EXPECT_EQ(capture->SubscribeHandler(&a), 0);
  EXPECT_EQ(capture->SubscribeHandler(&b), 0);
  capture->Release();
  EXPECT_TRUE(platform_->subscribed.empty());
  // One removal was asked for by the test and two came from the capture's release, which ended the
  // subscriptions of a and b.
  EXPECT_EQ(platform_->unsubscribes, 3);
}

TEST_F(CaptureTest, TheUnblockIdComesFromTheSession) {
  auto* metadata = static_cast<QVRMetadata*>(session_->QueryInstance(QVRMetadata::CUID));
  ASSERT_TRUE(metadata);
  EXPECT_EQ(qvrcamera::GetUnblockOEMid(*session_), 0);  // no entry
  int16_t shortValue = 7;
  metadata->AttachBuffer(qvrcamera::kUnblockCamerasMetadataId,
                         reinterpret_cast<unsigned char*>(&shortValue), 2);
  EXPECT_EQ(qvrcamera::GetUnblockOEMid(*session_), 0);  // not 4 bytes
  int32_t value = 0x5E7A9D41;
  // The 2-byte entry is taken out first, so that the id holds just the 4-byte one when it is read
  // again.
  metadata->RemoveEntry(qvrcamera::kUnblockCamerasMetadataId);
  metadata->AttachBuffer(qvrcamera::kUnblockCamerasMetadataId,
                         reinterpret_cast<unsigned char*>(&value), 4);
  EXPECT_EQ(qvrcamera::GetUnblockOEMid(*session_), 0x5E7A9D41);
  QVRCapture* capture = Make();
  capture->QueryDeviceNum();
  ASSERT_FALSE(platform_->unblocks.empty());
  // The id set in the session's metadata arrives unchanged at the platform call made by
  // QueryDeviceNum.
  EXPECT_EQ(platform_->unblocks.back(), 0x5E7A9D41);
  capture->Release();
}

TEST_F(CaptureTest, CreateFunctionCases) {
  // Projections need no service: the platform is never asked for.
  int platforms = 0;
  const qvrcamera::PlatformFactory counting = [&](const std::shared_ptr<nox::ICamera>&) {
    ++platforms;
    return std::shared_ptr<nox::PlatformBase>(platform_);
  };
  for (int cuid : {qvrcamera::kProjectionCuid, qvrcamera::kSerializableCuid}) {
    QVRBase* instance = nullptr;
    ASSERT_EQ(qvrcamera::CreateInstance(session_, nullptr, cuid, &instance, counting), 0);
    ASSERT_TRUE(instance);
    instance->Release();
  }
  EXPECT_EQ(platforms, 0);
  // A failed service creation comes back as its HRESULT, and nothing is kept.
  const qvrcamera::PlatformFactory failing =
      [&](const std::shared_ptr<nox::ICamera>&) -> std::shared_ptr<nox::PlatformBase> {
    throw kolva::win32::Win32Exception("CoCreateInstance", 0x800706BAu);
  };
  // Starts as a non-null marker, so the null seen after the call must have been written by the
  // failing create function.
  QVRBase* instance = reinterpret_cast<QVRBase*>(1);
  EXPECT_EQ(qvrcamera::CreateInstance(session_, nullptr, QVRCapture::CUID, &instance, failing),
            static_cast<qvrStatus>(0x800706BAu));
  EXPECT_EQ(instance, nullptr);
  // An unlisted id gets a capture object too.
  ASSERT_EQ(qvrcamera::CreateInstance(session_, nullptr, 0x1234, &instance, counting), 0);
  EXPECT_EQ(instance->QueryInstance(QVRCapture::CUID), instance);
  instance->Release();
  // The one request is the unlisted id's: the projections asked for none, and the failing case
  // used the other factory.
  EXPECT_EQ(platforms, 1);
}

// A camera binding whose service class nobody registered.
class UnregisteredService final : public zanto::Camera {
 public:
  // Returns a reference, so the id has static storage and outlives the call.
  const GUID& QueryServiceClassId() override { return kNobody; }
  static constexpr GUID kNobody = {
      0x0BADC0DE, 0x1234, 0x4321, {0x80, 0x00, 0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC}};
};

// A failed creation of the service object keeps nothing: the next request tries again (and does
// not get a stale empty client).
TEST_F(CaptureTest, AFailedServiceCreationIsTriedAgain) {
  // Creating a service object needs COM on this thread. S_OK is demanded because S_FALSE would
  // mean it was already set up; the CoUninitialize at the end balances this call.
  ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
  const std::shared_ptr<nox::ICamera> camera = std::make_shared<UnregisteredService>();
  // The second round is the point of the test: had the first failure left a client behind, this
  // request would return it instead of throwing.
  for (int attempt = 0; attempt < 2; ++attempt) {
    try {
      const auto platform = qvrcamera::GetPlatformClientInstance(camera);
      ADD_FAILURE() << "a client without its service: " << platform.get();
    } catch (const kolva::win32::Win32Exception& e) {
      // A failed HRESULT has its top bit set, so it is negative as a signed 32-bit number.
      EXPECT_LT(static_cast<int32_t>(e.Code()), 0) << e.what();
    }
  }
  QVRBase* instance = reinterpret_cast<QVRBase*>(1);
  EXPECT_LT(qvrcamera::CreateInstance(session_, nullptr, QVRCapture::CUID, &instance,
                                      &qvrcamera::GetPlatformClientInstance),
            0);
  EXPECT_EQ(instance, nullptr);
  CoUninitialize();
}

}  // namespace
