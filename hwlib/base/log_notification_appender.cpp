/*
 * Passes each event of the library logger on to the registered callbacks. An event reaches append,
 * which converts it into the fixed-size record, copies that record and calls every entry of a
 * snapshot of the registrations. The registration list has its own lock, held only while the list
 * is read or changed and never during a callback. The LogService functions at the end hang the
 * appender on the logger or take it off, recognising it by its class name.
 */
#include "hwlib/base/log_notification_appender.h"

#include <log4cxx/private/appenderskeleton_priv.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "hwlib/base/log_level.h"
#include "hwlib/base/log_service.h"

using namespace Zanto;

namespace log4cxx {
IMPLEMENT_LOG4CXX_OBJECT(RaiseLogNotificationAppender)

namespace {
// A count and not a flag, because a callback that logs enters append again on the same thread.
// When that inner delivery ends the count goes from 2 to 1, and the thread still counts as
// delivering.
thread_local int t_deliveries = 0;  // nesting depth of deliveries on this thread
}  // namespace

bool RaiseLogNotificationAppender::DeliveringOnThisThread() { return t_deliveries > 0; }
}  // namespace log4cxx

// The search and the insertion share one lock, so two threads adding the same pair cannot both
// succeed. The same callback with another context is a separate registration.
TZANTO_STATUS LogEventRegistrations::Add(LogEventCallback callback, void* context) {
  std::lock_guard<std::mutex> lock(m_lock);
  for (const Entry& e : m_entries) {
    if (e.callback == callback && e.context == context) return zantoAlreadyExist;
  }
  m_entries.push_back({callback, context});
  return zantoSuccess;
}

TZANTO_STATUS LogEventRegistrations::Remove(LogEventCallback callback, void* context) {
  std::lock_guard<std::mutex> lock(m_lock);
  for (auto it = m_entries.begin(); it != m_entries.end(); ++it) {
    if (it->callback == callback && it->context == context) {
      // Erasing invalidates the iterator, so the loop must end here. Add keeps pairs unique, so
      // there is no second match to look for.
      m_entries.erase(it);
      return zantoSuccess;
    }
  }
  return zantoObjectNotExist;
}

// Returns a copy so that callbacks run without m_lock. The mutex is not recursive, and a callback
// that calls Add or Remove while it was held would block itself.
std::vector<LogEventRegistrations::Entry> LogEventRegistrations::Snapshot() const {
  std::lock_guard<std::mutex> lock(m_lock);
  return m_entries;
}

bool LogEventRegistrations::Empty() const {
  std::lock_guard<std::mutex> lock(m_lock);
  return m_entries.empty();
}

TLogLevel LogEventLevel(const log4cxx::LevelPtr& level) {
  using log4cxx::Level;
  // An event without a level, like a log4cxx level outside the five (TRACE, for instance), is
  // reported as 1000.
  if (!level) return LogLevel_Off;
  if (level->equals(Level::getDebug())) return LogLevel_Debug;
  if (level->equals(Level::getInfo())) return LogLevel_Info;
  if (level->equals(Level::getWarn())) return LogLevel_Warning;
  if (level->equals(Level::getError())) return LogLevel_Error;
  if (level->equals(Level::getFatal())) return LogLevel_Fatal;
  return LogLevel_Off;
}

void CopyLogEventText(const char* text, size_t length, char* field, size_t size) {
  static constexpr char kEllipsis[] = "...";
  // The comparison is strict because the terminator needs a byte: a 256-byte field takes 255 bytes
  // of text whole.
  if (length < size) {
    std::memcpy(field, text, length);
    field[length] = '\0';
    return;
  }
  // sizeof(kEllipsis) is 4, as it includes the terminator. With a 256-byte field and 300 bytes of
  // text, 252 bytes are kept and the 4 bytes of "..." and its terminator fill the rest. The field
  // must hold at least 4 bytes, or this unsigned subtraction wraps.
  const size_t kept = size - sizeof(kEllipsis);
  std::memcpy(field, text, kept);
  std::memcpy(field + kept, kEllipsis, sizeof(kEllipsis));
}

namespace log4cxx {

void RaiseLogNotificationAppender::close() {
  std::lock_guard<std::recursive_mutex> lock(m_priv->mutex);
  m_priv->closed = true;
}

void RaiseLogNotificationAppender::append(const spi::LoggingEventPtr& event, helpers::Pool&) {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  TZANTOLogEventDetails& d = m_details;
  auto copy = [](const std::string& text, char* field, size_t size) {
    CopyLogEventText(text.data(), text.size(), field, size);
  };
  copy(event->getLoggerName(), d.loggerName, sizeof(d.loggerName));
  copy(event->getThreadName(), d.threadName, sizeof(d.threadName));
  copy(event->getClass().getName(), d.eventClass, sizeof(d.eventClass));
  const spi::LocationInfo& where = event->getLocationInformation();
  // The location may carry no file name, and strlen must not be given null.
  const char* file = where.getFileName() ? where.getFileName() : "";
  CopyLogEventText(file, std::strlen(file), d.fileName, sizeof(d.fileName));
  copy(where.getMethodName(), d.methodName, sizeof(d.methodName));
  copy(event->getRenderedMessage(), d.message, sizeof(d.message));
  d.timeStamp = static_cast<int64_t>(event->getTimeStamp());
  d.level = LogEventLevel(event->getLevel());
  d.lineNumber = where.getLineNumber();

  // Read once under m_mutex, the lock SetOwner takes, so another thread cannot detach the owner
  // until this delivery is over.
  LogEventRegistrations* owner = m_owner;
  if (!owner) return;
  // One copy for all callbacks: a callback that logs refills m_details for its own line.
  TZANTOLogEventDetails local = d;
  // Counting in a constructor and destructor brings the depth back down even when a callback
  // leaves by an exception.
  struct Delivering {
    Delivering() { ++t_deliveries; }
    ~Delivering() { --t_deliveries; }
  } delivering;
  for (const LogEventRegistrations::Entry& entry : owner->Snapshot()) {
    if (entry.callback) entry.callback(&local, entry.context);
  }
}

}  // namespace log4cxx

bool IsNotificationAppender(const log4cxx::AppenderPtr& appender) {
  if (!appender) return false;
  static const std::string kName = "RaiseLogNotificationAppender";
  const std::string name = appender->getClass().getName();
  // Only the end of the class name is compared, so a qualifying prefix does not matter. The size
  // test comes first because the subtraction would otherwise wrap for a shorter name.
  return name.size() >= kName.size() &&
         name.compare(name.size() - kName.size(), kName.size(), kName) == 0;
}

log4cxx::RaiseLogNotificationAppenderPtr LogService::FindNotificationAppender() const {
  for (const auto& appender : logger->getAllAppenders()) {
    if (IsNotificationAppender(appender)) {
      return log4cxx::cast<log4cxx::RaiseLogNotificationAppender>(appender);
    }
  }
  return nullptr;
}

// Repeating a call changes nothing: a second appender is never added while one is found, and
// disabling without one does nothing. A new appender has no owner yet, so it delivers to nobody
// until SetOwner is called.
TZANTO_STATUS LogService::EnableLogNotification(bool enable) {
  auto found = FindNotificationAppender();
  if (enable && !found) {
    auto appender = std::make_shared<log4cxx::RaiseLogNotificationAppender>();
    log4cxx::helpers::Pool pool;
    appender->activateOptions(pool);
    logger->addAppender(appender);
  } else if (!enable && found) {
    logger->removeAppender(found);
  }
  return zantoSuccess;
}
