// nox_probe: a client process of the camera service's class Jv3dCamera. It lists the cameras,
// reads the first one's name, device record, profiles and a property, sets the property, and
// streams colour and depth, finding each frame in the pool section it maps by name; halfway a
// second client of the same process adds colour, and the streaming picture the probe subscribed
// to shows it; both end their streams.
#include <dlfcn.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "idl/JvServiceQvr.h"
#include "platform/com/objbase.h"
#include "platform/registry/winreg.h"
#include "platform/win32/sections.h"
#include "platform/win32/strings.h"

namespace {

constexpr const char* kUsage =
    "usage: nox_probe [--help] [--ms N] [--server PATH] [--ps PATH]\n"
    "A client of the camera service's COM class Jv3dCamera: lists the cameras, reads the first\n"
    "one's name, device record, profiles and brightness, sets the brightness, and streams colour\n"
    "and depth for N ms (default 1000, 100 to 10000), finding each frame in the frame-pool "
    "section\n"
    "it maps by name; halfway a second client adds colour and the streaming picture shows it.\n"
    "--server PATH registers PATH as the class's local server first (started on first use);\n"
    "--ps PATH names the proxy/stub library (default: TessaviewNoxPS.so in ../lib beside this\n"
    "program), which is registered first.\n"
    "The system root is TESSAVIEW_ROOT (default /tmp/tessaview-root).\n"
    "Exit status: 0 done, 1 failed (no service or camera, or a step failed), 2 bad arguments.\n";

constexpr int kBrightness = 2;
constexpr size_t kHeader = 2112;

struct PlaneRecord {
  int64_t timeStamp;
  int32_t streamType, format, width, height, pitch, offset;
};
static_assert(sizeof(PlaneRecord) == 32);

using platform::ComObject;
using platform::ComPtr;

// Counts the frames of each stream found inside the section the buffer names.
class Frames final : public ComObject<Frames, IJv3dBufferCb> {
 public:
  HRESULT STDMETHODCALLTYPE OnBufferAvailable(IJv3dBuffer* buffer,
                                              _JvSampleMetaData* meta) override {
    LONG id = -1, ctx = -1;
    BSTR name = nullptr;
    ULONG size = 0, count = 0;
    if (!buffer || !meta || FAILED(buffer->GetContext(&id, &ctx, &name, &size, &count))) {
      ++outside_;
      return S_OK;
    }
    const std::u16string section = name ? name : u"";
    SysFreeString(name);
    const unsigned char* base = Map(section, static_cast<size_t>(size) * count);
    const VARIANT& planes = meta->planes;
    if (!base || id < 0 || static_cast<ULONG>(id) >= count ||
        planes.vt != (VT_ARRAY | VT_VARIANT) || !planes.parray) {
      ++outside_;
      return S_OK;
    }
    const auto* items = static_cast<const VARIANT*>(planes.parray->pvData);
    for (ULONG i = 0; i < planes.parray->rgsabound[0].cElements; ++i) {
      PlaneRecord plane{};
      if (items[i].vt != (VT_ARRAY | VT_UI1) || !items[i].parray ||
          items[i].parray->rgsabound[0].cElements != sizeof plane) {
        ++outside_;
        continue;
      }
      std::memcpy(&plane, items[i].parray->pvData, sizeof plane);
      const size_t start = static_cast<size_t>(id) * size + kHeader +
                           static_cast<size_t>(meta->dataOffset) +
                           static_cast<size_t>(plane.offset);
      const size_t bytes = static_cast<size_t>(plane.pitch) * static_cast<size_t>(plane.height);
      if (meta->dataOffset < 0 || plane.offset < 0 ||
          start + bytes > static_cast<size_t>(id + 1) * size) {
        ++outside_;
        continue;
      }
      std::lock_guard<std::mutex> lock(mutex_);
      ++found_[plane.streamType];
      sections_[section] = true;
    }
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE OnServiceMessage(_Jv3dBufferFlag flag) override {
    std::printf("  service message %d\n", static_cast<int>(flag));
    return S_OK;
  }

  int Found(int streamType) {
    std::lock_guard<std::mutex> lock(mutex_);
    return found_[streamType];
  }
  int Outside() const { return outside_.load(); }
  std::string Sections() {
    std::lock_guard<std::mutex> lock(mutex_);
    std::string out;
    for (const auto& [name, seen] : sections_) {
      out += (out.empty() ? "" : ", ") + platform::Utf16ToUtf8(name);
    }
    return out;
  }

 private:
  ~Frames() {
    for (auto& [name, view] : views_) UnmapViewOfFile(view);
  }
  friend class ComObject<Frames, IJv3dBufferCb>;

  const unsigned char* Map(const std::u16string& name, size_t bytes) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto found = views_.find(name);
    if (found != views_.end()) return static_cast<const unsigned char*>(found->second);
    HANDLE mapping = OpenFileMappingW(FILE_MAP_READ, FALSE, name.c_str());
    if (!mapping) return nullptr;
    void* view = MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, bytes);
    CloseHandle(mapping);
    if (!view) return nullptr;
    views_[name] = view;
    return static_cast<const unsigned char*>(view);
  }

