#include "service/host/dispatcher.h"

#include <chrono>
#include <utility>

Dispatcher::~Dispatcher() {
  // The list is taken under the lock, the waits are made without it: a running task may dispatch
  // more, and what it adds is waited for as well.
  std::unique_lock<std::mutex> lock(m_mutex);
  while (!m_futures.empty()) {
    std::future<void> next = std::move(m_futures.front());
    m_futures.pop_front();
    lock.unlock();
    next.wait();
    next = {};
    lock.lock();
  }
}

void Dispatcher::Dispatch(const std::function<void()>& task) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_futures.remove_if([](const std::future<void>& f) {
    return f.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
  });
  m_futures.push_back(std::async(std::launch::async, task));
}

size_t Dispatcher::HeldForTesting() {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_futures.size();
}

size_t Dispatcher::RunningForTesting() {
  std::lock_guard<std::mutex> lock(m_mutex);
  size_t running = 0;
  for (const std::future<void>& f : m_futures) {
    running += f.wait_for(std::chrono::seconds(0)) == std::future_status::ready ? 0 : 1;
  }
  return running;
}
