// The real daemon over camsim's camera, between processes: TessaviewNox registered by its own
// "-Service" switch and started by a client's activation through the service control manager;
// nox_probe, a client process through TessaviewNoxPS, lists the camera, reads its name, device
// record, profiles and brightness, and streams depth and colour for a second, finding each frame
// in the pool it maps by name. The camera module's service client does the same from this test's
// own process, and follows a service restarted between two calls.
#include <gtest/gtest.h>

#include <algorithm>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>

#include "camsim/scene.h"
#include "platform/scm/winsvc.h"
#include "platform/win32/paths.h"
#include "platform/win32/security.h"
#include "service/common/active_stream_client_base.h"
#include "service/common/image_wrapper.h"
#include "service/libnox_client/buffer_proxy.h"
#include "service/libnox_client/platform_client.h"
#include "tests/idl/com_registration.h"
#include "tests/service/daemon_over_camsim.h"
#include "tests/support/camsim_process.h"
#include "tests/support/service_status.h"
#include "tests/support/test_support.h"

namespace {

bool HasLine(const std::string& output, const std::string& prefix) {
  std::istringstream lines(output);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind(prefix, 0) == 0) return true;
  }
  return false;
}

class ServiceCamsimTest : public ::testing::Test {
 protected:
  void SetUp() override {
    daemon_.StartCamsim();
    daemon_.Register();
    service_ = daemon_.service();
  }
  void TearDown() override { daemon_.TearDownAll(); }

  tstest::DaemonOverCamsim daemon_;
  SC_HANDLE service_ = nullptr;  // the daemon's, closed by it
};

// How long the probe streams. Under ThreadSanitizer the service runs many times slower, and a
// second of streaming can end before its first colour frame: the probe streams longer there.
#if defined(__SANITIZE_THREAD__)
const std::string kStreamMs = "8000";
#else
const std::string kStreamMs = "1000";
#endif

TEST_F(ServiceCamsimTest, ClientProcessListsReadsAndStreamsTheCameraThroughTheService) {
  // The probe's own waits are bounded; the timeout guards against a hang all the same.
  const tstest::CommandResult r =
      tstest::RunCommand(std::string("timeout 60 \"") + TS_NOX_PROBE + "\" --ms " + kStreamMs +
                         " --ps \"" + TS_PS_LIBRARY + "\"");
  ASSERT_EQ(r.code, 0) << r.output;
  EXPECT_EQ(tstest::ServiceState(service_), static_cast<DWORD>(SERVICE_RUNNING));
  EXPECT_TRUE(HasLine(r.output, "cameras: 1")) << r.output;
  EXPECT_TRUE(HasLine(r.output, "name: Kolva(R) Tessaview(TM) 3D Camera")) << r.output;
  EXPECT_TRUE(HasLine(r.output, "device: serial ")) << r.output;
  EXPECT_TRUE(HasLine(r.output, "profile: stream 1 640x480 at 30 fps, YUY2")) << r.output;
  EXPECT_TRUE(HasLine(r.output, "profile: stream 2 640x480 at 30 fps, DEPTH")) << r.output;
  EXPECT_TRUE(HasLine(r.output, "brightness set to 1, reads 1")) << r.output;
  const size_t at = r.output.find("client 1: ");
  ASSERT_NE(at, std::string::npos) << r.output;
  int colour = 0;
  int depth = 0;
  ASSERT_EQ(std::sscanf(r.output.c_str() + at, "client 1: %d colour and %d depth", &colour, &depth),
            2)
      << r.output;
  EXPECT_GT(colour, 0);
  EXPECT_GT(depth, 0);
  const size_t line = r.output.find('\n', at);
  EXPECT_NE(r.output.substr(at, line - at).find("; 0 not found"), std::string::npos) << r.output;
}

