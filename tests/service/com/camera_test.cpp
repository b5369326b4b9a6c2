// The camera object over a device registry of scripted capture devices: counting and indexing
// with and without the hidden OEM's unblock id, device objects, device-list subscriptions, the
// unwired registry, and the unblock id kept out of every log line.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "service/com/camera_platform.h"
#include "service/host/platform.h"
#include "service/com/jv3d_camera.h"
#include "tests/service/capturing_logger.h"
#include "tests/service/com/com_fakes.h"
#include "tests/service/fake_capture_device.h"

namespace {

using Registry = nox::DeviceRegistry<tstest::FakeCaptureDevice>;

// Tests the camera object, which clients use to count cameras, open one by index and subscribe to
// changes of the device list. SetUp points the process-wide platform at this fixture's registry
// before it creates the camera object; AddCamera then fills the registry with scripted devices,
// and the calls under test read it. TearDown releases the camera object, empties the registry and
// clears the platform pointer, so that no pointer to a destroyed registry is left for the next
// test. The logger captures from verbose level up, because some tests search the traces.
class CameraTest : public testing::Test {
 protected:
  void SetUp() override {
    nox::com::SetCameraPlatform(&registry_);
    ASSERT_EQ(ATL::CComObject<CJv3dCameraObject>::CreateInstance(&camera_), S_OK);
    camera_->AddRef();  // made with a count of 0
  }
  void TearDown() override {
    camera_->Release();
    registry_.RemoveAllDevices();
    nox::com::SetCameraPlatform(nullptr);
  }
  std::shared_ptr<tstest::FakeCaptureDevice> AddCamera(int32_t oem, const char16_t* serial) {
    auto device = std::make_shared<tstest::FakeCaptureDevice>();
    _DeviceBaseInfo info = device->GetDeviceInfo();
    // The serial and its terminator must fit in the record's array; nothing here checks the
    // length.
    std::u16string text(serial);
    std::copy(text.begin(), text.end(), info.serial);
    info.serial[text.size()] = 0;
    info.oemID = oem;
    // The record is stored before the device joins the registry, so the OEM id is in place when
    // the registry first sees the camera.
    device->SetDeviceInfo(info);
    registry_.AddDevice(device);
    return device;
  }
  // Returns the serial of the camera at an index, or an empty string when no object came back. The
  // HRESULT goes out through hr, so the caller can tell a failure from an empty serial.
  std::u16string SerialAt(ULONG index, INT unblock, HRESULT* hr) {
    IJv3dDevice* device = nullptr;
    *hr = camera_->GetDevice(index, unblock, &device);
    if (!device) return u"";
    _DeviceBaseInfo info{};
    device->GetDeviceInfo(&info);
    device->Release();
    return info.serial;
  }

