/*
 * Runs one stream of the hardware library from registration to teardown and passes its frames to
 * the client's callbacks. The constructor registers the stream with `this` as context;
 * ReadStreamAsync requests a frame, and ImageCallback finds the stream again from the frame and
 * calls Deliver. A delivered frame has to go back to the library once: directly when it failed or
 * is dropped, through ImageWrapper, or later from kept_ while a client holds its buffer.
 * frameLock_ guards kept_, and the power manager keeps the power state under a lock of its own.
 */
#include "service/libnox_camera_zanto/camera_stream.h"

#include <algorithm>
#include <stdexcept>

#include "platform/win32/timeapi.h"
#include "core/logging/log_utils.h"
#include "service/common/exceptions.h"
#include "service/common/scope_log.h"
#include "service/libnox/stream_type.h"
#include "service/libnox_camera_zanto/image_wrapper.h"
#include "service/libnox_camera_zanto/profile_set_check.h"
#include "service/libnox_camera_zanto/status.h"
#include "service/libnox_camera_zanto/stream_profile_conversion.h"

namespace zanto {
namespace {

constexpr int kDebug = 10000;
constexpr int kInfo = 20000;
constexpr int kWarn = 30000;
constexpr int kError = 40000;
// The Windows E_FAIL code, reported for frame failures without a more specific code.
constexpr long kFail = static_cast<long>(0x80004005u);
constexpr long kFailedStartStreaming = static_cast<long>(0xC00D3704u);

// The signature texts of the stream's and its power manager's scope traces. They are fixed:
// readers of the service log know each operation by this text, so it stays as written here
// whatever this compiler calls the functions.
namespace stream_text {
constexpr const char* kDestructor = "zanto::CameraWrapperStream::~CameraWrapperStream()";
constexpr const char* kRegisterStream = "void zanto::CameraWrapperStream::RegisterStream()";
constexpr const char* kUnregisterStream = "void zanto::CameraWrapperStream::UnregisterStream()";
constexpr const char* kReadStreamAsync = "bool zanto::CameraWrapperStream::ReadStreamAsync()";
constexpr const char* kSetPowerState =
    "void zanto::CameraWrapperStream::SetPowerState(QVRPowerState::State)";
constexpr const char* kNotifyCalibrationUpdated =
    "void zanto::CameraWrapperStream::NotifyCalibrationUpdated()";
constexpr const char* kImageCallback =
    "void __stdcall zanto::CameraWrapperStream::ImageCallback(Zanto::TZANTOStreamWrapper *)";
constexpr const char* kMemoryInitCallback =
    "void __stdcall zanto::CameraWrapperStream::ExternalMemoryInitCallback(void *, int, int)";
constexpr const char* kGetBufferCallback =
    "void __stdcall zanto::CameraWrapperStream::ExternalMemoryGetBufferCallback(void *, "
    "unsigned char **)";
constexpr const char* kFreeBufferCallback =
    "void __stdcall zanto::CameraWrapperStream::ExternalMemoryFreeBufferCallback(void *, "
    "unsigned char *)";
// The text a failed registration begins with; the status and its name follow directly.
constexpr const char* kRegisterFailed = "Error Registering stream: ";
}  // namespace stream_text

namespace power_text {
constexpr const char* kConstructor =
    "zanto::CameraWrapperStream::PowerManager::PowerManager(Zanto::CZANTO_DLL &, "
    "QVRPowerState::State, const std::basic_string<char, std::char_traits<char>, "
    "std::allocator<char>> &, int, int, bool)";
constexpr const char* kSetPowerState =
    "void zanto::CameraWrapperStream::PowerManager::SetPowerState(QVRPowerState::State)";
constexpr const char* kApply = "void zanto::CameraWrapperStream::PowerManager::Apply()";
constexpr const char* kReapplyPowerState =
    "void zanto::CameraWrapperStream::PowerManager::ReapplyPowerState()";
}  // namespace power_text

// Declares a local and reads name_, so it fits once per scope and only in non-static members; the
// static callbacks build their ScopeLog directly.
#define STREAM_SCOPE(signature) ::nox::ScopeLog streamScope_(name_ + " " + signature)

// Relies on RegisterStream having stored `this` in the profile's userContext. A null frame or a
// null context gives null, which callers must check.
CameraWrapperStream* StreamOf(const Zanto::TZANTOStreamWrapper* frame) {
  return frame ? static_cast<CameraWrapperStream*>(frame->profile.userContext) : nullptr;
}

// The set's first profile; an empty set is refused as the index test of the original does.
const nox::ProfileInfo& First(const nox::ProfileSet& set) {
  if (set.profiles.empty()) throw std::out_of_range("invalid vector<T> subscript");
  return set.profiles[0];
}

// Tells the power manager whether it may change the library's frame rate. A synced set counts as
// depth side even when its first profile is colour.
bool DepthSide(const nox::ProfileSet& set) {
  const nox::ProfileInfo& first = First(set);
  return set.synced || first.streamType == QVRCapture::STREAM_TYPE_DEPTH ||
         first.streamType == QVRCapture::STREAM_TYPE_IR;
}

// Asked both when registering and when unregistering, so the event callback is removed for exactly
// the stream types it was registered for.
bool HasEventCallback(Zanto::TStreamType type) {
  return type == Zanto::StreamType_Depth || type == Zanto::StreamType_ColorAndDepth;
}

// Gives the time in 100-nanosecond units since 1601, or 0 when the conversion fails. The high half
// is widened before the shift, or its bits would be lost: high 1 and low 5 give 4294967301.
int64_t FileTimeOf(const SYSTEMTIME& time) {
  FILETIME file{};
  if (!SystemTimeToFileTime(&time, &file)) return 0;
  return static_cast<int64_t>(static_cast<uint64_t>(file.dwHighDateTime) << 32 |
                              file.dwLowDateTime);
}

// Context is the `this` that RegisterStream passed along with this callback.
void StreamEventCallback(Zanto::TZANTOEventDetails* event) {
  if (!event) {
    TSSDK_LOG(kError, "Null input");
    return;
  }
  auto* stream = static_cast<CameraWrapperStream*>(event->Context);
  if (!stream) {
    TSSDK_LOG(kError, "Null user context");
    return;
  }
  TSSDK_LOG(kDebug, "EventDetails->EventType %d ", static_cast<int>(event->EventType));
  // The precision stops the print at the size of DeviceID, so the text needs no terminating NUL
  // within it.
  TSSDK_LOG(kDebug, "EventDetails->DeviceDetails->DeviceID %.*s ",
            static_cast<int>(sizeof event->DeviceDetails.DeviceID), event->DeviceDetails.DeviceID);
  // Type 3 is the only event acted on; the others are just logged.
  if (static_cast<int>(event->EventType) == 3) stream->NotifyCalibrationUpdated();
}

}  // namespace

// --- Power manager.

CameraWrapperStream::PowerManager::PowerManager(Zanto::CZANTO_DLL& library,
                                                QVRPowerState::State state, const std::string& name,
                                                int fullRate, int lowPowerRate, bool depth)
    : library_(library),
      state_(state),
      name_(name),
      fullRate_(fullRate),
      lowPowerRate_(lowPowerRate),
      depth_(depth) {
  // Sends no rate to the library yet; that happens through SetPowerState or, on the first good
  // frame, ReapplyPowerState.
  nox::ScopeLog scope(name_ + " " + power_text::kConstructor);
}

// The state is stored for colour streams too, since the frame dropping reads it; only the depth
// side passes a rate to the library. Storing and applying under one lock keeps two callers from
// leaving the library with the rate of the older state.
void CameraWrapperStream::PowerManager::SetPowerState(QVRPowerState::State state) {
  nox::ScopeLog scope(name_ + " " + power_text::kSetPowerState);
  std::lock_guard<std::mutex> lock(lock_);
  state_ = state;
  if (depth_) ApplyLocked();
}

void CameraWrapperStream::PowerManager::Apply() {
  std::lock_guard<std::mutex> lock(lock_);
  ApplyLocked();
}

// The caller must hold lock_. Only C1 selects the low rate: with a full rate of 60 and a low one
// of 15, C1 asks for 15 and any other state for 60. A refused rate is logged, and the state stays
// as set.
void CameraWrapperStream::PowerManager::ApplyLocked() {
  nox::ScopeLog scope(name_ + " " + power_text::kApply);
  const int rate = state_.load() == QVRPowerState::STATE_C1 ? lowPowerRate_ : fullRate_;
  const Zanto::TZANTO_STATUS status = library_.SetDynamicFps(rate);
  if (status != Zanto::zantoSuccess) {
    TSSDK_LOG(kWarn, "%s SetDynamicFps failed: %s.", name_.c_str(), StatusToString(status).c_str());
  }
}

// Applies the stored state once, when frames have begun to arrive; pending_ turns a second call
// into a warning. It calls ApplyLocked and not Apply, because lock_ is already held and is not
// recursive.
void CameraWrapperStream::PowerManager::ReapplyPowerState() {
  nox::ScopeLog scope(name_ + " " + power_text::kReapplyPowerState);
  if (!depth_) return;
  std::lock_guard<std::mutex> lock(lock_);
  if (!pending_) {
    TSSDK_LOG(kWarn, "You can't call this function twice on the same stream wrapper!");
    return;
  }
  pending_ = false;
  ApplyLocked();
}

// --- Stream.

CameraWrapperStream::CameraWrapperStream(Zanto::CZANTO_DLL& library,
                                         const nox::ProfileSet& profileSet,
                                         const nox::StreamCallbacks& callbacks,
                                         QVRPowerState::State state, TimeBase& timeBase)
    : nox::IStreamWrapper(callbacks, profileSet),
      library_(library),
      timeBase_(timeBase),
      name_("(" + nox::StreamTypeToString(profileSet.streams) + ")"),
      power_(library, state, name_, First(profileSet).fps, First(profileSet).preset,
             DepthSide(profileSet)) {
  if (!IsValidProfileSet(Profiles())) throw std::invalid_argument("Invalid profile set");
  RegisterStream();
}

CameraWrapperStream::~CameraWrapperStream() {
  STREAM_SCOPE(stream_text::kDestructor);
  // An exception leaving a destructor would end the program, so a failing teardown is only logged.
  try {
    UnregisterStream();
  } catch (const std::exception& e) {
    TSSDK_LOG_TEXT(kWarn, e.what());
  }
}

void CameraWrapperStream::RegisterStream() {
  STREAM_SCOPE(stream_text::kRegisterStream);
  Zanto::TZANTOStreamProfile profile = JvDataDesc2TZANTOStreamProfile(Profiles());
  const bool events = HasEventCallback(profile.streamType);
  if (events) (void)library_.RegisterEventCallback(StreamEventCallback, this);
  // Must be set before the stream is registered, as StreamOf finds the stream through this field
  // of each frame's profile.
  profile.userContext = this;
  const Zanto::TZANTO_STATUS status = library_.RegisterStream(
      ImageCallback, ExternalMemoryInitCallback, ExternalMemoryGetBufferCallback,
      ExternalMemoryFreeBufferCallback, profile, handle_);
  // This runs within the constructor, so a throw from here skips the destructor and with it
  // UnregisterStream; the event callback therefore has to be removed on this path.
  if (status != Zanto::zantoSuccess) {
    // No camera event may reach a stream that never came to be.
    if (events) (void)library_.UnRegisterEventCallback(StreamEventCallback, this);
    Status::LogAndThrow(stream_text::kRegisterFailed + std::to_string(status), status);
  }
  for (const nox::ProfileInfo& p : Profiles().profiles) {
    // There is one line per profile, but the rate is that of the converted stream profile and so
    // the same in each.
    TSSDK_LOG(kInfo, "Stream Index %d, Registered stream: %d FPS.",
              (p.format & 0x20000) != 0 ? 1 : 0, profile.fps);
  }
}

void CameraWrapperStream::UnregisterStream() {
  STREAM_SCOPE(stream_text::kUnregisterStream);
  const Zanto::TStreamType type = JvDataDesc2TZANTOStreamProfile(Profiles()).streamType;
  if (HasEventCallback(type)) (void)library_.UnRegisterEventCallback(StreamEventCallback, this);
  // The stream is unregistered before its camera is closed and initialised again. A failing status
  // is only logged, so the later steps run regardless.
  Zanto::TZANTO_STATUS status = library_.UnRegisterStream(handle_);
  if (status != Zanto::zantoSuccess) {
    TSSDK_LOG(kWarn, "UnRegisterStream failed: %s.", StatusToString(status).c_str());
  }
  status = library_.CloseCamera(type);
  if (status != Zanto::zantoSuccess) {
    TSSDK_LOG(kWarn, "CloseCamera failed: %s.", StatusToString(status).c_str());
  }
  status = library_.InitCamera(type, false);
  if (status != Zanto::zantoSuccess) {
    TSSDK_LOG(kWarn, "InitCamera failed: %s.", StatusToString(status).c_str());
  }
}

bool CameraWrapperStream::ReadStreamAsync() {
  STREAM_SCOPE(stream_text::kReadStreamAsync);
  std::lock_guard<std::mutex> lock(frameLock_);
  // A library whose frames are all kept delivers nothing: let the released ones go first.
  GiveBackUnheldLocked(Callbacks());
  // True means only that the request was accepted; the frame itself arrives through ImageCallback.
  // An unavailable item is thrown as a CameraException, while other failures return false.
  const Zanto::TZANTO_STATUS status = library_.GetFrame(handle_);
  if (status == Zanto::zantoSuccess) return true;
  TSSDK_LOG(kError, "GetFrame failed: %s.", StatusToString(status).c_str());
  if (status == Zanto::zantoItemUnAvailable) {
    throw nox::CameraException("GetFrame failed with 'zantoItemUnAvailable'.");
  }
  return false;
}

void CameraWrapperStream::SetPowerState(QVRPowerState::State state) {
  STREAM_SCOPE(stream_text::kSetPowerState);
  const QVRPowerState::State current = power_.State();
  TSSDK_LOG(kDebug, "%s state from %d to %d", name_.c_str(), static_cast<int>(current),
            static_cast<int>(state));
  // An unchanged state returns here, without another rate request to the library.
  if (state == current) return;
  power_.SetPowerState(state);
}

void CameraWrapperStream::NotifyCalibrationUpdated() {
  STREAM_SCOPE(stream_text::kNotifyCalibrationUpdated);
  const nox::StreamCallbacks callbacks = Callbacks();
  callbacks.onCameraMessage(JV_3D_BUFFER_FLAG_CALIB_UPDATE);
}

// Thins out colour-only streams in states other than C0, since the power manager sets no library
// rate for them.
bool CameraWrapperStream::NeedToDropFrameForPowerManagementSimulation() {
  if (power_.State() == QVRPowerState::STATE_C0) return false;
  if (Profiles().streams != QVRCapture::STREAM_TYPE_COLOR) return false;
  const nox::ProfileInfo& first = First(Profiles());
  // At 60 fps and preset 15 the ratio is 4: counting from 1, three frames are dropped and the
  // fourth passes, which leaves 15 per second. A preset of 0 gives ratio 0, and nothing is
  // dropped.
  const int ratio = first.preset != 0 ? first.fps / first.preset : 0;
  if (dropCounter_ < ratio) {
    ++dropCounter_;
    return true;
  }
  // Restarts at 1 and not 0 because the frame that passes counts as one of the group.
  dropCounter_ = 1;
  return false;
}

void CameraWrapperStream::ImageCallback(Zanto::TZANTOStreamWrapper* frame) {
  nox::ScopeLog scope(stream_text::kImageCallback);
  CameraWrapperStream* stream = StreamOf(frame);
  if (!stream) {
    TSSDK_LOG(kError, "Stream or usercontext is null");
    return;
  }
  // Nothing may leave the library's thread: a failure here is the frame's failure, and the
  // frame goes back to the library whatever happened.
  bool givenBack = false;
  // Deliver sets givenBack once it releases the frame or the ImageWrapper has taken it over, so
  // the handlers release it only if neither has happened and never a second time.
  try {
    stream->Deliver(frame, givenBack);
  } catch (const std::exception& e) {
    TSSDK_LOG(kError, "Frame delivery failed: %s", e.what());
    if (!givenBack) (void)stream->library_.ReleaseFrame(stream->handle_, frame);
    // Reporting the failure can throw as well, so it has a guard of its own.
    try {
      stream->Callbacks().onFrameFailure(kFail);
    } catch (...) {
    }
  } catch (...) {
    TSSDK_LOG(kError, "Frame delivery failed");
    if (!givenBack) (void)stream->library_.ReleaseFrame(stream->handle_, frame);
    try {
      stream->Callbacks().onFrameFailure(kFail);
    } catch (...) {
    }
  }
}

void CameraWrapperStream::Deliver(Zanto::TZANTOStreamWrapper* frame, bool& givenBack) {
  if (frame->status != Zanto::zantoSuccess) {
    // Reported, then given back, or the library's pool runs dry.
    const long result = frame->status == Zanto::zantoFailedToStartStreamLackOfHwResources
                            ? kFailedStartStreaming
                            : kFail;
    // Set before the client is told, so a throwing onFrameFailure does not lead to a second
    // release in ImageCallback.
    givenBack = true;
    (void)library_.ReleaseFrame(handle_, frame);
    Callbacks().onFrameFailure(result);
    return;
  }
  // The exchange lets only the first frame with a good status through; failed frames before it do
  // not use up the flag.
  if (firstFrame_.exchange(false)) power_.ReapplyPowerState();
  if (NeedToDropFrameForPowerManagementSimulation()) {
    TSSDK_LOG(kDebug, "Frame dropped by NeedToDropFrameForPowerManagementSimulation");
    // The client hears nothing of a dropped frame, so the next one is requested here. This must
    // stay ahead of the frameLock_ guard below, because ReadStreamAsync takes the same
    // non-recursive mutex.
    givenBack = true;
    (void)library_.ReleaseFrame(handle_, frame);
    (void)ReadStreamAsync();
    return;
  }
  // Only a pure depth stream is timed by its depth stamp; the other types, the combined one
  // included, use the colour stamp.
  const int64_t reference = frame->profile.streamType == Zanto::StreamType_Depth
                                ? frame->depthTimeStamp
                                : frame->colorTimeStamp;
  timeBase_.Apply(frame->profile.streamType == Zanto::StreamType_ColorAndDepth,
                  FileTimeOf(frame->systemTime), reference, frame->depthTimeStamp,
                  frame->colorTimeStamp);
  // One copy serves the whole delivery, so onImage and the isBufferHeld checks belong to the same
  // set of callbacks.
  const nox::StreamCallbacks callbacks = Callbacks();
  std::lock_guard<std::mutex> lock(frameLock_);
  // The wrapper gives the frame back as it goes, also when the pin's callback throws.
  ImageWrapper image(frame, &library_, &handle_);
  givenBack = true;
  unsigned char* buffer = image.QueryBuffer();
  // Without a buffer the client gets no image, and the wrapper still gives the frame back.
  if (buffer != nullptr) {
    // Runs with frameLock_ held, so a client must not call ReadStreamAsync from within this
    // callback on the same thread.
    callbacks.onImage(image);
    // Clients lock what they keep during their callback, so this is the last moment to tell.
    if (callbacks.isBufferHeld && callbacks.isBufferHeld(buffer))
      kept_.push_back({image.Keep(), buffer});
  }
  // Frames kept from earlier deliveries are checked too, as clients may have let go of them in the
  // meantime.
  GiveBackUnheldLocked(callbacks);
}

// The caller must hold frameLock_. Without an isBufferHeld callback nothing counts as held, and
// all kept frames go back.
void CameraWrapperStream::GiveBackUnheldLocked(const nox::StreamCallbacks& callbacks) {
  auto unheld = [&](const KeptFrame& kept) {
    if (callbacks.isBufferHeld && callbacks.isBufferHeld(kept.buffer)) return false;
    (void)library_.ReleaseFrame(handle_, kept.frame);
    return true;
  };
  // std::remove_if applies the predicate exactly once to each element, which matters here because
  // the predicate also releases the frame.
  kept_.erase(std::remove_if(kept_.begin(), kept_.end(), unheld), kept_.end());
}

// The context is taken as the stream itself, so no frame is needed to find it.
void CameraWrapperStream::ExternalMemoryInitCallback(void* context, int bytes, int count) {
  nox::ScopeLog scope(stream_text::kMemoryInitCallback);
  auto* stream = static_cast<CameraWrapperStream*>(context);
  if (!stream) {
    TSSDK_LOG(kError, "Stream or usercontext is null");
    return;
  }
  stream->Callbacks().onBufferPoolInit(bytes, count);
}

void CameraWrapperStream::ExternalMemoryGetBufferCallback(void* context, unsigned char** buffer) {
  nox::ScopeLog scope(stream_text::kGetBufferCallback);
  auto* stream = static_cast<CameraWrapperStream*>(context);
  if (!stream) {
    TSSDK_LOG(kError, "Stream or usercontext is null");
    return;
  }
  stream->Callbacks().onBufferNeeded(buffer);
}

// Unlike the two callbacks above, this one receives a frame as its first argument, so the stream
// has to be found through the frame's profile.
void CameraWrapperStream::ExternalMemoryFreeBufferCallback(void* frame, unsigned char* buffer) {
  nox::ScopeLog scope(stream_text::kFreeBufferCallback);
  CameraWrapperStream* stream = StreamOf(static_cast<Zanto::TZANTOStreamWrapper*>(frame));
  if (!stream) {
    TSSDK_LOG(kError, "Stream or usercontext is null");
    return;
  }
  stream->Callbacks().onFreeBuffer(buffer);
}

}  // namespace zanto
