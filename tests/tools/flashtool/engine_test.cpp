// The update engine against a generation-1.0 camera of camsim in this process: the connection
// check, versions, the comparison, burns (confirmed, asked, forced, refused), recovery from DFU
// mode with the vendor-control file, the reset, and the camera service stopped and started
// around a burn under the service control manager. Threads start at real speed; the burn's
// waits then pass five times faster.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "camsim/dfu.h"
#include "camsim/dfu_image.h"
#include "camsim/simulator.h"
#include "platform/scm/winsvc.h"
#include "platform/win32/paths.h"
#include "tests/hwlib/legacy/device/shiftable_clock.h"
#include "tests/platform/mf/video_test_helpers.h"
#include "tests/support/camsim_state.h"
#include "tests/support/test_support.h"
#include "tools/flashtool/flashtool_engine.h"
#include "tools/flashtool/vendor_controls.h"

namespace {

constexpr uint16_t Word(int major, int minor, int third) {
  return static_cast<uint16_t>((major << 12) | (minor << 5) | third);
}

std::u16string Wide(const std::string& text) { return std::u16string(text.begin(), text.end()); }

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

int g_dots = 0;
std::vector<DWORD> g_serviceStates;  // the service's state at each block
void CountDot(int, int) {
  ++g_dots;
  SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
  SC_HANDLE service =
      manager ? OpenServiceW(manager, u"TessaviewNox", SERVICE_QUERY_STATUS) : nullptr;
  SERVICE_STATUS status{};
  if (service && QueryServiceStatus(service, &status))
    g_serviceStates.push_back(status.dwCurrentState);
  if (service) CloseServiceHandle(service);
  if (manager) CloseServiceHandle(manager);
}

// Standard input from a text for the confirmation question; restored afterwards.
class StdinFrom {
 public:
  explicit StdinFrom(const std::string& text) {
    const std::string path = platform::SystemRoot() + "/stdin.txt";
    std::ofstream(path, std::ios::trunc) << text;
    saved_ = dup(0);
    EXPECT_NE(std::freopen(path.c_str(), "r", stdin), nullptr);
  }
  ~StdinFrom() {
    std::fflush(stdin);
    dup2(saved_, 0);
    close(saved_);
    clearerr(stdin);
  }

