// The threads that run incoming calls (the RPC threads of the multithreaded apartment). A task
// never waits for a free thread: the pool grows while every thread is busy, so a call that calls
// back into its caller (which calls back again, ...) always finds a thread. Threads stay for the
// life of the process once made.
#pragma once

#include <functional>

namespace platform::com {

void RunOnPool(std::function<void()> task);

}  // namespace platform::com
