// The running daemon's virtual-camera bridge, between processes: TessaviewNox as the service of
// the test's system root over camsim's camera, camsim's simulated driver scripted by `camsim vcam`
// in camsim's process, and this process a client of the daemon's camera objects that counts the
// colour stream's clients. The driver's pin acquired at the sizes and rates camsim offers and
// run, its frames at the pin's rate; the camera unplugged, the driver removed or disabled while
// its pin runs: nothing hangs, no client is left, and a driver that comes back is served anew.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "platform/com/objbase.h"
#include "platform/scm/winsvc.h"
#include "tests/idl/com_registration.h"
#include "tests/service/daemon_over_camsim.h"
#include "tests/support/camsim_process.h"
#include "tests/support/event_recorder.h"
#include "tests/support/service_status.h"
#include "tests/support/test_support.h"

namespace {

constexpr uint32_t kUnsuccessful = 0xC0000001;
// Real time: the bridge waits up to 10 s for a stream's first frame before it answers an acquire.
constexpr uint64_t kBoundMs = 30000;

std::string Camsim(const std::string& args) {
  const tstest::CommandResult r = tstest::RunCamsim(CAMSIM_EXECUTABLE, args);
  return r.code == 0 ? r.output : "failed: " + r.output;
}

// What `camsim vcam show` tells of the driver.
struct DriverRecords {
  std::string text;
  int panels = 0;
  uint64_t frames = 0;
  uint32_t announced = 0;
  long long medianInterval = 0;

  // The status of the reply to message `id` of type `type`; nullopt while there is none.
  std::optional<uint32_t> Reply(uint32_t id, uint32_t type = 5) const {
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
      unsigned t = 0, access = 0, msg = 0, size = 0, status = 0;
      if (std::sscanf(line.c_str(), "reply type=%u accessType=%u msgId=%u dataSize=%u status=0x%X",
                      &t, &access, &msg, &size, &status) == 5 &&
          t == type && msg == id) {
        return status;
      }
    }
    return std::nullopt;
  }
};

DriverRecords Records() {
  DriverRecords r;
  r.text = Camsim("vcam show");
  std::istringstream lines(r.text);
  for (std::string line; std::getline(lines, line);) {
    unsigned long long frames = 0;
    unsigned size = 0;
    long long interval = 0;
    if (line.rfind("panel ", 0) == 0) ++r.panels;
    if (std::sscanf(line.c_str(), "frames %llu, last announced %u bytes", &frames, &size) == 2) {
      r.frames = frames;
      r.announced = size;
    }
    if (std::sscanf(line.c_str(), "median frame interval %lld", &interval) == 1)
      r.medianInterval = interval;
  }
  return r;
}

// Polls the driver's records until `condition` holds for them (bounded, real time); the last ones.
template <class Condition>
DriverRecords RecordsWhen(Condition condition) {
  DriverRecords last;
  tstest::Eventually(
      [&] {
        last = Records();
        return condition(last);
      },
      kBoundMs, 20);
  return last;
}

// "queued message N" -> N; 0 when the driver did not queue it.
uint32_t Queue(const std::string& request) {
  unsigned id = 0;
  return std::sscanf(Camsim("vcam " + request).c_str(), "queued message %u", &id) == 1 ? id : 0;
}

// Queues the request and waits for its reply: its status, or nullopt when none came.
std::optional<uint32_t> Request(const std::string& request) {
  const uint32_t id = Queue(request);
  if (id == 0) return std::nullopt;
  return RecordsWhen([&](const DriverRecords& r) { return r.Reply(id).has_value(); }).Reply(id);
}

// The width and height of a PNG file; zeros when it is none.
std::pair<uint32_t, uint32_t> PngSize(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  unsigned char header[24] = {};
  in.read(reinterpret_cast<char*>(header), sizeof header);
  if (!in || header[1] != 'P' || header[2] != 'N' || header[3] != 'G') return {0, 0};
  auto big = [&](int at) {
    return uint32_t{header[at]} << 24 | uint32_t{header[at + 1]} << 16 |
           uint32_t{header[at + 2]} << 8 | header[at + 3];
  };
  return {big(16), big(20)};
}

class DaemonBridge : public ::testing::Test {
 protected:
  // `driverPresent` false: the driver is not there when the service starts.
  void Start(bool driverPresent = true) {
    daemon_.StartCamsim();
    if (!driverPresent) {
      ASSERT_EQ(Camsim("vcam absent"), "");
    }
    daemon_.Register();
    if (HasFatalFailure()) return;
    service_ = daemon_.service();
    ASSERT_TRUE(StartServiceW(service_, 0, nullptr));
    ASSERT_TRUE(WaitForState(SERVICE_RUNNING));
    ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
    com_ = true;
    ASSERT_EQ(remote::RegisterProxyStubs(), S_OK);
  }
  void TearDown() override {
    if (com_) CoUninitialize();
    // A bridge that cannot be dropped would hold the stop: it must come within the bound.
    daemon_.TearDownAll(kBoundMs);
  }