  std::mutex mutex_;
  std::map<int, int> found_;
  std::map<std::u16string, bool> sections_;
  std::map<std::u16string, void*> views_;
  std::atomic<int> outside_{0};
};

class Picture final : public ComObject<Picture, IJv3dClientsStreamingStatusCb> {
 public:
  HRESULT STDMETHODCALLTYPE OnClientStreamingUpdate(_JvDeviceStreamingInfo info) override {
    std::lock_guard<std::mutex> lock(mutex_);
    ++updates_;
    std::printf("  streaming picture %d:", updates_);
    for (int i = 0; i < info.numOfStreams && i < 4; ++i) {
      std::printf(" stream %d: %d clients (%d SDK)", info.streams[i].qvrStreamType,
                  info.streams[i].numOfClients, info.streams[i].numSDKClient);
      if (info.streams[i].qvrStreamType == 1) colourClients_ = info.streams[i].numOfClients;
    }
    std::printf("\n");
    return S_OK;
  }
  int ColourClients() {
    std::lock_guard<std::mutex> lock(mutex_);
    return colourClients_;
  }

 private:
  std::mutex mutex_;
  int updates_ = 0;
  int colourClients_ = 0;
};

VARIANT ProfileSet(const std::vector<_JvProfileInfo>& profiles) {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_ARRAY | VT_VARIANT;
  v.parray = SafeArrayCreateVector(VT_VARIANT, 0, static_cast<ULONG>(profiles.size()));
  for (size_t i = 0; i < profiles.size(); ++i) {
    VARIANT& item = static_cast<VARIANT*>(v.parray->pvData)[i];
    item.vt = VT_ARRAY | VT_UI1;
    item.parray = SafeArrayCreateVector(VT_UI1, 0, sizeof(_JvProfileInfo));
    std::memcpy(item.parray->pvData, &profiles[i], sizeof(_JvProfileInfo));
  }
  return v;
}

bool Check(HRESULT hr, const char* what) {
  if (SUCCEEDED(hr)) return true;
  std::fprintf(stderr, "nox_probe: %s failed: 0x%08x\n", what, static_cast<unsigned>(hr));
  return false;
}

bool RegisterProxyStubs(const std::string& path) {
  void* module = dlopen(path.c_str(), RTLD_NOW);
  auto entry =
      module ? reinterpret_cast<HRESULT (*)()>(dlsym(module, "DllRegisterServer")) : nullptr;
  return entry && SUCCEEDED(entry());
}

