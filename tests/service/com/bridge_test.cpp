// The virtual camera's bridge over a scripted driver and the scripted capture device: its
// construction, the worker and dispatch, pin states, property requests and frame delivery. The
// first-frame wait runs on the test clock.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "platform/com/atl/atlbase.h"
#include "platform/dshow/dshow.h"
#include "service/com/jv_bridge.h"
#include "service/libnox/frame_buffer.h"
#include "tests/service/capturing_logger.h"
#include "tests/service/com/fake_vdriver.h"
#include "tests/service/fake_capture_device.h"
#include "tests/support/event_recorder.h"
#include "tests/support/test_support.h"

namespace {

using platform::dshow::SetVideoInputSource;
using platform::dshow::VideoInputDevice;
using tstest::DeviceOp;
using tstest::Raise;

// Zeroes the whole object, padding included, since some tests compare messages with memcmp.
_JV_MSG Zero() {
  _JV_MSG m;
  std::memset(&m, 0, sizeof(m));
  return m;
}

// Writes a field by its byte offset through memcpy, because the pin fields lie at odd offsets
// where a typed pointer would be misaligned. The size written is that of T, so callers must pass
// exactly the field's type.
template <typename T>
void Put(_JV_MSG& m, size_t offset, T v) {
  std::memcpy(reinterpret_cast<uint8_t*>(&m) + offset, &v, sizeof(T));
}
template <typename T>
T Get(const _JV_MSG& m, size_t offset) {
  T v;
  std::memcpy(&v, reinterpret_cast<const uint8_t*>(&m) + offset, sizeof(T));
  return v;
}

_JV_MSG TypeMsg(uint32_t type, uint32_t msgId) {
  _JV_MSG m = Zero();
  m.type = type;
  m.msgId = msgId;
  return m;
}

// A request to move the pin from one state to another. The states the tests use are 0 stopped, 1
// acquired, 2 paused and 3 running, and a first acquire comes as 4 to 1. The interval is in units
// of 100 ns, so the default asks for 30 fps.
_JV_MSG PinMsg(uint32_t msgId, uint32_t from, uint32_t to, uint32_t w = 640, uint32_t h = 480,
               int64_t interval = 333333) {
  _JV_MSG m = TypeMsg(JV_MSG_TYPE_PIN_INFO, msgId);
  Put<uint32_t>(m, 33, from);
  Put<uint32_t>(m, 37, to);
  Put<uint32_t>(m, 41, w);
  Put<uint32_t>(m, 45, h);
  Put<int64_t>(m, 49, interval);
  return m;
}

// Set, flag, id and value follow one another from offset 20, four bytes apiece. The parameter
// types fix the width that Put writes.
_JV_MSG PropMsg(uint32_t msgId, uint32_t access, uint32_t set, uint32_t flag, uint32_t id,
                int32_t value) {
  _JV_MSG m = TypeMsg(JV_MSG_TYPE_PROPERTY, msgId);
  m.accessType = access;
  Put(m, 20, set);
  Put(m, 24, flag);
  Put(m, 28, id);
  Put(m, 32, value);
  return m;
}

// Members are public because the arrange functions in the construction rows are lambdas outside
// the class that change the driver and the device list.
class BridgeTest : public testing::Test {
 public:
  void SetUp() override {
    const HRESULT hr = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    ASSERT_TRUE(SUCCEEDED(hr));
    // The source reads `devices` when it is called and not now, so a test can still add devices
    // after SetUp and before it builds the bridge.
    ASSERT_EQ(SetVideoInputSource([this] { return devices; }), S_OK);
  }
  void TearDown() override {
    // The bridge goes first: its destruction ends the worker and the stream, which use the driver,
    // the device and COM, and those must still be there.
    bridge.reset();
    SetVideoInputSource(nullptr);
    CoUninitialize();
  }
  void AddDevice(std::u16string name, std::function<HRESULT(IBaseFilter**)> bind = nullptr) {
    if (!bind) {
      bind = [this](IBaseFilter** out) {
        // A COM out-parameter hands over a reference that the receiver releases. Adding it here is
        // what lets the tests expect `refs` to be back at 1, the driver's own, once the bridge has
        // let go.
        driver.AddRef();
        *out = &driver;
        return S_OK;
      };
    }
    devices.push_back({std::move(name), std::move(bind)});
  }
  void Build(unsigned int panel = 4) {
    // The driver has to be listed before the bridge is built, since the constructor looks it up by
    // its friendly name and throws if it is missing.
    AddDevice(CJvBridgeU::kDriverFriendlyName);
    bridge = std::make_unique<CJvBridgeU>(*device, panel);
  }
  // Sends one message and returns its reply (the worker answers within the hang guard).
  _JV_MSG Ask(const _JV_MSG& message) {
    // Counts before queueing, so the new reply is the one at index `before`. That holds only if no
    // earlier message is still waiting for its answer. On a timeout the test is marked failed and
    // a zero message is returned, so the caller does not read past the end.
    const size_t before = driver.Replies().size();
    driver.Queue(message);
    EXPECT_TRUE(driver.WaitReplies(before + 1));
    const auto replies = driver.Replies();
    return replies.size() > before ? replies[before] : Zero();
  }
  // An acquire whose reply waits for the first frame: returns once the worker waits on the clock.
  void QueueAcquireAndWait(uint32_t msgId, int64_t interval = 333333, uint32_t w = 640,
                           uint32_t h = 480) {
    driver.Queue(PinMsg(msgId, 4, 1, w, h, interval));
    // Returning only once the wait is pending keeps the order fixed: a frame pushed or a clock
    // advanced before the worker waits would test something else.
    ASSERT_TRUE(clock.clock().WaitForPendingWaits(1));
  }
  void PushColour(uint8_t fill = 0x33) {
    // A 16x4 YUY2 plane takes 16 * 4 * 2 = 128 bytes, all equal to `fill`, so one byte is enough
    // to tell which push a delivered frame came from.
    device->PushFrame(
        {{QVRCapture::STREAM_TYPE_COLOR, QVRImage::PIXEL_FORMAT_YUY2, 16, 4, 2, fill}});
  }

