// Clients of the real service over camsim's camera that misbehave, in processes of their own: one
// stopped in the middle of its stream, one that dies holding the frames it was given, one that
// sends a profile set no call can need. What they do to the others: each client's trouble stays
// its own, and the others stream on.
#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <ostream>
#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/com/proxy_manager.h"
#include "platform/scm/winsvc.h"
#include "service/libnox/active_stream.h"
#include "service/libnox_client/platform_client.h"
#include "tests/idl/com_registration.h"
#include "tests/service/daemon_over_camsim.h"
#include "tests/support/event_recorder.h"
#include "tests/support/service_status.h"
#include "tests/support/test_support.h"

namespace {

constexpr uint64_t kBoundMs = 30000;  // a bound, never a pace: sanitizers slow the service

// The camera's 640x480 YUY2 colour profile as the service lists it.
nox::ProfileInfo ColourProfile(nox::CaptureDeviceBase& device) {
  for (const nox::ProfileInfo& p : device.Profiles(false, nox::kClientPrioritySdk)) {
    if (p.streamType == QVRCapture::STREAM_TYPE_COLOR && p.format == QVRImage::PIXEL_FORMAT_YUY2) {
      return p;
    }
  }
  throw std::runtime_error("no colour profile");
}

// One colour client of the service's camera: counts the frames it is offered, notes whether the
// service said its device is lost, and with `keep` locks each buffer and keeps it (with a
// reference), giving nothing back. Once held (`Hold`), it stays inside the next frame offered
// (and tells "holding" to the parent) until let go.
class ColourClient {
 public:
  ColourClient(nox::CaptureDeviceBase& device, uint64_t id, bool keep = false) : keep_(keep) {
    handler_ = std::make_shared<nox::StreamClientHandler>();
    handler_->flagCallback = [this](_Jv3dBufferFlag flag) {
      if (flag == JV_3D_BUFFER_FLAG_DEVICE_LOST) lost_ = true;
    };
    handler_->bufferCallback = [this](IJv3dBuffer* buffer, _JvSampleMetaData*) {
      if (keep_ && buffer && SUCCEEDED(buffer->Lock())) {
        buffer->AddRef();
        std::lock_guard<std::mutex> lock(mutex_);
        kept_.push_back(buffer);
      }
      frames_.fetch_add(1);
      std::unique_lock<std::mutex> lock(mutex_);
      if (hold_ == HoldState::kNext) {
        hold_ = HoldState::kHolding;
        tstest::child::Signal("holding");
        held_.wait(lock, [this] { return hold_ == HoldState::kNone; });
      }
    };
    nox::StreamStartParameters parameters;
    parameters.handler = handler_;
    parameters.clientId = id;
    parameters.priority = nox::kClientPrioritySdk;
    parameters.profileSet.profiles = {ColourProfile(device)};
    stream_ = device.AddClient(parameters);
  }
  ~ColourClient() {
    LetGo();
    try {
      stream_->Shutdown();
    } catch (const std::exception&) {
      // The service has gone, and the stream with it.
    }
    std::lock_guard<std::mutex> lock(mutex_);
    for (IJv3dBuffer* buffer : kept_) {
      buffer->UnLock();
      buffer->Release();
    }
  }
  int Frames() const { return frames_.load(); }
  bool Lost() const { return lost_.load(); }
  // Whether `more` frames come after the ones counted now, within the bound.
  bool Gets(int more) const {
    const int from = Frames();
    return tstest::Eventually([&] { return Frames() >= from + more; }, kBoundMs);
  }
  void Hold() {
    std::lock_guard<std::mutex> lock(mutex_);
    hold_ = HoldState::kNext;
  }
  void LetGo() {
    std::lock_guard<std::mutex> lock(mutex_);
    hold_ = HoldState::kNone;
    held_.notify_all();
  }

