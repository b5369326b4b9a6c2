// Every argument kind of the nine interfaces, both ways, over the generated proxies and stubs
// between this process and the test server; the null and out rules; identity; nested calls.
#include <atomic>
#include <cstring>
#include <mutex>
#include <vector>

#include "tests/idl/remote_fixture.h"

namespace {

using platform::ComObject;
using platform::ComPtr;
using remote::RemoteTest;
using namespace testserver;

// Win32 error 1780 is the RPC runtime's code for a null reference pointer. HRESULT_FROM_WIN32 sets
// the failure bit and facility 7, giving 0x800706F4.
constexpr HRESULT kNullRef = HRESULT_FROM_WIN32(1780);
// Error 1781 reports an enumeration value that the wire format cannot carry. A plain IDL enum
// travels as 16 bits, so a value above 0x7FFF is refused, not cut short.
constexpr HRESULT kEnumRange = HRESULT_FROM_WIN32(1781);

// Packs the records as an array of VARIANTs, each holding a byte array with the raw bytes of one
// record. The caller owns the result; one VariantClear on the outer VARIANT frees the inner arrays
// too.
VARIANT ProfileSet(const std::vector<_JvProfileInfo>& profiles) {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_ARRAY | VT_VARIANT;
  v.parray = SafeArrayCreateVector(VT_VARIANT, 0, static_cast<ULONG>(profiles.size()));
  for (size_t i = 0; i < profiles.size(); ++i) {
    VARIANT& item = static_cast<VARIANT*>(v.parray->pvData)[i];
    item.vt = VT_ARRAY | VT_UI1;
    item.parray = SafeArrayCreateVector(VT_UI1, 0, sizeof(_JvProfileInfo));
    // The copy is the in-memory layout, padding included, so both processes must agree on the size
    // and layout of _JvProfileInfo.
    std::memcpy(item.parray->pvData, &profiles[i], sizeof(_JvProfileInfo));
  }
  return v;
}

// The stream types 1, 2 and 4 are separate bits: together they give the scope 7 expected of the
// callback's metadata. Width 628 of the second entry returns as a pitch of 1256.
const std::vector<_JvProfileInfo> kProfiles = {
    {640, 480, 30, JV_VIDEO_FORMAT_YUY2, 1, 0},
    {628, 468, 60, JV_VIDEO_FORMAT_DEPTH, 2, 7},
    {640, 480, 60, JV_VIDEO_FORMAT_RELATIVE_IR, 4, -1},
};

// The client's frame callback: records what arrives and calls the server back from inside the
// server's call.
class BufferCallback final : public ComObject<BufferCallback, IJv3dBufferCb> {
 public:
  // Keeps its own reference to the device, so the proxy stays usable for the nested calls however
  // long the callback lives.
  explicit BufferCallback(IJv3dDevice* device) : device_(device) {}
  HRESULT STDMETHODCALLTYPE OnBufferAvailable(IJv3dBuffer* buffer,
                                              _JvSampleMetaData* meta) override {
    // Held through the nested calls below as well. The mutex is not recursive, so those calls must
    // not lead back into this object.
    std::lock_guard<std::mutex> guard(lock);
    ++buffers;
    // Leaves before the nested calls, so the fields below describe only a call that brought
    // metadata. The null case is still counted in buffers.
    if (!meta) {
      ++nullMetadata;
      return result;
    }
    bufId = meta->bufId;
    streamTypeScope = meta->streamTypeScope;
    // The metadata belongs to the caller and is valid only during the call, hence the copies. Each
    // plane comes as a byte array inside a VARIANT, the same packing that ProfileSet uses.
    if (meta->planes.vt == (VT_ARRAY | VT_VARIANT)) {
      auto* items = static_cast<VARIANT*>(meta->planes.parray->pvData);
      for (ULONG i = 0; i < meta->planes.parray->rgsabound[0].cElements; ++i) {
        PlaneRecord plane{};
        // An element of another type or length is skipped, which keeps memcpy within bounds. A
        // test sees the loss as a smaller planes.size().
        if (items[i].vt == (VT_ARRAY | VT_UI1) &&
            items[i].parray->rgsabound[0].cElements == sizeof plane) {
          std::memcpy(&plane, items[i].parray->pvData, sizeof plane);
          planes.push_back(plane);
        }
      }
    }
    // Nested: the server's call is still running.
    if (buffer) {
      LONG id = 0, ctx = 0;
      ULONG size = 0, count = 0;
      // GetContext hands over a BSTR that this object then owns; the destructor frees it.
      contextResult = buffer->GetContext(&id, &ctx, &contextName, &size, &count);
      contextSize = size;
    }
    FLOAT value = 0;
    // A property that nobody has set reads as its id times 1.5 in these tests, so id 3 is expected
    // to give 4.5.
    nestedResult = device_->QueryProperty(3, &value);
    nestedValue = value;
    return result;
  }
  HRESULT STDMETHODCALLTYPE OnServiceMessage(_Jv3dBufferFlag flag) override {
    std::lock_guard<std::mutex> guard(lock);
    flags.push_back(flag);
    return S_OK;
  }
  // SysFreeString accepts null, so a callback that never fetched a context needs no check.
  ~BufferCallback() override { SysFreeString(contextName); }