  tstest::TestClockScope clock;
  std::vector<VideoInputDevice> devices;
  tstest::FakeVirtualDriver driver;
  // Sized for a frame header, one 640x480 YUY2 picture of 614400 bytes and 4096 bytes to spare.
  std::shared_ptr<tstest::FakeCaptureDevice> device =
      std::make_shared<tstest::FakeCaptureDevice>(nox::kFrameHeaderSize + 640 * 480 * 2 + 4096);
  std::unique_ptr<CJvBridgeU> bridge;
};

// --- construction ---------------------------------------------------------------------------

struct ConstructionRow {
  const char* name;
  std::function<void(BridgeTest&)> arrange;
  const char* text;
};

class ConstructionFailures : public BridgeTest,
                             public testing::WithParamInterface<ConstructionRow> {};

// Shows that a constructor that throws undoes what it had done: no event stays registered with the
// driver, and its reference count is back at 1. No panel message has been sent by then either.
TEST_P(ConstructionFailures, RaiseWithNoThreadOrEventLeft) {
  GetParam().arrange(*this);
  try {
    // A local that hides the fixture's member, so a bridge that was built against expectation is
    // destroyed inside the try block.
    CJvBridgeU bridge(*device, 4);
    FAIL() << "built";
  } catch (const std::exception& e) {
    EXPECT_NE(std::string(e.what()).find(GetParam().text), std::string::npos) << e.what();
  }
  EXPECT_EQ(driver.RegisteredEvent(), nullptr);
  EXPECT_EQ(driver.refs, 1);
  EXPECT_TRUE(driver.Panels().empty());
}

// Rows follow the order of construction: enumerate, find the name, bind the filter, get its
// control interface, enable the event. Each row breaks one step and expects that step's text. The
// name must match in letter case too, and a null source stands for an enumerator that cannot be
// created.
INSTANTIATE_TEST_SUITE_P(
    Rows, ConstructionFailures,
    testing::Values(
        ConstructionRow{"NoDevice", [](BridgeTest&) {}, "Tessaview Nox Driver not found"},
        ConstructionRow{
            "OtherLetterCase",
            [](BridgeTest& t) { t.AddDevice(u"Kolva(R) Tessaview(TM) 3D camera Virtual Driver"); },
            "Tessaview Nox Driver not found"},
        ConstructionRow{"OnlyTheCamera",
                        [](BridgeTest& t) {
                          t.AddDevice(u"Tessaview Camera", [](IBaseFilter**) { return E_FAIL; });
                        },
                        "Tessaview Nox Driver not found"},
        ConstructionRow{"NoEnumerator", [](BridgeTest&) { SetVideoInputSource(nullptr); },
                        "CoCreateInstance(CLSID_SystemDeviceEnum)"},
        ConstructionRow{"FilterFails",
                        [](BridgeTest& t) {
                          t.AddDevice(CJvBridgeU::kDriverFriendlyName,
                                      [](IBaseFilter**) { return E_ACCESSDENIED; });
                        },
                        "Invalid Driver Base Filter Object"},
        ConstructionRow{"NoKsControl",
                        [](BridgeTest& t) {
                          t.driver.offersKsControl = false;
                          t.AddDevice(CJvBridgeU::kDriverFriendlyName);
                        },
                        "Invalid Driver Ks Control Object"},
        ConstructionRow{"EventFails",
                        [](BridgeTest& t) {
                          t.driver.eventResult = E_FAIL;
                          t.AddDevice(CJvBridgeU::kDriverFriendlyName);
                        },
                        "KsEvent KSEVENT_TYPE_ENABLE failed"}),
    [](const auto& info) { return std::string(info.param.name); });

class Panels : public BridgeTest, public testing::WithParamInterface<unsigned int> {};

TEST_P(Panels, AKnownPanelIsSentOnceAndAnUnknownOneNever) {
  Build(GetParam());
  // Checked before the panel is looked at, because the event must be registered for an unknown
  // panel too; only the panel message is left out.
  ASSERT_NE(driver.RegisteredEvent(), nullptr);
  const auto panels = driver.Panels();
  if (GetParam() == kJvPanelUnknown) {
    EXPECT_TRUE(panels.empty());
    return;
  }
  ASSERT_EQ(panels.size(), 1u);
  EXPECT_EQ(panels[0].type, JV_MSG_TYPE_PANEL);
  EXPECT_EQ(panels[0].dataSize, 4u);
  EXPECT_EQ(Get<uint32_t>(panels[0], 20), GetParam());
}

INSTANTIATE_TEST_SUITE_P(Surfaces, Panels, testing::Values(0u, 1u, 2u, 3u, 4u, 5u, 6u));

// Telling the driver about the panel is the one call to it whose failure construction tolerates
// here. The property write at the end shows that the worker runs and answers all the same.
TEST_F(BridgeTest, AFailedPanelCallStillBuildsTheBridge) {
  driver.FailMethod(KSMETHOD_JV_PANEL_GET, E_FAIL);
  Build(2);
  EXPECT_TRUE(bridge->HasWorker());
  const _JV_MSG reply = Ask(PropMsg(1, JV_MSG_ACCESS_WRITE, 0, 0, 0, 5));
  EXPECT_EQ(reply.type, JV_MSG_TYPE_REPLY);
}

// --- worker and dispatch --------------------------------------------------------------------

TEST_F(BridgeTest, EmptyFetchesAndUnknownTypesAreNotAnswered) {
  Build();
  // Signals with nothing queued, so the worker wakes, fetches and finds no message. Waiting for
  // that fetch keeps it apart from the messages queued next.
  driver.Signal();
  ASSERT_TRUE(driver.WaitFetches(1));
  for (uint32_t type : {0u, 1u, 4u, 5u, 6u, 8u, 9u, 0xFFFFFFFFu}) driver.Queue(TypeMsg(type, type));
  // A marker: the worker takes messages in order, so when this one is answered, and its reply is
  // the first and only one, the eight before it were handled without a reply.
  const _JV_MSG reply = Ask(PropMsg(99, JV_MSG_ACCESS_WRITE, 0, 0, 0, 1));
  EXPECT_EQ(reply.msgId, 99u);
  EXPECT_EQ(driver.Replies().size(), 1u);
}

TEST_F(BridgeTest, AFailedFetchIsFollowedByTheNextSignal) {
  Build();
  driver.FailMethod(KSMETHOD_JV_MSG_REQUEST, E_FAIL);
  driver.Signal();
  // The failing fetch must have happened before the failure is lifted in the next step; otherwise
  // the worker might wake late, fetch successfully, and leave the failure untested.
  ASSERT_TRUE(driver.WaitFetches(1));
  driver.FailMethod(KSMETHOD_JV_MSG_REQUEST, S_OK);
  EXPECT_EQ(Ask(PropMsg(3, JV_MSG_ACCESS_WRITE, 0, 0, 0, 1)).msgId, 3u);
}

TEST_F(BridgeTest, DisableIsEchoedThenTheDriverIsReleasedAndTheWorkerEnds) {
  Build();
  _JV_MSG disable = TypeMsg(JV_MSG_TYPE_DEVICE_DISABLE, 41);
  // Gives the data distinct bytes, so that the comparison of the whole message proves an echo and
  // not just a reply with the same type and id.
  for (size_t i = 0; i < sizeof(disable.data); ++i) disable.data[i] = uint8_t(i);
  const _JV_MSG echo = Ask(disable);
  EXPECT_EQ(std::memcmp(&echo, &disable, sizeof(echo)), 0);
  // The second UnInitialize, from another thread, waits for the ended worker; the third does
  // nothing.
  bridge->UnInitialize();
  EXPECT_FALSE(bridge->HasWorker());
  EXPECT_EQ(driver.refs, 1);
  bridge->UnInitialize();
  bridge.reset();
  EXPECT_EQ(driver.refs, 1);
}

TEST_F(BridgeTest, DestructionStopsTheWorkerAndReleasesTheDriver) {
  Build();
  bridge.reset();
  EXPECT_EQ(driver.refs, 1);
}

// --- pin states -----------------------------------------------------------------------------

struct AcquireRow {
  int64_t interval;
  uint32_t width, height;
  int32_t fps;
};

class Acquire : public BridgeTest, public testing::WithParamInterface<AcquireRow> {};

TEST_P(Acquire, OpensOneColourStreamAndAnswersAfterTheFirstFrame) {
  const AcquireRow& row = GetParam();
  Build();
  QueueAcquireAndWait(7, row.interval, row.width, row.height);
  // The acquire must stay unanswered until a frame has come. The worker is known to be waiting at
  // this point, so an early reply would already be here.
  EXPECT_TRUE(driver.Replies().empty());
  PushColour();
  ASSERT_TRUE(driver.WaitReplies(1));
  const _JV_MSG reply = driver.Replies()[0];
  EXPECT_EQ(reply.status, kJvStatusSuccess);
  EXPECT_EQ(reply.msgId, 7u);
  EXPECT_EQ(bridge->PinState(), 1);
  const auto clients = device->Clients();
  ASSERT_EQ(clients.size(), 1u);
  const auto& p = clients[0].parameters;
  EXPECT_EQ(p.adaptiveness, nox::AdaptivenessType::Normal);
  EXPECT_EQ(p.priority, nox::kClientPriorityBridge);
  EXPECT_EQ(p.clientId, 0u);
  EXPECT_FALSE(p.profileSet.synced);
  EXPECT_EQ(p.profileSet.streams, QVRCapture::STREAM_TYPE_COLOR);
  ASSERT_EQ(p.profileSet.profiles.size(), 1u);
  const nox::ProfileInfo& profile = p.profileSet.profiles[0];
  EXPECT_EQ(profile.format, QVRImage::PIXEL_FORMAT_YUY2);
  EXPECT_EQ(profile.streamType, QVRCapture::STREAM_TYPE_COLOR);
  EXPECT_EQ(profile.fps, row.fps);
  EXPECT_EQ(profile.width, static_cast<int32_t>(row.width));
  EXPECT_EQ(profile.height, static_cast<int32_t>(row.height));
  // The first frame, in state 1, reached no driver.
  EXPECT_TRUE(driver.Announcements().empty());
}

// The last column is the rate opened on the device for the interval: 166666 gives 60, an interval
// of 1 gives 30 and an interval of 0 gives 60. Width and height are passed on as asked.
INSTANTIATE_TEST_SUITE_P(Intervals, Acquire,
                         testing::Values(AcquireRow{333333, 640, 480, 30},
                                         AcquireRow{166666, 640, 480, 60},
                                         AcquireRow{333334, 1920, 1080, 30},
                                         AcquireRow{1, 640, 480, 30}, AcquireRow{0, 640, 480, 60}));

// Opening needs both the pin at 0 and a request from 4. Any other origin is answered with success
// but opens no stream and leaves the pin at 0, so the loop can try all five in a row.
TEST_F(BridgeTest, AcquireOpensOnlyFromFourAtStateZero) {
  Build();
  for (uint32_t from : {0u, 1u, 2u, 3u, 5u}) {
    const _JV_MSG reply = Ask(PinMsg(from, from, 1));
    EXPECT_EQ(reply.status, kJvStatusSuccess) << from;
  }
  EXPECT_EQ(device->Calls(DeviceOp::AddClient), 0);
  EXPECT_EQ(bridge->PinState(), 0);
}

TEST_F(BridgeTest, NoFirstFrameWithinTenSecondsAnswersInsufficientResources) {
  Build();
  QueueAcquireAndWait(8);
  // The limit is 10000 ms of the test clock. At 9999 the worker must still be waiting with no
  // reply sent, and the one millisecond more ends the wait, so the bound is pinned from both
  // sides.
  clock.clock().Advance(9999);
  ASSERT_TRUE(clock.clock().WaitForPendingWaits(1));
  EXPECT_TRUE(driver.Replies().empty());
  clock.clock().Advance(1);
  ASSERT_TRUE(driver.WaitReplies(1));
  EXPECT_EQ(driver.Replies()[0].status, kJvStatusInsufficientResources);
  EXPECT_EQ(bridge->PinState(), 0);
}

class ErrorFlags : public BridgeTest, public testing::WithParamInterface<_Jv3dBufferFlag> {};

TEST_P(ErrorFlags, EndTheFirstFrameWaitAtOnce) {
  Build();
  QueueAcquireAndWait(9);
  // The clock is not advanced in this test, so the reply that follows can only have been caused by
  // the flag and not by the ten-second limit.
  EXPECT_EQ(device->PushFlag(GetParam()), 1);
  ASSERT_TRUE(driver.WaitReplies(1));
  EXPECT_EQ(driver.Replies()[0].status, kJvStatusInsufficientResources);
  EXPECT_EQ(bridge->PinState(), 0);
}

INSTANTIATE_TEST_SUITE_P(Flags, ErrorFlags,
                         testing::Values(JV_3D_BUFFER_FLAG_ERROR, JV_3D_BUFFER_FLAG_DEVICE_LOST,
                                         JV_3D_BUFFER_FLAG_DEVICE_BUSY));

// An acquire whose AddClient throws leaves the pin at 1. The next one therefore opens nothing and
// waits for a frame that cannot come, but its timeout puts the pin back to 0, and from there the
// third acquire can open a stream again. The call count of 1 after the second acquire is the
// failed attempt alone.
TEST_F(BridgeTest, AFailedAcquireIsRecoveredByTheAcquireAfterTheNext) {
  Build();
  device->FailWith(DeviceOp::AddClient, Raise::Runtime);
  EXPECT_EQ(Ask(PinMsg(1, 4, 1)).status, kJvStatusUnsuccessful);
  EXPECT_EQ(bridge->PinState(), 1);
  device->FailWith(DeviceOp::AddClient, Raise::None);
  // The next acquire opens nothing and waits in vain.
  QueueAcquireAndWait(2);
  clock.clock().Advance(10000);
  ASSERT_TRUE(driver.WaitReplies(2));
  EXPECT_EQ(driver.Replies()[1].status, kJvStatusInsufficientResources);
  EXPECT_EQ(device->Calls(DeviceOp::AddClient), 1);
  // The one after opens the stream anew.
  QueueAcquireAndWait(3);
  PushColour();
  ASSERT_TRUE(driver.WaitReplies(3));
  EXPECT_EQ(driver.Replies()[2].status, kJvStatusSuccess);
  EXPECT_EQ(device->LiveClients(), 1);
}

// A pipeline ends and opens streams while a delivery may hold it, and a delivery to the bridge
// waits for the bridge's lock: an acquire that held that lock while the stream that an earlier
// acquire left open ended (or while the new one opened) never finished. Here another client,
// first in the delivery order, holds a delivery until the worker has begun the second acquire.
TEST_F(BridgeTest, ReacquiringWhileAFrameOfTheOldStreamIsDeliveredFinishes) {
  Build();
  std::mutex mutex;
  std::condition_variable changed;
  bool entered = false;
  // Keeps the handler passive while the scene is set up. The exchange in the handler clears it as
  // it reads it, so a single delivery is held and later ones pass.
  std::atomic<bool> armed{false};
  const auto acquireBegun = [&] {
    // The new stream is being added, or the old one is being ended.
    const auto clients = device->Clients();
    // Three AddClient calls are this test's own client, the bridge's first stream and its second.
    // Index 1 is the bridge's first stream, as the test's client was added before it. Either sign
    // means the worker is inside the second acquire.
    return device->Calls(DeviceOp::AddClient) >= 3 ||
           (clients.size() > 1 && clients[1].shutdownAsked);
  };
  auto handler =
      std::make_shared<nox::StreamClientHandler>([](_Jv3dBufferFlag) {},
                                                 [&](IJv3dBuffer*, _JvSampleMetaData*) {
                                                   if (!armed.exchange(false)) return;
                                                   {
                                                     std::lock_guard<std::mutex> lock(mutex);
                                                     entered = true;
                                                   }
                                                   changed.notify_all();
                                                   // Blocks the delivery in mid-flight, with a bound of
                                                   // 20 s so that the thread comes back even if the
                                                   // acquire never starts.
                                                   tstest::Eventually(acquireBegun, 20000);
                                                 });
  nox::StreamStartParameters first;
  first.priority = nox::kClientPriorityBridge;
  first.handler = handler;
  first.profileSet.streams = QVRCapture::STREAM_TYPE_COLOR;
  const auto other = device->AddClient(first);

  // Leaves the situation the test needs: the timeout returns the pin to 0 but does not end the
  // stream, so two clients are live and the next acquire has an old stream to end.
  QueueAcquireAndWait(1);
  clock.clock().Advance(10000);  // no first frame: the stream stays open, the pin at 0
  ASSERT_TRUE(driver.WaitReplies(1));
  ASSERT_EQ(driver.Replies()[0].status, kJvStatusInsufficientResources);
  ASSERT_EQ(device->LiveClients(), 2);

  armed = true;
  // Pushed from its own thread because the handler blocks inside the push until the worker moves,
  // and this thread has to queue the message that makes it move.
  std::thread delivery([&] { PushColour(); });
  {
    std::unique_lock<std::mutex> lock(mutex);
    // The acquire may be queued only after the delivery is inside the handler; the other way
    // round, the worker could finish before there was anything to collide with.
    ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(20), [&] { return entered; }));
  }
  driver.Queue(PinMsg(2, 4, 1));
  if (!driver.WaitReplies(2)) {
    // Deadlocked: the worker and the delivery wait for each other for good. Leave them be.
    ADD_FAILURE() << "the second acquire was never answered";
    // Joining either thread would hang the whole run. The bridge is given up so that TearDown does
    // not destroy it and wait for its worker, and the two leaked pointers keep the device and the
    // other client alive for the threads still using them.
    delivery.detach();
    bridge.release();
    new std::shared_ptr<tstest::FakeCaptureDevice>(device);
    new std::shared_ptr<nox::ActiveStreamClientBase>(other);
    return;
  }
  delivery.join();
  EXPECT_EQ(driver.Replies()[1].status, kJvStatusSuccess);
  const auto clients = device->Clients();
  ASSERT_EQ(clients.size(), 3u);
  EXPECT_EQ(clients[1].shutdowns, 1);  // the stream the first acquire left
  EXPECT_TRUE(clients[2].live);
}

