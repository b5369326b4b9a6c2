/*
 * Checks the perception types and the manager's static calls, using a provider without behaviour
 * and a backend that records what reaches it. The statics refuse null arguments themselves, and
 * otherwise pass the call to the backend that is set and hand back its answer. That backend
 * outlasts a single test, so tests that set a local one clear it before it goes out of scope.
 * Other tests cover refused constructor arguments, the handlers of a face group, and an
 * allocator's limit on frames out for writing.
 */
#include "platform/winrt/perception.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "platform/winrt/manager_service.h"

namespace {

using namespace Windows::Devices::Perception::Provider;
using namespace platform::winrt;
using platform::ComPtr;
using Windows::Foundation::IClosable;
using Windows::Foundation::TimeSpan;
using Windows::Graphics::Imaging::BitmapAlphaMode;
using Windows::Graphics::Imaging::BitmapPixelFormat;

// Runs `use` over a video frame's bitmap bytes, through a buffer locked in `mode`.
template <typename Use>
void WithFrameBytes(Windows::Media::IVideoFrame* frame,
                    Windows::Graphics::Imaging::BitmapBufferAccessMode mode, Use use) {
  // The locals keep the bitmap locked until use returns, so use must not hold on to data. A failed
  // ASSERT returns early without calling use, which is why the tests wrap these helpers in
  // ASSERT_NO_FATAL_FAILURE.
  ComPtr<Windows::Graphics::Imaging::ISoftwareBitmap> bitmap;
  ComPtr<Windows::Graphics::Imaging::IBitmapBuffer> buffer;
  ComPtr<Windows::Foundation::IMemoryBufferReference> ref;
  ComPtr<Windows::Foundation::IMemoryBufferByteAccess> bytes;
  BYTE* data = nullptr;
  UINT32 n = 0;
  ASSERT_EQ(frame->get_SoftwareBitmap(&bitmap), S_OK);
  ASSERT_EQ(bitmap->LockBuffer(mode, &buffer), S_OK);
  ASSERT_EQ(buffer->CreateReference(&ref), S_OK);
  ASSERT_EQ(ref.As(&bytes), S_OK);
  ASSERT_EQ(bytes->GetBuffer(&data, &n), S_OK);
  use(data, n);
}

// Copies the bytes out, because the pointer is good only during the lock. If the frame cannot be
// locked, out keeps what it had.
void ReadFrameBytes(Windows::Media::IVideoFrame* frame, std::vector<BYTE>& out) {
  WithFrameBytes(frame, Windows::Graphics::Imaging::BitmapBufferAccessMode::Read,
                 [&](BYTE* data, UINT32 n) { out.assign(data, data + n); });
}

// A provider that does nothing: the statics only need an object to pass along.
class NullProvider final
    : public Inspectable<NullProvider, IPerceptionFrameProvider, IPerceptionFrameProviderManager> {
 public:
  static constexpr char16_t kRuntimeClassName[] = u"Test.NullProvider";
  // Every method of this class answers E_NOTIMPL and leaves its out value alone, so a test that
  // came to depend on one would fail. One object implements both interfaces and so serves as
  // provider and as manager.
  HRESULT STDMETHODCALLTYPE get_FrameProviderInfo(IPerceptionFrameProviderInfo**) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE get_Available(boolean*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE
  get_Properties(Windows::Foundation::Collections::IPropertySet**) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE Start() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Stop() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetProperty(IPerceptionPropertyChangeRequest*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE GetFrameProvider(IPerceptionFrameProviderInfo*,
                                             IPerceptionFrameProvider**) override {
    return E_NOTIMPL;
  }
};

// Records the calls and answers with `answer`.
class RecordingBackend : public PerceptionManagerBackend {
 public:
  std::vector<std::string> calls;
  HRESULT answer = S_OK;
  HRESULT RegisterFrameProviderInfo(IPerceptionFrameProviderManager*,
                                    IPerceptionFrameProviderInfo*) override {
    return Note("RegisterFrameProviderInfo");
  }
  HRESULT UnregisterFrameProviderInfo(IPerceptionFrameProviderManager*,
                                      IPerceptionFrameProviderInfo*) override {
    return Note("UnregisterFrameProviderInfo");
  }
  HRESULT RegisterFaceAuthenticationGroup(IPerceptionFrameProviderManager*,
                                          IPerceptionFaceAuthenticationGroup*) override {
    return Note("RegisterFaceAuthenticationGroup");
  }
  HRESULT UnregisterFaceAuthenticationGroup(IPerceptionFrameProviderManager*,
                                            IPerceptionFaceAuthenticationGroup*) override {
    return Note("UnregisterFaceAuthenticationGroup");
  }
  HRESULT RegisterCorrelationGroup(IPerceptionFrameProviderManager*,
                                   IPerceptionCorrelationGroup*) override {
    return Note("RegisterCorrelationGroup");
  }
  HRESULT UnregisterCorrelationGroup(IPerceptionFrameProviderManager*,
                                     IPerceptionCorrelationGroup*) override {
    return Note("UnregisterCorrelationGroup");
  }
  HRESULT UpdateAvailabilityForProvider(IPerceptionFrameProvider*, boolean a) override {
    // The flag goes into the recorded name, so a test can tell whether 0 or 1 arrived.
    return Note(a ? "Available" : "Unavailable");
  }
  HRESULT PublishFrameForProvider(IPerceptionFrameProvider*, IPerceptionFrame*) override {
    return Note("Publish");
  }

 private:
  // Records first and then answers, so calls lists what reached the backend even when the answer
  // is a failure.
  HRESULT Note(const char* what) {
    calls.push_back(what);
    return answer;
  }
};

// One valid argument for each kind the statics take. The constructor uses EXPECT because ASSERT
// needs a function returning void; a failure here is reported but does not stop the test.
struct Objects {
  ComPtr<NullProvider> provider = Make<NullProvider>();
  ComPtr<IPerceptionFrameProviderInfo> info;
  ComPtr<IPerceptionFaceAuthenticationGroup> face;
  ComPtr<IPerceptionCorrelationGroup> correlation;
  ComPtr<IPerceptionFrame> frame;
  Objects() {
    HString id(u"ir");
    EXPECT_EQ(CreatePerceptionFrameProviderInfo(&info), S_OK);
    // A raw handle borrowed from id, which must stay alive while the array is used.
    HSTRING ids[] = {id.Get()};
    // The handler temporaries are gone after this statement; a group that runs them later, as
    // FaceGroupRunsItsHandlers does, must hold its own references.
    EXPECT_EQ(
        CreatePerceptionFaceAuthenticationGroup(
            1, ids, MakeStartFaceAuthenticationHandler([](auto, boolean*) { return S_OK; }).Get(),
            MakeStopFaceAuthenticationHandler([](auto) { return S_OK; }).Get(), &face),
        S_OK);
    ComPtr<IPerceptionCorrelation> c;
    EXPECT_EQ(CreatePerceptionCorrelation(id.Get(), {0, 0, 0}, {0, 0, 0, 1}, &c), S_OK);
    IPerceptionCorrelation* list[] = {c.Get()};
    EXPECT_EQ(CreatePerceptionCorrelationGroup(1, list, &correlation), S_OK);
    ComPtr<IPerceptionVideoFrameAllocator> allocator;
    // allocator is released when the constructor ends, while frame lives on and is published
    // later, so a frame must stay usable without this pointer to its allocator.
    EXPECT_EQ(CreatePerceptionVideoFrameAllocator(1, BitmapPixelFormat::Gray8, {4, 4},
                                                  BitmapAlphaMode::Ignore, &allocator),
              S_OK);
    EXPECT_EQ(allocator->AllocateFrame(&frame), S_OK);
  }
  // Every static once, in one list; each entry's result.
  std::vector<HRESULT> CallAll() {
    using S = PerceptionFrameProviderManagerService;
    IPerceptionFrameProviderManager* m = provider.Get();
    IPerceptionFrameProvider* p = provider.Get();
    // Braces are evaluated left to right, so the calls arrive in this order; the expected list of
    // names in the test relies on it.
    return {S::RegisterFrameProviderInfo(m, info.Get()),
            S::UnregisterFrameProviderInfo(m, info.Get()),
            S::RegisterFaceAuthenticationGroup(m, face.Get()),
            S::UnregisterFaceAuthenticationGroup(m, face.Get()),
            S::RegisterCorrelationGroup(m, correlation.Get()),
            S::UnregisterCorrelationGroup(m, correlation.Get()),
            S::UpdateAvailabilityForProvider(p, 0),
            S::PublishFrameForProvider(p, frame.Get())};
  }
};

TEST(PerceptionManagerServiceTest, StaticsFailWithoutAManagerAndPassItsAnswerOn) {
  Objects o;
  // Has to run before a backend is set, and relies on earlier tests having cleared theirs.
  for (HRESULT hr : o.CallAll()) EXPECT_EQ(hr, E_SERVICE_NOT_ACTIVE);

  RecordingBackend backend;
  SetPerceptionManagerBackend(&backend);
  for (HRESULT hr : o.CallAll()) EXPECT_EQ(hr, S_OK);
  // CallAll passes 0 for availability, hence Unavailable. The exact match also shows that each
  // static made one backend call, not more.
  EXPECT_EQ(backend.calls, (std::vector<std::string>{
                               "RegisterFrameProviderInfo", "UnregisterFrameProviderInfo",
                               "RegisterFaceAuthenticationGroup",
                               "UnregisterFaceAuthenticationGroup", "RegisterCorrelationGroup",
                               "UnregisterCorrelationGroup", "Unavailable", "Publish"}));
  backend.answer = E_ACCESSDENIED;
  for (HRESULT hr : o.CallAll()) EXPECT_EQ(hr, E_ACCESSDENIED);

  using S = PerceptionFrameProviderManagerService;
  backend.calls.clear();
  // The backend would still answer E_ACCESSDENIED, so E_INVALIDARG can come only from the static's
  // own check.
  EXPECT_EQ(S::RegisterFrameProviderInfo(nullptr, o.info.Get()), E_INVALIDARG);
  EXPECT_EQ(S::RegisterCorrelationGroup(o.provider.Get(), nullptr), E_INVALIDARG);
  EXPECT_EQ(S::UpdateAvailabilityForProvider(nullptr, 1), E_INVALIDARG);
  EXPECT_EQ(S::PublishFrameForProvider(o.provider.Get(), nullptr), E_INVALIDARG);
  EXPECT_TRUE(backend.calls.empty());
  // backend is a local; leaving its pointer set would hand later tests a dead object.
  SetPerceptionManagerBackend(nullptr);
}

TEST(PerceptionTypesTest, ConstructorsRefuseBadArguments) {
  HString id(u"ir"), empty;
  HSTRING ids[] = {id.Get()};
  HSTRING emptyIds[] = {empty.Get()};
  auto start = MakeStartFaceAuthenticationHandler([](auto, boolean*) { return S_OK; });
  auto stop = MakeStopFaceAuthenticationHandler([](auto) { return S_OK; });
  ComPtr<IPerceptionFaceAuthenticationGroup> face;
  ComPtr<IPerceptionCorrelation> correlation;
  ComPtr<IPerceptionCorrelationGroup> group;
  ComPtr<IPerceptionVideoFrameAllocator> allocator;
  ComPtr<IPerceptionPropertyChangeRequest> request;
  // Sizes are floats, which brings cases integers do not have. NaN compares false with every
  // number, so a test such as w < 1 || w > max lets it through; 4.5 would be cut to 4 by a cast;
  // 1e10 does not fit in 32 bits, and casting it to INT32 is undefined in C++.
  const float nan = std::nanf("");
  // The calls run while the array is built and only their results are kept; the loop after it
  // checks them and names the failing row.
  struct Case {
    const char* name;
    HRESULT hr;
  } cases[] = {
      {"face: no ids",
       CreatePerceptionFaceAuthenticationGroup(0, ids, start.Get(), stop.Get(), &face)},
      {"face: empty id",
       CreatePerceptionFaceAuthenticationGroup(1, emptyIds, start.Get(), stop.Get(), &face)},
      {"face: no start",
       CreatePerceptionFaceAuthenticationGroup(1, ids, nullptr, stop.Get(), &face)},
      {"face: no stop",
       CreatePerceptionFaceAuthenticationGroup(1, ids, start.Get(), nullptr, &face)},
      {"correlation: empty id",
       CreatePerceptionCorrelation(empty.Get(), {0, 0, 0}, {0, 0, 0, 1}, &correlation)},
      {"group: none", CreatePerceptionCorrelationGroup(0, nullptr, &group)},
      {"group: null entry",
       [&] {
         // The count of 1 and the list pointer are both good, so the refusal has to come from
         // looking at the entry.
         IPerceptionCorrelation* list[] = {nullptr};
         return CreatePerceptionCorrelationGroup(1, list, &group);
       }()},
      {"allocator: no frames",
       CreatePerceptionVideoFrameAllocator(0, BitmapPixelFormat::Gray8, {4, 4},
                                           BitmapAlphaMode::Ignore, &allocator)},
      {"allocator: fractional size",
       CreatePerceptionVideoFrameAllocator(2, BitmapPixelFormat::Gray8, {4.5f, 4},
                                           BitmapAlphaMode::Ignore, &allocator)},
      {"allocator: NaN size",
       CreatePerceptionVideoFrameAllocator(2, BitmapPixelFormat::Gray8, {nan, 4},
                                           BitmapAlphaMode::Ignore, &allocator)},
      {"allocator: huge size",
       CreatePerceptionVideoFrameAllocator(2, BitmapPixelFormat::Gray8, {1e10f, 4},
                                           BitmapAlphaMode::Ignore, &allocator)},
      {"allocator: odd Nv12",
       CreatePerceptionVideoFrameAllocator(2, BitmapPixelFormat::Nv12, {3, 4},
                                           BitmapAlphaMode::Ignore, &allocator)},
      {"request: empty name",
       CreatePerceptionPropertyChangeRequest(empty.Get(), nullptr, &request)},
  };
  // The Nv12 row shows that an odd width is refused when the allocator is made, not at its first
  // frame.
  for (const auto& c : cases) EXPECT_EQ(c.hr, E_INVALIDARG) << c.name;
  EXPECT_EQ(CreatePerceptionFrameProviderInfo(nullptr), E_POINTER);

  // A null value is accepted, so the empty name alone caused the refusal in the table.
  ASSERT_EQ(CreatePerceptionPropertyChangeRequest(id.Get(), nullptr, &request), S_OK);
  PerceptionFrameProviderPropertyChangeStatus status{};
  ASSERT_EQ(request->get_Status(&status), S_OK);
  EXPECT_EQ(status, PerceptionFrameProviderPropertyChangeStatus::Unknown);
  EXPECT_EQ(request->put_Status(static_cast<PerceptionFrameProviderPropertyChangeStatus>(9)),
            E_INVALIDARG);
  ASSERT_EQ(request->put_Status(PerceptionFrameProviderPropertyChangeStatus::PropertyReadOnly),
            S_OK);
}

TEST(PerceptionTypesTest, FaceGroupRunsItsHandlers) {
  HString id(u"ir");
  HSTRING ids[] = {id.Get()};
  std::vector<std::string> seen;
  ComPtr<IPerceptionFaceAuthenticationGroup> face;
  // The handlers capture face and seen by reference. face is still null while this call runs and
  // is filled in before a handler is invoked, so comparing g with it shows that the group passes
  // itself. Being references, the captures do not keep the group alive.
  ASSERT_EQ(CreatePerceptionFaceAuthenticationGroup(
                1, ids,
                MakeStartFaceAuthenticationHandler([&](IPerceptionFaceAuthenticationGroup* g,
                                                       boolean* r) {
                  seen.push_back(g == face.Get() ? "start(self)" : "start(other)");
                  *r = 1;
                  return S_OK;
                }).Get(),
                MakeStopFaceAuthenticationHandler([&](IPerceptionFaceAuthenticationGroup*) {
                  seen.push_back("stop");
                  // Fails on purpose: the invoker has to pass the handler's own result back.
                  return E_FAIL;
                }).Get(),
                &face),
            S_OK);
  boolean result = 0;
  ASSERT_EQ(InvokeStartFaceAuthentication(face.Get(), &result), S_OK);
  EXPECT_EQ(result, 1);
  EXPECT_EQ(InvokeStopFaceAuthentication(face.Get()), E_FAIL);
  EXPECT_EQ(seen, (std::vector<std::string>{"start(self)", "stop"}));
  EXPECT_EQ(InvokeStopFaceAuthentication(nullptr), E_INVALIDARG);

  platform::ComPtr<Windows::Foundation::Collections::IVectorView<HSTRING>> view;
  ASSERT_EQ(face->get_FrameProviderIds(&view), S_OK);
  HString got;
  ASSERT_EQ(view->GetAt(0, got.ReleaseAndGetAddressOf()), S_OK);
  EXPECT_EQ(got.Str(), u"ir");
  face.Reset();  // the handlers' captures die with the group
}

TEST(PerceptionTypesTest, AllocatorCopiesPixelsAndTimesAndCountsFramesOutForWriting) {
  using Windows::Media::IMediaFrame;
  using Windows::Media::IVideoFrame;
  ComPtr<IPerceptionVideoFrameAllocator> allocator;
  // At most two frames may be out for writing, and the rest of the test tracks that count. A 4 by
  // 2 Gray8 frame is 8 bytes.
  ASSERT_EQ(CreatePerceptionVideoFrameAllocator(2, BitmapPixelFormat::Gray8, {4, 2},
                                                BitmapAlphaMode::Ignore, &allocator),
            S_OK);
  ComPtr<IVideoFrame> video, wrong;
  ASSERT_EQ(CreateVideoFrame(BitmapPixelFormat::Gray8, 4, 2, BitmapAlphaMode::Ignore, &video),
            S_OK);
  // 2 by 4 also takes 8 bytes, so only a check of the dimensions can refuse it; comparing sizes in
  // bytes would let it pass.
  ASSERT_EQ(CreateVideoFrame(BitmapPixelFormat::Gray8, 2, 4, BitmapAlphaMode::Ignore, &wrong),
            S_OK);
  ASSERT_NO_FATAL_FAILURE(  // fill the source
      WithFrameBytes(video.Get(), Windows::Graphics::Imaging::BitmapBufferAccessMode::Write,
                     [](BYTE* data, UINT32 n) {
                       // Gives 1 to 8: no byte is zero, so a cleared frame cannot pass for a copy,
                       // and shifted pixels show too.
                       for (UINT32 i = 0; i < n; ++i) data[i] = static_cast<BYTE>(i + 1);
                     }));
  ComPtr<IMediaFrame> media;
  ASSERT_EQ(video.As(&media), S_OK);
  media->put_RelativeTime(TimeSpan{1234});
  media->put_Duration(TimeSpan{166667});

  ComPtr<IPerceptionFrame> f1, f2, f3;
  // Refused copies must not use up a place: f1 and f2 both have to fit in the limit of two later.
  EXPECT_EQ(allocator->CopyFromVideoFrame(wrong.Get(), &f1), E_INVALIDARG);
  EXPECT_EQ(allocator->CopyFromVideoFrame(nullptr, &f1), E_INVALIDARG);
  ASSERT_EQ(allocator->CopyFromVideoFrame(video.Get(), &f1), S_OK);
  TimeSpan t{};
  ASSERT_EQ(f1->get_RelativeTime(&t), S_OK);
  EXPECT_EQ(t.Duration, 1234);
  ComPtr<IVideoFrame> copy;
  ASSERT_EQ(f1->get_VideoFrame(&copy), S_OK);
  ComPtr<IMediaFrame> copyMedia;
  ASSERT_EQ(copy.As(&copyMedia), S_OK);
  boolean set = 0;
  ASSERT_EQ(copyMedia->get_Duration(&set, &t), S_OK);
  EXPECT_TRUE(set);
  EXPECT_EQ(t.Duration, 166667);
  {
    std::vector<BYTE> bytes;
    ASSERT_NO_FATAL_FAILURE(ReadFrameBytes(copy.Get(), bytes));
    ASSERT_EQ(bytes.size(), 8u);
    for (size_t i = 0; i < bytes.size(); ++i) EXPECT_EQ(bytes[i], i + 1);
  }
  {  // the source written again after the copy: the copy keeps the pixels it was made with
    ASSERT_NO_FATAL_FAILURE(
        WithFrameBytes(video.Get(), Windows::Graphics::Imaging::BitmapBufferAccessMode::Write,
                       [](BYTE* data, UINT32 n) { std::memset(data, 0x55, n); }));
    std::vector<BYTE> bytes;
    ASSERT_NO_FATAL_FAILURE(ReadFrameBytes(copy.Get(), bytes));
    ASSERT_EQ(bytes.size(), 8u);
    for (size_t i = 0; i < bytes.size(); ++i) EXPECT_EQ(bytes[i], i + 1);
  }

  // The copy in f1 counts as well, so f2 takes the second place and f3 is refused.
  ASSERT_EQ(allocator->AllocateFrame(&f2), S_OK);
  EXPECT_EQ(allocator->AllocateFrame(&f3), E_OUTOFMEMORY);  // two out for writing
  {  // a frame allocated to be written into starts cleared
    ComPtr<IVideoFrame> allocated;
    ASSERT_EQ(f2->get_VideoFrame(&allocated), S_OK);
    std::vector<BYTE> bytes;
    ASSERT_NO_FATAL_FAILURE(ReadFrameBytes(allocated.Get(), bytes));
    ASSERT_EQ(bytes.size(), 8u);
    for (size_t i = 0; i < bytes.size(); ++i) EXPECT_EQ(bytes[i], 0) << i;
  }
  RecordingBackend backend;
  SetPerceptionManagerBackend(&backend);
  auto provider = Make<NullProvider>();
  // Publishing takes f1 off the count although the test still holds it: 2 becomes 1, and there is
  // room for f3.
  ASSERT_EQ(
      PerceptionFrameProviderManagerService::PublishFrameForProvider(provider.Get(), f1.Get()),
      S_OK);
  SetPerceptionManagerBackend(nullptr);
  ASSERT_EQ(allocator->AllocateFrame(&f3), S_OK);  // published frames no longer count
  f3.Reset();
  ComPtr<IClosable> closable;
  ASSERT_EQ(f2.As(&closable), S_OK);
  ASSERT_EQ(closable->Close(), S_OK);
  // Must free nothing more: f4 and f5 then fill both places and f6 is refused. If this second
  // Close lowered the count below zero, f6 would get a frame.
  ASSERT_EQ(closable->Close(), S_OK);
  EXPECT_EQ(f2->get_RelativeTime(&t), RO_E_CLOSED);
  ComPtr<IPerceptionFrame> f4, f5, f6;
  ASSERT_EQ(allocator->AllocateFrame(&f4), S_OK);
  ASSERT_EQ(allocator->AllocateFrame(&f5), S_OK);
  EXPECT_EQ(allocator->AllocateFrame(&f6), E_OUTOFMEMORY);
  // f4 and f5 are still out, so the limit is reached as well; the closed state is reported first.
  ASSERT_EQ(allocator.As(&closable), S_OK);
  ASSERT_EQ(closable->Close(), S_OK);
  EXPECT_EQ(allocator->AllocateFrame(&f6), RO_E_CLOSED);
}

}  // namespace