 private:
  int saved_ = -1;
};

class Engine : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(chdir(platform::SystemRoot().c_str()), 0);
    camera = sim.AddCamera(0x0A66);
    tstest::SetState(sim, camera, camsim::dfu::kTransferSize, "512");
    tstest::SetState(sim, camera, "firmware_version", "2.5.3.0");
    vendorFile = platform::SystemRoot() + "/ControlsVendor.xml";
    StoreVendorControls();
    g_dots = 0;
    g_serviceStates.clear();
  }
  void TearDown() override { clock.SetFactor(1); }

  // The camera keeps a default control set inside its own ranges (a new camsim camera keeps an
  // empty one, which a burn refuses).
  void StoreVendorControls() {
    Zanto::CZANTO_DLL dll;
    Zanto::OEMInfo info;
    SetDefaultOEMInfo(info);
    auto def = [&](Zanto::Property p) {
      Zanto::RangeF32 range{};
      float step = 0, value = 0;
      bool autoCapable = false;
      EXPECT_EQ(static_cast<int>(dll.QueryPropertyInfo(p, range, step, value, autoCapable)), 0);
      return static_cast<int32_t>(value);
    };
    using namespace Zanto;
    info.UvcExposureTimeAbsoluteControl = def(ZANTO_PROPERTY_COLOR_EXPOSURE);
    info.UvcBrightnessControl = def(ZANTO_PROPERTY_COLOR_BRIGHTNESS);
    info.UvcContrastControl = def(ZANTO_PROPERTY_COLOR_CONTRAST);
    info.UvcGainControl = def(ZANTO_PROPERTY_COLOR_GAIN);
    info.UvcGammaControl = def(ZANTO_PROPERTY_COLOR_GAMMA);
    info.UvcHueControl = def(ZANTO_PROPERTY_COLOR_HUE);
    info.UvcSaturationControl = def(ZANTO_PROPERTY_COLOR_SATURATION);
    info.UvcSharpnessControl = def(ZANTO_PROPERTY_COLOR_SHARPNESS);
    info.UvcWhiteBalanceTemperatureControl = def(ZANTO_PROPERTY_COLOR_WHITE_BALANCE);
    info.UvcPowerLineFrequencyControl = def(ZANTO_PROPERTY_COLOR_POWER_LINE_FREQUENCY);
    info.UvcBacklightCompensationControl = def(ZANTO_PROPERTY_COLOR_BACK_LIGHT_COMPENSATION);
    info.EuLaserPower = def(ZANTO_PROPERTY_MF_LASER_POWER);
    info.EuDepthAccuracy = def(ZANTO_PROPERTY_MF_ACCURACY);
    info.EuMotionVsRangeTrade = def(ZANTO_PROPERTY_MF_MOTION_VS_RANGE_TRADE);
    info.EuFilterOption = def(ZANTO_PROPERTY_MF_FILTER_OPTION);
    info.EuConfidenceThreshold = def(ZANTO_PROPERTY_MF_DEPTH_CONFIDENCE_THRESHOLD);
    Zanto::FWRevisionInfo firmware{};
    Zanto::DLLRevisionInfo library{};
    Zanto::HWRevisionInfo hardware{};
    ASSERT_EQ(static_cast<int>(dll.GetRevision(firmware, library, hardware)), 0);
    info.OemId = static_cast<uint32_t>(hardware.oemId);
    ASSERT_EQ(static_cast<int>(dll.WriteDefaultVendorControlSet(info)), 0);
  }

  void WriteImage(uint16_t version, size_t size = 3000) {
    const auto image = camsim::dfu_image::Make(version, size);
    mkdir("SignedFirmwareImage", 0755);
    std::ofstream("SignedFirmwareImage/SignedFirmwareImage.bin", std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(image.data()), image.size());
  }
  std::unique_ptr<CFlashtool> MakeEngine() {
    auto engine = std::make_unique<CFlashtool>(Wide(vendorFile));
    engine->Init(&CountDot);
    return engine;
  }
  // The camera's own OEM id, as the engine reads it.
  uint32_t CameraOemId(CFlashtool& engine) {
    EXPECT_EQ(engine.WFPrintVersion(), 0);
    VersionInfoPrint info{};
    engine.get_m_verInfo(info);
    return static_cast<uint32_t>(info.hwRevision.oemId);
  }
  Zanto::OEMInfo Request(uint32_t oemId) {
    Zanto::OEMInfo request;
    SetDefaultOEMInfo(request);
    request.OemId = oemId;
    return request;
  }
  std::string Firmware() { return tstest::GetState(sim, camera, "firmware_version"); }

  legacytest::ShiftableClock clock;
  legacytest::ClockScope clockScope{clock};
  camsim::Simulator sim;
  std::string camera;
  std::string vendorFile;
};

TEST_F(Engine, ChecksTheConnectionAndKeepsTheFirstCamerasDefaults) {
  auto engine = MakeEngine();
  testing::internal::CaptureStdout();
  EXPECT_EQ(engine->WFConnectionCheck(), 0);
  testing::internal::GetCapturedStdout();
  const std::string saved = ReadAll(vendorFile);
  EXPECT_NE(saved.find("<ControlsVendor>"), std::string::npos);
  EXPECT_NE(saved.find("<VendorId>"), std::string::npos);
  // A later run leaves the file as the first camera wrote it.
  std::ofstream(vendorFile, std::ios::app) << "<!-- kept -->";
  EXPECT_EQ(engine->WFConnectionCheck(), 0);
  EXPECT_EQ(ReadAll(vendorFile), saved + "<!-- kept -->");
}

TEST_F(Engine, PrintsAndComparesVersions) {
  auto engine = MakeEngine();
  EXPECT_EQ(engine->WFPrintVersion(), 0);
  VersionInfoPrint info{};
  engine->get_m_verInfo(info);
  EXPECT_EQ(info.fwRevision.major, 2);
  EXPECT_EQ(info.fwRevision.minor, 5);
  EXPECT_EQ(info.fwRevision.build, 3);
  EXPECT_EQ(info.fwRevision.revision, 0);
  EXPECT_EQ(info.dllRevision.major, 2);
  EXPECT_EQ(info.dllRevision.minor, 11);
  struct Row {
    uint16_t file;
    int result;
  } rows[] = {{Word(2, 5, 3), 0}, {Word(2, 5, 4), 1}, {Word(3, 0, 0), 1}, {Word(2, 4, 31), 2}};
  for (const Row& row : rows) {
    WriteImage(row.file);
    EXPECT_EQ(engine->WFCompareVersions(), row.result) << row.file;
  }
}