bool SetLocalServer(const std::string& path) {
  const std::u16string command = u"\"" + platform::Utf8ToUtf16(path) + u"\"";
  OLECHAR clsid[39];
  StringFromGUID2(CLSID_Jv3dCamera, clsid, 39);
  const std::u16string key = u"CLSID\\" + std::u16string(clsid) + u"\\LocalServer32";
  HKEY handle = nullptr;
  if (RegCreateKeyExW(HKEY_CLASSES_ROOT, key.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &handle,
                      nullptr)) {
    return false;
  }
  const LSTATUS status =
      RegSetValueExW(handle, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(command.c_str()),
                     static_cast<DWORD>((command.size() + 1) * sizeof(char16_t)));
  RegCloseKey(handle);
  return status == 0;
}

std::string DefaultProxyStubs(const char* argv0) {
  char self[4096];
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  std::string dir = n > 0 ? std::string(self, static_cast<size_t>(n)) : std::string(argv0);
  dir = dir.substr(0, dir.find_last_of('/'));
  return dir + "/../lib/TessaviewNoxPS.so";
}

const char* FormatName(_JvVideoFormat format) {
  switch (format) {
    case JV_VIDEO_FORMAT_YUY2:
      return "YUY2";
    case JV_VIDEO_FORMAT_RGB24:
      return "RGB24";
    case JV_VIDEO_FORMAT_RGB32:
      return "RGB32";
    case JV_VIDEO_FORMAT_GRAY:
      return "GRAY";
    case JV_VIDEO_FORMAT_DEPTH:
      return "DEPTH";
    case JV_VIDEO_FORMAT_DEPTH_RAW:
      return "DEPTH_RAW";
    case JV_VIDEO_FORMAT_RELATIVE_IR:
      return "RELATIVE_IR";
    case JV_VIDEO_FORMAT_GRAY16:
      return "GRAY16";
    default:
      return "other";
  }
}