 private:
  enum class HoldState { kNone, kNext, kHolding };
  const bool keep_;
  std::shared_ptr<nox::StreamClientHandler> handler_;
  std::shared_ptr<nox::ActiveStreamClientBase> stream_;
  std::atomic<int> frames_{0};
  std::atomic<bool> lost_{false};
  std::mutex mutex_;  // guards kept_ and hold_
  std::condition_variable held_;
  std::vector<IJv3dBuffer*> kept_;
  HoldState hold_ = HoldState::kNone;
};

// A colour client in a process of its own ("keep": it keeps every buffer it gets). It tells
// "streaming" at its first frame. Then, with "hold", it holds on to the next frame it is offered
// once told "hold", tells "lost" once the service said the device is lost and lets the frame
// go; without, once told "mark", it tells "more" when ten more frames came. It ends when told
// "stop".
TS_CHILD_MAIN(colour_client) {
  if (FAILED(CoInitializeEx(nullptr, COINIT_MULTITHREADED))) return 10;
  const auto has = [&](const char* arg) {
    return std::find(args.begin(), args.end(), arg) != args.end();
  };
  int result = 0;
  {
    nox::com::PlatformClient platform(&CLSID_Jv3dCamera);
    std::shared_ptr<nox::CaptureDeviceBase> device = platform.GetDevice(0, 0);
    ColourClient client(*device, 100 + static_cast<uint64_t>(getpid()), has("keep"));
    if (!tstest::Eventually([&] { return client.Frames() > 0; }, kBoundMs)) return 11;
    tstest::child::Signal("streaming");
    if (has("hold")) {
      if (tstest::child::WaitFor("hold", 120000)) {
        client.Hold();
        if (tstest::Eventually([&] { return client.Lost(); }, 2 * kBoundMs)) {
          tstest::child::Signal("lost");
        }
        client.LetGo();
      }
    } else if (tstest::child::WaitFor("mark", 120000)) {
      if (!client.Gets(10)) result = 12;
      tstest::child::Signal("more");
    }
    tstest::child::WaitFor("stop", 120000);
  }
  CoUninitialize();
  return result;
}

using tstest::ServicePid;

// A field of /proc/<pid>/status in kB ("VmRSS", "VmHWM"); 0 when missing.
uint64_t StatusKb(DWORD pid, const std::string& field) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);) {
    if (line.rfind(field + ":", 0) == 0) return std::stoull(line.substr(field.size() + 1));
  }
  return 0;
}

// The colour stream's clients in the device's streaming picture.
int ColourClients(nox::CaptureDeviceBase& device) {
  const auto info = device.QueryDeviceStreamingInfo();
  for (int i = 0; i < info.numOfStreams && i < info.kMaxStreams; ++i) {
    if (info.streams[i].streamType == QVRCapture::STREAM_TYPE_COLOR) {
      return info.streams[i].numOfClients;
    }
  }
  return 0;
}

// The daemon registered over camsim's camera, started by the first activation; this process a
// client of it, the proxy/stub library registered.
class ServicePeersTest : public testing::Test {
 protected:
  void SetUp() override {
    daemon_.StartCamsim();
    daemon_.Register();
    if (HasFatalFailure()) return;
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
    ASSERT_EQ(remote::RegisterProxyStubs(), S_OK);
    // The connection this process kept to an earlier test's service fails once, when first used.
    for (int attempt = 0; attempt < 2 && !platform_; ++attempt) {
      try {
        platform_ = std::make_unique<nox::com::PlatformClient>(&CLSID_Jv3dCamera);
      } catch (const std::exception& e) {
        if (attempt == 1) FAIL() << e.what();
      }
    }
    device_ = platform_->GetDevice(0, 0);
  }
  void TearDown() override {
    device_.reset();
    platform_.reset();
    CoUninitialize();
    const DWORD pid = ServicePid(daemon_.service());
    daemon_.TearDownAll();
    // The next test activates a service of its own, never this one on its way out.
    if (pid) {
      EXPECT_TRUE(
          tstest::Eventually([&] { return ::kill(static_cast<pid_t>(pid), 0) != 0; }, kBoundMs));
    }
  }

  tstest::DaemonOverCamsim daemon_;
  std::unique_ptr<nox::com::PlatformClient> platform_;
  std::shared_ptr<nox::CaptureDeviceBase> device_;
};

