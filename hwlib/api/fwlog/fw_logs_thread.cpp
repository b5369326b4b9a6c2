/*
 * Polls a camera's firmware log on a background thread and writes the decoded lines to a log.
 * BeginLogThread stores the settings, prepares the log and starts the thread; StopLogThread
 * signals it and waits for its end. RequestLogs only keeps settings, which ResumeLogThread later
 * hands to BeginLogThread. The polling loop does not take m_lock, so a stop can hold the lock
 * while it waits for the thread.
 */
#include "hwlib/api/fwlog/fw_logs_thread.h"

#include <algorithm>

#include "hwlib/base/thread_start_helper.h"
#include "hwlib/hal/utility/composite_hal.h"
#include "platform/win32/windows.h"

using namespace Zanto;

namespace {
enum { kStopRequest = 0, kStarted = 1, kStopped = 2 };
}  // namespace

FWlogsThread::FWlogsThread(const FWLogsVersionManager* versions) : m_decoder(versions) {
  // Auto-reset and unsignalled at first: a wait that succeeds uses up the signal.
  for (auto& event : m_events) event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
}

FWlogsThread::~FWlogsThread() {
  // The stop comes first because the thread uses the events closed below.
  StopLogThread();
  CloseThreadHandle();
  for (auto& event : m_events) {
    if (event) CloseHandle(event);
    event = nullptr;
  }
}

TZANTO_STATUS FWlogsThread::BeginLogThread(TZANTOGeneration generation, const char16_t* folder,
                                           CompositeZANTOHal* hal, int intervalMs) {
  std::lock_guard<std::recursive_mutex> lock(m_lock);
  if (m_running) return zantoSuccess;
  // The thread reads these settings without the lock, so they are set before it starts.
  m_interval = intervalMs;
  m_hal = hal;
  m_running = true;
  m_generation = generation;
  TZANTO_STATUS status = m_fwLog.SetLogLevel(LogLevel_Info);
  if (status == zantoSuccess) status = m_fwLog.SetLogDirectory(folder);
  if (status != zantoSuccess) {
    // Nothing was started: a later enable starts afresh and a disable has nothing to wait for.
    m_running = false;
    ZLOG_RETURNING(status);
    return status;
  }
  CloseThreadHandle();
  // Clears signals left by an earlier run; a stale stop request would end the new thread at its
  // first wait.
  ResetEvent(m_events[kStopRequest]);
  ResetEvent(m_events[kStarted]);
  ResetEvent(m_events[kStopped]);
  const auto info =
      ThreadStartHelper::BeginNamed<FWlogsThread*>(kFwLogThreadName, &LogThreadProc, this);
  m_thread = info.handle;
  m_threadId = info.id;
  if (!m_thread) {
    m_running = false;
    ZLOG_RETURNING(zantoFailure);
    return zantoFailure;
  }
  WaitForSingleObject(m_events[kStarted], kFwLogHandshakeMs);
  return zantoSuccess;
}

void FWlogsThread::LogThreadProc(FWlogsThread* self) {
  SetEvent(self->m_events[kStarted]);
  // Only the stop request ends a wait: were the thread to wait on the started event as well, it
  // could take the signal its starter waits for, and the start would hang for its whole limit.
  for (;;) {
    // This wait is both the interval timer and the stop check: a timeout leads to a poll, a signal
    // ends the loop. The first poll comes after one interval; a negative interval counts as 0 and
    // polls without pause.
    const DWORD wait = WaitForSingleObject(self->m_events[kStopRequest],
                                           static_cast<DWORD>(std::max(self->m_interval, 0)));
    if (wait == WAIT_OBJECT_0 || wait == WAIT_FAILED) break;
    // The status is dropped, so a failed poll is simply followed by the next one.
    self->HandleFWlogs();
  }
  self->m_fwLog.StopLogging();
  SetEvent(self->m_events[kStopped]);
}

TZANTO_STATUS FWlogsThread::StopLogThread() {
  std::lock_guard<std::recursive_mutex> lock(m_lock);
  if (!m_running) return zantoSuccess;
  m_running = false;
  SetEvent(m_events[kStopRequest]);
  if (WaitForSingleObject(m_events[kStopped], kFwLogHandshakeMs) != WAIT_OBJECT_0) {
    return zantoFailure;
  }
  // The thread has only its return left.
  if (m_thread) WaitForSingleObject(m_thread, kFwLogHandshakeMs);
  CloseThreadHandle();
  m_fwLog.StopLogging();
  // A completed stop also forgets the request, so ResumeLogThread starts nothing until RequestLogs
  // is called again.
  m_requested = false;
  return zantoSuccess;
}

void FWlogsThread::CloseThreadHandle() {
  if (m_thread) CloseHandle(m_thread);
  m_thread = nullptr;
  m_threadId = 0;
}

void FWlogsThread::RequestLogs(int intervalMs, const char16_t* folder) {
  std::lock_guard<std::recursive_mutex> lock(m_lock);
  m_requested = true;
  // Null becomes empty text, since a string cannot be assigned from a null pointer.
  m_requestedFolder = folder ? folder : u"";
  m_requestedInterval = intervalMs;
}

TZANTO_STATUS FWlogsThread::ResumeLogThread(TZANTOGeneration generation, CompositeZANTOHal* hal) {
  std::lock_guard<std::recursive_mutex> lock(m_lock);
  if (!m_requested) return zantoSuccess;
  // BeginLogThread takes m_lock again, which works because the mutex is recursive. The request
  // stays set after the start.
  return BeginLogThread(generation, m_requestedFolder.c_str(), hal, m_requestedInterval);
}

TZANTO_STATUS FWlogsThread::HandleFWlogs() {
  if (!m_hal) return zantoFailure;
  FWlogsBinaryData block{};
  const TZANTO_STATUS status = m_hal->GetFWLog(block);
  if (status != zantoSuccess) return status;
  for (const std::string& line : m_decoder.Decode(m_generation, block)) {
    ZLOG_TO(m_fwLog.GetLogger(), ::log4cxx::Level::getInfo(), line);
  }
  return zantoSuccess;
}

bool FWlogsThread::IsRunning() {
  std::lock_guard<std::recursive_mutex> lock(m_lock);
  return m_running;
}

bool FWlogsThread::IsRequested() {
  std::lock_guard<std::recursive_mutex> lock(m_lock);
  return m_requested;
}
