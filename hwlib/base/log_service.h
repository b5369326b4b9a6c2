// The hardware library's own log: one named log4cxx logger ("ZANTO_DLL" for the process-wide
// service) with the library's level scale, its dated log file and the directory that file lives in.
//
// Log statements use the ZLOG_* macros below. Each takes the library logger, tests the level first
// and only then builds the message, passing the source file's bare name, the function's signature
// text and the line as the location. Enumerations with names (statuses, formats, properties) are
// written by name through their operator<<; wide texts go in through WideToUtf8.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include <log4cxx/appender.h>
#include <log4cxx/helpers/messagebuffer.h>
#include <log4cxx/layout.h>
#include <log4cxx/level.h>
#include <log4cxx/logger.h>
#include <log4cxx/spi/location/locationinfo.h>

#include "hwlib/base/log_level.h"
#include "hwlib/base/zanto_status.h"

namespace log4cxx {
class RaiseLogNotificationAppender;
}

namespace Zanto {

// The status name, for a log message under construction.
inline log4cxx::helpers::CharMessageBuffer& operator<<(log4cxx::helpers::CharMessageBuffer& buf,
                                                       TZANTO_STATUS status) {
  return buf << ToString(status);
}
inline log4cxx::helpers::CharMessageBuffer& operator<<(log4cxx::helpers::MessageBuffer& buf,
                                                       TZANTO_STATUS status) {
  return buf << ToString(status);
}

}  // namespace Zanto

// Fixed texts of the library log.
inline constexpr const char16_t* kLibraryLoggerName = u"ZANTO_DLL";
inline constexpr const char* kLogFileNamePattern = "%d{yyyy-MM-dd_HH_mm_ss_SSS}_Log.log";
inline constexpr const char* kLogLineLayout = "%d %-5p %C{2} [%t] (%F:%L, %M) - %m%n";
inline constexpr const char* kLog4cxxConfigFile = "Log4cxxConfig.xml";

// Wraps one named log4cxx logger. Services of one name share the logger and its appenders.
// SetLogLevel, StartLogging and StopLogging hold the service's recursive lock; SetLogDirectory and
// HasFileAppender take none, so one service's directory is not changed from two threads at once.
class LogService {
 public:
  // The process-wide service (logger "ZANTO_DLL"), made on first use. Its first call completes
  // before a second thread calls it.
  static LogService& Instance();
  // Destroys the process-wide service (teardown of the last API object); the next Instance() makes
  // a new one. log4cxx's logger and its appenders outlive it.
  static void DestroyInstance();

  explicit LogService(const std::u16string& loggerName);
  ~LogService();
  LogService(const LogService&) = delete;
  LogService& operator=(const LogService&) = delete;

  log4cxx::LoggerPtr GetLogger() const { return logger; }

  // Stores the level, applies it when active, and creates the dated file in the current directory
  // when the logger has no file appender yet. Always zantoSuccess.
  Zanto::TZANTO_STATUS SetLogLevel(Zanto::TLogLevel newLevel);
  Zanto::TZANTO_STATUS StartLogging();
  Zanto::TZANTO_STATUS StopLogging();

  // Creates the dated log file in the directory, or moves the existing one there.
  // zantoNullArgument for null; zantoWrongArgument when the joined path does not fit.
  Zanto::TZANTO_STATUS SetLogDirectory(const char16_t* directory);

  bool HasFileAppender() const;

  Zanto::TLogLevel GetLevel() const;
  bool IsActive() const;

  // Every appender of the root logger, then every appender of each logger log4cxx holds.
  static void ForEachAppender(const std::function<void(const log4cxx::AppenderPtr&)>& fn);

  // Attaches a log-event appender to this service's logger (true, when it has none) or detaches
  // the one it has (false). Always zantoSuccess.
  Zanto::TZANTO_STATUS EnableLogNotification(bool enable);
  // The first log-event appender of this service's own logger; null when there is none.
  std::shared_ptr<log4cxx::RaiseLogNotificationAppender> FindNotificationAppender() const;

