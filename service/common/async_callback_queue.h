// Moves work off the thread that notices it: any thread posts a value, one worker of the queue
// hands the values, one at a time and in posting order, to the callback fixed at construction.
// A post can wait until its own value has been handled.
//
// A waiting post never blocks for ever: it returns once its callback has returned, or once its
// value is sure never to be delivered (the queue stopped with it still queued, or the worker
// ended on an exception). A callback that throws ends the worker; the exception is kept and
// rethrown by every Stop, except the destructor's, which logs it.
#pragma once

#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <future>
#include <mutex>
#include <utility>

#include "core/logging/log_utils.h"

namespace kolva {

template <class T>
class AsyncCallbackQueue {
 public:
  explicit AsyncCallbackQueue(std::function<void(T)> callback) : m_callback(std::move(callback)) {
    m_worker = std::async(std::launch::async, [this] { Work(); });
  }

  ~AsyncCallbackQueue() {
    try {
      Stop();
    } catch (const std::exception& e) {
      TSSDK_LOG_TEXT(qvrlog::kError, e.what());
    } catch (...) {
      TSSDK_LOG(qvrlog::kError, "AsyncCallbackQueue: worker ended on an unknown exception");
    }
  }

  AsyncCallbackQueue(const AsyncCallbackQueue&) = delete;
  AsyncCallbackQueue& operator=(const AsyncCallbackQueue&) = delete;

  // Queues the value; with `wait`, returns after its callback has returned (or once the value can
  // no longer be delivered). Ignored once the queue is stopped. Never post with `wait` from the
  // queue's own callback: the worker would wait for itself.
  void Post(const T& value, bool wait) {
    std::unique_lock<std::mutex> lock(m_mutex);
    if (!m_running) return;
    if (!wait) {
      m_items.push_back(QueuedItem{value, nullptr});
      m_cv.notify_one();
      return;
    }
    if (m_workerEnded) return;  // nothing will ever run it
    Waiter waiter;
    m_items.push_back(QueuedItem{value, &waiter});
    m_cv.notify_one();
    waiter.cv.wait(lock, [&] { return waiter.released; });
  }

  // Ends the worker and waits for it; a running callback finishes first, queued items are not
  // delivered. Rethrows the exception that ended the worker, on every call.
  void Stop() {
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      if (m_running) {
        m_running = false;
        m_cv.notify_all();
      }
    }
    std::lock_guard<std::mutex> stopLock(m_stopMutex);
    if (m_worker.valid()) {
      try {
        m_worker.get();
      } catch (...) {
        m_failure = std::current_exception();
      }
    }
    if (m_failure) std::rethrow_exception(m_failure);
  }

 private:
  // Lives on a waiting poster's stack until `released`.
  struct Waiter {
    std::condition_variable cv;
    bool released = false;
  };
  struct QueuedItem {
    T value;
    Waiter* done;  // null for a post that does not wait
  };

  static void Release(Waiter* waiter) {
    if (!waiter) return;
    waiter->released = true;
    waiter->cv.notify_all();
  }

  void Work() {
    std::unique_lock<std::mutex> lock(m_mutex);
    try {
      while (m_running) {
        if (m_items.empty()) m_cv.wait(lock);
        while (!m_items.empty() && m_running) {
          QueuedItem item = std::move(m_items.front());
          m_items.pop_front();
          lock.unlock();
          try {
            m_callback(std::move(item.value));
          } catch (...) {
            lock.lock();
            Release(item.done);
            throw;
          }
          lock.lock();
          Release(item.done);
        }
      }
    } catch (...) {
      EndWork();
      throw;
    }
    EndWork();
  }

  // Under m_mutex: no later waiting post blocks, and the waiters still queued are let go.
  void EndWork() {
    m_workerEnded = true;
    for (auto& item : m_items) {
      Release(item.done);
      item.done = nullptr;
    }
  }

  bool m_running = true;
  std::mutex m_mutex;
  std::condition_variable m_cv;
  std::function<void(T)> m_callback;
  std::future<void> m_worker;
  std::deque<QueuedItem> m_items;
  bool m_workerEnded = false;  // under m_mutex
  std::mutex m_stopMutex;      // serialises the take of the worker's result
  std::exception_ptr m_failure;
};

}  // namespace kolva
