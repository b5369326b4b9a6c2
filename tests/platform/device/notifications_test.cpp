// Device notifications: subscribers in this and in other processes see interfaces go and come
// as camsim unplugs and plugs a camera, or stops and starts.
#include "camsim/simulator.h"
#include "platform/device/client.h"
#include "platform/win32/windows.h"
#include "tests/support/event_recorder.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>
#include <thread>

namespace {

namespace dev = platform::device;

// Collects events; Wait blocks (real time, bounded) until `n` events arrived.
class Recorder {
 public:
  void operator()(const dev::DeviceEvent& ev) { events_.Record(ev); }
  bool Wait(size_t n, int ms = 5000) { return events_.WaitForCount(n, static_cast<uint64_t>(ms)); }
  std::vector<dev::DeviceEvent> Take() { return events_.Take(); }

 private:
  tstest::EventRecorder<dev::DeviceEvent> events_;
};

constexpr size_t kInterfacesPerCamera = 8;  // device, colour x3, depth x3, hardware monitor
constexpr const char* kHwmGuid = "{175695CD-30D9-4F87-8BE3-5A8270F49A31}";

bool Has(const std::vector<dev::DeviceEvent>& events, dev::DeviceEventKind kind, int mi,
         const char* guid) {
  for (auto& e : events) {
    if (e.kind == kind && e.iface.interfaceNumber == mi && e.iface.classGuid == guid) return true;
  }
  return false;
}

// Subscribes, reports "ready", then reports what it sees: "removed" once the command interface
// went, "arrived" once it came back.
TS_CHILD_MAIN(watcher) {
  Recorder rec;
  uint64_t id = dev::SubscribeDeviceEvents(std::ref(rec));
  tstest::child::Signal("ready");
  if (!rec.Wait(kInterfacesPerCamera)) return 2;
  auto gone = rec.Take();
  if (gone.size() != kInterfacesPerCamera || !Has(gone, dev::DeviceEventKind::Removal, 4, kHwmGuid))
    return 3;
  tstest::child::Signal("removed");
  if (!rec.Wait(kInterfacesPerCamera)) return 4;
  auto back = rec.Take();
  if (!Has(back, dev::DeviceEventKind::Arrival, 4, kHwmGuid)) return 5;
  if (back[0].iface.path.find("vid_7a3c&pid_0aa3") == std::string::npos) return 6;
  tstest::child::Signal("arrived");
  dev::UnsubscribeDeviceEvents(id);
  return 0;
}

TEST(DeviceNotifications, AnotherProcessSeesRemovalAndArrival) {
  camsim::Simulator sim;
  auto cam = sim.AddCamera(0x0AA3);
  tstest::ChildProcess child("watcher");
  ASSERT_TRUE(child.WaitForMessage("ready"));
  sim.Unplug(cam);
  ASSERT_TRUE(child.WaitForMessage("removed"));
  sim.Plug(cam);
  ASSERT_TRUE(child.WaitForMessage("arrived"));
  EXPECT_EQ(child.Wait(), 0);
}

TEST(DeviceNotifications, EverySubscriberGetsEveryEventInOrder) {
  camsim::Simulator sim;
  auto cam = sim.AddCamera(0x0A66);
  Recorder a, b;
  uint64_t ida = dev::SubscribeDeviceEvents(std::ref(a));
  uint64_t idb = dev::SubscribeDeviceEvents(std::ref(b));
  EXPECT_NE(ida, idb);
  sim.Unplug(cam);
  sim.Plug(cam);
  sim.Reenumerate(cam, camsim::Mode::Dfu);
  // unplug, plug, then unplug and the plug of the DFU device (1)
  const size_t total = 3 * kInterfacesPerCamera + 1;
  ASSERT_TRUE(a.Wait(total));
  ASSERT_TRUE(b.Wait(total));
  auto ea = a.Take();
  auto eb = b.Take();
  ASSERT_EQ(ea.size(), total);
  for (size_t i = 0; i < total; ++i) {
    EXPECT_EQ(ea[i].kind, eb[i].kind);
    EXPECT_EQ(ea[i].iface.path, eb[i].iface.path);
    const size_t k = kInterfacesPerCamera;
    EXPECT_EQ(ea[i].kind, i < k || (i >= 2 * k && i < 3 * k) ? dev::DeviceEventKind::Removal
                                                             : dev::DeviceEventKind::Arrival);
  }
  EXPECT_EQ(ea.back().iface.productId, 0x0A69);
  EXPECT_TRUE(dev::UnsubscribeDeviceEvents(ida));
  EXPECT_FALSE(dev::UnsubscribeDeviceEvents(ida));
  sim.Reenumerate(cam, camsim::Mode::Normal);
  ASSERT_TRUE(b.Wait(kInterfacesPerCamera + 1));
  EXPECT_TRUE(a.Take().empty());
  dev::UnsubscribeDeviceEvents(idb);
}

TEST(DeviceNotifications, CamsimStoppingAndStartingCountsAsRemovalAndArrival) {
  Recorder rec;
  uint64_t id = 0;
  {
    camsim::Simulator sim;
    sim.AddCamera(0x0AA3);
    id = dev::SubscribeDeviceEvents(std::ref(rec));
    // Present at subscription: no event for it.
    sim.Stop();
    ASSERT_TRUE(rec.Wait(kInterfacesPerCamera));
    for (auto& e : rec.Take()) EXPECT_EQ(e.kind, dev::DeviceEventKind::Removal);
  }
  // The state persists; the subscription finds the new camsim by itself.
  camsim::Simulator again;
  ASSERT_TRUE(rec.Wait(kInterfacesPerCamera));
  for (auto& e : rec.Take()) EXPECT_EQ(e.kind, dev::DeviceEventKind::Arrival);
  dev::UnsubscribeDeviceEvents(id);
}

TEST(DeviceNotifications, SubscribingBeforeCamsimRunsReportsItsCamerasArriving) {
  {
    camsim::Simulator sim;  // leaves a camera in the state of the system root
    sim.AddCamera(0x0AA3);
  }
  Recorder rec;
  const auto before = std::chrono::steady_clock::now();
  uint64_t id = dev::SubscribeDeviceEvents(std::ref(rec));
  EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(1));
  camsim::Simulator sim;
  ASSERT_TRUE(rec.Wait(kInterfacesPerCamera));
  for (auto& e : rec.Take()) EXPECT_EQ(e.kind, dev::DeviceEventKind::Arrival);
  dev::UnsubscribeDeviceEvents(id);
}

