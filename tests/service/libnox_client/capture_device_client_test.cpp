// The capture-device client over a scripted in-process service device: each operation's
// conversion and failure text, and the service's answers taken as outside input.
#include "service/libnox_client/capture_device_client.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <map>
#include <string>
#include <vector>
#include <chrono>
#include <cstring>
#include <thread>

#include "service/common/com_values.h"
#include "service/common/active_stream_client_base.h"
#include "tests/service/capturing_logger.h"

#include "platform/com/objbase.h"
#include "platform/com/oleauto.h"

namespace {

using nox::com::CaptureDeviceClient;

// Answers every call with `result`, writing scripted values; counts its references.
class FakeDevice final : public IJv3dDevice {
 public:
  // Follows the COM rules: the output is cleared before any refusal, and a pointer handed out
  // carries a reference of its own.
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (!IsEqualIID(riid, IID_IUnknown) && !IsEqualIID(riid, IID_IJv3dDevice)) return E_NOINTERFACE;
    *ppv = static_cast<IJv3dDevice*>(this);
    AddRef();
    return S_OK;
  }
  // The count never destroys the object, which is a member of the fixture. It starts at 1 for that
  // owner.
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs; }
  ULONG STDMETHODCALLTYPE Release() override { return --refs; }

  // Even a successful answer brings no enumerator, which is why the Profiles row is only run with
  // failing results.
  HRESULT STDMETHODCALLTYPE GetDataEnum(LONG, UINT, IJv3dDataEnum** e) override {
    *e = nullptr;
    return result;
  }
  // Obeys `addResult` rather than `result`, so adding a client can be refused on its own. It keeps
  // the callback, through which the tests later play the service, and hands the same stream object
  // to every client.
  HRESULT STDMETHODCALLTYPE AddClient(ULONGLONG id, LONG adaptive, LONG sync, VARIANT set,
                                      IJv3dBufferCb* cb, unsigned priority,
                                      IJv3dActiveStream** s) override {
    ++addCalls;
    *s = nullptr;
    // A refused call is counted but records nothing and keeps no callback. Success codes other
    // than S_OK also end here, with a null stream.
    if (addResult != S_OK) return addResult;
    // The two flags are packed into one number: adaptive 1 and sync 1 give 11.
    last = {static_cast<long long>(id), adaptive * 10 + sync, priority};
    received = VariantToProfileSet(set);
    // Only the latest callback is held, so a second client's callback replaces the first and the
    // reference to the first is given up.
    if (callback) callback->Release();
    cb->AddRef();
    callback = cb;
    // Each client gets a reference, so the stream's count is back at 1 once all clients have let
    // go.
    stream.AddRef();
    *s = &stream;
    return S_OK;
  }
  // The call count lets a test prove that a bad profile set was stopped before it reached the
  // service.
  HRESULT STDMETHODCALLTYPE IsStreamProfileSetValid(VARIANT set, LONG sync, LONG* valid) override {
    ++validCalls;
    received = VariantToProfileSet(set);
    receivedSync = sync;
    *valid = 1;
    return result;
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
  // Derives the value from the id, 2 giving 2.25, so the test sees that the right property was
  // asked for and that the fraction survives.
  HRESULT STDMETHODCALLTYPE QueryProperty(int prop, float* value) override {
    *value = static_cast<float>(prop) + 0.25f;
    return result;
  }
  HRESULT STDMETHODCALLTYPE SetPropertyAuto(int prop, int ifauto, float value) override {
    last = {prop, static_cast<long long>(ifauto), static_cast<long long>(value)};
    return result;
  }
  // The flag is 7 and not 1, so the client has to treat any nonzero value as true.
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
  // Writes into the array the caller brings, while the reported count is scripted separately. It
  // can therefore claim more bytes than the array holds, fewer, or a negative number.
  HRESULT STDMETHODCALLTYPE GetSerializedProjectionData(int* size, VARIANT* data) override {
    *size = projectionCount;
    // Anything but a byte array is left untouched. The fill is 1, 2, 3 and so on, up to the
    // array's own length.
    if (data->vt == (VT_ARRAY | VT_UI1) && data->parray) {
      auto* bytes = static_cast<unsigned char*>(data->parray->pvData);
      for (ULONG i = 0; i < data->parray->rgsabound[0].cElements; ++i)
        bytes[i] = static_cast<unsigned char>(i + 1);
    }
    return result;
  }
  // A null name with a success result is a possible answer, used by NullNameIsEmpty.
  HRESULT STDMETHODCALLTYPE GetName(BSTR* name) override {
    *name = nameText ? SysAllocString(nameText) : nullptr;
    return result;
  }
  HRESULT STDMETHODCALLTYPE GetDeviceInfo(_DeviceBaseInfo* info) override {
    info->deviceModel = 9;
    return result;
  }
  // Calls the subscriber back before returning, on the caller's thread, and keeps its answer in
  // `statusAnswer`. It names six streams although the record has room for four, so the client has
  // to limit the number itself.
  HRESULT STDMETHODCALLTYPE SubscribeClientStreamingUpdate(
      IJv3dClientsStreamingStatusCb* cb, IJv3dClientStreamingUpdatesSubscription** s) override {
    *s = nullptr;
    // On a refusal the subscriber is never called and no subscription is handed out.
    if (result != S_OK) return result;
    _JvDeviceStreamingInfo info{};
    info.qvrDeviceModel = 9;
    info.numOfStreams = 6;
    for (int i = 0; i < 4; ++i) info.streams[i] = {1 << i, 1, 1};
    statusAnswer = cb->OnClientStreamingUpdate(info);
    subscription.AddRef();
    *s = &subscription;
    return S_OK;
  }
  // All four entries are filled whatever `numOfStreams` says, so entries beyond the stated number
  // are not zero by chance. Entry 1, for example, has 2 clients.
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

  // The service's subscription object: the client's last release ends it.
  struct Subscription final : IJv3dClientStreamingUpdatesSubscription {
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
      if (!ppv) return E_POINTER;
      *ppv = nullptr;
      if (!IsEqualIID(riid, IID_IUnknown) &&
          !IsEqualIID(riid, IID_IJv3dClientStreamingUpdatesSubscription))
        return E_NOINTERFACE;
      *ppv = this;
      AddRef();
      return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs; }
    ULONG STDMETHODCALLTYPE Release() override { return --refs; }
    // Atomic because the client may release on a thread of its own while a test polls the count.
    // The 1 stands for the enclosing device.
    std::atomic<ULONG> refs{1};
  } subscription;

  // The service's active stream: counts its shutdowns.
  struct Stream final : IJv3dActiveStream {
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
      if (!ppv) return E_POINTER;
      *ppv = nullptr;
      if (!IsEqualIID(riid, IID_IUnknown) && !IsEqualIID(riid, IID_IJv3dActiveStream))
        return E_NOINTERFACE;
      *ppv = this;
      AddRef();
      return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs; }
    ULONG STDMETHODCALLTYPE Release() override { return --refs; }
    // Counts first and then answers as scripted, so failed shutdowns are counted too.
    HRESULT STDMETHODCALLTYPE Shutdown() override {
      ++shutdowns;
      return answer.load();
    }
    std::atomic<ULONG> refs{1};
    std::atomic<int> shutdowns{0};
    std::atomic<HRESULT> answer{S_OK};
  } stream;
  // Gives back the reference that AddClient took on the last callback.
  ~FakeDevice() {
    if (callback) callback->Release();
  }

  std::atomic<ULONG> refs{1};
  HRESULT result = S_OK;
  // Separate from `result`, which governs the other calls.
  HRESULT addResult = S_OK;
  int addCalls = 0;
  IJv3dBufferCb* callback = nullptr;
  int validCalls = 0;
  std::vector<nox::ProfileInfo> received;
  // Starts at -1, which is neither of the two flag values, so an untouched field is recognisable.
  LONG receivedSync = -1;
  HRESULT statusAnswer = S_OK;
  const char16_t* nameText = u"Cam";
  int projectionSize = 4;
  int projectionCount = 4;
  int streams = 2;
  // The arguments of the latest recording call. What a, b and c hold depends on that call;
  // SetProperty, for instance, puts its value in b, cut to a whole number.
  struct {
    long long a, b, c;
  } last{};
};

