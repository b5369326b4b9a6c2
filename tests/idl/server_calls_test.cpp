// Calls the server makes on its own into this client's objects (the device-list callback, from a
// thread of the server after SetProperty(kNotifySubscribersLater)), and calls of this client the
// server blocks in: they are served by whichever thread reads the connection, so a call that
// blocks, or calls back, must leave the connection's other calls and replies flowing.
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/com/connection.h"
#include "tests/idl/remote_fixture.h"

namespace {

using platform::ComObject;
using platform::ComPtr;
using remote::RemoteTest;
using namespace testserver;

// Bounds every wait of these tests (a hang guard, never reached when things work).
constexpr auto kGuard = std::chrono::seconds(20);

// Counts its calls; the call numbered `blockAt` (the subscription's own is 1) waits until the
// test opens it, and the one numbered `nestAt` calls back into the server first.
class ListCallback final : public ComObject<ListCallback, IJv3dDeviceListChangedCallback> {
 public:
  ListCallback(int blockAt, int nestAt, IJv3dCamera* camera, IJv3dDevice* device)
      : blockAt_(blockAt), nestAt_(nestAt), camera_(camera), device_(device) {}

  HRESULT STDMETHODCALLTYPE OnDeviceListChanged() override {
    const int call = ++calls;
    if (call == nestAt_) Nest();
    if (call == blockAt_) {
      std::unique_lock<std::mutex> guard(lock_);
      blocked_ = true;
      changed_.notify_all();
      opened_ = changed_.wait_for(guard, kGuard, [this] { return open_; });
      blocked_ = false;
    }
    ++returned;
    return S_OK;
  }

  bool WaitBlocked() {
    std::unique_lock<std::mutex> guard(lock_);
    return changed_.wait_for(guard, kGuard, [this] { return blocked_; });
  }
  void Open() {
    std::lock_guard<std::mutex> guard(lock_);
    open_ = true;
    changed_.notify_all();
  }
  bool opened() {
    std::lock_guard<std::mutex> guard(lock_);
    return opened_;
  }

  std::atomic<int> calls{0};
  std::atomic<int> returned{0};
  // What the nested calls answered (set before `nested`).
  HRESULT nestedCount = E_FAIL;
  INT count = 0;
  HRESULT nestedStream = E_FAIL;
  std::atomic<bool> nested{false};

 private:
  void Nest();

