/*
 * Runs the library's log on top of log4cxx: it creates the process-wide service, reads the
 * configuration, and manages the level and the log files. Instance does the start-up in a fixed
 * order: configure, expand the date patterns in the file names, then log a block describing the
 * result. SetLogLevel stores the level, applies it only while logging is active, and makes sure
 * the library logger has a file appender. StartLogging and StopLogging build on it, which is why
 * the service's mutex is recursive. SetLogDirectory either moves the files of existing appenders
 * or creates the first one.
 */
#include "hwlib/base/log_service.h"

#include <log4cxx/fileappender.h>
#include <log4cxx/helpers/pool.h>
#include <log4cxx/logmanager.h>
#include <log4cxx/patternlayout.h>
#include <log4cxx/rolling/filerenameaction.h>
#include <log4cxx/spi/loggingevent.h>
#include <log4cxx/xml/domconfigurator.h>

#include "hwlib/base/text_conversion.h"
#include "hwlib/base/zanto_records.h"
#include "platform/com/objbase.h"
#include "platform/win32/paths.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>

using Zanto::TLogLevel;
using Zanto::TZANTO_STATUS;

namespace {

LogService* g_instance = nullptr;

// The size test guards the subtraction, which would wrap for a text shorter than the tail.
bool EndsWith(const std::string& text, const std::string& tail) {
  return text.size() >= tail.size() &&
         text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// The log4cxx level of a library level; null for a value outside the scale.
log4cxx::LevelPtr ToLog4cxxLevel(TLogLevel level) {
  // A number outside the scale passes every case and gives null, which SetLogLevel takes as "leave
  // the logger's level alone".
  switch (level) {
    case Zanto::LogLevel_Debug:
      return log4cxx::Level::getDebug();
    case Zanto::LogLevel_Info:
      return log4cxx::Level::getInfo();
    case Zanto::LogLevel_Warning:
      return log4cxx::Level::getWarn();
    case Zanto::LogLevel_Error:
      return log4cxx::Level::getError();
    case Zanto::LogLevel_Fatal:
      return log4cxx::Level::getFatal();
    case Zanto::LogLevel_Off:
      return log4cxx::Level::getOff();
  }
  return nullptr;
}

// Accepts both separators, as paths may come in Windows or POSIX form: "a/b\c.log" gives "c.log".
// A path without a separator is returned whole.
std::string FileNameOf(const std::string& path) {
  const size_t cut = path.find_last_of("/\\");
  return cut == std::string::npos ? path : path.substr(cut + 1);
}

// Moves the appender's file to `target` (empty files too, replacing a file of that name) and
// reopens the appender there, appending. When the rename fails the appender simply opens target.
void MoveAppenderFile(const log4cxx::FileAppenderPtr& appender, const std::string& target) {
  log4cxx::helpers::Pool pool;
  const std::string current = appender->getFile();
  if (current != target) {
    log4cxx::rolling::FileRenameAction rename(log4cxx::File(current), log4cxx::File(target), true);
    rename.execute(pool);
  }
  // setFile only records the name; activateOptions is what closes the old file and opens the new
  // one, so it must come last.
  appender->setFile(target);
  appender->activateOptions(pool);
}

}  // namespace

bool IsFileAppender(const log4cxx::AppenderPtr& appender) {
  // Matching the end of the name also accepts derived kinds such as RollingFileAppender. A null
  // appender is simply not a file appender.
  return appender && EndsWith(appender->getClass().getName(), "FileAppender");
}

bool IsPatternLayout(const log4cxx::LayoutPtr& layout) {
  return layout && EndsWith(layout->getClass().getName(), "PatternLayout");
}

std::u16string CombinePath(const std::u16string& directory, const std::u16string& fileName) {
  std::u16string path = directory;
  // A separator goes in only between two non-empty parts and only when the directory lacks one:
  // "C:\logs" and "a.log" give "C:\logs\a.log", while an empty directory gives just "a.log".
  if (!path.empty() && path.back() != u'\\' && path.back() != u'/' && !fileName.empty()) {
    path += u'\\';
  }
  path += fileName;
  // The limit includes the terminator, hence the + 1. A path that is too long comes back empty,
  // which SetLogDirectory reports as zantoWrongArgument.
  if (path.size() + 1 > kCombinedPathUnits) return std::u16string();
  return path;
}

// Lets log4cxx's own pattern layout expand the date fields, by formatting a throwaway event
// created now. The event's logger name and message are empty, so the result comes from the pattern
// and the current time.
std::string FormatLogFileName(const std::string& pattern) {
  log4cxx::PatternLayout layout(pattern);
  log4cxx::helpers::Pool pool;
  layout.activateOptions(pool);
  log4cxx::spi::LoggingEventPtr event = std::make_shared<log4cxx::spi::LoggingEvent>(
      std::string(), log4cxx::Level::getError(), std::string(),
      log4cxx::spi::LocationInfo::getLocationUnavailable());
  std::string out;
  layout.format(out, event, pool);
  return out;
}

// Picks a name no other process holds by creating the file itself. Later tries put a number before
// the "_Log.log" tail: "x_Log.log" is followed by "x_2_Log.log", up to "x_100_Log.log". A path
// without that tail gets the number at its end. If no name can be claimed, the original path is
// returned.
std::string ClaimLogFile(const std::string& path) {
  static constexpr std::string_view kTail = "_Log.log";
  constexpr int kMostTries = 100;
  const bool dated = EndsWith(path, std::string(kTail));
  const std::string stem = dated ? path.substr(0, path.size() - kTail.size()) : path;
  for (int n = 1; n <= kMostTries; ++n) {
    const std::string candidate =
        n == 1 ? path : stem + "_" + std::to_string(n) + std::string(dated ? kTail : "");
    // O_CREAT with O_EXCL makes the existence check and the creation one atomic step, so of two
    // processes trying the same name only one succeeds. The descriptor is not kept; the file's
    // existence is the claim.
    const int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd >= 0) {
      ::close(fd);
      return candidate;
    }
    // Only a name already taken is worth another try; an error such as a missing folder would hit
    // every candidate alike.
    if (errno != EEXIST) break;
  }
  return path;
}