TEST_F(BridgeTest, StopIsAnsweredBeforeTheStreamIsShutDown) {
  Build();
  QueueAcquireAndWait(1);
  PushColour();
  ASSERT_TRUE(driver.WaitReplies(1));
  // The initial -1 tells a reply that was never seen from one seen with no stream left. It is
  // atomic because the reply callback need not run on this thread.
  std::atomic<int> liveAtStopReply{-1};
  driver.onReply = [&](const _JV_MSG& reply) {
    if (reply.msgId == 2) liveAtStopReply = device->LiveClients();
  };
  EXPECT_EQ(Ask(PinMsg(2, 3, 0)).status, kJvStatusSuccess);
  EXPECT_EQ(liveAtStopReply.load(), 1);
  ASSERT_TRUE(driver.WaitReplies(1));
  // The stream is gone once the next message is answered.
  Ask(PinMsg(3, 0, 0));
  EXPECT_EQ(device->LiveClients(), 0);
  EXPECT_EQ(bridge->PinState(), 0);
}

// Five frames are pushed after the acquire or in later states and the first answers the acquire;
// two are offered to the driver, those pushed while the pin is at 3. Pausing and running again
// must not open a second stream, hence the single AddClient.
TEST_F(BridgeTest, PauseAndRunKeepTheOneStreamAndFramesFlowOnlyInRun) {
  Build();
  QueueAcquireAndWait(1);
  PushColour();
  ASSERT_TRUE(driver.WaitReplies(1));
  PushColour();  // state 1: not offered
  Ask(PinMsg(2, 1, 2));
  PushColour();  // paused
  EXPECT_TRUE(driver.Announcements().empty());
  Ask(PinMsg(3, 2, 3));
  PushColour(0x44);
  Ask(PinMsg(4, 3, 2));
  Ask(PinMsg(5, 2, 3));
  PushColour(0x55);
  EXPECT_EQ(device->Calls(DeviceOp::AddClient), 1);
  const auto frames = driver.Frames();
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames[0].size(), 16u * 4 * 2);
  EXPECT_EQ(frames[0].back(), 0x44);
  EXPECT_EQ(frames[1].back(), 0x55);
}

