// Ours beside a peer, alternately, one sample each per iteration; the medians in microseconds
// and their ratio (ours / peer) are the counters to read on a shared machine.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "core/core/data_access.h"
#include "core/core/scheduler.h"
#include "platform/win32/timeapi.h"

namespace {

using Clock = std::chrono::steady_clock;

// Takes its samples by value, so sorting leaves the caller's vector in order. With an even count
// it returns the upper of the two middle samples: for 2000 samples that is index 1000. No samples
// give 0.
double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

// The ratio is taken between the two medians, not as a median of per-iteration ratios, so one
// disturbed sample on either side hardly moves it. A peer median of 0 gives a ratio of 0 instead
// of a division by zero.
void Report(benchmark::State& state, const std::vector<double>& ours,
            const std::vector<double>& peer) {
  const double mo = Median(ours), mp = Median(peer);
  state.counters["ours_us"] = mo;
  state.counters["peer_us"] = mp;
  state.counters["ratio"] = mp > 0 ? mo / mp : 0;
}

// Busy-waits rather than sleeping, because a sleep could overshoot a span of a few microseconds by
// far.
void SpinFor(std::chrono::microseconds d) {
  const auto end = Clock::now() + d;
  while (Clock::now() < end) {
  }
}

// A waiter thread that, per round, announces it is about to block, blocks in `wait`, and records
// the time it woke. The signaller lets it settle into the wait before it signals.
class Waiter {
 public:
  explicit Waiter(std::function<void()> wait)
      : wait_(std::move(wait)), thread_([this] { Run(); }) {}
  ~Waiter() {
    // stop_ must be set before round_ moves: the thread tests it right after it sees a new round,
    // and would otherwise enter wait_ with nobody left to signal it. No round may be in progress
    // here.
    stop_ = true;
    round_.fetch_add(1);
    thread_.join();
  }
  // One round: `signal` once the waiter is blocked; the time from the signal to its wake in us.
  double Round(const std::function<void()>& signal) {
    const int r = round_.fetch_add(1) + 1;
    while (ready_.load() != r) {
    }
    // ready_ is stored just before wait_ is entered, so the thread may still be on its way in. The
    // 50 us give it time to block, and they pass before the clock starts.
    SpinFor(std::chrono::microseconds(50));
    const auto start = Clock::now();
    signal();
    while (done_.load() != r) {
    }
    return std::chrono::duration<double, std::micro>(woke_ - start).count();
  }

