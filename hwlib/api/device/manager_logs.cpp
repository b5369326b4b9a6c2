// The firmware logs of the slots' cameras (collection on and off, the flash-log read) and the
// importer's log-event callbacks on the library log.
#include "hwlib/api/base/log_service.h"
#include "hwlib/api/device/manager.h"
#include "hwlib/api/fwlog/flash_logs_parser.h"

using namespace Zanto;

namespace {
TZANTOGeneration GenerationOf(const TZANTODeviceDetails& details) {
  return details.Generation == Generation_1_5 ? Generation_1_5 : Generation_1_0;
}
}  // namespace

TZANTO_STATUS Manager::EnableFWLogs(int index, int intervalMs, const char16_t* folder) {
  CameraObject* slot = GetCamera(index);
  if (!slot) {
    ZLOG_WARN("Enable-FW-Logs was called for a camera that is no longer present!");
    return zantoCameraNotFound;
  }
  TZANTODeviceDetails details;
  if (!CopyDetails(index, details)) {
    slot->m_fwLogs.RequestLogs(intervalMs, folder);
    return zantoSuccess;
  }
  return slot->m_fwLogs.BeginLogThread(GenerationOf(details), folder, slot->m_hal.get(),
                                       intervalMs);
}

TZANTO_STATUS Manager::DisableFWLogs(int index) {
  CameraObject* slot = GetCamera(index);
  if (!slot) {
    ZLOG_WARN("Disable-FW-Logs was called for a camera that is no longer present!");
    return zantoCameraNotFound;
  }
  return slot->m_fwLogs.StopLogThread();
}

TZANTO_STATUS Manager::GetFlashLogs(int index, const char16_t* folder) {
  CameraObject* slot = GetCamera(index);
  if (!slot) {
    ZLOG_WARN("Get-Flash-Logs was called for a camera that is no longer present!");
    return zantoCameraNotFound;
  }
  TZANTODeviceDetails details;
  if (!CopyDetails(index, details)) {
    ZLOG_ERROR("Cannot read Flash Logs from device without Camera Details!");
    return zantoFailure;
  }
  // The read uses the slot's hardware layer: the slot is held as an API user meanwhile.
  if (!AcquireCamera(index)) return zantoCameraNotFound;
  FlashLogsParser parser(&m_FWLogsVersionManager, GetCameraHal(index));
  const TZANTO_STATUS status = parser.ParseLogsFromFw(GenerationOf(details), folder);
  ReleaseCamera(index);
  return status;
}

TZANTO_STATUS Manager::RegisterLogEventCallback(LogEventCallback callback, void* context) {
  std::lock_guard<std::mutex> lock(m_logCallbacksLock);
  LogService& log = LogService::Instance();
  log.EnableLogNotification(true);
  if (auto appender = log.FindNotificationAppender()) appender->SetOwner(&m_LogEventCallbacks);
  return m_LogEventCallbacks.Add(callback, context);
}

TZANTO_STATUS Manager::UnRegisterLogEventCallback(LogEventCallback callback, void* context) {
  std::lock_guard<std::mutex> lock(m_logCallbacksLock);
  const TZANTO_STATUS status = m_LogEventCallbacks.Remove(callback, context);
  if (status != zantoSuccess) return status;
  if (m_LogEventCallbacks.Empty()) LogService::Instance().EnableLogNotification(false);
  return zantoSuccess;
}

void Manager::DetachLogNotification() {
  std::lock_guard<std::mutex> lock(m_logCallbacksLock);
  LogService& log = LogService::Instance();
  auto appender = log.FindNotificationAppender();
  if (!appender || appender->Owner() != &m_LogEventCallbacks) return;
  appender->SetOwner(nullptr);
  log.EnableLogNotification(false);
}
