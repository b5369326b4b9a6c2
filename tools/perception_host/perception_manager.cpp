/*
 * Loads a provider component from a library, activates its provider manager, and acts as the
 * backend that receives the component's registrations, availability updates and frames. Incoming
 * calls read what they need from the component's objects first, then take lock_, log an event
 * through Record and update the stored state. Outgoing calls copy the pointers they need under
 * lock_ and release it before entering the component, so a component that calls back from inside
 * them does not deadlock. Load comes first, then Activate; starting and stopping providers works
 * until Close gives up the instance. Queries return copies, and two wait methods sleep until an
 * event arrives or their time runs out.
 */
#include "tools/perception_host/perception_manager.h"

#include <cstring>

#include "platform/win32/clock.h"
#include "platform/winrt/property_value.h"

namespace perception_host {

using platform::ComPtr;
using platform::winrt::HString;
using namespace perception;
using Windows::Foundation::IMemoryBufferByteAccess;
using Windows::Foundation::IMemoryBufferReference;
using Windows::Foundation::TimeSpan;
using Windows::Graphics::Imaging::BitmapBufferAccessMode;
using Windows::Graphics::Imaging::IBitmapBuffer;
using Windows::Graphics::Imaging::ISoftwareBitmap;
using Windows::Media::IMediaFrame;
using Windows::Media::IVideoFrame;
namespace known = Windows::Devices::Perception;

// The switch has no default, so a compiler that checks enum switches can point out a newly added
// Call. The "?" answers a value outside the enum.
const char* CallName(Call call) {
  switch (call) {
    case Call::RegisterFrameProviderInfo:
      return "RegisterFrameProviderInfo";
    case Call::UnregisterFrameProviderInfo:
      return "UnregisterFrameProviderInfo";
    case Call::RegisterFaceAuthenticationGroup:
      return "RegisterFaceAuthenticationGroup";
    case Call::UnregisterFaceAuthenticationGroup:
      return "UnregisterFaceAuthenticationGroup";
    case Call::RegisterCorrelationGroup:
      return "RegisterCorrelationGroup";
    case Call::UnregisterCorrelationGroup:
      return "UnregisterCorrelationGroup";
    case Call::UpdateAvailabilityForProvider:
      return "UpdateAvailabilityForProvider";
    case Call::PublishFrameForProvider:
      return "PublishFrameForProvider";
  }
  return "?";
}

namespace {

// Returns an empty id for a null info or a failed query. The register calls still log such a call,
// with the empty id.
std::u16string InfoId(IPerceptionFrameProviderInfo* info) {
  HString id;
  if (!info || FAILED(info->get_Id(id.ReleaseAndGetAddressOf()))) return {};
  return id.Str();
}

std::u16string ProviderId(IPerceptionFrameProvider* provider) {
  ComPtr<IPerceptionFrameProviderInfo> info;
  if (!provider || FAILED(provider->get_FrameProviderInfo(&info))) return {};
  return InfoId(info.Get());
}

// A group is named in the event log by its first provider id. An empty list makes GetAt(0) fail,
// which gives an empty id.
std::u16string FaceGroupId(IPerceptionFaceAuthenticationGroup* group) {
  ComPtr<Windows::Foundation::Collections::IVectorView<HSTRING>> ids;
  HString id;
  if (!group || FAILED(group->get_FrameProviderIds(&ids)) ||
      FAILED(ids->GetAt(0, id.ReleaseAndGetAddressOf())))
    return {};
  return id.Str();
}

// Names the group by the target id of its first correlation, with an empty id when there is none
// or a query fails.
std::u16string CorrelationGroupId(IPerceptionCorrelationGroup* group) {
  ComPtr<Windows::Foundation::Collections::IVectorView<IPerceptionCorrelation*>> list;
  ComPtr<IPerceptionCorrelation> first;
  HString id;
  if (!group || FAILED(group->get_RelativeLocations(&list)) || FAILED(list->GetAt(0, &first)) ||
      FAILED(first->get_TargetId(id.ReleaseAndGetAddressOf())))
    return {};
  return id.Str();
}

// The pixels of a video frame's bitmap, packed.
bool ReadPixels(IVideoFrame* video, Frame* out) {
  ComPtr<ISoftwareBitmap> bitmap;
  ComPtr<IBitmapBuffer> buffer;
  ComPtr<IMemoryBufferReference> ref;
  ComPtr<IMemoryBufferByteAccess> bytes;
  BYTE* data = nullptr;
  UINT32 n = 0;
  if (FAILED(video->get_SoftwareBitmap(&bitmap)) ||
      FAILED(bitmap->get_BitmapPixelFormat(&out->format)) ||
      FAILED(bitmap->get_PixelWidth(&out->width)) ||
      FAILED(bitmap->get_PixelHeight(&out->height)) ||
      FAILED(bitmap->LockBuffer(BitmapBufferAccessMode::Read, &buffer)) ||
      FAILED(buffer->CreateReference(&ref)) || FAILED(ref.As(&bytes)) ||
      FAILED(bytes->GetBuffer(&data, &n)))
    return false;
  // The copy must happen here: data points into the locked buffer, and the reference and lock are
  // given up when the local pointers go at return.
  out->pixels.assign(data, data + n);
  return true;
}

}  // namespace

// Returns five numbers in a fixed order: pixel format, alpha mode, width, height, duration.
// ProfileText in main.cpp reads them by index, so a new entry belongs at the end. One value that
// cannot be looked up or unboxed makes the whole result nullopt, never a shorter list.
std::optional<std::vector<int64_t>> ReadProfile(IInspectable* profileSet) {
  using Windows::Foundation::Collections::IPropertySet;
  ComPtr<IPropertySet> set;
  if (!profileSet || FAILED(profileSet->QueryInterface(IID_PPV_ARGS(&set)))) return std::nullopt;
  using K = known::KnownPerceptionVideoProfileProperties;
  ComPtr<IInspectable> v;
  std::vector<int64_t> out;
  // The type of the variable passed to Unbox picks the type asked for: unsigned for the two enums,
  // signed for width and height, TimeSpan for the duration. The results are widened to int64_t.
  UINT32 u = 0;
  INT32 i = 0;
  TimeSpan t{};
  if (FAILED(set->Lookup(HString(K::BitmapPixelFormat).Get(), &v)) ||
      FAILED(platform::winrt::Unbox(v.Get(), &u)))
    return std::nullopt;
  out.push_back(u);
  if (FAILED(set->Lookup(HString(K::BitmapAlphaMode).Get(), &v)) ||
      FAILED(platform::winrt::Unbox(v.Get(), &u)))
    return std::nullopt;
  out.push_back(u);
  if (FAILED(set->Lookup(HString(K::Width).Get(), &v)) ||
      FAILED(platform::winrt::Unbox(v.Get(), &i)))
    return std::nullopt;
  out.push_back(i);
  if (FAILED(set->Lookup(HString(K::Height).Get(), &v)) ||
      FAILED(platform::winrt::Unbox(v.Get(), &i)))
    return std::nullopt;
  out.push_back(i);
  if (FAILED(set->Lookup(HString(K::FrameDuration).Get(), &v)) ||
      FAILED(platform::winrt::Unbox(v.Get(), &t)))
    return std::nullopt;
  out.push_back(t.Duration);
  return out;
}

// From here on the platform layer sends the component's calls to this object. It has to exist
// before Activate, because a component may register its providers while it is being activated.
PerceptionManager::PerceptionManager() { platform::winrt::SetPerceptionManagerBackend(this); }

// The order matters. Close runs while this object is still the backend, so unregister calls made
// during it arrive. The stored pointers are released next, since their Release code lives in the
// library, and only then is the library asked whether it can go.
PerceptionManager::~PerceptionManager() {
  Close();
  {
    std::lock_guard<std::mutex> guard(lock_);
    infos_.clear();
    faceGroups_.clear();
    correlationGroups_.clear();
  }
  // After this, late calls are no longer directed at an object that is being destroyed.
  platform::winrt::SetPerceptionManagerBackend(nullptr);
  // A component that still has objects alive (threads, work items) stays loaded.
  if (module_ && canUnload_ && canUnload_() == S_OK) FreeLibrary(module_);
}

// Works once per object; a second call is refused and leaves the loaded module as it is. The
// members are set only after both exports are found, so a failed Load can be tried again.
HRESULT PerceptionManager::Load(const std::string& path) {
  if (module_) return E_ILLEGAL_METHOD_CALL;
  HMODULE m = LoadLibraryA(path.c_str());
  // One fixed code stands for whatever kept the library from loading.
  if (!m) return HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND);
  auto get = reinterpret_cast<PFN_DllGetActivationFactory>(
      reinterpret_cast<void*>(GetProcAddress(m, "DllGetActivationFactory")));
  auto can = reinterpret_cast<PFN_DllCanUnloadNow>(
      reinterpret_cast<void*>(GetProcAddress(m, "DllCanUnloadNow")));
  if (!get || !can) {
    FreeLibrary(m);
    return HRESULT_FROM_WIN32(ERROR_PROC_NOT_FOUND);
  }
  module_ = m;
  getFactory_ = get;
  canUnload_ = can;
  return S_OK;
}