 private:
  void Run() {
    int seen = 0;
    for (;;) {
      while (round_.load() == seen) {
      }
      seen = round_.load();
      if (stop_) return;
      ready_.store(seen);
      wait_();
      // A plain field, published by the store to done_ that follows. Round reads it only after
      // seeing done_ reach its number, so the two threads never touch it at once.
      woke_ = Clock::now();
      done_.store(seen);
    }
  }
  std::function<void()> wait_;
  std::atomic<int> round_{0};
  std::atomic<int> ready_{0};
  std::atomic<int> done_{0};
  std::atomic<bool> stop_{false};
  Clock::time_point woke_;
  // Declared last so that the callback and the atomics are initialised before the thread starts
  // using them.
  std::thread thread_;
};

struct NoHost : qvrcore::SchedulerHost {
  void** LocateMasterStorage() override { return &word; }
  void* word = nullptr;
};

void BM_SyncPointSignalToWake(benchmark::State& state) {
  QVRBase* base = nullptr;
  qvrcore::Scheduler::Create(std::make_unique<NoHost>(), &base);
  auto* service = static_cast<QVRSchedulerService*>(base->QueryInstance(QVRSchedulerService::CUID));
  // Each iteration makes a new sync point. It is stored here before the round starts, so the
  // waiter loads the current one.
  std::atomic<QVRSyncPoint*> current{nullptr};
  Waiter ours([&] { current.load()->Synchronize(-1); });

  std::mutex mutex;
  std::condition_variable cv;
  bool flag = false;
  Waiter peer([&] {
    std::unique_lock<std::mutex> lock(mutex);
    cv.wait(lock, [&] { return flag; });
  });

  std::vector<double> a, b;
  bool oursFirst = true;
  for (auto _ : state) {
    QVRSyncPoint* sp = nullptr;
    service->CreateSyncPoint(0, nullptr, &sp);
    current.store(sp);
    auto* signal = static_cast<QVRSyncPointService*>(sp->QueryInstance(QVRSyncPointService::CUID));
    {
      std::lock_guard<std::mutex> lock(mutex);
      // Without this reset the predicate would still hold from the previous round and the peer
      // would return without blocking.
      flag = false;
    }
    double t[2] = {0, 0};
    for (int k = 0; k < 2; ++k) {
      // With oursFirst true, k = 0 runs ours and k = 1 the peer; with it false the order is
      // reversed. Results land in fixed slots, t[0] ours and t[1] peer.
      if ((k == 0) == oursFirst) {
        t[0] = ours.Round([&] { signal->SignalSyncPoint(0); });
      } else {
        t[1] = peer.Round([&] {
          {
            std::lock_guard<std::mutex> lock(mutex);
            flag = true;
          }
          cv.notify_one();
        });
      }
    }
    a.push_back(t[0]);
    b.push_back(t[1]);
    oursFirst = !oursFirst;
    state.SetIterationTime((t[0] + t[1]) * 1e-6);
    // Round returns only after the waiter has left Synchronize, so the waiter no longer uses the
    // sync point.
    sp->Release();
  }
  Report(state, a, b);
  base->Release();
}
// The count is fixed because manual time covers only the signal-to-wake spans, not the settling
// spins, and a count chosen from it could run far longer than it appears.
BENCHMARK(BM_SyncPointSignalToWake)->UseManualTime()->Iterations(2000);

class SilentChannel : public qvrcore::NotificationChannel {
 public:
  std::u16string UserName() override { return u"bench"; }
  bool ApplicationRunning() override { return false; }
  bool Open(const std::u16string&) override { return false; }
  bool IsOpen() override { return false; }
  void Close() override {}
  void Write(const void*, size_t) override {}
};

void BM_NotifyDataAccess(benchmark::State& state) {
  qvrcore::DataAccessReporter reporter(std::make_unique<SilentChannel>(), 1, u"bench");
  std::atomic<uint16_t> counters[16] = {};
  // One sample times 1000 calls, so a median in microseconds reads directly as nanoseconds per
  // call: 25 us a batch is 25 ns a call.
  constexpr int kBatch = 1000;
  std::vector<double> a, b;
  bool oursFirst = true;
  int64_t sink = 0;
  for (auto _ : state) {
    double t[2] = {0, 0};
    for (int k = 0; k < 2; ++k) {
      const bool runOurs = (k == 0) == oursFirst;
      const auto start = Clock::now();
      if (runOurs) {
        for (int i = 0; i < kBatch; ++i) reporter.NotifyDataAccess(i & 7);
      } else {
        for (int i = 0; i < kBatch; ++i) {
          counters[i & 7].fetch_add(1, std::memory_order_relaxed);
          LARGE_INTEGER now;
          QueryPerformanceCounter(&now);
          // Summing the readings, and handing the sum to DoNotOptimize at the end, keeps the
          // peer's work observable.
          sink += now.QuadPart;
        }
      }
      t[runOurs ? 0 : 1] = std::chrono::duration<double, std::micro>(Clock::now() - start).count();
    }
    a.push_back(t[0]);
    b.push_back(t[1]);
    oursFirst = !oursFirst;
    state.SetIterationTime((t[0] + t[1]) * 1e-6);
  }
  benchmark::DoNotOptimize(sink);
  Report(state, a, b);
}
BENCHMARK(BM_NotifyDataAccess)->UseManualTime()->Iterations(2000);

}  // namespace