void ApplyDatedFileName(const log4cxx::AppenderPtr& appender) {
  if (!IsFileAppender(appender)) return;
  auto file = log4cxx::cast<log4cxx::FileAppender>(appender);
  if (!file) return;
  const std::string current = file->getFile();
  const size_t cut = current.find_last_of("/\\");
  // Keeps the trailing separator, so the folder's length is also where the name starts: for
  // "logs/name" the folder is "logs/" and the name begins at index 5.
  const std::string dir = cut == std::string::npos ? std::string() : current.substr(0, cut + 1);
  // Only the name part is a date pattern; the folder is taken as it stands.
  MoveAppenderFile(file, dir + FormatLogFileName(current.substr(dir.size())));
}

LogService& LogService::Instance() {
  if (!g_instance) {
    // The pointer must be set before anything below logs, because LogDiagnosticBlock calls
    // Instance again and would otherwise start a second creation.
    g_instance = new LogService(kLibraryLoggerName);
    const HRESULT hr = CoInitialize(nullptr);
    ZLOG_INFO("CoInitialize was called and returned " << hr);
    log4cxx::xml::DOMConfigurator::configure(kLog4cxxConfigFile);
    // Needs the appenders that the configuration has just created, and must precede the diagnostic
    // block so that the block shows the final file names.
    ForEachAppender(ApplyDatedFileName);
    LogDiagnosticBlock(g_instance);
  }
  return *g_instance;
}

// References obtained from Instance are invalid after this. A later Instance call creates a new
// service and runs the whole start-up again.
void LogService::DestroyInstance() {
  delete g_instance;
  g_instance = nullptr;
}

// log4cxx keeps one logger per name, so a second service with the same name works on the same
// logger and its appenders.
LogService::LogService(const std::u16string& loggerName)
    : name(loggerName), logger(log4cxx::Logger::getLogger(WideToUtf8(loggerName))) {}

LogService::~LogService() = default;

TZANTO_STATUS LogService::SetLogLevel(TLogLevel newLevel) {
  std::lock_guard<std::recursive_mutex> lock(mutex);
  level = newLevel;
  // While logging is stopped the level is only remembered; StartLogging applies it.
  if (active) {
    if (auto mapped = ToLog4cxxLevel(newLevel)) logger->setLevel(mapped);
  }
  // Done even while logging is inactive. The empty directory makes the default file name stand
  // alone as the path.
  if (!HasFileAppender()) SetLogDirectory(u"");
  return Zanto::zantoSuccess;
}

TZANTO_STATUS LogService::StartLogging() {
  std::lock_guard<std::recursive_mutex> lock(mutex);
  // Must be set before SetLogLevel, which reaches the logger only while the service is active.
  active = true;
  return SetLogLevel(level);
}

TZANTO_STATUS LogService::StopLogging() {
  std::lock_guard<std::recursive_mutex> lock(mutex);
  // Comes before active is cleared, since afterwards Off would no longer reach the logger. Off is
  // also the stored level from here on.
  SetLogLevel(Zanto::LogLevel_Off);
  active = false;
  return Zanto::zantoSuccess;
}