TEST_F(BridgeTest, DestructionMidStreamEndsTheStream) {
  Build();
  QueueAcquireAndWait(1);
  PushColour();
  ASSERT_TRUE(driver.WaitReplies(1));
  Ask(PinMsg(2, 1, 3));
  bridge.reset();
  EXPECT_EQ(device->LiveClients(), 0);
  EXPECT_EQ(driver.refs, 1);
  // The return value counts the clients the frame went to, so 0 shows that the bridge's stream is
  // no longer registered with the device.
  EXPECT_EQ(device->PushFrame(
                {{QVRCapture::STREAM_TYPE_COLOR, QVRImage::PIXEL_FORMAT_YUY2, 16, 4, 2, 1}}),
            0);
}

// --- properties -----------------------------------------------------------------------------

struct PropertyRow {
  const char* name;
  uint32_t access, set, flag, id;
  int32_t value;
  bool autoCapable;
  float deviceValue;
  bool deviceAuto;
  Raise raise;
  int32_t status;
  // The id after translation by set and id. The value is stored in the device under this id, so a
  // read that translates wrongly does not find it.
  uint32_t deviceProperty;  // asked of the device
  uint32_t replyFlag;
  int32_t replyValue;
};

class Properties : public BridgeTest, public testing::WithParamInterface<PropertyRow> {};

TEST_P(Properties, TranslateAndReply) {
  const PropertyRow& row = GetParam();
  Build();
  QVRCapture::Device::PropertyInfo info{};
  info.isAutoCapable = row.autoCapable ? 1 : 0;
  device->SetPropertyInfo(info);
  device->SetPropertyValue(row.deviceProperty, row.deviceValue, row.deviceAuto);
  // The failure is placed on the info query, which the handling of both reads and writes goes
  // through first. The last argument is the status that the CameraStatus kind carries.
  if (row.raise != Raise::None) device->FailWith(DeviceOp::QueryPropertyInfo, row.raise, -201);
  const _JV_MSG reply = Ask(PropMsg(5, row.access, row.set, row.flag, row.id, row.value));
  EXPECT_EQ(reply.type, JV_MSG_TYPE_REPLY);
  EXPECT_EQ(reply.msgId, 5u);
  EXPECT_EQ(reply.dataSize, 16u);
  EXPECT_EQ(reply.status, row.status);
  // The set is not echoed: this word stays 0 even for the rows that ask with set 1 or 5, while the
  // id comes back as the driver sent it and not as translated.
  EXPECT_EQ(Get<uint32_t>(reply, 20), 0u);
  EXPECT_EQ(Get<uint32_t>(reply, 24), row.replyFlag);
  EXPECT_EQ(Get<uint32_t>(reply, 28), row.id);
  EXPECT_EQ(Get<int32_t>(reply, 32), row.replyValue);
  // When the info query throws, the request ends before the device has recorded a property, so
  // there is nothing to compare.
  if (row.raise == Raise::None) {
    EXPECT_EQ(device->Last().property, row.deviceProperty);
  }
}

