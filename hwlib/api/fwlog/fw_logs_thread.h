// FWlogsThread: the collector of one camera's firmware RAM log. While on, its thread
// "Zanto_FWlogThread" reads the log through the camera's hardware layer every interval, decodes the
// records and writes one INFO line per record to the "FwLogDir" logger, whose one dated file lies
// in the folder given last (the logger is shared by every collector and flash-log reader).
//
// Start, stop, request and resume come from importer threads and the device manager's threads and
// are serialised by m_lock; the thread itself touches only the hardware layer, the decoder and the
// log. The owner (the camera slot) stops the collector before its hardware layer goes.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

#include "hwlib/base/log_service.h"
#include "hwlib/base/zanto_records.h"
#include "hwlib/base/zanto_status.h"
#include "hwlib/api/fwlog/fw_log_decoder.h"

class CompositeZANTOHal;

inline constexpr const char16_t* kFwLogLoggerName = u"FwLogDir";
inline constexpr const char* kFwLogThreadName = "Zanto_FWlogThread";
// The start and stop hand-shakes wait this long at most.
inline constexpr uint32_t kFwLogHandshakeMs = 5000;

class FWlogsThread {
 public:
  explicit FWlogsThread(const FWLogsVersionManager* versions);
  ~FWlogsThread();
  FWlogsThread(const FWlogsThread&) = delete;
  FWlogsThread& operator=(const FWlogsThread&) = delete;

  // Starts collection now; while it runs a second start changes nothing (zantoSuccess).
  Zanto::TZANTO_STATUS BeginLogThread(Zanto::TZANTOGeneration generation, const char16_t* folder,
                                      CompositeZANTOHal* hal, int intervalMs);
  // zantoFailure when the thread did not confirm its end within 5000 ms.
  Zanto::TZANTO_STATUS StopLogThread();
  // Remembers a request for a camera that is not known yet.
  void RequestLogs(int intervalMs, const char16_t* folder);
  // Starts a remembered request.
  Zanto::TZANTO_STATUS ResumeLogThread(Zanto::TZANTOGeneration generation, CompositeZANTOHal* hal);
  // One poll of the firmware's log (the thread's work).
  Zanto::TZANTO_STATUS HandleFWlogs();

  // The tables of the manager that places the slot; before the collector starts.
  void BindTables(const FWLogsVersionManager* versions) { m_decoder.BindTables(versions); }

  bool IsRunning();
  bool IsRequested();

 private:
  static void LogThreadProc(FWlogsThread* self);
  void CloseThreadHandle();

  void* m_events[3] = {nullptr, nullptr, nullptr};  // 0 stop request, 1 started, 2 stopped
  int m_interval = 0;
  CompositeZANTOHal* m_hal = nullptr;  // borrowed
  FWLogsDecoder m_decoder;
  LogService m_fwLog{kFwLogLoggerName};
  void* m_thread = nullptr;
  uint32_t m_threadId = 0;
  std::recursive_mutex m_lock;  // guards everything below and the start and stop above
  Zanto::TZANTOGeneration m_generation = Zanto::Generation_1_0;
  bool m_requested = false;
  std::u16string m_requestedFolder;
  int m_requestedInterval = 0;
  bool m_running = false;
};