// A server that answers one greeting on camsim's socket and goes at once, as a camsim killed at
// that moment does.
class GreetAndGo {
 public:
  GreetAndGo() {
    sockaddr_un address{};
    const unsigned length = dev::SocketAddress(dev::SocketPath(), &address);
    listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::listen(listener_, 4) != 0)
      return;
    serving_ = std::thread([this] {
      pollfd waiting{listener_, POLLIN, 0};
      if (::poll(&waiting, 1, 10000) != 1) return;  // no subscriber came: Greeted() stays false
      const int fd = ::accept(listener_, nullptr, nullptr);
      if (fd < 0) return;
      timeval bound{10, 0};  // a greeting that never comes ends the read
      ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);
      dev::FrameHeader header{};
      std::vector<uint8_t> payload;
      if (dev::ReadFrame(fd, header, payload) &&
          header.op == static_cast<uint16_t>(dev::Op::Hello)) {
        dev::WireWriter version;
        version.U32(dev::kProtocolVersion);
        dev::FrameHeader reply{0, static_cast<uint16_t>(dev::FrameKind::Reply), header.op,
                               header.seq, dev::wire_error::kSuccess};
        reply.size = static_cast<uint32_t>(version.data().size());
        dev::WriteFrame(fd, reply, version.data());
      }
      ::close(fd);
      greeted_ = true;
    });
  }
  ~GreetAndGo() { Go(); }
  bool Listening() const { return serving_.joinable(); }
  // Waits for the one greeting, then closes the socket and removes its name.
  void Go() {
    if (serving_.joinable()) serving_.join();
    if (listener_ >= 0) {
      ::close(listener_);
      if (!dev::IsAbstractSocket(dev::SocketPath())) ::unlink(dev::SocketPath().c_str());
    }
    listener_ = -1;
  }
  bool Greeted() const { return greeted_; }

 private:
  int listener_ = -1;
  std::atomic<bool> greeted_{false};
  std::thread serving_;
};