// A member of the camera group who is not root runs an application of the service: it uses the
// registration the installer made (the proxy/stub library, the service) and writes nothing of
// the registry's. The service runs already, started by root.
TEST_F(ServiceCamsimTest, ACameraGroupMemberWhoIsNotRootRunsAClientOfTheService) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root: the client runs as the user nobody";
  if (!getpwnam("nobody") || !getgrgid(platform::CameraGroup())) {
    GTEST_SKIP() << "needs the user nobody and the camera group";
  }
  ASSERT_EQ(remote::RegisterProxyStubs(), S_OK);  // the installer's step
  ASSERT_TRUE(StartServiceW(service_, 0, nullptr)) << GetLastError();
  ASSERT_TRUE(tstest::WaitForServiceState(service_, SERVICE_RUNNING));
  ASSERT_EQ(::chmod(platform::SystemRoot().c_str(), 0755), 0);
  const std::string group = getgrgid(platform::CameraGroup())->gr_name;
  const tstest::CommandResult r =
      tstest::RunCommand("setpriv --reuid=nobody --regid=nogroup --groups=" + group +
                         " -- timeout 60 \"" + TS_NOX_PROBE + "\" --ms " + kStreamMs);
  ::chmod(platform::SystemRoot().c_str(), 0700);
  EXPECT_EQ(r.code, 0) << r.output;
  EXPECT_TRUE(HasLine(r.output, "cameras: 1")) << r.output;
}

struct StillPixel {
  int x, y, mm;
};

// The corners of a depth frame the circling ball never covers, with their distances.
std::vector<StillPixel> StillCorners(int width, int height) {
  std::vector<StillPixel> still;
  for (int x : {0, width - 1}) {
    for (int y : {0, height - 1}) {
      const int mm = camsim::Scene::DepthAt(x, y, width, height, 0);
      bool moves = false;
      for (uint64_t t = 0; t < 4000000 && !moves; t += 20000) {
        moves = camsim::Scene::DepthAt(x, y, width, height, t) != mm;
      }
      if (!moves) still.push_back({x, y, mm});
    }
  }
  return still;
}

// Finds each frame through the client's pool views and checks every plane lies inside its
// buffer and holds the scene: depth the room's distances where the ball never passes, colour
// YUY2 whose luma varies along a row.
class FrameChecker {
 public:
  void OnFrame(IJv3dBuffer* buffer, _JvSampleMetaData* meta) {
    if (!buffer || !meta) return Fail("no frame");
    const PoolViews::Frame frame = views_.Find(buffer, *meta);
    if (!frame.buffer) return Fail("frame not found in its pool");
    if (meta->planes.vt != (VT_ARRAY | VT_VARIANT) || !meta->planes.parray) return Fail("planes");
    auto* items = static_cast<VARIANT*>(meta->planes.parray->pvData);
    for (ULONG i = 0; i < meta->planes.parray->rgsabound[0].cElements; ++i) {
      if (items[i].vt != (VT_ARRAY | VT_UI1) || !items[i].parray ||
          items[i].parray->rgsabound[0].cElements != sizeof(nox::ImageInfo)) {
        return Fail("plane record");
      }
      nox::ImageInfo info;
      std::memcpy(&info, items[i].parray->pvData, sizeof info);
      const int64_t start = 2112ll + meta->dataOffset + info.offset;
      if (meta->dataOffset < 0 || info.offset < 0 || info.width <= 0 || info.height <= 0 ||
          info.pitch < info.width ||
          start + static_cast<int64_t>(info.pitch) * info.height > frame.size) {
        return Fail("plane outside its buffer");
      }
      const unsigned char* plane = frame.buffer + start;
      if (info.streamType == QVRCapture::STREAM_TYPE_DEPTH) {
        // 16-bit depth (the service labels this camera's depth planes DEPTH_RAW).
        if ((info.format != QVRImage::PIXEL_FORMAT_DEPTH &&
             info.format != QVRImage::PIXEL_FORMAT_DEPTH_RAW) ||
            info.pitch < 2 * info.width) {
          return Fail("depth layout");
        }
        // The corners the ball never crosses show the room's distances as the scene has them,
        // in this camera's depth code (1/32 mm).
        for (const auto& [x, y, mm] : Still(info.width, info.height)) {
          uint16_t seen = 0;
          std::memcpy(&seen, plane + static_cast<size_t>(y) * info.pitch + 2 * x, 2);
          if (seen != std::min(mm * camsim::rig::kGen10CodesPerMm, 65535)) {
            return Fail("depth pixels");
          }
        }
      } else if (info.streamType == QVRCapture::STREAM_TYPE_COLOR) {
        if (info.format != QVRImage::PIXEL_FORMAT_YUY2 || info.pitch < 2 * info.width) {
          return Fail("colour layout");
        }
        const unsigned char* row = plane + static_cast<size_t>(info.height / 2) * info.pitch;
        unsigned char low = 255, high = 0;
        for (int x = 0; x < info.width; ++x) {
          low = std::min(low, row[2 * x]);
          high = std::max(high, row[2 * x]);
        }
        if (high - low < 16) return Fail("colour pixels");
      }
      std::lock_guard<std::mutex> lock(mutex_);
      ++found_[info.streamType];
    }
  }
  int Found(int streamType) {
    std::lock_guard<std::mutex> lock(mutex_);
    return found_[streamType];
  }
  std::string Error() {
    std::lock_guard<std::mutex> lock(mutex_);
    return error_;
  }

