/*
 * Turns one camera stream into perception frames for Windows. Initialize attaches a camera through
 * link_, fills the provider info and property set, and picks a first profile. Start then opens the
 * stream and queues GrabLoop, which reads each image through FillVideoFrame and publishes a copy.
 * Camera callbacks and failed reads feed back into the same start and stop steps, with run_
 * telling a loop that it has been replaced. Windows is told the source is available just while
 * both the physical and the logical flag are set. Initialize must come before Start, and Close
 * leaves the source unusable for good.
 */
#include "service/isourceprovider/tessaview_source.h"

#include <thread>

#include "platform/winrt/media.h"
#include "platform/winrt/threading.h"
#include "service/isourceprovider/camera_property.h"
#include "core/logging/log_utils.h"
#include "service/isourceprovider/source_device_texts.h"
#include "service/isourceprovider/tssdk_log.h"
#include "service/isourceprovider/video_profile_rate.h"

namespace TessaviewCam {
namespace {

// The source's scope names. They are fixed: the provider log's readers know each operation by
// them, so they stay as written here.
namespace source_text {
constexpr const char* kInitialize = "TessaviewCam::TessaviewSource::Initialize";
constexpr const char* kUnInitialize = "TessaviewCam::TessaviewSource::UnInitialize";
constexpr const char* kStopDevice = "TessaviewCam::TessaviewSource::StopDevice";
constexpr const char* kStartStreamingThread = "TessaviewCam::TessaviewSource::StartStreamingThread";
constexpr const char* kStopStreamingThread = "TessaviewCam::TessaviewSource::StopStreamingThread";
constexpr const char* kOnDeviceLostHandler = "TessaviewCam::TessaviewSource::OnDeviceLostHandler";
constexpr const char* kOnDeviceConnectHandler =
    "TessaviewCam::TessaviewSource::OnDeviceConnectHandler";
constexpr const char* kOnDeviceLost = "TessaviewCam::TessaviewSource::OnDeviceLost";
constexpr const char* kOnDeviceConnect = "TessaviewCam::TessaviewSource::OnDeviceConnect";
constexpr const char* kSetFaceMode = "TessaviewCam::TessaviewSource::SetFaceMode";
constexpr const char* kStart = "TessaviewCam::TessaviewSource::Start";
constexpr const char* kStop = "TessaviewCam::TessaviewSource::Stop";
}  // namespace source_text

using platform::ComPtr;
using platform::winrt::Box;
using platform::winrt::HResultError;
using platform::winrt::HString;
using platform::winrt::Make;
using platform::winrt::ThrowIfFailed;
using platform::winrt::ToHResult;
using Windows::Devices::Perception::KnownPerceptionInfraredFrameSourceProperties;
using Windows::Devices::Perception::KnownPerceptionVideoFrameSourceProperties;
using Windows::Devices::Perception::Provider::IPerceptionFrame;
using Windows::Devices::Perception::Provider::IPerceptionPropertyChangeRequest;
using Windows::Devices::Perception::Provider::IPerceptionVideoFrameAllocator;
using Windows::Devices::Perception::Provider::KnownPerceptionFrameKind;
using Windows::Devices::Perception::Provider::PerceptionFrameProviderManagerService;
using Windows::Devices::Perception::Provider::PerceptionFrameProviderPropertyChangeStatus;
using Windows::Foundation::TimeSpan;
using Windows::Foundation::Collections::IPropertySet;
using Windows::Graphics::Imaging::BitmapAlphaMode;
using PixelFormat = Windows::Graphics::Imaging::BitmapPixelFormat;
using Windows::Media::IVideoFrame;

constexpr int kInfo = 20000;
constexpr int kError = 40000;
constexpr INT32 kAlphaIgnore = static_cast<INT32>(BitmapAlphaMode::Ignore);
// Handed to the allocator as its limit on frames that may be outstanding for writing at one time.
constexpr UINT32 kOutstandingFrames = 2;

// Closes a platform object that holds something (a lock, a reference) until closed.
template <class T>
void CloseIt(const ComPtr<T>& object) {
  // The interface is asked for at run time, so T need not derive from IClosable; a null pointer or
  // an object without that interface is simply left alone.
  ComPtr<Windows::Foundation::IClosable> closable;
  if (object && SUCCEEDED(object.As(&closable))) closable->Close();
}

ComPtr<IPropertySet> NewPropertySet() {
  ComPtr<IPropertySet> set;
  ThrowIfFailed(platform::winrt::CreatePropertySet(&set));
  return set;
}

}  // namespace

// Sets just what is known without a camera: the frame kind and that the provider is not hidden.
// Initialize adds the device kind, display name and id once a camera can be asked for them.
TessaviewSource::TessaviewSource(std::u16string_view frameKind) : frameKind_(frameKind) {
  ThrowIfFailed(platform::winrt::CreatePerceptionFrameProviderInfo(&info_));
  ThrowIfFailed(info_->put_FrameKind(HString(frameKind_).Get()));
  ThrowIfFailed(info_->put_Hidden(0));
}

// The wrapper's copy of the callbacks holds a reference, so at the final release it is gone or
// being destroyed with the wrapper: nothing to unregister, and the wrapper must not be called.
TessaviewSource::~TessaviewSource() { CloseOnce(/*unregister=*/false); }

void TessaviewSource::Initialize(TssdkWrapper& wrapper, bool supportsFaceMode) {
  // The adapter is kept in ownCamera_ because link_ is given a plain pointer to it; a temporary
  // would be gone as soon as this call returned.
  ownCamera_ = CameraOf(wrapper);
  Initialize(*ownCamera_, supportsFaceMode);
}

void TessaviewSource::Initialize(SourceCamera& camera, bool supportsFaceMode) {
  nox::ScopeLog scope(source_text::kInitialize);
  // Comes first because UpdateSupportedSourceDescriptions reaches the camera through link_, not
  // through the camera parameter.
  link_->Attach(&camera);
  supportsFaceMode_ = supportsFaceMode;
  {
    // Must exist before the first InsertProperty call below, which throws RO_E_CLOSED while
    // properties_ is null.
    auto set = NewPropertySet();
    std::lock_guard<std::mutex> guard(stateLock_);
    properties_ = set;
  }

  QVRCapture::DeviceInfo record{};
  camera.WithDevice([&](QVRCapture::Device& device) { device.QueryDeviceInfo(&record); });
  const DeviceRecordFacts facts = ReadDeviceRecord(record);
  const QVRSession::ImplVersion version = camera.ImplementationVersion();
  const auto info = ComPtr<IInfo>([this] {
    std::lock_guard<std::mutex> guard(stateLock_);
    return info_;
  }());
  ThrowIfFailed(info->put_DeviceKind(
      HString(DeviceKindText(facts.model, static_cast<uint16_t>(version.major),
                             static_cast<uint16_t>(version.minor), facts.firmware))
          .Get()));
  ThrowIfFailed(info->put_DisplayName(HString(SourceLabel(facts.name, frameKind_)).Get()));
  ThrowIfFailed(info->put_Id(HString(SourceLabel(facts.id, frameKind_)).Get()));

  // The bundle holds the source; the wrapper keeps its copy until Close unregisters it.
  ComPtr<TessaviewSource> self(this);
  // Every callback captures a counted reference. From registration on, the source therefore stays
  // alive even if its other owners let go, until Close has the callbacks removed.
  SourceCallbacks callbacks;
  callbacks.onStreamChanged = [self](bool available) { self->OnStreamChanged(available); };
  callbacks.onStreamProfileChanged = [self](const SourceProfile& p) {
    self->OnStreamProfileChanged(p);
  };
  callbacks.onDeviceConnect = [self] { self->OnDeviceConnectHandler(); };
  callbacks.onDeviceLost = [self] { self->OnDeviceLostHandler(); };
  camera.RegisterStreamCallbacks(frameKind_, &callbacks);

  // Follows the registration and precedes the kind-specific properties. It also selects the
  // starting profile, so current_ is normally set by the time Windows calls Start.
  UpdateSupportedSourceDescriptions();

  if (frameKind_ == KnownPerceptionFrameKind::Infrared) {
    InsertProperty(KnownPerceptionInfraredFrameSourceProperties::AmbientSubtractionEnabled,
                   Box<bool>(true).Get());
  }
  // The property objects share the source's road to the camera, so they lose it with the source.
  if (frameKind_ == KnownPerceptionFrameKind::Color) {
    auto exposure = Make<PropertyColorExposure>(link_);
    InsertProperty(exposure->Name(), static_cast<ITessaviewProperty*>(exposure.Get()));
  }
  if (frameKind_ == KnownPerceptionFrameKind::Depth) {
    auto max = Make<PropertyDepthRangeMax>(link_);
    InsertProperty(max->Name(), static_cast<ITessaviewProperty*>(max.Get()));
    auto min = Make<PropertyDepthRangeMin>(link_);
    InsertProperty(min->Name(), static_cast<ITessaviewProperty*>(min.Get()));
  }

  QVRCalibration::StreamCalibration calibration{};
  QVRCalibration::StreamTransform transform{};
  camera.QueryStreamCalibration(frameKind_, &calibration, &transform);
  auto calibrationObject = Make<TessaviewSourceCalibration>(calibration);
  {
    // The raw calibration and transform are kept beside the wrapped object so that CreateTransform
    // has values to fall back on when the camera can no longer be asked.
    std::lock_guard<std::mutex> guard(stateLock_);
    streamCalibration_ = calibration;
    streamTransform_ = transform;
    calibration_ = calibrationObject;
  }
  InsertProperty(KnownPerceptionVideoFrameSourceProperties::CameraIntrinsics,
                 BuildIntrinsicsPropertySet(*calibrationObject.Get()).Get());
}

void TessaviewSource::UnInitialize() {
  nox::ScopeLog scope(source_text::kUnInitialize);
  // A loop must not reach the wrapper once the provider deletes it: end the run, wake a read
  // that waits for a frame (a wrapper call wanting its lock does that), then cut.
  const bool wasStreaming = streaming_.load();
  StopStreamingThread();
  if (wasStreaming) link_->Use([this](SourceCamera& c) { c.StopStream(frameKind_); });
  link_->Cut();
}

// Starts from the stored values and lets the camera overwrite them. If link_ has been cut the
// query does not run, and the transform is built from the last stored one. The camera is asked
// between the two locked blocks because stateLock_ may not be held across a camera call.
ComPtr<TessaviewSourceTransform> TessaviewSource::CreateTransform() {
  QVRCalibration::StreamCalibration calibration{};
  QVRCalibration::StreamTransform transform{};
  {
    std::lock_guard<std::mutex> guard(stateLock_);
    calibration = streamCalibration_;
    transform = streamTransform_;
  }
  WithCamera(
      [&](SourceCamera& c) { c.QueryStreamCalibration(frameKind_, &calibration, &transform); });
  {
    std::lock_guard<std::mutex> guard(stateLock_);
    streamCalibration_ = calibration;
    streamTransform_ = transform;
  }
  return Make<TessaviewSourceTransform>(transform);
}

// Runs the call on the attached camera and returns false, without running it, when there is none.
// Callers that ignore the result preset their output to the failing value (false, or format 0), so
// a lost camera reads as an ordinary failure.
bool TessaviewSource::WithCamera(const std::function<void(SourceCamera&)>& call) {
  return link_->Use(call);
}

void TessaviewSource::InsertProperty(std::u16string_view key, IInspectable* value) {
  // Works on its own reference, so the insert runs outside stateLock_ and stays valid even if
  // Close takes properties_ away meanwhile.
  auto set = PropertiesRef();
  if (!set) throw HResultError(RO_E_CLOSED);
  ThrowIfFailed(set->Insert(HString(key).Get(), value, nullptr));
}

// Hands out a counted reference, so the description stays usable after another thread has switched
// the profile. Null before the first profile is chosen and after Close.
ComPtr<VideoSourceDescription> TessaviewSource::Current() const {
  std::lock_guard<std::mutex> guard(stateLock_);
  return current_;
}

ComPtr<IPropertySet> TessaviewSource::PropertiesRef() const {
  std::lock_guard<std::mutex> guard(stateLock_);
  return properties_;
}

ComPtr<VideoSourceDescription> TessaviewSource::Describe(int32_t format, int width, int height,
                                                         int frameRate) const {
  return Make<VideoSourceDescription>(format, kAlphaIgnore, width, height,
                                      DurationForRate(frameRate), frameRate);
}

// Rebuilds the list by asking for index 0, 1, 2 and so on until the camera has no such profile:
// with three profiles, index 3 ends the loop. Call it without sourceLock_, because SetVideoProfile
// takes that lock and std::mutex is not recursive.
void TessaviewSource::UpdateSupportedSourceDescriptions() {
  {
    std::lock_guard<std::mutex> guard(stateLock_);
    supported_.clear();
  }
  for (int index = 0;; ++index) {
    int32_t format = 0;
    int width = 0, height = 0, rate = 0;
    // Stays false when the camera is gone, which is also what ends this otherwise endless loop.
    bool found = false;
    WithCamera([&](SourceCamera& c) {
      found = c.QueryStreamProfile(frameKind_, index, &format, &width, &height, &rate);
    });
    if (!found) break;
    // An entry with format 0 is passed over without ending the count, so later profiles are still
    // listed.
    if (format == 0) continue;
    auto description = Describe(format, width, height, rate);
    // Must precede SetVideoProfile below, which refuses a profile that is not in supported_.
    AddSupportedDescription(description);
    TSSDK_LOG(kError,
              "UpdateSupportedSourceDescriptions format : %d, width : %d, height : %d, "
              "framerate: %d",
              format, width, height, rate);
    if (index == 0) SetVideoProfile(description->Properties());
  }
}

void TessaviewSource::AddSupportedDescription(const ComPtr<VideoSourceDescription>& description) {
  std::vector<ComPtr<VideoSourceDescription>> list;
  {
    std::lock_guard<std::mutex> guard(stateLock_);
    supported_.push_back(description);
    list = supported_;
  }
  // A new vector is built for each addition instead of appending to a published one, so views
  // handed out earlier keep the contents they had.
  auto sets = Make<platform::winrt::Vector<IPropertySet*>>();
  for (const auto& d : list) ThrowIfFailed(sets->Append(d->Properties()));
  for (auto key : {KnownPerceptionVideoFrameSourceProperties::SupportedVideoProfiles,
                   KnownPerceptionVideoFrameSourceProperties::AvailableVideoProfiles}) {
    ComPtr<Windows::Foundation::Collections::IVectorView<IPropertySet*>> view;
    ThrowIfFailed(sets->GetView(&view));
    InsertProperty(key, view.Get());
  }
}

// Returns true if the profile is already in use or has been switched to, false if the camera does
// not offer it. Must be called without sourceLock_. The grab loop may call it too, through
// OnStreamConfigurationChanged: stopping does not wait for the loop, so the loop can replace its
// own run and leave at its next test.
bool TessaviewSource::SetVideoProfile(IPropertySet* profile) {
  auto wanted = Make<VideoSourceDescription>(profile);
  auto current = Current();
  // Checked before the list of offered profiles, because OnStreamProfileChanged can set a current
  // profile that is not in that list.
  if (current && current->Equals(wanted.Get())) return true;
  bool offered = false;
  {
    std::lock_guard<std::mutex> guard(stateLock_);
    for (const auto& d : supported_) offered = offered || d->Equals(wanted.Get());
  }
  if (!offered) return false;

  std::lock_guard<std::mutex> lock(sourceLock_);
  // The old run and the camera stream end before current_ changes. StartDevice and
  // StartStreamingThread below both read current_, so in a switch from 640x480 to 1280x720 the
  // camera request and the new allocator both get 1280x720.
  if (sourceActive_ && streaming_) {
    StopStreamingThread();
    StopDevice();
  }
  {
    std::lock_guard<std::mutex> guard(stateLock_);
    current_ = wanted;
  }
  if (sourceActive_) {
    StartDevice();
    StartStreamingThread();
  }
  InsertProperty(KnownPerceptionVideoFrameSourceProperties::VideoProfile, wanted->Properties());
  RaiseVideoProfileChanged();
  return true;
}

void TessaviewSource::AddVideoProfileChangedHandler(std::function<void()> handler) {
  std::lock_guard<std::mutex> guard(stateLock_);
  profileChanged_.push_back(std::move(handler));
}

// Runs the handlers on the calling thread from a copy, so a handler may add another without
// blocking on stateLock_. Its callers hold sourceLock_, so a handler must not call Start, Stop,
// SetFaceMode or switch to another profile: each would wait for a lock its own thread holds.
void TessaviewSource::RaiseVideoProfileChanged() {
  std::vector<std::function<void()>> handlers;
  {
    std::lock_guard<std::mutex> guard(stateLock_);
    handlers = profileChanged_;
  }
  for (const auto& h : handlers) h();
}

void TessaviewSource::TellAvailability() {
  // Both flags are read once, so the logged values and the reported one agree even if another
  // thread changes a flag meanwhile. With physical 0 and logical 1 the report is 0.
  const bool physical = physicalAvailable_, logical = logicalAvailable_;
  TSSDK_LOG(kInfo,
            "updating MS Provider manager service on the camera availability : "
            "_physicalAvailable : %d, _logicalAvailable : %d, isAvailable : %d",
            physical, logical, physical && logical);
  const HRESULT hr = PerceptionFrameProviderManagerService::UpdateAvailabilityForProvider(
      this, physical && logical);
  if (FAILED(hr)) TSSDK_LOG(kError, "UpdateAvailabilityForProvider failed: 0x%08x", hr);
}

// Asks the camera to open the stream with the current profile. False means there was no profile,
// no camera, or a refusal by the camera.
bool TessaviewSource::StartDevice() {
  auto current = Current();
  bool started = false, changed = false;
  if (current) {
    SourceProfile profile;
    profile.format = current->Format();
    profile.alphaMode = current->AlphaMode();
    profile.width = current->Width();
    profile.height = current->Height();
    profile.frameDuration = current->FrameDuration();
    profile.frameRate = current->FrameRate();
    WithCamera([&](SourceCamera& c) { started = c.StartStream(frameKind_, profile, &changed); });
  }
  if (changed) RaiseVideoProfileChanged();
  // A failed start makes the source unavailable to Windows. The exchange limits this to one
  // report: a second failure finds the flag already false and says nothing. A later
  // OnStreamChanged(true) can set it again.
  if (!started && logicalAvailable_.exchange(false)) {
    const HRESULT hr =
        PerceptionFrameProviderManagerService::UpdateAvailabilityForProvider(this, 0);
    if (FAILED(hr)) TSSDK_LOG(kError, "UpdateAvailabilityForProvider failed: 0x%08x", hr);
  }
  return started;
}

void TessaviewSource::StopDevice() {
  nox::ScopeLog scope(source_text::kStopDevice);
  WithCamera([this](SourceCamera& c) { c.StopStream(frameKind_); });
}

void TessaviewSource::StartStreamingThread() {
  nox::ScopeLog scope(source_text::kStartStreamingThread);
  // Lock order is sourceLock_ or callbackLock_ first, then runLock_, then stateLock_. This method
  // takes stateLock_ while holding runLock_, so the reverse nesting elsewhere could deadlock.
  std::lock_guard<std::mutex> guard(runLock_);
  // closed_ is tested under runLock_. CloseOnce sets it before taking the same lock, so either
  // this start sees it and gives up, or the close comes after and ends the run begun here.
  if (streaming_ || closed_) return;
  auto current = Current();
  if (!current) return;  // nothing to stream yet; a profile or a reconnection starts it
  // Made anew for each run, since its pixel format, size and alpha mode are fixed when it is
  // created and must match the profile being streamed.
  ComPtr<IPerceptionVideoFrameAllocator> allocator;
  ThrowIfFailed(platform::winrt::CreatePerceptionVideoFrameAllocator(
      kOutstandingFrames, static_cast<PixelFormat>(current->Format()),
      {static_cast<FLOAT>(current->Width()), static_cast<FLOAT>(current->Height())},
      static_cast<BitmapAlphaMode>(current->AlphaMode()), &allocator));
  {
    std::lock_guard<std::mutex> state(stateLock_);
    allocator_ = allocator;
  }
  // The number identifies this run. If run_ is 0, this start makes it 1, a stop makes it 2 and the
  // next start 3. A loop of run 1 still busy in a slow read then sees 3 and leaves; streaming_
  // alone would be true again and let two loops publish.
  const uint64_t run = run_.fetch_add(1) + 1;
  streaming_ = true;
  ComPtr<TessaviewSource> self(this);
  auto handler = platform::winrt::MakeWorkItemHandler(
      [self, run](Windows::Foundation::IAsyncAction*) -> HRESULT {
        return ToHResult([&] { self->GrabLoop(run); });
      });
  // Counted before queueing, because the loop may run and count itself out before RunAsync
  // returns. If queueing fails, no loop will do that, so the count is taken back and streaming_
  // cleared to let a later start try again.
  ++liveLoops_;
  if (FAILED(Windows::System::Threading::ThreadPool::RunAsync(handler.Get(), nullptr))) {
    --liveLoops_;
    streaming_ = false;
    TSSDK_LOG_TEXT(kError, "Failed to queue the grab loop");
  }
}

// Only signals the end and does not wait for the loop. Waiting would deadlock, since the loop
// itself reaches this method when its camera is gone and, through a joined helper thread, when a
// read fails.
void TessaviewSource::StopStreamingThread() {
  nox::ScopeLog scope(source_text::kStopStreamingThread);
  std::lock_guard<std::mutex> guard(runLock_);
  if (!streaming_) return;
  streaming_ = false;
  run_.fetch_add(1);  // the running loop leaves after its turn
}

void TessaviewSource::GrabLoop(uint64_t run) {
  struct Leave {  // counted in when queued
    std::atomic<int>& n;
    ~Leave() { --n; }
  } leave{liveLoops_};
  TSSDK_LOG(kError, "started grab thread, %s", "TessaviewCam::TessaviewSource::GrabLoop");
  try {
    while (run_.load() == run && !closed_) {
      ComPtr<VideoSourceDescription> current;
      ComPtr<IPerceptionVideoFrameAllocator> allocator;
      {
        // A profile switch ends the run, then replaces current_, then allocator_. A loop that
        // passed its test just before may pick up the new profile with the old allocator; the run
        // check after the read drops that frame.
        std::lock_guard<std::mutex> guard(stateLock_);
        current = current_;
        allocator = allocator_;
      }
      if (!current || !allocator) break;
      ComPtr<IVideoFrame> frame;
      // A successful read fills every row of the packed plane (the profile's format is the
      // camera's) and a failed one drops the frame: no need to clear the bitmap first.
      ThrowIfFailed(platform::winrt::CreateVideoFrameForOverwrite(
          static_cast<PixelFormat>(current->Format()), current->Width(), current->Height(),
          static_cast<BitmapAlphaMode>(current->AlphaMode()), &frame));
      // The bitmap's write lock is released by the time this returns, so the frame can be copied
      // below.
      const bool filled = FillVideoFrame(frame.Get(), *current.Get());
      if (!filled) {
        CloseIt(frame);
        // Goes back to the loop test, because handling the failed read may already have ended this
        // run or started a newer one.
        continue;
      }
      if (run_.load() != run) {
        CloseIt(frame);
        break;  // a newer run (or a stop) came during the read: its frame is not ours to give
      }
      ComPtr<IPerceptionFrame> perception;
      // The allocator makes its own perception frame from the image, so the source frame can be
      // closed straight away instead of holding its bitmap through the publish.
      ThrowIfFailed(allocator->CopyFromVideoFrame(frame.Get(), &perception));
      CloseIt(frame);
      ComPtr<IPropertySet> frameProperties;
      ThrowIfFailed(perception->get_Properties(&frameProperties));
      // Null once Close has moved current_ out; the frame then goes on without a profile property.
      auto now = Current();
      if (now) {
        ThrowIfFailed(frameProperties->Insert(
            HString(KnownPerceptionVideoFrameSourceProperties::VideoProfile).Get(),
            now->Properties(), nullptr));
      }
      ThrowIfFailed(
          PerceptionFrameProviderManagerService::PublishFrameForProvider(this, perception.Get()));
    }
  } catch (const HResultError& e) {
    TSSDK_LOG(kError, "grab loop ended: 0x%08x %s", e.code(), e.what());
    // Thrown on to ToHResult in the work item, which turns it into the item's result. The local
    // Leave object still counts the loop out on this path.
    throw;
  }
}

// Reads one camera image straight into the frame's bitmap and stamps its times. False means the
// frame holds no usable image and must be dropped; platform failures throw and end the loop.
bool TessaviewSource::FillVideoFrame(IVideoFrame* frame, const VideoSourceDescription& current) {
  ComPtr<Windows::Graphics::Imaging::ISoftwareBitmap> bitmap;
  ThrowIfFailed(frame->get_SoftwareBitmap(&bitmap));
  ComPtr<Windows::Graphics::Imaging::IBitmapBuffer> buffer;
  ThrowIfFailed(
      bitmap->LockBuffer(Windows::Graphics::Imaging::BitmapBufferAccessMode::Write, &buffer));
  struct Unlock {
    ComPtr<Windows::Graphics::Imaging::IBitmapBuffer>& b;
    ~Unlock() { CloseIt(b); }
  } unlock{buffer};
  INT32 planes = 0;
  ThrowIfFailed(buffer->GetPlaneCount(&planes));
  // The read below fills a single packed plane. A two-plane format such as NV12 throws here.
  if (planes != 1) throw HResultError(E_INVALIDARG, "Planar bitmaps are not supported");
  Windows::Graphics::Imaging::BitmapPlaneDescription plane{};
  ThrowIfFailed(buffer->GetPlaneDescription(0, &plane));
  ComPtr<Windows::Foundation::IMemoryBufferReference> reference;
  ThrowIfFailed(buffer->CreateReference(&reference));
  // Declared after unlock, so it is destroyed first: the memory reference is closed before the
  // buffer it came from, on every return and throw.
  struct Drop {
    ComPtr<Windows::Foundation::IMemoryBufferReference>& r;
    ~Drop() { CloseIt(r); }
  } drop{reference};
  ComPtr<Windows::Foundation::IMemoryBufferByteAccess> access;
  ThrowIfFailed(reference.As(&access));
  BYTE* data = nullptr;
  UINT32 capacity = 0;
  ThrowIfFailed(access->GetBuffer(&data, &capacity));

  int64_t stamp = 0;
  _ISOURCE_STATUS status = ISOURCE_STATUS_READ_FAILED;
  if (!WithCamera([&](SourceCamera& c) {
        status = c.ReadImage(frameKind_, data, capacity, plane.Height, plane.Width, plane.Stride,
                             &stamp);
      })) {
    StopStreamingThread();  // no camera any more: this run is over
    return false;
  }
  // Handled after the camera call has returned, since both reactions use link_ again. A changed
  // configuration selects a new profile and a failed read counts as a lost device; other negative
  // statuses just drop the frame, and the loop tries again.
  if (status < 0) {
    if (status == ISOURCE_STATUS_CONFIG_CHANGED) OnStreamConfigurationChanged();
    if (status == ISOURCE_STATUS_READ_FAILED) OnDeviceLostHandler();
    return false;
  }
  ComPtr<Windows::Media::IMediaFrame> media;
  ThrowIfFailed(ComPtr<IVideoFrame>(frame).As(&media));
  // The camera's stamp is passed on unconverted, so it must be in the 100-nanosecond units of
  // TimeSpan: 10,000,000 is one second. The value is then read back and set as the relative time
  // as well, which makes the two times equal.
  ThrowIfFailed(media->put_SystemRelativeTime(TimeSpan{stamp}));
  boolean isSet = 0;
  TimeSpan system{};
  ThrowIfFailed(media->get_SystemRelativeTime(&isSet, &system));
  ThrowIfFailed(media->put_RelativeTime(system));
  ThrowIfFailed(media->put_IsDiscontinuous(0));
  ThrowIfFailed(media->put_Duration(TimeSpan{current.FrameDuration()}));
  return true;
}

// Takes the profile the camera now lists at index 0 and switches to it. Format 0, which is also
// what remains when there is no camera, leaves the current profile in place.
void TessaviewSource::OnStreamConfigurationChanged() {
  int32_t format = 0;
  int width = 0, height = 0, rate = 0;
  WithCamera([&](SourceCamera& c) {
    c.QueryStreamProfile(frameKind_, 0, &format, &width, &height, &rate);
  });
  if (format == 0) return;
  SetVideoProfile(Describe(format, width, height, rate)->Properties());
}

// Queues the change so that the calling thread does not wait for Windows or for the streaming
// locks. The work item acts on the grab loop but does not open or close the camera stream.
void TessaviewSource::OnStreamChanged(bool available) {
  std::lock_guard<std::mutex> lock(sourceLock_);
  TSSDK_LOG(kError, "trigger workitem, %s %d", "TessaviewCam::TessaviewSource::OnStreamChanged",
            __LINE__);
  ComPtr<TessaviewSource> self(this);
  // Numbered here, at the time of the report, since pool threads may run the items in another
  // order. If report 5 says false and report 6 true, and 6 runs first, then 5 finds the counter at
  // 6 and does nothing.
  const uint64_t report = ++availabilityReports_;
  auto handler = platform::winrt::MakeWorkItemHandler(
      [self, available, report](Windows::Foundation::IAsyncAction*) -> HRESULT {
        return ToHResult([&] {
          TSSDK_LOG(kError, "start workitem, %s %d",
                    "TessaviewCam::TessaviewSource::OnStreamChanged", __LINE__);
          std::lock_guard<std::mutex> order(self->callbackLock_);
          if (report != self->availabilityReports_) return;  // a later report decides
          if (self->closed_ || available == self->logicalAvailable_) return;
          self->logicalAvailable_ = available;
          self->TellAvailability();
          // With no Start in effect just the flag and the report to Windows change; the next Start
          // opens the stream.
          if (!self->sourceActive_) return;
          if (self->logicalAvailable_ && self->physicalAvailable_) {
            self->StartStreamingThread();
          } else {
            self->StopStreamingThread();
          }
        });
      });
  if (FAILED(Windows::System::Threading::ThreadPool::RunAsync(handler.Get(), nullptr))) {
    TSSDK_LOG_TEXT(kError, "Failed to queue the stream availability change");
  }
}

void TessaviewSource::OnStreamProfileChanged(const SourceProfile& profile) {
  TSSDK_LOG(kInfo, "trigger workitem, %s %d",
            "TessaviewCam::TessaviewSource::OnStreamProfileChanged", __LINE__);
  // Built before queueing because profile is a reference that may not outlive this call; the work
  // item holds the description instead.
  ComPtr<VideoSourceDescription> description =
      Make<VideoSourceDescription>(profile.format, profile.alphaMode, profile.width, profile.height,
                                   profile.frameDuration, profile.frameRate);
  ComPtr<TessaviewSource> self(this);
  const uint64_t report = ++profileReports_;
  auto handler = platform::winrt::MakeWorkItemHandler(
      [self, description, report](Windows::Foundation::IAsyncAction*) -> HRESULT {
        return ToHResult([&] {
          TSSDK_LOG(kInfo, "start workitem, %s %d",
                    "TessaviewCam::TessaviewSource::OnStreamProfileChanged", __LINE__);
          std::lock_guard<std::mutex> order(self->callbackLock_);
          if (report != self->profileReports_) return;  // a later profile decides
          if (self->closed_) return;
          // The loop is stopped before current_ is replaced, and the start below builds an
          // allocator for the new size. The profile is taken as the camera reports it, without a
          // look at supported_.
          self->StopStreamingThread();
          {
            std::lock_guard<std::mutex> guard(self->stateLock_);
            self->current_ = description;
          }
          TSSDK_LOG(kInfo, "profile= %d, %d, %d, %d, %d", description->Format(),
                    description->Width(), description->Height(),
                    static_cast<int>(description->FrameDuration()), description->FrameRate());
          TSSDK_LOG(kInfo, "sourceActive= %d, PixelWidth = %d", self->sourceActive_.load(),
                    description->Width());
          // A width of 0 leaves the loop stopped, as there is no image size to allocate for.
          if (self->sourceActive_ && description->Width() != 0) self->StartStreamingThread();
        });
      });
  if (FAILED(Windows::System::Threading::ThreadPool::RunAsync(handler.Get(), nullptr))) {
    TSSDK_LOG_TEXT(kError, "Failed to queue the stream profile change");
  }
}

void TessaviewSource::OnDeviceLostHandler() {
  nox::ScopeLog scope(source_text::kOnDeviceLostHandler);
  // On a thread of its own: the caller may be a wrapper thread or the grab loop.
  ComPtr<TessaviewSource> self(this);
  // Joined, so the loss is fully handled when this returns. The caller must not hold sourceLock_:
  // OnDeviceLost needs it on the new thread, and the two would wait for each other.
  std::thread([self] { self->OnDeviceLost(); }).join();
}

void TessaviewSource::OnDeviceConnectHandler() {
  nox::ScopeLog scope(source_text::kOnDeviceConnectHandler);
  ComPtr<TessaviewSource> self(this);
  std::thread([self] { self->OnDeviceConnect(); }).join();
}

void TessaviewSource::OnDeviceLost() {
  nox::ScopeLog scope(source_text::kOnDeviceLost);
  std::lock_guard<std::mutex> lock(sourceLock_);
  // The exchange lets one report through. If the wrapper and a failed read both report the same
  // loss, the second finds the flag already false and returns.
  if (closed_ || !physicalAvailable_.exchange(false)) return;
  TellAvailability();
  // The run ends before the camera stream is stopped, so a read that fails because of the stop
  // finds its loop already dismissed.
  StopStreamingThread();
  StopDevice();
}

void TessaviewSource::OnDeviceConnect() {
  nox::ScopeLog scope(source_text::kOnDeviceConnect);
  std::lock_guard<std::mutex> lock(sourceLock_);
  if (closed_ || physicalAvailable_.exchange(true)) return;
  TellAvailability();
  // The flag outlives the loss of the device, so streaming resumes on reconnection without a new
  // Start from Windows.
  if (sourceActive_) {
    StartDevice();
    StartStreamingThread();
  }
}

// Returns false for a source without face mode, for a missing camera and for a refusal by the
// camera alike.
bool TessaviewSource::SetFaceMode(bool enable) {
  nox::ScopeLog scope(source_text::kSetFaceMode,
                      enable ? " face mode set to enable" : "face mode set to disable");
  if (!supportsFaceMode_) return false;
  std::lock_guard<std::mutex> lock(sourceLock_);
  bool result = false;
  WithCamera([&](SourceCamera& c) { result = c.SetFaceMode(enable); });
  return result;
}

HRESULT TessaviewSource::get_FrameProviderInfo(IInfo** value) {
  if (!value) return E_POINTER;
  if (closed_) return RO_E_CLOSED;
  std::lock_guard<std::mutex> guard(stateLock_);
  // Tested again under the lock, because Close may have moved info_ out after the closed_ test
  // above.
  if (!info_) return RO_E_CLOSED;
  *value = ComPtr<IInfo>(info_).Detach();
  return S_OK;
}

HRESULT TessaviewSource::get_Available(boolean* value) {
  if (!value) return E_POINTER;
  if (closed_) return RO_E_CLOSED;
  *value = physicalAvailable_ && logicalAvailable_;
  return S_OK;
}

HRESULT TessaviewSource::get_Properties(IPropertySet** value) {
  if (!value) return E_POINTER;
  if (closed_) return RO_E_CLOSED;
  // The local reference is detached into the result, so the caller receives a counted reference
  // and has to release it.
  auto set = PropertiesRef();
  if (!set) return RO_E_CLOSED;
  *value = set.Detach();
  return S_OK;
}

HRESULT TessaviewSource::Start() {
  nox::ScopeLog scope(source_text::kStart);
  if (closed_) return RO_E_CLOSED;
  return ToHResult([this] {
    std::lock_guard<std::mutex> lock(sourceLock_);
    if (sourceActive_) throw HResultError(E_FAIL, "Cannot start a source that is already started");
    // Records that Windows wants frames, not that they are flowing. It stays set when StartDevice
    // fails, so a later availability report or reconnection can start the loop, while a second
    // Start is still refused until Stop.
    sourceActive_ = true;
    if (StartDevice()) StartStreamingThread();
  });
}

HRESULT TessaviewSource::Stop() {
  nox::ScopeLog scope(source_text::kStop);
  if (closed_) return RO_E_CLOSED;
  return ToHResult([this] {
    std::lock_guard<std::mutex> lock(sourceLock_);
    // A Stop without a Start, or a repeated one, succeeds and does nothing.
    if (!sourceActive_.exchange(false)) return;
    StopStreamingThread();
    StopDevice();
  });
}

// Reports on two levels. A profile the camera does not offer gets the status Unknown while the
// call itself succeeds; an exception becomes the returned HRESULT, and the request's status is
// then left unset.
HRESULT TessaviewSource::SetProperty(IPerceptionPropertyChangeRequest* request) {
  if (closed_) return RO_E_CLOSED;
  if (!request) return E_INVALIDARG;
  return ToHResult([&] {
    using K = KnownPerceptionVideoFrameSourceProperties;
    HString name;
    ThrowIfFailed(request->get_Name(name.ReleaseAndGetAddressOf()));
    ComPtr<IInspectable> value;
    ThrowIfFailed(request->get_Value(&value));
    auto status = PerceptionFrameProviderPropertyChangeStatus::Accepted;
    if (name.View() == K::VideoProfile) {
      // An empty value or anything but a property set is the wrong type.
      ComPtr<IPropertySet> profile;
      if (!value || FAILED(value.As(&profile))) throw HResultError(E_NOINTERFACE);
      status = SetVideoProfile(profile.Get())
                   ? PerceptionFrameProviderPropertyChangeStatus::Accepted
                   : PerceptionFrameProviderPropertyChangeStatus::Unknown;
    } else if (name.View() == K::SupportedVideoProfiles ||
               name.View() == K::AvailableVideoProfiles) {
      // These two lists come from the camera's own profiles through AddSupportedDescription, so
      // requests to change them are turned down.
      status = PerceptionFrameProviderPropertyChangeStatus::PropertyReadOnly;
    } else {
      InsertProperty(name.View(), value.Get());
    }
    ThrowIfFailed(request->put_Status(status));
  });
}

HRESULT TessaviewSource::Close() {
  CloseOnce(/*unregister=*/true);
  return S_OK;
}

// Shared by Close and the destructor; whichever comes first does the work and later calls return
// at once.
void TessaviewSource::CloseOnce(bool unregister) {
  if (closed_.exchange(true)) return;
  // End the run before anything it reads goes; a turn in progress holds its own references.
  {
    // Done directly instead of through StopStreamingThread: run_ goes up even when streaming_ is
    // already false, so any loop still in a turn leaves after it.
    std::lock_guard<std::mutex> guard(runLock_);
    streaming_ = false;
    run_.fetch_add(1);
  }
  if (unregister) {
    // Releases the references the callbacks hold on this source. It goes through link_, so it
    // reaches the camera only while link_ has not been cut.
    link_->Use([this](SourceCamera& c) { c.RegisterStreamCallbacks(frameKind_, nullptr); });
  }
  // The members are moved out under stateLock_ and released after it. A final release can run code
  // that comes back for this lock, which would block the thread on itself. The handlers go last,
  // when the function returns.
  ComPtr<IPropertySet> properties;
  std::vector<ComPtr<VideoSourceDescription>> supported;
  ComPtr<VideoSourceDescription> current;
  ComPtr<TessaviewSourceCalibration> calibration;
  ComPtr<IPerceptionVideoFrameAllocator> allocator;
  ComPtr<IInfo> info;
  std::vector<std::function<void()>> handlers;
  {
    std::lock_guard<std::mutex> guard(stateLock_);
    properties = std::move(properties_);
    supported = std::move(supported_);
    current = std::move(current_);
    calibration = std::move(calibration_);
    allocator = std::move(allocator_);
    info = std::move(info_);
    handlers = std::move(profileChanged_);
  }
  // Released here, outside the lock, in the order the source holds them.
  properties.Reset();
  supported.clear();
  current.Reset();
  calibration.Reset();
  allocator.Reset();
  info.Reset();
}

}  // namespace TessaviewCam
