/*
 * Writes the tool's log lines to a file and, through ToolEmit, also to the console. Lines from Log
 * and ToolScopeTrace all pass through Write, which drops those below the threshold, adds the time
 * and flushes. Open must succeed before anything reaches the file; until then the threshold of
 * 1000 filters out lower levels. One mutex guards the stream.
 */
#include "tools/flashtool/tool_log.h"

#include <cstdarg>
#include <cstdio>
#include <iostream>
#include <vector>

#include "platform/win32/errors.h"
#include "platform/win32/paths.h"
#include "platform/win32/timeapi.h"
#include "platform/win32/strings.h"

namespace {

std::string Narrow(const std::u16string& text) {
  // A UTF-16 unit needs at most three UTF-8 bytes, and a surrogate pair needs four for its two
  // units, so this size is enough.
  std::string out(text.size() * 3 + 1, '\0');
  const int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                    out.data(), static_cast<int>(out.size()), nullptr, nullptr);
  out.resize(n > 0 ? static_cast<size_t>(n) : 0);
  return out;
}

std::string Printf(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string Printf(const char* format, ...) {
  // Results are cut to 255 characters, which is ample for the short time stamps built here.
  char buffer[256];
  va_list args;
  va_start(args, format);
  std::vsnprintf(buffer, sizeof(buffer), format, args);
  va_end(args);
  return buffer;
}

}  // namespace

ToolLog& ToolLog::Instance() {
  static ToolLog log;
  return log;
}

ToolLog::~ToolLog() {
  std::lock_guard<std::mutex> hold(lock_);
  if (stream_.is_open()) stream_.close();
}

int ToolLog::Open(const int& level, const char16_t* directory) {
  // A second call changes the level alone: the directory is ignored and the current file goes on.
  if (open_) {
    std::lock_guard<std::mutex> hold(lock_);
    threshold_ = level;
    return 0;
  }
  if (level == 1000) return 0;
  SYSTEMTIME now{};
  GetLocalTime(&now);
  const std::u16string folder = std::u16string(directory ? directory : u"") + u"\\FlashtoolLogDir";
  const int made = SHCreateDirectoryExW(nullptr, folder.c_str(), nullptr);
  bool failed = made == static_cast<int>(ERROR_PATH_NOT_FOUND);
  // SHCreateDirectoryExW refuses a relative path with ERROR_BAD_PATHNAME. CreateDirectoryW accepts
  // one but makes just the last folder, so its parent must exist.
  if (made == static_cast<int>(ERROR_BAD_PATHNAME) && !CreateDirectoryW(folder.c_str(), nullptr) &&
      GetLastError() != ERROR_ALREADY_EXISTS) {
    failed = true;
  }
  if (failed) {
    std::cout << "Log Failure: One or more intermediate directories of log do not exist\n";
    std::cout.flush();
    return -2;
  }
  const std::string name =
      Narrow(folder) + Printf("\\%d-%02d-%02d-%02d_%02d_%02d_%03d_%s", now.wYear, now.wMonth,
                              now.wDay, now.wHour, now.wMinute, now.wSecond, now.wMilliseconds,
                              "Log.log");
  std::lock_guard<std::mutex> hold(lock_);
  // Other folder errors are not judged above; if the folder is unusable, this open fails and gives
  // -1. Milliseconds in the name keep runs started in the same second apart.
  stream_.open(platform::TranslatePath(std::string_view(name)), std::ios::out | std::ios::trunc);
  if (!stream_.is_open() || stream_.fail()) {
    // Clearing the failure and restoring the closed state lets a later Open try again.
    stream_.clear();
    open_ = false;
    threshold_ = 1000;
    return -1;
  }
  open_ = true;
  threshold_ = level;
  return 0;
}

void ToolLog::Write(int level, std::string text) {
  if (level < threshold_) return;
  SYSTEMTIME now{};
  GetLocalTime(&now);
  std::string line = Printf("%d-%d-%d %d:%d:%d:%d ", now.wYear, now.wMonth, now.wDay, now.wHour,
                            now.wMinute, now.wSecond, now.wMilliseconds);
  line += text;
  line += '\n';
  std::lock_guard<std::mutex> hold(lock_);
  stream_ << line;
  stream_.flush();
  stream_.clear();  // a lost line leaves later lines to be tried
}

void ToolLog::Log(int level, const char* text, const char* file, int line, const char* function) {
  std::string name = file ? file : "";
  const size_t slash = name.find_last_of("/\\");  // folders of either form
  if (slash != std::string::npos) name = name.substr(slash + 1);
  Write(level, name + "\t " + (function ? function : "") + ":" + std::to_string(line) + "\t" +
                   (text ? text : ""));
}

ToolScopeTrace::ToolScopeTrace(std::string signature) : signature_(std::move(signature)) {
  ToolLog::Instance().Write(1, signature_ + " Entered");
}

ToolScopeTrace::~ToolScopeTrace() { ToolLog::Instance().Write(1, signature_ + " Completed"); }

void ToolEmit(int level, const char* file, int line, const char* function, const char* format,
              ...) {
  char buffer[1024];
  va_list args;
  va_start(args, format);
  va_list again;
  // vsnprintf uses up args, so the console print needs its own copy. The log gets the cut buffer,
  // the console the full text.
  va_copy(again, args);
  std::vsnprintf(buffer, sizeof(buffer), format, args);
  va_end(args);
  ToolLog::Instance().Log(level, buffer, file, line, function);
  std::vprintf(format, again);
  va_end(again);
  std::fflush(stdout);
}
