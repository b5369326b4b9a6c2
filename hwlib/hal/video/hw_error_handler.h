// HWErrorHandler: one per camera part (depth and colour). Its "Error_Events" thread waits for the
// extension unit's error event, reads the firmware's last-error number, maps it to a firmware
// error state and its hardware-error category, and raises event 5 (depth) or 6 (colour) through
// the device manager's event callbacks, which it reaches through the camera slot's context. Owned
// by the Media Foundation HAL; the context outlives it.
#pragma once

#include <map>

#include "hwlib/base/hal_types.h"
#include "hwlib/base/zanto_status.h"
#include "hwlib/hal/video/fw_error_types.h"

class CameraContext;
class MediaFoundationHal;

namespace Zanto {
// Hardware-error categories carried by events 5 and 6; 0 is not reported, 99 has no entry.
enum HWErrorTypes : int32_t {
  HWError_None = 0,
  HWError_1 = 1,
  HWError_2 = 2,
  HWError_3 = 3,
  HWError_4 = 4,
  HWError_5 = 5,
  HWError_Uncategorized = 99,
};
}  // namespace Zanto

class HWErrorHandler {
 public:
  HWErrorHandler(TCamType cameraType, MediaFoundationHal* hal, int cameraIndex,
                 CameraContext* camera);
  virtual ~HWErrorHandler();
  HWErrorHandler(const HWErrorHandler&) = delete;
  HWErrorHandler& operator=(const HWErrorHandler&) = delete;

  void InitErrorCategories();
  // Creates the events and starts the thread; returns once it waits (or at once when it could not
  // be started).
  void Start();
  // Ends the thread (only when started) and closes the events.
  void Stop();

  virtual void ReportError(FWErrorType state);
  void HandleErrorEvent();
  Zanto::HWErrorTypes CategorizeFWError(FWErrorType state);

  // The event the extension unit signals; null before Start.
  void* errorEvent() const { return m_events[kError]; }
  TCamType cameraType() const { return m_cameraType; }

 private:
  enum { kError = 0, kStop, kStopped, kStarted, kEventCount };
  void ErrorEventsThreadProc();

  void* m_events[kEventCount] = {};  // auto-reset
  std::map<FWErrorType, Zanto::HWErrorTypes> m_categories;
  MediaFoundationHal* m_hal;  // borrowed
  int m_cameraIndex;
  CameraContext* m_camera;  // borrowed; may be null (then no error is reported)
  TCamType m_cameraType;
  unsigned long m_threadId = 0;
  void* m_thread = nullptr;
};
