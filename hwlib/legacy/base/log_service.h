// The older library's own plain-text log: one file "<dir>\ZANTOLogDir\<local time>_Log.log" with
// lines "<local time> [T<thread id>] <message>". One service per process, created on first use,
// deleted with the last API object. Any thread may write; one lock serialises the file, the
// switching on and off and the level changes while on. Lines below the level cost one compare.
#pragma once

#include <atomic>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>

#include "hwlib/legacy/base/config_reader.h"
#include "hwlib/legacy/base/zanto_enums.h"
#include "hwlib/legacy/base/zanto_status.h"

class LogService {
 public:
  // The service, made on first use: one caller constructs it, others spin until it is ready.
  static LogService& Instance();
  // Ends the service (with the last API object): closes the file, then drops the reader. The
  // next Instance makes a new one, which reads the configuration again.
  static void DeleteInstance();

  bool Enabled(int level) const { return level >= m_level.load(std::memory_order_relaxed); }
  // One line when the level is at least the current level. Write errors are ignored.
  void Write(int level, const std::string& text);
  void PrintLineToZantoLog(const std::string& text) { Write(Zanto::LogLevel_Debug, text); }

  // On: sets the level (the directory is ignored). Off with 1000: nothing. Otherwise starts a new
  // file in "<directory>\ZANTOLogDir".
  Zanto::TZANTO_STATUS SetLogLevel(int level, const std::string& directory);
  // Closes an open file, then SetLogLevel(current level, directory): stays off at level 1000.
  Zanto::TZANTO_STATUS SetLogDirectory(const std::string& directory);
  // Closes an open file and sets the level to 1000.
  Zanto::TZANTO_STATUS StopLogging();

  int Level() const { return m_level.load(); }
  bool Active() const;
  // The file being written, as the library names it (Windows form); empty when off.
  std::string FileName() const;

 private:
  LogService();
  ~LogService();
  Zanto::TZANTO_STATUS SwitchOn(int level, const std::string& directory);
  void CloseLocked();

  std::unique_ptr<ConfigReader> m_config;
  std::atomic<int> m_level{Zanto::LogLevel_Off};
  mutable std::mutex m_lock;  // guards the fields below and the level change while on
  bool m_active = false;
  FILE* m_file = nullptr;
  std::string m_fileName;
};

// Writes a line through the log service (made on first use).
void ZantoLog(int level, const std::string& text);

// "<unit>:<line> - Failure at this line." at error level; the unit is the source file's name
// without its extension.
void LogFailureLine(const char* unit, int line);
#define ZANTO_FAILURE_LINE(unit) LogFailureLine(unit, __LINE__)
