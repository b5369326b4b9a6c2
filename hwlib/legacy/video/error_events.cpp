/*
 * Waits on a thread of its own for a camera part's error event, reads the firmware error number
 * and turns it into an event raised through the media context. The constructor creates the events
 * and waits for the thread to start; Stop asks it to quit, waits for it and only then closes the
 * handles. For each error the thread acquires the camera, reads the number under the camera lock,
 * and reports it after unlocking. Numbers of category 0 are logged but raise nothing.
 */
#include "hwlib/legacy/video/error_events.h"

#include "hwlib/legacy/base/bounded_format.h"
#include "hwlib/legacy/base/log_service.h"
#include "hwlib/legacy/base/named_thread.h"
#include "hwlib/legacy/video/extension_unit.h"
#include "hwlib/legacy/video/media_context.h"
#include "hwlib/legacy/video/media_foundation_hal.h"

namespace {

constexpr const char* kThreadName = "Zanto Error_Events";
// Firmware error number -> category, numbers 0 to 13; any other number is category 0.
constexpr int kCategories[] = {0, 0, 0, 0, 1, 2, 3, 3, 4, 4, 4, 4, 5, 3};

}  // namespace

ErrorEventsHandler::ErrorEventsHandler(int part, MediaFoundationHal* hal, int cameraIndex,
                                       MediaContext* context)
    : m_hal(hal), m_cameraIndex(cameraIndex), m_context(context), m_part(part) {
  for (int n = 0; n < static_cast<int>(std::size(kCategories)); ++n)
    m_categories[n] = kCategories[n];
  for (HANDLE& event : m_events) event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  m_thread = StartNamedThread(&ErrorEventsHandler::ThreadEntry, this, kThreadName, &m_threadId);
  // Without a thread nobody would set the started event, so the wait is skipped and running()
  // stays false.
  if (m_thread) WaitForSingleObject(m_events[kStarted], INFINITE);
}

ErrorEventsHandler::~ErrorEventsHandler() { Stop(); }

void ErrorEventsHandler::Stop() {
  // A second call finds no thread and null events, so the destructor may follow an explicit Stop.
  // The handler's own thread must not call this, as it would wait for itself.
  if (m_thread) {
    SetEvent(m_events[kQuit]);
    // The thread sets ended on every way out, also when it ended by itself before.
    WaitForSingleObject(m_events[kEnded], INFINITE);
    WaitForSingleObject(m_thread, INFINITE);
    CloseHandle(m_thread);
    m_thread = nullptr;
  }
  for (HANDLE& event : m_events) {
    if (event) CloseHandle(event);
    event = nullptr;
  }
  m_categories.clear();
}

DWORD WINAPI ErrorEventsHandler::ThreadEntry(LPVOID self) {
  static_cast<ErrorEventsHandler*>(self)->ErrorEventsHandleThread();
  return 0;
}

void ErrorEventsHandler::ErrorEventsHandleThread() {
  SetEvent(m_events[kStarted]);
  // The error event comes first because the wait reports the lowest signalled index: an error
  // pending together with a quit is handled before the thread ends.
  const HANDLE waited[] = {m_events[kError], m_events[kQuit]};
  for (;;) {
    const DWORD which = WaitForMultipleObjects(2, waited, FALSE, INFINITE);
    if (which != WAIT_OBJECT_0 && which != WAIT_OBJECT_0 + 1) break;
    // Taken for a quit as well; each path below gives the camera back with ReleaseCamera.
    if (!m_context || !m_context->AcquireCamera()) {
      ZantoLog(LogLevel_Debug, "ErrorEventsHandleThread; No object exist. Terminating\n");
      break;
    }
    if (which == WAIT_OBJECT_0 + 1) {
      m_context->ReleaseCamera();
      break;
    }
    if (m_part == kDepthPart) {
      HandleDepthErrorEvent();
    } else {
      HandleColorErrorEvent();
    }
    m_context->ReleaseCamera();
  }
  SetEvent(m_events[kEnded]);
}

void ErrorEventsHandler::HandleDepthErrorEvent() {
  if (!m_context || !m_context->LockCameraWhenPartFree(CamType_Depth)) return;
  float value = 0;
  const TZANTO_STATUS status = m_hal->QueryProperty(kDepthFirmwareErrorProperty, value);
  // Unlocked before reporting, so that the camera lock taken here is not held while the event is
  // raised.
  m_context->UnlockCamera();
  if (status == zantoSuccess) ReportDepthHWError(static_cast<int>(value));
}

void ErrorEventsHandler::HandleColorErrorEvent() {
  if (!m_context || !m_context->LockCameraWhenPartFree(CamType_Color)) return;
  float value = 0;
  const TZANTO_STATUS status = m_hal->QueryProperty(kColorFirmwareErrorProperty, value);
  m_context->UnlockCamera();
  if (status == zantoSuccess) ReportColorHWError(static_cast<int>(value));
}

int ErrorEventsHandler::Category(int errorNumber) const {
  if (errorNumber < 1) return 0;
  auto it = m_categories.find(errorNumber);
  return it == m_categories.end() ? 0 : it->second;
}

void ErrorEventsHandler::ReportDepthHWError(int errorNumber) {
  ZantoLog(LogLevel_Debug, FormatBounded("Depth HW error - %d", errorNumber));
  Report(DepthCameraHWError, errorNumber);
}

void ErrorEventsHandler::ReportColorHWError(int errorNumber) {
  ZantoLog(LogLevel_Debug, FormatBounded("Color HW error - %d", errorNumber));
  Report(ColorCameraHWError, errorNumber);
}

void ErrorEventsHandler::Report(int eventType, int errorNumber) {
  if (!m_context) return;
  TZANTOEventDetails event{};
  event.EventType = static_cast<TZANTOEventType>(eventType);
  m_context->GetDeviceDetails(event.DeviceDetails);
  event.Context = nullptr;
  event.Reserved1 = 0;
  event.Reserved2 = -1;
  event.HWErrorCategory = Category(errorNumber);
  // Error number 12 has category 5 and is raised; number 3 has category 0 and stops here, as does
  // 14, which is not in the table.
  if (event.HWErrorCategory != 0) m_context->RaiseEvent(event);
}
