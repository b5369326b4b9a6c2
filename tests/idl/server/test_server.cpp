// The test server of the two-process tests: serves Jv3dCamera (test_server_protocol.h) until the
// process that launched it ends or the system root goes.
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "idl/JvServiceQvr.h"
#include "platform/com/objbase.h"
#include "platform/win32/paths.h"
#include "tests/idl/server/test_server_protocol.h"

namespace {

using platform::ComObject;
using platform::ComPtr;
using namespace testserver;

// Serves a camera class from its own process with predictable answers, so a client can check every
// value that crosses the process boundary. main offers CameraFactory, which makes a new Camera per
// activation; Camera hands out the Device it owns, and Device creates the enumerators, streams and
// subscriptions. Most answers are computed from the arguments, while power states, properties and
// the platform resolution are kept per Device under its lock. Two process-wide counters track live
// objects and held client callbacks, and the list of device-list subscribers is shared by all
// Camera objects.
std::atomic<int> g_objects{0};
std::atomic<int> g_callbacks{0};

// Counts the server's own objects.
struct Counted {
  Counted() { ++g_objects; }
  ~Counted() { --g_objects; }
};

// A client callback held by the server.
template <class I>
struct Held {
  explicit Held(I* p) : ptr(p) {
    if (ptr) ++g_callbacks;
  }
  // The reference was counted when it was first taken, so moving it must not count it again.
  Held(Held&& other) noexcept : ptr(std::move(other.ptr)) {}
  // Only the callback being replaced leaves the count; the incoming one is already in it. Erasing
  // from the middle of the subscriber vector relies on this, as later entries are move-assigned
  // down.
  Held& operator=(Held&& other) noexcept {
    if (ptr) --g_callbacks;
    ptr = std::move(other.ptr);
    return *this;
  }
  ~Held() {
    if (ptr) --g_callbacks;
  }
  ComPtr<I> ptr;
};

// Unpacks an array of VARIANTs in which each item is a byte array of exactly one _JvProfileInfo.
// An empty outer array is valid and gives no profiles. On failure `profiles` may hold the items
// read so far, so callers use it only after true.
bool ReadProfiles(const VARIANT& v, std::vector<_JvProfileInfo>& profiles) {
  if (v.vt != (VT_ARRAY | VT_VARIANT) || !v.parray) return false;
  const ULONG count = v.parray->rgsabound[0].cElements;
  auto* items = static_cast<VARIANT*>(v.parray->pvData);
  for (ULONG i = 0; i < count; ++i) {
    if (items[i].vt != (VT_ARRAY | VT_UI1) || !items[i].parray ||
        items[i].parray->rgsabound[0].cElements != sizeof(_JvProfileInfo)) {
      return false;
    }
    _JvProfileInfo p;
    std::memcpy(&p, items[i].parray->pvData, sizeof p);
    profiles.push_back(p);
  }
  return true;
}

class Buffer final : public ComObject<Buffer, IJv3dBuffer>, Counted {
 public:
  // Fixed values, distinct per output, so swapped parameters show up in a test. The size comes to
  // 2112 + 614400 = 616512.
  HRESULT STDMETHODCALLTYPE GetContext(LONG* bufId, LONG* ctxId, BSTR* ctxName, ULONG* ctxSize,
                                       ULONG* ctxCount) override {
    *bufId = 5;
    *ctxId = 6;
    *ctxName = SysAllocString(kContextName);
    *ctxSize = 2112 + 640 * 480 * 2;
    *ctxCount = 4;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Lock() override {
    ++locks_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE UnLock() override {
    --locks_;
    return S_OK;
  }

 private:
  std::atomic<int> locks_{0};
};

class ActiveStream final : public ComObject<ActiveStream, IJv3dActiveStream>, Counted {
 public:
  explicit ActiveStream(IJv3dBufferCb* cb) : cb_(cb) {}
  HRESULT STDMETHODCALLTYPE Shutdown() override {
    std::lock_guard<std::mutex> guard(lock_);
    // Dropping the callback here takes it out of the held count while the stream object itself
    // lives on. A second Shutdown finds a null pointer and changes nothing.
    cb_ = Held<IJv3dBufferCb>(nullptr);
    return S_OK;
  }

 private:
  std::mutex lock_;
  Held<IJv3dBufferCb> cb_;
};

// Has no methods of its own: it keeps the client's callback held, and counted, until the client
// releases the subscription.
class Subscription final : public ComObject<Subscription, IJv3dClientStreamingUpdatesSubscription>,
                           Counted {
 public:
  explicit Subscription(IJv3dClientsStreamingStatusCb* cb) : cb_(cb) {}

 private:
  Held<IJv3dClientsStreamingStatusCb> cb_;
};

class DataEnum final : public ComObject<DataEnum, IJv3dDataEnum>, Counted {
 public:
  DataEnum(LONG mode, UINT count) : mode_(mode), count_(count) {}
  HRESULT STDMETHODCALLTYPE GetNext(_JvProfileInfo* p) override {
    std::lock_guard<std::mutex> guard(lock_);
    // At the end the output is still written, zeroed, and next_ stays put, so further calls keep
    // answering S_FALSE.
    if (next_ >= count_) {
      *p = {};
      return S_FALSE;
    }
    // Every field follows from the index. Index 2, for example, gives 642x482 at 30 fps, stream
    // type 4 and options -2; the format is YUY2 for even and depth for odd indexes unless the mode
    // asks for the four-character code.
    const UINT i = next_++;
    p->width = 640 + i;
    p->height = 480 + i;
    p->fps = 30;
    p->format = mode_ == kFourCcProfiles ? JV_VIDEO_FORMAT_ZANTO_YUY2
                                         : (i % 2 ? JV_VIDEO_FORMAT_DEPTH : JV_VIDEO_FORMAT_YUY2);
    p->streamType = 1u << i;
    p->options = -static_cast<LONG>(i);
    return S_OK;
  }

 private:
  std::mutex lock_;
  LONG mode_;
  UINT count_;
  UINT next_ = 0;
};

struct DeviceListSubscribers {
  std::mutex lock;
  std::vector<Held<IJv3dDeviceListChangedCallback>> list;

  // Calls the subscribers one after another in subscription order, each after the previous one
  // returned. The calls run on a copy without the lock, so a callback that blocks or calls back
  // into the server does not hold up subscribing. The copied references keep the callbacks alive
  // and are not added to g_callbacks.
  void NotifyAll() {
    std::vector<ComPtr<IJv3dDeviceListChangedCallback>> copy;
    {
      std::lock_guard<std::mutex> guard(lock);
      for (auto& h : list) copy.push_back(h.ptr);
    }
    for (auto& cb : copy) cb->OnDeviceListChanged();
  }
};

DeviceListSubscribers& Subscribers() {
  // Allocated once and never deleted, so detached notification threads can use it until the
  // process ends.
  static auto* subscribers = new DeviceListSubscribers;
  return *subscribers;
}

class Device final : public ComObject<Device, IJv3dDevice>, Counted {
 public:
  HRESULT STDMETHODCALLTYPE GetDataEnum(LONG isAdaptive, UINT clientPriority,
                                        IJv3dDataEnum** pp) override {
    *pp = new DataEnum(isAdaptive, clientPriority);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE AddClient(ULONGLONG clientId, LONG, LONG sync, VARIANT profilesIn,
                                      IJv3dBufferCb* cb, UINT, IJv3dActiveStream** pp) override {
    std::vector<_JvProfileInfo> profiles;
    if (!ReadProfiles(profilesIn, profiles)) return E_INVALIDARG;
    // The client's failure is returned as the result of AddClient, and no stream is made.
    if (cb && sync == kSyncBadFlag) {
      return cb->OnServiceMessage(static_cast<_Jv3dBufferFlag>(0x10000));
    }
    // Both modes call the client back before AddClient returns, so the client must serve a call
    // while it waits for this one.
    if (cb && (sync == kSyncCallbacks || sync == kSyncNullMetadata)) {
      _JvSampleMetaData meta{};
      meta.bufId = 1;
      meta.ctxId = 2;
      meta.dataOffset = 3;
      SAFEARRAY* planes = SafeArrayCreateVector(VT_VARIANT, 0, static_cast<ULONG>(profiles.size()));
      for (size_t i = 0; i < profiles.size(); ++i) {
        const auto& p = profiles[i];
        meta.streamTypeScope |= p.streamType;
        // With clientId 10 and two profiles, the planes carry time stamps 10 and 11 and offsets 0
        // and 1000, and each pitch is twice the profile's width.
        PlaneRecord plane{clientId + i, p.streamType, static_cast<uint32_t>(p.format), p.width,
                          p.height,     p.width * 2,  static_cast<uint32_t>(i * 1000)};
        VARIANT& item = static_cast<VARIANT*>(planes->pvData)[i];
        item.vt = VT_ARRAY | VT_UI1;
        item.parray = SafeArrayCreateVector(VT_UI1, 0, sizeof plane);
        std::memcpy(item.parray->pvData, &plane, sizeof plane);
      }
      meta.planes.vt = VT_ARRAY | VT_VARIANT;
      meta.planes.parray = planes;
      auto buffer = ComPtr<IJv3dBuffer>::Attach(new Buffer);
      HRESULT hr = cb->OnBufferAvailable(buffer.Get(), &meta);
      // Frees the outer array and the byte arrays inside it. It comes before the check of hr so
      // that a failing callback leaks nothing.
      VariantClear(&meta.planes);
      if (FAILED(hr)) return hr;
      if (HRESULT flag = cb->OnServiceMessage(JV_3D_BUFFER_FLAG_CALIB_UPDATE); FAILED(flag)) {
        return flag;
      }
      // Reuses the same buffer object, now without metadata, to show that a null pointer makes the
      // trip too.
      if (sync == kSyncNullMetadata) {
        if (HRESULT none = cb->OnBufferAvailable(buffer.Get(), nullptr); FAILED(none)) return none;
      }
    }
    *pp = new ActiveStream(cb);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE IsStreamProfileSetValid(VARIANT profilesIn, LONG sync,
                                                    LONG* isValid) override {
    std::vector<_JvProfileInfo> profiles;
    if (!ReadProfiles(profilesIn, profiles)) {
      *isValid = -1;
      return E_INVALIDARG;
    }
    *isValid = static_cast<LONG>(profiles.size()) + sync * 100;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetPowerState(ULONGLONG clientId, UINT streamId, UINT state) override {
    std::lock_guard<std::mutex> guard(lock_);
    // Mixes in clientId so the test sees that both arrived; the sum is cut to 32 bits, so state 1
    // with client 0x100000005 stores 6.
    power_[streamId] = static_cast<UINT>(state + clientId);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE QueryPowerState(UINT streamId, UINT* state) override {
    std::lock_guard<std::mutex> guard(lock_);
    auto it = power_.find(streamId);
    // A stream whose state was never set is an error, and *state is left unwritten.
    if (it == power_.end()) return E_INVALIDARG;
    *state = it->second;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE QueryPropertyInfo(INT prop, FLOAT* min, FLOAT* max, FLOAT* step,
                                              FLOAT* def, INT* isAuto) override {
    // Property 3 answers range 3 to 30, step 0.5, default 4 and automatic 1.
    if (prop < 0) return E_INVALIDARG;
    *min = static_cast<FLOAT>(prop);
    *max = static_cast<FLOAT>(prop) * 10;
    *step = 0.5f;
    *def = static_cast<FLOAT>(prop) + 1;
    *isAuto = prop % 2;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE QueryProperty(INT prop, FLOAT* value) override {
    std::lock_guard<std::mutex> guard(lock_);
    // Until a value is set, the answer is 1.5 times the id: property 3 gives 4.5, which the
    // nested-call test expects.
    auto it = values_.find(prop);
    *value = it != values_.end() ? it->second : static_cast<FLOAT>(prop) * 1.5f;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetPropertyAuto(INT prop, INT ifauto, FLOAT value) override {
    std::lock_guard<std::mutex> guard(lock_);
    auto_[prop] = ifauto;
    values_[prop] = value;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE QueryPropertyAuto(INT prop, INT* ifauto, FLOAT* value) override {
    std::lock_guard<std::mutex> guard(lock_);
    *ifauto = auto_[prop];
    *value = values_[prop];
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetProperty(INT prop, FLOAT value) override {
    if (prop == kNotifySubscribersLater) {
      // The thread captures nothing, so it does not depend on this Device staying alive. The reply
      // to the client does not wait for the callbacks.
      std::thread([] { Subscribers().NotifyAll(); }).detach();
      return S_OK;
    }
    if (prop == kBlockUntilReleased || prop == kReleaseBlocked) {
      // The gate is static, so it is shared by all Device objects, and it is separate from lock_:
      // a call waiting here leaves the device's other methods free.
      static std::mutex gateLock;
      static std::condition_variable gate;
      static bool open = false;
      std::unique_lock<std::mutex> guard(gateLock);
      if (prop == kReleaseBlocked) {
        // The flag stays set until a waiter takes it, so a release that arrives before the
        // blocking call still lets that call through.
        open = true;
        gate.notify_all();
        return S_OK;
      }
      // Bounded: a test that never releases it gets E_ABORT instead of a hang.
      const bool released = gate.wait_for(guard, std::chrono::seconds(20), [] { return open; });
      // Closes the gate again, so each blocking call needs a release of its own.
      open = false;
      return released ? S_OK : E_ABORT;
    }
    std::lock_guard<std::mutex> guard(lock_);
    values_[prop] = value;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetSerializedProjectionSize(INT* size) override {
    *size = kProjectionSize;
    return S_OK;
  }
  // Both parameters go in and out: *size is the wanted length and the first byte of *data seeds
  // the pattern. Size 4 with seed 7 returns bytes 7, 8, 9, 10 and size 5. VT_EMPTY means seed 0,
  // and values wrap after 255.
  HRESULT STDMETHODCALLTYPE GetSerializedProjectionData(INT* size, VARIANT* data) override {
    if (*size < 0) return E_INVALIDARG;
    BYTE seed = 0;
    if (data->vt == (VT_ARRAY | VT_UI1) && data->parray && data->parray->rgsabound[0].cElements) {
      seed = static_cast<BYTE*>(data->parray->pvData)[0];
    } else if (data->vt != VT_EMPTY) {
      return DISP_E_TYPEMISMATCH;
    }
    SAFEARRAY* bytes = SafeArrayCreateVector(VT_UI1, 0, static_cast<ULONG>(*size));
    for (INT i = 0; i < *size; ++i)
      static_cast<BYTE*>(bytes->pvData)[i] = static_cast<BYTE>(seed + i);
    // The caller's array is freed only now, after its seed was read and before the new array takes
    // its place.
    VariantClear(data);
    data->vt = VT_ARRAY | VT_UI1;
    data->parray = bytes;
    *size += 1;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetName(BSTR* name) override {
    *name = SysAllocString(kDeviceName);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetDeviceInfo(_DeviceBaseInfo* info) override {
    *info = {};
    const char16_t serial[] = u"SN-0001";
    // The copied size includes the terminating zero.
    std::memcpy(info->serial, serial, sizeof serial);
    // Repeats A to Z over 255 characters; the last one, index 254, is U.
    for (int i = 0; i < 255; ++i) info->did[i] = static_cast<WCHAR>(u'A' + i % 26);
    for (int i = 0; i < 4; ++i) info->firmware[i] = i + 1;
    info->oemID = 0x5E7A9D41;
    info->panel = 2;
    info->deviceModel = 0x20000E;
    info->orientation = 1;
    info->rotation = -90;
    info->offsetX = -5;
    info->offsetY = 7;
    info->streamTypes = 7;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SubscribeClientStreamingUpdate(
      IJv3dClientsStreamingStatusCb* cb, IJv3dClientStreamingUpdatesSubscription** pp) override {
    if (!cb) return E_POINTER;
    _JvDeviceStreamingInfo info{};
    QueryDeviceStreamingInfo(&info);
    // The client gets the current state before a subscription exists. If it fails that call, its
    // error is returned and nothing is held.
    if (HRESULT hr = cb->OnClientStreamingUpdate(info); FAILED(hr)) return hr;
    *pp = new Subscription(cb);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE QueryDeviceStreamingInfo(_JvDeviceStreamingInfo* info) override {
    info->qvrDeviceModel = 0x20000E;
    info->numOfStreams = 3;
    // All four entries are filled although numOfStreams says 3; entry 2 is {4, 3, 2}.
    for (int i = 0; i < 4; ++i) info->streams[i] = {1 << i, i + 1, i};
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE QueryPlatformCameraInfo(_JvPlatformCameraInfo* info) override {
    std::lock_guard<std::mutex> guard(lock_);
    *info = {};
    info->numOfSupportedRectifiedResolutions = rectified_;
    // Fills the first entry of one array and the last of the other, so both ends are checked. The
    // first returns what SetPlatformCameraResolution stored.
    info->rectifiedResolutions[0] = resolution_;
    info->numOfSupportedNonRectifiedResolutions = 10;
    info->nonRectifiedResolutions[9] = {-1, -2};
    info->supportedFocus = 1;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetPlatformCameraResolution(LONG rectified,
                                                        _JvResolution resolution) override {
    std::lock_guard<std::mutex> guard(lock_);
    rectified_ = rectified;
    resolution_ = resolution;
    return S_OK;
  }

 private:
  std::mutex lock_;  // guards the maps and the platform resolution
  std::map<UINT, UINT> power_;
  std::map<INT, FLOAT> values_;
  std::map<INT, INT> auto_;
  LONG rectified_ = 0;
  _JvResolution resolution_{};
};

class Camera final : public ComObject<Camera, IJv3dCamera>, Counted {
 public:
  HRESULT STDMETHODCALLTYPE QueryDeviceNum(INT oem, INT* pNum) override {
    if (oem < 0) {
      *pNum = kFailedOut;
      return E_INVALIDARG;
    }
    *pNum = oem == kLiveObjects     ? g_objects.load()
            : oem == kHeldCallbacks ? g_callbacks.load()
                                    : oem + 1;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetDevice(ULONG index, INT, IJv3dDevice** device) override {
    switch (index) {
      case kDeviceIndex:
        *device = ComPtr<IJv3dDevice>(device_).Detach();
        return S_OK;
      case kDeviceButFail:
        *device = ComPtr<IJv3dDevice>(device_).Detach();
        return E_FAIL;
      case kNoDevice:
        *device = nullptr;
        return S_OK;
      // Unlike kNoDevice, an unknown index leaves *device unwritten.
      default:
        return E_INVALIDARG;
    }
  }
  HRESULT STDMETHODCALLTYPE
  SubscribeToDeviceListChanged(IJv3dDeviceListChangedCallback* cb) override {
    if (!cb) return E_POINTER;
    {
      // The lock is released before the callback below, so the client may call the server from
      // inside it.
      auto& s = Subscribers();
      std::lock_guard<std::mutex> guard(s.lock);
      s.list.emplace_back(cb);
    }
    return cb->OnDeviceListChanged();
  }
  HRESULT STDMETHODCALLTYPE
  UnsubscribeToDeviceListChanged(IJv3dDeviceListChangedCallback* cb) override {
    auto& s = Subscribers();
    std::lock_guard<std::mutex> guard(s.lock);
    for (auto it = s.list.begin(); it != s.list.end(); ++it) {
      if (it->ptr.Get() == cb) {  // the same proxy for the same client object
        // Removes one entry only, so a callback subscribed twice must be unsubscribed twice.
        s.list.erase(it);
        return S_OK;
      }
    }
    return E_INVALIDARG;
  }

 private:
  ComPtr<IJv3dDevice> device_ = ComPtr<IJv3dDevice>::Attach(new Device);
};

class CameraFactory final : public ComObject<CameraFactory, IClassFactory> {
 public:
  HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override {
    *ppv = nullptr;
    if (outer) return CLASS_E_NOAGGREGATION;
    auto camera = ComPtr<IJv3dCamera>::Attach(new Camera);
    // QueryInterface takes the client's reference. If it fails, the local pointer holds the last
    // one and the camera goes with it.
    return camera->QueryInterface(riid, ppv);
  }
  // Locks have no effect because the server's lifetime follows its launcher and the system root,
  // not its clients.
  HRESULT STDMETHODCALLTYPE LockServer(BOOL) override { return S_OK; }
};

}  // namespace

int main() {
  if (FAILED(CoInitializeEx(nullptr, COINIT_MULTITHREADED))) return 1;
  // The pid goes out before the class is offered: a client whose activation succeeded reads
  // this server's pid, never the one before it.
  const std::string root = platform::SystemRoot();
  const std::string pidFile = root + "/" + kPidFile;
  // Written under a temporary name and then renamed, so a reader sees a complete pid or the
  // earlier file, never half a number.
  if (FILE* f = std::fopen((pidFile + ".tmp").c_str(), "w")) {
    std::fprintf(f, "%d\n", static_cast<int>(getpid()));
    std::fclose(f);
    std::rename((pidFile + ".tmp").c_str(), pidFile.c_str());
  }
  auto factory = ComPtr<IClassFactory>::Attach(new CameraFactory);
  DWORD cookie = 0;
  // Registered suspended, so no activation is served until CoResumeClassObjects.
  if (FAILED(CoRegisterClassObject(CLSID_Jv3dCamera, factory.Get(), CLSCTX_LOCAL_SERVER,
                                   REGCLS_MULTIPLEUSE | REGCLS_SUSPENDED, &cookie)) ||
      FAILED(CoResumeClassObjects())) {
    return 2;
  }
  // Serves until its launcher ends or the test's system root goes.
  const pid_t parent = getppid();
  // When the launcher ends, the system gives this process another parent and getppid changes,
  // which ends the loop within about 100 ms.
  while (getppid() == parent && std::filesystem::exists(root)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  CoRevokeClassObject(cookie);
  std::_Exit(0);  // call threads may still run: no static destruction under them
}