// Needs a successful Load and no active instance. instance_ is set last, after the object has
// proved to be a provider manager, so a failure at an earlier step leaves it empty.
HRESULT PerceptionManager::Activate(std::u16string_view className) {
  if (!getFactory_ || instance_) return E_ILLEGAL_METHOD_CALL;
  ComPtr<IActivationFactory> factory;
  HRESULT hr = getFactory_(HString(className).Get(), &factory);
  if (FAILED(hr)) return hr;
  // A factory call that reports success but hands back nothing becomes an error here instead of a
  // null dereference below.
  if (!factory) return E_POINTER;
  ComPtr<IInspectable> instance;
  if (FAILED(hr = factory->ActivateInstance(&instance))) return hr;
  if (!instance) return E_POINTER;
  ComPtr<IPerceptionFrameProviderManager> manager;
  if (FAILED(hr = instance.As(&manager))) return hr;
  instance_ = manager;
  return S_OK;
}

HRESULT PerceptionManager::CanUnloadNow() {
  if (!canUnload_) return E_ILLEGAL_METHOD_CALL;
  return canUnload_();
}

// Sets the answer for coming calls of one kind, replacing an earlier setting. A positive count
// covers that many calls, a negative one has no limit, and 0 turns the script off.
void PerceptionManager::Script(Call call, HRESULT hr, int count) {
  std::lock_guard<std::mutex> guard(lock_);
  script_[call] = {hr, count};
}

