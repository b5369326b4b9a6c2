/*
 * Waits on a thread of its own for the firmware's error event and turns it into a notification of
 * the camera's callbacks. On a signal the thread reads the last-error number through the HAL, has
 * the camera context map it to a state, looks up the category and notifies. InitErrorCategories
 * must run before Start, because the thread reads the category map without a lock. Stop, also
 * called by the destructor, ends the thread before the events are closed.
 */
#include "hwlib/hal/video/hw_error_handler.h"

#include "hwlib/base/camera_context.h"
#include "hwlib/base/log_service.h"
#include "hwlib/base/thread_start_helper.h"
#include "hwlib/hal/video/extension_units.h"
#include "hwlib/hal/video/media_foundation_hal.h"
#include "platform/win32/windows.h"

using namespace Zanto;

HWErrorHandler::HWErrorHandler(TCamType cameraType, MediaFoundationHal* hal, int cameraIndex,
                               CameraContext* camera)
    : m_hal(hal), m_cameraIndex(cameraIndex), m_camera(camera), m_cameraType(cameraType) {}

HWErrorHandler::~HWErrorHandler() { Stop(); }

void HWErrorHandler::InitErrorCategories() {
  // States paired with HWError_None are known but not reported. FW_COUNT_ERROR has no row, so the
  // fallback state of HandleErrorEvent becomes HWError_Uncategorized and is reported.
  static const std::pair<FWErrorType, HWErrorTypes> table[] = {
      {FW_ACTIVE, HWError_None},
      {FW_MSAFE_S1_ERR, HWError_None},
      {FW_I2C_SAFE_ERR, HWError_None},
      {FW_FLASH_SAFE_ERR, HWError_None},
      {FW_I2C_CFG_ERR, HWError_1},
      {FW_I2C_EV_ERR, HWError_2},
      {FW_HUMIDITY_ERR, HWError_3},
      {FW_MSAFE_S0_ERR, HWError_4},
      {FW_LD_ERR, HWError_4},
      {FW_PI_ERR, HWError_4},
      {FW_PJCLK_ERR, HWError_4},
      {FW_OAC_ERR, HWError_3},
      {FW_MORVELA_TEMPERATURE_ERR, HWError_3},
      {FW_CONTINUE_SAFE_ERROR, HWError_5},
      {FW_PELLOR_HUNG, HWError_None},
      {FW_PELLOR_CONTINUES_HUNG, HWError_2},
      {FW_PJ_EYESAFETY_CHKRHARD, HWError_1},
      {FW_MIPI_PCAM_ERR, HWError_1},
      {FW_MIPI_TCAM_ERR, HWError_1},
  };
  m_categories.clear();
  for (const auto& [state, category] : table) m_categories[state] = category;
}

void HWErrorHandler::Start() {
  // The stop event doubles as the mark of a started handler; a second Start does nothing.
  if (m_events[kStop]) return;
  for (auto& event : m_events) event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  for (auto& event : m_events) {
    if (!event) {
      ZLOG_ERROR("HWErrorHandler could not create its events");
      Stop();
      return;
    }
  }
  uint32_t id = 0;
  m_thread = ThreadStartHelper::BeginNamed<HWErrorHandler*>(
      "Error_Events", [](HWErrorHandler* handler) { handler->ErrorEventsThreadProc(); }, this, &id);
  m_threadId = id;
  if (!m_thread) {
    // Nothing would answer the stop event: close the events now.
    for (auto& event : m_events) {
      CloseHandle(event);
      event = nullptr;
    }
    return;
  }
  WaitForSingleObject(m_events[kStarted], INFINITE);
}

void HWErrorHandler::Stop() {
  // Reached when the handler was never started, and also from Start when creating the stop event
  // failed while other events may already exist.
  if (!m_events[kStop]) {
    for (auto& event : m_events) {
      if (event) CloseHandle(event);
      event = nullptr;
    }
    return;
  }
  if (m_thread) {
    SetEvent(m_events[kStop]);
    WaitForSingleObject(m_events[kStopped], INFINITE);
    // kStopped is set by the thread's last statement; waiting for the thread itself makes sure it
    // is gone before the events are closed.
    WaitForSingleObject(m_thread, INFINITE);
    CloseHandle(m_thread);
    m_thread = nullptr;
  }
  for (auto& event : m_events) {
    if (event) CloseHandle(event);
    event = nullptr;
  }
}

