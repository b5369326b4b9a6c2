// The projection's thermal loop (generation-1.0 cameras; both library generations compile it):
// its start with the calibration-time data, its thread, which corrects the depth intrinsics for the
// camera's temperature while depth streams and sends the camera the matching coefficients, and its
// end.
//
// Every correction is made and published under the projection's exclusive lock, fx, fy and px
// together, so a reader (serialization, queries, mappings) sees either the set before or the set
// after, never half of one.
#include <cstring>
#include <mutex>

#include "hwlib/streams/projection/thermal_traits.h"
#include "hwlib/streams/projection/projection.h"
#include "hwlib/streams/projection/thermal_host.h"
#include "platform/win32/windows.h"

using namespace Zanto;

namespace {

// Indices into m_thermalEvents. The order matters: when several events are set, the wait reports
// the lowest index, so exit wins over depth started.
enum { kExitEvent = 0, kDepthStartedEvent = 1, kFinishedEvent = 2 };

// The calibration-time temperatures: bytes 4 to 15 of the tester record.
TemperatureData TesterTemperatures(const TesterData& tester) {
  TemperatureData t{};
  std::memcpy(&t, tester.testerValues, sizeof(t));
  return t;
}

}  // namespace

// Holds m_thermalLock throughout, so a start and a stop cannot interleave. True tells that the
// calibration was loaded, also where no new thread is started.
bool Projection::StartThermalLoop() {
  std::lock_guard<std::mutex> start(m_thermalLock);
  IRThermalLoopParams params;
  CompositeZANTOHal* hal = nullptr;
  {
    // The lock covers only fetching the hardware layer; the camera read below runs without it, so
    // mappings go on meanwhile.
    std::shared_lock<std::shared_mutex> lock(m_lock);
    hal = m_halSource ? m_halSource() : nullptr;
  }
  if (!hal) return false;
  CalibrationDataWithVersion record{};
  TesterData tester{};
  if (hal->GetCalibrationData(record, tester) != zantoSuccess) return false;
  {
    // Load expects m_lock held exclusively. The block must end before InitializeThermalData, which
    // takes the same non-recursive lock and derives its terms from the parameters loaded here.
    std::unique_lock<std::shared_mutex> lock(m_lock);
    m_calibrationRecord = record;
    Load(record.params);
  }
  if (!thermal::ThermalCompensationApplies(record)) params.enabled = 0.0f;
  InitializeThermalData(TesterTemperatures(tester), params);

  if (zanto_generation::Thermal::kThermalLoopNeedsFlag && !m_thermal) return true;
  // A loop that is already running keeps its thread and uses the data stored above at its next
  // check.
  if (m_thermalThreadRunning) return true;
  if (m_thermalThread) {
    // A loop that ended by itself (its slot went): its thread has only its return left.
    WaitForSingleObject(m_thermalThread, INFINITE);
    // Closed only after the wait: the ending loop clears the running flag before it sets its
    // finished event, so it may still be using the event handles until its thread has returned.
    CloseHandle(m_thermalThread);
    m_thermalThread = nullptr;
    std::lock_guard<std::mutex> events(m_thermalEventsLock);
    for (auto& event : m_thermalEvents) {
      if (event) CloseHandle(event);
      event = nullptr;
    }
  }
  // Set before the thread exists, so a loop that ends at once can clear it without a late true
  // overwriting that.
  m_thermalThreadRunning = true;
  {
    std::lock_guard<std::mutex> events(m_thermalEventsLock);
    for (auto& event : m_thermalEvents) event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  }
  m_thermalThread = zanto_generation::Thermal::StartThermalThread(
      [](void* self) { static_cast<Projection*>(self)->ThermalLoop(); }, this);
  if (!m_thermalThread) m_thermalThreadRunning = false;
  return true;
}