// Gives each test a client over a scripted device. COM is initialised before the device pointer is
// made, and the client is destroyed before COM is closed, because it holds that pointer. `device_`
// is declared first and so outlives the client.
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

// `call` performs the operation and checks its conversion. `text` is the API name that the
// exception must carry when the device answers with anything but S_OK.
struct OperationCase {
  const char* name;
  std::function<void(CaptureDeviceClient&, FakeDevice&)> call;  // checks its conversion
  const char* text;
};

// The texts are compared in full, so renaming an operation or changing its parameters shows up
// here. Profiles is the exception to the pattern: it reports the name of the device call instead
// of a signature.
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
       // The id needs more than 32 bits; cut to 32 it would arrive as 0.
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

// Runs each operation once with success, then with three other results. S_FALSE is among them
// because the client accepts S_OK alone, although COM counts S_FALSE as success.
TEST_P(Operations, ConvertOnSuccessAndRaiseOnEveryOtherResult) {
  const OperationCase& c = GetParam();
  // Profiles is left out of the successful pass, as the fake returns no enumerator that could be
  // read.
  if (std::string(c.name) != "Profiles") c.call(*client_, device_);
  for (HRESULT hr : {S_FALSE, E_FAIL, static_cast<HRESULT>(0x800706BA)}) {
    device_.result = hr;
    try {
      c.call(*client_, device_);
      // Reached only if the call returned normally, which is a failure for every result in this
      // list.
      ADD_FAILURE() << "passed with " << hr;
    } catch (const kolva::win32::Win32Exception& e) {
      EXPECT_EQ(e.Code(), static_cast<uint32_t>(hr));
      EXPECT_EQ(e.ApiName(), c.text);
    }
  }
  // The device still answers with the last failure at this point, and the model must read 9 all
  // the same.
  EXPECT_EQ(client_->DeviceModel(), static_cast<QVRCapture::DeviceModel>(9));
}

