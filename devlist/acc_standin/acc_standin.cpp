// Stand-in for the SDK's advanced camera-control module, scripted by a text file next to the
// library: "<library file>.txt". One directive a line ('#' starts a comment):
//   factory null                         the factory export returns null
//   count <n>                            what QueryDeviceNum answers
//   camera <index> key=value...          the description of a camera: name, serial, did (texts
//                                        without blanks), model, orientation, streams, firmware
//                                        (four words separated by ',')
//   create_fail <index>                  CreateAdvancedCameraControl returns null
//   info_fail <index> <status>           QueryDeviceInfo answers the status
//   temperature <status> <count> [<status> <count> <word>...]
//                                        the first call's answer, then the second call's, whose
//                                        words fill the buffer (as far as it reaches)
// An empty script is a module without cameras. Without a script the module answers from the
// cameras the older hardware library (ZANTO_DLL) finds:
//   QueryDeviceNum            its connected cameras;
//   QueryDeviceInfo           the depth interface's friendly name and device path, the module
//                             serial of the firmware revision (12 hexadecimal digits), the firmware
//                             version words major, minor, build, revision, M410 (the library
//                             serves generation-1.0 cameras alone), orientation 0, stream types
//                             bit 0 colour and bit 1 depth connected; a library failure is its
//                             status negated;
//   QueryTemperature          two records {sensor, whole degrees Celsius rounded, millidegrees}:
//                             sensor 0 the MEMS, 1 the IR sensor; -102 with the count 2 while the
//                             buffer holds fewer; a failed read is its status negated.
// AccStandInLiveObjects counts the factories and control objects not yet released.
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <optional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "devlist/tsnox/acc_module.h"
#include "hwlib/legacy/api/zanto_dll.h"
#include "platform/win32/modules.h"
#include "platform/win32/strings.h"

namespace {

std::atomic<int> g_live{0};

struct Temperature {
  int32_t firstStatus = 0;
  int32_t firstCount = 0;
  bool second = false;
  int32_t secondStatus = 0;
  int32_t secondCount = 0;
  std::vector<int32_t> words;
};

struct Script {
  bool nullFactory = false;
  int32_t count = 0;
  std::map<int32_t, QVRCapture::DeviceInfo> cameras;
  std::map<int32_t, bool> createFails;
  std::map<int32_t, int32_t> infoFails;
  Temperature temperature;
};

std::string OwnPath() {
  HMODULE self = nullptr;
  GetModuleHandleExW(
      GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
      reinterpret_cast<LPCWSTR>(&OwnPath), &self);
  char path[4096] = {};
  GetModuleFileNameA(self, path, sizeof path);
  return path;
}

template <size_t N>
void PutText(char16_t (&to)[N], const std::string& text) {
  const std::u16string wide = platform::Utf8ToUtf16(text);
  const size_t n = wide.size() < N ? wide.size() : N;
  std::memcpy(to, wide.data(), n * sizeof(char16_t));
}

int32_t Number(const std::string& text) {
  return static_cast<int32_t>(std::strtoll(text.c_str(), nullptr, 0));
}

void ReadCamera(std::istringstream& in, QVRCapture::DeviceInfo& info) {
  std::string token;
  while (in >> token) {
    const size_t eq = token.find('=');
    if (eq == std::string::npos) continue;
    const std::string key = token.substr(0, eq);
    const std::string value = token.substr(eq + 1);
    if (key == "name") PutText(info.name, value);
    if (key == "serial") PutText(info.serial, value);
    if (key == "did") PutText(info.did, value);
    if (key == "model") info.model = Number(value);
    if (key == "orientation") info.orientation = Number(value);
    if (key == "streams") info.streamTypes = Number(value);
    if (key == "firmware") {
      std::istringstream words(value);
      std::string word;
      for (int i = 0; i < 4 && std::getline(words, word, ','); ++i) info.firmware[i] = Number(word);
    }
  }
}

// The script next to the library; nullopt when there is none.
std::optional<Script> Load() {
  Script script;
  std::ifstream file(OwnPath() + ".txt");
  if (!file) return std::nullopt;
  std::string line;
  while (std::getline(file, line)) {
    std::istringstream in(line.substr(0, line.find('#')));
    std::string directive;
    if (!(in >> directive)) continue;
    if (directive == "factory") {
      std::string what;
      in >> what;
      script.nullFactory = what == "null";
    } else if (directive == "count") {
      in >> script.count;
    } else if (directive == "camera") {
      int32_t index = 0;
      in >> index;
      ReadCamera(in, script.cameras[index]);
    } else if (directive == "create_fail") {
      int32_t index = 0;
      in >> index;
      script.createFails[index] = true;
    } else if (directive == "info_fail") {
      int32_t index = 0, status = -1;
      in >> index >> status;
      script.infoFails[index] = status;
    } else if (directive == "temperature") {
      Temperature& t = script.temperature;
      in >> t.firstStatus >> t.firstCount;
      if (in >> t.secondStatus >> t.secondCount) {
        t.second = true;
        int32_t word = 0;
        while (in >> word) t.words.push_back(word);
      }
    }
  }
  return script;
}

class Control final : public QVRAdvancedCameraControl {
 public:
  explicit Control(const Temperature& t) : t_(t) { ++g_live; }
  void Reserved() override {}
  void Release() override {
    --g_live;
    delete this;
  }
  int32_t QueryTemperature(ACCTemperatureRecord* buffer, int32_t* count) override {
    if (buffer == nullptr) {
      *count = t_.firstCount;
      return t_.firstStatus;
    }
    if (!t_.second) return -1;
    // The buffer holds the count the first call gave.
    const size_t room = static_cast<size_t>(*count > 0 ? *count : 0);
    for (size_t i = 0; i < t_.words.size() && i / 3 < room; ++i) {
      buffer[i / 3].words[i % 3] = t_.words[i];
    }
    *count = t_.secondCount;
    return t_.secondStatus;
  }

