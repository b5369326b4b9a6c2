/*
 * Provides the objects a perception frame provider works with and passes its manager calls on to
 * an installed backend. Creator functions check their arguments, null the out pointer and build
 * the object inside ToHResult, so exceptions come back as HRESULTs. An allocator and its frames
 * share a count of frames being written: allocating takes a slot, and publishing, closing or
 * destroying the frame returns it. The manager statics at the end reach the backend under a shared
 * lock, and installing or removing a backend takes that lock exclusively.
 */
#include "platform/winrt/perception.h"

#include <atomic>
#include <cmath>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <vector>

#include "platform/winrt/bitmap_internal.h"
#include "platform/winrt/manager_service.h"
#include "platform/winrt/video_frame_internal.h"

namespace platform::winrt {
namespace {

using namespace perception;
using Windows::Foundation::IClosable;
using Windows::Foundation::TimeSpan;
using Windows::Foundation::Collections::IPropertySet;
using Windows::Foundation::Collections::IVectorView;
using Windows::Graphics::Imaging::BitmapAlphaMode;
using Windows::Graphics::Imaging::BitmapPixelFormat;
using Windows::Graphics::Imaging::ISoftwareBitmap;
using Windows::Media::IMediaFrame;
using Windows::Media::IVideoFrame;

// The caller gets a string reference of its own and must release it with WindowsDeleteString; the
// member stays untouched.
HRESULT GiveString(const HString& s, HSTRING* out) {
  if (!out) return E_POINTER;
  return WindowsDuplicateString(s.Get(), out);
}

// A mutable description of a provider. Each string access takes the lock separately, so two
// properties read one after the other may straddle an update from another thread.
class ProviderInfo final : public Inspectable<ProviderInfo, IPerceptionFrameProviderInfo> {
 public:
  static constexpr char16_t kRuntimeClassName[] =
      u"Windows.Devices.Perception.Provider.PerceptionFrameProviderInfo";

  HRESULT STDMETHODCALLTYPE get_Id(HSTRING* v) override { return Get(id_, v); }
  HRESULT STDMETHODCALLTYPE put_Id(HSTRING v) override { return Put(id_, v); }
  HRESULT STDMETHODCALLTYPE get_DisplayName(HSTRING* v) override { return Get(name_, v); }
  HRESULT STDMETHODCALLTYPE put_DisplayName(HSTRING v) override { return Put(name_, v); }
  HRESULT STDMETHODCALLTYPE get_DeviceKind(HSTRING* v) override { return Get(deviceKind_, v); }
  HRESULT STDMETHODCALLTYPE put_DeviceKind(HSTRING v) override { return Put(deviceKind_, v); }
  HRESULT STDMETHODCALLTYPE get_FrameKind(HSTRING* v) override { return Get(frameKind_, v); }
  HRESULT STDMETHODCALLTYPE put_FrameKind(HSTRING v) override { return Put(frameKind_, v); }
  HRESULT STDMETHODCALLTYPE get_Hidden(boolean* v) override {
    if (!v) return E_POINTER;
    *v = hidden_ ? 1 : 0;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Hidden(boolean v) override {
    hidden_ = v != 0;
    return S_OK;
  }

 private:
  HRESULT Get(const HString& s, HSTRING* out) {
    std::lock_guard<std::mutex> guard(lock_);
    return GiveString(s, out);
  }
  HRESULT Put(HString& s, HSTRING v) {
    // The copy is made before the lock is taken. After the swap it holds the old string, and
    // because it was declared before the guard it is destroyed after the unlock, so string work
    // stays outside the lock.
    HString copy = HString::Copy(v);
    std::lock_guard<std::mutex> guard(lock_);
    std::swap(s, copy);
    return S_OK;
  }

  std::mutex lock_;  // guards the strings
  HString id_, name_, deviceKind_, frameKind_;
  std::atomic<bool> hidden_{false};
};

// Name and value are fixed at construction and need no lock. The status is the one part that
// changes, and it is atomic so that one thread may set it while another polls it.
class ChangeRequest final : public Inspectable<ChangeRequest, IPerceptionPropertyChangeRequest> {
 public:
  static constexpr char16_t kRuntimeClassName[] =
      u"Windows.Devices.Perception.Provider.PerceptionPropertyChangeRequest";
  ChangeRequest(HSTRING name, IInspectable* value) : name_(HString::Copy(name)), value_(value) {}

