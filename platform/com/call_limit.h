// A time limit on the calls one thread makes to other processes, for a caller that must not be
// held by a peer that stops answering (a process stopped in a debugger, hung or flooded): the
// call gives up on its reply, and on its request when the peer takes no bytes, and the caller
// goes on. The peer may still answer later; its late reply is dropped.
//
// Not a Windows interface: the service's frame hand-out uses it to bound each offer to a client.
#pragma once

#include <chrono>
#include <functional>

#include "platform/com/unknwn.h"

// This operation returned because the timeout period expired.
constexpr HRESULT RPC_E_TIMEOUT = static_cast<HRESULT>(0x8001011Fu);

namespace platform::com {

// While it lives, every call the constructing thread makes to another process waits at most
// `limit` (on the platform clock) for its reply and does not wait for the connection to take its
// request: a call that runs out fails with RPC_E_TIMEOUT. A request that was not sent at all
// (the peer's socket takes nothing, another writer blocks it) fails at once. A request that went
// out and was not answered in time is late: its object references belong to the peer, its reply
// is dropped when it comes (references an answer carries stay held until the connection ends),
// and `whenLate` runs once for it, when that reply comes or the connection ends. `whenLate` runs
// on the thread that reads the connection, or on the one that ends it: it must not block or call
// the peer. An inner scope stands in for an outer one while it lives.
class CallLimit {
 public:
  explicit CallLimit(std::chrono::nanoseconds limit, std::function<void()> whenLate = {});
  ~CallLimit();
  CallLimit(const CallLimit&) = delete;
  CallLimit& operator=(const CallLimit&) = delete;

  // Whether the last call of the scope went late (its request out, its reply not in time).
  bool late() const { return late_; }

  // The scope of the calling thread, or null.
  static CallLimit* Current();
  std::chrono::nanoseconds limit() const { return limit_; }
  // For the transport: the last call went late; its record keeps a copy of `whenLate`.
  std::function<void()> NoteLate();
  void BeginCall() { late_ = false; }

 private:
  std::chrono::nanoseconds limit_;
  std::function<void()> whenLate_;
  bool late_ = false;
  CallLimit* outer_;
};

}  // namespace platform::com