 private:
  void Fail(const char* what) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (error_.empty()) error_ = what;
  }
  std::vector<StillPixel> Still(int width, int height) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto [at, made] = still_.try_emplace({width, height});
    if (made) at->second = StillCorners(width, height);
    return at->second;
  }
  PoolViews views_;
  std::map<std::pair<int, int>, std::vector<StillPixel>> still_;
  std::mutex mutex_;
  std::map<int, int> found_;
  std::string error_;
};

using tstest::ServicePid;

// Waits (real time, bounded) until the process has exited.
bool ProcessEnds(DWORD pid) {
  return tstest::Eventually([&] { return kill(static_cast<pid_t>(pid), 0) != 0; }, 20000);
}

// This test's process as the client: the proxy/stub library registered, in the multithreaded
// apartment.
class ServiceClientCamsimTest : public ServiceCamsimTest {
 protected:
  void SetUp() override {
    ServiceCamsimTest::SetUp();
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
    ASSERT_EQ(remote::RegisterProxyStubs(), S_OK);
  }
  void TearDown() override {
    CoUninitialize();
    const DWORD pid = ServicePid(service_);
    ServiceCamsimTest::TearDown();
    // The next test activates a service of its own, never this one on its way out.
    if (pid) {
      EXPECT_TRUE(ProcessEnds(pid));
    }
  }
};

constexpr char16_t kCameraName[] = u"Kolva(R) Tessaview(TM) 3D Camera";
constexpr unsigned kBrightness = 2;

const nox::ProfileInfo* FindProfile(const std::vector<nox::ProfileInfo>& profiles,
                                    QVRCapture::StreamType type, QVRImage::PixelFormat format) {
  for (const nox::ProfileInfo& p : profiles) {
    if (p.streamType == type && p.format == format) return &p;
  }
  return nullptr;
}

