// The firmware logs of the slots' cameras (collection on and off, the flash-log read) and the
// importer's log-event callbacks on the library log.
#include <thread>

#include "hwlib/base/log_notification_appender.h"
#include "hwlib/base/log_service.h"
#include "hwlib/api/device/manager.h"
#include "hwlib/api/fwlog/flash_logs_parser.h"

using namespace Zanto;

namespace {
// How long a registration waits for another thread that is bringing the appender in line.
constexpr uint64_t kLogSyncLimitMs = 2000;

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
  const TZANTO_STATUS status = m_LogEventCallbacks.Add(callback, context);
  SyncLogNotification();
  return status;
}

TZANTO_STATUS Manager::UnRegisterLogEventCallback(LogEventCallback callback, void* context) {
  const TZANTO_STATUS status = m_LogEventCallbacks.Remove(callback, context);
  if (status != zantoSuccess) return status;
  SyncLogNotification();
  return zantoSuccess;
}

bool Manager::TakeLogSync() {
  const uint64_t start = GetTickCount64();
  for (;;) {
    bool expected = false;
    if (m_logSyncBusy.compare_exchange_weak(expected, true)) return true;
    // The busy thread may be waiting for log4cxx's lock, which a delivering thread holds.
    if (log4cxx::RaiseLogNotificationAppender::DeliveringOnThisThread()) return false;
    // A delivering thread whose callback never returns would hold the busy thread for ever. No
    // line is logged here: it would wait for the same lock.
    if (GetTickCount64() - start >= kLogSyncLimitMs) return false;
    std::this_thread::yield();
  }
}

void Manager::SyncLogNotification() {
  const uint64_t mine = ++m_logSyncRequested;
  const bool delivering = log4cxx::RaiseLogNotificationAppender::DeliveringOnThisThread();
  // A change counts as applied only once a pass that read the list after it has brought the
  // appender in line. A delivering thread that finds the sync taken leaves its change to the
  // busy thread, which looks again for such changes each time it lets the sync go. Anywhere
  // else the caller returns with the appender in line with its change.
  uint64_t target = mine;
  bool leftPending = false;
  while (m_logSyncApplied.load() < target) {
    if (!TakeLogSync()) return;
    LogService& log = LogService::Instance();
    for (;;) {
      // Every change numbered up to here was made to the list before its number was taken.
      const uint64_t upTo = m_logSyncRequested.load();
      if (m_logSyncApplied.load() >= upTo) break;
      const bool attach = !m_LogEventCallbacks.Empty();
      auto appender = log.FindNotificationAppender();
      if (attach && !appender && delivering) {
        leftPending = true;
        break;
      }
      log.EnableLogNotification(attach);
      if (attach) {
        if (!appender) appender = log.FindNotificationAppender();
        if (appender) appender->SetOwner(&m_LogEventCallbacks);
      }
      m_logSyncApplied.store(upTo);
    }
    m_logSyncBusy.store(false);
    if (leftPending) {
      // A registering thread outside a delivery waits for its own change and takes the sync
      // next; a registration made from inside a callback has nobody waiting for it.
      if (m_MessagesThreadId)
        PostThreadMessageW(m_MessagesThreadId, kMessagesSyncLogNotification, 0, 0);
      return;
    }
    target = m_logSyncRequested.load();
  }
}

void Manager::DetachLogNotification() {
  const bool taken = TakeLogSync();
  LogService& log = LogService::Instance();
  auto appender = log.FindNotificationAppender();
  if (appender && appender->Owner() == &m_LogEventCallbacks) {
    appender->SetOwner(nullptr);
    log.EnableLogNotification(false);
  }
  if (taken) m_logSyncBusy.store(false);
}