  const int blockAt_;
  const int nestAt_;
  ComPtr<IJv3dCamera> camera_;
  ComPtr<IJv3dDevice> device_;
  std::mutex lock_;
  std::condition_variable changed_;
  bool blocked_ = false;
  bool open_ = false;
  bool opened_ = false;
};

// The frame callback the server calls during AddClient: it calls the server once more, so the
// nesting is three deep (server, client, server, client, server).
class FrameCallback final : public ComObject<FrameCallback, IJv3dBufferCb> {
 public:
  explicit FrameCallback(IJv3dDevice* device) : device_(device) {}
  HRESULT STDMETHODCALLTYPE OnBufferAvailable(IJv3dBuffer*, _JvSampleMetaData*) override {
    FLOAT v = 0;
    if (device_->QueryProperty(3, &v) == S_OK && v == 4.5f) ++answered;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE OnServiceMessage(_Jv3dBufferFlag) override { return S_OK; }
  std::atomic<int> answered{0};

 private:
  ComPtr<IJv3dDevice> device_;
};

void ListCallback::Nest() {
  nestedCount = camera_->QueryDeviceNum(41, &count);
  VARIANT set;  // an empty profile set: the test server streams whatever it is given
  VariantInit(&set);
  set.vt = VT_ARRAY | VT_VARIANT;
  set.parray = SafeArrayCreateVector(VT_VARIANT, 0, 0);
  auto frames = ComPtr<FrameCallback>::Attach(new FrameCallback(device_.Get()));
  ComPtr<IJv3dActiveStream> stream;
  nestedStream = device_->AddClient(1, 0, kSyncCallbacks, set, frames.Get(), 0, &stream);
  if (SUCCEEDED(nestedStream) && frames->answered.load() != 1) nestedStream = E_UNEXPECTED;
  if (stream) stream->Shutdown();
  VariantClear(&set);
  nested = true;
}

class ServerCallsTest : public RemoteTest {
 protected:
  ComPtr<ListCallback> Subscribe(int blockAt, int nestAt) {
    auto callback = ComPtr<ListCallback>::Attach(
        new ListCallback(blockAt, nestAt, camera_.Get(), device_.Get()));
    EXPECT_EQ(camera_->SubscribeToDeviceListChanged(callback.Get()), S_OK);
    EXPECT_EQ(callback->calls.load(), 1);
    return callback;
  }
  void Unsubscribe(ListCallback* callback) {
    EXPECT_EQ(camera_->UnsubscribeToDeviceListChanged(callback), S_OK);
  }
  // The server calls every subscriber later, from a thread of its own.
  void NotifyLater() { EXPECT_EQ(device_->SetProperty(kNotifySubscribersLater, 0), S_OK); }
};

// While one server call blocks in this client, the client's own calls get their replies (from
// several threads, each its own answer), and a second server call into the same object is
// served beside the blocked one.
TEST_F(ServerCallsTest, ABlockedCallbackStopsNeitherRepliesNorOtherServerCalls) {
  auto callback = Subscribe(/*blockAt=*/2, /*nestAt=*/0);
  NotifyLater();
  ASSERT_TRUE(callback->WaitBlocked());

  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      CoInitializeEx(nullptr, COINIT_MULTITHREADED);
      for (int i = 0; i < 50; ++i) {
        INT n = 0;
        const INT id = 3000 + t * 100 + i;
        if (camera_->QueryDeviceNum(id, &n) != S_OK || n != id + 1) ++wrong;
      }
      CoUninitialize();
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(wrong.load(), 0);

  NotifyLater();  // nobody in this client calls now: only a reader beside the blocked call reads
  EXPECT_TRUE(remote::Eventually([&] { return callback->returned.load() == 2; }, 10000));
  EXPECT_EQ(callback->calls.load(), 3);

  callback->Open();
  EXPECT_TRUE(remote::Eventually([&] { return callback->returned.load() == 3; }, 10000));
  EXPECT_TRUE(callback->opened());  // it was the test that let it go, not its guard
  Unsubscribe(callback.Get());
}

// A client never has more calls out than the server serves at once, each thread calling again as
// soon as it is answered: none is refused as too busy (a served call's slot is free by the time
// its reply arrives).
TEST_F(ServerCallsTest, AsManyCallersAsTheServerServesAreNeverRefused) {
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (size_t t = 0; t < platform::com::kMaxCallsPerConnection; ++t) {
    threads.emplace_back([&, t] {
      CoInitializeEx(nullptr, COINIT_MULTITHREADED);
      for (int i = 0; i < 300; ++i) {
        INT n = 0;
        const INT id = static_cast<INT>(5000 + t * 1000) + i;
        if (camera_->QueryDeviceNum(id, &n) != S_OK || n != id + 1) ++wrong;
      }
      CoUninitialize();
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(wrong.load(), 0);
}

// A server call that calls back into the server, which calls into this client again, which
// calls the server once more: every level gets its answer, and the connection serves on.
TEST_F(ServerCallsTest, ACallbackCallingBackIntoTheServerNests) {
  auto callback = Subscribe(/*blockAt=*/0, /*nestAt=*/2);
  NotifyLater();
  ASSERT_TRUE(remote::Eventually([&] { return callback->nested.load(); }, 10000));
  EXPECT_EQ(callback->nestedCount, S_OK);
  EXPECT_EQ(callback->count, 42);
  EXPECT_EQ(callback->nestedStream, S_OK);
  EXPECT_TRUE(remote::Eventually([&] { return callback->returned.load() == 2; }, 10000));
  NotifyLater();
  EXPECT_TRUE(remote::Eventually([&] { return callback->returned.load() == 3; }, 10000));
  Unsubscribe(callback.Get());
}

// One server thread calls the subscribers one after another: they arrive in that order, round
// after round, also when a round's calls are served while a client thread calls the server.
TEST_F(ServerCallsTest, CallsOfOneServerThreadArriveInTheirOrder) {
  constexpr int kSubscribers = 4;
  constexpr int kRounds = 20;
  std::mutex lock;
  std::vector<int> order;
  class Recorder final : public ComObject<Recorder, IJv3dDeviceListChangedCallback> {
   public:
    Recorder(int index, std::mutex& lock, std::vector<int>& order)
        : index_(index), lock_(lock), order_(order) {}
    HRESULT STDMETHODCALLTYPE OnDeviceListChanged() override {
      std::lock_guard<std::mutex> guard(lock_);
      order_.push_back(index_);
      return S_OK;
    }

   private:
    const int index_;
    std::mutex& lock_;
    std::vector<int>& order_;
  };
  std::vector<ComPtr<Recorder>> recorders;
  for (int i = 0; i < kSubscribers; ++i) {
    recorders.push_back(ComPtr<Recorder>::Attach(new Recorder(i, lock, order)));
    ASSERT_EQ(camera_->SubscribeToDeviceListChanged(recorders.back().Get()), S_OK);
  }
  auto taken = [&] {
    std::lock_guard<std::mutex> guard(lock);
    return order.size();
  };
  ASSERT_EQ(taken(), static_cast<size_t>(kSubscribers));
  std::vector<int> expected;
  for (int round = 0; round <= kRounds; ++round) {
    for (int i = 0; i < kSubscribers; ++i) expected.push_back(i);
  }
  for (int round = 1; round <= kRounds; ++round) {
    NotifyLater();
    if (round % 2 == 0) {
      INT n = 0;
      EXPECT_EQ(camera_->QueryDeviceNum(7, &n), S_OK);
      EXPECT_EQ(n, 8);
    }
    ASSERT_TRUE(remote::Eventually(
        [&] { return taken() == static_cast<size_t>((round + 1) * kSubscribers); }, 10000));
  }
  {
    std::lock_guard<std::mutex> guard(lock);
    EXPECT_EQ(order, expected);
  }
  for (auto& recorder : recorders) {
    EXPECT_EQ(camera_->UnsubscribeToDeviceListChanged(recorder.Get()), S_OK);
  }
}

// A call blocked in the server stops neither the same connection's next call (the one that
// lets it go) nor the replies to other threads' calls.
TEST_F(RemoteTest, ACallBlockedInTheServerLeavesTheConnectionServed) {
  HRESULT blocked = E_FAIL;
  std::thread caller([&] {
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    blocked = device_->SetProperty(kBlockUntilReleased, 0);
    CoUninitialize();
  });
  // Whether or not the blocking call is in yet, the answers come; the release then lets it go.
  for (int i = 0; i < 20; ++i) {
    INT n = 0;
    EXPECT_EQ(camera_->QueryDeviceNum(500 + i, &n), S_OK);
    EXPECT_EQ(n, 501 + i);
  }
  EXPECT_EQ(device_->SetProperty(kReleaseBlocked, 0), S_OK);
  caller.join();
  EXPECT_EQ(blocked, S_OK);  // let go by the release, not by the server's 20 s bound
}

}  // namespace