TEST_F(ServiceClientCamsimTest, TheClientReadsAndStreamsTheCameraOfTheService) {
  nox::com::PlatformClient platform(&CLSID_Jv3dCamera);
  ASSERT_EQ(platform.QueryDeviceNum(0), 1);
  std::shared_ptr<nox::CaptureDeviceBase> device = platform.GetDevice(0, 0);
  EXPECT_EQ(device->Name(), kCameraName);
  const _DeviceBaseInfo info = device->GetDeviceInfo();
  EXPECT_EQ(info.deviceModel, 0x20000E);
  EXPECT_NE(info.serial[0], 0);
  EXPECT_EQ(static_cast<int>(device->DeviceModel()), 0x20000E);

  const std::vector<nox::ProfileInfo> profiles = device->Profiles(false, nox::kClientPrioritySdk);
  const nox::ProfileInfo* colour =
      FindProfile(profiles, QVRCapture::STREAM_TYPE_COLOR, QVRImage::PIXEL_FORMAT_YUY2);
  const nox::ProfileInfo* depth =
      FindProfile(profiles, QVRCapture::STREAM_TYPE_DEPTH, QVRImage::PIXEL_FORMAT_DEPTH);
  ASSERT_NE(colour, nullptr);
  ASSERT_NE(depth, nullptr);
  EXPECT_FALSE(StillCorners(depth->width, depth->height).empty());

  const QVRCapture::Device::PropertyInfo range = device->QueryPropertyInfo(kBrightness);
  EXPECT_LT(range.range.min, range.range.max);
  const float brightness = device->QueryProperty(kBrightness);
  device->SetProperty(kBrightness, brightness + 1);
  EXPECT_EQ(device->QueryProperty(kBrightness), brightness + 1);
  device->SetProperty(kBrightness, brightness);
  const unsigned size = device->GetSerializedProjectionSize();
  ASSERT_GT(size, 0u);
  const std::vector<unsigned char> projection = device->GetSerializedProjectionData();
  EXPECT_EQ(projection.size(), size);
  EXPECT_TRUE(std::any_of(projection.begin(), projection.end(), [](unsigned char b) { return b; }));

  FrameChecker checker;
  auto handler = std::make_shared<nox::StreamClientHandler>();
  handler->bufferCallback = [&](IJv3dBuffer* b, _JvSampleMetaData* m) { checker.OnFrame(b, m); };
  handler->flagCallback = [](_Jv3dBufferFlag) {};
  nox::StreamStartParameters parameters;
  parameters.handler = handler;
  parameters.clientId = 7;
  parameters.priority = nox::kClientPrioritySdk;
  parameters.profileSet.profiles = {*colour, *depth};
  std::shared_ptr<nox::ActiveStreamClientBase> stream = device->AddClient(parameters);
  // Bounded; ThreadSanitizer slows the service many times.
  EXPECT_TRUE(tstest::Eventually(
      [&] {
        return (checker.Found(QVRCapture::STREAM_TYPE_COLOR) >= 10 &&
                checker.Found(QVRCapture::STREAM_TYPE_DEPTH) >= 10) ||
               !checker.Error().empty();
      },
      30000));
  EXPECT_EQ(checker.Error(), "");
  stream->Shutdown();
  stream.reset();
  device.reset();
  EXPECT_EQ(tstest::ServiceState(service_), static_cast<DWORD>(SERVICE_RUNNING));
}

TEST_F(ServiceClientCamsimTest, ARestartedServiceIsRecreatedOnceAndOldDevicesFail) {
  nox::com::PlatformClient platform(&CLSID_Jv3dCamera);
  std::shared_ptr<nox::CaptureDeviceBase> device = platform.GetDevice(0, 0);
  EXPECT_EQ(device->Name(), kCameraName);
  const DWORD first = ServicePid(service_);
  ASSERT_NE(first, 0u);
  SERVICE_STATUS status{};
  ASSERT_TRUE(ControlService(service_, SERVICE_CONTROL_STOP, &status));
  ASSERT_TRUE(tstest::WaitForServiceState(service_, SERVICE_STOPPED));
  // A stopped service's process still answers activations until it exits (with "No device
  // platform"): the restart this test is about begins once it has gone.
  ASSERT_TRUE(ProcessEnds(first));

  EXPECT_EQ(platform.QueryDeviceNum(0), 1);  // retried once over a new activation
  EXPECT_EQ(tstest::ServiceState(service_), static_cast<DWORD>(SERVICE_RUNNING));
  const DWORD second = ServicePid(service_);
  EXPECT_NE(second, 0u);
  EXPECT_NE(second, first);
  try {
    device->Name();  // made before: it keeps the gone service's device
    ADD_FAILURE() << "the old device answered";
  } catch (const kolva::win32::Win32Exception& e) {
    EXPECT_EQ(e.Code() & 0xFFFF, 1722u) << e.what();
    EXPECT_NE(std::string(e.what()).find("CaptureDeviceClient::Name"), std::string::npos)
        << e.what();
  }
  EXPECT_EQ(platform.GetDevice(0, 0)->Name(), kCameraName);
}

}  // namespace