std::vector<std::u16string> PerceptionManager::ProviderIds() {
  std::lock_guard<std::mutex> guard(lock_);
  std::vector<std::u16string> ids;
  for (const auto& [id, info] : infos_) ids.push_back(id);
  return ids;
}

// An id that is not registered gives E_BOUNDS. A registered one gives E_ILLEGAL_METHOD_CALL when
// there is no active instance, as after Close.
HRESULT PerceptionManager::GetFrameProvider(std::u16string_view id,
                                            IPerceptionFrameProvider** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  ComPtr<IPerceptionFrameProviderInfo> info;
  {
    std::lock_guard<std::mutex> guard(lock_);
    auto it = infos_.find(std::u16string(id));
    if (it == infos_.end()) return E_BOUNDS;
    // The copied pointer keeps the info alive if another thread unregisters it once the lock is
    // released.
    info = it->second;
  }
  if (!instance_) return E_ILLEGAL_METHOD_CALL;
  return instance_->GetFrameProvider(info.Get(), out);
}

ComPtr<IPerceptionFrameProvider> PerceptionManager::Provider(std::u16string_view id) {
  ComPtr<IPerceptionFrameProvider> p;
  GetFrameProvider(id, &p);
  return p;
}

// Runs the start handler of each registered group, going on after a refusal but returning at the
// first failed call. accepted becomes true only if no call failed and no group refused; with no
// groups the result is E_BOUNDS.
HRESULT PerceptionManager::StartFaceAuthentication(bool* accepted) {
  if (accepted) *accepted = false;
  std::vector<ComPtr<IPerceptionFaceAuthenticationGroup>> groups;
  {
    std::lock_guard<std::mutex> guard(lock_);
    // Handlers are invoked on a copy, without lock_ held, so a handler may publish or change
    // registrations.
    groups = faceGroups_;
  }
  if (groups.empty()) return E_BOUNDS;
  bool all = true;
  for (auto& g : groups) {
    boolean ok = 0;
    HRESULT hr = platform::winrt::InvokeStartFaceAuthentication(g.Get(), &ok);
    if (FAILED(hr)) return hr;
    all = all && ok;
  }
  if (accepted) *accepted = all;
  return S_OK;
}

