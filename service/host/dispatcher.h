// Runs pieces of service work as independent asynchronous tasks, side by side and unordered,
// and remembers each until it is seen finished, so that the owner's teardown waits for every
// task still running. A task's result, an exception included, is never read.
#pragma once

#include <cstddef>
#include <functional>
#include <future>
#include <list>
#include <mutex>

class Dispatcher {
 public:
  Dispatcher() = default;
  // Waits for every task started, also those dispatched by tasks while it waits.
  ~Dispatcher();
  Dispatcher(const Dispatcher&) = delete;
  Dispatcher& operator=(const Dispatcher&) = delete;

  // Forgets the tasks that have ended, starts a copy of `task` on a thread of its own and
  // returns at once. A task that cannot be started leaves as the exception of its start.
  void Dispatch(const std::function<void()>& task);

  // Tasks held (running, or ended but not yet seen so).
  size_t HeldForTesting();
  // Tasks held that have not ended yet.
  size_t RunningForTesting();

 private:
  std::mutex m_mutex;
  std::list<std::future<void>> m_futures;
};