// Two clients read colour and one is stopped: the other reads on, a new one streams, and the
// stopped one, continued, gets frames again.
TEST_F(ServicePeersTest, AStoppedClientStallsNoOtherClient) {
  tstest::ChildProcess stopped("colour_client");
  ASSERT_TRUE(stopped.WaitForMessage("streaming", kBoundMs));
  ColourClient reader(*device_, 11);
  ASSERT_TRUE(reader.Gets(5));
  ASSERT_EQ(::kill(stopped.Pid(), SIGSTOP), 0);
  EXPECT_TRUE(reader.Gets(90)) << "the reader stalled at frame " << reader.Frames();
  {
    ColourClient late(*device_, 12);
    EXPECT_TRUE(late.Gets(10)) << "a new client got " << late.Frames() << " frames";
  }
  ASSERT_EQ(::kill(stopped.Pid(), SIGCONT), 0);
  stopped.Send("mark");
  EXPECT_TRUE(stopped.WaitForMessage("more", kBoundMs)) << "the continued client got no frames";
  EXPECT_TRUE(reader.Gets(10));
  stopped.Send("stop");
  EXPECT_EQ(stopped.Wait(), 0);
}

// A client still busy with a frame when the service stops (on a loaded machine, one that answers
// its last frame late) hears that its device is lost: every read it has pending fails at once
// instead of waiting for a frame that never comes.
TEST_F(ServicePeersTest, AClientLateWhenTheServiceStopsHearsItsDeviceIsLost) {
  tstest::ChildProcess busy("colour_client", {"hold"});
  ASSERT_TRUE(busy.WaitForMessage("streaming", kBoundMs));
  ColourClient reader(*device_, 31);
  ASSERT_TRUE(reader.Gets(2));
  busy.Send("hold");
  ASSERT_TRUE(busy.WaitForMessage("holding", kBoundMs));
  // The pipeline offers each frame to its clients in turn: once the reader has two more, the
  // held offer ran out of its time, and the busy client owes its answer.
  ASSERT_TRUE(reader.Gets(2));
  const DWORD pid = ServicePid(daemon_.service());
  ASSERT_NE(pid, 0u);
  daemon_.StopService();
  ASSERT_TRUE(
      tstest::Eventually([&] { return ::kill(static_cast<pid_t>(pid), 0) != 0; }, kBoundMs));
  EXPECT_TRUE(reader.Lost());
  EXPECT_TRUE(busy.WaitForMessage("lost", kBoundMs)) << "the busy client never heard";
  busy.Send("stop");
  EXPECT_EQ(busy.Wait(), 0);
}

// A client keeps every buffer it gets until the stream runs dry, and is killed: what it held is
// given back, its stream is stopped, and the other client reads on.
TEST_F(ServicePeersTest, AClientKilledWhileHoldingBuffersGivesThemBack) {
  ColourClient reader(*device_, 21);
  ASSERT_TRUE(reader.Gets(5));
  tstest::ChildProcess keeper("colour_client", {"keep"});
  ASSERT_TRUE(keeper.WaitForMessage("streaming", kBoundMs));
  EXPECT_EQ(ColourClients(*device_), 2);
  // Until every buffer is held: then no frame reaches anyone.
  int seen = reader.Frames();
  bool dry = false;
  for (int look = 0; look < 60 && !dry; ++look) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    dry = reader.Frames() == seen;
    seen = reader.Frames();
  }
  ASSERT_TRUE(dry) << "the stream never ran dry";
  keeper.Kill(SIGKILL);
  EXPECT_TRUE(tstest::Eventually([&] { return ColourClients(*device_) == 1; }, kBoundMs));
  EXPECT_TRUE(reader.Gets(30)) << "the reader got no frames after the keeper died";
}