constexpr uint32_t R = JV_MSG_ACCESS_READ, W = JV_MSG_ACCESS_WRITE;
constexpr int32_t kNS = kJvStatusNotSupported, kUS = kJvStatusUnsuccessful;

// Device values are floats and replies integers, cut towards zero: 3.9 gives 3 and -3.9 gives -3.
// Reads answer flag 1 for auto and 2 otherwise, and a failed read has flag 2 and value 0. Writing
// flag 1 to a property without auto is not supported, whereas flag 2 counts as manual and
// succeeds. An unavailable item maps to not supported, other exceptions to unsuccessful.
INSTANTIATE_TEST_SUITE_P(
    Rows, Properties,
    testing::Values(
        PropertyRow{"ReadBrightnessManual", R, 0, 0, 0, 0, false, 3.9f, false, Raise::None, 0, 2, 2,
                    3},
        PropertyRow{"ReadNegativeTruncates", R, 0, 0, 1, 0, false, -3.9f, false, Raise::None, 0, 3,
                    2, -3},
        PropertyRow{"ReadAutoOn", R, 0, 0, 7, 0, true, 4600.f, true, Raise::None, 0, 7, 1, 4600},
        PropertyRow{"ReadAutoOff", R, 0, 0, 9, 0, true, 12.f, false, Raise::None, 0, 10, 2, 12},
        PropertyRow{"ReadGammaSix", R, 0, 0, 6, 0, false, 1.f, false, Raise::None, 0, 6, 2, 1},
        PropertyRow{"ReadPowerLine", R, 0, 0, 13, 0, false, 2.f, false, Raise::None, 0, 11, 2, 2},
        PropertyRow{"ReadExposure", R, 1, 0, 4, 0, true, -6.f, true, Raise::None, 0, 1, 1, -6},
        PropertyRow{"ReadOtherSet", R, 5, 0, 4, 0, false, 8.f, false, Raise::None, 0, 4, 2, 8},
        PropertyRow{"WriteManual", W, 0, 0, 3, 40, false, 0.f, false, Raise::None, 0, 4, 0, 0},
        PropertyRow{"WriteAutoRefused", W, 0, 1, 0, 1, false, 0.f, false, Raise::None, kNS, 2, 0,
                    0},
        PropertyRow{"WriteFlagTwoSets", W, 0, 2, 4, 1, false, 0.f, false, Raise::None, 0, 8, 0, 0},
        PropertyRow{"WriteAuto", W, 0, 1, 7, 5000, true, 0.f, false, Raise::None, 0, 7, 0, 0},
        PropertyRow{"ItemUnavailable", R, 0, 0, 0, 0, false, 0.f, false, Raise::ItemUnavailable,
                    kNS, 2, 2, 0},
        PropertyRow{"CameraStatus", W, 0, 0, 0, 9, false, 0.f, false, Raise::CameraStatus, kUS, 2,
                    0, 0},
        PropertyRow{"OtherException", R, 0, 0, 0, 0, false, 0.f, false, Raise::Runtime, kUS, 2, 2,
                    0}),
    [](const auto& info) { return std::string(info.param.name); });

// An auto-capable property is written through SetPropertyAuto, with auto switched off for flag 0;
// one without auto goes through SetProperty. The middle request asks for auto where there is none
// and must reach neither, so the SetProperty count is still 0 after it.
TEST_F(BridgeTest, WritesReachTheDeviceWithAutoAndValue) {
  Build();
  QVRCapture::Device::PropertyInfo info{};
  info.isAutoCapable = 1;
  device->SetPropertyInfo(info);
  Ask(PropMsg(1, W, 0, 0, 7, -25));
  EXPECT_EQ(device->Calls(DeviceOp::SetPropertyAuto), 1);
  EXPECT_EQ(device->Last().ifAuto, 0);
  EXPECT_EQ(device->Last().value, -25.f);
  info.isAutoCapable = 0;
  device->SetPropertyInfo(info);
  Ask(PropMsg(2, W, 0, 1, 7, 10));
  EXPECT_EQ(device->Calls(DeviceOp::SetProperty), 0);
  Ask(PropMsg(3, W, 0, 0, 7, 10));
  EXPECT_EQ(device->Calls(DeviceOp::SetProperty), 1);
  EXPECT_EQ(device->Last().value, 10.f);
}

// --- frame delivery -------------------------------------------------------------------------