int Run(int ms) {
  ComPtr<IJv3dCamera> camera;
  if (!Check(
          CoCreateInstance(CLSID_Jv3dCamera, nullptr, CLSCTX_LOCAL_SERVER, IID_PPV_ARGS(&camera)),
          "creating Jv3dCamera")) {
    return 1;
  }
  INT cameras = 0;
  if (!Check(camera->QueryDeviceNum(0, &cameras), "QueryDeviceNum")) return 1;
  std::printf("cameras: %d\n", cameras);
  if (cameras < 1) return 1;
  ComPtr<IJv3dDevice> device;
  if (!Check(camera->GetDevice(0, 0, &device), "GetDevice")) return 1;
  BSTR name = nullptr;
  if (!Check(device->GetName(&name), "GetName")) return 1;
  std::printf("name: %s\n", platform::Utf16ToUtf8(name).c_str());
  SysFreeString(name);
  _DeviceBaseInfo info{};
  if (!Check(device->GetDeviceInfo(&info), "GetDeviceInfo")) return 1;
  std::printf("device: serial %s, model 0x%X, firmware %d.%d.%d.%d, stream types %d\n",
              platform::Utf16ToUtf8(info.serial).c_str(), static_cast<unsigned>(info.deviceModel),
              info.firmware[0], info.firmware[1], info.firmware[2], info.firmware[3],
              info.streamTypes);
  ComPtr<IJv3dDataEnum> profiles;
  if (!Check(device->GetDataEnum(0, 1, &profiles), "GetDataEnum")) return 1;
  _JvProfileInfo profile;
  _JvProfileInfo colour{}, depth{};
  int listed = 0;
  while (profiles->GetNext(&profile) == S_OK) {
    ++listed;
    std::printf("profile: stream %u %ux%u at %u fps, %s\n", profile.streamType, profile.width,
                profile.height, profile.fps, FormatName(profile.format));
    if (profile.streamType == 1 && !colour.width) colour = profile;
    if (profile.streamType == 2 && !depth.width) depth = profile;
  }
  if (!colour.width || !depth.width) {
    std::fprintf(stderr, "nox_probe: no colour or no depth profile among %d\n", listed);
    return 1;
  }
  FLOAT brightness = 0;
  if (!Check(device->QueryProperty(kBrightness, &brightness), "QueryProperty")) return 1;
  std::printf("brightness: %g\n", brightness);
  const FLOAT wanted = brightness + 1;
  FLOAT now = 0;
  if (!Check(device->SetProperty(kBrightness, wanted), "SetProperty") ||
      !Check(device->QueryProperty(kBrightness, &now), "QueryProperty")) {
    return 1;
  }
  std::printf("brightness set to %g, reads %g\n", wanted, now);
  device->SetProperty(kBrightness, brightness);

  auto picture = ComPtr<Picture>::Attach(new Picture);
  ComPtr<IJv3dClientStreamingUpdatesSubscription> subscription;
  if (!Check(device->SubscribeClientStreamingUpdate(picture.Get(), &subscription),
             "SubscribeClientStreamingUpdate")) {
    return 1;
  }
  auto frames = ComPtr<Frames>::Attach(new Frames);
  VARIANT set = ProfileSet({colour, depth});
  ComPtr<IJv3dActiveStream> stream;
  const HRESULT added = device->AddClient(1, 0, 0, set, frames.Get(), 1, &stream);
  VariantClear(&set);
  if (!Check(added, "AddClient (colour and depth)")) return 1;
  std::this_thread::sleep_for(std::chrono::milliseconds(ms / 2));
  auto second = ComPtr<Frames>::Attach(new Frames);
  VARIANT colourOnly = ProfileSet({colour});
  ComPtr<IJv3dActiveStream> secondStream;
  const HRESULT secondAdded =
      device->AddClient(2, 1, 0, colourOnly, second.Get(), 1, &secondStream);
  VariantClear(&colourOnly);
  if (!Check(secondAdded, "AddClient (second client, colour)")) return 1;
  std::this_thread::sleep_for(std::chrono::milliseconds(ms - ms / 2));
  const int seenBoth = picture->ColourClients();
  Check(secondStream->Shutdown(), "Shutdown (second client)");
  Check(stream->Shutdown(), "Shutdown");
  std::printf("client 1: %d colour and %d depth frames found in %s; %d not found\n",
              frames->Found(1), frames->Found(2), frames->Sections().c_str(), frames->Outside());
  std::printf("client 2: %d colour frames; %d not found\n", second->Found(1), second->Outside());
  std::printf("colour clients seen while both streamed: %d\n", seenBoth);
  subscription.Reset();
  const bool ok = frames->Found(1) > 0 && frames->Found(2) > 0 && frames->Outside() == 0 &&
                  second->Found(1) > 0 && seenBoth == 2;
  return ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  int ms = 1000;
  std::string server;
  std::string ps = DefaultProxyStubs(argv[0]);
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--help") {
      std::fputs(kUsage, stdout);
      return 0;
    }
    if ((arg == "--ms" || arg == "--server" || arg == "--ps") && i + 1 < argc) {
      const std::string value = argv[++i];
      if (arg == "--ms") {
        char* end = nullptr;
        const long n = std::strtol(value.c_str(), &end, 10);
        if (!end || *end || n < 100 || n > 10000) {
          std::fputs(kUsage, stderr);
          return 2;
        }
        ms = static_cast<int>(n);
      } else {
        (arg == "--server" ? server : ps) = value;
      }
      continue;
    }
    std::fputs(kUsage, stderr);
    return 2;
  }
  if (FAILED(CoInitializeEx(nullptr, COINIT_MULTITHREADED))) return 1;
  if (!RegisterProxyStubs(ps)) {
    std::fprintf(stderr, "nox_probe: cannot register the proxy/stub library %s\n", ps.c_str());
    return 1;
  }
  if (!server.empty() && !SetLocalServer(server)) {
    std::fprintf(stderr, "nox_probe: cannot register %s as the local server\n", server.c_str());
    return 1;
  }
  const int status = Run(ms);
  CoUninitialize();
  return status;
}
