// DeliveryGate: the sample deliveries in progress into one stream state machine's streams, per
// camera part, so that closing a part can wait for them with a bound before it flushes the part and
// deletes its streams, and can tell a call made from inside one of them (an importer's image
// callback runs inside the delivery of its sample).
//
// A reader thread enters a Scope for the part of its sample before it looks at the streams; a
// closed part turns it away, and it must then leave the streams alone. A close turns new
// deliveries into its parts away and waits for those in progress; on time-out it opens the parts
// again, so nothing is changed. Closes of one part may nest (each Close is matched by one Open).
//
// Both library generations use it (header only). Any thread.
#pragma once

#include <cstdint>
#include <mutex>

#include "platform/win32/clock.h"

#if defined(__SANITIZE_ADDRESS__)
#define ZANTO_STREAMS_LSAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ZANTO_STREAMS_LSAN 1
#endif
#endif
#ifdef ZANTO_STREAMS_LSAN
#include <sanitizer/lsan_interface.h>
#endif

namespace zanto_streams {

// What an image callback that outlived its close may still use: never freed, and so not reported
// as a leak by the leak checker either.
inline void LeaveBehind(const void* object) {
#ifdef ZANTO_STREAMS_LSAN
  if (object) __lsan_ignore_object(object);
#else
  (void)object;
#endif
}

class DeliveryGate {
 public:
  static constexpr unsigned kColor = 1;
  static constexpr unsigned kDepth = 2;
  static constexpr unsigned kBoth = kColor | kDepth;

  // One delivery into the part `part` (kColor or kDepth) on this thread, for as long as it lives.
  class Scope {
   public:
    Scope(DeliveryGate& gate, unsigned part) : gate_(gate), part_(part) {
      admitted_ = gate_.Enter(part_);
      if (!admitted_) return;
      Deliveries& mine = ThisThread();
      // Deliveries do not nest beyond a few (a callback of one camera's stream that delivers
      // nothing itself); one deeper is counted but not recorded for the thread.
      if (mine.depth < kMaxDepth) mine.entries[mine.depth] = {&gate_, part_};
      ++mine.depth;
    }
    ~Scope() {
      if (!admitted_) return;
      --ThisThread().depth;
      gate_.Leave(part_);
    }
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;
    // False: the part is being closed; the delivery must not touch the streams.
    bool admitted() const { return admitted_; }

   private:
    DeliveryGate& gate_;
    const unsigned part_;
    bool admitted_ = false;
  };

  // Whether this thread is inside a delivery of this gate into one of `parts`.
  bool DeliveringOnThisThread(unsigned parts) const {
    const Deliveries& mine = ThisThread();
    for (int i = 0; i < mine.depth && i < kMaxDepth; ++i) {
      if (mine.entries[i].gate == this && (mine.entries[i].part & parts) != 0) return true;
    }
    return false;
  }

  // Turns new deliveries into `parts` away and waits up to `limitMs` (platform clock) for those
  // in progress. False on time-out, with the parts admitting deliveries again as before.
  bool Close(unsigned parts, uint64_t limitMs) {
    std::unique_lock<std::mutex> lock(mutex_);
    for (unsigned i = 0; i < 2; ++i)
      if (parts & (1u << i)) ++closes_[i];
    const bool idle =
        changed_.WaitForMs(lock, limitMs, [&] { return InProgressLocked(parts) == 0; });
    if (!idle) OpenLocked(parts);
    return idle;
  }
  // Ends one Close of `parts`.
  void Open(unsigned parts) {
    std::lock_guard<std::mutex> lock(mutex_);
    OpenLocked(parts);
  }
  int InProgress(unsigned parts) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return InProgressLocked(parts);
  }

 private:
  static constexpr int kMaxDepth = 8;
  // The deliveries the calling thread is inside, outermost first.
  struct Deliveries {
    struct Entry {
      const DeliveryGate* gate;
      unsigned part;
    };
    Entry entries[kMaxDepth];
    int depth = 0;
  };
  static Deliveries& ThisThread() {
    thread_local Deliveries deliveries;
    return deliveries;
  }
  static unsigned Index(unsigned part) { return part == kDepth ? 1 : 0; }

  bool Enter(unsigned part) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (closes_[Index(part)] > 0) return false;
    ++inProgress_[Index(part)];
    return true;
  }
  void Leave(unsigned part) {
    std::lock_guard<std::mutex> lock(mutex_);
    --inProgress_[Index(part)];
    changed_.NotifyAll();
  }
  int InProgressLocked(unsigned parts) const {
    int n = 0;
    for (unsigned i = 0; i < 2; ++i)
      if (parts & (1u << i)) n += inProgress_[i];
    return n;
  }
  void OpenLocked(unsigned parts) {
    for (unsigned i = 0; i < 2; ++i)
      if ((parts & (1u << i)) && closes_[i] > 0) --closes_[i];
  }

  mutable std::mutex mutex_;
  platform::ClockCondition changed_;
  int inProgress_[2] = {0, 0};  // colour, depth
  int closes_[2] = {0, 0};
};

}  // namespace zanto_streams