  bool WaitForState(DWORD state) { return tstest::WaitForServiceState(service_, state, kBoundMs); }

  // The number of clients of the camera's colour stream, as the service's device object tells
  // another process; -1 while there is no camera to ask.
  int ColourClients() {
    IJv3dCamera* camera = nullptr;
    HRESULT hr = CoCreateInstance(CLSID_Jv3dCamera, nullptr, CLSCTX_LOCAL_SERVER, IID_IJv3dCamera,
                                  reinterpret_cast<void**>(&camera));
    if (FAILED(hr)) return NoCount("CoCreateInstance", hr);
    int clients = -1;
    IJv3dDevice* device = nullptr;
    hr = camera->GetDevice(0, 0, &device);
    if (SUCCEEDED(hr) && device) {
      _JvDeviceStreamingInfo info{};
      hr = device->QueryDeviceStreamingInfo(&info);
      if (hr == S_OK) {
        clients = 0;  // a stream that never ran may not be listed
        for (int i = 0; i < info.numOfStreams && i < 4; ++i) {
          if (info.streams[i].qvrStreamType == 1) clients = info.streams[i].numOfClients;
        }
      } else {
        NoCount("QueryDeviceStreamingInfo", hr);
      }
      device->Release();
    } else {
      NoCount("GetDevice", hr);
    }
    camera->Release();
    return clients;
  }
  // Why the last count could not be had, for the failure messages.
  int NoCount(const char* call, HRESULT hr) {
    char text[64];
    std::snprintf(text, sizeof text, "%s failed with 0x%08X", call, static_cast<unsigned>(hr));
    noCount_ = text;
    return -1;
  }
  bool ColourClientsBecome(int n) {
    return tstest::Eventually([&] { return ColourClients() == n; }, kBoundMs, 20);
  }

  // Acquires at the size and rate and runs the pin until frames of that size arrive.
  void AcquireAndRun(uint32_t width, uint32_t height, uint32_t fps) {
    ASSERT_EQ(Request("acquire " + std::to_string(width) + " " + std::to_string(height) + " " +
                      std::to_string(fps)),
              0u);
    ASSERT_EQ(Request("pin 1 3"), 0u);
    const uint64_t before = Records().frames;
    const DriverRecords r = RecordsWhen([&](const DriverRecords& d) {
      return d.frames >= before + 3 && d.announced == width * height * 2;
    });
    ASSERT_GE(r.frames, before + 3) << r.text;
    ASSERT_EQ(r.announced, width * height * 2) << r.text;
  }

  tstest::DaemonOverCamsim daemon_;
  std::string noCount_;
  SC_HANDLE service_ = nullptr;  // the daemon's, closed by it
  bool com_ = false;
};

struct RateCase {
  const char* name;
  uint32_t width, height, fps;
  bool offered;  // camsim's camera streams colour alone at this size and rate
};

class DaemonBridgeRates : public DaemonBridge, public ::testing::WithParamInterface<RateCase> {};

TEST_P(DaemonBridgeRates, APinAtAnOfferedRateRunsWithTheCamerasFramesAtThatRate) {
  const RateCase& c = GetParam();
  ASSERT_NO_FATAL_FAILURE(Start());
  // The bridge was made with the service: its panel came first.
  EXPECT_GE(RecordsWhen([](const DriverRecords& r) { return r.panels > 0; }).panels, 1);
  const std::string size = std::to_string(c.width) + " " + std::to_string(c.height);
  const auto acquired = Request("acquire " + size + " " + std::to_string(c.fps));
  ASSERT_TRUE(acquired.has_value());
  if (!c.offered) {
    // The camera cannot stream it: refused at once, and no client is left behind.
    EXPECT_EQ(*acquired, kUnsuccessful);
    EXPECT_EQ(ColourClients(), 0) << noCount_;
    EXPECT_EQ(Request("pin 1 0"), 0u);
    return;
  }
  ASSERT_EQ(*acquired, 0u);
  EXPECT_EQ(ColourClients(), 1) << noCount_;
  ASSERT_EQ(Request("pin 1 3"), 0u);
  const uint32_t bytes = c.width * c.height * 2;
  // Enough frames that the few the service stamps afresh at first leave the median alone.
  DriverRecords r = RecordsWhen([&](const DriverRecords& d) { return d.frames >= 16; });
  ASSERT_GE(r.frames, 16u) << r.text;
  EXPECT_EQ(r.announced, bytes) << r.text;
  // The frames' own time stamps (100 ns units) step by the pin's frame interval.
  EXPECT_NEAR(static_cast<double>(r.medianInterval), 1e7 / c.fps, 1.0) << r.text;
  // In this process's own system root: copies of this test may run side by side.
  const std::string png = std::string(std::getenv("TESSAVIEW_ROOT")) + "/vcam_" + c.name + ".png";
  ASSERT_EQ(Camsim("vcam frame " + png), "");
  EXPECT_EQ(PngSize(png), std::make_pair(c.width, c.height));
  std::remove(png.c_str());

  // Paused, nothing more reaches the driver; run again, frames come again on the one stream.
  ASSERT_EQ(Request("pin 3 2"), 0u);
  const uint64_t paused = Records().frames;
  ASSERT_EQ(Request("read vpa 0"), 0u);  // a round trip through the worker meanwhile
  EXPECT_EQ(Records().frames, paused);
  ASSERT_EQ(Request("pin 2 3"), 0u);
  r = RecordsWhen([&](const DriverRecords& d) { return d.frames > paused; });
  EXPECT_GT(r.frames, paused) << r.text;
  EXPECT_EQ(ColourClients(), 1) << noCount_;

  // Stopped: answered, then the stream ends.
  ASSERT_EQ(Request("pin 3 0"), 0u);
  EXPECT_TRUE(ColourClientsBecome(0));
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, DaemonBridgeRates,
    ::testing::Values(RateCase{"Vga60", 640, 480, 60, true},
                      RateCase{"FullHd30", 1920, 1080, 30, true},
                      // 640x480 comes only as a variable-rate type, which streams at its top rate.
                      RateCase{"Vga30", 640, 480, 30, false},
                      RateCase{"FullHd60", 1920, 1080, 60, false}),
    [](const auto& info) { return std::string(info.param.name); });