// A connection that closes right after it was opened must send the subscription looking for
// camsim again, however near its opening the close falls.
TEST(DeviceNotifications, AServerGoneRightAfterTheGreetingIsLookedForAgain) {
  {
    camsim::Simulator sim;  // leaves a camera in the state of the system root
    sim.AddCamera(0x0AA3);
  }
  Recorder rec;
  uint64_t id = 0;
  {
    GreetAndGo server;
    ASSERT_TRUE(server.Listening());
    id = dev::SubscribeDeviceEvents(std::ref(rec));
    server.Go();
    ASSERT_TRUE(server.Greeted());
  }
  camsim::Simulator sim;
  ASSERT_TRUE(rec.Wait(kInterfacesPerCamera));
  for (auto& e : rec.Take()) EXPECT_EQ(e.kind, dev::DeviceEventKind::Arrival);
  dev::UnsubscribeDeviceEvents(id);
}

TEST(DeviceNotifications, UnsubscribingFromTheCallbackItself) {
  camsim::Simulator sim;
  auto cam = sim.AddCamera(0x0AA3);
  std::mutex m;
  std::condition_variable cv;
  int calls = 0;
  uint64_t id = 0;
  std::mutex idMutex;
  std::unique_lock idLock(idMutex);
  id = dev::SubscribeDeviceEvents([&](const dev::DeviceEvent&) {
    {
      std::lock_guard l(idMutex);
      dev::UnsubscribeDeviceEvents(id);
    }
    // The count is the last the callback touches of this test's frame: once the test has seen
    // it, under `m`, the callback is done with the frame.
    std::lock_guard lock(m);
    ++calls;
    cv.notify_all();
  });
  idLock.unlock();
  sim.Unplug(cam);
  std::unique_lock lock(m);
  ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(5), [&] { return calls >= 1; }));
  lock.unlock();
  sim.Plug(cam);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  lock.lock();
  EXPECT_EQ(calls, 1);
}

TEST(DeviceClient, WithoutCamsimNothingIsPresent) {
  uint32_t error = 123;
  EXPECT_TRUE(dev::ListInterfaces(&error).empty());
  EXPECT_EQ(error, 0u);
  EXPECT_EQ(dev::Connection::Open(&error), nullptr);
  EXPECT_EQ(error, ERROR_FILE_NOT_FOUND);
}

TEST(DeviceClient, SecondServerForOneSystemRootIsRefused) {
  camsim::Simulator sim;
  try {
    camsim::Simulator second;
    FAIL() << "a second camsim started";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("already running"), std::string::npos) << e.what();
  }
  // The first still serves.
  sim.AddCamera(0x0AA3);
  EXPECT_EQ(dev::ListInterfaces().size(), kInterfacesPerCamera);
}

}  // namespace

namespace {

TEST(DeviceClient, DeepSystemRootStillReachesCamsim) {
  // A socket path longer than a socket address holds.
  const std::string deep = platform::SystemRoot() + "/" + std::string(120, 'd');
  ASSERT_EQ(::setenv("TESSAVIEW_ROOT", deep.c_str(), 1), 0);
  ASSERT_TRUE(platform::device::IsAbstractSocket(platform::device::SocketPath()));
  camsim::Simulator sim;
  sim.AddCamera(0x0AA3);
  EXPECT_EQ(platform::device::ListInterfaces().size(), kInterfacesPerCamera);
}

}  // namespace
