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
// A missing script is a module without cameras. AccStandInLiveObjects counts the factories and
// control objects not yet released.
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "devlist/tsnox/acc_module.h"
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

Script Load() {
  Script script;
  std::ifstream file(OwnPath() + ".txt");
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

}  // namespace

extern "C" __attribute__((visibility("default"))) QVRAdvancedCameraControlFactory*
GetQVRAdvancedCameraControlFactory() {
  Script script = Load();
  if (script.nullFactory) return nullptr;
  return new Factory(std::move(script));
}

extern "C" __attribute__((visibility("default"))) int AccStandInLiveObjects() {
  return g_live.load();
}