// The body of IsStreamProfileSetValid with a profile set of `count` elements, each an empty
// VARIANT (`elementBytes` 0) or a byte array of that many bytes, as a peer may write it.
std::vector<uint8_t> ProfileSetRequest(uint32_t count, uint32_t elementBytes) {
  std::vector<uint8_t> out;
  auto put = [&out](const auto& value) {
    const auto* p = reinterpret_cast<const uint8_t*>(&value);
    out.insert(out.end(), p, p + sizeof value);
  };
  put(static_cast<uint16_t>(VT_ARRAY | VT_VARIANT));
  put(static_cast<uint8_t>(1));  // present
  put(int32_t{0});               // lower bound
  put(count);
  for (uint32_t i = 0; i < count; ++i) {
    if (elementBytes == 0) {
      put(static_cast<uint16_t>(VT_EMPTY));
      continue;
    }
    put(static_cast<uint16_t>(VT_ARRAY | VT_UI1));
    put(static_cast<uint8_t>(1));
    put(int32_t{0});
    put(elementBytes);
    out.resize(out.size() + elementBytes, 0x5A);
  }
  put(int32_t{0});  // sync
  return out;
}

struct HugeSet {
  const char* what;
  uint32_t count;
  uint32_t elementBytes;
};
void PrintTo(const HugeSet& c, std::ostream* os) { *os << c.what; }

class HugeProfileSets : public ServicePeersTest, public testing::WithParamInterface<HugeSet> {};

// Profile sets no call can need, sent as the raw message a peer may write (the runtime's own
// writer refuses to send the first): the service refuses each for little more memory than the
// message takes, and serves on.
TEST_P(HugeProfileSets, CostTheServiceLittleMoreThanTheirMessage) {
  const HugeSet& c = GetParam();
  IJv3dCamera* camera = nullptr;
  ASSERT_EQ(CoCreateInstance(CLSID_Jv3dCamera, nullptr, CLSCTX_LOCAL_SERVER, IID_IJv3dCamera,
                             reinterpret_cast<void**>(&camera)),
            S_OK);
  IJv3dDevice* device = nullptr;
  ASSERT_EQ(camera->GetDevice(0, 0, &device), S_OK);
  IRemoteIdentity* remote = nullptr;
  ASSERT_EQ(device->QueryInterface(IID_PPV_ARGS(&remote)), S_OK);
  auto* channel = static_cast<platform::com::ProxyManager*>(remote);

  const DWORD pid = ServicePid(daemon_.service());
  ASSERT_NE(pid, 0u);
  std::ofstream("/proc/" + std::to_string(pid) + "/clear_refs") << "5";  // peak := now
  const uint64_t before = StatusKb(pid, "VmRSS");
  platform::com::rpc::Writer request(channel->Marshaller());
  request.bytes() = ProfileSetRequest(c.count, c.elementBytes);
  const uint64_t messageKb = request.bytes().size() / 1024;
  std::vector<uint8_t> reply;
  constexpr uint16_t kIsStreamProfileSetValid = 5;
  ASSERT_EQ(channel->Invoke(IID_IJv3dDevice, kIsStreamProfileSetValid, request, reply), S_OK);
  ASSERT_GE(reply.size(), sizeof(int32_t));
  int32_t answer = 0;
  std::memcpy(&answer, reply.data(), sizeof answer);
  EXPECT_TRUE(FAILED(answer)) << std::hex << answer;
  const uint64_t peak = StatusKb(pid, "VmHWM");
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  // The sanitizers' shadow memory and quarantine count in the service's resident size: the
  // figure says nothing of the decoding there. The refusal above still holds.
  (void)peak, (void)before, (void)messageKb;
#else
  EXPECT_LT(peak - std::min(peak, before), 3 * messageKb)
      << "peak " << peak << " kB, " << before << " kB before, message " << messageKb << " kB";
#endif
  remote->Release();
  device->Release();
  camera->Release();
  EXPECT_EQ(ColourClients(*device_), 0);  // the service answers on
}

INSTANTIATE_TEST_SUITE_P(Sets, HugeProfileSets,
                         testing::Values(HugeSet{"eight million empty elements", 8u << 20, 0},
                                         HugeSet{"four thousand elements of 4 KiB", 4096, 4096}),
                         [](const testing::TestParamInfo<HugeSet>& info) {
                           return tstest::ReadableName(info.param.what);
                         });

}  // namespace