// Asks the loop to exit and joins it. A check in progress is finished first, and it may take
// m_lock exclusively, so the caller must not hold that lock, nor be the loop's own thread. After a
// loop that ended by itself, the finished event is still set and the wait returns at once.
void Projection::StopThermalLoop() {
  std::lock_guard<std::mutex> stop(m_thermalLock);
  if (!m_thermalThread) return;
  void* events[3];
  {
    // The handles are copied so that the long waits below run without the events lock; otherwise
    // SignalDepthStarted would block until the loop had ended.
    std::lock_guard<std::mutex> lock(m_thermalEventsLock);
    std::memcpy(events, m_thermalEvents, sizeof(events));
  }
  SetEvent(events[kExitEvent]);
  WaitForSingleObject(events[kFinishedEvent], INFINITE);
  WaitForSingleObject(m_thermalThread, INFINITE);
  CloseHandle(m_thermalThread);
  m_thermalThread = nullptr;
  {
    std::lock_guard<std::mutex> lock(m_thermalEventsLock);
    // Cleared before the handles are closed: SignalDepthStarted sets its event under this lock, so
    // it finds either an open handle or null.
    for (auto& event : m_thermalEvents) event = nullptr;
  }
  for (void* event : events) CloseHandle(event);
  m_thermalThreadRunning = false;
}

// Does nothing while there are no events. A signal sent during a check stays set until the loop
// waits again, which causes one more check; several such signals merge into one.
void Projection::SignalDepthStarted() {
  std::lock_guard<std::mutex> lock(m_thermalEventsLock);
  if (m_thermalEvents[kDepthStartedEvent]) SetEvent(m_thermalEvents[kDepthStartedEvent]);
}

void Projection::InitializeThermalData(TemperatureData reference, IRThermalLoopParams params) {
  std::unique_lock<std::shared_mutex> lock(m_lock);
  ProjectionCalibration& c = *m_calibration;
  c.referenceTemperatures = reference;
  c.thermalParams = params;
  // The terms come from the parameters as loaded, not the corrected ones, so a load has to come
  // first.
  c.thermalTerms = thermal::DeriveTerms(params, c.loadedParams);
}

TZANTO_STATUS Projection::GetThermalData(TemperatureData& reference, IRThermalLoopParams& params) {
  std::shared_lock<std::shared_mutex> lock(m_lock);
  if (!m_calibration || !m_calibration->valid) return zantoNotInitialized;
  reference = m_calibration->referenceTemperatures;
  params = m_calibration->thermalParams;
  return zantoSuccess;
}

void Projection::ThermalLoop() {
  ZLOG_INFO("Thermal loop started. Going to sleep...");
  int waitMs = thermal::kFirstWaitMs;
  for (;;) {
    // A timeout leads to a check just as the depth-started event does. The finished event is in
    // the array too, but the loop sets it only when leaving.
    const DWORD woke =
        WaitForMultipleObjects(3, m_thermalEvents, FALSE, static_cast<DWORD>(waitMs));
    if (woke == WAIT_OBJECT_0 + kExitEvent) {
      ZLOG_INFO("Thermal loop exit event");
      SetEvent(m_thermalEvents[kFinishedEvent]);
      return;
    }
    if (woke == WAIT_OBJECT_0 + kDepthStartedEvent) ZLOG_INFO("Thermal loop Depth Stream started");
    ZLOG_DEBUG("Thermal Loop resumed after " << waitMs << " milliseconds.");
    if (!m_thermalHost || !m_thermalHost->AcquireSlot()) {
      ZLOG_ERROR("Thermal Loop; No object exist. Terminating"
                 << "\n");
      // The thread and event handles stay open here; the next start or stop waits for the thread
      // and closes them.
      m_thermalThreadRunning = false;
      SetEvent(m_thermalEvents[kFinishedEvent]);
      return;
    }
    if (!m_thermalHost->DepthMayStream()) {
      m_thermalHost->ReleaseSlot();
      ZLOG_DEBUG("Thermal Loop: Depth not streaming. No need for thermal update.");
      // waitMs is unchanged, so the next sleep is as long as the last unless depth starts.
      continue;
    }
    waitMs = ThermalCheck();
  }
}

