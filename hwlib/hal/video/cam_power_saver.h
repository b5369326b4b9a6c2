// Idle power saver of one camera part: after the part is closed and flushed it waits 3000 ms and
// then releases the part's media objects, unless the part is opened again first. One monitor
// thread per saver; the owning Media Foundation layer drives it through events.
//
// Start, Cancel and ImmediateClose may be called from any thread; ImmediateClose blocks until the
// release has run on the monitor thread. The saver must not outlive its owner.
#pragma once

#include <functional>
#include <string>

class MediaFoundationHal;

enum TimerType : int {
  DepthTimer = 0,
  ColorTimer = 1,
};

std::string ToString(TimerType type);

class CamPowerSaver {
 public:
  static constexpr unsigned kIdleMs = 3000;

  // Releases through the owner's CloseDepthMFObjects (DepthTimer) or CloseColorMFObjects.
  CamPowerSaver(TimerType type, MediaFoundationHal* hal);
  // Releases through `release` (its argument: immediate); the thread is named for `cameraIndex`.
  CamPowerSaver(TimerType type, int cameraIndex, std::function<void(bool immediate)> release);
  // Ends the monitor thread (exit event, waits for its answer) and closes the events.
  ~CamPowerSaver();
  CamPowerSaver(const CamPowerSaver&) = delete;
  CamPowerSaver& operator=(const CamPowerSaver&) = delete;

  void StartTimer();   // the part was closed: release it after the idle time
  void CancelTimer();  // the part was opened again
  // Releases the part now; returns once the release has run.
  void ImmediateClose();
  // Ends the monitor thread without releasing anything; later calls do nothing.
  void Exit();

  TimerType type() const { return m_type; }

 private:
  enum Event { kStart = 0, kCancel, kCloseNow, kExit, kClosed, kExited, kEventCount };

  void Begin(int cameraIndex);
  void PowerMonitorThread();
  void Release(bool immediate);

  void* m_events[kEventCount] = {};     // auto-reset, created non-signalled
  MediaFoundationHal* m_hal = nullptr;  // not owned
  TimerType m_type;
  std::function<void(bool)> m_release;
  bool m_running = false;
};
