// The threads that run incoming calls (the RPC threads of the multithreaded apartment). A task
// never waits for a free thread: the pool grows while every thread is busy, so a call that calls
// back into its caller (which calls back again, ...) always finds a thread. The pool has a bound
// (kMaxPoolThreads); a task beyond it, or one the system refuses a thread for, is not run and its
// caller gets false, so a resource failure fails a call or a connection, never the process.
// A thread that finds more than kMaxIdlePoolThreads idle beside it ends.
#pragma once

#include <cstddef>
#include <functional>

namespace platform::com {

constexpr size_t kMaxPoolThreads = 256;
constexpr size_t kMaxIdlePoolThreads = 4;

// False when no thread could take the task (then it is dropped without running).
[[nodiscard]] bool RunOnPool(std::function<void()> task);

// Threads of the pool now (busy and idle).
size_t PoolThreads();

}  // namespace platform::com
