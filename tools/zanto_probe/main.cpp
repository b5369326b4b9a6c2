// zanto_probe: from a process of its own, sets up the camera hardware library's layers for the
// first camera that camsim serves, shows what the library reads from it (devices, revisions, GVD
// record, temperatures, properties), streams depth, infrared and colour for a second and closes
// the camera. The library's own log goes to a dated file under <system root>/zanto_probe/.
#include <cstdio>
#include <iostream>
#include <string>

#include <log4cxx/helpers/loglog.h>

#include "hwlib/api/base/log_service.h"
#include "platform/win32/windows.h"
#include "tools/zanto_probe/probe_flow.h"

int main(int argc, char** argv) {
  if (argc > 1) {
    std::fprintf(stderr, "usage: %s   (system root: TESSAVIEW_ROOT)\n", argv[0]);
    return 2;
  }
  // The library log has no appender and no configuration file until its directory is set; log4cxx's
  // own notes about that are expected here and kept off the console.
  const std::string logDirectory = platform::SystemRoot() + "/zanto_probe";
  log4cxx::helpers::LogLog::setQuietMode(true);
  LogService& log = LogService::Instance();
  const Zanto::TZANTO_STATUS logStatus =
      log.SetLogDirectory(platform::Utf8ToUtf16(logDirectory).c_str());
  log4cxx::helpers::LogLog::setQuietMode(false);
  if (logStatus != Zanto::zantoSuccess) {
    std::fprintf(stderr, "zanto_probe: cannot log to %s: %s\n", logDirectory.c_str(),
                 Zanto::ToString(logStatus).c_str());
    return 1;
  }

  const int status = zanto_probe::Run(zanto_probe::Options{}, std::cout, std::cerr);
  std::cout << "Library log: " << logDirectory << "/" << std::endl;
  if (status == 0) std::cout << "zanto_probe: done" << std::endl;
  return status;
}
