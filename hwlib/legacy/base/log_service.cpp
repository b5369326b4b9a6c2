/*
 * Keeps one process-wide text log whose file and level can change while threads write. Instance
 * builds the service on first use, and the constructor reads the configuration and may switch the
 * log on. A line passes the level test without the lock, is put together, and is then written and
 * flushed under the lock. Switching always closes the old file before opening another, so at most
 * one is open.
 */
#include "hwlib/legacy/base/log_service.h"

#include <thread>

#include "hwlib/legacy/base/bounded_format.h"
#include "hwlib/legacy/base/config_keys.h"
#include "platform/win32/windows.h"

using namespace Zanto;

namespace {

// 0 while nobody has claimed construction, 1 from the claim until DeleteInstance has finished.
std::atomic<int> g_creationGuard{0};
std::atomic<LogService*> g_instance{nullptr};

constexpr const char* kLogFolderFormat = "%s\\ZANTOLogDir";
// At 07:08:09 and 42 ms the name ends in 07_08_09_042_Log.log; the milliseconds keep quick
// restarts apart.
constexpr const char* kLogFileFormat = "%s%s%d-%02d-%02d-%02d_%02d_%02d_%03d_%s";
constexpr const char* kTimeFormat = "%d-%02d-%02d %02d:%02d:%02d,%03d";
constexpr const char* kFolderFailure =
    "Log Failure: One or more intermediate directories of log do not exist\n";

// The folder and its parents; false when it cannot be made.
bool MakeFolder(const std::string& folder) {
  const std::u16string wide = platform::Utf8ToUtf16(folder);
  const int result = SHCreateDirectoryExW(nullptr, wide.c_str(), nullptr);
  if (result == ERROR_PATH_NOT_FOUND) return false;
  // SHCreateDirectoryExW refuses a path that is not fully qualified with ERROR_BAD_PATHNAME, so
  // that case gets a plain single-level create. Other results count as success, and opening the
  // file then decides.
  if (result == ERROR_BAD_PATHNAME && !CreateDirectoryW(wide.c_str(), nullptr) &&
      GetLastError() != ERROR_ALREADY_EXISTS) {
    return false;
  }
  return true;
}

}  // namespace

LogService& LogService::Instance() {
  if (LogService* ready = g_instance.load(std::memory_order_acquire)) return *ready;
  int expected = 0;
  if (g_creationGuard.compare_exchange_strong(expected, 1)) {
    // The release store pairs with the acquire loads, so a thread that sees the pointer also sees
    // a fully constructed service.
    g_instance.store(new LogService(), std::memory_order_release);
  }
  LogService* made;
  while (!(made = g_instance.load(std::memory_order_acquire))) Sleep(0);
  return *made;
}

void LogService::DeleteInstance() {
  // The pointer is cleared before the delete so that Instance cannot hand out a dying service, and
  // the guard reopens only after the old file is closed. References obtained earlier must no
  // longer be in use.
  LogService* instance = g_instance.exchange(nullptr);
  delete instance;
  g_creationGuard.store(0);
}

LogService::LogService() {
  m_config = std::make_unique<ConfigReader>();
  // Without a configuration file the level stays at Off; the default path alone does not start a
  // log.
  if (!m_config->Load()) return;
  const bool enabled = ReadOr(*m_config, kLoggerEnable);
  const std::string path = ReadOr(*m_config, kLoggerPath);
  if (enabled) SwitchOn(LogLevel_Debug, path);
}

LogService::~LogService() {
  {
    std::lock_guard<std::mutex> lock(m_lock);
    CloseLocked();
  }
  m_config.reset();
}

// The caller holds m_lock. The level is left alone, which SetLogDirectory relies on to reopen at
// the same level.
void LogService::CloseLocked() {
  if (m_file) std::fclose(m_file);
  m_file = nullptr;
  m_fileName.clear();
  m_active = false;
}

bool LogService::Active() const {
  std::lock_guard<std::mutex> lock(m_lock);
  return m_active;
}