TZANTO_STATUS LogService::SetLogDirectory(const char16_t* directory) {
  if (!directory) return Zanto::zantoNullArgument;
  const std::u16string dir(directory);

  if (HasFileAppender()) {
    // All targets are worked out before the first file moves, so a path that is too long for one
    // appender is refused with every file still in place.
    std::vector<std::pair<log4cxx::FileAppenderPtr, std::string>> moves;
    for (const auto& appender : logger->getAllAppenders()) {
      if (!IsFileAppender(appender)) continue;
      auto file = log4cxx::cast<log4cxx::FileAppender>(appender);
      if (!file) continue;
      const std::u16string target = CombinePath(dir, Utf8ToWide(FileNameOf(file->getFile())));
      if (target.empty()) return Zanto::zantoWrongArgument;
      moves.emplace_back(file, platform::TranslatePath(target));
    }
    for (const auto& [file, target] : moves) MoveAppenderFile(file, target);
    return Zanto::zantoSuccess;
  }

  const std::u16string path = CombinePath(dir, Utf8ToWide(FormatLogFileName(kLogFileNamePattern)));
  if (path.empty()) return Zanto::zantoWrongArgument;
  auto layout = std::make_shared<log4cxx::PatternLayout>(kLogLineLayout);
  // Two processes starting in one millisecond get two files, not one file with both logs mixed.
  const std::string claimed = ClaimLogFile(platform::TranslatePath(path));
  // ClaimLogFile can return a name that already exists, and appending keeps what that file holds.
  auto appender = std::make_shared<log4cxx::FileAppender>(layout, claimed,
                                                          /*append=*/true, /*bufferedIO=*/false,
                                                          /*bufferSize=*/8 * 1024);
  appender->setImmediateFlush(true);
  logger->addAppender(appender);
  return Zanto::zantoSuccess;
}

// Looks only at appenders attached to the library logger itself; a file appender on the root
// logger does not count.
bool LogService::HasFileAppender() const {
  for (const auto& appender : logger->getAllAppenders()) {
    if (IsFileAppender(appender)) return true;
  }
  return false;
}

TLogLevel LogService::GetLevel() const {
  std::lock_guard<std::recursive_mutex> lock(mutex);
  return level;
}

bool LogService::IsActive() const {
  std::lock_guard<std::recursive_mutex> lock(mutex);
  return active;
}

void LogService::ForEachAppender(const std::function<void(const log4cxx::AppenderPtr&)>& fn) {
  // The root logger is visited separately because getCurrentLoggers leaves it out. An appender
  // attached to several loggers is passed to fn once for each, so fn must tolerate repeats.
  for (const auto& appender : log4cxx::Logger::getRootLogger()->getAllAppenders()) fn(appender);
  for (const auto& logger : log4cxx::LogManager::getCurrentLoggers()) {
    for (const auto& appender : logger->getAllAppenders()) fn(appender);
  }
}

void LogService::LogDiagnosticBlock(LogService* service) {
  (void)service;  // the block always goes through the process-wide logger
  const Zanto::DLLRevisionInfo& rev = Zanto::kLibraryRevision;
  ZLOG_INFO("DLL Revision: " << rev.major << "." << rev.minor << "." << rev.build << "."
                             << rev.revision);
  ZLOG_INFO("Configuration: "
            << "Release");
  ZLOG_INFO("Platform: "
            << "Win32");
  // This is the level set on the logger itself. It is null when the logger merely inherits one,
  // which is logged as "Not-Set".
  const log4cxx::LevelPtr& own = Instance().GetLogger()->getLevel();
  if (own) {
    ZLOG_INFO("Level: " << own->toString());
  } else {
    ZLOG_INFO("Level: Not-Set");
  }
  ForEachAppender([](const log4cxx::AppenderPtr& appender) {
    // The entry prints both a file name and a conversion pattern, so appenders lacking either are
    // passed over.
    if (!IsFileAppender(appender) || !IsPatternLayout(appender->getLayout())) return;
    auto file = log4cxx::cast<log4cxx::FileAppender>(appender);
    auto layout = log4cxx::cast<log4cxx::PatternLayout>(appender->getLayout());
    if (!file || !layout) return;
    ZLOG_INFO("FileAppender " << appender->getName() << " = ");
    ZLOG_INFO("{ ");
    ZLOG_INFO("\tFile = \"" << file->getFile() << "\",");
    ZLOG_INFO("\tConversionPattern = \"" << layout->getConversionPattern() << "\"");
    ZLOG_INFO("};");
  });
  ZLOG_INFO("-----------------------------------");
}
