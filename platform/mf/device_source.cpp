// Video capture device functions of the Media Foundation stand-in: enumeration, activation and the
// media source with its standard video controls and kernel-streaming topology.
#include <algorithm>
#include <cctype>

#include "platform/ks/ks.h"
#include "platform/mf/mf_internal.h"
#include "platform/mf/strmif.h"
#include "platform/video/video_function.h"
#include "platform/video/video_wire.h"

namespace platform::mf {
namespace {

// Kept as text because interface records carry their class GUID as a string; SameText makes the
// case of its hex digits irrelevant.
constexpr const char* kVideoCameraClass = "{E5323777-F976-4F5B-9B55-B94699C46E44}";

// Compares bytes without regard to case. The size test must come first, because std::equal reads
// as many characters of `b` as `a` has. The casts keep bytes above 0x7F from reaching tolower as
// negative values, which is undefined.
bool SameText(const std::string& a, const std::string& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

// The video camera interfaces camsim presents now.
std::vector<device::InterfaceRecord> VideoFunctions() {
  std::vector<device::InterfaceRecord> out;
  for (auto& r : device::ListInterfaces()) {
    if (SameText(r.classGuid, kVideoCameraClass)) out.push_back(std::move(r));
  }
  return out;
}

class MediaSource;

// IAMCameraControl or IAMVideoProcAmp of a source: both have the same operations, so each is an
// object of its own that keeps the source alive.
template <class Interface, video_wire::UvcInterface Kind>
class UvcControl final : public ComObject<UvcControl<Interface, Kind>, Interface> {
 public:
  // Requests name the camera by path and go through PooledCall, not through the source's streaming
  // session.
  UvcControl(IMFMediaSource* source, std::string path) : source_(source), path_(std::move(path)) {}

  HRESULT STDMETHODCALLTYPE GetRange(LONG property, LONG* min, LONG* max, LONG* step,
                                     LONG* defaultValue, LONG* caps) override {
    if (!min || !max || !step || !defaultValue || !caps) return E_POINTER;
    device::WireWriter w;
    // Path, interface kind and property id open each of the three requests in this order; Set
    // appends its value and flags.
    w.Str(path_).U32(Kind).I32(property);
    device::Reply reply = PooledCall(video_wire::kUvcService, video_wire::kGetRange, w.data());
    if (reply.status != 0) return ReplyHresult(reply);
    device::WireReader r(reply.body);
    *min = r.I32();
    *max = r.I32();
    *step = r.I32();
    *defaultValue = r.I32();
    *caps = r.I32();
    // The outputs are filled before the reader is checked, so after E_UNEXPECTED their contents
    // mean nothing.
    return r.ok() ? S_OK : E_UNEXPECTED;
  }
  HRESULT STDMETHODCALLTYPE Set(LONG property, LONG value, LONG flags) override {
    device::WireWriter w;
    w.Str(path_).U32(Kind).I32(property).I32(value).I32(flags);
    return ReplyHresult(PooledCall(video_wire::kUvcService, video_wire::kSet, w.data()));
  }
  HRESULT STDMETHODCALLTYPE Get(LONG property, LONG* value, LONG* flags) override {
    if (!value || !flags) return E_POINTER;
    device::WireWriter w;
    w.Str(path_).U32(Kind).I32(property);
    device::Reply reply = PooledCall(video_wire::kUvcService, video_wire::kGet, w.data());
    if (reply.status != 0) return ReplyHresult(reply);
    device::WireReader r(reply.body);
    *value = r.I32();
    *flags = r.I32();
    return r.ok() ? S_OK : E_UNEXPECTED;
  }

 private:
  ComPtr<IMFMediaSource> source_;
  std::string path_;
};

// The source owns the function's streaming session from activation until its last reference goes.
// Other code reaches both through MediaSourceState, found with SourceStateOf.
class MediaSource final : public ComObject<MediaSource, IMFMediaSource>, public MediaSourceState {
 public:
  MediaSource(FunctionInfo info, std::shared_ptr<device::Connection> session)
      : info_(std::move(info)), session_(std::move(session)) {}
  ~MediaSource() override {
    // Closed explicitly, because others may still hold the shared pointer that session() gave
    // them; dropping this one alone would not end the session.
    if (session_) session_->Close();
  }

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    // Controls are offered only for a function that reports them and only before Shutdown. Each
    // query makes a new object, so two queries for the same interface return different pointers.
    if (IsEqualIID(riid, IidOf<IAMCameraControl>()) || IsEqualIID(riid, IidOf<IAMVideoProcAmp>())) {
      if (!info_.hasUvcControls || IsShutdown()) return E_NOINTERFACE;
      if (IsEqualIID(riid, IidOf<IAMCameraControl>())) {
        *ppv = static_cast<IAMCameraControl*>(
            new UvcControl<IAMCameraControl, video_wire::kCameraControl>(this, info_.path));
      } else {
        *ppv = static_cast<IAMVideoProcAmp*>(
            new UvcControl<IAMVideoProcAmp, video_wire::kVideoProcAmp>(this, info_.path));
      }
      // No AddRef here: the new object's first reference is the caller's.
      return S_OK;
    }
    if (IsEqualIID(riid, IidOf<IKsTopologyInfo>())) {
      if (IsShutdown()) return E_NOINTERFACE;
      // The topology object is likewise created per query, from the path alone.
      return video::CreateTopologyInfo(info_.path, riid, ppv);
    }
    return ComObject::QueryInterface(riid, ppv);
  }

  HRESULT STDMETHODCALLTYPE Shutdown() override {
    // Only marks the source; the session stays open until the destructor. Repeated calls succeed
    // too.
    shutdown_.store(true);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetCharacteristics(DWORD* characteristics) override {
    if (!characteristics) return E_POINTER;
    if (IsShutdown()) return MF_E_SHUTDOWN;
    *characteristics = 0x1;  // live source
    return S_OK;
  }

  const FunctionInfo& function() const override { return info_; }
  bool IsShutdown() const override { return shutdown_.load(); }
  std::shared_ptr<device::Connection> session() const override { return session_; }

 private:
  const FunctionInfo info_;
  std::shared_ptr<device::Connection> session_;
  std::atomic<bool> shutdown_{false};
};

// Activation is lazy and cached: the first ActivateObject finds the camera by its symbolic link,
// opens a session and builds the source, and later calls query that same source. ShutdownObject or
// DetachObject empties the cache, after which the next activation opens a new session.
class DeviceActivate final : public AttributesObject<IMFActivate> {
 public:
  HRESULT STDMETHODCALLTYPE ActivateObject(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    // Held through the whole opening, so two threads activating at once share one source instead
    // of opening two sessions.
    std::lock_guard<std::mutex> lock(mutex_);
    if (!source_) {
      std::u16string link;
      if (FAILED(
              store().GetString(MF_DEVSOURCE_ATTRIBUTE_SOURCE_TYPE_VIDCAP_SYMBOLIC_LINK, &link))) {
        return MF_E_NOT_INITIALIZED;
      }
      const std::string path = Utf16ToUtf8(link);
      // The list is read anew at activation, so a camera that left after enumeration is reported
      // as not connected.
      auto functions = VideoFunctions();
      auto found =
          std::find_if(functions.begin(), functions.end(),
                       [&](const device::InterfaceRecord& r) { return SameText(r.path, path); });
      if (found == functions.end())
        return HRESULT_FROM_WIN32(device::wire_error::kDeviceNotConnected);
      uint32_t error = 0;
      // `error` may still be 0 when no connection comes back; the fallback below keeps that from
      // turning into S_OK.
      auto session = device::Connection::Open(&error);
      if (!session)
        return HRESULT_FROM_WIN32(error ? error : device::wire_error::kDeviceNotConnected);
      FunctionInfo info;
      // Opened with the path as the current list spells it, which may differ in case from the
      // stored link.
      HRESULT hr = OpenFunction(*session, found->path, &info);
      if (FAILED(hr)) {
        session->Close();
        return hr;
      }
      // Attach takes over the reference the object is born with. From here on the source closes
      // the session.
      source_ =
          ComPtr<IMFMediaSource>::Attach(new MediaSource(std::move(info), std::move(session)));
    }
    // The reference handed out comes from this query; the cached one remains with the activation
    // object. If `riid` is not supported, the source stays cached for another try.
    return source_->QueryInterface(riid, ppv);
  }
  HRESULT STDMETHODCALLTYPE ShutdownObject() override {
    std::lock_guard<std::mutex> lock(mutex_);
    // Shutdown reaches every holder of the source, while DetachObject just lets go of it and
    // leaves it running for them.
    if (source_) source_->Shutdown();
    source_.Reset();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE DetachObject() override {
    std::lock_guard<std::mutex> lock(mutex_);
    source_.Reset();
    return S_OK;
  }

 private:
  std::mutex mutex_;  // guards source_
  ComPtr<IMFMediaSource> source_;
};

// A null store, a missing source type and a type other than video capture are all answered with
// false.
bool IsVideoCaptureRequest(IMFAttributes* attributes) {
  GUID type{};
  return attributes && SUCCEEDED(attributes->GetGUID(MF_DEVSOURCE_ATTRIBUTE_SOURCE_TYPE, &type)) &&
         IsEqualGUID(type, MF_DEVSOURCE_ATTRIBUTE_SOURCE_TYPE_VIDCAP_GUID);
}

}  // namespace

// Borrowed: no reference is added, so the result is valid only while the caller holds `source`. A
// null `source` gives null.
MediaSourceState* SourceStateOf(IMFMediaSource* source) {
  return dynamic_cast<MediaSource*>(source);
}

}  // namespace platform::mf

using platform::ComPtr;

// On success the caller owns both the array, to be freed with CoTaskMemFree, and one reference to
// each element.
HRESULT MFEnumDeviceSources(IMFAttributes* attributes, IMFActivate*** sources, UINT32* count) {
  if (!attributes || !sources || !count) return E_POINTER;
  *sources = nullptr;
  *count = 0;
  if (!platform::mf::IsVideoCaptureRequest(attributes)) return E_INVALIDARG;
  auto functions = platform::mf::VideoFunctions();
  // No cameras is a success with a null array and a count of 0, so callers must check the count.
  if (functions.empty()) return S_OK;
  auto** array =
      static_cast<IMFActivate**>(CoTaskMemAlloc(sizeof(IMFActivate*) * functions.size()));
  if (!array) return E_OUTOFMEMORY;
  for (size_t i = 0; i < functions.size(); ++i) {
    // Born with one reference, which passes to the array slot. No device is opened here; the link
    // stored below is what ActivateObject later searches for.
    auto* activate = new platform::mf::DeviceActivate;
    activate->SetGUID(MF_DEVSOURCE_ATTRIBUTE_SOURCE_TYPE,
                      MF_DEVSOURCE_ATTRIBUTE_SOURCE_TYPE_VIDCAP_GUID);
    activate->SetString(MF_DEVSOURCE_ATTRIBUTE_FRIENDLY_NAME,
                        platform::Utf8ToUtf16(functions[i].friendlyName).c_str());
    activate->SetString(MF_DEVSOURCE_ATTRIBUTE_SOURCE_TYPE_VIDCAP_SYMBOLIC_LINK,
                        platform::Utf8ToUtf16(functions[i].path).c_str());
    array[i] = activate;
  }
  *sources = array;
  *count = static_cast<UINT32>(functions.size());
  return S_OK;
}

// Builds an activation object from a known link without enumerating. Whether the camera exists
// shows only in ActivateObject, and no friendly name is set.
HRESULT MFCreateDeviceSourceActivate(IMFAttributes* attributes, IMFActivate** activate) {
  if (!attributes || !activate) return E_POINTER;
  *activate = nullptr;
  if (!platform::mf::IsVideoCaptureRequest(attributes)) return E_INVALIDARG;
  std::u16string link;
  UINT32 length = 0;
  if (FAILED(attributes->GetStringLength(MF_DEVSOURCE_ATTRIBUTE_SOURCE_TYPE_VIDCAP_SYMBOLIC_LINK,
                                         &length))) {
    return E_INVALIDARG;
  }
  // The reported length leaves out the terminator, but GetString writes one. A link of 10
  // characters needs room for 11, and the resize below trims it back to 10.
  link.resize(length + 1);
  if (FAILED(attributes->GetString(MF_DEVSOURCE_ATTRIBUTE_SOURCE_TYPE_VIDCAP_SYMBOLIC_LINK,
                                   link.data(), length + 1, &length))) {
    return E_INVALIDARG;
  }
  link.resize(length);
  auto* a = new platform::mf::DeviceActivate;
  a->SetGUID(MF_DEVSOURCE_ATTRIBUTE_SOURCE_TYPE, MF_DEVSOURCE_ATTRIBUTE_SOURCE_TYPE_VIDCAP_GUID);
  a->SetString(MF_DEVSOURCE_ATTRIBUTE_SOURCE_TYPE_VIDCAP_SYMBOLIC_LINK, link.c_str());
  *activate = a;
  return S_OK;
}
