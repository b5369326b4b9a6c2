// Flashtool as a process of its own against camsim in another, with a stand-in camera service
// "TessaviewNox" (the service control manager's test daemon) registered: the confirmed update,
// an OEM-id mismatch, recovery of a camera held in DFU mode, the version print and comparison,
// and each result code a work flow can return as exit status and text (as another user too). Each
// test runs its own copy of the tool, so each has its own vendor-control file beside the engine.
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "camsim/dfu_image.h"
#include "hwlib/legacy/api/zanto_dll.h"
#include "platform/registry/winreg.h"
#include "platform/scm/winsvc.h"
#include "platform/win32/paths.h"
#include "tests/support/camsim_process.h"
#include "tests/support/event_recorder.h"
#include "tests/support/test_support.h"
#include "tools/flashtool/vendor_controls.h"

namespace {

namespace fs = std::filesystem;

std::u16string Wide(const std::string& text) { return std::u16string(text.begin(), text.end()); }

class FlashtoolProcess : public testing::Test {
 protected:
  void SetUp() override {
    root = platform::SystemRoot();
    camsim = std::make_unique<tstest::ChildProcess>(tstest::StartCamsimServer(CAMSIM_EXECUTABLE));
    camera = tstest::AddCamsimCamera(CAMSIM_EXECUTABLE, "0A66");
    Camsim("state " + camera + " firmware_version 2.5.3.0");
    Camsim("state " + camera + " dfu.transfer_size 512");
    fs::create_directories(root + "/tool");
    fs::copy_file(FLASHTOOL, root + "/tool/Flashtool");
    fs::copy_file(FLASHTOOL_ENGINE, root + "/tool/FlashtoolEngine.so");
    fs::create_directories(root + "/work");
    StoreVendorControls();
  }
  void TearDown() override {
    StopService();
    tstest::RunCamsim(CAMSIM_EXECUTABLE, "stop");
  }

