// A tiny provider component for the manager's tests: one source "fake-ir" (Gray8 4x2, 60 fps)
// registered at activation with its face-authentication and correlation groups. Start publishes
// three frames at once on the caller's thread; Close unregisters everything.
#include <atomic>

#include "platform/winrt/perception.h"
#include "platform/winrt/property_value.h"

namespace {

using namespace Windows::Devices::Perception::Provider;
using namespace platform::winrt;
using platform::ComPtr;
using Windows::Foundation::IClosable;
using Windows::Foundation::TimeSpan;
using Windows::Foundation::Collections::IPropertySet;
using Windows::Graphics::Imaging::BitmapAlphaMode;
using Windows::Graphics::Imaging::BitmapPixelFormat;
namespace known = Windows::Devices::Perception;

// Counts the living sources, providers and factories through their Counted base; DllCanUnloadNow
// answers from it.
std::atomic<int> liveObjects{0};

// A base class, so the count also goes back down when a derived constructor throws after this part
// was built.
struct Counted {
  Counted() { ++liveObjects; }
  ~Counted() { --liveObjects; }
};

// In units of 100 ns: 166667 is 16.6667 ms, one frame at 60 fps.
constexpr INT64 kDuration = 166667;

// Builds a new set on each call, so the source and its frames do not share one that a consumer
// could change for all.
ComPtr<IPropertySet> Profile() {
  ComPtr<IPropertySet> set;
  ThrowIfFailed(CreatePropertySet(&set));
  using K = known::KnownPerceptionVideoProfileProperties;
  // 62 is BitmapPixelFormat::Gray8 and, on the next line, 2 is BitmapAlphaMode::Ignore, boxed as
  // UINT32; width and height are INT32. The profile has to agree with the frames made in Start.
  ThrowIfFailed(set->Insert(HString(K::BitmapPixelFormat).Get(), Box<UINT32>(62).Get(), nullptr));
  ThrowIfFailed(set->Insert(HString(K::BitmapAlphaMode).Get(), Box<UINT32>(2).Get(), nullptr));
  ThrowIfFailed(set->Insert(HString(K::Width).Get(), Box<INT32>(4).Get(), nullptr));
  ThrowIfFailed(set->Insert(HString(K::Height).Get(), Box<INT32>(2).Get(), nullptr));
  ThrowIfFailed(
      set->Insert(HString(K::FrameDuration).Get(), Box<TimeSpan>({kDuration}).Get(), nullptr));
  return set;
}

// The one frame source. Its identity and properties are fixed at construction, and Start does all
// the publishing before it returns, so no thread has to be stopped or joined.
class Source final : public Inspectable<Source, IPerceptionFrameProvider>, Counted {
 public:
  static constexpr char16_t kRuntimeClassName[] = u"Fake.Source";
  Source() {
    ThrowIfFailed(CreatePerceptionFrameProviderInfo(&info_));
    ThrowIfFailed(info_->put_Id(HString(u"fake-ir").Get()));
    ThrowIfFailed(info_->put_FrameKind(HString(KnownPerceptionFrameKind::Infrared).Get()));
    ThrowIfFailed(CreatePropertySet(&properties_));
    ThrowIfFailed(properties_->Insert(
        HString(known::KnownPerceptionVideoFrameSourceProperties::VideoProfile).Get(),
        Profile().Get(), nullptr));
  }
  // This and get_Properties hand out an added reference that the caller must release; the source
  // keeps its own.
  HRESULT STDMETHODCALLTYPE get_FrameProviderInfo(IPerceptionFrameProviderInfo** v) override {
    *v = info_.Get();
    (*v)->AddRef();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Available(boolean* v) override {
    *v = 1;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Properties(IPropertySet** v) override {
    *v = properties_.Get();
    (*v)->AddRef();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Start() override {
    // The steps below throw on failure, and ToHResult turns that into a result code so that no
    // exception crosses the interface.
    return ToHResult([&] {
      // The exchange tests and sets in one step, so of two callers at once just one publishes. A
      // second Start without a Stop between them gives E_FAIL.
      if (started_.exchange(true)) throw HResultError(E_FAIL);
      // The source is announced as available before its first frame is published.
      ThrowIfFailed(PerceptionFrameProviderManagerService::UpdateAvailabilityForProvider(this, 1));
      ComPtr<IPerceptionVideoFrameAllocator> allocator;
      ThrowIfFailed(CreatePerceptionVideoFrameAllocator(2, BitmapPixelFormat::Gray8, {4, 2},
                                                        BitmapAlphaMode::Ignore, &allocator));
      for (int k = 0; k < 3; ++k) {
        ComPtr<Windows::Media::IVideoFrame> video;
        ThrowIfFailed(
            CreateVideoFrame(BitmapPixelFormat::Gray8, 4, 2, BitmapAlphaMode::Ignore, &video));
        // The base is 0, 10 and 20 for the three frames, so their pixels differ; the last frame
        // starts 20, 21, 22.
        Fill(video.Get(), static_cast<BYTE>(10 * k));
        ComPtr<Windows::Media::IMediaFrame> media;
        ThrowIfFailed(video.As(&media));
        // The stamps are 1000, 167667 and 334334, exactly one duration apart, which is the spacing
        // the host program's test expects.
        ThrowIfFailed(media->put_RelativeTime({1000 + k * kDuration}));
        ThrowIfFailed(media->put_Duration({kDuration}));
        ComPtr<IPerceptionFrame> frame;
        // The published frame is the allocator's copy; the video frame made above serves only as
        // the source of the pixels.
        ThrowIfFailed(allocator->CopyFromVideoFrame(video.Get(), &frame));
        ComPtr<IPropertySet> props;
        ThrowIfFailed(frame->get_Properties(&props));
        // The profile is attached to each frame as well as to the source, so a consumer can read
        // the format from the frame alone.
        ThrowIfFailed(props->Insert(
            HString(known::KnownPerceptionVideoFrameSourceProperties::VideoProfile).Get(),
            Profile().Get(), nullptr));
        ThrowIfFailed(
            PerceptionFrameProviderManagerService::PublishFrameForProvider(this, frame.Get()));
      }
    });
  }
  HRESULT STDMETHODCALLTYPE Stop() override {
    // Nothing is running at this point, so clearing the flag is all it takes to allow another
    // Start.
    started_ = false;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetProperty(IPerceptionPropertyChangeRequest*) override {
    return E_NOTIMPL;
  }
  std::atomic<bool> faceMode{false};

 private:
  // Writes base + i into byte i, wrapping at 256. The data pointer belongs to the locked buffer,
  // so it must not be used after return, when the local references go and the bitmap is free to be
  // copied.
  static void Fill(Windows::Media::IVideoFrame* video, BYTE base) {
    ComPtr<Windows::Graphics::Imaging::ISoftwareBitmap> bitmap;
    ComPtr<Windows::Graphics::Imaging::IBitmapBuffer> buffer;
    ComPtr<Windows::Foundation::IMemoryBufferReference> ref;
    ComPtr<Windows::Foundation::IMemoryBufferByteAccess> bytes;
    BYTE* data = nullptr;
    UINT32 n = 0;
    ThrowIfFailed(video->get_SoftwareBitmap(&bitmap));
    ThrowIfFailed(
        bitmap->LockBuffer(Windows::Graphics::Imaging::BitmapBufferAccessMode::Write, &buffer));
    ThrowIfFailed(buffer->CreateReference(&ref));
    ThrowIfFailed(ref.As(&bytes));
    ThrowIfFailed(bytes->GetBuffer(&data, &n));
    for (UINT32 i = 0; i < n; ++i) data[i] = static_cast<BYTE>(base + i);
  }

  ComPtr<IPerceptionFrameProviderInfo> info_;
  ComPtr<IPropertySet> properties_;
  std::atomic<bool> started_{false};
};

// Owns the source and both groups, and registers them with the manager service while it is being
// constructed, so an activated provider is already complete. Close undoes the registrations.
class Provider final : public Inspectable<Provider, IPerceptionFrameProviderManager, IClosable>,
                       Counted {
 public:
  // DllGetActivationFactory compares the requested class name with this text, so the host has to
  // ask for exactly this name.
  static constexpr char16_t kRuntimeClassName[] = u"TessaviewCam.TessaviewSourceProvider";
  Provider() {
    source_ = Make<Source>();
    HString id(u"fake-ir");
    // The array borrows the string handle, so id must stay alive until the group has been created.
    HSTRING ids[] = {id.Get()};
    // The handlers capture this counted reference, not the provider, so they stay usable for as
    // long as the group holds them. It also means that the group keeps the source alive.
    ComPtr<Source> source = source_;
    ThrowIfFailed(CreatePerceptionFaceAuthenticationGroup(
        1, ids, MakeStartFaceAuthenticationHandler([source](auto, boolean* r) {
                  source->faceMode = true;
                  *r = 1;
                  return S_OK;
                }).Get(),
        MakeStopFaceAuthenticationHandler([source](auto) {
          source->faceMode = false;
          return S_OK;
        }).Get(),
        &face_));
    ThrowIfFailed(
        PerceptionFrameProviderManagerService::RegisterFaceAuthenticationGroup(this, face_.Get()));
    ComPtr<IPerceptionCorrelation> c;
    // Position (1, 2, 3) with the quaternion (0, 0, 0, 1), which is no rotation.
    ThrowIfFailed(CreatePerceptionCorrelation(id.Get(), {1, 2, 3}, {0, 0, 0, 1}, &c));
    IPerceptionCorrelation* list[] = {c.Get()};
    ThrowIfFailed(CreatePerceptionCorrelationGroup(1, list, &correlation_));
    ThrowIfFailed(
        PerceptionFrameProviderManagerService::RegisterCorrelationGroup(this, correlation_.Get()));
    ComPtr<IPerceptionFrameProviderInfo> info;
    ThrowIfFailed(source_->get_FrameProviderInfo(&info));
    // Registered last, so both groups naming the source are in place when the manager learns of
    // it.
    ThrowIfFailed(
        PerceptionFrameProviderManagerService::RegisterFrameProviderInfo(this, info.Get()));
  }
  HRESULT STDMETHODCALLTYPE GetFrameProvider(IPerceptionFrameProviderInfo* info,
                                             IPerceptionFrameProvider** result) override {
    if (!info || !result) return E_POINTER;
    *result = nullptr;
    // A closed provider hands out nothing more, although it still holds the source itself.
    if (closed_) return RO_E_CLOSED;
    HString id;
    info->get_Id(id.ReleaseAndGetAddressOf());
    // The source is matched by its id, not by the info object's address, so another info object
    // with the same id is accepted too.
    if (id.View() != u"fake-ir") return E_BOUNDS;
    *result = source_.Get();
    (*result)->AddRef();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Close() override {
    // The first call sets the flag and does the work; a repeated Close returns S_OK without
    // unregistering twice.
    if (closed_.exchange(true)) return S_OK;
    // Unregisters in the reverse order of the constructor: the source's info first, then the two
    // groups that name it.
    return ToHResult([&] {
      ComPtr<IPerceptionFrameProviderInfo> info;
      ThrowIfFailed(source_->get_FrameProviderInfo(&info));
      ThrowIfFailed(
          PerceptionFrameProviderManagerService::UnregisterFrameProviderInfo(this, info.Get()));
      ThrowIfFailed(PerceptionFrameProviderManagerService::UnregisterCorrelationGroup(
          this, correlation_.Get()));
      ThrowIfFailed(PerceptionFrameProviderManagerService::UnregisterFaceAuthenticationGroup(
          this, face_.Get()));
      face_.Reset();  // drops the handlers' references to the source
      correlation_.Reset();
    });
  }

 private:
  ComPtr<Source> source_;
  ComPtr<IPerceptionFaceAuthenticationGroup> face_;
  ComPtr<IPerceptionCorrelationGroup> correlation_;
  std::atomic<bool> closed_{false};
};

// Creates a new provider, with a source of its own, on each activation. It is counted as well, so
// a factory still held keeps the library loaded.
class Factory final : public Inspectable<Factory, IActivationFactory>, Counted {
 public:
  static constexpr char16_t kRuntimeClassName[] = u"Fake.Factory";
  HRESULT STDMETHODCALLTYPE ActivateInstance(IInspectable** instance) override {
    if (!instance) return E_POINTER;
    *instance = nullptr;
    // Registration happens in the provider's constructor, so its failures come out here as the
    // activation result. Detach passes the one reference to the caller; the cast picks a single
    // interface, as Provider has two.
    return ToHResult([&] {
      *instance = static_cast<IPerceptionFrameProviderManager*>(Make<Provider>().Detach());
    });
  }
};

}  // namespace

// Exported by name with C linkage, since the host looks it up after loading the library. The
// result is cleared before the class is checked, so a refused caller is left with null.
extern "C" __attribute__((visibility("default"))) HRESULT DllGetActivationFactory(
    HSTRING activatableClassId, IActivationFactory** factory) {
  if (!factory) return E_INVALIDARG;
  *factory = nullptr;
  if (HString::Copy(activatableClassId).View() != Provider::kRuntimeClassName)
    return CLASS_E_CLASSNOTAVAILABLE;
  // The factory's reference goes to the caller, who has to release it before the library can
  // report that it may be unloaded.
  return ToHResult([&] { *factory = Make<Factory>().Detach(); });
}

extern "C" __attribute__((visibility("default"))) HRESULT DllCanUnloadNow() {
  // A forgotten reference to a source, provider or factory shows up here as S_FALSE, so the host's
  // "can unload" line doubles as a leak check.
  return liveObjects == 0 ? S_OK : S_FALSE;
}