  HRESULT STDMETHODCALLTYPE get_Name(HSTRING* v) override { return GiveString(name_, v); }
  HRESULT STDMETHODCALLTYPE get_Value(IInspectable** v) override {
    if (!v) return E_POINTER;
    *v = value_.Get();
    // A request may carry a null value; the getter then returns S_OK with null.
    if (*v) (*v)->AddRef();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Status(PerceptionFrameProviderPropertyChangeStatus* v) override {
    if (!v) return E_POINTER;
    *v = status_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Status(PerceptionFrameProviderPropertyChangeStatus v) override {
    // An enum parameter can hold any number the caller casts to it, so values other than these
    // three are refused and the earlier status stays.
    if (v != PerceptionFrameProviderPropertyChangeStatus::Unknown &&
        v != PerceptionFrameProviderPropertyChangeStatus::Accepted &&
        v != PerceptionFrameProviderPropertyChangeStatus::PropertyReadOnly)
      return E_INVALIDARG;
    status_ = v;
    return S_OK;
  }

 private:
  const HString name_;
  const platform::ComPtr<IInspectable> value_;
  std::atomic<PerceptionFrameProviderPropertyChangeStatus> status_{
      PerceptionFrameProviderPropertyChangeStatus::Unknown};
};

// Lets a std::function serve as a COM delegate. It builds on ComObject, not Inspectable, so it has
// no runtime class name or trust level.
class StartHandler final
    : public platform::ComObject<StartHandler, IPerceptionStartFaceAuthenticationHandler> {
 public:
  using Body = std::function<HRESULT(IPerceptionFaceAuthenticationGroup*, boolean*)>;
  explicit StartHandler(Body body) : body_(std::move(body)) {}
  HRESULT STDMETHODCALLTYPE Invoke(IPerceptionFaceAuthenticationGroup* g, boolean* r) override {
    if (!r) return E_POINTER;
    *r = 0;
    // *r is already 0 here, so a body that throws before writing its answer reports no start. The
    // exception itself becomes an HRESULT and does not cross the COM call.
    return ToHResult([&] { return body_(g, r); });
  }

 private:
  Body body_;
};

class StopHandler final
    : public platform::ComObject<StopHandler, IPerceptionStopFaceAuthenticationHandler> {
 public:
  using Body = std::function<HRESULT(IPerceptionFaceAuthenticationGroup*)>;
  explicit StopHandler(Body body) : body_(std::move(body)) {}
  HRESULT STDMETHODCALLTYPE Invoke(IPerceptionFaceAuthenticationGroup* g) override {
    return ToHResult([&] { return body_(g); });
  }

 private:
  Body body_;
};

// Ties a list of provider ids to the two handlers that start and stop face authentication for
// them. The members never change after construction, so handlers are invoked without a lock and
// may run on several threads at once. A handler body that owns a counted reference to its own
// group forms a cycle that keeps both alive.
class FaceGroup final : public Inspectable<FaceGroup, IPerceptionFaceAuthenticationGroup> {
 public:
  static constexpr char16_t kRuntimeClassName[] =
      u"Windows.Devices.Perception.Provider.PerceptionFaceAuthenticationGroup";
  FaceGroup(platform::ComPtr<Vector<HSTRING>> ids,
            platform::ComPtr<IPerceptionStartFaceAuthenticationHandler> start,
            platform::ComPtr<IPerceptionStopFaceAuthenticationHandler> stop)
      : ids_(std::move(ids)), start_(std::move(start)), stop_(std::move(stop)) {}

  HRESULT STDMETHODCALLTYPE get_FrameProviderIds(IVectorView<HSTRING>** v) override {
    return ids_->GetView(v);
  }
  // The group passes itself to the handler, so one handler can serve several groups and tell them
  // apart.
  HRESULT Start(boolean* result) { return start_->Invoke(this, result); }
  HRESULT Stop() { return stop_->Invoke(this); }

 private:
  const platform::ComPtr<Vector<HSTRING>> ids_;
  const platform::ComPtr<IPerceptionStartFaceAuthenticationHandler> start_;
  const platform::ComPtr<IPerceptionStopFaceAuthenticationHandler> stop_;
};

// Immutable once built, which is why the getters read the members without a lock.
class Correlation final : public Inspectable<Correlation, IPerceptionCorrelation> {
 public:
  static constexpr char16_t kRuntimeClassName[] =
      u"Windows.Devices.Perception.Provider.PerceptionCorrelation";
  Correlation(HSTRING id, Windows::Foundation::Numerics::Vector3 p,
              Windows::Foundation::Numerics::Quaternion q)
      : id_(HString::Copy(id)), position_(p), orientation_(q) {}
  HRESULT STDMETHODCALLTYPE get_TargetId(HSTRING* v) override { return GiveString(id_, v); }
  HRESULT STDMETHODCALLTYPE get_Position(Windows::Foundation::Numerics::Vector3* v) override {
    if (!v) return E_POINTER;
    *v = position_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Orientation(Windows::Foundation::Numerics::Quaternion* v) override {
    if (!v) return E_POINTER;
    *v = orientation_;
    return S_OK;
  }

 private:
  const HString id_;
  const Windows::Foundation::Numerics::Vector3 position_;
  const Windows::Foundation::Numerics::Quaternion orientation_;
};

class CorrelationGroup final : public Inspectable<CorrelationGroup, IPerceptionCorrelationGroup> {
 public:
  static constexpr char16_t kRuntimeClassName[] =
      u"Windows.Devices.Perception.Provider.PerceptionCorrelationGroup";
  explicit CorrelationGroup(platform::ComPtr<Vector<IPerceptionCorrelation*>> list)
      : list_(std::move(list)) {}
  HRESULT STDMETHODCALLTYPE
  get_RelativeLocations(IVectorView<IPerceptionCorrelation*>** v) override {
    return list_->GetView(v);
  }

 private:
  const platform::ComPtr<Vector<IPerceptionCorrelation*>> list_;
};

// What an allocator and its frames share: the count of frames out for writing.
struct AllocatorState {
  // Guards the count. The limit is set in the allocator's constructor, before a frame can exist,
  // and does not change afterwards.
  std::mutex lock;
  // With max 2, two allocations bring this to 2 and a third fails with E_OUTOFMEMORY; publishing
  // or closing one frame brings it to 1 and the next allocation succeeds.
  UINT32 outstanding = 0;
  UINT32 max = 0;
};

// Has two separate states. While writing_ is set the frame occupies a slot of its allocator; once
// closed_ is set the getters and setters refuse. A published frame has given up its slot but can
// still be read, which the receiver relies on.
class Frame final : public Inspectable<Frame, IPerceptionFrame, IClosable> {
 public:
  static constexpr char16_t kRuntimeClassName[] =
      u"Windows.Devices.Perception.Provider.PerceptionFrame";
  Frame(std::shared_ptr<AllocatorState> state, platform::ComPtr<IVideoFrame> video,
        platform::ComPtr<IPropertySet> properties, TimeSpan time)
      : state_(std::move(state)),
        video_(std::move(video)),
        properties_(std::move(properties)),
        time_(time.Duration) {}
  // A frame released without being published or closed returns its slot here; otherwise the
  // allocator would run out for good.
  ~Frame() override { EndWrite(); }

  HRESULT STDMETHODCALLTYPE get_RelativeTime(TimeSpan* v) override {
    if (!v) return E_POINTER;
    if (closed_) return RO_E_CLOSED;
    // This time is the frame's own. put_RelativeTime does not write it through to the video frame
    // inside, so the two may differ after a change.
    v->Duration = time_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_RelativeTime(TimeSpan v) override {
    if (closed_) return RO_E_CLOSED;
    time_ = v.Duration;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Properties(IPropertySet** v) override {
    if (!v) return E_POINTER;
    *v = nullptr;
    if (closed_) return RO_E_CLOSED;
    *v = properties_.Get();
    (*v)->AddRef();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_VideoFrame(IVideoFrame** v) override {
    if (!v) return E_POINTER;
    *v = nullptr;
    if (closed_) return RO_E_CLOSED;
    *v = video_.Get();
    (*v)->AddRef();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Close() override {
    // Closing refuses further access through this object and frees the slot, but does not close
    // the video frame, so a pointer obtained earlier from get_VideoFrame is not affected by it.
    if (closed_.exchange(true)) return S_OK;
    EndWrite();
    return S_OK;
  }
  // Publishing hands the frame to the manager: it no longer counts against the allocator.
  void EndWrite() {
    // Publishing, Close and the destructor all come here, possibly from different threads. The
    // exchange lets the first one through, so a frame that is published, closed and then destroyed
    // lowers the count by 1, not 3.
    if (writing_.exchange(false)) {
      std::lock_guard<std::mutex> guard(state_->lock);
      --state_->outstanding;
    }
  }

 private:
  // Shared ownership lets a frame outlive its allocator and still have a count to lower.
  const std::shared_ptr<AllocatorState> state_;
  const platform::ComPtr<IVideoFrame> video_;
  const platform::ComPtr<IPropertySet> properties_;
  std::atomic<INT64> time_;
  std::atomic<bool> closed_{false};
  std::atomic<bool> writing_{true};
};

// Makes frames of one fixed format and size, at most max_ of them out for writing at a time.
// Closing it stops new frames; those already out keep working and still return their slots.
class Allocator final : public Inspectable<Allocator, IPerceptionVideoFrameAllocator, IClosable> {
 public:
  static constexpr char16_t kRuntimeClassName[] =
      u"Windows.Devices.Perception.Provider.PerceptionVideoFrameAllocator";
  Allocator(UINT32 max, BitmapPixelFormat format, INT32 width, INT32 height, BitmapAlphaMode alpha)
      : state_(std::make_shared<AllocatorState>()),
        format_(format),
        width_(width),
        height_(height),
        alpha_(alpha) {
    state_->max = max;
  }

  HRESULT STDMETHODCALLTYPE AllocateFrame(IPerceptionFrame** value) override {
    if (!value) return E_POINTER;
    *value = nullptr;
    if (closed_) return RO_E_CLOSED;
    platform::ComPtr<IVideoFrame> video;
    // The slot is taken later, in NewFrame, so a bitmap that cannot be made leaves the count
    // alone.
    HRESULT hr = CreateVideoFrame(format_, width_, height_, alpha_, &video);
    if (FAILED(hr)) return hr;
    return NewFrame(std::move(video), TimeSpan{0}, value);
  }
  HRESULT STDMETHODCALLTYPE CopyFromVideoFrame(IVideoFrame* frame,
                                               IPerceptionFrame** value) override {
    if (!value) return E_POINTER;
    *value = nullptr;
    if (!frame) return E_INVALIDARG;
    if (closed_) return RO_E_CLOSED;
    platform::ComPtr<ISoftwareBitmap> from;
    HRESULT hr = frame->get_SoftwareBitmap(&from);
    if (FAILED(hr)) return hr;
    BitmapPixelFormat f{};
    INT32 w = 0, h = 0;
    // The chain stops at the first failure with hr holding that error, so the comparison below
    // sees values that were all read.
    if (FAILED(hr = from->get_BitmapPixelFormat(&f)) || FAILED(hr = from->get_PixelWidth(&w)) ||
        FAILED(hr = from->get_PixelHeight(&h)))
      return hr;
    // Nothing is scaled or converted: an allocator made for 640 by 480 refuses a 640 by 360 frame
    // with E_INVALIDARG.
    if (f != format_ || w != width_ || h != height_) return E_INVALIDARG;
    // The copy shares the frame's pixels until one of the two is written again (the grab loop
    // drops its frame once copied), so the frame is copied once, by the camera into the frame.
    platform::ComPtr<IVideoFrame> copy;
    platform::ComPtr<ISoftwareBitmap> to;
    if (FAILED(hr = CopyToNewBitmap(from.Get(), &to)) ||
        FAILED(hr = NewVideoFrameOver(to.Get(), &copy)))
      return hr;
    TimeSpan relative{0};
    platform::ComPtr<IMediaFrame> src, dst;
    // The times are carried over as an extra: a source that does not answer IMediaFrame is still
    // copied, with a relative time of 0.
    if (SUCCEEDED(frame->QueryInterface(IID_PPV_ARGS(&src))) && SUCCEEDED(copy.As(&dst))) {
      boolean set = 0, discontinuous = 0;
      TimeSpan t{0};
      // A time is written only if the source has it set, so an unset time stays unset in the copy
      // and does not turn into a set zero. The relative time is also kept for the perception
      // frame, which stores its own.
      if (SUCCEEDED(src->get_RelativeTime(&set, &t)) && set) {
        relative = t;
        dst->put_RelativeTime(t);
      }
      if (SUCCEEDED(src->get_SystemRelativeTime(&set, &t)) && set) dst->put_SystemRelativeTime(t);
      if (SUCCEEDED(src->get_Duration(&set, &t)) && set) dst->put_Duration(t);
      if (SUCCEEDED(src->get_IsDiscontinuous(&discontinuous)))
        dst->put_IsDiscontinuous(discontinuous);
    }
    return NewFrame(std::move(copy), relative, value);
  }
  HRESULT STDMETHODCALLTYPE Close() override {
    closed_ = true;
    return S_OK;
  }

 private:
  // Both ways of making a frame end here, so the limit is enforced in one place. The property set
  // comes first because it can fail, and failing before the slot is taken leaves nothing to undo.
  HRESULT NewFrame(platform::ComPtr<IVideoFrame> video, TimeSpan time, IPerceptionFrame** out) {
    platform::ComPtr<IPropertySet> properties;
    HRESULT hr = CreatePropertySet(&properties);
    if (FAILED(hr)) return hr;
    {
      // Test and increment share one lock hold. With one slot left, two threads could otherwise
      // both pass the test and exceed the limit.
      std::lock_guard<std::mutex> guard(state_->lock);
      if (state_->outstanding >= state_->max) return E_OUTOFMEMORY;
      ++state_->outstanding;
    }
    *out = new Frame(state_, std::move(video), std::move(properties), time);
    return S_OK;
  }

  const std::shared_ptr<AllocatorState> state_;
  const BitmapPixelFormat format_;
  const INT32 width_, height_;
  const BitmapAlphaMode alpha_;
  std::atomic<bool> closed_{false};
};

// The installed backend, and the calls inside it (removal waits for them).
std::shared_mutex backendLock;
// Not owned. Read under the shared lock and written under the exclusive one.
PerceptionManagerBackend* backend = nullptr;

// The shared lock is held for the whole call, not just while the pointer is read; that is what
// keeps the backend alive during it. Calls from several threads run side by side, so a backend
// must cope with that. It must not call SetPerceptionManagerBackend from inside a call, since the
// exclusive lock would wait for the very call that asks for it.
template <class Call>
HRESULT WithBackend(Call&& call) {
  std::shared_lock<std::shared_mutex> guard(backendLock);
  if (!backend) return E_SERVICE_NOT_ACTIVE;
  return ToHResult([&] { return call(*backend); });
}

}  // namespace

void SetPerceptionManagerBackend(PerceptionManagerBackend* b) {
  // Waits for running calls to leave. Once this function returns, no call is inside the previous
  // backend and its owner may destroy it.
  std::unique_lock<std::shared_mutex> guard(backendLock);
  backend = b;
}

HRESULT CreatePerceptionFrameProviderInfo(IPerceptionFrameProviderInfo** info) {
  if (!info) return E_POINTER;
  *info = nullptr;
  return ToHResult([&] { *info = new ProviderInfo; });
}

HRESULT CreatePerceptionPropertyChangeRequest(HSTRING name, IInspectable* value,
                                              IPerceptionPropertyChangeRequest** r) {
  if (!r) return E_POINTER;
  *r = nullptr;
  // A null HSTRING is the empty string, so this refuses both.
  if (WindowsIsStringEmpty(name)) return E_INVALIDARG;
  return ToHResult([&] { *r = new ChangeRequest(name, value); });
}

HRESULT CreatePerceptionFaceAuthenticationGroup(UINT32 idCount, const HSTRING* ids,
                                                IPerceptionStartFaceAuthenticationHandler* start,
                                                IPerceptionStopFaceAuthenticationHandler* stop,
                                                IPerceptionFaceAuthenticationGroup** group) {
  if (!group) return E_POINTER;
  *group = nullptr;
  if (idCount == 0 || !ids || !start || !stop) return E_INVALIDARG;
  return ToHResult([&] {
    auto list = Make<Vector<HSTRING>>();
    for (UINT32 i = 0; i < idCount; ++i) {
      // The throw leaves the lambda, releases the partly filled list and comes out of ToHResult as
      // E_INVALIDARG. With ids "a" and an empty string, the first is appended, the second throws,
      // and *group is still null.
      if (WindowsIsStringEmpty(ids[i])) throw HResultError(E_INVALIDARG);
      ThrowIfFailed(list->Append(ids[i]));
    }
    *group = new FaceGroup(std::move(list), start, stop);
  });
}

HRESULT CreatePerceptionCorrelation(HSTRING targetId,
                                    Windows::Foundation::Numerics::Vector3 position,
                                    Windows::Foundation::Numerics::Quaternion orientation,
                                    IPerceptionCorrelation** correlation) {
  if (!correlation) return E_POINTER;
  *correlation = nullptr;
  if (WindowsIsStringEmpty(targetId)) return E_INVALIDARG;
  return ToHResult([&] { *correlation = new Correlation(targetId, position, orientation); });
}

HRESULT CreatePerceptionCorrelationGroup(UINT32 count, IPerceptionCorrelation* const* correlations,
                                         IPerceptionCorrelationGroup** group) {
  if (!group) return E_POINTER;
  *group = nullptr;
  if (count == 0 || !correlations) return E_INVALIDARG;
  return ToHResult([&] {
    auto list = Make<Vector<IPerceptionCorrelation*>>();
    for (UINT32 i = 0; i < count; ++i) {
      // One null entry fails the whole group, so the list never holds null and readers of the view
      // need not expect it.
      if (!correlations[i]) throw HResultError(E_INVALIDARG);
      ThrowIfFailed(list->Append(correlations[i]));
    }
    *group = new CorrelationGroup(std::move(list));
  });
}

HRESULT CreatePerceptionVideoFrameAllocator(UINT32 maxOutstandingFrameCountForWrite,
                                            BitmapPixelFormat format, BitmapSize resolution,
                                            BitmapAlphaMode alpha,
                                            IPerceptionVideoFrameAllocator** allocator) {
  if (!allocator) return E_POINTER;
  *allocator = nullptr;
  if (maxOutstandingFrameCountForWrite == 0) return E_INVALIDARG;
  // Whole numbers within the bitmap limits only (NaN fails every comparison).
  if (!(resolution.Width >= 1 && resolution.Width <= 16384 && resolution.Height >= 1 &&
        resolution.Height <= 16384) ||
      std::floor(resolution.Width) != resolution.Width ||
      std::floor(resolution.Height) != resolution.Height)
    return E_INVALIDARG;
  // The casts are exact after the checks above: 640.0 becomes 640, 16384 still passes, and 640.5
  // or 0 has already been refused.
  const INT32 w = static_cast<INT32>(resolution.Width), h = static_cast<INT32>(resolution.Height);
  platform::ComPtr<ISoftwareBitmap> probe;  // the bitmap rules decide the rest
  // A format and alpha mode the bitmap code rejects fails here, when the allocator is created, and
  // not at its first AllocateFrame. The probe is dropped on return.
  HRESULT hr = CreateSoftwareBitmap(format, w, h, alpha, &probe);
  if (FAILED(hr)) return hr;
  return ToHResult(
      [&] { *allocator = new Allocator(maxOutstandingFrameCountForWrite, format, w, h, alpha); });
}

platform::ComPtr<IPerceptionStartFaceAuthenticationHandler> MakeStartFaceAuthenticationHandler(
    std::function<HRESULT(IPerceptionFaceAuthenticationGroup*, boolean*)> body) {
  // A new object starts with one reference. Attach takes that one over without adding another, so
  // the handler is freed when the last holder lets go.
  return platform::ComPtr<IPerceptionStartFaceAuthenticationHandler>::Attach(
      new StartHandler(std::move(body)));
}

platform::ComPtr<IPerceptionStopFaceAuthenticationHandler> MakeStopFaceAuthenticationHandler(
    std::function<HRESULT(IPerceptionFaceAuthenticationGroup*)> body) {
  return platform::ComPtr<IPerceptionStopFaceAuthenticationHandler>::Attach(
      new StopHandler(std::move(body)));
}

HRESULT InvokeStartFaceAuthentication(IPerceptionFaceAuthenticationGroup* group, boolean* result) {
  if (!result) return E_POINTER;
  *result = 0;
  // Start is not part of the interface, so it can be reached only on this file's own class. A null
  // group or another implementation of the interface casts to null and gives E_INVALIDARG.
  auto* own = dynamic_cast<FaceGroup*>(group);
  if (!own) return E_INVALIDARG;
  return own->Start(result);
}

HRESULT InvokeStopFaceAuthentication(IPerceptionFaceAuthenticationGroup* group) {
  // The same restriction as for starting: the group must come from
  // CreatePerceptionFaceAuthenticationGroup.
  auto* own = dynamic_cast<FaceGroup*>(group);
  if (!own) return E_INVALIDARG;
  return own->Stop();
}

}  // namespace platform::winrt

namespace Windows::Devices::Perception::Provider {

using platform::winrt::PerceptionManagerBackend;
using platform::winrt::WithBackend;

// Defines one manager static that forwards to the backend method of the same name. Null arguments
// are refused before the lock is taken, so they give E_INVALIDARG even with no backend installed,
// and a backend gets non-null pointers.
#define TS_MANAGER_STATIC(name, A, B)                                              \
  HRESULT PerceptionFrameProviderManagerService::name(A* a, B* b) {                \
    if (!a || !b) return E_INVALIDARG;                                             \
    return WithBackend([&](PerceptionManagerBackend& m) { return m.name(a, b); }); \
  }
TS_MANAGER_STATIC(RegisterFrameProviderInfo, IPerceptionFrameProviderManager,
                  IPerceptionFrameProviderInfo)
TS_MANAGER_STATIC(UnregisterFrameProviderInfo, IPerceptionFrameProviderManager,
                  IPerceptionFrameProviderInfo)
TS_MANAGER_STATIC(RegisterFaceAuthenticationGroup, IPerceptionFrameProviderManager,
                  IPerceptionFaceAuthenticationGroup)
TS_MANAGER_STATIC(UnregisterFaceAuthenticationGroup, IPerceptionFrameProviderManager,
                  IPerceptionFaceAuthenticationGroup)
TS_MANAGER_STATIC(RegisterCorrelationGroup, IPerceptionFrameProviderManager,
                  IPerceptionCorrelationGroup)
TS_MANAGER_STATIC(UnregisterCorrelationGroup, IPerceptionFrameProviderManager,
                  IPerceptionCorrelationGroup)
#undef TS_MANAGER_STATIC

HRESULT PerceptionFrameProviderManagerService::UpdateAvailabilityForProvider(
    IPerceptionFrameProvider* provider, boolean available) {
  if (!provider) return E_INVALIDARG;
  return WithBackend([&](PerceptionManagerBackend& m) {
    // boolean is a plain byte, so a caller's 5 is passed on as 1 and a backend can compare with 1.
    return m.UpdateAvailabilityForProvider(provider, available ? 1 : 0);
  });
}

HRESULT PerceptionFrameProviderManagerService::PublishFrameForProvider(
    IPerceptionFrameProvider* provider, IPerceptionFrame* frame) {
  if (!provider || !frame) return E_INVALIDARG;
  // The frame still counts as being written while the backend has it; its slot is returned after
  // the call, once the backend lock is released.
  HRESULT hr = WithBackend(
      [&](PerceptionManagerBackend& m) { return m.PublishFrameForProvider(provider, frame); });
  // A failed publish, including E_SERVICE_NOT_ACTIVE, leaves the slot taken, so the provider may
  // retry with the same frame or close it to free the slot. A frame of another class holds no slot
  // here and is skipped by the cast.
  if (SUCCEEDED(hr)) {
    if (auto* own = dynamic_cast<platform::winrt::Frame*>(frame)) own->EndWrite();
  }
  return hr;
}

}  // namespace Windows::Devices::Perception::Provider