HRESULT PerceptionManager::StopFaceAuthentication() {
  std::vector<ComPtr<IPerceptionFaceAuthenticationGroup>> groups;
  {
    std::lock_guard<std::mutex> guard(lock_);
    groups = faceGroups_;
  }
  if (groups.empty()) return E_BOUNDS;
  for (auto& g : groups) {
    HRESULT hr = platform::winrt::InvokeStopFaceAuthentication(g.Get());
    if (FAILED(hr)) return hr;
  }
  return S_OK;
}

HRESULT PerceptionManager::StartProvider(std::u16string_view id) {
  ComPtr<IPerceptionFrameProvider> p;
  HRESULT hr = GetFrameProvider(id, &p);
  return FAILED(hr) ? hr : p->Start();
}

HRESULT PerceptionManager::StopProvider(std::u16string_view id) {
  ComPtr<IPerceptionFrameProvider> p;
  HRESULT hr = GetFrameProvider(id, &p);
  return FAILED(hr) ? hr : p->Stop();
}

HRESULT PerceptionManager::Close() {
  // The instance is moved out first, so a second Close, such as the one in the destructor, finds
  // nothing and returns S_FALSE. lock_ is not held, because the component may unregister its
  // objects from inside its own Close.
  ComPtr<IPerceptionFrameProviderManager> instance = std::move(instance_);
  if (!instance) return S_FALSE;
  ComPtr<Windows::Foundation::IClosable> closable;
  HRESULT hr = instance.As(&closable);
  if (SUCCEEDED(hr)) hr = closable->Close();
  return hr;
}

std::vector<Event> PerceptionManager::Events() {
  std::lock_guard<std::mutex> guard(lock_);
  return events_;
}

// nullopt means no update for this id has been accepted yet, which differs from a reported
// "unavailable".
std::optional<bool> PerceptionManager::Availability(std::u16string_view id) {
  std::lock_guard<std::mutex> guard(lock_);
  auto it = availability_.find(std::u16string(id));
  if (it == availability_.end()) return std::nullopt;
  return it->second;
}

size_t PerceptionManager::FrameCount() {
  std::lock_guard<std::mutex> guard(lock_);
  return frameCount_;
}

// Copies the pixels of the kept frames while holding the lock; FrameCount is the cheap way to ask
// for the number alone.
std::vector<Frame> PerceptionManager::Frames() {
  std::lock_guard<std::mutex> guard(lock_);
  return frames_;
}

std::vector<int64_t> PerceptionManager::Stamps() {
  std::lock_guard<std::mutex> guard(lock_);
  return stamps_;
}

// n counts from the start of the object's life, not from this call, so it returns true at once if
// that many frames have already come.
bool PerceptionManager::WaitForFrames(size_t n, DWORD timeoutMs) {
  platform::Deadline deadline = platform::Deadline::FromMs(timeoutMs);
  std::unique_lock<std::mutex> guard(lock_);
  while (frameCount_ < n) {
    if (!deadline.Left()) return false;
    deadline.clock().WaitUntil(changed_, guard, deadline.at());
  }
  return true;
}

