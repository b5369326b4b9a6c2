// The process's call thread pool.
#include "platform/com/thread_pool.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "platform/com/objbase.h"

namespace platform::com {
namespace {

class Pool {
 public:
  void Run(std::function<void()> task) {
    std::unique_lock<std::mutex> guard(lock_);
    tasks_.push_back(std::move(task));
    const bool enough = idle_ >= tasks_.size();
    guard.unlock();
    // Outside the lock: the woken thread does not wait for it.
    if (enough) {
      ready_.notify_one();
      return;
    }
    std::thread([this] { Work(); }).detach();
  }

 private:
  void Work() {
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    std::unique_lock<std::mutex> guard(lock_);
    for (;;) {
      ++idle_;
      // An idle thread waits for work without end: it has nothing else to do.
      ready_.wait(guard, [this] { return !tasks_.empty(); });
      --idle_;
      auto task = std::move(tasks_.front());
      tasks_.pop_front();
      guard.unlock();
      task();
      task = nullptr;  // what the task holds goes before the thread waits again
      guard.lock();
    }
  }

  std::mutex lock_;  // guards tasks_ and idle_
  std::condition_variable ready_;
  std::deque<std::function<void()>> tasks_;
  size_t idle_ = 0;
};

Pool& ThePool() {
  static auto* pool = new Pool;  // threads use it until the process ends
  return *pool;
}

}  // namespace

void RunOnPool(std::function<void()> task) { ThePool().Run(std::move(task)); }

}  // namespace platform::com