void HWErrorHandler::ErrorEventsThreadProc() {
  SetEvent(m_events[kStarted]);
  // The order counts: when both are signalled the wait returns the lower index, so a pending error
  // is handled before the stop request.
  HANDLE waits[2] = {m_events[kError], m_events[kStop]};
  for (;;) {
    DWORD result = WaitForMultipleObjects(2, waits, FALSE, INFINITE);
    if (result == WAIT_OBJECT_0) {
      HandleErrorEvent();
    } else if (result == WAIT_OBJECT_0 + 1) {
      break;
    } else if (result == WAIT_FAILED) {
      // Keeps a wait that fails again and again from using up a processor.
      Sleep(10);
    }
  }
  SetEvent(m_events[kStopped]);
}

void HWErrorHandler::HandleErrorEvent() {
  Property property;
  if (m_cameraType == CamType_Depth) {
    property = ZANTO_PROPERTY_DEPTH_FW_LAST_ERROR;
  } else if (m_cameraType == CamType_Color) {
    property = ZANTO_PROPERTY_COLOR_FW_LAST_ERROR;
  } else {
    ZLOG_ERROR("HW Error has encountered invalid camera type: " << ToString(m_cameraType));
    return;
  }
  CameraContext* camera = m_camera;
  if (!camera) return;
  camera->WaitUntilNotInUse(m_cameraType);
  // WaitUntilNotInUse returned holding the camera mutex; it is released on every way out.
  std::unique_lock<std::recursive_mutex> held(camera->GetCameraMutex(), std::adopt_lock);
  // Stays in place when the number cannot be read, so an error is reported even then.
  FWErrorType state = FW_COUNT_ERROR;
  float number = 0;
  TZANTO_STATUS status = m_hal ? m_hal->QueryProperty(property, number) : zantoFailure;
  if (status != zantoSuccess) {
    ZLOG_ERROR(
        "Could not retrive last error from FW after reciving an interupt, assuming generic FW "
        "error! sts="
        << status);
  } else {
    status = camera->GetFWErrorType(number, state);
    if (status != zantoSuccess) {
      ZLOG_ERROR("Could not match FWErrorType to recieved HW Error Code "
                 << number << ", assuming generic FW error! sts=" << static_cast<int>(status));
      state = FW_COUNT_ERROR;
    }
  }
  // Given back before the callbacks run, so that a slow callback does not keep the camera mutex
  // taken from here.
  held.unlock();
  ReportError(state);
}

HWErrorTypes HWErrorHandler::CategorizeFWError(FWErrorType state) {
  auto it = m_categories.find(state);
  if (it != m_categories.end()) return it->second;
  ZLOG_WARN("Recieved uncategorized FW Error " << ToString(state) << "!");
  return HWError_Uncategorized;
}

void HWErrorHandler::ReportError(FWErrorType state) {
  const HWErrorTypes category = CategorizeFWError(state);
  if (category == HWError_None) return;
  ZLOG_INFO("Recieved HW Error: " << ToString(state));
  TZANTOEventType type;
  if (m_cameraType == CamType_Depth) {
    type = DepthCameraHWError;
  } else if (m_cameraType == CamType_Color) {
    type = ColorCameraHWError;
  } else {
    ZLOG_ERROR("HW Error has encountered invalid camera type: " << ToString(m_cameraType));
    return;
  }
  if (!m_camera) return;
  TZANTOEventDetails details;
  TZANTODeviceDetails record;
  // The notification goes out even when the slot has no details; DeviceDetails then keeps its
  // initial content.
  if (m_camera->GetDeviceDetails(record)) details.DeviceDetails = record;
  details.HWErrorCategory = category;
  details.EventType = type;
  details.Reserved1 = 0;
  details.Reserved2 = -1;
  // The details live on this stack frame, so the pointer is good only until this function returns.
  m_camera->NotifyAllCallbacks(&details);
}