TEST_F(Engine, AMissingOrShortImageIsRefusedBeforeTheCamera) {
  auto engine = MakeEngine();
  testing::internal::CaptureStdout();
  EXPECT_EQ(engine->WFFlashtool(Request(0), false, true), -8);
  EXPECT_EQ(engine->GetLastStatus(), 1010);
  mkdir("SignedFirmwareImage", 0755);
  std::ofstream("SignedFirmwareImage/SignedFirmwareImage.bin", std::ios::trunc) << "short";
  EXPECT_EQ(engine->WFFlashtool(Request(0), true, true), -8);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("CZANTO_DLL::GetAttachedFirmwareVersionNumber() failed, error code: 1010 \n"),
            std::string::npos)
      << out;
  EXPECT_EQ(Firmware(), "2.5.3.0");
}

TEST_F(Engine, BurnsAConfirmedNewerImageForTheCamerasOemId) {
  auto engine = MakeEngine();
  const uint32_t oemId = CameraOemId(*engine);
  WriteImage(Word(3, 7, 1));
  clock.SetFactor(5);
  testing::internal::CaptureStdout();
  EXPECT_EQ(engine->WFFlashtool(Request(oemId), false, true), 0);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(Firmware(), "3.7.1.0") << out;
  EXPECT_EQ(g_dots, 6);  // 3000 bytes in blocks of 512
  // No camera service is installed: the burn goes on without it.
  EXPECT_NE(out.find("inStopNoxService() failed\n"), std::string::npos) << out;
  EXPECT_EQ(out.find("inStartNoxService() failed\n"), std::string::npos) << out;
  EXPECT_NE(out.find("oemId " + std::to_string(static_cast<int32_t>(oemId)) + ":"),
            std::string::npos);
  EXPECT_EQ(engine->WFCompareVersions(), 0);
}

// A burn ends with the camera's reset, after which the camera leaves and comes back: the burn
// returns (and starts the service again) only once it is back, so whatever asks for the camera
// next finds it, at any moment after the burn.
TEST_F(Engine, TheCameraIsBackWhenABurnReturns) {
  auto engine = MakeEngine();
  const uint32_t oemId = CameraOemId(*engine);
  WriteImage(Word(3, 7, 1));
  clock.SetFactor(5);
  for (int afterMs : {0, 150, 300}) {
    testing::internal::CaptureStdout();
    ASSERT_EQ(engine->WFFlashtool(Request(oemId), true, true), 0) << afterMs;
    usleep(afterMs * 1000);  // the moment the next work flow asks
    const int check = engine->WFConnectionCheck();
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(check, 0) << afterMs << "\n" << out;
  }
}

struct RefusedBurn {
  const char* name;
  uint16_t file;
  bool force;
  bool confirmed;
  const char* answer;  // standard input; null: not read
  bool otherOemId;
  int result;
  const char* firmwareAfter;
};

const RefusedBurn kBurns[] = {
    {"same version", Word(2, 5, 3), false, false, nullptr, false, 101, "2.5.3.0"},
    {"older without force", Word(2, 4, 0), false, true, nullptr, false, -5, "2.5.3.0"},
    {"older with force", Word(2, 4, 0), true, false, nullptr, false, 0, "2.4.0.0"},
    {"same with force", Word(2, 5, 3), true, false, nullptr, false, 0, "2.5.3.0"},
    {"answer y", Word(3, 0, 0), false, false, "  y\n", false, 0, "3.0.0.0"},
    {"answer upper Y", Word(3, 0, 0), false, false, "Y\n", false, -13, "2.5.3.0"},
    {"answer n", Word(3, 0, 0), false, false, "n\n", false, -13, "2.5.3.0"},
    {"no answer", Word(3, 0, 0), false, false, "", false, -13, "2.5.3.0"},
    {"other oem id", Word(3, 0, 0), true, true, nullptr, true, -2, "2.5.3.0"},
};

