// The frame source over a scripted camera and a recording manager: what Windows sees after
// initialisation, streaming and the frames it gets, property requests, camera loss and return,
// and the end of a run at Stop, profile changes and Close.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

#include "platform/winrt/perception.h"
#include "service/isourceprovider/tessaview_source.h"
#include "tests/service/isourceprovider/frame_source/fake_source_camera.h"
#include "tests/service/isourceprovider/frame_source/recording_manager.h"
#include "tests/service/isourceprovider/frame_source/winrt_test_helpers.h"

namespace {

using namespace tessaview_test;
using platform::ComPtr;
using platform::winrt::Box;
using platform::winrt::HString;
using platform::winrt::Make;
using TessaviewCam::TessaviewSource;
using TessaviewCam::VideoSourceDescription;
using Windows::Foundation::TimeSpan;
using Status = Windows::Devices::Perception::Provider::PerceptionFrameProviderPropertyChangeStatus;
using KS = Windows::Devices::Perception::KnownPerceptionVideoFrameSourceProperties;
using IPropertySet = Windows::Foundation::Collections::IPropertySet;
using InfoGetter =
    HRESULT (STDMETHODCALLTYPE perception::IPerceptionFrameProviderInfo::*)(HSTRING*);

// Polls `done` until it holds, at most 10 s (a hang guard, not a pause).
bool WaitUntil(const std::function<bool()>& done) {
  // The steady clock keeps the limit independent of changes to the system time. The condition is
  // tested before the first sleep, so one that already holds returns at once.
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// Members are destroyed in reverse order, so the source is released before the camera and the
// manager. Keep the source declared last, because its callbacks and its loop use the other two.
struct SourceFixture : ::testing::Test {
  void SetUp() override {
    source = Make<TessaviewSource>(u"Infrared");
    source->Initialize(camera, /*supportsFaceMode=*/true);
  }
  void TearDown() override {
    if (source) {
      // Results are ignored here because a test may already have closed the source, after which
      // Stop returns RO_E_CLOSED. Stop and UnInitialize come before Close for the same reason:
      // they are meant for a source that is still open.
      source->Stop();
      source->UnInitialize();
      source->Close();
      // The loop ends by itself once the run is over; the camera must outlive its last read.
      EXPECT_TRUE(WaitUntil([&] { return source->LiveLoops() == 0; }));
    }
  }
  bool NoLoop() { return source->LiveLoops() == 0; }
  ComPtr<IPropertySet> Properties() {
    ComPtr<IPropertySet> set;
    EXPECT_EQ(source->get_Properties(&set), S_OK);
    return set;
  }
  bool Available() {
    boolean v = 0;
    EXPECT_EQ(source->get_Available(&v), S_OK);
    return v != 0;
  }
  // The getter is passed as a pointer to member so that one helper can read every text of the info
  // object. The calling convention is part of the pointer's type and has to match the interface.
  HString Info(
      HRESULT (STDMETHODCALLTYPE perception::IPerceptionFrameProviderInfo::*get)(HSTRING*)) {
    ComPtr<perception::IPerceptionFrameProviderInfo> info;
    EXPECT_EQ(source->get_FrameProviderInfo(&info), S_OK);
    HString text;
    EXPECT_EQ((info.Get()->*get)(text.ReleaseAndGetAddressOf()), S_OK);
    return text;
  }

  RecordingManager manager;
  FakeSourceCamera camera;
  ComPtr<TessaviewSource> source;
};

// The raw pointer usually comes from a temporary ComPtr in the caller's argument, which lives
// until the full expression ends. A value that is not a vector view records a failure and gives 0;
// EXPECT is used because ASSERT cannot return from a function with a result.
UINT32 ViewSize(IInspectable* value) {
  ComPtr<IInspectable> holder(value);
  ComPtr<Windows::Foundation::Collections::IVectorView<IPropertySet*>> view;
  EXPECT_EQ(holder.As(&view), S_OK);
  UINT32 n = 0;
  if (view) view->get_Size(&n);
  return n;
}

TEST_F(SourceFixture, InitialisedWithTheFaceModeProfileAndTheCameraTexts) {
  auto props = Properties();
  auto profile = Get(props.Get(), KS::VideoProfile);
  ComPtr<IPropertySet> profileSet;
  ASSERT_EQ(profile.As(&profileSet), S_OK);
  auto d = Make<VideoSourceDescription>(profileSet.Get());
  EXPECT_EQ(d->Format(), 62);
  EXPECT_EQ(d->Width(), 640);
  EXPECT_EQ(d->Height(), 480);
  // Durations count units of 100 ns, so 60 frames a second give 10,000,000 / 60 = 166,666.67,
  // rounded to 166,667.
  EXPECT_EQ(d->FrameDuration(), 166667);
  EXPECT_EQ(d->FrameRate(), 60);
  EXPECT_EQ(ViewSize(Get(props.Get(), KS::SupportedVideoProfiles).Get()), 1u);
  EXPECT_EQ(ViewSize(Get(props.Get(), KS::AvailableVideoProfiles).Get()), 1u);
  EXPECT_TRUE(GetAs<bool>(
      props.Get(), Windows::Devices::Perception::KnownPerceptionInfraredFrameSourceProperties::
                       AmbientSubtractionEnabled));
  EXPECT_TRUE(Has(props.Get(), KS::CameraIntrinsics));
  // The five entries are the current profile, the supported and available lists, the ambient
  // subtraction flag and the camera intrinsics. A property added at initialisation changes this
  // count.
  EXPECT_EQ(SizeOf(props.Get()), 5u);

  using I = perception::IPerceptionFrameProviderInfo;
  EXPECT_EQ(Info(&I::get_Id).View(), u"USB#VID_7A3C&PID_0A66#1 Infrared");
  EXPECT_EQ(Info(&I::get_DisplayName).View(), u"Front IR Camera Infrared");
  EXPECT_EQ(Info(&I::get_DeviceKind).View(), u"DEVICE_MODEL_M410 2.3 1.2.30.4 ");
  EXPECT_EQ(Info(&I::get_FrameKind).View(), u"Infrared");
  EXPECT_TRUE(Available());
  EXPECT_EQ(camera.registrations, 1);
}

// Three images are fed after Start, and the test waits until the manager has them all before it
// looks at any. Image i must keep its place, since both its expected stamp and its expected pixels
// are computed from i.
TEST_F(SourceFixture, StartDeliversStampedFramesWithTheCameraPixels) {
  ASSERT_EQ(source->Start(), S_OK);
  EXPECT_EQ(camera.lastStarted.format, 62);
  EXPECT_EQ(camera.lastStarted.frameDuration, 166667);
  camera.Feed(3);
  ASSERT_TRUE(manager.WaitForFrames(3));
  const auto frames = manager.Frames();
  for (size_t i = 0; i < 3; ++i) {
    TimeSpan relative{};
    ASSERT_EQ(frames[i]->get_RelativeTime(&relative), S_OK);
    EXPECT_EQ(relative.Duration, kFirstStamp + static_cast<int64_t>(i) * kStampStep);
    ComPtr<Windows::Media::IVideoFrame> video;
    ASSERT_EQ(frames[i]->get_VideoFrame(&video), S_OK);
    ComPtr<Windows::Media::IMediaFrame> media;
    ASSERT_EQ(video.As(&media), S_OK);
    // The flags start with the opposite of what is expected, so a getter that returns S_OK without
    // writing its result fails the test.
    boolean set = 0, discontinuous = 1;
    TimeSpan system{}, duration{};
    ASSERT_EQ(media->get_SystemRelativeTime(&set, &system), S_OK);
    EXPECT_TRUE(set);
    EXPECT_EQ(system.Duration, relative.Duration);
    ASSERT_EQ(media->get_Duration(&set, &duration), S_OK);
    EXPECT_EQ(duration.Duration, 166667);
    ASSERT_EQ(media->get_IsDiscontinuous(&discontinuous), S_OK);
    EXPECT_FALSE(discontinuous);

    ComPtr<IPropertySet> frameProps;
    ASSERT_EQ(frames[i]->get_Properties(&frameProps), S_OK);
    ComPtr<IPropertySet> profile;
    ASSERT_EQ(Get(frameProps.Get(), KS::VideoProfile).As(&profile), S_OK);
    EXPECT_EQ(Make<VideoSourceDescription>(profile.Get())->Width(), 640);

    ComPtr<Windows::Graphics::Imaging::ISoftwareBitmap> bitmap;
    ASSERT_EQ(video->get_SoftwareBitmap(&bitmap), S_OK);
    ComPtr<Windows::Graphics::Imaging::IBitmapBuffer> buffer;
    ASSERT_EQ(bitmap->LockBuffer(Windows::Graphics::Imaging::BitmapBufferAccessMode::Read, &buffer),
              S_OK);
    // The byte pointer is valid only while the buffer and its reference are held, so both stay in
    // scope until the pixels have been compared.
    ComPtr<Windows::Foundation::IMemoryBufferReference> reference;
    ASSERT_EQ(buffer->CreateReference(&reference), S_OK);
    ComPtr<Windows::Foundation::IMemoryBufferByteAccess> bytes;
    ASSERT_EQ(reference.As(&bytes), S_OK);
    BYTE* data = nullptr;
    UINT32 capacity = 0;
    ASSERT_EQ(bytes->GetBuffer(&data, &capacity), S_OK);
    ASSERT_GE(capacity, 640u * 480u);
    // Mismatches are counted and checked once, since a failure message for each of the 307,200
    // pixels would bury the result. The index y * 640 + x takes one byte per pixel and rows
    // without padding.
    int wrong = 0;
    for (int y = 0; y < 480; ++y) {
      for (int x = 0; x < 640; ++x) wrong += data[y * 640 + x] != CameraPixel(i, x, y);
    }
    EXPECT_EQ(wrong, 0) << "frame " << i;
  }
  EXPECT_EQ(camera.maxOverlap, 1);
  EXPECT_EQ(camera.overruns, 0);
}

TEST_F(SourceFixture, SecondStartFailsAndStopThenStartWorks) {
  ASSERT_EQ(source->Start(), S_OK);
  // The refused Start must leave the running stream alone, so the camera still counts one start.
  // The second Stop likewise succeeds without another stop reaching the camera.
  EXPECT_EQ(source->Start(), E_FAIL);
  EXPECT_EQ(camera.starts, 1);
  ASSERT_EQ(source->Stop(), S_OK);
  EXPECT_EQ(source->Stop(), S_OK);  // stopping an inactive source is no error
  EXPECT_EQ(camera.stops, 1);
  ASSERT_EQ(source->Start(), S_OK);
  camera.FeedForever();  // the stopped run's last turn may take one image and drop it
  EXPECT_TRUE(manager.WaitForFrames(1));
}

// The value is a function rather than a ready object because the current profile can be read only
// from the source under test. The status is compared for failing calls too, so those rows list
// Unknown.
struct RequestCase {
  const char* name;
  std::u16string key;
  std::function<ComPtr<IInspectable>(TessaviewSource&)> value;
  HRESULT want;
  Status status;  // when the call succeeds
  bool stored;    // the value is then in Properties under the key
};

// This hands back the very object held in the property set, which lets the test ask for the
// profile already in use and then compare by identity.
ComPtr<IInspectable> CurrentProfile(TessaviewSource& s) {
  ComPtr<IPropertySet> props;
  s.get_Properties(&props);
  return Get(props.Get(), KS::VideoProfile);
}

ComPtr<IInspectable> ProfileOf(int32_t format, int w, int h, int64_t duration) {
  auto d = Make<VideoSourceDescription>(format, 2, w, h, duration, 0);
  return ComPtr<IInspectable>(d->Properties());
}

class SetPropertyTest : public SourceFixture, public ::testing::WithParamInterface<RequestCase> {};

// The source is started first, so an accepted request that restarted the stream would show in the
// camera's start and stop counts. The handler is added before Start and would also count a change
// raised there.
TEST_P(SetPropertyTest, AnswersAndStores) {
  const RequestCase& c = GetParam();
  int raised = 0;
  source->AddVideoProfileChangedHandler([&] { ++raised; });
  ASSERT_EQ(source->Start(), S_OK);
  ComPtr<perception::IPerceptionPropertyChangeRequest> request;
  auto value = c.value(*source.Get());
  ASSERT_EQ(platform::winrt::CreatePerceptionPropertyChangeRequest(HString(c.key).Get(),
                                                                   value.Get(), &request),
            S_OK);
  EXPECT_EQ(source->SetProperty(request.Get()), c.want);
  Status status = Status::Unknown;
  ASSERT_EQ(request->get_Status(&status), S_OK);
  EXPECT_EQ(status, c.status);
  if (c.stored) {
    // Pointers are compared, so the property set must hold the object from the request itself and
    // not an equal copy.
    EXPECT_EQ(Get(Properties().Get(), c.key).Get(), value.Get());
  }
  // None of these switches the stream: the current profile is asked for, or no offered one.
  EXPECT_EQ(raised, 0);
  EXPECT_EQ(camera.starts, 1);
  EXPECT_EQ(camera.stops, 0);
  // The read-only rows offer a boxed number for a list. Had it been stored, the cast to a vector
  // view would fail here and the size would be 0.
  EXPECT_EQ(ViewSize(Get(Properties().Get(), KS::SupportedVideoProfiles).Get()), 1u);
}

// Refusals take two forms. A read-only key or a well-formed profile that is not offered returns
// S_OK and is told apart by the status, while a malformed profile fails the call: E_NOINTERFACE
// when the value is empty or not a property set, E_BOUNDS when the set lacks its keys.
INSTANTIATE_TEST_SUITE_P(
    Requests, SetPropertyTest,
    ::testing::Values(
        RequestCase{"ReadOnlySupported", std::u16string(KS::SupportedVideoProfiles),
                    [](auto&) { return Box<INT32>(1); }, S_OK, Status::PropertyReadOnly, false},
        RequestCase{"ReadOnlyAvailable", std::u16string(KS::AvailableVideoProfiles),
                    [](auto&) { return Box<INT32>(1); }, S_OK, Status::PropertyReadOnly, false},
        RequestCase{"OtherNameIsKept", u"Vendor.Anything", [](auto&) { return Box<INT32>(7); },
                    S_OK, Status::Accepted, true},
        RequestCase{"CurrentProfile", std::u16string(KS::VideoProfile), CurrentProfile, S_OK,
                    Status::Accepted, true},
        RequestCase{"ProfileNotOffered", std::u16string(KS::VideoProfile),
                    [](auto&) { return ProfileOf(62, 320, 240, 166667); }, S_OK, Status::Unknown,
                    false},
        RequestCase{"ZeroDurationNotOffered", std::u16string(KS::VideoProfile),
                    [](auto&) { return ProfileOf(62, 640, 480, 0); }, S_OK, Status::Unknown, false},
        RequestCase{"EmptyProfile", std::u16string(KS::VideoProfile),
                    [](auto&) { return ComPtr<IInspectable>(); }, E_NOINTERFACE, Status::Unknown,
                    false},
        RequestCase{"ProfileNotASet", std::u16string(KS::VideoProfile),
                    [](auto&) { return Box<INT32>(62); }, E_NOINTERFACE, Status::Unknown, false},
        RequestCase{"ProfileMissingKeys", std::u16string(KS::VideoProfile),
                    [](auto&) { return ComPtr<IInspectable>(NewPropertySet().Get()); }, E_BOUNDS,
                    Status::Unknown, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SourceFixture, CameraLossAndReturnWhileActive) {
  ASSERT_EQ(source->Start(), S_OK);
  camera.Feed(1);
  ASSERT_TRUE(manager.WaitForFrames(1));

  // The loss takes effect before the handler returns, so the checks that follow need no waiting:
  // the source is unavailable, the run has ended and the camera stream is stopped. The source
  // stays active, which is why the reconnect below can resume it.
  source->OnDeviceLostHandler();
  EXPECT_FALSE(Available());
  EXPECT_EQ(manager.Availability(), std::vector<bool>{false});
  EXPECT_FALSE(source->Streaming());
  EXPECT_EQ(camera.stops, 1);
  source->OnDeviceLostHandler();  // told once
  EXPECT_EQ(manager.Availability(), std::vector<bool>{false});

  // The count is taken before the reconnect, so the wait below asks for at least one frame beyond
  // those of the first run.
  const size_t before = manager.FrameCount();
  source->OnDeviceConnectHandler();
  EXPECT_TRUE(Available());
  EXPECT_EQ(manager.Availability(), (std::vector<bool>{false, true}));
  EXPECT_EQ(camera.starts, 2);  // streaming again without a new Start
  // A turn of the stopped run may still take an image and drop it; the new run delivers.
  camera.FeedForever();
  EXPECT_TRUE(manager.WaitForFrames(before + 1));
}

// Nobody calls Stop here: the failed read alone must report the loss to the manager and let the
// loop finish. The status carries no image, so no frame may be published for it.
TEST_F(SourceFixture, ReadFailureMakesTheSourceUnavailableAndEndsTheLoop) {
  ASSERT_EQ(source->Start(), S_OK);
  camera.FeedStatus(TessaviewCam::ISOURCE_STATUS_READ_FAILED);
  ASSERT_TRUE(manager.WaitForAvailabilityUpdates(1));
  EXPECT_EQ(manager.Availability(), std::vector<bool>{false});
  EXPECT_FALSE(Available());
  EXPECT_TRUE(WaitUntil([&] { return NoLoop(); }));
  EXPECT_EQ(manager.FrameCount(), 0u);
}

TEST_F(SourceFixture, FailingStreamStartMakesTheSourceUnavailable) {
  camera.startResult = false;
  // A camera that refuses to stream does not fail the call. The caller learns of it through the
  // availability, which is reported to the manager once.
  ASSERT_EQ(source->Start(), S_OK);  // active, not streaming
  EXPECT_FALSE(source->Streaming());
  EXPECT_FALSE(Available());
  EXPECT_EQ(manager.Availability(), std::vector<bool>{false});
}

TEST_F(SourceFixture, FaceModeReachesTheCameraOnlyWithSupport) {
  EXPECT_TRUE(source->SetFaceMode(true));
  EXPECT_EQ(camera.faceModeCalls, 1);
  auto plain = Make<TessaviewSource>(u"Infrared");
  FakeSourceCamera other;
  plain->Initialize(other, /*supportsFaceMode=*/false);
  EXPECT_FALSE(plain->SetFaceMode(true));
  EXPECT_EQ(other.faceModeCalls, 0);
  // The second camera is declared after its source and so is destroyed first. The source has to
  // let go of it before the test ends.
  plain->UnInitialize();
  plain->Close();
}

// The wrapper's copy of the callbacks is the last reference when the provider deletes the
// wrapper without closing the source: the final release must not call back into the wrapper.
TEST(SourceTeardownTest, FinalReleaseFromTheWrappersCopyDoesNotCallTheCamera) {
  RecordingManager manager;
  auto camera = std::make_unique<FakeSourceCamera>();
  auto source = Make<TessaviewSource>(u"Infrared");
  source->Initialize(*camera, true);
  // With the local reference gone, the source lives on through the callbacks alone. The count of 0
  // below shows that dropping this reference did not destroy it.
  source.Reset();  // only the camera's registered callbacks hold it now
  EXPECT_EQ(camera->unregistrations, 0);
  // Passing no callbacks drops the last reference while the camera is still inside this call. The
  // count must rise by this one call to 1; a source that unregistered itself in its destructor
  // would make it 2.
  camera->RegisterStreamCallbacks(u"Infrared", nullptr);  // as the wrapper's destruction does
  EXPECT_EQ(camera->unregistrations, 1);                  // the source itself did not call
}

// A stop followed at once by a start must not leave the old loop reading beside the new one.
TEST_F(SourceFixture, OneGrabLoopAcrossQuickRestarts) {
  camera.FeedForever();
  ASSERT_EQ(source->Start(), S_OK);
  for (int i = 0; i < 50; ++i) {
    ASSERT_EQ(source->Stop(), S_OK);
    ASSERT_EQ(source->Start(), S_OK);
  }
  // A turn of an ended run may still finish; then the loops of the ended runs are gone.
  EXPECT_TRUE(WaitUntil([&] { return source->LiveLoops() == 1; }));
  // The highest overlap is cleared only once the older loops are gone, so that reads from the
  // restarts do not count. The 20 further frames then make sure that the remaining loop has read
  // since.
  camera.maxOverlap = 0;
  EXPECT_TRUE(manager.WaitForFrames(manager.FrameCount() + 20));
  EXPECT_EQ(camera.maxOverlap, 1);
  EXPECT_EQ(source->LiveLoops(), 1);
}

TEST_F(SourceFixture, CloseEndsTheRunAndRefusesLaterCalls) {
  camera.FeedForever();
  ASSERT_EQ(source->Start(), S_OK);
  ASSERT_TRUE(manager.WaitForFrames(2));
  const uint64_t run = source->RunNumber();
  ASSERT_EQ(source->Close(), S_OK);
  // The run number must change on Close, which sets the ended run apart from any turn of its loop
  // that is still under way.
  EXPECT_NE(source->RunNumber(), run);
  EXPECT_EQ(camera.unregistrations, 1);
  EXPECT_TRUE(WaitUntil([&] { return NoLoop(); }));
  // The frame count is taken after the loop has ended, so a late turn cannot raise it and the
  // comparison at the end is exact.
  const size_t published = manager.FrameCount();
  boolean available = 0;
  ComPtr<IPropertySet> props;
  EXPECT_EQ(source->get_Available(&available), RO_E_CLOSED);
  EXPECT_EQ(source->get_Properties(&props), RO_E_CLOSED);
  EXPECT_EQ(source->Start(), RO_E_CLOSED);
  EXPECT_EQ(source->Stop(), RO_E_CLOSED);
  // Close may be repeated and still returns S_OK, unlike the other calls, which report
  // RO_E_CLOSED.
  EXPECT_EQ(source->Close(), S_OK);
  // Callbacks the wrapper still delivers find a closed source.
  source->OnDeviceLostHandler();
  source->OnDeviceConnectHandler();
  // The list is empty, so neither Close nor the late device events may report an availability
  // change to the manager.
  EXPECT_EQ(manager.Availability(), std::vector<bool>{});
  EXPECT_EQ(manager.FrameCount(), published);
}

TEST_F(SourceFixture, NothingReachesTheCameraAfterUnInitialize) {
  camera.FeedForever();
  ASSERT_EQ(source->Start(), S_OK);
  ASSERT_TRUE(manager.WaitForFrames(1));
  source->UnInitialize();
  EXPECT_TRUE(WaitUntil([&] { return NoLoop(); }));
  // The counts are taken only after the loop is gone, so a read still under way cannot change them
  // later. Start and Stop then still return S_OK, because the source is detached from its camera
  // but not closed.
  const int reads = camera.reads, starts = camera.starts, stops = camera.stops;
  EXPECT_EQ(source->Stop(), S_OK);
  EXPECT_EQ(source->Start(), S_OK);
  EXPECT_FALSE(source->SetFaceMode(true));
  source->OnDeviceLostHandler();
  source->OnDeviceConnectHandler();
  EXPECT_TRUE(WaitUntil([&] { return NoLoop(); }));
  EXPECT_EQ(camera.reads, reads);
  EXPECT_EQ(camera.starts, starts);
  EXPECT_EQ(camera.stops, stops);
}

TEST_F(SourceFixture, ProfileCallbackOfWidthZeroStopsTheLoop) {
  ASSERT_EQ(source->Start(), S_OK);
  ASSERT_TRUE(source->Streaming());
  // A default profile stands for no stream at all. The result is polled because the test does not
  // require the loop to have stopped by the time the callback returns.
  TessaviewCam::SourceProfile none;
  camera.Registered().onStreamProfileChanged(none);
  EXPECT_TRUE(WaitUntil([&] { return !source->Streaming(); }));
}

TEST_F(SourceFixture, AvailabilityCallbackStopsAndRestartsTheLoop) {
  ASSERT_EQ(source->Start(), S_OK);
  auto callbacks = camera.Registered();
  callbacks.onStreamChanged(true);  // what it already is: nothing
  callbacks.onStreamChanged(false);
  // The first callback repeats the current state and must not be reported. The full list is
  // checked further down: false then true, with no leading true.
  ASSERT_TRUE(manager.WaitForAvailabilityUpdates(1));
  EXPECT_TRUE(WaitUntil([&] { return !source->Streaming(); }));
  EXPECT_EQ(camera.stops, 0);  // the camera stream stays open
  callbacks.onStreamChanged(true);
  ASSERT_TRUE(manager.WaitForAvailabilityUpdates(2));
  EXPECT_EQ(manager.Availability(), (std::vector<bool>{false, true}));
  EXPECT_TRUE(WaitUntil([&] { return source->Streaming(); }));
  camera.FeedForever();
  EXPECT_TRUE(manager.WaitForFrames(1));
}

TEST_F(SourceFixture, ConfigurationChangeToTheSameProfileChangesNothing) {
  int raised = 0;
  source->AddVideoProfileChangedHandler([&] { ++raised; });
  ASSERT_EQ(source->Start(), S_OK);
  // The status is queued ahead of the image, so once the frame arrives the loop has already
  // handled the change. The same run must go on, with no profile event and no second camera start.
  camera.FeedStatus(TessaviewCam::ISOURCE_STATUS_CONFIG_CHANGED);
  camera.Feed(1);
  ASSERT_TRUE(manager.WaitForFrames(1));
  EXPECT_EQ(raised, 0);
  EXPECT_EQ(camera.starts, 1);
}

// Stop, profile changes, device events and Close against a running loop, for the thread
// sanitizer; each thread runs a bounded number of turns.
TEST_F(SourceFixture, ConcurrentControlAgainstTheLoop) {
  camera.FeedForever();
  ASSERT_EQ(source->Start(), S_OK);
  // The callbacks are fetched once before the threads start, so the threads share this copy and do
  // not read the registration while others use the camera.
  auto callbacks = camera.Registered();
  std::thread control([&] {
    for (int i = 0; i < 30; ++i) {
      // Results are not checked inside the threads, because the order of the calls differs from
      // run to run and a Start may well meet a source that is already active.
      source->Stop();
      source->Start();
    }
  });
  std::thread events([&] {
    for (int i = 0; i < 30; ++i) {
      callbacks.onDeviceLost();
      callbacks.onDeviceConnect();
    }
  });
  std::thread profiles([&] {
    // This matches the profile the source starts with, 640 by 480 at 166,667 units and 60 frames a
    // second, so the callbacks compete with the loop without asking for another format.
    TessaviewCam::SourceProfile p{62, 2, 640, 480, 166667, 60};
    for (int i = 0; i < 30; ++i) callbacks.onStreamProfileChanged(p);
  });
  std::thread getters([&] {
    for (int i = 0; i < 200; ++i) {
      boolean a = 0;
      source->get_Available(&a);
      ComPtr<IPropertySet> props;
      source->get_Properties(&props);
    }
  });
  control.join();
  events.join();
  profiles.join();
  getters.join();
  // Close comes after the joins, so the threads work on an open source throughout. Whatever state
  // they left, closing must end every loop.
  source->Close();
  EXPECT_TRUE(WaitUntil([&] { return NoLoop(); }));
  EXPECT_EQ(camera.overruns, 0);
}

}  // namespace

namespace {

// The real wrapper without a session: the face-mode profile is there, the stream is not.
TEST(SourceOverWrapperTest, WithoutACameraTheSourceListsTheProfileButCannotStream) {
  RecordingManager manager;
  // The wrapper is declared before the source and so outlives it, as the source keeps using it
  // until UnInitialize.
  TessaviewCam::TssdkWrapper wrapper(nullptr);
  auto source = Make<TessaviewSource>(u"Infrared");
  source->Initialize(wrapper, true);
  ComPtr<IPropertySet> props;
  ASSERT_EQ(source->get_Properties(&props), S_OK);
  ComPtr<IPropertySet> profile;
  ASSERT_EQ(Get(props.Get(), KS::VideoProfile).As(&profile), S_OK);
  EXPECT_EQ(Make<VideoSourceDescription>(profile.Get())->FrameDuration(), 166667);
  // As with a camera that refuses to stream, Start succeeds and the missing stream shows in the
  // availability. Face mode is still accepted below, since support was declared at Initialize.
  ASSERT_EQ(source->Start(), S_OK);
  EXPECT_FALSE(source->Streaming());
  boolean available = 1;
  EXPECT_EQ(source->get_Available(&available), S_OK);
  EXPECT_FALSE(available);
  EXPECT_TRUE(source->SetFaceMode(true));
  source->Stop();
  source->UnInitialize();
  source->Close();
}

}  // namespace

namespace {

// A two-plane profile ends the loop's first turn before the camera is read; the run stays
// marked as streaming until a stop.
TEST(PlanarProfileTest, LoopEndsWithoutReadingOrPublishing) {
  RecordingManager manager;
  FakeSourceCamera camera;
  camera.profiles = {{103, 640, 480, 30}};
  // Images are on offer the whole time, so a read count of 0 means that the loop chose not to
  // read, not that it had nothing to take.
  camera.FeedForever();
  auto source = Make<TessaviewSource>(u"Infrared");
  source->Initialize(camera, true);
  ASSERT_EQ(source->Start(), S_OK);
  EXPECT_TRUE(WaitUntil([&] { return source->LiveLoops() == 0; }));
  // Streaming and LiveLoops answer different questions: a run can be marked as streaming with no
  // loop left. Code that waits for the loop to end must look at the loop count.
  EXPECT_TRUE(source->Streaming());
  EXPECT_EQ(camera.reads, 0);
  EXPECT_EQ(manager.FrameCount(), 0u);
  source->Stop();
  source->UnInitialize();
  source->Close();
}

}  // namespace
