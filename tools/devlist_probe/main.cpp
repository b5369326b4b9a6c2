// A COM client of the device-list server: creates TSDevices through activation (the class must be
// registered) and prints each camera's information and temperatures.
//   devlist_probe [--module <library>]
// --module first enters <library> under the SDK's dispatch key as its advanced camera-control
// module, as the SDK's set-up does (the subkey is the library's file name). Exit status 0 when
// every camera was listed, 1 for bad arguments, 2 when a COM call fails.
#include <cstdio>
#include <string>

#include "devlist/tsnox/tsnox_interfaces.h"
#include "platform/com/objbase.h"
#include "platform/registry/winreg.h"
#include "platform/win32/strings.h"

namespace {

constexpr const char16_t* kDispatchKey = u"Software\\Kolva\\TSSDK\\v2\\Dispatch";

void Usage(FILE* out) {
  std::fprintf(out,
               "usage: devlist_probe [--module <library>]\n"
               "  --module <library>  enter the library under the SDK's dispatch key as its\n"
               "                      advanced camera-control module first\n"
               "  --help              show this text\n");
}

// Returns false if the key cannot be created or either value cannot be written. Values written
// before a failure stay in the registry.
bool EnterModule(const std::string& library) {
  const size_t slash = library.find_last_of('/');
  // "/opt/cam/libx.so" becomes the subkey "libx.so", while the path value keeps the library as
  // given. A name without a slash serves as both.
  const std::string name = slash == std::string::npos ? library : library.substr(slash + 1);
  const std::u16string key = std::u16string(kDispatchKey) + u"\\" + platform::Utf8ToUtf16(name);
  const std::u16string path = platform::Utf8ToUtf16(library);
  HKEY handle = nullptr;
  // Opens the key if it already exists, so entering the same library again just overwrites its
  // values.
  if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                      &handle, nullptr) != ERROR_SUCCESS) {
    return false;
  }
  const DWORD one = 1;
  // The path is written only if the flag was. Its size is in bytes and counts the terminator, as
  // REG_SZ expects: a path of 10 units takes 22 bytes.
  const bool ok =
      RegSetValueExW(handle, u"advanceCameraControl", 0, REG_DWORD,
                     reinterpret_cast<const BYTE*>(&one), sizeof one) == ERROR_SUCCESS &&
      RegSetValueExW(handle, u"path", 0, REG_SZ, reinterpret_cast<const BYTE*>(path.c_str()),
                     static_cast<DWORD>((path.size() + 1) * sizeof(char16_t))) == ERROR_SUCCESS;
  RegCloseKey(handle);
  return ok;
}

// A fixed-size text field, read no further than its size even without a terminator.
std::string Field(const uint16_t* text, size_t size) {
  // The size counts 16-bit units, not bytes, and must not exceed the array that `text` points
  // into.
  size_t length = 0;
  while (length < size && text[length] != 0) ++length;
  return platform::Utf16ToUtf8(std::u16string(reinterpret_cast<const char16_t*>(text), length));
}

// The switch has no default, so a value outside the enumeration falls through to "unknown";
// PrintDevice prints the number beside the name for that case.
const char* ModelName(DEVICE_MODEL model) {
  switch (model) {
    case DEVICE_MODEL_GENERIC:
      return "generic";
    case DEVICE_MODEL_M410:
      return "M410";
    case DEVICE_MODEL_M520:
      return "M520";
    case DEVICE_MODEL_M470:
      return "M470";
  }
  return "unknown";
}

// Reports on stderr and returns true only for failure codes. S_FALSE counts as success here, so a
// caller that cares about it has to compare the code itself, as the loop in main does.
bool Failed(const char* call, HRESULT hr) {
  if (SUCCEEDED(hr)) return false;
  std::fprintf(stderr, "devlist_probe: %s failed: 0x%08X\n", call, static_cast<unsigned>(hr));
  return true;
}

// Prints one camera; false when one of its calls fails.
bool PrintDevice(int index, ITSDevice* device) {
  _DeviceInfo info{};
  if (Failed("GetDeviceInfo", device->GetDeviceInfo(&info))) return false;
  std::printf("camera %d: \"%s\" serial \"%s\"\n  device path \"%s\"\n", index,
              Field(info.name, 224).c_str(), Field(info.serial, 32).c_str(),
              Field(info.did, 256).c_str());
  std::printf(
      "  firmware %d.%d.%d.%d, OEM id 0x%08X, model %s (0x%X), orientation %d, stream types "
      "0x%X\n",
      info.firmware[0], info.firmware[1], info.firmware[2], info.firmware[3],
      static_cast<unsigned>(info.oemID), ModelName(info.deviceModel),
      static_cast<unsigned>(info.deviceModel), info.orientation,
      static_cast<unsigned>(info.streamTypes));
  IACCTemperature* temperature = nullptr;
  if (Failed("QueryInterface(IACCTemperature)",
             device->QueryInterface(platform::IidOf<IACCTemperature>(),
                                    reinterpret_cast<void**>(&temperature)))) {
    return false;
  }
  int32_t count = 0;
  ACCTemperatureRecord* records = nullptr;
  const HRESULT hr = temperature->QueryTemperature(&count, &records);
  // Released before the result is checked, so that the failing path gives up the reference too.
  // The records are a separate allocation and outlive it.
  temperature->Release();
  if (Failed("QueryTemperature", hr)) return false;
  std::printf("  temperatures: %d record(s)\n", count);
  for (int32_t i = 0; i < count; ++i) {
    std::printf("    %d %d %d\n", records[i].words[0], records[i].words[1], records[i].words[2]);
  }
  // The caller owns the records and returns them to the COM task allocator; a null pointer is
  // accepted.
  CoTaskMemFree(records);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  std::string module;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      Usage(stdout);
      return 0;
    }
    // A --module that is last or followed by an empty string ends in the usage text and status 1.
    // When it is given twice, the last library wins.
    if (arg == "--module" && i + 1 < argc && argv[i + 1][0] != '\0') {
      module = argv[++i];
    } else {
      Usage(stderr);
      return 1;
    }
  }
  // Entered before the device list is created, so the server can find the module from its start.
  if (!module.empty() && !EnterModule(module)) {
    std::fprintf(stderr, "devlist_probe: cannot enter %s under the dispatch key\n", module.c_str());
    return 2;
  }
  // Returns without CoUninitialize, which may only balance a successful CoInitializeEx.
  if (Failed("CoInitializeEx", CoInitializeEx(nullptr, COINIT_MULTITHREADED))) return 2;
  ITSDevices* devices = nullptr;
  bool ok =
      !Failed("CoCreateInstance(TSDevices)",
              CoCreateInstance(CLSID_TSDevices, nullptr, CLSCTX_INPROC_SERVER,
                               platform::IidOf<ITSDevices>(), reinterpret_cast<void**>(&devices)));
  int index = 0;
  // S_OK brings a camera, another success code ends the list, and a failure ends it with ok
  // cleared. A camera that cannot be printed is still released, then stops the loop as well.
  while (ok) {
    ITSDevice* device = nullptr;
    const HRESULT hr = devices->GetNextDevice(&device);
    if (Failed("GetNextDevice", hr)) ok = false;
    if (hr != S_OK) break;
    ok = PrintDevice(index++, device);
    device->Release();
  }
  if (ok) std::printf("%d camera(s)\n", index);
  // The last interface must be released before CoUninitialize, which may unload the server that
  // implements it. The pointer is null when creation failed.
  if (devices) devices->Release();
  CoUninitialize();
  return ok ? 0 : 2;
}