  std::mutex lock;
  // The answer given to the server. A test sets it before AddClient, since the callbacks may run
  // during that call.
  HRESULT result = S_OK;
  int buffers = 0;
  int nullMetadata = 0;
  LONG bufId = 0;
  UINT streamTypeScope = 0;
  std::vector<PlaneRecord> planes;
  HRESULT contextResult = E_FAIL;
  BSTR contextName = nullptr;
  ULONG contextSize = 0;
  HRESULT nestedResult = E_FAIL;
  FLOAT nestedValue = 0;
  std::vector<_Jv3dBufferFlag> flags;

 private:
  ComPtr<IJv3dDevice> device_;
};

// The counter is atomic because a notification can arrive on another thread while the test polls
// it.
class ListCallback final : public ComObject<ListCallback, IJv3dDeviceListChangedCallback> {
 public:
  HRESULT STDMETHODCALLTYPE OnDeviceListChanged() override {
    ++calls;
    return S_OK;
  }
  std::atomic<int> calls{0};
};

class StatusCallback final : public ComObject<StatusCallback, IJv3dClientsStreamingStatusCb> {
 public:
  HRESULT STDMETHODCALLTYPE OnClientStreamingUpdate(_JvDeviceStreamingInfo info) override {
    // The record is stored before the counter goes up, so a reader that has seen the new count
    // also sees the matching record.
    last = info;
    ++calls;
    return S_OK;
  }
  _JvDeviceStreamingInfo last{};
  std::atomic<int> calls{0};
};

TEST_F(RemoteTest, ScalarsAndTheOutRules) {
  INT n = 0;
  EXPECT_EQ(camera_->QueryDeviceNum(41, &n), S_OK);
  EXPECT_EQ(n, 42);
  // A failed call returns no out value: the server wrote one, the caller's stays.
  n = 7;
  EXPECT_EQ(camera_->QueryDeviceNum(-1, &n), E_INVALIDARG);
  EXPECT_EQ(n, 7);
  // A null reference pointer is refused by the proxy.
  EXPECT_EQ(camera_->QueryDeviceNum(1, nullptr), kNullRef);
  FLOAT f = 0;
  INT i = 0;
  // Only the step pointer is null. One bad pointer among five is enough to refuse the whole call.
  EXPECT_EQ(device_->QueryPropertyInfo(1, &f, &f, nullptr, &f, &i), kNullRef);
}

TEST_F(RemoteTest, NullOutPointerNeverReachesTheServer) {
  // The null is in the second argument while the callback is valid, so a call count of zero shows
  // that the proxy checked before it sent anything.
  auto status = ComPtr<StatusCallback>::Attach(new StatusCallback);
  EXPECT_EQ(device_->SubscribeClientStreamingUpdate(status.Get(), nullptr), kNullRef);
  EXPECT_EQ(status->calls.load(), 0);  // the server would have called it at once
  EXPECT_EQ(ServerCount(kHeldCallbacks), 0);
}

TEST_F(RemoteTest, InterfaceOutsOnFailureComeBackNull) {
  ComPtr<IJv3dDevice> device;
  // Starts from a non-null junk value, so a null afterwards can only have been written by the
  // call. A plain pointer is used because a ComPtr would try to release the junk.
  IJv3dDevice* raw = reinterpret_cast<IJv3dDevice*>(0x1);
  EXPECT_EQ(camera_->GetDevice(kDeviceButFail, 0, &raw), E_FAIL);
  EXPECT_EQ(raw, nullptr);
  // Success with a null interface is a legal answer and must stay distinct from a failure.
  EXPECT_EQ(camera_->GetDevice(kNoDevice, 0, &device), S_OK);
  EXPECT_FALSE(device);
}

TEST_F(RemoteTest, DeviceMethodsCarryEveryValueKind) {
  // The first argument needs 64 bits: 0x100000000 + 3 is 0x100000003, whose low 32 bits are the 3
  // read back below.
  EXPECT_EQ(device_->SetPowerState(0x1'0000'0000ull, 4, 3), S_OK);
  UINT state = 0;
  EXPECT_EQ(device_->QueryPowerState(4, &state), S_OK);
  EXPECT_EQ(state, 3u);  // state + clientId, truncated to 32 bits by the server
  // Id 4 was set above and id 5 was not; state is stored per id, so the query fails.
  EXPECT_EQ(device_->QueryPowerState(5, &state), E_INVALIDARG);

  FLOAT min = 0, max = 0, step = 0, def = 0;
  INT isAuto = 0;
  EXPECT_EQ(device_->QueryPropertyInfo(3, &min, &max, &step, &def, &isAuto), S_OK);
  // The values differ from one another, so two out parameters delivered in the wrong order would
  // show.
  EXPECT_EQ(min, 3.0f);
  EXPECT_EQ(max, 30.0f);
  EXPECT_EQ(step, 0.5f);
  EXPECT_EQ(def, 4.0f);
  EXPECT_EQ(isAuto, 1);

  EXPECT_EQ(device_->SetPropertyAuto(5, 1, -2.25f), S_OK);
  INT ifauto = 0;
  FLOAT value = 0;
  EXPECT_EQ(device_->QueryPropertyAuto(5, &ifauto, &value), S_OK);
  EXPECT_EQ(ifauto, 1);
  // Exact comparison is right here: a float travels as its bits, with no arithmetic on the way.
  EXPECT_EQ(value, -2.25f);
  EXPECT_EQ(device_->SetProperty(6, 1e-3f), S_OK);
  EXPECT_EQ(device_->QueryProperty(6, &value), S_OK);
  EXPECT_EQ(value, 1e-3f);

  INT size = 0;
  EXPECT_EQ(device_->GetSerializedProjectionSize(&size), S_OK);
  EXPECT_EQ(size, kProjectionSize);

  BSTR name = nullptr;
  ASSERT_EQ(device_->GetName(&name), S_OK);
  // Uses the BSTR's stored length rather than the terminator, so a wrong length prefix fails the
  // comparison. The caller owns the string and frees it.
  EXPECT_EQ(std::u16string(name, SysStringLen(name)), kDeviceName);
  SysFreeString(name);

  _DeviceBaseInfo info{};
  ASSERT_EQ(device_->GetDeviceInfo(&info), S_OK);
  EXPECT_EQ(std::u16string(info.serial), u"SN-0001");
  EXPECT_EQ(info.did[0], u'A');
  // Checks near the end of the 256-character array: 254 % 26 is 20, so the character is 'U'. Index
  // 255 holds the terminator, and the fields after it show that nothing has shifted.
  EXPECT_EQ(info.did[254], static_cast<WCHAR>(u'A' + 254 % 26));
  EXPECT_EQ(info.did[255], 0);
  EXPECT_EQ(info.firmware[3], 4);
  EXPECT_EQ(info.oemID, 0x5E7A9D41);
  EXPECT_EQ(info.rotation, -90);
  EXPECT_EQ(info.offsetX, -5);
  EXPECT_EQ(info.streamTypes, 7);

  _JvDeviceStreamingInfo streaming{};
  ASSERT_EQ(device_->QueryDeviceStreamingInfo(&streaming), S_OK);
  EXPECT_EQ(streaming.qvrDeviceModel, 0x20000E);
  // Index 3 is the last stream: the 56-byte record has room for four 12-byte entries after 8 bytes
  // of other fields.
  EXPECT_EQ(streaming.streams[3].qvrStreamType, 8);
  EXPECT_EQ(streaming.streams[3].numOfClients, 4);
  EXPECT_EQ(streaming.streams[3].numSDKClient, 3);

  // A structure passed by value. The negative height shows that the sign survives in both
  // directions.
  EXPECT_EQ(device_->SetPlatformCameraResolution(2, {1280, -720}), S_OK);
  _JvPlatformCameraInfo platform{};
  ASSERT_EQ(device_->QueryPlatformCameraInfo(&platform), S_OK);
  EXPECT_EQ(platform.numOfSupportedRectifiedResolutions, 2);
  EXPECT_EQ(platform.rectifiedResolutions[0].width, 1280);
  EXPECT_EQ(platform.rectifiedResolutions[0].height, -720);
  // Index 9 is the last of ten resolutions: the array starts at byte 88, and ten entries of 8
  // bytes end at 168 in a record of 172.
  EXPECT_EQ(platform.nonRectifiedResolutions[9].height, -2);
  EXPECT_EQ(platform.supportedFocus, 1);
}

TEST_F(RemoteTest, VariantsWithArraysOfRecordsAndBytes) {
  VARIANT set = ProfileSet(kProfiles);
  LONG valid = 0;
  EXPECT_EQ(device_->IsStreamProfileSetValid(set, 1, &valid), S_OK);
  EXPECT_EQ(valid, 103);
  // An in parameter stays the caller's property, so the arrays are freed here after the call.
  VariantClear(&set);
  VARIANT wrong;
  VariantInit(&wrong);
  wrong.vt = VT_I4;
  valid = 5;
  EXPECT_EQ(device_->IsStreamProfileSetValid(wrong, 0, &valid), E_INVALIDARG);
  // The out value is untouched by the failed call, as for a scalar in QueryDeviceNum.
  EXPECT_EQ(valid, 5);

  // In-out: the size and a byte array go in, new ones come back.
  INT size = 300;
  VARIANT data;
  VariantInit(&data);
  data.vt = VT_ARRAY | VT_UI1;
  // One byte goes in and 300 come back, so the array must be replaced by a new one and cannot be
  // refilled in place.
  data.parray = SafeArrayCreateVector(VT_UI1, 0, 1);
  static_cast<BYTE*>(data.parray->pvData)[0] = 250;
  ASSERT_EQ(device_->GetSerializedProjectionData(&size, &data), S_OK);
  EXPECT_EQ(size, 301);
  ASSERT_EQ(data.vt, VT_ARRAY | VT_UI1);
  ASSERT_EQ(data.parray->rgsabound[0].cElements, 300u);
  EXPECT_EQ(static_cast<BYTE*>(data.parray->pvData)[0], 250);
  // The server counts up from the byte it was sent: 250 + 10 is 260, and 260 - 256 is 4.
  EXPECT_EQ(static_cast<BYTE*>(data.parray->pvData)[10], 4);  // wraps at 256
  // A failure leaves both as they were.
  size = -1;
  EXPECT_EQ(device_->GetSerializedProjectionData(&size, &data), E_INVALIDARG);
  EXPECT_EQ(size, -1);
  EXPECT_EQ(data.parray->rgsabound[0].cElements, 300u);
  VariantClear(&data);
  // A by-reference VARIANT cannot travel: refused on the sender.
  LONG local = 0;
  // VariantClear left the VARIANT empty, so it can be refilled directly. A by-reference VARIANT
  // owns nothing and needs no clearing afterwards.
  data.vt = VT_BYREF | VT_I4;
  data.plVal = &local;
  size = 1;
  EXPECT_EQ(device_->GetSerializedProjectionData(&size, &data), DISP_E_BADVARTYPE);
}

TEST_F(RemoteTest, EnumeratorRecordsAndAnEnumerationThatDoesNotFit) {
  ComPtr<IJv3dDataEnum> profiles;
  ASSERT_EQ(device_->GetDataEnum(0, 3, &profiles), S_OK);
  _JvProfileInfo p{};
  for (UINT i = 0; i < 3; ++i) {
    ASSERT_EQ(profiles->GetNext(&p), S_OK);
    EXPECT_EQ(p.width, 640 + i);
    EXPECT_EQ(p.format, i % 2 ? JV_VIDEO_FORMAT_DEPTH : JV_VIDEO_FORMAT_YUY2);
    // Record i carries bit i: 1, 2, 4. The options run 0, -1, -2, which checks a signed field
    // beside the unsigned ones.
    EXPECT_EQ(p.streamType, 1u << i);
    EXPECT_EQ(p.options, -static_cast<LONG>(i));
  }
  // S_FALSE marks the end of the list. It is a success code, so a loop that tests only for failure
  // would not stop on it.
  EXPECT_EQ(profiles->GetNext(&p), S_FALSE);

  // A four-character format fails in the server's stub, which sends it; the caller's record stays.
  ComPtr<IJv3dDataEnum> fourcc;
  ASSERT_EQ(device_->GetDataEnum(kFourCcProfiles, 1, &fourcc), S_OK);
  // A marker value: a partly unpacked reply would overwrite it.
  p.width = 12345;
  EXPECT_EQ(fourcc->GetNext(&p), kEnumRange);
  EXPECT_EQ(p.width, 12345u);
}

TEST_F(RemoteTest, CallbacksInBothDirectionsWithNestedCalls) {
  auto callback = ComPtr<BufferCallback>::Attach(new BufferCallback(device_.Get()));
  VARIANT set = ProfileSet(kProfiles);
  ComPtr<IJv3dActiveStream> stream;
  // The callbacks run inside this call, so their results can be checked as soon as it returns,
  // without waiting.
  ASSERT_EQ(device_->AddClient(0xABCD'0000'0001ull, 0, kSyncNullMetadata, set, callback.Get(), 2,
                               &stream),
            S_OK);
  VariantClear(&set);
  ASSERT_TRUE(stream);
  {
    // The block ends the lock before Shutdown, so a callback arriving then would not wait on this
    // thread.
    std::lock_guard<std::mutex> guard(callback->lock);
    EXPECT_EQ(callback->buffers, 2);
    EXPECT_EQ(callback->nullMetadata, 1);  // a null full pointer arrives null
    EXPECT_EQ(callback->bufId, 1);
    EXPECT_EQ(callback->streamTypeScope, 7u);
    ASSERT_EQ(callback->planes.size(), 3u);
    // The time stamp is the client id plus the plane's index: 0xABCD00000001 + 2. It needs more
    // than 32 bits, so a narrowed id would show.
    EXPECT_EQ(callback->planes[2].timeStamp, 0xABCD'0000'0003ull);
    EXPECT_EQ(callback->planes[1].pixelFormat, static_cast<uint32_t>(JV_VIDEO_FORMAT_DEPTH));
    EXPECT_EQ(callback->planes[1].pitch, 628u * 2);
    EXPECT_EQ(callback->planes[2].offset, 2000u);
    EXPECT_EQ(callback->contextResult, S_OK);
    EXPECT_EQ(std::u16string(callback->contextName), kContextName);
    // 2112 plus a 640 by 480 image at two bytes a pixel: 2112 + 614400 = 616512.
    EXPECT_EQ(callback->contextSize, 2112u + 640 * 480 * 2);
    EXPECT_EQ(callback->nestedResult, S_OK);
    EXPECT_EQ(callback->nestedValue, 4.5f);
    ASSERT_EQ(callback->flags.size(), 1u);
    EXPECT_EQ(callback->flags[0], JV_3D_BUFFER_FLAG_CALIB_UPDATE);
  }
  EXPECT_EQ(ServerCount(kHeldCallbacks), 1);
  // Shutdown alone makes the server drop the callback; the stream reference is still held here.
  EXPECT_EQ(stream->Shutdown(), S_OK);
  EXPECT_EQ(ServerCount(kHeldCallbacks), 0);
}

TEST_F(RemoteTest, CallbackFailureAndAFlagThatDoesNotFitReachTheCaller) {
  auto callback = ComPtr<BufferCallback>::Attach(new BufferCallback(device_.Get()));
  // The code passes through two calls: from this callback to the server, then from the server out
  // of AddClient.
  callback->result = E_ABORT;
  VARIANT set = ProfileSet(kProfiles);
  ComPtr<IJv3dActiveStream> stream;
  EXPECT_EQ(device_->AddClient(1, 0, kSyncCallbacks, set, callback.Get(), 0, &stream), E_ABORT);
  EXPECT_FALSE(stream);
  // The server's proxy refuses the flag before it leaves the server.
  EXPECT_EQ(device_->AddClient(1, 0, kSyncBadFlag, set, callback.Get(), 0, &stream), kEnumRange);
  // An empty list shows that the flag never reached OnServiceMessage.
  EXPECT_TRUE(callback->flags.empty());
  // A null callback travels as null.
  EXPECT_EQ(device_->AddClient(1, 0, kSyncCallbacks, set, nullptr, 0, &stream), S_OK);
  EXPECT_TRUE(stream);
  VariantClear(&set);
}

TEST_F(RemoteTest, OneProxyPerObjectAndInterfaceAndRemoteQueryInterface) {
  ComPtr<IJv3dDevice> again;
  ASSERT_EQ(camera_->GetDevice(kDeviceIndex, 0, &again), S_OK);
  // The pointers are compared, not just the behaviour: a second fetch of the same remote object
  // must yield the existing proxy.
  EXPECT_EQ(again.Get(), device_.Get());
  ComPtr<IUnknown> a, b;
  // COM identity: asking one object for IUnknown gives the same pointer each time, and two objects
  // give different ones. Going back to IJv3dDevice must then find the original proxy.
  ASSERT_EQ(device_.As(&a), S_OK);
  ASSERT_EQ(camera_.As(&b), S_OK);
  EXPECT_NE(a.Get(), b.Get());
  ComPtr<IJv3dDevice> back;
  ASSERT_EQ(a.As(&back), S_OK);
  EXPECT_EQ(back.Get(), device_.Get());
  ComPtr<IJv3dBuffer> notThere;
  // The interface has a proxy of its own, so the refusal depends on what the remote object
  // implements, not on what can be marshalled.
  EXPECT_EQ(device_.As(&notThere), E_NOINTERFACE);
  ComPtr<IJv3dCamera> cameraAgain;
  EXPECT_EQ(device_.As(&cameraAgain), E_NOINTERFACE);

  // The server sees one proxy for the client's one callback object: unsubscribing finds it.
  auto list = ComPtr<ListCallback>::Attach(new ListCallback);
  EXPECT_EQ(camera_->SubscribeToDeviceListChanged(list.Get()), S_OK);
  // Subscribing itself triggers one call, so the later notification brings the count to 2.
  EXPECT_EQ(list->calls.load(), 1);
  EXPECT_EQ(ServerCount(kHeldCallbacks), 1);
  // Later, from a thread of the server's own.
  EXPECT_EQ(device_->SetProperty(kNotifySubscribersLater, 0), S_OK);
  // Polls because SetProperty can return before the server's thread has made its call.
  EXPECT_TRUE(remote::Eventually([&] { return list->calls.load() == 2; }));
  EXPECT_EQ(camera_->UnsubscribeToDeviceListChanged(list.Get()), S_OK);
  // The first call removed the only entry, so the second finds nothing to remove.
  EXPECT_EQ(camera_->UnsubscribeToDeviceListChanged(list.Get()), E_INVALIDARG);
  EXPECT_EQ(ServerCount(kHeldCallbacks), 0);
  // E_POINTER and not kNullRef: a null interface pointer is allowed to travel, and the method
  // itself refuses it.
  EXPECT_EQ(camera_->SubscribeToDeviceListChanged(nullptr), E_POINTER);
}

// A callback that holds on to the buffers it is given, or lets them go when it returns.
class KeepingCallback final : public ComObject<KeepingCallback, IJv3dBufferCb> {
 public:
  explicit KeepingCallback(bool keep) : keep_(keep) {}
  HRESULT STDMETHODCALLTYPE OnBufferAvailable(IJv3dBuffer* buffer, _JvSampleMetaData*) override {
    std::lock_guard<std::mutex> guard(lock);
    // The vector's ComPtr takes a reference of its own. Without it, the pointer would be good only
    // until the callback returns.
    if (keep_ && buffer) kept.push_back(buffer);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE OnServiceMessage(_Jv3dBufferFlag) override { return S_OK; }
  std::mutex lock;
  std::vector<ComPtr<IJv3dBuffer>> kept;

 private:
  const bool keep_;
};

// The server hands the client the same buffer twice in one call (kSyncNullMetadata). A buffer
// let go inside the callback is released in the server soon after the call (its release
// follows the reply); one kept is held, counted once per time it came, until the client's own
// release, which the server has applied when it returns.
TEST_F(RemoteTest, BuffersReleasedInACallbackReachTheServerAndKeptOnesStay) {
  for (const bool keep : {false, true}) {
    SCOPED_TRACE(keep ? "kept" : "let go");
    // A baseline, since the fixture's own objects are counted too. It is taken anew on each pass.
    const int before = ServerCount(kLiveObjects);
    auto callback = ComPtr<KeepingCallback>::Attach(new KeepingCallback(keep));
    VARIANT set = ProfileSet(kProfiles);
    ComPtr<IJv3dActiveStream> stream;
    ASSERT_EQ(device_->AddClient(1, 0, kSyncNullMetadata, set, callback.Get(), 0, &stream), S_OK);
    VariantClear(&set);
    // The stream, and the buffer while the client holds it.
    if (keep) {
      ASSERT_EQ(callback->kept.size(), 2u);
      EXPECT_EQ(callback->kept[0].Get(), callback->kept[1].Get());  // one proxy, two references
      EXPECT_TRUE(remote::Eventually([&] { return ServerCount(kLiveObjects) == before + 2; }));
      // Drops one of two references to the same proxy, so the server's count must not move yet;
      // the second Reset takes it from before + 2 to before + 1.
      callback->kept[0].Reset();
      EXPECT_EQ(ServerCount(kLiveObjects), before + 2);
      callback->kept[1].Reset();
      EXPECT_EQ(ServerCount(kLiveObjects), before + 1);
    } else {
      EXPECT_TRUE(remote::Eventually([&] { return ServerCount(kLiveObjects) == before + 1; }));
    }
    stream.Reset();
    EXPECT_EQ(ServerCount(kLiveObjects), before);
  }
}

TEST_F(RemoteTest, LastReleaseReleasesTheRemoteObjectAtOnce) {
  const int before = ServerCount(kLiveObjects);
  ComPtr<IJv3dDataEnum> profiles;
  ASSERT_EQ(device_->GetDataEnum(0, 1, &profiles), S_OK);
  ComPtr<IUnknown> identity;
  ASSERT_EQ(profiles.As(&identity), S_OK);
  // The count grows by one although two interfaces are held, since it counts objects and not
  // references.
  EXPECT_EQ(ServerCount(kLiveObjects), before + 1);
  profiles.Reset();
  EXPECT_EQ(ServerCount(kLiveObjects), before + 1);  // the identity still holds it
  identity.Reset();
  EXPECT_EQ(ServerCount(kLiveObjects), before);

  auto status = ComPtr<StatusCallback>::Attach(new StatusCallback);
  ComPtr<IJv3dClientStreamingUpdatesSubscription> subscription;
  // Here the out pointer is given, so the subscription goes through and the first status update
  // arrives before the call returns.
  ASSERT_EQ(device_->SubscribeClientStreamingUpdate(status.Get(), &subscription), S_OK);
  EXPECT_EQ(status->calls.load(), 1);
  EXPECT_EQ(status->last.streams[2].numOfClients, 3);
  EXPECT_EQ(ServerCount(kHeldCallbacks), 1);
  subscription.Reset();  // the handle's final release ends the subscription
  EXPECT_EQ(ServerCount(kHeldCallbacks), 0);
  EXPECT_EQ(ServerCount(kLiveObjects), before);
}

// Mismatches are counted in an atomic and checked once on the main thread. Each thread uses its
// own numbers, so a reply delivered to the wrong caller is noticed.
TEST_F(RemoteTest, ManyClientThreadsAtOnce) {
  constexpr int kThreads = 16;
  constexpr int kCalls = 200;
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      // COM is initialised per thread. The threads join the multithreaded apartment, and each
      // balances the call with CoUninitialize.
      CoInitializeEx(nullptr, COINIT_MULTITHREADED);
      for (int i = 0; i < kCalls; ++i) {
        INT n = 0;
        // The ranges do not overlap: thread 0 uses 2000 to 2199 and thread 15 uses 17000 to 17199.
        // The expected answer is the id plus one.
        const INT id = 2000 + t * 1000 + i % 500;
        if (camera_->QueryDeviceNum(id, &n) != S_OK || n != id + 1) {
          ++wrong;
        }
        FLOAT value = 0;
        if (device_->QueryProperty(100 + t, &value) != S_OK || value != (100 + t) * 1.5f) ++wrong;
        BSTR name = nullptr;
        if (device_->GetName(&name) != S_OK || std::u16string(name) != kDeviceName) ++wrong;
        SysFreeString(name);
      }
      CoUninitialize();
    });
  }
  // The threads capture locals by reference, so they must end before the count is read and those
  // locals go away.
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
