// What the core services' tests share: a logger that records lines and trace scopes, registry
// values under the SDK key, and a task whose runs can be counted, held and released.
#pragma once

#include <atomic>
#include <gtest/gtest.h>

#include <condition_variable>
#include <functional>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/qvr_scheduler.h"
#include "platform/registry/winreg.h"
#include "platform/win32/strings.h"
#include "core/logging/log_utils.h"

namespace coretest {

// One logged line. text and source are empty when the caller passed null for the message or the
// file.
struct Line {
  int level;
  std::string text;
  std::string source;
};

// Puts itself in place of the global logger while it lives and puts the previous one back at the
// end. Nested recorders must therefore end in reverse order of their creation.
class RecordingLogger : public QVRBaseImpl<QVRLoggingService> {
 public:
  explicit RecordingLogger(int threshold = qvrlog::kVerbose) : threshold_(threshold) {
    previous_ = tssdk::g_logUtil.logger;
    tssdk::g_logUtil.logger = this;
  }
  ~RecordingLogger() override { tssdk::g_logUtil.logger = previous_; }
  // Does nothing, because the tests keep the recorder as a local variable.
  void Release() override {}
  int SetLoggerName(const char16_t*) override { return 0; }
  int Configure(int, const char16_t*, int) override { return 0; }
  int IsConfigured() override { return 1; }
  int SetLevel(int level) override {
    threshold_ = level;
    return 0;
  }
  // The threshold affects just the callers that ask here. Log stores what it is given at any
  // level.
  int IsLevelEnabled(int level) override { return level >= threshold_; }
  int GetLevel() override { return threshold_; }
  void Log(int level, const char* message, const char* file, int, const char*) override {
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.push_back({level, message ? message : "", file ? file : ""});
  }
  void LogW(int level, const char16_t* message, const char* file, int line,
            const char* function) override {
    // Goes through Log so that wide messages are found by the same UTF-8 search. It takes no lock
    // of its own, since Log locks mutex_ and a std::mutex cannot be locked twice by one thread.
    Log(level, message ? platform::Utf16ToUtf8(message).c_str() : nullptr, file, line, function);
  }
  void ScopeBegin(int level, const char* name) override {
    std::lock_guard<std::mutex> lock(mutex_);
    // Begin and end go into one list, so a test can check nesting. Level 4 and name "x" give "+4
    // x" and later "-4 x".
    scopes_.push_back("+" + std::to_string(level) + " " + name);
  }
  void ScopeEnd(int level, const char* name) override {
    std::lock_guard<std::mutex> lock(mutex_);
    scopes_.push_back("-" + std::to_string(level) + " " + name);
  }

  // Returns a copy, so the caller can loop over it while other threads go on logging.
  std::vector<Line> Lines() {
    std::lock_guard<std::mutex> lock(mutex_);
    return lines_;
  }
  std::vector<std::string> Scopes() {
    std::lock_guard<std::mutex> lock(mutex_);
    return scopes_;
  }
  bool Has(int level, const std::string& text, const std::string& source = "") {
    for (const Line& line : Lines()) {
      // The text must match in full, including a trailing newline if the message has one. An empty
      // source accepts a line from any file.
      if (line.level == level && line.text == text && (source.empty() || line.source == source)) {
        return true;
      }
    }
    return false;
  }

