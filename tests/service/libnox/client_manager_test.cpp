// The client manager and the active streams: dispatch by stream mask, failing, vanished and
// expired clients, shutdown and removal, the queries, and the release of a stream whose last
// reference drops inside a delivery pass. The removal queues run fake consumers that do what
// the stream-pin manager's do to the client manager.
#include "service/libnox/client_manager.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/com/unknwn.h"
#include "tests/service/capturing_logger.h"
#include "tests/service/sync_helpers.h"
#include "tests/support/event_recorder.h"
#include "tests/support/test_support.h"

namespace {

using nox::ActiveStream;
using nox::ClientManager;
using tstest::Gate;
using tstest::ReadyInTime;

constexpr uint64_t kWaitMs = 10000;

nox::ProfileSet SetOfMask(int32_t mask) {
  nox::ProfileSet set;
  for (int32_t bit : {1, 2, 4})
    if (mask & bit)
      set.profiles.emplace_back(QVRImage::PIXEL_FORMAT_ANY,
                                static_cast<QVRCapture::StreamType>(bit), 30, 640, 480);
  set.streams = mask;
  set.synced = mask == 7;
  return set;
}

QVRCapture::StreamType Type(int32_t mask) { return static_cast<QVRCapture::StreamType>(mask); }

// A frame buffer as the pool hands it out; the manager only passes the pointer on.
class FakeBuffer final : public platform::ComObject<FakeBuffer, IJv3dBuffer> {
 public:
  HRESULT STDMETHODCALLTYPE GetContext(LONG*, LONG*, BSTR*, ULONG*, ULONG*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE Lock() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE UnLock() override { return S_OK; }
};

// A client's callback object; `result` is what its calls answer (a client process that went
// answers with a failed HRESULT through its proxy).
class FakeBufferCb final : public platform::ComObject<FakeBufferCb, IJv3dBufferCb> {
 public:
  explicit FakeBufferCb(std::function<void(IJv3dBuffer*, _JvSampleMetaData*)> onBuffer,
                        std::function<void(_Jv3dBufferFlag)> onFlag)
      : onBuffer_(std::move(onBuffer)), onFlag_(std::move(onFlag)) {}
  HRESULT STDMETHODCALLTYPE OnBufferAvailable(IJv3dBuffer* buffer,
                                              _JvSampleMetaData* metaData) override {
    if (SUCCEEDED(result)) onBuffer_(buffer, metaData);
    return result;
  }
  HRESULT STDMETHODCALLTYPE OnServiceMessage(_Jv3dBufferFlag flag) override {
    if (SUCCEEDED(result)) onFlag_(flag);
    return result;
  }
  std::atomic<HRESULT> result{S_OK};

 private:
  std::function<void(IJv3dBuffer*, _JvSampleMetaData*)> onBuffer_;
  std::function<void(_Jv3dBufferFlag)> onFlag_;
};

// The handler a COM active stream makes for its client: a failed call raises.
std::shared_ptr<nox::StreamClientHandler> ForwardingHandler(platform::ComPtr<FakeBufferCb> cb) {
  auto handler = std::make_shared<nox::StreamClientHandler>();
  handler->bufferCallback = [cb](IJv3dBuffer* buffer, _JvSampleMetaData* metaData) {
    const HRESULT hr = cb->OnBufferAvailable(buffer, metaData);
    if (FAILED(hr)) throw std::runtime_error("OnBufferAvailable failed: " + std::to_string(hr));
  };
  handler->flagCallback = [cb](_Jv3dBufferFlag flag) {
    const HRESULT hr = cb->OnServiceMessage(flag);
    if (FAILED(hr)) throw std::runtime_error("OnServiceMessage failed: " + std::to_string(hr));
  };
  return handler;
}

constexpr HRESULT kServerUnavailable = static_cast<HRESULT>(0x800706BA);

class ClientManagerTest : public ::testing::Test {
 protected:
  // One client: its handler (owned here, as the COM object owns it) and its stream.
  struct Client {
    uint64_t id = 0;
    platform::ComPtr<FakeBufferCb> callback;
    std::shared_ptr<nox::StreamClientHandler> handler;
    std::shared_ptr<ActiveStream> stream;
  };