class EngineBurn : public Engine, public testing::WithParamInterface<RefusedBurn> {};

TEST_P(EngineBurn, BurnsOnlyWhenAllowed) {
  const RefusedBurn& row = GetParam();
  auto engine = MakeEngine();
  const uint32_t oemId = CameraOemId(*engine) + (row.otherOemId ? 1 : 0);
  WriteImage(row.file);
  std::unique_ptr<StdinFrom> input;
  if (row.answer) input = std::make_unique<StdinFrom>(row.answer);
  clock.SetFactor(5);
  testing::internal::CaptureStdout();
  EXPECT_EQ(engine->WFFlashtool(Request(oemId), row.force, row.confirmed), row.result);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(Firmware(), row.firmwareAfter);
  const bool asked =
      out.find("Are you sure you want to burn the new FW image? 'y' or 'n'\n") != std::string::npos;
  EXPECT_EQ(asked, row.answer != nullptr) << out;
  if (row.result == -13) {
    EXPECT_NE(out.find("Exit firmware update\n"), std::string::npos);
  }
  if (row.result == 101 || row.result == -5 || row.result == -2 || row.result == -13) {
    EXPECT_EQ(g_dots, 0);
    EXPECT_EQ(out.find("enter inStopNoxService()"), std::string::npos) << out;
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, EngineBurn, testing::ValuesIn(kBurns),
                         [](const auto& info) { return tstest::ReadableName(info.param.name); });

TEST_F(Engine, RecoversACameraInDfuModeFromTheVendorFile) {
  WriteImage(Word(3, 7, 1));
  {
    auto first = MakeEngine();
    ASSERT_EQ(first->WFConnectionCheck(), 0);  // writes the vendor file
  }
  ASSERT_TRUE(std::filesystem::exists(vendorFile));
  sim.Reenumerate(camera, camsim::Mode::Dfu);
  auto engine = MakeEngine();
  testing::internal::CaptureStdout();
  EXPECT_EQ(engine->WFFlashtool(Request(0), false, true), -3);
  EXPECT_EQ(engine->GetLastStatus(), 1280);
  clock.SetFactor(5);
  EXPECT_EQ(engine->WFRecovery(), 0);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("Camera is in recovery mode\n"), std::string::npos) << out;
  EXPECT_EQ(out.find("Failed reading Controls Vendor values"), std::string::npos) << out;
  EXPECT_EQ(Firmware(), "3.7.1.0");
  EXPECT_EQ(tstest::GetState(sim, camera, "mode"), "normal");
  EXPECT_EQ(engine->WFRecovery(), -102);  // no longer in recovery mode
}

// A failed colour-exposure query leaves the camera's stored exposure in the burn request: it is
// not replaced by the undefined range's default. The query fails only for the engine itself: the
// fault lasts as many hits as the engine's two opens (versions, burn) and its own query take,
// counted from the camera's failure counter, so the library's check before the download sees
// the real range and refuses a replaced exposure (0 lies outside it).
TEST_F(Engine, AFailedExposureQueryKeepsTheStoredExposure) {
  Zanto::OEMInfo stored{};  // the camera's set, its OEM id the camera's own
  {
    Zanto::CZANTO_DLL dll;
    ASSERT_EQ(static_cast<int>(dll.ReadDefaultVendorControlSet(stored)), 0);
    stored.UvcExposureTimeAbsoluteControl = -5;  // inside the range, not its default
    ASSERT_EQ(static_cast<int>(dll.WriteDefaultVendorControlSet(stored)), 0);
  }
  auto hits = [&] { return videotest::Counters(camera)["uvc_failures"]; };
  constexpr int kExposureControl = 4;
  videotest::SetVideoFault(camera, "uvc_fail", 0, -1, kExposureControl);
  auto engine = MakeEngine();
  long long before = hits();
  ASSERT_EQ(engine->WFConnectionCheck(), 0);
  const long long perOpen = hits() - before;
  before = hits();
  {
    Zanto::CZANTO_DLL other;  // the same camera through the engine's library
    Zanto::RangeF32 range{};
    float step = 0, defaultValue = 0;
    bool autoCapable = false;
    ASSERT_NE(static_cast<int>(other.QueryPropertyInfo(Zanto::ZANTO_PROPERTY_COLOR_EXPOSURE, range,
                                                       step, defaultValue, autoCapable)),
              0);
  }
  const long long perQuery = hits() - before;
  ASSERT_GT(perOpen, 0);
  ASSERT_GT(perQuery, 0);
  videotest::ClearVideoFaults(camera);
  videotest::SetVideoFault(camera, "uvc_fail", 0, static_cast<int>(2 * perOpen + perQuery),
                           kExposureControl);
  tstest::SetState(sim, camera, "fw.vendor_controls_crc", "0");

  WriteImage(Word(3, 7, 1));
  clock.SetFactor(5);
  testing::internal::CaptureStdout();
  EXPECT_EQ(engine->WFFlashtool(Request(stored.OemId), true, true), 0);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out.find("CZANTO_DLL::UpdateFirmware() failed"), std::string::npos) << out;
  EXPECT_EQ(Firmware(), "3.7.1.0") << out;
  // The set went back to the camera after the download, its exposure the stored one.
  EXPECT_NE(tstest::GetState(sim, camera, "fw.vendor_controls_crc"), "0");
  Zanto::CZANTO_DLL dll;
  Zanto::OEMInfo written{};
  ASSERT_EQ(static_cast<int>(dll.ReadDefaultVendorControlSet(written)), 0);
  EXPECT_EQ(written.UvcExposureTimeAbsoluteControl, -5);
}

