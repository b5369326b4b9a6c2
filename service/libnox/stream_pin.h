// One open camera stream of a capture device (colour 1, depth and infrared 6, or the three
// synchronised 7) and the thread that pumps its frames from the camera into the pin's frame pools
// and out to every client of the stream through its client handler.
//
// The stream-pin manager owns its pins by value (constructed in place in its map), serialises
// construction, Pause, Resume, Resumed and destruction with its own lock, and may call
// SetPowerState without that lock. Clients join and leave a pin through the manager's client
// handler, not through the pin.
//
// Threads: the manager's caller; the capture procedure (a thread of its own); the camera
// library's threads, which reach the pin only through the seven camera callbacks. The callbacks
// never take the pin's lock: they talk to the capture procedure through four manual-reset events
// and the failure flag.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>

#include "core/qvr_capture.h"
#include "core/qvr_power_state.h"
#include "idl/JvServiceQvr.h"
#include "service/common/camera_wrapper_interface.h"
#include "service/common/client_request.h"
#include "service/libnox/event_holder.h"
#include "service/libnox/frame_buffer_pool.h"
#include "service/libnox/plane_table.h"
#include "service/common/image_wrapper.h"
#include "service/common/profile.h"
#include "service/common/stream_wrapper.h"

namespace nox {

class StreamPinBase {
 public:
  virtual void SetPowerState(QVRPowerState::State state) = 0;
  virtual ~StreamPinBase() = default;
};

class StreamPin : public StreamPinBase {
 public:
  // The notice to the owner.
  enum Events : int32_t {
    StreamFailed = 0,  // the stream is gone (not while suspended): remove the pin and its clients
  };
  using EventsCallback = std::function<void(Events, QVRCapture::StreamType)>;

  // Frames wait at most this long for the next event before a wait counts as silent.
  static constexpr uint32_t kWaitTimeoutMs = 2000;
  // Consecutive silent or failed waits the capture procedure survives; the next one gives up.
  static constexpr int kMaxFailedWaits = 10;
  // Pool buffer size = camera frame size + this header.
  static constexpr int kBufferHeaderBytes = 2112;

  // Opens the stream. Throws CameraException "Failed to ReadStreamAsync" or the binding's
  // CameraStatusException only when not suspended (suspended, the pin waits for Resumed without
  // a stream); any other exception of the binding always; Win32Exception "CreateEvent failed".
  StreamPin(const std::shared_ptr<ICameraWrapper>& cameraWrapper, QVRCapture::StreamType streamType,
            const ProfileSet& profileSet, const std::shared_ptr<StreamClientHandler>& clientHandler,
            const EventsCallback& eventsCallback, bool suspended);
  // Stops the capture procedure and closes the camera stream before the frame memory goes.
  ~StreamPin() override;
  StreamPin(const StreamPin&) = delete;
  StreamPin& operator=(const StreamPin&) = delete;

  // Passes the state to the open stream and records it; without a stream nothing is recorded.
  void SetPowerState(QVRPowerState::State state) override;

  // Opens the camera stream with `state` and starts the capture procedure. Only while no capture
  // procedure runs (construction, Resume with m_resumed false).
  void StartStream(QVRPowerState::State state);

  // Suspend: drops frames from now on and waits for the capture procedure to end (it releases
  // the stream). Without a stream it changes nothing.
  void Pause();
  // Restarts the stream with the recorded power state unless it is already started.
  void Resume();
  // The system is awake again: clears the suspended flag, then Resume unless started.
  void Resumed();

  void LogResumeSuspendFlags(const std::string& where);

  // The pin's facts, for its owner and for tests; each takes the lock.
  QVRCapture::StreamType StreamType() const { return streamType_; }
  const ProfileSet& Profiles() const { return profileSet_; }
  bool IsResumed();
  bool IsSuspended();
  bool HasStream();
  QVRPowerState::State PowerState();

 protected:
  virtual void VideoCaptureProc();
  virtual void OnNewFrame(IImageWrapper& image);
  virtual void OnBufferPoolInit(int frameSize, int count);
  virtual void OnBufferNeeded(unsigned char** buffer);
  virtual void OnFreeBuffer(unsigned char* buffer);
  // True while a client holds the buffer of this frame address besides the camera side.
  virtual bool IsBufferHeld(unsigned char* buffer);
  virtual void OnDumpFrame(IImageWrapper& image);
  virtual void OnCameraMessage(_Jv3dBufferFlag flag);
  virtual void OnFrameFailure(long hr);

 private:
  StreamCallbacks MakeCallbacks();
  // LogResumeSuspendFlags with the lock already held.
  void LogFlagsLocked(const std::string& where);
  // The capture loop proper; VideoCaptureProc wraps it with the exception handling.
  void RunCapture();
  // Releases and drops the stream under the lock (held by the caller).
  void DropStreamLocked();
  // Ends the capture procedure on a stream that is gone; false while suspended (no notice).
  void GiveUp(_Jv3dBufferFlag flag);
  void SendFlag(_Jv3dBufferFlag flag);

  std::mutex lock_;
  CJvBufferPoolQvrEx poolSet_;
  PlaneTable planes_;  // the planes VARIANT of the frames, made once
  std::shared_ptr<StreamClientHandler> clientHandler_;
  std::shared_ptr<ICameraWrapper> cameraWrapper_;
  QVRCapture::StreamType streamType_;
  std::string label_;
  // The per-frame scope names, made once: a frame pays no string building.
  std::string newFrameScope_;
  std::string dumpFrameScope_;
  std::future<void> captureFuture_;
  EventHolder frameEvent_;
  EventHolder pauseEvent_;
  EventHolder stopEvent_;
  EventHolder imageFailedEvent_;
  ProfileSet profileSet_;
  std::shared_ptr<IStreamWrapper> m_streamWrapper;
  std::atomic<_Jv3dBufferFlag> failureFlag_{JV_3D_BUFFER_FLAG_OK};
  QVRPowerState::State powerState_ = QVRPowerState::STATE_C0;
  EventsCallback eventsCallback_;
  bool m_resumed = false;
  bool m_suspended = false;
  uint64_t pauseCounter_ = 0;
  uint64_t pauseCounterAtStart_ = 0;
};

}  // namespace nox
