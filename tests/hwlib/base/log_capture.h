// Collects the lines written to the library logger while a LogCapture is alive.
#pragma once

#include <log4cxx/appenderskeleton.h>
#include <log4cxx/spi/loggingevent.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "hwlib/base/log_service.h"

namespace logtest {
namespace helpers = ::log4cxx::helpers;

// Attaches an in-memory appender to the LogService logger for the lifetime of a LogCapture, so
// that a test can check what was logged. log4cxx hands each event to append, which stores it as a
// CapturedLine under a mutex; Has and Count then search a copy fetched through Lines. The object
// must be alive around the code being checked, because lines logged before or after are not
// collected.
struct CapturedLine {
  std::string level;
  std::string message;
  std::string file;
  std::string method;
  int line;
  std::string thread;
};

class CaptureAppender : public log4cxx::AppenderSkeleton {
 public:
  DECLARE_LOG4CXX_OBJECT(CaptureAppender)
  BEGIN_LOG4CXX_CAST_MAP()
  LOG4CXX_CAST_ENTRY(CaptureAppender)
  LOG4CXX_CAST_ENTRY_CHAIN(AppenderSkeleton)
  END_LOG4CXX_CAST_MAP()

  void close() override {}
  // The parts of an event are stored as separate fields, so there is no text for a layout to
  // format.
  bool requiresLayout() const override { return false; }

  // Returns a copy made under the lock, so a caller can walk through it while other threads keep
  // logging.
  std::vector<CapturedLine> Lines() {
    std::lock_guard<std::mutex> lock(mutex_);
    return lines_;
  }

 protected:
  void append(const log4cxx::spi::LoggingEventPtr& event, log4cxx::helpers::Pool&) override {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto& where = event->getLocationInformation();
    lines_.push_back({event->getLevel()->toString(), event->getRenderedMessage(),
                      where.getFileName(), where.getMethodName(), where.getLineNumber(),
                      event->getThreadName()});
  }

 private:
  std::mutex mutex_;
  std::vector<CapturedLine> lines_;
};
IMPLEMENT_LOG4CXX_OBJECT(CaptureAppender)

}  // namespace logtest

using logtest::CapturedLine;

class LogCapture {
 public:
  LogCapture() : appender_(std::make_shared<logtest::CaptureAppender>()) {
    LogService::Instance().GetLogger()->addAppender(appender_);
  }
  // The logger shares ownership of the appender, so without this removal it would stay attached
  // and go on collecting after the capture is gone.
  ~LogCapture() { LogService::Instance().GetLogger()->removeAppender(appender_); }

  std::vector<CapturedLine> Lines() { return appender_->Lines(); }
  bool Has(const std::string& level, const std::string& message) {
    const auto lines = Lines();
    return std::any_of(lines.begin(), lines.end(), [&](const CapturedLine& l) {
      return l.level == level && l.message == message;
    });
  }
  size_t Count(const std::string& level, const std::string& message) {
    const auto lines = Lines();
    return static_cast<size_t>(std::count_if(
        lines.begin(), lines.end(),
        [&](const CapturedLine& l) { return l.level == level && l.message == message; }));
  }

 private:
  std::shared_ptr<logtest::CaptureAppender> appender_;
};