std::string LogService::FileName() const {
  std::lock_guard<std::mutex> lock(m_lock);
  return m_fileName;
}

TZANTO_STATUS LogService::SwitchOn(int level, const std::string& directory) {
  // The result is cut at 255 characters. The folder suffix takes 12 and the separator with the
  // file name 32, so a directory of up to 211 stays whole.
  const std::string folder = FormatBounded(kLogFolderFormat, directory.c_str());
  if (!MakeFolder(folder)) {
    // Goes to stdout, not to the log: this can run inside the constructor, where a call to
    // Instance would wait for a service that is not published yet.
    std::fputs(kFolderFailure, stdout);
    std::fflush(stdout);
    return zantoFailure;
  }
  SYSTEMTIME now{};
  GetLocalTime(&now);
  const std::string name =
      FormatBounded(kLogFileFormat, folder.c_str(), "\\", now.wYear, now.wMonth, now.wDay,
                    now.wHour, now.wMinute, now.wSecond, now.wMilliseconds, "Log.log");
  std::lock_guard<std::mutex> lock(m_lock);
  // SetLogLevel gives up the lock before calling here, so another thread may have opened a file
  // meanwhile.
  CloseLocked();
  // Truncated; other processes may read and write it while it is open.
  m_file = std::fopen(platform::TranslatePath(std::string_view(name)).c_str(), "w");
  if (!m_file) {
    m_level.store(LogLevel_Off);
    return zantoFailure;
  }
  m_fileName = name;
  m_active = true;
  m_level.store(level);
  return zantoSuccess;
}

void LogService::Write(int level, const std::string& text) {
  if (!Enabled(level)) return;
  SYSTEMTIME now{};
  GetLocalTime(&now);
  // Only the time stamp goes through the bounded formatter. The message is appended as it is, so
  // it is not cut and its percent signs mean nothing.
  std::string line = FormatBounded(kTimeFormat, now.wYear, now.wMonth, now.wDay, now.wHour,
                                   now.wMinute, now.wSecond, now.wMilliseconds);
  line += " [T" + std::to_string(GetCurrentThreadId()) + "] " + text + "\n";
  std::lock_guard<std::mutex> lock(m_lock);
  // The log may have been closed between the level test and the lock.
  if (!m_file) return;
  std::fwrite(line.data(), 1, line.size(), m_file);
  std::fflush(m_file);
}

TZANTO_STATUS LogService::SetLogLevel(int level, const std::string& directory) {
  {
    std::lock_guard<std::mutex> lock(m_lock);
    if (m_active) {
      // Setting Off on an open log only mutes it; the file stays open until it is closed by
      // another call.
      m_level.store(level);
      return zantoSuccess;
    }
  }
  if (level == LogLevel_Off) return zantoSuccess;
  return SwitchOn(level, directory);
}

TZANTO_STATUS LogService::SetLogDirectory(const std::string& directory) {
  {
    std::lock_guard<std::mutex> lock(m_lock);
    CloseLocked();
  }
  // Called after the lock is released, because SetLogLevel takes the same non-recursive mutex.
  return SetLogLevel(m_level.load(), directory);
}

TZANTO_STATUS LogService::StopLogging() {
  std::lock_guard<std::mutex> lock(m_lock);
  CloseLocked();
  // With the level at Off, a later SetLogDirectory opens nothing; SetLogLevel has to start the log
  // again.
  m_level.store(LogLevel_Off);
  return zantoSuccess;
}

void ZantoLog(int level, const std::string& text) { LogService::Instance().Write(level, text); }

void LogFailureLine(const char* unit, int line) {
  LogService& log = LogService::Instance();
  // Tested here as well as in Write so that a muted log does not pay for building the text.
  if (!log.Enabled(LogLevel_Error)) return;
  log.Write(LogLevel_Error,
            std::string(unit) + ":" + std::to_string(line) + " - Failure at this line.");
}
