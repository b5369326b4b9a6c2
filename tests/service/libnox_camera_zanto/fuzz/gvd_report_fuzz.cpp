// The camera's version record of any content through the GVD report: every field line has its
// label in its 30 columns, the texts stop at their bounds (also without a terminating zero) and
// the raw dump keeps its shape. Short inputs are the record's first bytes, the rest zero.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "core/logging/log_utils.h"
#include "service/libnox_camera_zanto/gvd_report.h"
#include "tests/support/fuzz/fuzz_support.h"

namespace {

class RecordingLogger : public QVRBaseImpl<QVRLoggingService> {
 public:
  void Release() override {}
  int SetLoggerName(const char16_t*) override { return 0; }
  int Configure(int, const char16_t*, int) override { return 0; }
  int IsConfigured() override { return 1; }
  int SetLevel(int) override { return 0; }
  int IsLevelEnabled(int) override { return 1; }
  int GetLevel() override { return 0; }
  void Log(int, const char* message, const char*, int, const char*) override {
    messages.emplace_back(message);
  }
  void LogW(int, const char16_t*, const char*, int, const char*) override {}
  void ScopeBegin(int, const char*) override {}
  void ScopeEnd(int, const char*) override {}
  std::vector<std::string> messages;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Zanto::TGVDInfo gvd;
  std::memset(&gvd, 0, sizeof gvd);
  std::memcpy(&gvd, data, std::min(size, sizeof gvd));
  RecordingLogger logger;
  QVRLoggingService* previous = tssdk::g_logUtil.logger;
  tssdk::g_logUtil.logger = &logger;
  zanto::LogGVDRecord(gvd);
  tssdk::g_logUtil.logger = previous;

  TS_FUZZ_CHECK(logger.messages.size() == 36);
  for (size_t i = 0; i + 1 < logger.messages.size(); ++i) {
    const std::string& line = logger.messages[i];
    TS_FUZZ_CHECK(line.size() >= 31 && line.size() < 1023);
    TS_FUZZ_CHECK(line[30] == ' ' && line.find(':') < 30);
    TS_FUZZ_CHECK(line.find('\n') == std::string::npos);
  }
  const std::string& serial = logger.messages[21];
  TS_FUZZ_CHECK(serial.rfind("Serial2Cam:", 0) == 0 && serial.size() <= 31 + 16);
  const std::string& asic = logger.messages[33];
  TS_FUZZ_CHECK(asic.rfind("AsicId:", 0) == 0 && asic.size() <= 31 + 32);
  const std::string& raw = logger.messages.back();
  const std::string head = "================= RAW Data (length: 224) =================\n";
  TS_FUZZ_CHECK(raw.rfind(head, 0) == 0 && raw.size() == head.size() + 505);
  TS_FUZZ_CHECK(std::count(raw.begin(), raw.end(), '\n') == 7);
  return 0;
}