INSTANTIATE_TEST_SUITE_P(All, Operations, ::testing::ValuesIn(kOperations),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(DeviceClientTest, NullNameIsEmpty) {
  device_.nameText = nullptr;
  EXPECT_EQ(client_->Name(), u"");
}

// The stream count comes from the service and is limited to 0..4: -1 becomes 0, while 5 and 1000
// become 4. Entries past the limited count must be zero, although the fake filled all four of its
// own.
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

// `size` is what the client allocates, `count` what the service then claims to have written, and
// `bytes` the length the caller should get.
struct ProjectionCase {
  const char* name;
  int size, count;
  size_t bytes;  // SIZE_MAX: the call fails
};

// A count below the size shortens the result, 4 and 2 giving 2 bytes. A count above it or below
// zero has to fail, since copying by it would read outside the array. A negative size fails as
// well.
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
  // The failing rows end here, because there is no data to compare.
  if (c.bytes == SIZE_MAX) {
    EXPECT_THROW(client_->GetSerializedProjectionData(), kolva::win32::Win32Exception);
    return;
  }
  const auto data = client_->GetSerializedProjectionData();
  ASSERT_EQ(data.size(), c.bytes);
  // The fake writes i + 1 at position i, so shifted or missing bytes are noticed.
  for (size_t i = 0; i < data.size(); ++i) EXPECT_EQ(data[i], i + 1);
}

INSTANTIATE_TEST_SUITE_P(Answers, Projection, ::testing::ValuesIn(kProjection),
                         [](const auto& info) { return std::string(info.param.name); });

// Waits, bounded, until the condition holds: tasks and workers end on their own threads.
template <class Condition>
bool Eventually(Condition condition) {
  // Uses the steady clock, so a change of the system time cannot shorten or stretch the ten
  // seconds.
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // The condition is tested before the deadline, so one that already holds succeeds without any
  // waiting.
  while (!condition()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::yield();
  }
  return true;
}

// Adds a complete set of start parameters to the device fixture. The parameters refer to the
// handler without keeping it alive; `handler_` is the owner, and dropping it makes a later
// AddClient fail.
class AddClientTest : public DeviceClientTest {
 protected:
  AddClientTest() {
    handler_ = std::make_shared<nox::StreamClientHandler>();
    // Counts the frame before it may throw, so a refused frame is counted too. A negative buffer
    // id stands for a frame the client cannot use.
    handler_->bufferCallback = [this](IJv3dBuffer*, _JvSampleMetaData* meta) {
      ++frames_;
      if (meta && meta->bufId < 0) throw std::invalid_argument("bad frame");
    };
    handler_->flagCallback = [this](_Jv3dBufferFlag flag) { lastFlag_ = flag; };
    parameters_.handler = handler_;
    // Larger than 32 bits, so that a shortened id would be noticed.
    parameters_.clientId = 1ull << 33;
    parameters_.adaptiveness = nox::AdaptivenessType::Adaptive;
    parameters_.priority = nox::kClientPrioritySdk;
    parameters_.profileSet.synced = true;
    parameters_.profileSet.profiles = {
        {QVRImage::PIXEL_FORMAT_DEPTH, QVRCapture::STREAM_TYPE_DEPTH, 30, 640, 480}};
  }
  std::shared_ptr<nox::StreamClientHandler> handler_;
  nox::StreamStartParameters parameters_;
  std::atomic<int> frames_{0};
  std::atomic<int> lastFlag_{-1};
};

