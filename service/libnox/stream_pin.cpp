/*
 * Runs one camera stream for its clients: asks the camera for one frame at a time and hands each
 * to the client callback in the pool buffer it was written to. StartStream opens the stream,
 * issues the first read and launches the capture procedure. The camera's callbacks signal
 * manual-reset events; the procedure waits on them and issues the next read. Pausing, destruction
 * and failures end that loop, and a later resume opens a new stream. lock_ guards the stream
 * pointer, the power state and the suspend flags, and is not held while client or owner callbacks
 * run.
 */
#include "service/libnox/stream_pin.h"

#include <array>
#include <cstring>
#include <utility>

#include "platform/com/oleauto.h"
#include "platform/win32/errors.h"
#include "platform/win32/synch.h"
#include "core/logging/log_utils.h"
#include "service/common/win32_exception.h"
#include "service/common/exceptions.h"
#include "service/common/scope_guard.h"
#include "service/common/scope_log.h"
#include "service/libnox/stream_type.h"

namespace nox {

namespace {

// The pin's signature texts (its scope traces and the where-texts of its lines) and the source
// lines the where-texts name. They are fixed: the service log's readers know each operation and
// place by them, so they stay as written here whatever this compiler calls the functions.
namespace pin_text {
constexpr const char* kConstructor =
    "nox::StreamPin::StreamPin(const std::shared_ptr<nox::ICameraWrapper> &, "
    "QVRCapture::StreamType, const nox::ProfileSet &, "
    "const std::shared_ptr<nox::StreamClientHandler> &, "
    "const std::function<void (nox::StreamPin::Events, QVRCapture::StreamType)> &, bool)";
constexpr const char* kDestructor = "nox::StreamPin::~StreamPin()";
constexpr const char* kStartStream = "void nox::StreamPin::StartStream(QVRPowerState::State)";
constexpr const char* kPause = "void nox::StreamPin::Pause()";
constexpr const char* kResume = "void nox::StreamPin::Resume()";
constexpr const char* kResumed = "void nox::StreamPin::Resumed()";
constexpr const char* kVideoCaptureProc = "void nox::StreamPin::VideoCaptureProc()";
constexpr const char* kOnNewFrame = "void nox::StreamPin::OnNewFrame(nox::IImageWrapper &)";
constexpr const char* kOnBufferPoolInit = "void nox::StreamPin::OnBufferPoolInit(int, int)";
constexpr const char* kOnBufferNeeded = "void nox::StreamPin::OnBufferNeeded(unsigned char **)";
constexpr const char* kOnFreeBuffer = "void nox::StreamPin::OnFreeBuffer(unsigned char *)";
constexpr const char* kOnDumpFrame = "void nox::StreamPin::OnDumpFrame(nox::IImageWrapper &)";
constexpr const char* kOnCameraMessage = "void nox::StreamPin::OnCameraMessage(_Jv3dBufferFlag)";
constexpr const char* kOnFrameFailure = "void nox::StreamPin::OnFrameFailure(long)";

constexpr int kConstructed = 40;
constexpr int kPaused = 65;
constexpr int kResuming = 86;
constexpr int kResumedLine = 95;
constexpr int kStartRefused = 117;
constexpr int kStarted = 142;
constexpr int kNoFrameInTime = 187;
constexpr int kImageFailed = 246;
constexpr int kFrameWhileSuspended = 270;
constexpr int kRequestRefused = 280;
constexpr int kPlanesFailed = 416;
}  // namespace pin_text

// The where-text of a line: the operation's signature, the source name and the line.
std::string Where(const char* signature, int line) {
  return LocationText(signature, "StreamPin", line);
}

// Wait indices of the capture procedure.
enum : DWORD { kPauseIndex = 0, kFrameIndex = 1, kStopIndex = 2, kImageFailedIndex = 3 };

// The literals do not fit a signed 32-bit long; the cast gives them the negative values that the
// signed `hr` in OnFrameFailure is compared with.
constexpr long kDeviceInvalidated = static_cast<long>(0xC00D3EA2);
constexpr long kFailedStartStreaming = static_cast<long>(0xC00D3704);

}  // namespace

// The stream is started inside the constructor, so an active pin whose start fails throws and
// never exists. A pin built suspended survives a refused start without a stream, and Resume or
// Resumed can try again.
StreamPin::StreamPin(const std::shared_ptr<ICameraWrapper>& cameraWrapper,
                     QVRCapture::StreamType streamType, const ProfileSet& profileSet,
                     const std::shared_ptr<StreamClientHandler>& clientHandler,
                     const EventsCallback& eventsCallback, bool suspended)
    : clientHandler_(clientHandler),
      cameraWrapper_(cameraWrapper),
      streamType_(streamType),
      label_("(" + StreamTypeToString(streamType) + ")"),
      newFrameScope_(label_ + " " + pin_text::kOnNewFrame),
      dumpFrameScope_(label_ + " " + pin_text::kOnDumpFrame),
      frameEvent_(CreateManualResetEvent()),
      pauseEvent_(CreateManualResetEvent()),
      stopEvent_(CreateManualResetEvent()),
      imageFailedEvent_(CreateManualResetEvent()),
      profileSet_(profileSet),
      eventsCallback_(eventsCallback),
      m_suspended(suspended) {
  ScopeLog scope(label_ + " " + pin_text::kConstructor);
  LogResumeSuspendFlags(Where(pin_text::kConstructor, pin_text::kConstructed));
  StartStream(powerState_);
}

// Signals the procedure and waits for it, because it uses this object's members until it returns.
// The wait can take a while: the stop step itself waits for one more event or a timeout. Nothing
// may escape a destructor, hence the catch-all.
StreamPin::~StreamPin() {
  ScopeLog scope(label_ + " " + pin_text::kDestructor);
  SetEvent(stopEvent_.get());
  try {
    if (captureFuture_.valid()) captureFuture_.wait();
  } catch (const std::future_error& e) {
    TSSDK_LOG(qvrlog::kWarn, "std::future_error %d", e.code().value());
  } catch (const std::exception& e) {
    TSSDK_LOG_TEXT(qvrlog::kWarn, e.what());
  } catch (...) {
  }
  // Members go in reverse order: the camera stream closes before the frame memory is freed.
}

// The stream is told first and powerState_ follows, so a throwing call leaves the old value.
// Without a stream the request is dropped, and the next Resume starts with the state recorded
// before.
void StreamPin::SetPowerState(QVRPowerState::State state) {
  std::lock_guard<std::mutex> guard(lock_);
  if (!m_streamWrapper) return;
  m_streamWrapper->SetPowerState(state);
  powerState_ = state;
}

// The callbacks capture a bare `this`, so the stream must not call them once the pin is gone. A
// fresh set is made for each start, which gives a resumed stream OnNewFrame again after Pause had
// put OnDumpFrame in its place.
StreamCallbacks StreamPin::MakeCallbacks() {
  StreamCallbacks callbacks;
  callbacks.onImage = [this](IImageWrapper& image) { OnNewFrame(image); };
  callbacks.onFrameFailure = [this](long hr) { OnFrameFailure(hr); };
  callbacks.onBufferPoolInit = [this](int frameSize, int count) {
    OnBufferPoolInit(frameSize, count);
  };
  callbacks.onBufferNeeded = [this](unsigned char** buffer) { OnBufferNeeded(buffer); };
  callbacks.onFreeBuffer = [this](unsigned char* buffer) { OnFreeBuffer(buffer); };
  callbacks.onCameraMessage = [this](_Jv3dBufferFlag flag) { OnCameraMessage(flag); };
  callbacks.isBufferHeld = [this](unsigned char* buffer) { return IsBufferHeld(buffer); };
  return callbacks;
}

// A start can be refused in two ways: CreateStream throws CameraStatusException, or the first read
// returns false. A suspended pin accepts both and stays without a running procedure; an active one
// throws. Other exceptions from CreateStream pass through in either state. Must be called without
// lock_, which it takes itself.
void StreamPin::StartStream(QVRPowerState::State state) {
  StreamCallbacks callbacks = MakeCallbacks();
  std::shared_ptr<IStreamWrapper> stream;
  try {
    stream = cameraWrapper_->CreateStream(profileSet_, callbacks, state);
  } catch (const CameraStatusException&) {
    LogResumeSuspendFlags(Where(pin_text::kStartStream, pin_text::kStartRefused));
    if (!m_suspended) throw;
    return;
  }
  {
    // No capture procedure runs here; the lock only orders this against SetPowerState.
    std::lock_guard<std::mutex> guard(lock_);
    m_streamWrapper = stream;
  }
  // The first read goes out before the procedure exists. A frame that arrives in between is not
  // lost: frameEvent_ is manual-reset and stays set until the procedure handles it.
  if (stream->ReadStreamAsync()) {
    std::lock_guard<std::mutex> guard(lock_);
    // Remembers how many pauses came before this start, so that the frame step can tell whether
    // another one followed.
    pauseCounterAtStart_ = pauseCounter_;
    m_resumed = true;
    // The explicit launch policy matters: the default one may defer the procedure until somebody
    // waits on the future, and no further frames would be requested.
    captureFuture_ = std::async(std::launch::async, [this] { VideoCaptureProc(); });
  } else if (!m_suspended) {
    throw CameraException("Failed to ReadStreamAsync");
  } else {
    std::lock_guard<std::mutex> guard(lock_);
    DropStreamLocked();
  }
  LogResumeSuspendFlags(Where(pin_text::kStartStream, pin_text::kStarted));
}

// Stops delivery and returns once the capture procedure has ended. The image callback is swapped
// first, so a late frame is acknowledged but no longer reaches the clients, and the flags change
// before the event is set, so the procedure already sees the pin as suspended. Without a stream
// nothing changes, not even the flags.
void StreamPin::Pause() {
  {
    std::lock_guard<std::mutex> guard(lock_);
    if (!m_streamWrapper) return;
    m_streamWrapper->SetImageCallback([this](IImageWrapper& image) { OnDumpFrame(image); });
    LogFlagsLocked(Where(pin_text::kPause, pin_text::kPaused));
    ++pauseCounter_;
    m_resumed = false;
    m_suspended = true;
  }
  SetEvent(pauseEvent_.get());
  try {
    // lock_ must be free here: the procedure takes it to drop the stream, and waiting with it held
    // would deadlock.
    if (captureFuture_.valid()) captureFuture_.wait();
  } catch (const std::future_error& e) {
    TSSDK_LOG(qvrlog::kWarn, "Caught a future_error %d.", e.code().value());
  } catch (const std::exception& e) {
    TSSDK_LOG_TEXT(qvrlog::kWarn, e.what());
  }
  // If the procedure had already ended by itself, nobody consumed the event. Left set, it would
  // stop the next procedure at its first wait.
  ResetEvent(pauseEvent_.get());
}

// Leaves m_suspended as it is, so a refused start is tolerated and the first frame to arrive
// clears the flag.
void StreamPin::Resume() {
  LogResumeSuspendFlags(Where(pin_text::kResume, pin_text::kResuming));
  bool resumed;
  QVRPowerState::State state;
  {
    std::lock_guard<std::mutex> guard(lock_);
    resumed = m_resumed;
    state = powerState_;
  }
  // The values were copied under the lock because StartStream takes the same non-recursive mutex.
  if (!resumed) StartStream(state);
}

// Unlike Resume, clears m_suspended before starting, so a camera that refuses the stream now makes
// this call throw.
void StreamPin::Resumed() {
  LogResumeSuspendFlags(Where(pin_text::kResumed, pin_text::kResumedLine));
  bool resumed;
  {
    std::lock_guard<std::mutex> guard(lock_);
    m_suspended = false;
    resumed = m_resumed;
  }
  if (!resumed) Resume();
}

// Tests the log level before taking the lock, so disabled tracing costs no contention. Takes lock_
// itself; code that already holds it calls LogFlagsLocked.
void StreamPin::LogResumeSuspendFlags(const std::string& where) {
  if (!tssdk::g_logUtil.logger->IsLevelEnabled(qvrlog::kDebug)) return;
  std::lock_guard<std::mutex> guard(lock_);
  LogFlagsLocked(where);
}

void StreamPin::LogFlagsLocked(const std::string& where) {
  TSSDK_LOG(qvrlog::kDebug, "%s - m_resumed: %s m_suspended: %s", where.c_str(),
            m_resumed ? "true" : "false", m_suspended ? "true" : "false");
}

bool StreamPin::IsResumed() {
  std::lock_guard<std::mutex> guard(lock_);
  return m_resumed;
}

bool StreamPin::IsSuspended() {
  std::lock_guard<std::mutex> guard(lock_);
  return m_suspended;
}

bool StreamPin::HasStream() {
  std::lock_guard<std::mutex> guard(lock_);
  return m_streamWrapper != nullptr;
}

QVRPowerState::State StreamPin::PowerState() {
  std::lock_guard<std::mutex> guard(lock_);
  return powerState_;
}

// The caller holds lock_. PrepareRelease comes before the reset because the reset may destroy the
// stream, or may not: a request step can still hold its own reference for the length of a read.
void StreamPin::DropStreamLocked() {
  if (!m_streamWrapper) return;
  m_streamWrapper->PrepareRelease();
  m_streamWrapper.reset();
}

void StreamPin::SendFlag(_Jv3dBufferFlag flag) {
  if (clientHandler_ && clientHandler_->flagCallback) clientHandler_->flagCallback(flag);
}

// Ends the stream from inside the procedure. A suspended pin does so silently and clears
// m_resumed, so that Resume opens a new stream; an active one tells the client, then the owner.
// Both calls come after the lock is released, so they may query the pin without deadlocking.
void StreamPin::GiveUp(_Jv3dBufferFlag flag) {
  {
    std::lock_guard<std::mutex> guard(lock_);
    DropStreamLocked();
    if (m_suspended) {
      m_resumed = false;
      return;
    }
  }
  SendFlag(flag);
  if (eventsCallback_) eventsCallback_(StreamFailed, streamType_);
}

void StreamPin::VideoCaptureProc() {
  ScopeLog scope(label_ + " " + pin_text::kVideoCaptureProc);
  // An exception leaving this function would only be stored in the future, and the code that waits
  // on it never calls get().
  try {
    RunCapture();
  } catch (const std::exception& e) {
    // A procedure that ends here would leave a pin that never delivers again, holding its place
    // for every later client of its profile: give the stream up so the owner replaces the pin.
    TSSDK_LOG_TEXT(qvrlog::kError, e.what());
    GiveUp(JV_3D_BUFFER_FLAG_ERROR);
    ResetEvent(stopEvent_.get());
  }
}

// The capture loop. When several events are set, the wait reports the lowest index: pause before
// frame, frame before stop, stop before image failure. With frame and stop both set, the frame
// step runs first and the stop is seen by a later wait. The array order must therefore match the
// index enum.
void StreamPin::RunCapture() {
  const std::array<HANDLE, 4> events = {pauseEvent_.get(), frameEvent_.get(), stopEvent_.get(),
                                        imageFailedEvent_.get()};
  // The loop is the capture procedure's own: its lines name the procedure.
  const char* const where = pin_text::kVideoCaptureProc;
  int failedWaits = 0;

  // The stop step: give a frame in flight a last chance to arrive (and be dropped), then let go.
  auto stopStep = [&] {
    const DWORD last = WaitForMultipleObjects(static_cast<DWORD>(events.size()), events.data(),
                                              FALSE, kWaitTimeoutMs);
    if (last == WAIT_FAILED) {
      TSSDK_LOG_TEXT(qvrlog::kError,
                     kolva::win32::Win32Exception("WaitForMultipleObjects failed").what());
    } else {
      TSSDK_LOG(qvrlog::kDebug, "WaitForMultipleObjects Got %d: ", static_cast<int>(last));
    }
    std::lock_guard<std::mutex> guard(lock_);
    DropStreamLocked();
    TSSDK_LOG(qvrlog::kDebug, "reset m_streamWrapper");
    // Clears what is left over, so a procedure started by a later Resume does not act on signals
    // meant for this one.
    ResetEvent(stopEvent_.get());
    ResetEvent(frameEvent_.get());
    ResetEvent(pauseEvent_.get());
  };

  // The request step: false when the procedure ends.
  auto requestStep = [&] {
    std::shared_ptr<IStreamWrapper> stream;
    {
      std::lock_guard<std::mutex> guard(lock_);
      // The copy keeps the stream alive during the read, which runs without lock_ so that the flag
      // queries need not wait for the camera.
      stream = m_streamWrapper;
    }
    if (!stream) return false;
    if (stream->ReadStreamAsync()) return true;
    LogResumeSuspendFlags(Where(where, pin_text::kRequestRefused));
    {
      std::lock_guard<std::mutex> guard(lock_);
      if (m_suspended) {
        DropStreamLocked();
        m_resumed = false;
        return false;
      }
    }
    TSSDK_LOG(qvrlog::kWarn, "ReadStreamAsync failed.");
    SendFlag(JV_3D_BUFFER_FLAG_ERROR);
    // The loop goes on although no read is pending: the next wait then normally times out, counts
    // as failed and leads to another request.
    return true;
  };

  for (;;) {
    const DWORD result = WaitForMultipleObjects(static_cast<DWORD>(events.size()), events.data(),
                                                FALSE, kWaitTimeoutMs);
    switch (result) {
      case WAIT_TIMEOUT:
      case WAIT_FAILED: {
        if (result == WAIT_TIMEOUT) {
          TSSDK_LOG(qvrlog::kWarn, "WaitForMultipleObjects timed-out: %d", failedWaits);
        } else {
          TSSDK_LOG_TEXT(qvrlog::kError, kolva::win32::Win32Exception("").what());
        }
        LogResumeSuspendFlags(Where(where, pin_text::kNoFrameInTime));
        bool suspended;
        {
          std::lock_guard<std::mutex> guard(lock_);
          suspended = m_suspended;
        }
        // With a limit of N, the first N failed waits in a row each lead to a new request and the
        // next one gives up. A suspended pin gives up at the first.
        if (suspended || failedWaits >= kMaxFailedWaits) {
          GiveUp(JV_3D_BUFFER_FLAG_ERROR);
          ResetEvent(stopEvent_.get());
          return;
        }
        ++failedWaits;
        if (!requestStep()) return;
        break;
      }
      case WAIT_OBJECT_0 + kPauseIndex:
        // Reset before the stop step: still set, this event would satisfy the wait there at once
        // and leave the frame in flight no time.
        ResetEvent(pauseEvent_.get());
        TSSDK_LOG(qvrlog::kDebug, "Got Pause event");
        stopStep();
        return;
      case WAIT_OBJECT_0 + kStopIndex:
        ResetEvent(stopEvent_.get());
        TSSDK_LOG(qvrlog::kDebug, "Got stop event");
        stopStep();
        return;
      case WAIT_OBJECT_0 + kFrameIndex: {
        bool wasSuspended = false;
        {
          std::lock_guard<std::mutex> guard(lock_);
          if (m_suspended) {
            // Started at pause count 1 with no pause since, 1 > 1 is false and this frame ends the
            // suspension. After another Pause, 2 > 1 keeps the pin suspended.
            m_suspended = pauseCounter_ > pauseCounterAtStart_;
            wasSuspended = true;
          }
          // Must come before the next request: a reset after it could wipe out the signal of a
          // frame that arrives quickly, and the loop would wait until the timeout.
          ResetEvent(frameEvent_.get());
        }
        if (wasSuspended) LogResumeSuspendFlags(Where(where, pin_text::kFrameWhileSuspended));
        // Only failed waits in a row count, so a delivered frame starts the count again.
        failedWaits = 0;
        if (!requestStep()) return;
        break;
      }
      case WAIT_OBJECT_0 + kImageFailedIndex: {
        TSSDK_LOG(qvrlog::kWarn, "Got image failed event");
        ResetEvent(imageFailedEvent_.get());
        LogResumeSuspendFlags(Where(where, pin_text::kImageFailed));
        {
          std::lock_guard<std::mutex> guard(lock_);
          // No stop step here: the read has already failed, so there is no frame to wait for.
          DropStreamLocked();
          if (m_suspended) {
            m_resumed = false;
            return;
          }
        }
        // OnFrameFailure stores the flag before it sets the event, so the reason is already in
        // place when the procedure wakes.
        SendFlag(failureFlag_.load());
        if (eventsCallback_) eventsCallback_(StreamFailed, streamType_);
        return;
      }
      default:
        if (!requestStep()) return;
        break;
    }
  }
}

void StreamPin::OnNewFrame(IImageWrapper& image) {
  ScopeLog scope(newFrameScope_.c_str());
  // Signals on each way out, early returns and exceptions included. Without it the loop would not
  // ask for the next frame before its timeout. As it fires last, the next read is requested after
  // the client callback has returned.
  auto frameHandled = MakeScopeGuard([this] { SetEvent(frameEvent_.get()); });

  unsigned char* frame = image.QueryBuffer();
  // The reference taken here keeps the buffer object alive through the delivery, even if the pool
  // lets go of it meanwhile. A frame outside the pools is dropped.
  platform::ComPtr<CJvBufferQvr> buffer = frame ? poolSet_.FindBuffer(frame) : nullptr;
  if (!buffer) {
    TSSDK_LOG(qvrlog::kDebug, "null pointer");
    return;
  }
  void* data = nullptr;
  int bufId = 0, ctxId = 0, recordedLength = 0, size = 0;
  if (FAILED(buffer->GetBufferData(&data, &bufId, &ctxId, &recordedLength, &size))) {
    // The pool let go of its memory: nothing left to hand out.
    TSSDK_LOG(qvrlog::kDebug, "null pointer");
    return;
  }

  _JvSampleMetaData meta{};
  meta.bufId = bufId;
  meta.ctxId = ctxId;
  meta.dataOffset = image.QueryDataOffset();
  meta.streamTypeScope = static_cast<unsigned int>(image.QueryStreamTypes());
  // The pin's own planes table, lent to the clients for this delivery.
  PlaneTable::Planes planes(planes_, image.QueryImageInfos());
  if (FAILED(planes.status())) {
    throw kolva::win32::Win32Exception(Where(pin_text::kOnNewFrame, pin_text::kPlanesFailed),
                                       static_cast<uint32_t>(planes.status()));
  }
  // A shallow copy: the array still belongs to `planes`, which therefore has to outlive the
  // callback. Clients must not clear it.
  meta.planes = *planes.get();
  if (clientHandler_ && clientHandler_->bufferCallback) {
    clientHandler_->bufferCallback(static_cast<IJv3dBuffer*>(buffer.Get()), &meta);
  }
  buffer->Reserved();
}

// Stands in for OnNewFrame during a pause: nothing is delivered, but the signal lets the stop step
// finish without waiting for its timeout.
void StreamPin::OnDumpFrame(IImageWrapper&) {
  ScopeLog scope(dumpFrameScope_.c_str());
  SetEvent(frameEvent_.get());
}

void StreamPin::OnBufferPoolInit(int frameSize, int count) {
  ScopeLog scope(label_ + " " + pin_text::kOnBufferPoolInit);
  // A negative size or count would wrap to a huge unsigned one: refuse it as a failed start.
  HRESULT hr = E_INVALIDARG;
  if (frameSize >= 0 && count >= 0) {
    // The pool's buffer size includes the header, so it is added to the camera's frame size. The
    // pool is shared so that client processes can map it. The callback returns nothing, so a
    // failure is reported through the client's flag.
    hr = poolSet_.Initialize(static_cast<ULONG>(frameSize) + kBufferHeaderBytes,
                             static_cast<ULONG>(count), TRUE);
  }
  if (FAILED(hr)) {
    TSSDK_LOG(qvrlog::kError, "Failed to initialize buffer pool");
    SendFlag(JV_3D_BUFFER_FLAG_ERROR);
  }
}

// GetFreeBuffer returns the buffer already locked, and that lock passes to the camera along with
// the frame address; OnFreeBuffer releases it. On failure `*out` is left untouched.
void StreamPin::OnBufferNeeded(unsigned char** out) {
  ScopeLog scope(pin_text::kOnBufferNeeded);
  CJvBufferQvr* buffer = poolSet_.GetFreeBuffer();
  if (!buffer) {
    TSSDK_LOG(qvrlog::kDebug, "No free buffer found");
    return;
  }
  unsigned char* frame = buffer->HandToCamera();
  if (!frame) {
    // Detached between the claim and now: give the claim back rather than leak it.
    buffer->UnLock();
    TSSDK_LOG(qvrlog::kDebug, "No free buffer found");
    return;
  }
  if (out) *out = frame;
}

void StreamPin::OnFreeBuffer(unsigned char* frame) {
  ScopeLog scope(pin_text::kOnFreeBuffer);
  if (!frame) {
    TSSDK_LOG(qvrlog::kDebug, "null pointer");
    return;
  }
  // Gives back the camera's lock alone; a buffer that clients still lock stays out of the free
  // ones. The temporary reference keeps the object alive through UnLock, and an unknown address is
  // ignored.
  if (platform::ComPtr<CJvBufferQvr> buffer = poolSet_.FindBuffer(frame)) buffer->UnLock();
}

bool StreamPin::IsBufferHeld(unsigned char* frame) {
  // The camera side holds one lock on every buffer it was handed, until it gives it back.
  const platform::ComPtr<CJvBufferQvr> buffer = frame ? poolSet_.FindBuffer(frame) : nullptr;
  // A count of 1 is the camera's own lock, so the answer is false; 2 means somebody else holds the
  // buffer too. Null and unknown addresses count as not held.
  return buffer && buffer->LockCount() > 1;
}

void StreamPin::OnCameraMessage(_Jv3dBufferFlag flag) {
  ScopeLog scope(pin_text::kOnCameraMessage);
  // Other messages from the camera are not passed on to the client.
  if (flag == JV_3D_BUFFER_FLAG_CALIB_UPDATE) SendFlag(flag);
}

// Turns the camera's error code into the flag for the client. An invalidated device is recorded
// without waking the procedure; other codes set the event, which makes the loop drop the stream.
void StreamPin::OnFrameFailure(long hr) {
  ScopeLog scope(pin_text::kOnFrameFailure);
  TSSDK_LOG(qvrlog::kDebug, "OnFrameFailure 0x%x.", static_cast<unsigned>(hr));
  if (hr == kDeviceInvalidated) {
    failureFlag_.store(JV_3D_BUFFER_FLAG_DEVICE_LOST);
    return;
  }
  failureFlag_.store(hr == kFailedStartStreaming ? JV_3D_BUFFER_FLAG_DEVICE_BUSY
                                                 : JV_3D_BUFFER_FLAG_ERROR);
  SetEvent(imageFailedEvent_.get());
}

}  // namespace nox
