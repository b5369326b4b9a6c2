// The calling thread's time limit on its calls to other processes.
#include "platform/com/call_limit.h"

#include <utility>

namespace platform::com {
namespace {

thread_local CallLimit* t_limit = nullptr;

}  // namespace

CallLimit::CallLimit(std::chrono::nanoseconds limit, std::function<void()> whenLate)
    : limit_(limit), whenLate_(std::move(whenLate)), outer_(t_limit) {
  t_limit = this;
}

CallLimit::~CallLimit() { t_limit = outer_; }

CallLimit* CallLimit::Current() { return t_limit; }

std::function<void()> CallLimit::NoteLate() {
  late_ = true;
  return whenLate_;
}

}  // namespace platform::com
