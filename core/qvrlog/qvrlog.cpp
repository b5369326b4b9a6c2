// Stand-in of the SDK logging module: a QVRLoggingService over log4cxx, configured from a
// log4j-style properties file. The tracing collector's appender class, which log4cxx does not
// have, becomes a file appender writing to "<system root>/logs/qvrlog.log".
//
// Test builds define QVRLOG_BROKEN as one of the steps a loader checks, to break it:
//   1 wrong SUID in both records; 2 SUID wrong by name, right by ordinal; 3 no instance created;
//   4 the instance does not give the logging interface; 5 never configured; 6 the create
//   function throws.
// QVRLOG_TRACE_LIFECYCLE prints "qvrlog: Release" and "qvrlog: unload" to stderr.
#include <log4cxx/helpers/properties.h>
#include <log4cxx/level.h>
#include <log4cxx/logger.h>
#include <log4cxx/logmanager.h>
#include <log4cxx/propertyconfigurator.h>
#include <log4cxx/spi/location/locationinfo.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>

#include "core/qvr_logging_service.h"
#include "core/qvr_session_service.h"
#include "platform/win32/modules.h"
#include "platform/win32/paths.h"
#include "platform/win32/strings.h"

#ifndef QVRLOG_BROKEN
#define QVRLOG_BROKEN 0
#endif