// Looks at past events first, then at new ones, each once per call. pred runs with lock_ held, so
// it must not call methods of this class that take the lock.
bool PerceptionManager::WaitForEvent(const std::function<bool(const Event&)>& pred,
                                     DWORD timeoutMs) {
  platform::Deadline deadline = platform::Deadline::FromMs(timeoutMs);
  std::unique_lock<std::mutex> guard(lock_);
  size_t seen = 0;
  for (;;) {
    for (; seen < events_.size(); ++seen)
      if (pred(events_[seen])) return true;
    if (!deadline.Left()) return false;
    deadline.clock().WaitUntil(changed_, guard, deadline.at());
  }
}

// The caller must hold lock_; this method does not take it, and it changes both the script and the
// event list. It returns the scripted answer, or S_OK when none applies.
HRESULT PerceptionManager::Record(Call call, std::u16string id, bool available) {
  HRESULT answer = S_OK;
  auto it = script_.find(call);
  if (it != script_.end() && it->second.second != 0) {
    answer = it->second.first;
    // Only a positive count is used up. After Script(call, E_FAIL, 2) the next two calls get
    // E_FAIL, the count reaches 0 and the third gets S_OK.
    if (it->second.second > 0) --it->second.second;
  }
  Event e;
  e.call = call;
  e.providerId = std::move(id);
  e.available = available;
  e.answer = answer;
  e.atMs = platform::NowMs();
  events_.push_back(std::move(e));
  // A woken waiter cannot go on until the caller releases lock_, so it also sees the state the
  // caller changes after Record.
  changed_.notify_all();
  return answer;
}

HRESULT PerceptionManager::RegisterFrameProviderInfo(IPerceptionFrameProviderManager* manager,
                                                     IPerceptionFrameProviderInfo* info) {
  std::u16string id = InfoId(info);
  ComPtr<IPerceptionFrameProvider> provider;
  // Asks the manager passed in rather than instance_, which is still empty while ActivateInstance
  // runs. This is done before locking, as it enters the component.
  const HRESULT lookup = manager->GetFrameProvider(info, &provider);
  std::lock_guard<std::mutex> guard(lock_);
  HRESULT hr = Record(Call::RegisterFrameProviderInfo, id);
  // Record has just appended this event under the same lock, so back() is the right one.
  events_.back().lookup = lookup;
  if (SUCCEEDED(hr)) {
    if (id.empty()) return E_INVALIDARG;
    // Registering an id again replaces the earlier info.
    infos_[id] = info;
  }
  return hr;
}

HRESULT PerceptionManager::UnregisterFrameProviderInfo(IPerceptionFrameProviderManager*,
                                                       IPerceptionFrameProviderInfo* info) {
  std::u16string id = InfoId(info);
  std::lock_guard<std::mutex> guard(lock_);
  HRESULT hr = Record(Call::UnregisterFrameProviderInfo, id);
  // An accepted unregister of an id that is not registered is still logged, but answered with
  // E_INVALIDARG.
  if (SUCCEEDED(hr) && !infos_.erase(id)) return E_INVALIDARG;
  return hr;
}

HRESULT PerceptionManager::RegisterFaceAuthenticationGroup(
    IPerceptionFrameProviderManager*, IPerceptionFaceAuthenticationGroup* group) {
  std::u16string id = FaceGroupId(group);
  std::lock_guard<std::mutex> guard(lock_);
  HRESULT hr = Record(Call::RegisterFaceAuthenticationGroup, id);
  if (SUCCEEDED(hr)) faceGroups_.emplace_back(group);
  return hr;
}

HRESULT PerceptionManager::UnregisterFaceAuthenticationGroup(
    IPerceptionFrameProviderManager*, IPerceptionFaceAuthenticationGroup* group) {
  std::u16string id = FaceGroupId(group);
  ComPtr<IPerceptionFaceAuthenticationGroup> dropped;  // released outside the lock
  std::lock_guard<std::mutex> guard(lock_);
  HRESULT hr = Record(Call::UnregisterFaceAuthenticationGroup, id);
  if (FAILED(hr)) return hr;
  for (auto it = faceGroups_.begin(); it != faceGroups_.end(); ++it) {
    // Groups are matched by interface pointer; the id serves only the event log.
    if (it->Get() == group) {
      dropped = std::move(*it);
      faceGroups_.erase(it);
      return hr;
    }
  }
  return E_INVALIDARG;
}