 private:
  QVRLoggingService* previous_;
  int threshold_;
  std::mutex mutex_;
  std::vector<Line> lines_;
  std::vector<std::string> scopes_;
};

// Writes a value under HKLM "Software\Kolva\TSSDK" in the given view.
inline void SetSdkValue(const char16_t* name, DWORD type, const void* data, DWORD size,
                        REGSAM view = KEY_WOW64_32KEY) {
  HKEY key = nullptr;
  // Creates the key if it is absent. ASSERT_EQ returns from the enclosing function, which must
  // therefore return void, and the caller carries on after a failure.
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Kolva\\TSSDK", 0, nullptr, 0,
                            KEY_ALL_ACCESS | view, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  ASSERT_EQ(RegSetValueExW(key, name, 0, type, static_cast<const BYTE*>(data), size),
            ERROR_SUCCESS);
  RegCloseKey(key);
}

inline void SetNumberThreads(uint32_t n) { SetSdkValue(u"NumberThreads", REG_DWORD, &n, 4); }

// NumberThreads for one test: the tests of a binary share its registry, and a worker left
// configured would take the inline runs the later tests expect.
class NumberThreadsScope {
 public:
  explicit NumberThreadsScope(uint32_t n) { SetNumberThreads(n); }
  // Removes the value instead of restoring an earlier one, so after nested scopes none is left. It
  // opens the 32-bit view, the one SetSdkValue writes to by default.
  ~NumberThreadsScope() {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Kolva\\TSSDK", 0,
                      KEY_ALL_ACCESS | KEY_WOW64_32KEY, &key) == ERROR_SUCCESS) {
      RegDeleteValueW(key, u"NumberThreads");
      RegCloseKey(key);
    }
  }
  // A copy would delete the value when it ended, while the original scope was still in use.
  NumberThreadsScope(const NumberThreadsScope&) = delete;
  NumberThreadsScope& operator=(const NumberThreadsScope&) = delete;
};

// A callback that records each run (status and thread) and can hold its runs until released.
class Task : public QVRSchedulerService::Callback {
 public:
  // Keeps the pointer and not the text, so the name must outlive the task, as a literal does.
  explicit Task(const char16_t* name = u"task") : name_(name) {}
  QVRBase* QueryInstance(int) override { return nullptr; }
  void Release() override {}
  qvrStatus Run(qvrStatus sts) override {
    // Counted before the lock and before the gate, so runs held at the gate count as overlapping.
    const int inFlight = ++inFlight_;
    if (inFlight > maxInFlight_) maxInFlight_ = inFlight;
    std::unique_lock<std::mutex> lock(mutex_);
    // Recorded before the gate, which is why WaitStarted can see a run that is still held. Waiting
    // at the gate releases mutex_, so further runs can get this far meanwhile.
    statuses_.push_back(sts);
    threads_.push_back(std::this_thread::get_id());
    started_.notify_all();
    // Bounded: a test that forgets to open the gate fails instead of hanging.
    changed_.wait_for(lock, std::chrono::seconds(20), [&] { return open_; });
    --inFlight_;
    ++finished_;
    started_.notify_all();
    // Called with mutex_ still locked, so onRun must not call Hold, Open, Statuses or another
    // method that locks. In return, WaitFinished cannot return for this run until onRun is done.
    if (onRun) onRun(sts);
    return 0;
  }
  const char16_t* QueryName() override { return name_; }

  void Hold() {
    std::lock_guard<std::mutex> lock(mutex_);
    open_ = false;
  }
  // Lets the waiting runs go and stays open for later ones until the next Hold.
  void Open() {
    std::lock_guard<std::mutex> lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }
  // Waits (real time, bounded) until `n` runs have started.
  bool WaitStarted(size_t n) {
    std::unique_lock<std::mutex> lock(mutex_);
    return started_.wait_for(lock, std::chrono::seconds(10), [&] { return statuses_.size() >= n; });
  }
  // Waits on started_ as well, which Run notifies both at its start and at its finish. Returns
  // false after 10 seconds.
  bool WaitFinished(int n) {
    std::unique_lock<std::mutex> lock(mutex_);
    return started_.wait_for(lock, std::chrono::seconds(10), [&] { return finished_ >= n; });
  }
  std::vector<qvrStatus> Statuses() {
    std::lock_guard<std::mutex> lock(mutex_);
    return statuses_;
  }
  std::vector<std::thread::id> Threads() {
    std::lock_guard<std::mutex> lock(mutex_);
    return threads_;
  }
  int Finished() {
    std::lock_guard<std::mutex> lock(mutex_);
    return finished_;
  }
  // 1 means that no two runs were seen to overlap. Reads an atomic, so it needs no lock.
  int MaxInFlight() const { return maxInFlight_; }

  std::function<void(qvrStatus)> onRun;

 private:
  const char16_t* name_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::condition_variable started_;
  bool open_ = true;
  int finished_ = 0;
  std::atomic<int> inFlight_{0};
  std::atomic<int> maxInFlight_{0};
  std::vector<qvrStatus> statuses_;
  std::vector<std::thread::id> threads_;
};

}  // namespace coretest