  // Declared before the registry and therefore destroyed after it, so it still captures while the
  // registry is torn down.
  tstest::CapturingLogger logger_{qvrlog::kVerbose};
  Registry registry_;
  ATL::CComObject<CJv3dCameraObject>* camera_ = nullptr;
};

TEST_F(CameraTest, HiddenOemCamerasOnlyForItsUnblockIdAndIndicesSkipThem) {
  AddCamera(1, u"A");
  AddCamera(nox::kRestrictedOemId, u"H");
  AddCamera(2, u"B");
  struct Row {
    INT unblock;
    int count;
    std::vector<std::u16string> serials;
  };
  // Only the exact id reveals the hidden camera: 0, -1 and the id plus one all give the shorter
  // list. Without it, index 1 is B; with it, H takes index 1 and B moves to 2.
  for (const Row& row : {Row{0, 2, {u"A", u"B"}}, Row{-1, 2, {u"A", u"B"}},
                         Row{nox::kRestrictedOemId + 1, 2, {u"A", u"B"}},
                         Row{nox::kRestrictedOemId, 3, {u"A", u"H", u"B"}}}) {
    INT n = -1;
    ASSERT_EQ(camera_->QueryDeviceNum(row.unblock, &n), S_OK);
    EXPECT_EQ(n, row.count);
    HRESULT hr = E_UNEXPECTED;
    for (size_t i = 0; i < row.serials.size(); ++i) {
      EXPECT_EQ(SerialAt(static_cast<ULONG>(i), row.unblock, &hr), row.serials[i]);
      EXPECT_EQ(hr, S_OK);
    }
    // The count itself is the first index out of range. The pointer starts as a dummy value, so
    // the null expected afterwards must have been written by GetDevice.
    IJv3dDevice* beyond = reinterpret_cast<IJv3dDevice*>(0x9);
    EXPECT_EQ(camera_->GetDevice(static_cast<ULONG>(row.count), row.unblock, &beyond), E_FAIL);
    EXPECT_EQ(beyond, nullptr);
  }
}

TEST_F(CameraTest, TheUnblockIdIsInNoLogLine) {
  AddCamera(nox::kRestrictedOemId, u"H");
  INT n = 0;
  ASSERT_EQ(camera_->QueryDeviceNum(nox::kRestrictedOemId, &n), S_OK);
  IJv3dDevice* device = nullptr;
  ASSERT_EQ(camera_->GetDevice(0, nox::kRestrictedOemId, &device), S_OK);
  device->Release();
  // The failing calls are included because their log lines could carry the id as well.
  EXPECT_EQ(camera_->GetDevice(5, nox::kRestrictedOemId, &device), E_FAIL);
  EXPECT_EQ(camera_->QueryDeviceNum(nox::kRestrictedOemId, nullptr), E_POINTER);
  char hex[16], HEX[16], dec[16];
  // The id is searched for in lower-case hex, upper-case hex and decimal.
  std::snprintf(hex, sizeof hex, "%x", static_cast<unsigned>(nox::kRestrictedOemId));
  std::snprintf(HEX, sizeof HEX, "%X", static_cast<unsigned>(nox::kRestrictedOemId));
  std::snprintf(dec, sizeof dec, "%d", nox::kRestrictedOemId);
  const auto records = logger_.Records();
  // Without this the loop would pass on an empty log.
  EXPECT_FALSE(records.empty());
  for (const auto& r : records) {
    for (const char* value : {hex, HEX, dec}) {
      EXPECT_EQ(r.message.find(value), std::string::npos) << r.message;
      EXPECT_EQ(r.function.find(value), std::string::npos) << r.function;
    }
  }
}

TEST_F(CameraTest, NoCamerasIsZeroAndEveryGetDeviceMakesANewObject) {
  INT n = -1;
  ASSERT_EQ(camera_->QueryDeviceNum(0, &n), S_OK);
  EXPECT_EQ(n, 0);
  auto fake = AddCamera(0, u"A");
  IJv3dDevice* first = nullptr;
  IJv3dDevice* second = nullptr;
  ASSERT_EQ(camera_->GetDevice(0, 0, &first), S_OK);
  ASSERT_EQ(camera_->GetDevice(0, 0, &second), S_OK);
  EXPECT_NE(first, second);
  EXPECT_EQ(first->SetProperty(3, 1.0f), S_OK);
  EXPECT_EQ(second->SetProperty(3, 2.0f), S_OK);
  // Both objects lead to the same capture device, so it has seen two calls.
  EXPECT_EQ(fake->Calls(tstest::DeviceOp::SetProperty), 2);
  // The objects outlive the camera object and the registry's hold on the camera, not the
  // camera itself.
  registry_.RemoveAllDevices();
  // Drops the last strong reference. The device objects hold the camera weakly, so the next call
  // gives the guard's HRESULT for an expired pointer.
  fake.reset();
  EXPECT_EQ(first->SetProperty(3, 1.0f), static_cast<HRESULT>(0x80000037));
  EXPECT_EQ(first->Release(), 0u);
  EXPECT_EQ(second->Release(), 0u);
}

struct NullCase {
  const char* name;
  // Makes one camera call with a null pointer argument and returns its HRESULT.
  std::function<HRESULT(IJv3dCamera*)> call;
};

class CameraNullPointers : public CameraTest, public testing::WithParamInterface<NullCase> {};

// Records at other levels are skipped because the calls are also traced; exactly one error record
// may appear.
TEST_P(CameraNullPointers, AreEPointerWithNullPointerAtErrorLevel) {
  EXPECT_EQ(GetParam().call(camera_), E_POINTER);
  int errors = 0;
  for (const auto& r : logger_.Records()) {
    if (r.level != qvrlog::kError) continue;
    ++errors;
    EXPECT_EQ(r.message, "NULL pointer");
    EXPECT_EQ(r.file, "Jv3dCamera");
  }
  EXPECT_EQ(errors, 1);
}

INSTANTIATE_TEST_SUITE_P(
    Methods, CameraNullPointers,
    testing::Values(
        NullCase{"QueryDeviceNum", [](IJv3dCamera* c) { return c->QueryDeviceNum(0, nullptr); }},
        NullCase{"GetDevice", [](IJv3dCamera* c) { return c->GetDevice(0, 0, nullptr); }},
        NullCase{"Subscribe",
                 [](IJv3dCamera* c) { return c->SubscribeToDeviceListChanged(nullptr); }},
        NullCase{"Unsubscribe",
                 [](IJv3dCamera* c) { return c->UnsubscribeToDeviceListChanged(nullptr); }}),
    [](const testing::TestParamInfo<NullCase>& info) { return std::string(info.param.name); });

TEST_F(CameraTest, SubscriptionsHoldOneReferenceAndOutliveTheCameraObject) {
  comtest::ListCb cb;
  ASSERT_EQ(camera_->SubscribeToDeviceListChanged(&cb), S_OK);
  EXPECT_EQ(cb.refs, 2u);
  // Subscribing the same callback twice is refused, and the refusal must not take a second
  // reference.
  EXPECT_EQ(camera_->SubscribeToDeviceListChanged(&cb), E_FAIL);
  EXPECT_EQ(cb.refs, 2u);
  comtest::ListCb stranger;
  EXPECT_EQ(camera_->UnsubscribeToDeviceListChanged(&stranger), E_FAIL);
  EXPECT_EQ(stranger.refs, 1u);

  // The subscription has to survive this release: the new camera object below neither subscribed
  // nor knew the callback, yet it can unsubscribe it.
  camera_->Release();
  ASSERT_EQ(ATL::CComObject<CJv3dCameraObject>::CreateInstance(&camera_), S_OK);
  camera_->AddRef();
  AddCamera(0, u"A");
  EXPECT_EQ(cb.calls, 1);
  ASSERT_EQ(camera_->UnsubscribeToDeviceListChanged(&cb), S_OK);
  EXPECT_EQ(cb.refs, 1u);
  AddCamera(0, u"B");
  // The second camera arrives after the unsubscribe, so the count stays at 1.
  EXPECT_EQ(cb.calls, 1);
}

TEST_F(CameraTest, AnUnwiredRegistryFailsEveryCall) {
  nox::com::SetCameraPlatform(nullptr);
  INT n = 7;
  EXPECT_EQ(camera_->QueryDeviceNum(0, &n), E_FAIL);
  // On failure the count is left as the caller had it, while GetDevice below clears its output
  // pointer.
  EXPECT_EQ(n, 7);
  IJv3dDevice* device = reinterpret_cast<IJv3dDevice*>(0x3);
  EXPECT_EQ(camera_->GetDevice(0, 0, &device), E_FAIL);
  EXPECT_EQ(device, nullptr);
  comtest::ListCb cb;
  EXPECT_EQ(camera_->SubscribeToDeviceListChanged(&cb), E_FAIL);
  EXPECT_EQ(cb.refs, 1u);
}

// The object's construction, its final construction and release, and its calls are traced under
// the signature texts the log's readers know them by.
TEST_F(CameraTest, ScopeTracesCarryTheirSignatureTexts) {
  ATL::CComObject<CJv3dCameraObject>* other = nullptr;
  ASSERT_EQ(ATL::CComObject<CJv3dCameraObject>::CreateInstance(&other), S_OK);
  // CreateInstance leaves the count at 0, so this reference is the only one and the Release below
  // destroys the object, which produces the FinalRelease trace.
  other->AddRef();
  INT count = -1;
  EXPECT_EQ(other->QueryDeviceNum(0, &count), S_OK);
  other->Release();
  std::vector<std::string> traced;
  for (const auto& r : logger_.Records()) {
    if (r.level == qvrlog::kVerbose) traced.push_back(r.message);
  }
  for (const char* text :
       {"CJv3dCamera<&CLSID_Jv3dCamera, &__uuidof(IJv3dCamera)>::CJv3dCamera<>()",
        "long CJv3dCamera<&CLSID_Jv3dCamera, &__uuidof(IJv3dCamera)>::FinalConstruct<>()",
        "long __stdcall CJv3dCameraBase::QueryDeviceNum(int, int *)",
        "void CJv3dCamera<&CLSID_Jv3dCamera, &__uuidof(IJv3dCamera)>::FinalRelease<>()"}) {
    // Only presence is checked, so other traces may come between these and their order is free.
    EXPECT_NE(std::find(traced.begin(), traced.end(), text), traced.end()) << text;
  }
}

TEST_F(CameraTest, AnswersIJv3dCameraAndIUnknownOnly) {
  void* p = nullptr;
  EXPECT_EQ(camera_->QueryInterface(IID_IJv3dDevice, &p), E_NOINTERFACE);
  EXPECT_EQ(p, nullptr);
  EXPECT_EQ(camera_->QueryInterface(IID_IUnknown, nullptr), E_POINTER);
  ASSERT_EQ(camera_->QueryInterface(IID_IJv3dCamera, &p), S_OK);
  // Gives back the reference that the successful query took.
  static_cast<IJv3dCamera*>(p)->Release();
}

}  // namespace