// A pool buffer of its own: its memory, lock count and the internal interface.
class TestBuffer : public IJv3dBuffer, public IJv3dBufferInternal {
 public:
  explicit TestBuffer(size_t size) : memory(size, 0) {}
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
    // The class has two COM bases, each at its own address in the object, so the cast must pick
    // the one that was asked for. IUnknown is answered through IJv3dBuffer, which keeps the
    // identity pointer the same for every query.
    if (IsEqualIID(riid, platform::IidOf<IJv3dBufferInternal>())) {
      *ppv = static_cast<IJv3dBufferInternal*>(this);
    } else if (IsEqualIID(riid, IID_IJv3dBuffer) || IsEqualIID(riid, IID_IUnknown)) {
      *ppv = static_cast<IJv3dBuffer*>(this);
    } else {
      *ppv = nullptr;
      return E_NOINTERFACE;
    }
    ++refs;
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs; }
  // Only counts and never deletes, because the buffer lives on a test's stack. The count starts at
  // 1, so a test that ends with 1 has had all borrowed references returned.
  ULONG STDMETHODCALLTYPE Release() override { return --refs; }
  HRESULT STDMETHODCALLTYPE GetContext(LONG*, LONG*, BSTR*, ULONG*, ULONG*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE Lock() override {
    ++locks;
    ++everLocked;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE UnLock() override {
    --locks;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetBufferData(void** data, int* bufId, int* ctxId, int* recorded,
                                          int* size) override {
    *data = memory.data();
    *bufId = 0;
    *ctxId = 0;
    *recorded = 0;
    *size = static_cast<int>(memory.size());
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Reserved() override { return S_OK; }

  std::vector<uint8_t> memory;
  int refs = 1, locks = 0, everLocked = 0;
};

// The planes VARIANT of these records, each element `elementBytes` long.
VARIANT PlanesOf(const std::vector<nox::ImageInfo>& infos, size_t elementBytes = 32) {
  // Builds an array of VARIANTs, each holding a byte array with one record. The result owns its
  // arrays and the caller must pass it to VariantClear.
  VARIANT planes;
  VariantInit(&planes);
  SAFEARRAY* outer = SafeArrayCreateVector(VT_VARIANT, 0, static_cast<ULONG>(infos.size()));
  for (LONG i = 0; i < static_cast<LONG>(infos.size()); ++i) {
    VARIANT element;
    VariantInit(&element);
    element.vt = VT_ARRAY | VT_UI1;
    element.parray = SafeArrayCreateVector(VT_UI1, 0, static_cast<ULONG>(elementBytes));
    void* bytes = nullptr;
    SafeArrayAccessData(element.parray, &bytes);
    // Fills with a non-zero byte first, so that in an element longer than a record the surplus is
    // recognisable. With 40 bytes, 32 are the record and 8 stay 0xEE; with 8, only the record's
    // first 8 bytes fit.
    std::memset(bytes, 0xEE, elementBytes);
    std::memcpy(bytes, &infos[i], std::min(elementBytes, sizeof(nox::ImageInfo)));
    SafeArrayUnaccessData(element.parray);
    // Storing an element copies the VARIANT together with its byte array, so the local one still
    // owns its own and has to be cleared on each pass.
    SafeArrayPutElement(outer, &i, &element);
    VariantClear(&element);
  }
  planes.vt = VT_ARRAY | VT_VARIANT;
  planes.parray = outer;
  return planes;
}

nox::ImageInfo Plane(QVRCapture::StreamType type, int32_t w, int32_t h, int32_t pitch,
                     int32_t offset, int64_t stamp = 1234) {
  return {stamp, type, QVRImage::PIXEL_FORMAT_YUY2, w, h, pitch, offset};
}

struct DeliveryRow {
  const char* name;
  uint32_t toState;  // the pin state reached first
  std::vector<nox::ImageInfo> planes;
  int32_t dataOffset;
  size_t bufferSize;
  // The number of bytes the driver reports for its buffer-get call. A call that succeeds but
  // returns 0 bytes has provided no buffer, and the frame is then given up like one whose call
  // failed.
  ULONG getBytes;
  HRESULT getResult, doneResult;
  size_t announcements;
  size_t frames;
  uint32_t size;   // announced
  size_t firstAt;  // offset of the plane's first byte from the frame data
};

class Delivery : public BridgeTest, public testing::WithParamInterface<DeliveryRow> {};

TEST_P(Delivery, OffersTheColourPlaneOnlyWhileRunning) {
  const DeliveryRow& row = GetParam();
  Build();
  // Coming from 0 and not from 4, the request sets the pin state without opening a stream or
  // waiting for a frame, so the callback can be called directly below.
  Ask(PinMsg(1, 0, row.toState));
  driver.SetGetBytes(row.getBytes);
  driver.FailMethod(KSMETHOD_JV_VIDEO_BUFFER_GET, row.getResult);
  driver.FailMethod(KSMETHOD_JV_VIDEO_BUFFER_DONE, row.doneResult);
  TestBuffer buffer(row.bufferSize);
  // A frame's data begins after the header, moved on by the frame's own offset; plane offsets
  // count from there.
  uint8_t* frameData = buffer.memory.data() + nox::kFrameHeaderSize + row.dataOffset;
  // Written only where a copy is expected: in the rows that must be refused the plane may lie
  // outside the buffer, and the test must not write there itself. Neighbouring bytes of the
  // pattern differ, so a copy shifted by one byte is noticed.
  if (row.announcements && row.getResult == S_OK) {
    for (size_t i = 0; i < row.size; ++i) frameData[row.firstAt + i] = uint8_t(i * 7 + 1);
  }
  _JvSampleMetaData meta{};
  meta.dataOffset = row.dataOffset;
  meta.planes = PlanesOf(row.planes);
  bridge->OnBufferAvailable(&buffer, &meta);
  VariantClear(&meta.planes);

  const auto announcements = driver.Announcements();
  ASSERT_EQ(announcements.size(), row.announcements);
  if (!announcements.empty()) {
    // The announcement carries the size and the plane's time stamp, 1234 by default in Plane, and
    // zeros everywhere else.
    _JV_MSG expected = Zero();
    Put<uint32_t>(expected, 24, row.size);
    Put<int64_t>(expected, 32, 1234);
    EXPECT_EQ(std::memcmp(&announcements[0], &expected, sizeof(expected)), 0);
  }
  const auto frames = driver.Frames();
  ASSERT_EQ(frames.size(), row.frames);
  if (!frames.empty()) {
    ASSERT_EQ(frames[0].size(), row.size);
    EXPECT_EQ(std::memcmp(frames[0].data(), frameData + row.firstAt, row.size), 0);
  }
  // Holds for every row, delivered or refused: no slot stays taken, the buffer is unlocked as
  // often as it was locked, and no reference to it is kept after the callback returns.
  EXPECT_EQ(bridge->SlotsInUse(), 0u);
  EXPECT_EQ(buffer.locks, 0);
  EXPECT_EQ(buffer.refs, 1);
}

constexpr size_t kVga = nox::kFrameHeaderSize + 640 * 480 * 2;
const auto kColour = QVRCapture::STREAM_TYPE_COLOR;
const auto kDepth = QVRCapture::STREAM_TYPE_DEPTH;
const auto kIr = QVRCapture::STREAM_TYPE_IR;

// A plane's size is pitch * height: 1280 * 480 = 614400, 32 * 4 = 128. In ColourAfterDepth the
// colour bytes start 64 + 128 = 192 after the header. When a driver call fails, the announcement
// has already gone out, so one is counted with no frame. PastTheBuffer is a single byte too short,
// and nothing may be announced for it.
INSTANTIATE_TEST_SUITE_P(
    Rows, Delivery,
    testing::Values(DeliveryRow{"Running640x480",
                                3,
                                {Plane(kColour, 640, 480, 1280, 0)},
                                0,
                                kVga,
                                kJvMsgSize,
                                S_OK,
                                S_OK,
                                1,
                                1,
                                614400,
                                0},
                    DeliveryRow{"Paused",
                                2,
                                {Plane(kColour, 640, 480, 1280, 0)},
                                0,
                                kVga,
                                kJvMsgSize,
                                S_OK,
                                S_OK,
                                0,
                                0,
                                0,
                                0},
                    DeliveryRow{"Stopped",
                                0,
                                {Plane(kColour, 640, 480, 1280, 0)},
                                0,
                                kVga,
                                kJvMsgSize,
                                S_OK,
                                S_OK,
                                0,
                                0,
                                0,
                                0},
                    DeliveryRow{"GetWithoutBytes",
                                3,
                                {Plane(kColour, 16, 4, 32, 0)},
                                0,
                                4096,
                                0,
                                S_OK,
                                S_OK,
                                1,
                                0,
                                128,
                                0},
                    DeliveryRow{"GetFails",
                                3,
                                {Plane(kColour, 16, 4, 32, 0)},
                                0,
                                4096,
                                kJvMsgSize,
                                E_FAIL,
                                S_OK,
                                1,
                                0,
                                128,
                                0},
                    DeliveryRow{"DoneFails",
                                3,
                                {Plane(kColour, 16, 4, 32, 0)},
                                0,
                                4096,
                                kJvMsgSize,
                                S_OK,
                                E_FAIL,
                                1,
                                0,
                                128,
                                0},
                    DeliveryRow{"NoColourPlane",
                                3,
                                {Plane(kDepth, 16, 4, 32, 0), Plane(kIr, 16, 4, 16, 128)},
                                0,
                                4096,
                                kJvMsgSize,
                                S_OK,
                                S_OK,
                                0,
                                0,
                                0,
                                0},
                    // The colour plane's own offset and the frame's are both added.
                    DeliveryRow{"ColourAfterDepth",
                                3,
                                {Plane(kDepth, 16, 4, 32, 0), Plane(kColour, 16, 4, 32, 128)},
                                64,
                                4096,
                                kJvMsgSize,
                                S_OK,
                                S_OK,
                                1,
                                1,
                                128,
                                128},
                    // A plane not inside its buffer is dropped, never read.
                    DeliveryRow{"PastTheBuffer",
                                3,
                                {Plane(kColour, 640, 480, 1280, 0)},
                                0,
                                kVga - 1,
                                kJvMsgSize,
                                S_OK,
                                S_OK,
                                0,
                                0,
                                0,
                                0},
                    DeliveryRow{"OffsetPastTheBuffer",
                                3,
                                {Plane(kColour, 16, 4, 32, 1900)},
                                100,
                                4096,
                                kJvMsgSize,
                                S_OK,
                                S_OK,
                                0,
                                0,
                                0,
                                0},
                    DeliveryRow{"NegativeOffset",
                                3,
                                {Plane(kColour, 16, 4, 32, -64)},
                                0,
                                4096,
                                kJvMsgSize,
                                S_OK,
                                S_OK,
                                0,
                                0,
                                0,
                                0},
                    DeliveryRow{"NegativePitch",
                                3,
                                {Plane(kColour, 16, 4, -32, 0)},
                                0,
                                4096,
                                kJvMsgSize,
                                S_OK,
                                S_OK,
                                0,
                                0,
                                0,
                                0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(BridgeTest, NullArgumentsAndTheFirstFrameFlag) {
  Build();
  // Puts the pin into the running state, since in any other the frame would be dropped for that
  // reason and the null arguments would not be put to the test.
  Ask(PinMsg(1, 0, 3));
  bridge->OnBufferAvailable(nullptr, nullptr);
  EXPECT_TRUE(driver.Announcements().empty());
}

// --- planes ---------------------------------------------------------------------------------

TEST(VariantToPlanes, CopiesAtMostOneRecordAndZeroFillsAShortOne) {
  const nox::ImageInfo info = Plane(QVRCapture::STREAM_TYPE_COLOR, 640, 480, 1280, 8, -77);
  struct Row {
    size_t bytes;
    size_t kept;
  };
  // Passing the record twice and checking the second one shows that a long or short first element
  // does not shift what follows. With 20 bytes, the first 20 are kept and the last 12 are zero;
  // with 40, the last 8 are dropped; with 0, the record is all zero but still counted.
  for (Row row : {Row{32, 32}, Row{40, 32}, Row{8, 8}, Row{0, 0}, Row{20, 20}}) {
    VARIANT planes = PlanesOf({info, info}, row.bytes);
    const auto records = CJvBridgeU::VariantToPlanes(planes);
    // Cleared before the records are examined, which is possible only because they are copies and
    // do not point into the arrays.
    VariantClear(&planes);
    ASSERT_EQ(records.size(), 2u);
    std::vector<uint8_t> expected(32, 0);
    std::memcpy(expected.data(), &info, row.kept);
    EXPECT_EQ(std::memcmp(&records[1], expected.data(), 32), 0) << row.bytes;
  }
}

TEST(VariantToPlanes, RefusesWhatIsNotAnArrayOfByteArrays) {
  VARIANT bytes;
  VariantInit(&bytes);
  bytes.vt = VT_ARRAY | VT_UI1;
  bytes.parray = SafeArrayCreateVector(VT_UI1, 0, 32);
  // The outer type is checked, not just that it is an array: plain bytes are refused although they
  // would be long enough for a record.
  EXPECT_THROW(CJvBridgeU::VariantToPlanes(bytes), std::invalid_argument);
  VariantClear(&bytes);

  VARIANT empty;
  VariantInit(&empty);
  empty.vt = VT_ARRAY | VT_VARIANT;
  empty.parray = SafeArrayCreateVector(VT_VARIANT, 0, 0);
  // An array with no elements is valid and means no planes, in contrast to the next case, where
  // the type is right but the array pointer is null.
  EXPECT_TRUE(CJvBridgeU::VariantToPlanes(empty).empty());
  VariantClear(&empty);

  VARIANT null;
  VariantInit(&null);
  null.vt = VT_ARRAY | VT_VARIANT;
  EXPECT_THROW(CJvBridgeU::VariantToPlanes(null), ATL::CAtlException);

  VARIANT wrongElement;
  VariantInit(&wrongElement);
  wrongElement.vt = VT_ARRAY | VT_VARIANT;
  wrongElement.parray = SafeArrayCreateVector(VT_VARIANT, 0, 1);
  VARIANT i4;
  VariantInit(&i4);
  i4.vt = VT_I4;
  LONG index = 0;
  SafeArrayPutElement(wrongElement.parray, &index, &i4);
  // One element of another type is enough to refuse the whole array; it is not skipped or turned
  // into an empty record.
  EXPECT_THROW(CJvBridgeU::VariantToPlanes(wrongElement), std::invalid_argument);
  VariantClear(&wrongElement);
}

// --- outside input --------------------------------------------------------------------------

TEST_F(BridgeTest, AnyDriverMessageGetsAStatusNeverACrash) {
  Build();
  // A fixed seed makes the sequence the same in every run, so a failure can be repeated.
  std::mt19937 random(4141);
  const uint32_t types[] = {0, 1, 2, 3, 5, 7, 8, 9};
  for (int i = 0; i < 3000; ++i) {
    _JV_MSG m;
    auto* b = reinterpret_cast<uint8_t*>(&m);
    for (size_t k = 0; k < sizeof(m); ++k) b[k] = uint8_t(random());
    // About a quarter of the messages get an arbitrary type, which is seldom one the bridge
    // handles; the rest draw from a short list so that the handlers themselves are reached often
    // with random contents.
    m.type = random() % 4 == 0 ? uint32_t(random()) : types[random() % 8];
    // An acquire from 4 would wait on the clock: it has its own tests.
    if (Get<uint32_t>(m, 33) == 4) Put<uint32_t>(m, 33, 0);
    // Called directly on this thread, without the driver's queue, so the messages do not depend on
    // the worker or on signals. A disable may occur among them, after which the bridge has already
    // released the driver; the count below must be 1 in either case.
    bridge->OnNotify(m);
  }
  bridge.reset();
  EXPECT_EQ(driver.refs, 1);
}

TEST(VariantToPlanesFuzz, AnyShapeGivesRecordsOrAnException) {
  std::mt19937 random(41);
  for (int i = 0; i < 500; ++i) {
    const ULONG count = random() % 5;
    VARIANT planes;
    VariantInit(&planes);
    // One in eight gets a random type with the data left as VariantInit made it, so the type check
    // has to reject it before the array pointer is used.
    planes.vt = random() % 8 == 0 ? VARTYPE(random()) : VARTYPE(VT_ARRAY | VT_VARIANT);
    if (planes.vt == (VT_ARRAY | VT_VARIANT)) {
      planes.parray = SafeArrayCreateVector(VT_VARIANT, 0, count);
      for (LONG k = 0; k < static_cast<LONG>(count); ++k) {
        VARIANT element;
        VariantInit(&element);
        if (random() % 6 == 0) {
          element.vt = VT_I4;
        } else {
          const ULONG n = random() % 80;
          element.vt = VT_ARRAY | VT_UI1;
          element.parray = SafeArrayCreateVector(VT_UI1, 0, n);
          void* data = nullptr;
          SafeArrayAccessData(element.parray, &data);
          for (ULONG j = 0; j < n; ++j) static_cast<uint8_t*>(data)[j] = uint8_t(random());
          SafeArrayUnaccessData(element.parray);
        }
        SafeArrayPutElement(planes.parray, &k, &element);
        VariantClear(&element);
      }
    }
    try {
      // Either outcome is accepted, records or one of the two known exceptions; any other
      // exception escapes and fails the test. There can be fewer records than elements asked for,
      // but not more.
      EXPECT_LE(CJvBridgeU::VariantToPlanes(planes).size(), count);
    } catch (const std::invalid_argument&) {
    } catch (const ATL::CAtlException&) {
    }
    // Under a random type the variant owns nothing, and VariantClear could take its empty data for
    // a string, an interface or an array to free, so it is left alone.
    if (planes.vt == (VT_ARRAY | VT_VARIANT)) VariantClear(&planes);
  }
}

}  // namespace

namespace {

// --- a callback running while the bridge goes ------------------------------------------------

// A device whose streams end without waiting for a delivery in progress, as a pipeline may.
class LooseDevice : public tstest::FakeCaptureDevice {
 public:
  using tstest::FakeCaptureDevice::FakeCaptureDevice;
  std::shared_ptr<nox::ActiveStreamClientBase> AddClient(
      const nox::StreamStartParameters& parameters) override {
    // A stream whose shutdown does nothing and so returns while a callback may still be running.
    // The bridge must then do the waiting itself.
    struct Stream : nox::ActiveStreamClientBase {
      using nox::ActiveStreamClientBase::ActiveStreamClientBase;
      void OnShutdown() override {}
    };
    std::lock_guard<std::mutex> lock(mutex);
    handler = parameters.handler;
    return std::make_shared<Stream>(parameters.adaptiveness, parameters.priority,
                                    parameters.profileSet);
  }
  std::shared_ptr<nox::StreamClientHandler> Handler() {
    std::lock_guard<std::mutex> lock(mutex);
    // Gives a strong reference, or null once no one else owns the handler. The device itself holds
    // it weakly and so does not prolong its life.
    return handler.lock();
  }
  std::mutex mutex;
  std::weak_ptr<nox::StreamClientHandler> handler;
};

// Holds the frame callback at its entry trace until the bridge's destruction has stopped the
// worker, and records the order of the callback's end and the destructor's end.
class HoldingLogger : public tstest::CapturingLogger {
 public:
  void Log(int level, const char* message, const char* file, int line,
           const char* function) override {
    // Recorded before the lock below is taken. `mutex_` here is this class's own and hides the
    // base's, which the base takes and releases inside its Log.
    tstest::CapturingLogger::Log(level, message, file, line, function);
    const std::string text = message ? message : "";
    std::unique_lock<std::mutex> lock(mutex_);
    // The same text is traced on entering and on leaving the function, so the state decides which
    // it is: the first is held, the next means the callback is about to return. UnInitialize and
    // the destructor are told apart by counting to 2.
    if (armed && text == "void CJvBridgeU::OnBufferAvailable(IJv3dBuffer *, _JvSampleMetaData *)") {
      if (held_) {  // its exit trace, still inside the bridge
        order.push_back("callback");
        return;
      }
      held_ = true;
      changed_.notify_all();
      // Waiting gives up the lock, so the destroying thread's traces can still get through and set
      // `released_`. The 20 s bound keeps a missing trace from hanging the run.
      changed_.wait_for(lock, std::chrono::seconds(20), [&] { return released_; });
    } else if (armed && text == "void CJvBridgeU::UnInitialize()") {
      if (++uninitTraces_ == 2) {  // its exit: the worker has ended
        released_ = true;
        changed_.notify_all();
      }
    } else if (armed && text == "CJvBridgeU::~CJvBridgeU()") {
      if (++dtorTraces_ == 2) order.push_back("destructor");
    }
  }
  bool WaitHeld() {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(20), [&] { return held_; });
  }
  std::vector<std::string> Order() {
    std::lock_guard<std::mutex> lock(mutex_);
    return order;
  }
  // Off while the bridge is built and its first frame delivered, so the traces of that part are
  // neither held nor counted.
  std::atomic<bool> armed{false};

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool held_ = false, released_ = false;
  int uninitTraces_ = 0, dtorTraces_ = 0;
  std::vector<std::string> order;
};

TEST_F(BridgeTest, ACallbackRunningWhenTheBridgeGoesFinishesFirst) {
  // Declared before the bridge, so it is in place for the bridge's whole life and outlives it; the
  // destructor's exit trace still needs a logger.
  HoldingLogger logger;
  auto loose = std::make_shared<LooseDevice>();
  AddDevice(CJvBridgeU::kDriverFriendlyName);
  auto bridge = std::make_unique<CJvBridgeU>(*loose, 4);
  driver.Queue(PinMsg(1, 4, 1));
  ASSERT_TRUE(clock.clock().WaitForPendingWaits(1));
  // Holding the handler here keeps it alive after the bridge has gone, which is what makes the
  // late callbacks at the end possible.
  auto handler = loose->Handler();
  ASSERT_TRUE(handler);
  TestBuffer buffer(4096);
  _JvSampleMetaData meta{};
  meta.planes = PlanesOf({Plane(QVRCapture::STREAM_TYPE_COLOR, 16, 4, 32, 0)});
  // Answers the acquire, which is waiting on the clock. The pin then goes to 3, so that the
  // delivery under test takes the full path through the bridge.
  handler->bufferCallback(&buffer, &meta);  // the first frame
  ASSERT_TRUE(driver.WaitReplies(1));
  driver.Queue(PinMsg(2, 1, 3));
  ASSERT_TRUE(driver.WaitReplies(2));

  logger.armed = true;
  std::thread delivery([&] { handler->bufferCallback(&buffer, &meta); });
  ASSERT_TRUE(logger.WaitHeld());
  // Begins only once the delivery is known to be inside the callback. The logger lets that
  // callback continue after the worker has ended, so from there on only the bridge's own waiting
  // can keep the destructor from finishing first.
  bridge.reset();
  delivery.join();
  logger.armed = false;
  VariantClear(&meta.planes);
  EXPECT_EQ(logger.Order(), (std::vector<std::string>{"callback", "destructor"}));
  // A callback after the bridge went does nothing.
  handler->bufferCallback(&buffer, &meta);
  handler->flagCallback(JV_3D_BUFFER_FLAG_DEVICE_LOST);
  EXPECT_EQ(buffer.locks, 0);
}

}  // namespace