HRESULT PerceptionManager::RegisterCorrelationGroup(IPerceptionFrameProviderManager*,
                                                    IPerceptionCorrelationGroup* group) {
  std::u16string id = CorrelationGroupId(group);
  std::lock_guard<std::mutex> guard(lock_);
  HRESULT hr = Record(Call::RegisterCorrelationGroup, id);
  if (SUCCEEDED(hr)) correlationGroups_.emplace_back(group);
  return hr;
}

HRESULT PerceptionManager::UnregisterCorrelationGroup(IPerceptionFrameProviderManager*,
                                                      IPerceptionCorrelationGroup* group) {
  std::u16string id = CorrelationGroupId(group);
  // Declared before the guard, so it is destroyed after it: the last release may run component
  // code, which must not happen under lock_.
  ComPtr<IPerceptionCorrelationGroup> dropped;
  std::lock_guard<std::mutex> guard(lock_);
  HRESULT hr = Record(Call::UnregisterCorrelationGroup, id);
  if (FAILED(hr)) return hr;
  for (auto it = correlationGroups_.begin(); it != correlationGroups_.end(); ++it) {
    if (it->Get() == group) {
      dropped = std::move(*it);
      correlationGroups_.erase(it);
      return hr;
    }
  }
  return E_INVALIDARG;
}

HRESULT PerceptionManager::UpdateAvailabilityForProvider(IPerceptionFrameProvider* provider,
                                                         boolean available) {
  std::u16string id = ProviderId(provider);
  std::lock_guard<std::mutex> guard(lock_);
  HRESULT hr = Record(Call::UpdateAvailabilityForProvider, id, available != 0);
  // A refused update is logged but leaves the last accepted availability in place.
  if (SUCCEEDED(hr)) availability_[id] = available != 0;
  return hr;
}

HRESULT PerceptionManager::PublishFrameForProvider(IPerceptionFrameProvider* provider,
                                                   IPerceptionFrame* frame) {
  // Read the frame outside the lock: it may be large, and the publisher's thread waits.
  Frame f;
  f.providerId = ProviderId(provider);
  TimeSpan t{};
  ComPtr<IVideoFrame> video;
  ComPtr<Windows::Foundation::Collections::IPropertySet> properties;
  // The steps stop at the first failure, so ReadPixels only runs with a video frame in hand. A
  // failure is remembered rather than returned, so that the call is still logged below.
  bool readable = SUCCEEDED(frame->get_RelativeTime(&t)) &&
                  SUCCEEDED(frame->get_VideoFrame(&video)) && ReadPixels(video.Get(), &f);
  f.relativeTime = t.Duration;
  ComPtr<IMediaFrame> media;
  boolean set = 0;
  TimeSpan d{};
  // The duration is optional: f.duration is filled only if the frame says one is set.
  if (video && SUCCEEDED(video.As(&media)) && SUCCEEDED(media->get_Duration(&set, &d)) && set)
    f.duration = d.Duration;
  if (SUCCEEDED(frame->get_Properties(&properties))) {
    ComPtr<IInspectable> profile;
    if (SUCCEEDED(properties->Lookup(
            HString(known::KnownPerceptionVideoFrameSourceProperties::VideoProfile).Get(),
            &profile)))
      f.profile = ReadProfile(profile.Get());
  }
  std::lock_guard<std::mutex> guard(lock_);
  HRESULT hr = Record(Call::PublishFrameForProvider, f.providerId);
  if (FAILED(hr)) return hr;
  // Refused and unreadable frames leave before the count changes, and their events stay in the
  // list.
  if (!readable) return E_INVALIDARG;
  ++frameCount_;
  stamps_.push_back(f.relativeTime);
  // frames_ keeps only the latest kKeptFrames pictures, dropping the oldest, while stamps_ and
  // frameCount_ cover each accepted frame.
  if (frames_.size() == kKeptFrames) frames_.erase(frames_.begin());
  frames_.push_back(std::move(f));
  // Frames are frequent: keep their events out of the list (the count and stamps tell them).
  events_.pop_back();
  return S_OK;
}

}  // namespace perception_host