namespace {

using log4cxx::LevelPtr;
using log4cxx::LogString;

constexpr char kCollectorAppender[] = "org.apache.log4j.QTRAppender";

LogString Decode(const std::string& text) { return LogString(text); }

std::string Trim(const std::string& text) {
  const size_t begin = text.find_first_not_of(" \t\r\n");
  if (begin == std::string::npos) return {};
  const size_t end = text.find_last_not_of(" \t\r\n");
  return text.substr(begin, end - begin + 1);
}

// The level object for a message level: the standard levels by value; anything below TRACE is
// VERBOSE, anything between two standard levels the lower one.
const LevelPtr& LevelFor(int level) {
  static const LevelPtr verbose = std::make_shared<log4cxx::Level>(2500, Decode("VERBOSE"), 7);
  static const LevelPtr fatal = log4cxx::Level::getFatal(), error = log4cxx::Level::getError(),
                        warn = log4cxx::Level::getWarn(), info = log4cxx::Level::getInfo(),
                        debug = log4cxx::Level::getDebug(), trace = log4cxx::Level::getTrace();
  if (level >= qvrlog::kFatal) return fatal;
  if (level >= qvrlog::kError) return error;
  if (level >= qvrlog::kWarn) return warn;
  if (level >= qvrlog::kInfo) return info;
  if (level >= qvrlog::kDebug) return debug;
  if (level >= qvrlog::kTrace) return trace;
  return verbose;
}

class Logger : public QVRBaseImpl<QVRLoggingService> {
 public:
  Logger() : logger_(log4cxx::Logger::getRootLogger()) { current_ = logger_.get(); }
  ~Logger() override = default;

#if QVRLOG_BROKEN == 4
  QVRBase* QueryInstance(int) override { return nullptr; }
#endif
#ifdef QVRLOG_TRACE_LIFECYCLE
  // The path, the watch delay and the file's bytes (CR and LF shown as \r and \n).
  static void TraceConfigure(const char16_t* path, int watchDelay) {
    std::ifstream in(platform::TranslatePath(std::u16string_view(path)), std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    std::string shown;
    for (char c : bytes.str()) shown += c == '\r' ? "\\r" : c == '\n' ? "\\n" : std::string(1, c);
    std::fprintf(stderr, "qvrlog: Configure delay=%d path=%s\nqvrlog: file=%s\n", watchDelay,
                 platform::Utf16ToUtf8(path).c_str(), shown.c_str());
  }
  void Release() override {
    std::fputs("qvrlog: Release\n", stderr);
    QVRBaseImpl<QVRLoggingService>::Release();
  }
#endif

  int SetLoggerName(const char16_t* name) override {
    if (!name) return -1;
    std::lock_guard<std::mutex> lock(mutex_);
    logger_ = log4cxx::Logger::getLogger(Decode(platform::Utf16ToUtf8(name)));
    current_.store(logger_.get(), std::memory_order_release);
    return 0;
  }

  int Configure(int sourceKind, const char16_t* path, [[maybe_unused]] int watchDelay) override {
    if (sourceKind != CONFIG_FILE || !path) return -1;
#ifdef QVRLOG_TRACE_LIFECYCLE
    TraceConfigure(path, watchDelay);
#endif
    std::ifstream in(platform::TranslatePath(std::u16string_view(path)), std::ios::binary);
    if (!in) return -1;
    log4cxx::helpers::Properties properties;
    std::set<std::string> collectorAppenders;
    std::map<std::string, std::string> values;
    std::string line;
    while (std::getline(in, line)) {
      line = Trim(line);
      if (line.empty() || line[0] == '#' || line[0] == '!') continue;
      const size_t eq = line.find_first_of("=:");
      if (eq == std::string::npos) continue;
      std::string key = Trim(line.substr(0, eq));
      std::string value = Trim(line.substr(eq + 1));
      if (key.empty()) continue;
      if (value == kCollectorAppender && key.rfind("log4j.appender.", 0) == 0) {
        collectorAppenders.insert(key);
        value = "org.apache.log4j.FileAppender";
      }
      values[key] = value;
    }
    for (const std::string& key : collectorAppenders) {
      if (!values.count(key + ".File"))
        values[key + ".File"] = platform::SystemRoot() + "/logs/qvrlog.log";
      if (!values.count(key + ".Append")) values[key + ".Append"] = "true";
      if (!values.count(key + ".Encoding")) values[key + ".Encoding"] = "UTF-8";
    }
#if QVRLOG_BROKEN == 5
    return -1;
#endif
    if (!values.count("log4j.rootLogger") && !values.count("log4j.rootCategory")) return -1;
    for (const auto& [key, value] : values) properties.setProperty(Decode(key), Decode(value));
    std::lock_guard<std::mutex> lock(mutex_);
    if (log4cxx::PropertyConfigurator::configure(properties) !=
        log4cxx::spi::ConfigurationStatus::Configured) {
      return -1;
    }
    configured_.store(true, std::memory_order_release);
    return 0;
  }

  int IsConfigured() override { return configured_.load(std::memory_order_acquire) ? 1 : 0; }

  int SetLevel(int level) override {
    std::lock_guard<std::mutex> lock(mutex_);
    logger_->setLevel(log4cxx::Level::toLevel(level, LevelFor(level)));
    return 0;
  }

  int IsLevelEnabled(int level) override {
    return configured_.load(std::memory_order_acquire) && Current()->isEnabledFor(LevelFor(level));
  }

  int GetLevel() override { return Current()->getEffectiveLevel()->toInt(); }

  void Log(int level, const char* message, const char* file, int line,
           const char* function) override {
    if (!IsLevelEnabled(level) || !message) return;
    const char* f = file ? file : "";
    // LogString is UTF-8 here: the text goes in as it is, whatever the process locale.
    static_assert(LOG4CXX_LOGCHAR_IS_UTF8);
    Current()->forcedLogLS(LevelFor(level), LogString(message),
                           log4cxx::spi::LocationInfo(f, f, function ? function : "", line));
  }

  void LogW(int level, const char16_t* message, const char* file, int line,
            const char* function) override {
    if (!message) return;
    Log(level, platform::Utf16ToUtf8(message).c_str(), file, line, function);
  }

  void ScopeBegin(int, const char*) override {}
  void ScopeEnd(int, const char*) override {}

 private:
  log4cxx::Logger* Current() const { return current_.load(std::memory_order_acquire); }

  std::mutex mutex_;  // naming and configuring; log calls read `current_` only
  log4cxx::LoggerPtr logger_;
  std::atomic<log4cxx::Logger*> current_{nullptr};  // kept alive by the repository
  std::atomic<bool> configured_{false};
};

qvrStatus CreateInstance(QVRSession*, QVRSchedulerService*, QVRAccelerator*,
                         QVRSessionService::DLLExportTable*, int interfaceId, QVRBase** instance) {
  if (!instance) return -2;
  *instance = nullptr;
  if (interfaceId != QVRLoggingService::CUID) return -1;
#if QVRLOG_BROKEN == 3
  return -102;
#elif QVRLOG_BROKEN == 6
  throw std::runtime_error("create failed");
#else
  *instance = new Logger;
  return 0;
#endif
}

constexpr int32_t kNamedSuid =
    QVRLOG_BROKEN == 1 || QVRLOG_BROKEN == 2 ? 0 : QVRSessionService::kSuid;
constexpr int32_t kOrdinalSuid = QVRLOG_BROKEN == 1 ? 0 : QVRSessionService::kSuid;

QVRSessionService::DLLExportTable g_ordinalRecord = {nullptr, &CreateInstance, kOrdinalSuid, {}, 0};

#ifdef QVRLOG_TRACE_LIFECYCLE
__attribute__((destructor)) void TraceUnload() { std::fputs("qvrlog: unload\n", stderr); }
#endif

}  // namespace

extern "C" {
__attribute__((visibility("default")))
QVRSessionService::DLLExportTable QVRDLLExportTable = {nullptr, &CreateInstance, kNamedSuid, {}, 0};
}

TS_EXPORT_ORDINALS({1, "QVRDLLExportTable",
                    reinterpret_cast<void*>(QVRLOG_BROKEN == 2 ? &g_ordinalRecord
                                                               : &QVRDLLExportTable)});