struct MidStreamCase {
  const char* name;
  // What happens while the pin runs, and what brings the driver or camera back.
  const char* happening;
  const char* comeback;
};

class DaemonBridgeMidStream : public DaemonBridge,
                              public ::testing::WithParamInterface<MidStreamCase> {};

TEST_P(DaemonBridgeMidStream, NothingHangsNoClientIsLeftAndTheDriverIsServedAnew) {
  const MidStreamCase& c = GetParam();
  ASSERT_NO_FATAL_FAILURE(Start());
  ASSERT_NO_FATAL_FAILURE(AcquireAndRun(640, 480, 60));
  EXPECT_EQ(ColourClients(), 1) << noCount_;

  if (std::string(c.happening) == "vcam disable") {
    const uint32_t id = Queue("disable");
    ASSERT_NE(id, 0u);
    // Echoed unchanged; then the bridge lets the driver go, and the driver's own removal follows.
    const DriverRecords r =
        RecordsWhen([&](const DriverRecords& d) { return d.Reply(id, 7).has_value(); });
    EXPECT_EQ(r.Reply(id, 7), 0u) << r.text;
    ASSERT_EQ(Camsim("vcam absent"), "");
  } else {
    ASSERT_EQ(Camsim(c.happening), "");
  }
  // The bridge went with its stream: no client is left (none at all while the camera is away).
  EXPECT_TRUE(tstest::Eventually([&] { return ColourClients() <= 0; }, kBoundMs, 20));
  const uint64_t frames = Records().frames;
  EXPECT_EQ(Records().frames, frames);

  ASSERT_EQ(Camsim(c.comeback), "");
  // A new bridge greets the driver with its panel, and serves another size.
  EXPECT_EQ(RecordsWhen([](const DriverRecords& r) { return r.panels >= 2; }).panels, 2);
  EXPECT_TRUE(ColourClientsBecome(0));
  ASSERT_NO_FATAL_FAILURE(AcquireAndRun(1920, 1080, 30));
  EXPECT_EQ(ColourClients(), 1) << noCount_;
}

INSTANTIATE_TEST_SUITE_P(
    Happenings, DaemonBridgeMidStream,
    ::testing::Values(MidStreamCase{"CameraUnplugged", "unplug cam0", "plug cam0"},
                      MidStreamCase{"DriverRemoved", "vcam absent", "vcam present"},
                      MidStreamCase{"DriverDisabled", "vcam disable", "vcam present"}),
    [](const auto& info) { return std::string(info.param.name); });

// Without the driver the service still serves the camera; the driver's arrival makes the bridge
// and its removal drops it.
TEST_F(DaemonBridge, ABridgeIsMadeWhenTheDriverArrivesAndDroppedWhenItLeaves) {
  ASSERT_NO_FATAL_FAILURE(Start(false));
  EXPECT_EQ(ColourClients(), 0) << noCount_;  // the camera is registered
  EXPECT_EQ(Records().panels, 0);
  ASSERT_EQ(Camsim("vcam present"), "");
  EXPECT_EQ(RecordsWhen([](const DriverRecords& r) { return r.panels >= 1; }).panels, 1);
  ASSERT_NO_FATAL_FAILURE(AcquireAndRun(640, 480, 60));
  ASSERT_EQ(Camsim("vcam absent"), "");
  EXPECT_TRUE(ColourClientsBecome(0));
}

}  // namespace
