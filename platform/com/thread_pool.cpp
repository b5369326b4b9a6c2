// The process's call thread pool.
#include "platform/com/thread_pool.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>

#include "platform/com/objbase.h"

namespace platform::com {
namespace {

class Pool {
 public:
  bool Run(std::function<void()> task) {
    std::unique_lock<std::mutex> guard(lock_);
    if (idle_ > tasks_.size()) {
      tasks_.push_back(std::move(task));
      guard.unlock();
      // Outside the lock: the woken thread does not wait for it.
      ready_.notify_one();
      return true;
    }
    if (threads_ >= kMaxPoolThreads) return false;
    ++threads_;
    guard.unlock();
    try {
      std::thread([this, first = std::move(task)]() mutable { Work(std::move(first)); }).detach();
    } catch (const std::system_error&) {
      // No thread (a task limit, memory): the task fails, the process goes on.
      guard.lock();
      --threads_;
      return false;
    }
    return true;
  }

  size_t Threads() {
    std::lock_guard<std::mutex> guard(lock_);
    return threads_;
  }

 private:
  void Work(std::function<void()> task) {
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    for (;;) {
      task();
      task = nullptr;  // what the task holds goes before the thread waits again
      std::unique_lock<std::mutex> guard(lock_);
      if (idle_ >= kMaxIdlePoolThreads) {
        // Enough wait already: a burst of calls or connections leaves no threads behind.
        --threads_;
        guard.unlock();
        CoUninitialize();
        return;
      }
      ++idle_;
      // An idle thread waits for work without end: it has nothing else to do.
      ready_.wait(guard, [this] { return !tasks_.empty(); });
      --idle_;
      task = std::move(tasks_.front());
      tasks_.pop_front();
    }
  }

  std::mutex lock_;  // guards tasks_, idle_ and threads_
  std::condition_variable ready_;
  std::deque<std::function<void()>> tasks_;
  size_t idle_ = 0;
  size_t threads_ = 0;
};

Pool& ThePool() {
  static auto* pool = new Pool;  // threads use it until the process ends
  return *pool;
}

}  // namespace

bool RunOnPool(std::function<void()> task) { return ThePool().Run(std::move(task)); }

size_t PoolThreads() { return ThePool().Threads(); }

}  // namespace platform::com
