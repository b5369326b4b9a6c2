// The camera side handing out buffers while client threads lock, read and unlock the ones they
// were given, and the set is re-initialised under them: no buffer a client holds is handed out
// again, and (under ThreadSanitizer) nothing races.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <deque>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "platform/com/oleauto.h"
#include "service/libnox/frame_buffer_pool.h"

namespace {

using platform::ComPtr;

constexpr ULONG kBufferSize = 1024 + nox::kFrameHeaderSize;
constexpr int kClients = 3;
constexpr int kFrames = 400;
constexpr auto kBound = std::chrono::seconds(20);  // hang guard of every wait

// One client: receives each frame while the camera side still holds it (as inside its callback),
// keeps every third with a Lock for a while, and meanwhile asks its held buffers for their data.
class Client {
 public:
  explicit Client(int id, std::mutex& heldLock, std::set<CJvBufferQvr*>& held)
      : id_(id), heldLock_(heldLock), held_(held), thread_([this] { Run(); }) {}
  ~Client() {
    {
      std::lock_guard<std::mutex> guard(lock_);
      stop_ = true;
    }
    changed_.notify_all();
    thread_.join();
  }

  // Hands the frame over and waits, bounded, until the client has taken it or let it pass.
  bool Deliver(CJvBufferQvr* buffer) {
    std::unique_lock<std::mutex> guard(lock_);
    inbox_ = ComPtr<CJvBufferQvr>(buffer);
    changed_.notify_all();
    return changed_.wait_for(guard, kBound, [this] { return !inbox_; });
  }

 private:
  void Run() {
    std::deque<ComPtr<CJvBufferQvr>> kept;
    int seen = 0;
    for (;;) {
      ComPtr<CJvBufferQvr> frame;
      {
        std::unique_lock<std::mutex> guard(lock_);
        if (!changed_.wait_for(guard, kBound, [this] { return stop_ || inbox_; })) break;
        if (stop_) break;
        frame = inbox_;
        if ((seen++ + id_) % 3 == 0) {
          frame->Lock();
          std::lock_guard<std::mutex> heldGuard(heldLock_);
          held_.insert(frame.Get());
          kept.push_back(frame);
        }
        inbox_ = nullptr;
      }
      changed_.notify_all();
      for (auto& k : kept) {
        void* data = nullptr;
        int bufId, ctxId, recorded, size;
        const HRESULT hr = k->GetBufferData(&data, &bufId, &ctxId, &recorded, &size);
        EXPECT_TRUE(hr == S_OK || hr == nox::kBufferPoolGone);
        LONG b, c;
        ULONG s, n;
        BSTR name = nullptr;
        EXPECT_EQ(k->GetContext(&b, &c, &name, &s, &n), S_OK);
        SysFreeString(name);
      }
      while (kept.size() > 2) Drop(kept);
    }
    while (!kept.empty()) Drop(kept);
  }

  void Drop(std::deque<ComPtr<CJvBufferQvr>>& kept) {
    {
      std::lock_guard<std::mutex> heldGuard(heldLock_);
      held_.erase(kept.front().Get());
    }
    EXPECT_EQ(kept.front()->UnLock(), S_OK);
    kept.pop_front();
  }

  const int id_;
  std::mutex& heldLock_;
  std::set<CJvBufferQvr*>& held_;  // guarded by heldLock_
  std::mutex lock_;
  std::condition_variable changed_;
  ComPtr<CJvBufferQvr> inbox_;  // guarded by lock_
  bool stop_ = false;           // guarded by lock_
  std::thread thread_;
};

TEST(FramePoolThreads, HandOutNeverGivesABufferAClientHolds) {
  CJvBufferPoolQvrEx set;
  ASSERT_EQ(set.Initialize(kBufferSize, 4, TRUE), S_OK);
  std::mutex heldLock;
  std::set<CJvBufferQvr*> held;
  int reused = 0;
  {
    std::vector<std::unique_ptr<Client>> clients;
    for (int i = 0; i < kClients; ++i)
      clients.push_back(std::make_unique<Client>(i, heldLock, held));
    for (int frame = 0; frame < kFrames; ++frame) {
      // Half way, a new size: the clients' buffers outlive their pools.
      if (frame == kFrames / 2) {
        ASSERT_EQ(set.Initialize(kBufferSize + 16, 4, TRUE), S_OK);
      }
      CJvBufferQvr* buffer = set.GetFreeBuffer();
      ASSERT_NE(buffer, nullptr) << "frame " << frame;
      {
        std::lock_guard<std::mutex> guard(heldLock);
        reused += held.count(buffer) ? 1 : 0;
      }
      unsigned char* area = buffer->HandToCamera();
      ASSERT_NE(area, nullptr);
      std::memset(area, frame & 0xFF, 1024);
      for (auto& client : clients) ASSERT_TRUE(client->Deliver(buffer)) << "frame " << frame;
      ASSERT_EQ(buffer->UnLock(), S_OK);
    }
  }
  EXPECT_EQ(reused, 0);
  EXPECT_TRUE(held.empty());
  EXPECT_LE(set.PoolCount(), CJvBufferPoolQvrEx::kDefaultMaxPools);
}

}  // namespace