  ClientManagerTest() {
    idQueue_ = std::make_shared<nox::ClientIdRemovalQueue>(
        [this](boost::optional<uint64_t> id) { idPosts_.Record(id); });
    removalQueue_ = std::make_shared<nox::ActiveStreamRemovalQueue>(
        [this](std::reference_wrapper<ActiveStream> stream) {
          if (beforeRemoval_) beforeRemoval_(stream.get());
          manager_->RemoveClient(stream.get());
          removals_.Record(stream.get().ClientId());
        });
    manager_ = std::make_unique<ClientManager>(idQueue_, removalQueue_);
  }

  ~ClientManagerTest() override {
    // As the stream-pin manager: queues first, then the client manager.
    idQueue_->Stop();
    if (removalQueue_) removalQueue_->Stop();
    manager_.reset();
  }

  // A client whose callbacks record its id; `fail` makes them throw instead.
  Client Add(uint64_t id, int32_t mask, int32_t priority = 1,
             nox::AdaptivenessType adaptiveness = nox::AdaptivenessType::Normal,
             std::function<void(IJv3dBuffer*, _JvSampleMetaData*)> onBuffer = nullptr,
             std::shared_ptr<nox::ActiveStreamRemovalQueue> queue = nullptr) {
    Client c;
    c.id = id;
    c.callback = platform::ComPtr<FakeBufferCb>::Attach(new FakeBufferCb(
        [this, id](IJv3dBuffer* buffer, _JvSampleMetaData* metaData) {
          Delivered(id);
          if (buffer != expectedBuffer_ || (metaData && metaData->bufId != 17)) Delivered(0);
        },
        [this, id](_Jv3dBufferFlag) { Delivered(id); }));
    c.handler = ForwardingHandler(c.callback);
    if (onBuffer) c.handler->bufferCallback = onBuffer;
    nox::StreamStartParameters p;
    p.adaptiveness = adaptiveness;
    p.priority = static_cast<nox::ClientPriorityType>(priority);
    p.handler = c.handler;
    p.clientId = id;
    p.profileSet = SetOfMask(mask);
    c.stream = manager_->AddClient(p, queue ? queue : removalQueue_);
    return c;
  }

  void Delivered(uint64_t id) {
    std::lock_guard<std::mutex> lock(mutex_);
    delivered_.push_back(id);
  }
  std::vector<uint64_t> TakeDelivered() {
    std::lock_guard<std::mutex> lock(mutex_);
    return std::exchange(delivered_, {});
  }

  std::vector<std::string> Died() {
    std::vector<std::string> texts;
    for (const auto& r : capture_.Records())
      if (r.level == qvrlog::kWarn && r.message.rfind("Client died: ", 0) == 0)
        texts.push_back(r.message);
    return texts;
  }

