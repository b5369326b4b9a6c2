// zanto_probe: from a process of its own, opens the first camera that camsim serves through the
// camera hardware library's exported camera object, shows what the library reads from it
// (devices, revisions, GVD record, temperatures, properties), streams depth, infrared and colour
// for a second through the object as an importer would, then colour 1920x1080 at 30 fps on its
// own for a second, reports what arrived and closes the camera; then streams depth with infrared,
// UV map and vertices beside colour through the object and writes a picture of each stream's last
// frame into the system root. The library's own log goes to a dated file under <system
// root>/zanto_probe/.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>
#include <string>

#include <log4cxx/helpers/loglog.h>

#include "hwlib/api/zanto15/zanto_dll.h"
#include "platform/win32/windows.h"
#include "tools/zanto_probe/fwlog_flow.h"
#include "tools/zanto_probe/mapping_flow.h"
#include "tools/zanto_probe/probe_flow.h"
#include "tools/zanto_probe/status_text.h"

int main(int argc, char** argv) {
  constexpr const char* kUsage =
      "usage: zanto_probe [--firmware-log-seconds N] [--help]\n"
      "Opens the first camera camsim serves through the camera hardware library's camera\n"
      "object, shows what the library reads (devices, revisions, GVD record, temperatures,\n"
      "properties), streams depth, infrared and colour for a second as an importer would, then\n"
      "colour 1920x1080 at 30 fps on its own for a second, and reports per stream the frames\n"
      "against those asked, frame numbers, drops and time-stamp spacing, then closes\n"
      "the camera; then streams depth with infrared, UV map and vertices beside colour and\n"
      "writes a picture of each stream's last frame into the system root. Fails when a stream\n"
      "delivers fewer frames than a second gives at its rate, or when the camera goes away.\n"
      "Then collects the camera firmware's log while depth streams for N seconds (default 6)\n"
      "and reads its flash log; the lines go to <system root>/firmware_logs/.\n"
      "The system root is TESSAVIEW_ROOT (default /var/lib/tessaview); the library log goes to\n"
      "<system root>/zanto_probe/. Exit status: 0 done, 1 failed, 2 bad arguments.\n";
  zanto_probe::FirmwareLogOptions firmwareLogs;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
      std::fputs(kUsage, stdout);
      return 0;
    }
    if (std::strcmp(argv[i], "--firmware-log-seconds") == 0 && i + 1 < argc) {
      char* end = nullptr;
      const long seconds = std::strtol(argv[++i], &end, 10);
      if (*end != '\0' || seconds < 1 || seconds > 3600) {
        std::fprintf(stderr, "zanto_probe: --firmware-log-seconds takes 1 to 3600, not \"%s\"\n",
                     argv[i]);
        return 2;
      }
      firmwareLogs.streamSeconds = static_cast<int>(seconds);
      continue;
    }
    std::fprintf(stderr,
                 "zanto_probe: unexpected argument \"%s\" (zanto_probe --help shows the usage)\n",
                 argv[i]);
    return 2;
  }
  // The last camera object of a process ends the library, its log with it: this one keeps the
  // library and its log directory for every flow. The library log has no appender and no
  // configuration file until its directory is set; log4cxx's own notes about that are expected
  // here and kept off the console.
  const std::string logDirectory = platform::SystemRoot() + "/zanto_probe";
  log4cxx::helpers::LogLog::setQuietMode(true);
  auto library = std::make_unique<Zanto::CZANTO_DLL>();
  const Zanto::TZANTO_STATUS logStatus =
      library->SetLogDirectory(platform::Utf8ToUtf16(logDirectory).c_str());
  log4cxx::helpers::LogLog::setQuietMode(false);
  if (logStatus != Zanto::zantoSuccess) {
    std::fprintf(stderr, "zanto_probe: cannot log to %s: %s\n", logDirectory.c_str(),
                 zanto_probe::StatusName(logStatus).c_str());
    return 1;
  }
  int status = zanto_probe::Run(zanto_probe::Options{}, std::cout, std::cerr);
  if (status == 0) {
    // Then through the stream handler and the projection: depth, infrared, UV map and vertices
    // beside colour, with a picture of the last frame of each in the run folder.
    zanto_probe::MappingOptions mapping;
    mapping.pictureFolder = platform::SystemRoot();
    status = zanto_probe::RunMapping(mapping, std::cout, std::cerr);
  }
  if (status == 0) {
    // The firmware's own log while depth streams, and the log it keeps in its flash.
    firmwareLogs.folder = platform::SystemRoot() + "/firmware_logs";
    status = zanto_probe::RunFirmwareLogs(firmwareLogs, std::cout, std::cerr);
  }
  library.reset();
  std::cout << "Library log: " << logDirectory << "/" << std::endl;
  if (status == 0) std::cout << "zanto_probe: done" << std::endl;
  return status;
}
