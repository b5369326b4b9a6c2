// The tool's process-wide log: one file per run, opened only on request, each line time-stamped
// and flushed at once. While closed the threshold is 1000, which drops every line the tool writes.
#pragma once

#include <fstream>
#include <mutex>
#include <string>

class ToolLog {
 public:
  static ToolLog& Instance();

  // 0 opened (or nothing to do: level 1000, or already open, when only the level changes),
  // -1 the file could not be opened, -2 the folder "<directory>\FlashtoolLogDir" could not be made.
  int Open(const int& level, const char16_t* directory);
  void Write(int level, std::string text);
  // "<file name>\t <function>:<line>\t<text>".
  void Log(int level, const char* text, const char* file, int line, const char* function);

  bool IsOpen() const { return open_; }
  ~ToolLog();

 private:
  ToolLog() = default;

  bool open_ = false;
  std::mutex lock_;
  std::ofstream stream_;
  int threshold_ = 1000;
};

// Writes "<signature> Entered" now and "<signature> Completed" on every way out.
class ToolScopeTrace {
 public:
  explicit ToolScopeTrace(std::string signature);
  ~ToolScopeTrace();
  ToolScopeTrace(const ToolScopeTrace&) = delete;
  ToolScopeTrace& operator=(const ToolScopeTrace&) = delete;

 private:
  std::string signature_;
};

// Logs `text` (already formatted) at `level` with the caller's source position.
#define FLASHTOOL_LOG(level, text) \
  ToolLog::Instance().Log((level), (text), __FILE__, __LINE__, __PRETTY_FUNCTION__)
#define FLASHTOOL_TRACE() ToolScopeTrace flashtoolScopeTrace_(__PRETTY_FUNCTION__)

// Formats like printf, logs the text (cut to 1023 characters) at `level` with the caller's source
// position, then prints the whole text on standard output without adding a line end.
void ToolEmit(int level, const char* file, int line, const char* function, const char* format, ...)
    __attribute__((format(printf, 5, 6)));
#define FLASHTOOL_EMIT(level, ...) \
  ToolEmit((level), __FILE__, __LINE__, __PRETTY_FUNCTION__, __VA_ARGS__)