  // The start-up block (revision, configuration, platform, level, file appenders), written through
  // the process-wide service's logger.
  static void LogDiagnosticBlock(LogService* service);

 private:
  std::u16string name;
  log4cxx::LoggerPtr logger;
  Zanto::TLogLevel level = Zanto::LogLevel_Info;
  bool active = false;
  mutable std::recursive_mutex mutex;  // guards level, active and level changes
};

// Helpers of the service.
bool IsFileAppender(const log4cxx::AppenderPtr& appender);
bool IsPatternLayout(const log4cxx::LayoutPtr& layout);
// True when the appender's log4cxx class name ends with "RaiseLogNotificationAppender".
bool IsNotificationAppender(const log4cxx::AppenderPtr& appender);
// Joins directory and file name with a separator where needed. Empty result when the joined path
// (with its terminator) would not fit the 1000-unit path buffer.
std::u16string CombinePath(const std::u16string& directory, const std::u16string& fileName);
inline constexpr size_t kCombinedPathUnits = 1000;
// Formats "now" with a log4cxx pattern (for the file name pattern: the dated file name).
std::string FormatLogFileName(const std::string& pattern);
// Creates the dated log file at `path` (a name ending in "_Log.log") for this process alone and
// returns its path. Another process that made a file of that name first (in the same millisecond)
// leaves it to that process: this one takes the first free name with "_2", "_3", ... before
// "_Log.log". Returns `path` unchanged when the file cannot be made at all (log4cxx reports that).
std::string ClaimLogFile(const std::string& path);
// Start-up step for a configured file appender: its file name is a date pattern.
void ApplyDatedFileName(const log4cxx::AppenderPtr& appender);

namespace zanto_log_detail {
constexpr const char* BareFileName(const char* path) {
  const char* name = path;
  for (const char* p = path; *p; ++p) {
    if (*p == '/' || *p == '\\') name = p + 1;
  }
  return name;
}
}  // namespace zanto_log_detail

#define ZANTO_LOG_LOCATION                                                                      \
  ::log4cxx::spi::LocationInfo(::zanto_log_detail::BareFileName(__FILE__),                      \
                               ::zanto_log_detail::BareFileName(__FILE__), __PRETTY_FUNCTION__, \
                               __LINE__)

// Writes `message` (a chain of << operands) at `levelPtr` to `loggerExpr`, building it only when
// the level is enabled.
#define ZLOG_TO(loggerExpr, levelPtr, message)                                  \
  do {                                                                          \
    ::log4cxx::LoggerPtr zlog_logger_ = (loggerExpr);                           \
    ::log4cxx::LevelPtr zlog_level_ = (levelPtr);                               \
    if (zlog_logger_ && zlog_logger_->isEnabledFor(zlog_level_)) {              \
      ::log4cxx::helpers::MessageBuffer zlog_buf_;                              \
      zlog_logger_->forcedLog(zlog_level_, zlog_buf_.str(zlog_buf_ << message), \
                              ZANTO_LOG_LOCATION);                              \
    }                                                                           \
  } while (0)

#define ZLOG_AT(levelPtr, message) ZLOG_TO(::LogService::Instance().GetLogger(), levelPtr, message)
#define ZLOG_DEBUG(message) ZLOG_AT(::log4cxx::Level::getDebug(), message)
#define ZLOG_INFO(message) ZLOG_AT(::log4cxx::Level::getInfo(), message)
#define ZLOG_WARN(message) ZLOG_AT(::log4cxx::Level::getWarn(), message)
#define ZLOG_ERROR(message) ZLOG_AT(::log4cxx::Level::getError(), message)
#define ZLOG_FATAL(message) ZLOG_AT(::log4cxx::Level::getFatal(), message)

// The failure line of every operation: WARN "Returning with status <name>".
#define ZLOG_RETURNING(status) ZLOG_WARN("Returning with status " << (status))

// Switches the log on for errors at least (a failure that must be seen even with the log off).
inline void SwitchLogOnForErrors() { LogService::Instance().SetLogLevel(Zanto::LogLevel_Error); }
