// A program that only logs: it reports which logger the holder chose at static initialisation
// and sends a fixed set of messages through it. Its output is read by the logger-choice tests.
#include <cstdio>
#include <string>

#include "core/logging/log_utils.h"

int main() {
  QVRLoggingService* logger = tssdk::g_logUtil.logger;
  const char* kind = logger == &tssdk::g_logUtil.emptyLogger                    ? "empty"
                     : dynamic_cast<tssdk::LoggerDebugView*>(logger) != nullptr ? "debugview"
                                                                                : "module";
  std::string enabled;
  for (int level : {2500, 5000, 10000, 20000, 30000, 40000, 50000}) {
    enabled += logger->IsLevelEnabled(level) ? '1' : '0';
  }
  std::printf("probe: kind=%s enabled=%s\n", kind, enabled.c_str());
  std::fflush(stdout);
  TSSDK_LOG_AT(2500, "probe", 43, "main", "verbose %d", 1);
  TSSDK_LOG_AT(5000, "probe", 44, "main", "trace %s", "message");
  const std::string longText(1500, 'x');
  TSSDK_LOG_AT(20000, "probe", 45, "main", "%s", longText.c_str());
  TSSDK_LOG_TEXT_AT(20000, "probe", 46, "main", "ready %s %d made");
  tssdk::g_logUtil.logger->LogW(30000, u"wide \u00e9", "probe", 47, "main");
  std::fflush(stderr);
  std::printf("probe: done\n");
  std::fflush(stdout);
  return 0;
}
