// The capture-device client over a scripted in-process service device: each operation's
// conversion and failure text, and the service's answers taken as outside input.
#include "service/libnox_client/capture_device_client.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>
#include <vector>

#include "platform/com/objbase.h"
#include "platform/com/oleauto.h"

namespace {

using nox::com::CaptureDeviceClient;

// Answers every call with `result`, writing scripted values; counts its references.
class FakeDevice final : public IJv3dDevice {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (!IsEqualIID(riid, IID_IUnknown) && !IsEqualIID(riid, IID_IJv3dDevice)) return E_NOINTERFACE;
    *ppv = static_cast<IJv3dDevice*>(this);
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs; }
  ULONG STDMETHODCALLTYPE Release() override { return --refs; }

  HRESULT STDMETHODCALLTYPE GetDataEnum(LONG, UINT, IJv3dDataEnum** e) override {
    *e = nullptr;
    return result;
  }
  HRESULT STDMETHODCALLTYPE AddClient(ULONGLONG, LONG, LONG, VARIANT, IJv3dBufferCb*, unsigned,
                                      IJv3dActiveStream** s) override {
    *s = nullptr;
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE IsStreamProfileSetValid(VARIANT, LONG, LONG*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE SetPowerState(ULONGLONG id, UINT stream, unsigned state) override {
    last = {static_cast<long long>(id), stream, state};
    return result;
  }
  HRESULT STDMETHODCALLTYPE QueryPowerState(unsigned, unsigned* state) override {
    *state = 2;
    return result;
  }
  HRESULT STDMETHODCALLTYPE QueryPropertyInfo(int, float* min, float* max, float* step, float* def,
                                              int* isAuto) override {
    *min = -5, *max = 5, *step = 0.5f, *def = 1, *isAuto = 1;
    return result;
  }
  HRESULT STDMETHODCALLTYPE QueryProperty(int prop, float* value) override {
    *value = static_cast<float>(prop) + 0.25f;
    return result;
  }
  HRESULT STDMETHODCALLTYPE SetPropertyAuto(int prop, int ifauto, float value) override {
    last = {prop, static_cast<long long>(ifauto), static_cast<long long>(value)};
    return result;
  }
  HRESULT STDMETHODCALLTYPE QueryPropertyAuto(int, int* ifauto, float* value) override {
    *ifauto = 7, *value = 3.5f;
    return result;
  }
  HRESULT STDMETHODCALLTYPE SetProperty(int prop, float value) override {
    last = {prop, static_cast<long long>(value), 0};
    return result;
  }
  HRESULT STDMETHODCALLTYPE GetSerializedProjectionSize(int* size) override {
    *size = projectionSize;
    return result;
  }
  HRESULT STDMETHODCALLTYPE GetSerializedProjectionData(int* size, VARIANT* data) override {
    *size = projectionCount;
    if (data->vt == (VT_ARRAY | VT_UI1) && data->parray) {
      auto* bytes = static_cast<unsigned char*>(data->parray->pvData);
      for (ULONG i = 0; i < data->parray->rgsabound[0].cElements; ++i)
        bytes[i] = static_cast<unsigned char>(i + 1);
    }
    return result;
  }
  HRESULT STDMETHODCALLTYPE GetName(BSTR* name) override {
    *name = nameText ? SysAllocString(nameText) : nullptr;
    return result;
  }
  HRESULT STDMETHODCALLTYPE GetDeviceInfo(_DeviceBaseInfo* info) override {
    info->deviceModel = 9;
    return result;
  }
  HRESULT STDMETHODCALLTYPE SubscribeClientStreamingUpdate(
      IJv3dClientsStreamingStatusCb*, IJv3dClientStreamingUpdatesSubscription** s) override {
    *s = nullptr;
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE QueryDeviceStreamingInfo(_JvDeviceStreamingInfo* info) override {
    info->qvrDeviceModel = 9;
    info->numOfStreams = streams;
    for (int i = 0; i < 4; ++i) info->streams[i] = {1 << i, i + 1, i};
    return result;
  }
  HRESULT STDMETHODCALLTYPE QueryPlatformCameraInfo(_JvPlatformCameraInfo*) override {
    return result;
  }
  HRESULT STDMETHODCALLTYPE SetPlatformCameraResolution(LONG rectified, _JvResolution) override {
    last = {rectified, 0, 0};
    return result;
  }

  std::atomic<ULONG> refs{1};
  HRESULT result = S_OK;
  const char16_t* nameText = u"Cam";
  int projectionSize = 4;
  int projectionCount = 4;
  int streams = 2;
  struct {
    long long a, b, c;
  } last{};
};

class DeviceClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
    nox::com::DeviceGitPtr pointer;
    pointer.reset(nox::AddRefShared<IJv3dDevice>(&device_));
    client_ = std::make_unique<CaptureDeviceClient>(std::move(pointer));
  }
  void TearDown() override {
    client_.reset();
    CoUninitialize();
  }
  FakeDevice device_;
  std::unique_ptr<CaptureDeviceClient> client_;
};

struct OperationCase {
  const char* name;
  std::function<void(CaptureDeviceClient&, FakeDevice&)> call;  // checks its conversion
  const char* text;
};

const OperationCase kOperations[] = {
    {"Name", [](auto& c, auto&) { EXPECT_EQ(c.Name(), u"Cam"); },
     "std::basic_string<__wchar_t, std::char_traits<__wchar_t>, std::allocator<__wchar_t>> "
     "nox::com::CaptureDeviceClient::Name() const"},
    {"Profiles", [](auto& c, auto&) { c.Profiles(true, nox::ClientPriorityType{}); },
     "GetDataEnum"},
    {"QueryDeviceStreamingInfo",
     [](auto& c, auto&) {
       const auto info = c.QueryDeviceStreamingInfo();
       EXPECT_EQ(info.deviceModel, 9);
       EXPECT_EQ(info.numOfStreams, 2);
       EXPECT_EQ(info.streams[1].numOfClients, 2);
     },
     "nox::ClientsNotification::DeviceStreamingInfo "
     "nox::com::CaptureDeviceClient::QueryDeviceStreamingInfo()"},
    {"GetDeviceInfo", [](auto& c, auto&) { EXPECT_EQ(c.GetDeviceInfo().deviceModel, 9); },
     "_DeviceBaseInfo nox::com::CaptureDeviceClient::GetDeviceInfo() const"},
    {"SetPowerState",
     [](auto& c, auto& d) {
       c.SetPowerState(1ull << 40, static_cast<QVRCapture::StreamType>(4),
                       static_cast<QVRPowerState::State>(1));
       EXPECT_EQ(d.last.a, 1ll << 40);
       EXPECT_EQ(d.last.b, 4);
       EXPECT_EQ(d.last.c, 1);
     },
     "void nox::com::CaptureDeviceClient::SetPowerState(unsigned __int64, QVRCapture::StreamType, "
     "QVRPowerState::State)"},
    {"QueryPowerState",
     [](auto& c, auto&) {
       EXPECT_EQ(static_cast<int>(c.QueryPowerState(static_cast<QVRCapture::StreamType>(1))), 2);
     },
     "QVRPowerState::State nox::com::CaptureDeviceClient::QueryPowerState(QVRCapture::StreamType)"},
    {"QueryPlatformCameraInfo",
     [](auto& c, auto&) {
       _JvPlatformCameraInfo info{};
       EXPECT_EQ(c.QueryPlatformCameraInfo(&info), 0);
     },
     "qvrStatus nox::com::CaptureDeviceClient::QueryPlatformCameraInfo(_JvPlatformCameraInfo *)"},
    {"SetPlatformCameraResolution",
     [](auto& c, auto& d) {
       EXPECT_EQ(c.SetPlatformCameraResolution(true, _JvResolution{}), 0);
       EXPECT_EQ(d.last.a, 1);
     },
     "qvrStatus nox::com::CaptureDeviceClient::SetPlatformCameraResolution(bool, _JvResolution)"},
    {"QueryPropertyInfo",
     [](auto& c, auto&) {
       const auto info = c.QueryPropertyInfo(3);
       EXPECT_EQ(info.range.min, -5);
       EXPECT_EQ(info.range.max, 5);
       EXPECT_EQ(info.step, 0.5f);
       EXPECT_EQ(info.defaultValue, 1);
       EXPECT_EQ(info.isAutoCapable, 1);
     },
     "QVRCapture::Device::PropertyInfo nox::com::CaptureDeviceClient::QueryPropertyInfo(unsigned "
     "int)"},
    {"QueryProperty", [](auto& c, auto&) { EXPECT_EQ(c.QueryProperty(2), 2.25f); },
     "float nox::com::CaptureDeviceClient::QueryProperty(unsigned int)"},
    {"QueryPropertyAuto",
     [](auto& c, auto&) { EXPECT_EQ(c.QueryPropertyAuto(2), std::make_pair(true, 3.5f)); },
     "std::pair<bool, float> nox::com::CaptureDeviceClient::QueryPropertyAuto(unsigned int)"},
    {"SetPropertyAuto",
     [](auto& c, auto& d) {
       c.SetPropertyAuto(6, 1, 8);
       EXPECT_EQ(d.last.a, 6);
       EXPECT_EQ(d.last.c, 8);
     },
     "void nox::com::CaptureDeviceClient::SetPropertyAuto(unsigned int, int, float)"},
    {"SetProperty",
     [](auto& c, auto& d) {
       c.SetProperty(5, 9);
       EXPECT_EQ(d.last.b, 9);
     },
     "void nox::com::CaptureDeviceClient::SetProperty(unsigned int, float)"},
    {"GetSerializedProjectionSize",
     [](auto& c, auto&) { EXPECT_EQ(c.GetSerializedProjectionSize(), 4u); },
     "unsigned __int64 nox::com::CaptureDeviceClient::GetSerializedProjectionSize()"},
};

class Operations : public DeviceClientTest, public ::testing::WithParamInterface<OperationCase> {};

TEST_P(Operations, ConvertOnSuccessAndRaiseOnEveryOtherResult) {
  const OperationCase& c = GetParam();
  if (std::string(c.name) != "Profiles") c.call(*client_, device_);
  for (HRESULT hr : {S_FALSE, E_FAIL, static_cast<HRESULT>(0x800706BA)}) {
    device_.result = hr;
    try {
      c.call(*client_, device_);
      ADD_FAILURE() << "passed with " << hr;
    } catch (const kolva::win32::Win32Exception& e) {
      EXPECT_EQ(e.Code(), static_cast<uint32_t>(hr));
      EXPECT_EQ(e.ApiName(), c.text);
    }
  }
  EXPECT_EQ(client_->DeviceModel(), static_cast<QVRCapture::DeviceModel>(9));
}

INSTANTIATE_TEST_SUITE_P(All, Operations, ::testing::ValuesIn(kOperations),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(DeviceClientTest, NullNameIsEmpty) {
  device_.nameText = nullptr;
  EXPECT_EQ(client_->Name(), u"");
}

TEST_F(DeviceClientTest, AtMostTheRecordsFourStreamsTheRestZero) {
  for (int streams : {-1, 0, 4, 5, 1000}) {
    SCOPED_TRACE(streams);
    device_.streams = streams;
    const auto info = client_->QueryDeviceStreamingInfo();
    EXPECT_EQ(info.numOfStreams, std::clamp(streams, 0, 4));
    for (int i = info.numOfStreams; i < nox::ClientsNotification::DeviceStreamingInfo::kMaxStreams;
         ++i) {
      EXPECT_EQ(info.streams[i].streamType, 0);
      EXPECT_EQ(info.streams[i].numOfClients, 0);
    }
  }
}

struct ProjectionCase {
  const char* name;
  int size, count;
  size_t bytes;  // SIZE_MAX: the call fails
};

const ProjectionCase kProjection[] = {
    {"Full", 4, 4, 4},
    {"Shorter", 4, 2, 2},
    {"Empty", 0, 0, 0},
    {"CountPastTheArray", 4, 5, SIZE_MAX},
    {"NegativeCount", 4, -1, SIZE_MAX},
    {"NegativeSize", -8, 0, SIZE_MAX},
};

class Projection : public DeviceClientTest, public ::testing::WithParamInterface<ProjectionCase> {};

TEST_P(Projection, CopiesOnlyWhatTheArrayHolds) {
  const ProjectionCase& c = GetParam();
  device_.projectionSize = c.size;
  device_.projectionCount = c.count;
  if (c.bytes == SIZE_MAX) {
    EXPECT_THROW(client_->GetSerializedProjectionData(), kolva::win32::Win32Exception);
    return;
  }
  const auto data = client_->GetSerializedProjectionData();
  ASSERT_EQ(data.size(), c.bytes);
  for (size_t i = 0; i < data.size(); ++i) EXPECT_EQ(data[i], i + 1);
}

INSTANTIATE_TEST_SUITE_P(Answers, Projection, ::testing::ValuesIn(kProjection),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(DeviceClientTest, UnbuiltOperationsFailClearly) {
  EXPECT_THROW(client_->AddClient(nox::StreamStartParameters{}), kolva::win32::Win32Exception);
  EXPECT_THROW(client_->IsStreamProfileSetValid(nox::ProfileSet{}), kolva::win32::Win32Exception);
  EXPECT_THROW(client_->SubscribeClientStreamingUpdate({}), kolva::win32::Win32Exception);
}

}  // namespace
