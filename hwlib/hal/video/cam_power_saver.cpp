/*
 * Runs a release callback on a monitor thread once a camera part has stayed idle long enough, or
 * at once on request. Callers signal events, and the idle state is a local variable of the monitor
 * thread, so it needs no lock. ImmediateClose and Exit also wait for an answer event, which the
 * monitor sets when it has done its part.
 */
#include "hwlib/hal/video/cam_power_saver.h"

#include "hwlib/base/thread_start_helper.h"
#include "hwlib/hal/video/video_traits.h"
#include "platform/win32/windows.h"

using Video = zanto_generation::Video;

std::string ToString(TimerType type) {
  switch (type) {
    case DepthTimer:
      return "DepthTimer";
    case ColorTimer:
      return "ColorTimer";
  }
  return "(TimerType)" + std::to_string(static_cast<int>(type));
}

CamPowerSaver::CamPowerSaver(TimerType type, MediaFoundationHal* hal) : m_hal(hal), m_type(type) {
  m_release = [hal, type](bool immediate) {
    if (type == DepthTimer) {
      hal->CloseDepthMFObjects(immediate);
    } else {
      hal->CloseColorMFObjects(immediate);
    }
  };
  Begin(hal ? hal->GetCameraIndex() : 0);
}

CamPowerSaver::CamPowerSaver(TimerType type, int cameraIndex, std::function<void(bool)> release)
    : m_type(type), m_release(std::move(release)) {
  Begin(cameraIndex);
}

void CamPowerSaver::Begin(int cameraIndex) {
  for (auto& event : m_events) event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  const std::string name = Video::PowerSaverThreadName(m_type == ColorTimer, cameraIndex);
  void* thread = ThreadStartHelper::BeginNamed<CamPowerSaver*>(
      name, [](CamPowerSaver* saver) { saver->PowerMonitorThread(); }, this, nullptr);
  if (thread) {
    // Set only when the thread has started, so the waits in ImmediateClose and Exit have someone
    // to answer them. The handle can go at once, because the end of the thread is learned from
    // kExited.
    m_running = true;
    CloseHandle(thread);
  }
}

CamPowerSaver::~CamPowerSaver() {
  // The thread must be gone first, as it waits on the events closed below.
  Exit();
  for (auto& event : m_events) {
    if (event) CloseHandle(event);
    event = nullptr;
  }
}

void CamPowerSaver::StartTimer() { SetEvent(m_events[kStart]); }
void CamPowerSaver::CancelTimer() { SetEvent(m_events[kCancel]); }

void CamPowerSaver::ImmediateClose() {
  ZLOG_INFO(
      "CamPowerSaver::ImmediateClose() called with cam = " << Video::PowerSaverPartText(m_type));
  // Without a monitor thread nobody would answer; release on the caller's thread instead.
  if (!m_running) {
    Release(true);
    return;
  }
  SetEvent(m_events[kCloseNow]);
  WaitForSingleObject(m_events[kClosed], INFINITE);
}

void CamPowerSaver::Exit() {
  if (!m_running) return;
  SetEvent(m_events[kExit]);
  WaitForSingleObject(m_events[kExited], INFINITE);
  m_running = false;
}

void CamPowerSaver::Release(bool immediate) {
  if (m_release) m_release(immediate);
}

void CamPowerSaver::PowerMonitorThread() {
  bool timing = false;
  for (;;) {
    // Waits on the first four events only; kClosed and kExited are answers this thread gives.
    DWORD result = WaitForMultipleObjects(4, m_events, FALSE, timing ? kIdleMs : INFINITE);
    switch (result) {
      case WAIT_OBJECT_0 + kStart:
        timing = true;  // (re)starts the wait: the time counts from the latest close
        break;
      case WAIT_OBJECT_0 + kCancel:
        timing = false;
        break;
      case WAIT_TIMEOUT:
        ZLOG_INFO("PowerMonitorThread: moved to S2 duo to WAIT_TIMEOUT");
        Release(false);
        timing = false;
        break;
      case WAIT_OBJECT_0 + kCloseNow:
        if (timing) ZLOG_INFO("PowerMonitorThread: moved to S2 duo to ImmediateClose");
        // The release comes before the answer, since ImmediateClose promises its caller that it
        // has run.
        Release(true);
        SetEvent(m_events[kClosed]);
        timing = false;
        break;
      case WAIT_OBJECT_0 + kExit:
        // The thread's last use of the saver: once Exit sees this, the destructor goes on to close
        // the events.
        SetEvent(m_events[kExited]);
        return;
      default:
        // A failed wait would spin; the events live as long as the saver, so this is not expected.
        Sleep(10);
        break;
    }
  }
}