// Entered with the slot acquired; every path releases it exactly once, here or in
// SendCoefficients.
int Projection::ThermalCheck() {
  CompositeZANTOHal* hal = m_thermalHost->Hal();
  TemperatureData now{};
  // A missing hardware layer is handled like a failed read: release the slot and try again after
  // the retry wait.
  const TZANTO_STATUS read = hal ? hal->ReadTemperatures(now) : zantoDeviceNotConnected;
  if (read != zantoSuccess) {
    m_thermalHost->ReleaseSlot();
    ZLOG_WARN("Thermal Loop: ReadTemperatures failed. sts=" << read);
    ZLOG_WARN("Observed failure of type " << read);
    return thermal::kRetryWaitMs;
  }
  ZLOG_DEBUG("Thermal Loop: Temperatures read is IR: " << now.irTemperature
                                                       << " MEMS : " << now.memsTemperature);
  thermal::Correction correction;
  {
    std::unique_lock<std::shared_mutex> lock(m_lock);
    ProjectionCalibration& c = *m_calibration;
    // The correction works on a copy, which is dropped when no update is needed.
    TCalibrationParameters next = c.currentParams;
    correction = thermal::Correct(c.thermalParams, c.thermalTerms, c.referenceTemperatures, now,
                                  c.loadedParams, c.lastAppliedDelta, next);
    if (correction.updateNeeded) c.currentParams = next;  // the whole set at once
  }
  const int clamped = thermal::ClampWait(correction.waitMs);
  if (!correction.updateNeeded) {
    m_thermalHost->ReleaseSlot();
    ZLOG_DEBUG("Thermal Loop: Coefficients Update NOT needed!!!!!");
    return clamped;
  }
  ZLOG_INFO("updateParamsAccordingToTemperature returned UpdateNeeded == TRUE."
            << "\n"
            << " TimeToSleep = " << clamped);
  return SendCoefficients(hal, clamped);
}

// Takes over the acquired slot and releases it on every path. The corrected parameters are already
// published and stay so whatever happens here. Returns the clamped wait when there is nothing to
// send or the first send succeeds, and the retry wait once the first send has failed, even if the
// second succeeds.
int Projection::SendCoefficients(CompositeZANTOHal* hal, int clampedWait) {
  TZANTOStreamProfile profile;
  if (m_thermalHost->GetDepthStreamProfile(profile) != zantoSuccess) {
    m_thermalHost->ReleaseSlot();
    return clampedWait;
  }
  int width = 0, height = 0;
  if (profile.depthResolution == Res_320x180) {
    width = 320;
    height = 180;
  } else if (ZantoTools::GetInstance()->GetResolutionDimensions(profile.depthResolution, width,
                                                                height) != zantoSuccess) {
    m_thermalHost->ReleaseSlot();
    return clampedWait;
  }
  bool rangeZ = false;
  switch (profile.depthFormat) {
    case DepthFormat_Z:
    case DepthFormat_ZI24:
      rangeZ = true;
      break;
    case DepthFormat_R:
    case DepthFormat_RI24:
      break;
    // Any other depth format ends the update without sending.
    default:
      m_thermalHost->ReleaseSlot();
      return clampedWait;
  }
  AsicCoefficiants coefficients{};
  {
    // Shared access is enough to read one consistent parameter set, and it ends before the slower
    // transfer to the camera.
    std::shared_lock<std::shared_mutex> lock(m_lock);
    thermal::ComputeAsicCoefficients(m_calibration->currentParams.p, rangeZ, width, height,
                                     coefficients);
  }
  TZANTO_STATUS status = hal->UpdateAsicCoeficiants(&coefficients, profile.depthResolution);
  if (status == zantoSuccess) {
    m_thermalHost->ReleaseSlot();
    ZLOG_INFO("Thermal Loop: Coefficients Update is needed. Update result is " << status);
    return clampedWait;
  }
  // The slot stays acquired through the pause, so the hardware layer is still held for the second
  // attempt.
  Sleep(thermal::kResendPauseMs);
  status = hal->UpdateAsicCoeficiants(&coefficients, profile.depthResolution);
  m_thermalHost->ReleaseSlot();
  if (status != zantoSuccess) ZLOG_WARN("Observed failure of type " << status);
  return thermal::kRetryWaitMs;
}