// Follows one stream from AddClient to its release, with the test playing the service through the
// stored callback.
TEST_F(AddClientTest, DeliversTheStreamAndItsFramesUntilItGoes) {
  auto active = client_->AddClient(parameters_);
  ASSERT_NE(active, nullptr);
  EXPECT_EQ(device_.last.a, 1ll << 33);
  EXPECT_EQ(device_.last.b, 11);  // adaptive, synced
  EXPECT_EQ(device_.last.c, nox::kClientPrioritySdk);
  ASSERT_EQ(device_.received.size(), 1u);
  // Each active stream has one task in the client, which ends after the stream is gone.
  EXPECT_EQ(client_->RunningTasks(), 1u);

  ASSERT_NE(device_.callback, nullptr);
  _JvSampleMetaData meta{};
  EXPECT_EQ(device_.callback->OnBufferAvailable(nullptr, &meta), S_OK);
  meta.bufId = -1;
  // The handler's invalid_argument must not cross the COM boundary; it comes back as an error
  // code.
  EXPECT_EQ(device_.callback->OnBufferAvailable(nullptr, &meta), E_INVALIDARG);
  EXPECT_EQ(device_.callback->OnServiceMessage(JV_3D_BUFFER_FLAG_DEVICE_LOST), S_OK);
  EXPECT_EQ(frames_.load(), 2);
  EXPECT_EQ(lastFlag_.load(), JV_3D_BUFFER_FLAG_DEVICE_LOST);
  handler_->flagCallback = nullptr;  // an empty handler: the service drops the client
  EXPECT_EQ(device_.callback->OnServiceMessage(JV_3D_BUFFER_FLAG_ERROR), E_FAIL);

  active->Shutdown();
  active.reset();  // its shutdown ran already: not a second time
  // Both the explicit call and the destructor lead to a shutdown, and only the first of them may
  // reach the service.
  EXPECT_EQ(device_.stream.shutdowns.load(), 1);
  // The task ends on another thread, so its end is waited for instead of being expected at once.
  // The same holds for the reference count below.
  EXPECT_TRUE(Eventually([&] { return client_->RunningTasks() == 0; }));
  EXPECT_TRUE(Eventually([&] { return device_.stream.refs.load() == 1; }));
}

// `serviceCalls` tells the two kinds of refusal apart: 1 if the service was asked and declined, 0
// if the client stopped before asking.
struct RefusalCase {
  const char* name;
  HRESULT service;
  bool expireHandler;
  bool unmappedFormat;
  int serviceCalls;
};

// 1210 is positive and so passes the usual COM success test. The client must still treat it as a
// refusal, because no stream came with it.
const RefusalCase kRefusals[] = {
    {"ServiceRefuses", static_cast<HRESULT>(0x80040201), false, false, 1},
    // The camera's own status passed on as a success code, with no active stream.
    {"CameraStatusWithoutStream", static_cast<HRESULT>(1210), false, false, 1},
    {"HandlerGone", S_OK, true, false, 0},
    {"UnmappedFormat", S_OK, false, true, 0},
};

class Refusals : public AddClientTest, public ::testing::WithParamInterface<RefusalCase> {};