 private:
  ~Control() = default;
  Temperature t_;
};

class Factory final : public QVRAdvancedCameraControlFactory {
 public:
  explicit Factory(Script script) : script_(std::move(script)) { ++g_live; }
  void Reserved() override {}
  void Release() override {
    --g_live;
    delete this;
  }
  int32_t QueryDeviceNum() override { return script_.count; }
  int32_t QueryDeviceInfo(int32_t index, QVRCapture::DeviceInfo* info) override {
    if (auto fail = script_.infoFails.find(index); fail != script_.infoFails.end()) {
      return fail->second;
    }
    if (auto camera = script_.cameras.find(index); camera != script_.cameras.end()) {
      *info = camera->second;
    }
    return 0;
  }
  QVRAdvancedCameraControl* CreateAdvancedCameraControl(int32_t index) override {
    if (script_.createFails.count(index) != 0) return nullptr;
    return new Control(script_.temperature);
  }

 private:
  ~Factory() = default;
  Script script_;
};

// --- The cameras of the hardware library.

int32_t Failure(Zanto::TZANTO_STATUS status) {
  return status == Zanto::zantoSuccess ? -1 : -static_cast<int32_t>(status);
}

int32_t Milli(float degrees) { return static_cast<int32_t>(std::lround(degrees * 1000.0f)); }

class ZantoControl final : public QVRAdvancedCameraControl {
 public:
  explicit ZantoControl(Zanto::CZANTO_DLL camera) : camera_(std::move(camera)) { ++g_live; }
  void Reserved() override {}
  void Release() override {
    --g_live;
    delete this;
  }
  int32_t QueryTemperature(ACCTemperatureRecord* buffer, int32_t* count) override {
    constexpr int32_t kRecords = 2;
    if (buffer == nullptr || *count < kRecords) {
      *count = kRecords;
      return kAccBufferTooSmall;
    }
    Zanto::TemperatureData read{};
    const Zanto::TZANTO_STATUS status = camera_.ReadTemperatures(read);
    if (status != Zanto::zantoSuccess) return Failure(status);
    const float degrees[kRecords] = {read.memsTemperature, read.irTemperature};
    for (int32_t i = 0; i < kRecords; ++i) {
      buffer[i].words[0] = i;
      buffer[i].words[1] = static_cast<int32_t>(std::lround(degrees[i]));
      buffer[i].words[2] = Milli(degrees[i]);
    }
    *count = kRecords;
    return 0;
  }