TEST_F(Engine, ResetsTheCamera) {
  auto engine = MakeEngine();
  clock.SetFactor(5);  // the camera's return after the reset, waited for
  EXPECT_EQ(engine->WFReset(), 0);
  EXPECT_EQ(engine->GetLastStatus(), 0);
}

// The camera service under the service control manager, as the test daemon's modes make it
// behave: stopped for the whole download and running again afterwards, or the ways that fails.
struct ServiceCase {
  const char* name;
  const char* mode;      // the daemon's image-path argument
  bool startDuringBurn;  // someone else starts the service while the image downloads
  int result;
  bool stopFails;   // "inStopNoxService() failed" printed
  bool startFails;  // "inStartNoxService() failed" printed
  DWORD stateDuringBurn;
  DWORD stateAfter;
};

const ServiceCase kServices[] = {
    {"stops and starts", "", false, 0, false, false, SERVICE_STOPPED, SERVICE_RUNNING},
    {"stops late", "stop-late=300", false, 0, false, false, SERVICE_STOPPED, SERVICE_RUNNING},
    {"never stops", "never-stop", false, 0, true, false, SERVICE_STOP_PENDING,
     SERVICE_STOP_PENDING},
    {"fails to start again", "start-once", false, -7, false, true, SERVICE_STOPPED,
     SERVICE_STOPPED},
    {"already running again", "", true, 0, false, false, SERVICE_STOPPED, SERVICE_RUNNING},
};

bool g_startDuringBurn = false;
void DotAndStart(int sent, int total) {
  CountDot(sent, total);
  if (!g_startDuringBurn) return;
  g_startDuringBurn = false;
  SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
  SC_HANDLE service = OpenServiceW(manager, u"TessaviewNox", SERVICE_ALL_ACCESS);
  StartServiceW(service, 0, nullptr);
  SERVICE_STATUS status{};
  for (int i = 0;
       i < 500 && QueryServiceStatus(service, &status) && status.dwCurrentState != SERVICE_RUNNING;
       ++i) {
    usleep(10000);
  }
  CloseServiceHandle(service);
  CloseServiceHandle(manager);
}

// Stops the test service (bounded) and closes its handles however the test ends; a daemon that
// does not stop (the never-stop mode ignores controls once stop is pending) is killed by its id.
struct ServiceGuard {
  SC_HANDLE manager = nullptr;
  SC_HANDLE service = nullptr;
  ~ServiceGuard() {
    SERVICE_STATUS_PROCESS status{};
    DWORD needed = 0;
    auto query = [&] {
      return QueryServiceStatusEx(service, SC_STATUS_PROCESS_INFO,
                                  reinterpret_cast<LPBYTE>(&status), sizeof status, &needed);
    };
    if (service && query() && status.dwCurrentState != SERVICE_STOPPED) {
      SERVICE_STATUS control{};
      ControlService(service, SERVICE_CONTROL_STOP, &control);
      for (int i = 0; i < 300 && query() && status.dwCurrentState != SERVICE_STOPPED; ++i) {
        usleep(10000);
      }
      if (query() && status.dwCurrentState != SERVICE_STOPPED && status.dwProcessId != 0) {
        ::kill(static_cast<pid_t>(status.dwProcessId), SIGKILL);
      }
    }
    if (service) CloseServiceHandle(service);
    if (manager) CloseServiceHandle(manager);
  }
};