  void Camsim(const std::string& args) { tstest::CamsimOrThrow(CAMSIM_EXECUTABLE, args); }
  // The camera keeps a default control set inside its ranges, with its own OEM id.
  void StoreVendorControls() {
    Zanto::CZANTO_DLL dll;
    Zanto::FWRevisionInfo firmware{};
    Zanto::DLLRevisionInfo library{};
    Zanto::HWRevisionInfo hardware{};
    ASSERT_EQ(static_cast<int>(dll.GetRevision(firmware, library, hardware)), 0);
    oemId = static_cast<uint32_t>(hardware.oemId);
    Zanto::OEMInfo info;
    SetDefaultOEMInfo(info);
    info.OemId = oemId;
    using namespace Zanto;
    const std::pair<Property, int32_t OEMInfo::*> fields[] = {
        {ZANTO_PROPERTY_COLOR_EXPOSURE, &OEMInfo::UvcExposureTimeAbsoluteControl},
        {ZANTO_PROPERTY_COLOR_BRIGHTNESS, &OEMInfo::UvcBrightnessControl},
        {ZANTO_PROPERTY_COLOR_CONTRAST, &OEMInfo::UvcContrastControl},
        {ZANTO_PROPERTY_COLOR_GAIN, &OEMInfo::UvcGainControl},
        {ZANTO_PROPERTY_COLOR_GAMMA, &OEMInfo::UvcGammaControl},
        {ZANTO_PROPERTY_COLOR_HUE, &OEMInfo::UvcHueControl},
        {ZANTO_PROPERTY_COLOR_SATURATION, &OEMInfo::UvcSaturationControl},
        {ZANTO_PROPERTY_COLOR_SHARPNESS, &OEMInfo::UvcSharpnessControl},
        {ZANTO_PROPERTY_COLOR_WHITE_BALANCE, &OEMInfo::UvcWhiteBalanceTemperatureControl},
        {ZANTO_PROPERTY_COLOR_POWER_LINE_FREQUENCY, &OEMInfo::UvcPowerLineFrequencyControl},
        {ZANTO_PROPERTY_COLOR_BACK_LIGHT_COMPENSATION, &OEMInfo::UvcBacklightCompensationControl},
        {ZANTO_PROPERTY_MF_LASER_POWER, &OEMInfo::EuLaserPower},
        {ZANTO_PROPERTY_MF_ACCURACY, &OEMInfo::EuDepthAccuracy},
        {ZANTO_PROPERTY_MF_MOTION_VS_RANGE_TRADE, &OEMInfo::EuMotionVsRangeTrade},
        {ZANTO_PROPERTY_MF_FILTER_OPTION, &OEMInfo::EuFilterOption},
        {ZANTO_PROPERTY_MF_DEPTH_CONFIDENCE_THRESHOLD, &OEMInfo::EuConfidenceThreshold},
    };
    for (const auto& [property, field] : fields) {
      RangeF32 range{};
      float step = 0, value = 0;
      bool autoCapable = false;
      ASSERT_EQ(static_cast<int>(dll.QueryPropertyInfo(property, range, step, value, autoCapable)),
                0);
      info.*field = static_cast<int32_t>(value);
    }
    ASSERT_EQ(static_cast<int>(dll.WriteDefaultVendorControlSet(info)), 0);
  }
  void Image(const std::string& version) {
    fs::create_directories(root + "/work/SignedFirmwareImage");
    const auto made = tstest::RunCommand(std::string(MAKE_SIGNED_IMAGE) + " '" + root +
                                         "/work/SignedFirmwareImage/SignedFirmwareImage.bin' " +
                                         version + " 3000");
    ASSERT_EQ(made.code, 0) << made.output;
  }
  // Registers the stand-in service (the test daemon in `mode`) and starts it.
  void StartService(const std::string& mode = "") {
    SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    ASSERT_NE(manager, nullptr);
    const std::u16string path =
        Wide(std::string(TS_SCM_TEST_DAEMON) + (mode.empty() ? "" : " ") + mode);
    SC_HANDLE service =
        CreateServiceW(manager, u"TessaviewNox", nullptr, SERVICE_ALL_ACCESS,
                       SERVICE_WIN32_OWN_PROCESS, SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL,
                       path.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(service, nullptr);
    EXPECT_TRUE(StartServiceW(service, 0, nullptr));
    CloseServiceHandle(service);
    CloseServiceHandle(manager);
    ASSERT_EQ(ServiceState(), SERVICE_RUNNING);
  }
  // The service's state once it settles (within 20 s of real time); 0 without the service. The
  // camera service reports running only once it has made its device list, which takes seconds on
  // a busy machine: the bound is time, not a count of polls that a loaded machine stretches.
  DWORD ServiceState() {
    SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
    SC_HANDLE service =
        manager ? OpenServiceW(manager, u"TessaviewNox", SERVICE_QUERY_STATUS) : nullptr;
    SERVICE_STATUS status{};
    tstest::Eventually(
        [&] {
          if (!service || !QueryServiceStatus(service, &status)) return true;
          return status.dwCurrentState == SERVICE_RUNNING ||
                 status.dwCurrentState == SERVICE_STOPPED;
        },
        20000, 10);
    if (service) CloseServiceHandle(service);
    if (manager) CloseServiceHandle(manager);
    return status.dwCurrentState;
  }
  void StopService() {
    SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    SC_HANDLE service =
        manager ? OpenServiceW(manager, u"TessaviewNox", SERVICE_ALL_ACCESS) : nullptr;
    SERVICE_STATUS status{};
    if (service) ControlService(service, SERVICE_CONTROL_STOP, &status);
    if (service) CloseServiceHandle(service);
    if (manager) CloseServiceHandle(manager);
    ServiceState();
  }
  // Flashtool with `args` in <root>/work, standard input from `input`, started through
  // `launcher` (such as env or setpriv) when given.
  tstest::CommandResult Run(const std::string& args, const std::string& input = "",
                            const std::string& launcher = "") {
    return tstest::RunCommand("cd '" + root + "/work' && printf '" + input +
                              "' | LD_LIBRARY_PATH='" + root + "/tool' " + launcher +
                              " timeout 120 '" + root + "/tool/Flashtool' " + args);
  }
  std::string Mode() {
    const std::string state = tstest::CamsimOrThrow(CAMSIM_EXECUTABLE, "state " + camera);
    const size_t at = state.find("\nmode = ");
    return at == std::string::npos ? state
                                   : state.substr(at + 8, state.find('\n', at + 1) - at - 8);
  }
  std::string Firmware() {
    const std::string state = tstest::CamsimOrThrow(CAMSIM_EXECUTABLE, "state " + camera);
    const size_t at = state.find("firmware_version");
    return at == std::string::npos ? state : state.substr(at, state.find('\n', at) - at);
  }

  std::string root;
  std::unique_ptr<tstest::ChildProcess> camsim;
  std::string camera;
  uint32_t oemId = 0;
};

bool Has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

TEST_F(FlashtoolProcess, BurnsAConfirmedUpdateAroundTheStoppedService) {
  StartService();
  Image("3.7.1");
  const auto run = Run("-oemId:" + std::to_string(oemId) + " -confirmed");
  EXPECT_EQ(run.code, 0) << run.output;
  EXPECT_TRUE(Has(run.output, "enter inStopNoxService() \n")) << run.output;
  EXPECT_TRUE(Has(run.output, "enter restratNoxService() \n"));
  // The burn itself reports no failure. The report's own version read after it may meet the
  // camera still coming back from its reset (its depth part arrives last: 1410) and say so; the
  // versions shown are the engine's, read before the reset.
  const std::string burn = run.output.substr(0, run.output.find("Matched OEM ID:"));
  EXPECT_FALSE(Has(burn, "failed")) << run.output;
  EXPECT_TRUE(Has(run.output, "......")) << run.output;  // a dot per block: 3000 bytes in 512
  EXPECT_TRUE(Has(run.output, "Matched OEM ID:" + std::to_string(oemId) + "\n"));
  EXPECT_TRUE(Has(run.output, "File Version 3.7.1.0\nCamera FW Version 3.7.1.0\n")) << run.output;
  EXPECT_TRUE(Has(run.output, "\n\nBurn The New FW Image Completed Successfully\n"));
  EXPECT_EQ(ServiceState(), SERVICE_RUNNING);
  EXPECT_NE(Firmware().find("3.7.1.0"), std::string::npos);
  EXPECT_TRUE(fs::exists(root + "/tool/ControlsVendor.xml"));
}

// The camera service itself, registered by its own switch, is stopped for the burn and runs
// again (a new process) once the camera has its new firmware; the report shows that firmware.
TEST_F(FlashtoolProcess, StopsAndRestartsTheCameraServiceAroundTheBurn) {
  ASSERT_EQ(tstest::RunCommand(std::string("'") + TS_TESSAVIEW_NOX + "' -Service").code, 0);
  SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
  ASSERT_NE(manager, nullptr);
  SC_HANDLE service = OpenServiceW(manager, u"TessaviewNox", SERVICE_ALL_ACCESS);
  ASSERT_NE(service, nullptr);
  EXPECT_TRUE(StartServiceW(service, 0, nullptr));
  ASSERT_EQ(ServiceState(), SERVICE_RUNNING);
  auto process = [&] {
    SERVICE_STATUS_PROCESS status{};
    DWORD needed = 0;
    EXPECT_TRUE(QueryServiceStatusEx(service, SC_STATUS_PROCESS_INFO,
                                     reinterpret_cast<LPBYTE>(&status), sizeof status, &needed));
    return status.dwProcessId;
  };
  const DWORD before = process();
  Image("3.7.1");
  const auto run = Run("-oemId:" + std::to_string(oemId) + " -confirmed");
  EXPECT_EQ(run.code, 0) << run.output;
  EXPECT_TRUE(Has(run.output, "enter inStopNoxService() \n")) << run.output;
  EXPECT_TRUE(Has(run.output, "enter restratNoxService() \n"));
  EXPECT_FALSE(Has(run.output, "NoxService() failed")) << run.output;
  // The service holds the camera again by the time the report reads the versions.
  EXPECT_TRUE(Has(run.output, "File Version 3.7.1.0\nCamera FW Version 3.7.1.0\n")) << run.output;
  EXPECT_EQ(ServiceState(), SERVICE_RUNNING);
  EXPECT_NE(process(), before);
  EXPECT_NE(Firmware().find("3.7.1.0"), std::string::npos);
  CloseServiceHandle(service);
  CloseServiceHandle(manager);
}

TEST_F(FlashtoolProcess, RefusesAnotherMakersOemId) {
  StartService();
  Image("3.7.1");
  const auto run = Run("-oemId:" + std::to_string(oemId + 1) + " -confirmed");
  EXPECT_EQ(run.code, 254) << run.output;
  EXPECT_TRUE(Has(run.output, "OEM ID mismatch: " + std::to_string(oemId + 1) + "\n\n"));
  EXPECT_TRUE(Has(run.output, "Camera OEM ID does not match the provided OEM ID.\n\n\nFailed!\n\n"))
      << run.output;
  EXPECT_FALSE(Has(run.output, "enter inStopNoxService()"));
  EXPECT_EQ(ServiceState(), SERVICE_RUNNING);
  EXPECT_NE(Firmware().find("2.5.3.0"), std::string::npos);
}

TEST_F(FlashtoolProcess, RecoversACameraHeldInDfuMode) {
  Image("3.7.1");
  ASSERT_EQ(Run("-isConnected").code, 0);  // keeps the camera's defaults beside the engine
  ASSERT_TRUE(fs::exists(root + "/tool/ControlsVendor.xml"));
  Camsim("reenumerate " + camera + " dfu");
  const auto run = Run("-oemId:" + std::to_string(oemId) + " -confirmed");
  EXPECT_EQ(run.code, 0) << run.output;
  EXPECT_TRUE(Has(run.output, "Zanto Camera status: Camera is in recovery mode\n"));
  EXPECT_TRUE(Has(run.output, "Camera is in recovery mode\n"));
  EXPECT_TRUE(Has(run.output,
                  "\n\nCamera Connection State = Recovery\n\n\nRecovery Completed "
                  "Successfully\n"))
      << run.output;
  EXPECT_FALSE(Has(run.output, "Failed reading Controls Vendor values"));
  EXPECT_NE(Firmware().find("3.7.1.0"), std::string::npos);
}

TEST_F(FlashtoolProcess, PrintsAndComparesVersions) {
  Image("3.7.1");
  const auto printed = Run("-printVer");
  EXPECT_EQ(printed.code, 0) << printed.output;
  EXPECT_TRUE(Has(printed.output, "FW Version      =  2.5.3.0\n")) << printed.output;
  EXPECT_TRUE(Has(printed.output, "DLL Version     =  2.11.40.0\n"));
  const auto compared = Run("-cmpVer");
  EXPECT_EQ(compared.code, 1) << compared.output;
  EXPECT_TRUE(Has(compared.output, "Camera FW Version      =  2.5.3.0\n"));
  EXPECT_TRUE(Has(compared.output, "File FW Version      =  3.7.1.0\n\n"));
  EXPECT_TRUE(
      Has(compared.output, "File version greater than camera version, Upgrade is recommended.\n"));
}

// The tool log and the library's log appear below the -log: folder; without the option neither
// is written anywhere (the library is never handed an empty folder, which it would make at the
// file system's root).
TEST_F(FlashtoolProcess, WritesBothLogsOnlyWhenAsked) {
  const bool rootHadOne = fs::exists("/ZANTOLogDir");
  ASSERT_EQ(Run("-isConnected").code, 0);
  EXPECT_FALSE(fs::exists(root + "/work/FlashtoolLogDir"));
  EXPECT_FALSE(fs::exists(root + "/work/ZANTOLogDir"));
  if (!rootHadOne) {
    EXPECT_FALSE(fs::exists("/ZANTOLogDir"));
  }

  const auto run = Run("-isConnected -log:" + root + "/logs");
  ASSERT_EQ(run.code, 0) << run.output;
  ASSERT_TRUE(fs::exists(root + "/logs/FlashtoolLogDir"));
  EXPECT_TRUE(fs::exists(root + "/logs/ZANTOLogDir"));
  std::string log;
  for (const auto& entry : fs::directory_iterator(root + "/logs/FlashtoolLogDir")) {
    std::ifstream in(entry.path());
    log.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  EXPECT_TRUE(
      Has(log, "\targuments: " + root + "/tool/Flashtool -isConnected -log:" + root + "/logs \n"))
      << log;
  EXPECT_TRUE(Has(log, "\tCommand: Camera Connection Check, ret:0\n")) << log;
  EXPECT_TRUE(Has(log, "WFConnectionCheck() Entered\n")) << log;
  EXPECT_TRUE(Has(log, "\tCamera Connection State = Connected\n\n\n")) << log;
}

// Names of the key's subkeys; empty when it is missing.
std::vector<std::u16string> Subkeys(const std::u16string& path) {
  std::vector<std::u16string> names;
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
    return names;
  for (DWORD i = 0;; ++i) {
    WCHAR name[256];
    DWORD length = 256;
    if (RegEnumKeyExW(key, i, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
      break;
    names.emplace_back(name, length);
  }
  RegCloseKey(key);
  return names;
}

// The value's bytes, empty when missing.
std::vector<uint8_t> Value(const std::u16string& path, const std::u16string& name) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
    return {};
  std::vector<uint8_t> data(512);
  DWORD size = static_cast<DWORD>(data.size());
  const LSTATUS status = RegQueryValueExW(key, name.c_str(), nullptr, nullptr, data.data(), &size);
  RegCloseKey(key);
  if (status != ERROR_SUCCESS) return {};
  data.resize(size);
  return data;
}

bool HasNoCase(std::u16string text, std::u16string part) {
  for (auto* s : {&text, &part})
    for (auto& c : *s) c = static_cast<char16_t>(c < 128 ? std::tolower(c) : c);
  return text.find(part) != std::u16string::npos;
}

// The keys camsim keeps for the camera's device nodes are the ones the registry step writes
// under: the hide value under the one instance of each interface, the plug-in's class id under
// the depth interface's video-camera entry only. They stay when the camera leaves.
TEST_F(FlashtoolProcess, WritesTheRegistryValuesUnderTheCamerasDeviceNodes) {
  const std::u16string usb = u"SYSTEM\\CurrentControlSet\\Enum\\USB\\";
  const std::u16string classKey =
      u"SYSTEM\\CurrentControlSet\\Control\\DeviceClasses\\"
      u"{E5323777-F976-4f5b-9B55-B94699C46E44}";
  Camsim("unplug " + camera);
  const auto run = Run("-updateRegistry");
  ASSERT_EQ(run.code, 0) << run.output;
  for (const std::u16string id : {u"VID_7A3C&PID_0A66&MI_00", u"VID_7A3C&PID_0A66&MI_02"}) {
    const auto instances = Subkeys(usb + id);
    ASSERT_EQ(instances.size(), 1u);
    const auto skip =
        Value(usb + id + u"\\" + instances[0] + u"\\Device Parameters", u"SkipCameraEnumeration");
    EXPECT_EQ(skip, (std::vector<uint8_t>{1, 0, 0, 0}));
  }
  const std::u16string clsid = u"{590620BE-78DD-4D53-BF61-2B5754739790}";
  int depth = 0, colour = 0;
  for (const auto& entry : Subkeys(classKey)) {
    const auto data = Value(classKey + u"\\" + entry + u"\\#GLOBAL\\Device Parameters",
                            u"CameraPostProcessingPluginCLSID");
    if (HasNoCase(entry, u"#usb#vid_7a3c&pid_0a66&mi_02#")) {
      ++depth;
      ASSERT_EQ(data.size(), (clsid.size() + 1) * 2);
      EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(data.data()), clsid.size()),
                clsid);
    } else {
      ++colour;
      EXPECT_TRUE(data.empty());
    }
  }
  EXPECT_EQ(depth, 1);
  EXPECT_EQ(colour, 1);
}

struct CodeCase {
  const char* name;
  const char* image;  // null: no image file
  std::string args;   // "<id>" stands for the camera's OEM id
  const char* input;
  int code;
  const char* text;
  const char* camsim = nullptr;       // a camsim command first, "<cam>" the camera
  const char16_t* dropKey = nullptr;  // a registry tree removed first
  const char* env = nullptr;          // variables for the tool, "<root>" the system root
  const char* service = nullptr;      // the camera service runs first, the test daemon in this mode
  bool otherUser = false;             // the tool runs as the user nobody
  const char* firmwareAfter = "2.5.3.0";
};

const std::u16string kColourInstances =
    u"SYSTEM\\CurrentControlSet\\Enum\\USB\\VID_7A3C&PID_0A66&MI_00";

// Codes 102, -6, -9, -14, -15, -18, -100, -101 and -1000 have texts, but no work flow returns them:
// they have no row.
const CodeCase kCodes[] = {
    {"no error", nullptr, "-isConnected", "", 0, "Camera Connection State = Connected\n\n"},
    {"help", nullptr, "", "", 0, "Usage:   \n"},
    {"compare same", "2.5.3", "-cmpVer", "", 0, "Same file version and camera FW version"},
    {"compare older", "2.4.0", "-cmpVer", "", 2, "To downgrade use -force\n"},
    {"same version", "2.5.3", "-oemId:<id>", "", 101,
     "Same FW Version. Will not Perform the Update\n\n\nWarn!\n\n"},
    {"invalid parameter", nullptr, "-burn", "", 255, "Invalid parameter see /? for usage\n"},
    {"percent id", nullptr, "-oemId:%n%s", "", 255, "Invalid parameter see /? for usage\n"},
    {"older without force", "2.4.0", "-oemId:<id>", "", 251,
     "Failed to downgrade. Force was not requested \n"},
    {"no image", nullptr, "-oemId:<id> -confirmed", "", 248, "Invalid FW File or file not found\n"},
    {"short image", "short", "-oemId:<id> -confirmed", "", 248,
     "Invalid FW File or file not found\n"},
    {"no confirmation", "3.7.1", "-oemId:<id>", "n\\n", 243, "Error No Confirmation \n"},
    {"end of input", "3.7.1", "-oemId:<id>", "", 243, "Error No Confirmation \n"},
    {"invalid log path", nullptr, "-isConnected -log:missing/parent", "", 237,
     "Log Failure: One or more intermediate directories of log do not exist\n"},
    {"log file blocked", nullptr, "-isConnected -log:blocked", "", 236,
     "Failed to Open Log File\n"},
    {"registry path", nullptr, "-updateRegistry", "", (-1003) & 0xFF,
     "Error Invalid Registry Path\n", nullptr, kColourInstances.c_str()},
    {"camera missing", nullptr, "-isConnected", "", (-3) & 0xFF, "Failed to init camera\n",
     "unplug <cam>"},
    {"recovery required", nullptr, "-printVer", "", (-16) & 0xFF,
     "Error Recovery Required. Update should be performed", "reenumerate <cam> dfu"},
    {"download refused", "3.7.1", "-oemId:<id> -confirmed", "", (-4) & 0xFF,
     "General Camera Failure\n", "state <cam> dfu.fault refuse_block:2"},
    {"setup missing", nullptr, "-checkSetup", "", (-1004) & 0xFF, "Missing Mft0 file. \n"},
    {"service not started again", "3.7.1", "-oemId:<id> -confirmed", "", (-7) & 0xFF,
     "Failed to start 'Kolva(R) Tessaview(TM) Nox Service'\n", nullptr, nullptr, nullptr,
     "start-once", false, "3.7.1.0"},
    {"oem info unreadable", "3.7.1", "-oemId:<id> -confirmed", "", (-17) & 0xFF,
     "Failed to read OEM Info\n", "fault <cam> refused --opcode 167 --count -1"},
    {"registry broken", nullptr, "-updateRegistry", "", (-1001) & 0xFF,
     "Error Registry Key Manipulation Failed\n", nullptr, nullptr, "TESSAVIEW_ROOT=<root>/garbled"},
    {"registry denied", nullptr, "-updateRegistry", "", (-1002) & 0xFF,
     "Error Registry Key Access Denied\n", nullptr, nullptr, nullptr, nullptr, true},
    {"plug in not registered", nullptr, "-checkSetup", "", (-1005) & 0xFF,
     "Error MFT0 files not registered\n", nullptr, nullptr,
     "'ProgramFiles(x86)=<root>/pf32' 'ProgramW6432=<root>/pf64'"},
};

// The images a burn may be handed. The host refuses what it can tell (nothing to read, too short
// for the version word, larger than any firmware) before the camera is touched; the camera
// refuses the rest with a DFU error status and keeps its firmware, waiting in DFU mode. Each row:
// the tool's exit code, and the camera's firmware and mode afterwards.
struct ImageCase {
  const char* name;
  std::function<void(const std::string& path)> write;
  int code;
  const char* text;
  const char* modeAfter;
};

void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
}

std::vector<uint8_t> GoodImage() {
  return camsim::dfu_image::Make(camsim::dfu_image::VersionWord(3, 7, 1), 3000);
}

const ImageCase kImages[] = {
    {"corrupt checksum",
     [](const std::string& path) {
       std::vector<uint8_t> image = GoodImage();
       image[1500] ^= 0x40;
       WriteBytes(path, image);
     },
     (-4) & 0xFF, "CZANTO_DLL::UpdateFirmware() failed, error code: 2000 \n", "dfu"},
    {"half image",
     [](const std::string& path) {
       std::vector<uint8_t> image = GoodImage();
       image.resize(image.size() / 2);
       WriteBytes(path, image);
     },
     (-4) & 0xFF, "CZANTO_DLL::UpdateFirmware() failed, error code: 2000 \n", "dfu"},
    {"garbage",  // its version word reads 3.117.27, newer than the camera's
     [](const std::string& path) {
       std::vector<uint8_t> image(3000);
       for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<uint8_t>(i * 131 + 17);
       WriteBytes(path, image);
     },
     (-4) & 0xFF, "CZANTO_DLL::UpdateFirmware() failed, error code: 2000 \n", "dfu"},
    {"empty", [](const std::string& path) { WriteBytes(path, {}); }, (-8) & 0xFF,
     "Invalid FW File or file not found\n", "normal"},
    {"oversized",  // 512 MiB, sparse: never read
     [](const std::string& path) {
       WriteBytes(path, GoodImage());
       fs::resize_file(path, uintmax_t{512} << 20);
     },
     (-8) & 0xFF, "Invalid FW File or file not found\n", "normal"},
};

class FlashtoolImage : public FlashtoolProcess, public testing::WithParamInterface<ImageCase> {};

TEST_P(FlashtoolImage, EndsWithItsCodeAndTheCameraAtItsOldFirmware) {
  const ImageCase& c = GetParam();
  fs::create_directories(root + "/work/SignedFirmwareImage");
  c.write(root + "/work/SignedFirmwareImage/SignedFirmwareImage.bin");
  const auto run = Run("-oemId:" + std::to_string(oemId) + " -confirmed -force");
  EXPECT_EQ(run.code, c.code) << run.output;
  EXPECT_TRUE(Has(run.output, c.text)) << run.output;
  EXPECT_TRUE(Has(run.output, "\n\nFailed!\n\n")) << run.output;
  EXPECT_FALSE(Has(run.output, "Completed Successfully")) << run.output;
  EXPECT_FALSE(Has(run.output, "Download completed successfully")) << run.output;
  EXPECT_NE(Firmware().find("2.5.3.0"), std::string::npos) << Firmware();
  EXPECT_EQ(Mode(), c.modeAfter);
  // What the host refuses never stops the service or takes the camera into DFU mode.
  EXPECT_EQ(Has(run.output, "enter inStopNoxService()"), std::string(c.modeAfter) == "dfu");
}

INSTANTIATE_TEST_SUITE_P(Images, FlashtoolImage, testing::ValuesIn(kImages),
                         [](const auto& info) { return tstest::ReadableName(info.param.name); });

// A burn killed midway (the camera stalls after the first block, and the tool is killed while it
// waits): the camera keeps its firmware and waits in DFU mode; the next burn recovers it.
TEST_F(FlashtoolProcess, ABurnKilledMidwayLeavesTheOldFirmwareAndTheNextBurnRecovers) {
  Image("3.7.1");
  ASSERT_EQ(Run("-isConnected").code, 0);  // keeps the camera's defaults beside the engine
  Camsim("state " + camera + " dfu.fault busy");
  const std::string out = root + "/work/burn.txt";
  tstest::ChildProcess burn = tstest::ChildProcess::Exec(
      "/bin/sh", {"-c", "cd '" + root + "/work' && LD_LIBRARY_PATH='" + root + "/tool' exec '" +
                            root + "/tool/Flashtool' -oemId:" + std::to_string(oemId) +
                            " -confirmed > '" + out + "' 2>&1"});
  // The first progress dot: the download has begun, and the camera holds it after that block.
  bool begun = false;
  for (int i = 0; i < 3000 && !begun; ++i) {
    std::ifstream in(out);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const size_t oem = text.find("oemId ");
    begun = oem != std::string::npos && text.find('.', text.find(':', oem)) != std::string::npos;
    if (!begun) usleep(10000);
  }
  ASSERT_TRUE(begun);
  EXPECT_EQ(burn.Kill(SIGKILL), 128 + SIGKILL);
  Camsim("state " + camera + " dfu.fault ''");
  EXPECT_NE(Firmware().find("2.5.3.0"), std::string::npos) << Firmware();
  EXPECT_EQ(Mode(), "dfu");

  const auto again = Run("-oemId:" + std::to_string(oemId) + " -confirmed");
  EXPECT_EQ(again.code, 0) << again.output;
  EXPECT_TRUE(Has(again.output, "\n\nRecovery Completed Successfully\n")) << again.output;
  EXPECT_NE(Firmware().find("3.7.1.0"), std::string::npos) << Firmware();
  EXPECT_EQ(Mode(), "normal");
}

class FlashtoolCode : public FlashtoolProcess, public testing::WithParamInterface<CodeCase> {};

TEST_P(FlashtoolCode, EndsWithTheCodeAndItsText) {
  const CodeCase& c = GetParam();
  if (c.otherUser && geteuid() != 0) {
    GTEST_SKIP() << "needs root: the tool runs as the user nobody";
  }
  if (c.image && std::string(c.image) == "short") {
    fs::create_directories(root + "/work/SignedFirmwareImage");
    std::ofstream(root + "/work/SignedFirmwareImage/SignedFirmwareImage.bin") << "short";
  } else if (c.image) {
    Image(c.image);
  }
  std::string args = c.args;
  const size_t at = args.find("<id>");
  if (at != std::string::npos) args.replace(at, 4, std::to_string(oemId));
  // The log folder's name taken by a file: the folder "exists", the file cannot be made in it.
  fs::create_directories(root + "/work/blocked");
  std::ofstream(root + "/work/blocked/FlashtoolLogDir") << "not a folder";
  if (c.camsim) {
    std::string command = c.camsim;
    command.replace(command.find("<cam>"), 5, camera);
    Camsim(command);
  }
  if (c.dropKey) {
    ASSERT_EQ(RegDeleteTreeW(HKEY_LOCAL_MACHINE, c.dropKey), ERROR_SUCCESS);
  }
  if (c.service) StartService(c.service);
  // A system root whose registry is not a database, and the plug-in's files in both folders.
  fs::create_directories(root + "/garbled");
  std::ofstream(root + "/garbled/registry.sqlite3") << std::string(4096, 'x');
  for (const char* folder :
       {"/pf32/Common Files/Kolva/TSNOX/bin/win32", "/pf64/Common Files/Kolva/TSNOX/bin/x64"}) {
    fs::create_directories(root + folder);
    std::ofstream(root + folder + "/KolvaTessaview3DcameraPlugin.dll") << "x";
  }
  std::string launcher;
  if (c.env) {
    launcher = std::string("env ") + c.env;
    for (size_t at; (at = launcher.find("<root>")) != std::string::npos;) {
      launcher.replace(at, 6, root);
    }
  }
  if (c.otherUser) {
    const passwd* nobody = getpwnam("nobody");
    ASSERT_NE(nobody, nullptr);
    launcher = "setpriv --reuid=" + std::to_string(nobody->pw_uid) +
               " --regid=" + std::to_string(nobody->pw_gid) + " --clear-groups";
    ASSERT_EQ(::chmod(root.c_str(), 0755), 0);
  }
  const auto run = Run(args, c.input, launcher);
  if (c.otherUser) ::chmod(root.c_str(), 0700);
  EXPECT_EQ(run.code, c.code) << run.output;
  EXPECT_TRUE(Has(run.output, c.text)) << run.output;
  EXPECT_NE(Firmware().find(c.firmwareAfter), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Codes, FlashtoolCode, testing::ValuesIn(kCodes),
                         [](const auto& info) { return tstest::ReadableName(info.param.name); });

}  // namespace