 private:
  ~ZantoControl() = default;
  Zanto::CZANTO_DLL camera_;  // selected to its camera; shares the library's device manager
};

class ZantoFactory final : public QVRAdvancedCameraControlFactory {
 public:
  ZantoFactory() {
    ++g_live;
    const int count = library_.GetNumberOfConnectedZANTODevices();
    if (count <= 0) return;
    cameras_.resize(static_cast<size_t>(count));
    if (library_.GetListOfZANTODevices(cameras_.data()) != Zanto::zantoSuccess) cameras_.clear();
  }
  void Reserved() override {}
  void Release() override {
    --g_live;
    delete this;
  }
  int32_t QueryDeviceNum() override { return static_cast<int32_t>(cameras_.size()); }
  int32_t QueryDeviceInfo(int32_t index, QVRCapture::DeviceInfo* info) override {
    Zanto::TZANTODeviceDetails* details = At(index);
    if (!details) return -1;
    Zanto::CZANTO_DLL camera(library_);
    Zanto::TZANTO_STATUS status = camera.SelectZANTODevice(details);
    Zanto::FWRevisionInfo firmware{};
    Zanto::DLLRevisionInfo library{};
    Zanto::HWRevisionInfo hardware{};
    if (status == Zanto::zantoSuccess) status = camera.GetRevision(firmware, library, hardware);
    if (status != Zanto::zantoSuccess) return Failure(status);
    Put(info->name, details->DepthDevice.FriendlyName);
    Put(info->did, details->DepthDevice.DevicePath);
    char serial[16];
    std::snprintf(serial, sizeof serial, "%012llX",
                  static_cast<unsigned long long>(firmware.moduleSerial >> 16));
    PutText(info->serial, serial);
    const int32_t words[4] = {firmware.major, firmware.minor, firmware.build, firmware.revision};
    std::memcpy(info->firmware, words, sizeof words);
    info->model = DEVICE_MODEL_M410;  // the library serves generation-1.0 cameras alone
    info->orientation = 0;
    info->streamTypes = (details->ColorConnected ? 1 : 0) | (details->DepthConnected ? 2 : 0);
    return 0;
  }
  QVRAdvancedCameraControl* CreateAdvancedCameraControl(int32_t index) override {
    Zanto::TZANTODeviceDetails* details = At(index);
    if (!details) return nullptr;
    Zanto::CZANTO_DLL camera(library_);
    if (camera.SelectZANTODevice(details) != Zanto::zantoSuccess) return nullptr;
    return new ZantoControl(std::move(camera));
  }

 private:
  ~ZantoFactory() = default;
  Zanto::TZANTODeviceDetails* At(int32_t index) {
    if (index < 0 || static_cast<size_t>(index) >= cameras_.size()) return nullptr;
    return &cameras_[static_cast<size_t>(index)];
  }
  // A text field of the library's record, read no further than its size.
  template <size_t N, size_t M>
  static void Put(char16_t (&to)[N], const char16_t (&from)[M]) {
    size_t n = 0;
    while (n < M && n + 1 < N && from[n] != 0) ++n;
    std::memcpy(to, from, n * sizeof(char16_t));
    to[n] = 0;
  }

  Zanto::CZANTO_DLL library_;  // the first object of the process starts the device manager
  std::vector<Zanto::TZANTODeviceDetails> cameras_;
};

// The hardware library keeps process-wide services past its objects; once this module has used
// it, it stays loaded even when the module itself is unloaded.
void PinHardwareLibrary() {
  HMODULE pinned = nullptr;
  GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_PIN, u"ZANTO_DLL.dll", &pinned);
}

}  // namespace

extern "C" __attribute__((visibility("default"))) QVRAdvancedCameraControlFactory*
GetQVRAdvancedCameraControlFactory() {
  std::optional<Script> script = Load();
  if (!script) {
    PinHardwareLibrary();
    return new ZantoFactory();
  }
  if (script->nullFactory) return nullptr;
  return new Factory(std::move(*script));
}

extern "C" __attribute__((visibility("default"))) int AccStandInLiveObjects() {
  return g_live.load();
}
