// Delivery of the library's log lines to the importer's log-event callbacks: the registration list
// (owned by the device manager) and the log4cxx appender that fills one TZANTOLogEventDetails per
// event and calls every registration with it.
//
// The appender hangs on the library logger "ZANTO_DLL" while registrations exist
// (LogService::EnableLogNotification). It delivers on the thread that logged, with log4cxx's
// appender lock and its own recursive lock held, so two events are never delivered at once and a
// callback that logs is called again for its own line. A callback may remove its own or another
// registration: each event goes to the registrations listed when its delivery began.
#pragma once

#include <log4cxx/appenderskeleton.h>
#include <log4cxx/spi/loggingevent.h>

#include <atomic>
#include <mutex>
#include <vector>

#include "hwlib/base/log_event_details.h"
#include "hwlib/base/log_level.h"
#include "hwlib/base/zanto_status.h"

// The (callback, context) pairs in registration order, without duplicates. Any thread.
class LogEventRegistrations {
 public:
  struct Entry {
    Zanto::LogEventCallback callback = nullptr;
    void* context = nullptr;
  };

  // zantoAlreadyExist for a listed pair.
  Zanto::TZANTO_STATUS Add(Zanto::LogEventCallback callback, void* context);
  // zantoObjectNotExist for a pair not listed.
  Zanto::TZANTO_STATUS Remove(Zanto::LogEventCallback callback, void* context);
  std::vector<Entry> Snapshot() const;
  bool Empty() const;

 private:
  mutable std::mutex m_lock;  // guards m_entries
  std::vector<Entry> m_entries;
};

namespace log4cxx {

class RaiseLogNotificationAppender : public AppenderSkeleton {
 public:
  DECLARE_LOG4CXX_OBJECT(RaiseLogNotificationAppender)
  BEGIN_LOG4CXX_CAST_MAP()
  LOG4CXX_CAST_ENTRY(RaiseLogNotificationAppender)
  LOG4CXX_CAST_ENTRY_CHAIN(AppenderSkeleton)
  END_LOG4CXX_CAST_MAP()

  RaiseLogNotificationAppender() = default;

  // Whose registrations receive the events; null (the start): nobody.
  // Waits for a delivery under way on another thread, so a detached owner is never used again.
  void SetOwner(LogEventRegistrations* owner) {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    m_owner = owner;
  }
  LogEventRegistrations* Owner() const { return m_owner; }

  // True on a thread that is inside a delivery (a callback is running on it), where log4cxx's
  // appender-list lock is held: such a thread must never wait for another that needs that lock.
  static bool DeliveringOnThisThread();

  void close() override;
  bool requiresLayout() const override { return true; }
  void activateOptions(helpers::Pool&) override {}

 protected:
  void append(const spi::LoggingEventPtr& event, helpers::Pool& pool) override;

 private:
  std::atomic<LogEventRegistrations*> m_owner{nullptr};
  Zanto::TZANTOLogEventDetails m_details{};
  std::recursive_mutex m_mutex;  // held while an event is converted and delivered
};

using RaiseLogNotificationAppenderPtr = std::shared_ptr<RaiseLogNotificationAppender>;

}  // namespace log4cxx

// The TLogLevel of a log4cxx level: the five of the scale, 1000 for any other.
Zanto::TLogLevel LogEventLevel(const log4cxx::LevelPtr& level);
// Copies text into a field of `size` bytes: whole with its terminator when it fits, else its first
// size - 4 bytes, "..." and the terminator.
void CopyLogEventText(const char* text, size_t length, char* field, size_t size);