  // First: installed before, and removed after, every worker thread of the fixture.
  tstest::CapturingLogger capture_{qvrlog::kWarn};
  tstest::EventRecorder<boost::optional<uint64_t>> idPosts_;
  tstest::EventRecorder<uint64_t> removals_;
  std::function<void(ActiveStream&)> beforeRemoval_;
  IJv3dBuffer* expectedBuffer_ = nullptr;  // what each delivery must pass on unchanged
  std::shared_ptr<nox::ClientIdRemovalQueue> idQueue_;
  std::shared_ptr<nox::ActiveStreamRemovalQueue> removalQueue_;
  std::unique_ptr<ClientManager> manager_;
  std::mutex mutex_;
  std::vector<uint64_t> delivered_;
};

struct MaskCase {
  const char* name;
  int32_t dispatched;
  std::vector<uint64_t> reached;  // client ids, in delivery order
};

class DispatchByMask : public ClientManagerTest, public ::testing::WithParamInterface<MaskCase> {};

// Clients are named by their mask (a second one under 6 is 62) and added out of mask order:
// delivery runs in ascending mask order, then order of addition.
TEST_P(DispatchByMask, ReachesTheClientsWhoseMaskMeetsItInOrder) {
  const Client c7 = Add(7, 7), c6 = Add(6, 6), c1 = Add(1, 1), c62 = Add(62, 6), c4 = Add(4, 4),
               c2 = Add(2, 2);
  const MaskCase& tc = GetParam();
  const auto buffer = platform::ComPtr<IJv3dBuffer>::Attach(new FakeBuffer);
  expectedBuffer_ = buffer.Get();
  _JvSampleMetaData metaData{};
  metaData.bufId = 17;
  manager_->OnBufferAvailable(Type(tc.dispatched), buffer.Get(), &metaData);
  EXPECT_EQ(TakeDelivered(), tc.reached) << "frame";
  manager_->OnServiceMessage(Type(tc.dispatched), JV_3D_BUFFER_FLAG_DATAINFOCHANGED);
  EXPECT_EQ(TakeDelivered(), tc.reached) << "service message";
  EXPECT_TRUE(Died().empty());
}

INSTANTIATE_TEST_SUITE_P(Masks, DispatchByMask,
                         ::testing::Values(MaskCase{"zero reaches all", 0, {1, 2, 4, 6, 62, 7}},
                                           MaskCase{"colour", 1, {1, 7}},
                                           MaskCase{"depth", 2, {2, 6, 62, 7}},
                                           MaskCase{"infrared", 4, {4, 6, 62, 7}},
                                           MaskCase{"depth and infrared", 6, {2, 4, 6, 62, 7}},
                                           MaskCase{"synchronised", 7, {1, 2, 4, 6, 62, 7}},
                                           MaskCase{"left, nobody", 8, {}}),
                         [](const auto& info) { return tstest::ReadableName(info.param.name); });

struct FailureCase {
  const char* name;
  void (*breakClient)(nox::StreamClientHandler& handler,
                      std::shared_ptr<nox::StreamClientHandler>&);
  const char* died;
};

class FailingClient : public ClientManagerTest,
                      public ::testing::WithParamInterface<FailureCase> {};

TEST_P(FailingClient, IsReportedAndRemovedWhileTheNextIsServed) {
  Client failing = Add(10, 2);
  const Client next = Add(11, 2);
  failing.callback->result = kServerUnavailable;  // answers only the row that forwards to it
  GetParam().breakClient(*failing.handler, failing.handler);
  manager_->OnBufferAvailable(Type(2), nullptr, nullptr);
  EXPECT_EQ(TakeDelivered(), (std::vector<uint64_t>{11}));
  EXPECT_EQ(Died(), (std::vector<std::string>{GetParam().died}));
  ASSERT_TRUE(removals_.WaitForCount(1, kWaitMs));
  EXPECT_EQ(removals_.Events()[0], 10u);
  // Unfiled, though its owner still holds the stream: later passes no longer try it.
  EXPECT_EQ(manager_->CountClients(-1, {}), 1);
  manager_->OnBufferAvailable(Type(2), nullptr, nullptr);
  EXPECT_EQ(TakeDelivered(), (std::vector<uint64_t>{11}));
  EXPECT_EQ(Died().size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Failures, FailingClient,
    ::testing::Values(
        FailureCase{"callback raises",
                    [](nox::StreamClientHandler& h, std::shared_ptr<nox::StreamClientHandler>&) {
                      h.bufferCallback = [](IJv3dBuffer*, _JvSampleMetaData*) {
                        throw std::runtime_error("RPC server unavailable");
                      };
                    },
                    "Client died: RPC server unavailable"},
        FailureCase{"handler released",
                    [](nox::StreamClientHandler&,
                       std::shared_ptr<nox::StreamClientHandler>& owner) { owner.reset(); },
                    "Client died: bad_weak_ptr"},
        FailureCase{"client process gone",
                    [](nox::StreamClientHandler&, std::shared_ptr<nox::StreamClientHandler>&) {},
                    "Client died: OnBufferAvailable failed: -2147023174"},
        FailureCase{"callback empty",
                    [](nox::StreamClientHandler& h, std::shared_ptr<nox::StreamClientHandler>&) {
                      h.bufferCallback = nullptr;
                    },
                    "Client died: bad_function_call"}),
    [](const auto& info) { return tstest::ReadableName(info.param.name); });

// A stream being destroyed, whose removal has not reached the client manager yet, is still
// filed: the pass reports it, posts no id and waits for the id queue, and serves the next.
TEST_F(ClientManagerTest, ExpiredEntryIsReportedWithoutAnIdWhileTheNextIsServed) {
  Client expiring = Add(20, 6);
  const Client next = Add(21, 6);
  Gate inRemoval, release;
  beforeRemoval_ = [&](ActiveStream& s) {
    if (s.ClientId() != 20) return;
    inRemoval.Open();
    release.Wait();
  };
  auto destroy = std::async(std::launch::async, [&] { expiring.stream.reset(); });
  ASSERT_TRUE(inRemoval.Wait());
  manager_->OnBufferAvailable(Type(4), nullptr, nullptr);
  EXPECT_EQ(TakeDelivered(), (std::vector<uint64_t>{21}));
  EXPECT_EQ(Died(), (std::vector<std::string>{"Client died: bad_weak_ptr"}));
  ASSERT_EQ(idPosts_.Events().size(), 1u) << "the pass returned before the id queue ran";
  EXPECT_FALSE(idPosts_.Events()[0].has_value());
  release.Open();
  ASSERT_TRUE(ReadyInTime(destroy));
  EXPECT_EQ(manager_->CountClients(-1, {}), 1);
}

TEST_F(ClientManagerTest, PassWithoutMatchingClientCallsNothing) {
  const Client colour = Add(1, 1);
  manager_->OnServiceMessage(Type(6), JV_3D_BUFFER_FLAG_DEVICE_LOST);
  EXPECT_TRUE(TakeDelivered().empty());
  EXPECT_TRUE(idPosts_.Events().empty());
}

TEST_F(ClientManagerTest, ShutdownTwiceRemovesOnceAndDestructionDoesNotRemoveAgain) {
  Client c = Add(30, 1);
  c.stream->Shutdown();
  EXPECT_EQ(removals_.Events(), (std::vector<uint64_t>{30})) << "Shutdown returned early";
  c.stream->Shutdown();
  c.stream.reset();  // a removal from here would have been waited for
  EXPECT_EQ(removals_.Events(), (std::vector<uint64_t>{30}));
}

TEST_F(ClientManagerTest, DestroyingAStreamNeverShutDownRemovesItBeforeItReturns) {
  Client c = Add(40, 2);
  const Client other = Add(41, 2);
  c.stream.reset();
  EXPECT_EQ(removals_.Events(), (std::vector<uint64_t>{40}));
  EXPECT_EQ(manager_->CountClients(-1, {}), 1);
}

TEST_F(ClientManagerTest, ShutdownAndDestructionAfterTheQueuesStoppedReturnAtOnce) {
  Client shut = Add(50, 1), destroyed = Add(51, 1);
  idQueue_->Stop();
  removalQueue_->Stop();
  auto done = std::async(std::launch::async, [&] {
    shut.stream->Shutdown();
    destroyed.stream.reset();
    shut.stream.reset();
  });
  EXPECT_TRUE(ReadyInTime(done));
  EXPECT_TRUE(removals_.Events().empty());
}

// A stream that outlives its client manager (its owner still holds it after the device went)
// keeps the stopped removal queue alive and shuts down without blocking.
TEST_F(ClientManagerTest, StreamOutlivingItsManagerShutsDownWithoutBlocking) {
  Client c = Add(60, 1);
  idQueue_->Stop();
  removalQueue_->Stop();
  manager_.reset();
  removalQueue_.reset();
  auto done = std::async(std::launch::async, [&] { c.stream.reset(); });
  EXPECT_TRUE(ReadyInTime(done));
}

struct ReleaseCase {
  const char* name;
  bool byTheClientsCallback;  // else by another thread while the callback runs
};

class ReleaseDuringDelivery : public ClientManagerTest,
                              public ::testing::WithParamInterface<ReleaseCase> {};

// The owner lets go while a frame is being delivered: the pass then holds the last reference.
// The fake teardown of the removal waits for the delivering thread to leave its pass, as a pin
// teardown waits for the camera's frame thread. Releasing on the delivering thread would wait
// for that removal: a deadlock, broken here only by the hang guard.
TEST_P(ReleaseDuringDelivery, DestroysTheStreamOffTheDeliveringThread) {
  Client c = Add(70, 6);
  Gate inDelivery, ownerLetGo, passLeft;
  std::atomic<bool> teardownWaitedInVain{false};
  std::atomic<bool> destroyedOnDeliveringThread{false};
  std::thread::id delivering;
  beforeRemoval_ = [&](ActiveStream&) {
    if (!passLeft.Wait()) teardownWaitedInVain = true;
  };
  const bool inCallback = GetParam().byTheClientsCallback;
  c.handler->bufferCallback = [&](IJv3dBuffer*, _JvSampleMetaData*) {
    if (inCallback) {
      c.stream.reset();
      return;
    }
    inDelivery.Open();
    ownerLetGo.Wait();
  };
  auto frameThread = std::async(std::launch::async, [&] {
    delivering = std::this_thread::get_id();
    manager_->OnBufferAvailable(Type(2), nullptr, nullptr);
    destroyedOnDeliveringThread = !removals_.Events().empty();
    passLeft.Open();
  });
  if (!inCallback) {
    ASSERT_TRUE(inDelivery.Wait());
    c.stream.reset();
    ownerLetGo.Open();
  }
  ASSERT_TRUE(ReadyInTime(frameThread));
  ASSERT_TRUE(removals_.WaitForCount(1, kWaitMs));
  EXPECT_FALSE(teardownWaitedInVain) << "the stream was destroyed on the delivering thread";
  EXPECT_FALSE(destroyedOnDeliveringThread);
  EXPECT_EQ(manager_->CountClients(-1, {}), 0);
}

INSTANTIATE_TEST_SUITE_P(Releases, ReleaseDuringDelivery,
                         ::testing::Values(ReleaseCase{"by another thread", false},
                                           ReleaseCase{"by the clients callback", true}),
                         [](const auto& info) { return tstest::ReadableName(info.param.name); });

// A pass that took the client before its Shutdown fails it afterwards and queues a removal that
// refers to the stream; the owner has let go, so the pass's release destroys it. The stream
// must outlive that removal: it waits for one more removal of its own before it is freed.
TEST_F(ClientManagerTest, FailedDeliveryAfterShutdownKeepsTheStreamUntilItsRemovalRan) {
  tstest::EventRecorder<std::string> order;
  struct Tracker {
    explicit Tracker(tstest::EventRecorder<std::string>* o) : order(o) {}
    ~Tracker() { order->Record("destroyed"); }
    tstest::EventRecorder<std::string>* order;
  };
  // Shares the removal queue; the stream is its tracker's only holder.
  std::shared_ptr<nox::ActiveStreamRemovalQueue> tracked(std::make_shared<Tracker>(&order),
                                                         removalQueue_.get());
  beforeRemoval_ = [&](ActiveStream& s) {
    order.Record("removal of " + std::to_string(s.ClientId()));
  };
  Gate inDelivery, fail;
  Client c = Add(
      80, 2, 1, nox::AdaptivenessType::Normal,
      [&](IJv3dBuffer*, _JvSampleMetaData*) {
        inDelivery.Open();
        fail.Wait();
        throw std::runtime_error("pipe closed");
      },
      tracked);
  tracked.reset();
  auto frameThread = std::async(std::launch::async,
                                [&] { manager_->OnBufferAvailable(Type(2), nullptr, nullptr); });
  ASSERT_TRUE(inDelivery.Wait());
  c.stream->Shutdown();
  c.stream.reset();
  fail.Open();
  ASSERT_TRUE(ReadyInTime(frameThread));
  ASSERT_TRUE(
      order.WaitForMatches([](const std::string& e) { return e == "destroyed"; }, 1, kWaitMs));
  const auto events = order.Events();
  EXPECT_EQ(events, (std::vector<std::string>{"removal of 80", "removal of 80", "removal of 80",
                                              "destroyed"}))
      << "Shutdown, the failed delivery, and the destructor's wait for it";
}

TEST_F(ClientManagerTest, QueriesCountOnlyLiveClientsMeetingTheMask) {
  const Client a = Add(1, 1, 1), b = Add(2, 6, 3, nox::AdaptivenessType::Adaptive),
               c = Add(3, 7, 1, nox::AdaptivenessType::Adaptive), d = Add(4, 2, 1);
  Client gone = Add(5, 4, 5);
  gone.stream.reset();
  struct Row {
    int32_t mask, priority, count;
  };
  for (const Row& r : {Row{-1, 0, 4}, Row{-1, 1, 3}, Row{-1, 3, 1}, Row{1, 0, 2}, Row{4, 0, 2},
                       Row{4, 1, 1}, Row{6, 0, 3}, Row{8, 0, 0}, Row{-1, 5, 0}})
    EXPECT_EQ(manager_->CountClients(r.mask, static_cast<nox::ClientPriorityType>(r.priority)),
              r.count)
        << "mask " << r.mask << " priority " << r.priority;
  EXPECT_EQ(static_cast<int>(manager_->TopPriority(0)), 3);
  EXPECT_EQ(static_cast<int>(manager_->TopPriority(1)), 1);
  EXPECT_EQ(static_cast<int>(manager_->TopPriority(8)), 0);
  EXPECT_TRUE(manager_->AllAdaptive(4, {}));
  EXPECT_FALSE(manager_->AllAdaptive(2, {}));
  EXPECT_TRUE(manager_->AllAdaptive(2, static_cast<nox::ClientPriorityType>(3)));
  EXPECT_TRUE(manager_->AllAdaptive(8, {}));
  std::vector<int32_t> masks;
  for (const auto& set : manager_->ProfileSets()) masks.push_back(set.streams);
  EXPECT_EQ(masks, (std::vector<int32_t>{1, 2, 6, 7}));
  manager_->DropClients(4);  // keys 6 and 7; the clients are not told
  EXPECT_EQ(manager_->CountClients(-1, {}), 2);
  manager_->OnServiceMessage(Type(0), JV_3D_BUFFER_FLAG_DATAINFOCHANGED);
  EXPECT_EQ(TakeDelivered(), (std::vector<uint64_t>{1, 4}));
}

// The counts the streaming picture is made of: per stream type, the live clients meeting it and
// those of priority 3 (the virtual-camera bridge), which are not SDK clients.
TEST_F(ClientManagerTest, StreamingCountsPerStreamType) {
  const Client synced = Add(1, 7, 1);
  struct Row {
    int32_t type, clients, sdkClients;
  };
  auto check = [&](std::initializer_list<Row> rows, const char* when) {
    for (const Row& r : rows) {
      const int all = manager_->CountClients(r.type, {});
      const int bridge = manager_->CountClients(r.type, static_cast<nox::ClientPriorityType>(3));
      EXPECT_EQ(all, r.clients) << when << ", type " << r.type;
      EXPECT_EQ(all - bridge, r.sdkClients) << when << ", type " << r.type;
    }
  };
  check({{1, 1, 1}, {2, 1, 1}, {4, 1, 1}}, "a synchronised client counts once in each");
  const Client bridge = Add(2, 2, 3);
  check({{1, 1, 1}, {2, 2, 1}, {4, 1, 1}}, "with the bridge on depth");
}

// ThreadSanitizer's case: passes from several threads while clients come, fail and go, and
// queries run beside them.
TEST_F(ClientManagerTest, DispatchFromSeveralThreadsWhileClientsComeFailAndGo) {
  std::atomic<bool> done{false};
  std::vector<std::future<void>> dispatchers;
  for (int32_t mask : {1, 6, 7, 0})
    dispatchers.push_back(std::async(std::launch::async, [&, mask] {
      while (!done) {
        manager_->OnBufferAvailable(Type(mask), nullptr, nullptr);
        manager_->CountClients(-1, {});
      }
    }));
  for (int i = 0; i < 200; ++i) {
    auto raising = [](IJv3dBuffer*, _JvSampleMetaData*) { throw std::runtime_error("gone"); };
    Client c =
        Add(1000 + i, 1 + i % 7, 1, nox::AdaptivenessType::Normal,
            i % 3 == 0 ? std::function<void(IJv3dBuffer*, _JvSampleMetaData*)>(raising) : nullptr);
    if (i % 5 == 0) c.handler.reset();
    if (i % 2 == 0) c.stream->Shutdown();
  }
  done = true;
  for (auto& d : dispatchers) ASSERT_TRUE(ReadyInTime(d));
  EXPECT_EQ(manager_->CountClients(-1, {}), 0);
}

}  // namespace