// Each kind of refusal has its own exception type, and the handlers for the two client-side kinds
// check that the row asked for them. Whatever the reason, no task may remain.
TEST_P(Refusals, NoContextAndNoTaskLeft) {
  const RefusalCase& c = GetParam();
  device_.addResult = c.service;
  // Drops the only owner, so the reference inside the parameters has expired by the time of the
  // call.
  if (c.expireHandler) handler_.reset();
  if (c.unmappedFormat) {
    parameters_.profileSet.profiles[0].format = static_cast<QVRImage::PixelFormat>(0x7777);
  }
  try {
    client_->AddClient(parameters_);
    ADD_FAILURE() << "added";
  } catch (const kolva::win32::Win32Exception& e) {
    EXPECT_EQ(e.Code(), static_cast<uint32_t>(c.service));
    EXPECT_EQ(e.ApiName(),
              "lambda []()-><unknown-type>::operator()()-><unknown-type> @ "
              "\"CaptureDeviceClient\"(256) ");
  } catch (const std::bad_weak_ptr&) {
    EXPECT_TRUE(c.expireHandler);
  } catch (const std::out_of_range&) {
    EXPECT_TRUE(c.unmappedFormat);
  }
  EXPECT_EQ(device_.addCalls, c.serviceCalls);
  EXPECT_EQ(client_->RunningTasks(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Kinds, Refusals, ::testing::ValuesIn(kRefusals),
                         [](const auto& info) { return std::string(info.param.name); });

// Destroys the device client while two streams are still active. That ends their tasks but does
// not shut them down, and each stream has to do its own shutdown later.
TEST_F(AddClientTest, DeviceClientGoingFirstEndsTheTasksAndTheStreamsLiveOn) {
  auto first = client_->AddClient(parameters_);
  auto second = client_->AddClient(parameters_);
  EXPECT_EQ(client_->RunningTasks(), 2u);
  client_.reset();  // returns once both tasks have ended
  EXPECT_EQ(device_.stream.shutdowns.load(), 0);
  device_.stream.answer = static_cast<HRESULT>(0x800706BA);  // the service has gone meanwhile
  {
    tstest::CapturingLogger logger;
    // The destructor shuts the stream down. The service's failure cannot be thrown from there, so
    // it must appear as a warning in the log.
    first.reset();
    int warned = 0;
    for (const auto& r : logger.Records()) {
      // Other sources may log during this time, so only the stream client's own records are
      // examined.
      if (r.file != "ActiveStreamClient") continue;
      ++warned;
      EXPECT_EQ(r.level, 30000);
      EXPECT_EQ(r.line, 19);
      EXPECT_NE(r.message.find("OnShutdown"), std::string::npos);
    }
    EXPECT_EQ(warned, 1);
  }
  device_.stream.answer = S_FALSE;
  // S_FALSE does not count as a failure here, unlike in the device operations.
  EXPECT_NO_THROW(second->Shutdown());
  second.reset();
  // One shutdown from the first stream's destructor and one from the explicit call on the second;
  // the second's destructor adds none.
  EXPECT_EQ(device_.stream.shutdowns.load(), 2);
  EXPECT_TRUE(Eventually([&] { return device_.stream.refs.load() == 1; }));
}

// Pins the layout in which a profile set travels: an outer array of variants, each holding one
// record as a 24-byte array, in the order of the set.
TEST(ProfileSetVariant, RecordBytesInOrderAndEmptySet) {
  const std::vector<nox::ProfileInfo> profiles = {
      {QVRImage::PIXEL_FORMAT_DEPTH, QVRCapture::STREAM_TYPE_DEPTH, 30, 640, 480, 3},
      {QVRImage::PIXEL_FORMAT_RGB24, QVRCapture::STREAM_TYPE_COLOR, 60, 1280, 720}};
  VARIANT v = nox::com::ProfileSetToVariant(profiles);
  ASSERT_EQ(v.vt, VT_ARRAY | VT_VARIANT);
  ASSERT_EQ(v.parray->rgsabound[0].cElements, 2u);
  // Reads the elements in place; they belong to `v` and are valid only until it is cleared.
  const auto* items = static_cast<const VARIANT*>(v.parray->pvData);
  for (int i = 0; i < 2; ++i) {
    ASSERT_EQ(items[i].vt, VT_ARRAY | VT_UI1);
    ASSERT_EQ(items[i].parray->rgsabound[0].cElements, 24u);
    const _JvProfileInfo expected = ToJvProfileInfo(profiles[i]);
    // Compares raw bytes, so a moved or resized field in the record fails here even if the
    // conversion back would hide it.
    EXPECT_EQ(std::memcmp(items[i].parray->pvData, &expected, 24), 0);
  }
  const auto back = VariantToProfileSet(v);
  ASSERT_EQ(back.size(), 2u);
  EXPECT_EQ(back[0].width, 640);
  EXPECT_EQ(back[1].fps, 60);
  EXPECT_EQ(back[0].options, 3);
  // Frees the outer array together with the byte arrays inside it.
  VariantClear(&v);
  VARIANT empty = nox::com::ProfileSetToVariant({});
  EXPECT_EQ(empty.vt, VT_ARRAY | VT_VARIANT);
  // An empty set is still an array, with no elements, so a receiver needs no special case for a
  // missing one.
  EXPECT_EQ(empty.parray->rgsabound[0].cElements, 0u);
  VariantClear(&empty);
}

// Checks the arguments the service receives, then an unmapped format, then a result other than
// S_OK.
TEST_F(DeviceClientTest, ProfileSetValidityGoesAsTheVariantAndUnmappedFormatsNeverLeave) {
  nox::ProfileSet set;
  set.profiles = {{QVRImage::PIXEL_FORMAT_RGB24, QVRCapture::STREAM_TYPE_COLOR, 30, 640, 480}};
  set.synced = true;
  EXPECT_TRUE(client_->IsStreamProfileSetValid(set));
  ASSERT_EQ(device_.received.size(), 1u);
  EXPECT_EQ(device_.received[0].height, 480);
  EXPECT_EQ(device_.receivedSync, 1);
  // One bad profile behind a good one is enough to refuse the set. The service is not called, so
  // its counter stays at 1.
  set.profiles.push_back(
      {static_cast<QVRImage::PixelFormat>(0x7777), QVRCapture::STREAM_TYPE_COLOR, 30, 640, 480});
  EXPECT_THROW(client_->IsStreamProfileSetValid(set), std::out_of_range);
  EXPECT_EQ(device_.validCalls, 1);
  // Makes the set valid again, so that the next failure can only come from the device's result.
  set.profiles.pop_back();
  device_.result = S_FALSE;
  try {
    client_->IsStreamProfileSetValid(set);
    ADD_FAILURE() << "passed";
  } catch (const kolva::win32::Win32Exception& e) {
    EXPECT_EQ(e.Code(), 1u);
    EXPECT_EQ(e.ApiName(),
              "bool nox::com::CaptureDeviceClient::IsStreamProfileSetValid(const nox::ProfileSet "
              "&) @ \"CaptureDeviceClient\"(302) ");
  }
}

// The client's and its subscriptions' destructors are traced, on entry and on leaving, under the
// signature texts the log's readers know them by.
TEST_F(DeviceClientTest, DestructorsAreTracedUnderTheirSignatureTexts) {
  tstest::CapturingLogger logger;
  // The returned subscription is not kept, so it is destroyed at the end of this statement and
  // leaves its trace before the client goes.
  client_->SubscribeClientStreamingUpdate([](nox::ClientsNotification::DeviceStreamingInfo) {});
  client_.reset();
  std::map<std::string, int> traced;
  for (const auto& r : logger.Records()) {
    if (r.level == qvrlog::kVerbose) ++traced[r.message];
  }
  // Two records for one object: one on entering the destructor and one on leaving it.
  EXPECT_EQ(traced["<unnamed>::ClientStreamingUpdatesSubscription::"
                   "~ClientStreamingUpdatesSubscription()"],
            2);
  EXPECT_EQ(traced["nox::com::CaptureDeviceClient::~CaptureDeviceClient()"], 2);
}

// Covers a subscription from its first message to its release, then a subscriber that throws, and
// last a service that refuses to subscribe.
TEST_F(DeviceClientTest, SubscriptionHeardUntilReleasedAndAThrowingSubscriberStaysInside) {
  std::vector<nox::ClientsNotification::DeviceStreamingInfo> heard;
  {
    auto subscription = client_->SubscribeClientStreamingUpdate(
        [&](nox::ClientsNotification::DeviceStreamingInfo info) { heard.push_back(info); });
    // The fake reports during the subscribing call itself, so the message is already there without
    // any waiting.
    ASSERT_EQ(heard.size(), 1u);
    EXPECT_EQ(heard[0].numOfStreams, 4);  // the record's four, though the service named six
    EXPECT_EQ(heard[0].streams[4].streamType, 0);
    EXPECT_EQ(device_.statusAnswer, S_OK);
    // One reference is the fake's own and one is the client's, held while `subscription` exists.
    EXPECT_EQ(device_.subscription.refs.load(), 2u);
  }
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // The release may come from another thread, so the count is polled for up to ten seconds. The
  // check after the loop reports a release that never came.
  while (device_.subscription.refs.load() != 1u && std::chrono::steady_clock::now() < end)
    std::this_thread::yield();
  EXPECT_EQ(device_.subscription.refs.load(), 1u);

  auto throwing =
      client_->SubscribeClientStreamingUpdate([](nox::ClientsNotification::DeviceStreamingInfo) {
        throw nox::CameraStatusException("subscriber", -203);
      });
  // The subscriber's exception becomes the callback's answer, carrying its status -203, and does
  // not reach the caller of SubscribeClientStreamingUpdate.
  EXPECT_EQ(device_.statusAnswer, static_cast<HRESULT>(-203));
  device_.result = E_ACCESSDENIED;
  EXPECT_THROW(client_->SubscribeClientStreamingUpdate([](auto) {}), kolva::win32::Win32Exception);
}

}  // namespace