class EngineService : public Engine, public testing::WithParamInterface<ServiceCase> {};

TEST_P(EngineService, StopsTheServiceForTheBurnAndStartsItAgain) {
  const ServiceCase& row = GetParam();
  ServiceGuard guard;
  guard.manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
  ASSERT_NE(guard.manager, nullptr);
  const std::u16string path =
      Wide(std::string(TS_SCM_TEST_DAEMON) + (*row.mode ? " " : "") + row.mode);
  guard.service =
      CreateServiceW(guard.manager, u"TessaviewNox", nullptr, SERVICE_ALL_ACCESS,
                     SERVICE_WIN32_OWN_PROCESS, SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL,
                     path.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(guard.service, nullptr);
  ASSERT_TRUE(StartServiceW(guard.service, 0, nullptr));
  auto engine = MakeEngine();
  engine->Init(&DotAndStart);
  const uint32_t oemId = CameraOemId(*engine);
  WriteImage(Word(3, 7, 1));
  g_startDuringBurn = row.startDuringBurn;
  clock.SetFactor(5);
  testing::internal::CaptureStdout();
  EXPECT_EQ(engine->WFFlashtool(Request(oemId), false, true), row.result);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out.find("inStopNoxService() failed") != std::string::npos, row.stopFails) << out;
  EXPECT_EQ(out.find("inStartNoxService() failed") != std::string::npos, row.startFails) << out;
  // The service is started again only when this burn stopped it.
  EXPECT_EQ(out.find("enter restratNoxService()") != std::string::npos, !row.stopFails) << out;
  ASSERT_FALSE(g_serviceStates.empty());
  EXPECT_EQ(g_serviceStates.front(), row.stateDuringBurn);
  SERVICE_STATUS status{};
  ASSERT_TRUE(QueryServiceStatus(guard.service, &status));
  EXPECT_EQ(status.dwCurrentState, row.stateAfter);
  EXPECT_EQ(Firmware(), "3.7.1.0");
  EXPECT_EQ(g_dots, 6);
}

INSTANTIATE_TEST_SUITE_P(Modes, EngineService, testing::ValuesIn(kServices),
                         [](const auto& info) { return tstest::ReadableName(info.param.name); });

struct DownloadCase {
  const char* name;
  const char* count;  // downloads the refused block hits; "" every one
  int result;
  const char* firmwareAfter;
};

class EngineDownload : public Engine, public testing::WithParamInterface<DownloadCase> {};

// The burn tries the download three times while it fails, with no pause between.
TEST_P(EngineDownload, TriesThreeTimes) {
  const DownloadCase& row = GetParam();
  auto engine = MakeEngine();
  const uint32_t oemId = CameraOemId(*engine);
  WriteImage(Word(3, 7, 1));
  tstest::SetState(sim, camera, camsim::dfu::kFault, "refuse_block:2");
  tstest::SetState(sim, camera, camsim::dfu::kFaultCount, row.count);
  clock.SetFactor(5);
  testing::internal::CaptureStdout();
  EXPECT_EQ(engine->WFFlashtool(Request(oemId), false, true), row.result);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out.find("CZANTO_DLL::UpdateFirmware() failed") != std::string::npos, row.result != 0)
      << out;
  EXPECT_NE(Firmware().find(row.firmwareAfter), std::string::npos) << Firmware();
}

const DownloadCase kDownloads[] = {
    {"two failures", "2", 0, "3.7.1.0"},
    {"every download", "", -4, "2.5.3.0"},
};
INSTANTIATE_TEST_SUITE_P(Faults, EngineDownload, testing::ValuesIn(kDownloads),
                         [](const auto& info) { return tstest::ReadableName(info.param.name); });

}  // namespace
