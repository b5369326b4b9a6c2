// nox_probe: a client process of the camera service's class Jv3dCamera, through the camera
// module's service client. It lists the cameras, reads the first one's name, device record,
// profiles and a property, sets the property, and streams colour and depth, finding each frame
// in the pool section it maps by name; halfway a second client of the same process adds colour,
// and the streaming picture the probe subscribed to shows it; both end their streams.
#include <dlfcn.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "idl/JvServiceQvr.h"
#include "idl/registration/registry_text.h"
#include "platform/com/objbase.h"
#include "platform/registry/winreg.h"
#include "platform/win32/strings.h"
#include "service/common/com_values.h"
#include "service/common/active_stream_client_base.h"
#include "service/common/exceptions.h"
#include "service/common/image_wrapper.h"
#include "service/libnox_client/buffer_proxy.h"
#include "service/libnox_client/platform_client.h"

namespace {

// Makes one pass through the camera service as a client process and turns the result into an exit
// status. main parses the arguments, starts COM, makes the optional registrations, checks that the
// interface has a registered proxy, and only then calls Run. Run queries the first device and
// opens two streams whose callbacks feed two Frames objects, while a Picture object records the
// streaming updates. The callbacks reach those objects by plain pointer or reference, so the
// streams and the subscription must end first. Check turns a failed service call into a printed
// line and a false result.
constexpr const char* kUsage =
    "usage: nox_probe [--help] [--ms N] [--server PATH] [--ps PATH]\n"
    "A client of the camera service's COM class Jv3dCamera: lists the cameras, reads the first\n"
    "one's name, device record, profiles and brightness, sets the brightness, and streams colour\n"
    "and depth for N ms (default 1000, 100 to 10000), finding each frame in the frame-pool "
    "section\n"
    "it maps by name; halfway a second client adds colour and the streaming picture shows it.\n"
    "--server PATH registers PATH as the class's local server first (started on first use);\n"
    "--ps PATH registers the proxy/stub library PATH first; without it the registration the\n"
    "installer made is used (regsvr <lib>/TessaviewNoxPS.so), and its absence is a failure.\n"
    "The system root is TESSAVIEW_ROOT (default /var/lib/tessaview).\n"
    "Exit status: 0 done, 1 failed (no service or camera, or a step failed), 2 bad arguments.\n";

constexpr unsigned kBrightness = 2;
// Bytes that precede the area dataOffset counts from. With dataOffset 0 and plane.offset 0 a plane
// starts at byte 2112 of the section.
constexpr size_t kHeader = 2112;

// Counts the frames of each stream found inside the pool section the buffer names.
class Frames {
 public:
  // Called through the handler for a delivered buffer. A buffer that cannot be located or has no
  // plane array adds one to outside_; after that the count goes by plane, so one buffer can add
  // both found and outside planes.
  void OnBuffer(IJv3dBuffer* buffer, _JvSampleMetaData* meta) {
    // A null buffer or meta yields an empty Frame, and the test of frame.buffer below then returns
    // before meta is dereferenced.
    const PoolViews::Frame frame = buffer && meta ? views_.Find(buffer, *meta) : PoolViews::Frame{};
    if (!frame.buffer || meta->planes.vt != (VT_ARRAY | VT_VARIANT) || !meta->planes.parray) {
      ++outside_;
      return;
    }
    const auto* items = static_cast<const VARIANT*>(meta->planes.parray->pvData);
    // The element count comes from the first bound, so the array is taken as one-dimensional and
    // read in place, without copying the VARIANTs.
    for (ULONG i = 0; i < meta->planes.parray->rgsabound[0].cElements; ++i) {
      // A record counts only if it is a byte array of exactly the size of ImageInfo; the memcpy
      // below relies on that equality to stay inside the item.
      nox::ImageInfo plane{};
      if (items[i].vt != (VT_ARRAY | VT_UI1) || !items[i].parray ||
          items[i].parray->rgsabound[0].cElements != sizeof plane) {
        ++outside_;
        continue;
      }
      std::memcpy(&plane, items[i].parray->pvData, sizeof plane);
      // A negative offset would wrap to a huge size_t here. The result is harmless because the
      // test below rejects negative fields before it looks at the sum.
      const size_t start =
          kHeader + static_cast<size_t>(meta->dataOffset) + static_cast<size_t>(plane.offset);
      const size_t bytes = static_cast<size_t>(plane.pitch) * static_cast<size_t>(plane.height);
      // The plane's last byte must lie inside the section. For example, offsets of 0, a pitch of
      // 1280 and a height of 480 give start 2112 and bytes 614400, so frame.size must be at least
      // 616512.
      if (meta->dataOffset < 0 || plane.offset < 0 || plane.pitch < 0 || plane.height < 0 ||
          start + bytes > frame.size) {
        ++outside_;
        continue;
      }
      // The lock covers only the two maps, which Run reads through Found and Sections while
      // callbacks may still be arriving.
      std::lock_guard<std::mutex> lock(mutex_);
      ++found_[static_cast<int>(plane.streamType)];
      sections_[frame.section] = true;
    }
  }
  void OnMessage(_Jv3dBufferFlag flag) {
    std::printf("  service message %d\n", static_cast<int>(flag));
  }

  int Found(int streamType) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Indexing adds a zero entry for a stream type that was never seen, so the answer is 0 rather
    // than an error; this is also why the method is not const.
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

  // The handler the service client calls; it keeps this object's frames counted.
  std::shared_ptr<nox::StreamClientHandler> Handler() {
    // Both lambdas capture this as a plain pointer. The shared_ptr keeps the handler alive but not
    // the Frames object, which must outlive any stream using the handler.
    return std::make_shared<nox::StreamClientHandler>(
        [this](_Jv3dBufferFlag flag) { OnMessage(flag); },
        [this](IJv3dBuffer* buffer, _JvSampleMetaData* meta) { OnBuffer(buffer, meta); });
  }

 private:
  PoolViews views_;
  std::mutex mutex_;
  std::map<int, int> found_;
  // Used as an ordered set: the value is always true and only the section names matter, so
  // Sections lists a name once however many planes it held.
  std::map<std::u16string, bool> sections_;
  // Atomic because OnBuffer increments it without holding mutex_.
  std::atomic<int> outside_{0};
};

// Holds what the latest streaming updates said about colour. The mutex lets the update callback
// write while Run reads the count from its own thread.
class Picture {
 public:
  void OnUpdate(const nox::ClientsNotification::DeviceStreamingInfo& info) {
    std::lock_guard<std::mutex> lock(mutex_);
    ++updates_;
    std::printf("  streaming picture %d:", updates_);
    // The second bound keeps the index within kMaxStreams even if the update reports more streams
    // than that.
    for (int i = 0; i < info.numOfStreams && i < info.kMaxStreams; ++i) {
      std::printf(" stream %d: %d clients (%d SDK)", info.streams[i].streamType,
                  info.streams[i].numOfClients, info.streams[i].numOfSDKClients);
      // Stream type 1 is colour. With client 1 on colour and depth and client 2 on colour, its
      // entry should report 2 clients, the number Run tests for. An update that lists no colour
      // stream leaves the earlier value in place.
      if (info.streams[i].streamType == 1) colourClients_ = info.streams[i].numOfClients;
    }
    std::printf("\n");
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

// Runs one step of the service client; a failure is reported with the step's name and the
// failed call's code, as the service answered it.
template <class Step>
bool Check(const char* what, Step&& step) {
  // Handlers are tried in order, so the exceptions that carry a code or status stand before the
  // general std::exception one, which would print only the text. An exception of another type
  // passes through to the caller.
  try {
    step();
    return true;
  } catch (const kolva::win32::Win32Exception& e) {
    std::fprintf(stderr, "nox_probe: %s failed: 0x%08x\n", what, e.Code());
  } catch (const nox::CameraStatusException& e) {
    std::fprintf(stderr, "nox_probe: %s failed: status %d\n", what, e.Status());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "nox_probe: %s failed: %s\n", what, e.what());
  } catch (const ATL::CAtlException& e) {
    std::fprintf(stderr, "nox_probe: %s failed: 0x%08x\n", what, static_cast<unsigned>(e.m_hr));
  }
  return false;
}

bool RegisterProxyStubs(const std::string& path) {
  void* module = dlopen(path.c_str(), RTLD_NOW);
  // A library that did not load gives a null entry, as does one without DllRegisterServer, so both
  // cases end as false without a call.
  auto entry =
      module ? reinterpret_cast<HRESULT (*)()>(dlsym(module, "DllRegisterServer")) : nullptr;
  return entry && SUCCEEDED(entry());
}

bool SetLocalServer(const std::string& path) {
  using namespace tsidl::registration;
  return SetTextBelow(HKEY_CLASSES_ROOT,
                      u"CLSID\\" + GuidText(CLSID_Jv3dCamera) + u"\\LocalServer32", nullptr,
                      u"\"" + platform::Utf8ToUtf16(path) + u"\"") == ERROR_SUCCESS;
}

// Builds the path suggested in main's error message; nothing is loaded from it here.
std::string DefaultProxyStubs(const char* argv0) {
  char self[4096];
  // readlink adds no terminating NUL, so the string is built from the returned length. If the link
  // cannot be read, argv0 is used.
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  std::string dir = n > 0 ? std::string(self, static_cast<size_t>(n)) : std::string(argv0);
  // Dropping the program name turns /opt/x/bin/nox_probe into /opt/x/bin, and the result is
  // /opt/x/bin/../lib/TessaviewNoxPS.so.
  dir = dir.substr(0, dir.find_last_of('/'));
  return dir + "/../lib/TessaviewNoxPS.so";
}

const char* FormatName(QVRImage::PixelFormat pixelFormat) {
  _JvVideoFormat format;
  // The conversion throws out_of_range for a pixel format it has no video format for; such a
  // profile is still listed, as "other".
  try {
    format = PixelFormatToJvVideoFormat(pixelFormat);
  } catch (const std::out_of_range&) {
    return "other";
  }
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

nox::StreamStartParameters Request(uint64_t clientId, nox::AdaptivenessType adaptiveness,
                                   std::vector<nox::ProfileInfo> profiles,
                                   const std::shared_ptr<nox::StreamClientHandler>& handler) {
  nox::StreamStartParameters parameters;
  parameters.adaptiveness = adaptiveness;
  parameters.priority = nox::kClientPrioritySdk;
  parameters.handler = handler;
  parameters.clientId = clientId;
  // The mask must be taken before the next line moves the profiles away, or it would be computed
  // from an emptied vector.
  parameters.profileSet.streams = nox::StreamMaskOf(profiles);
  parameters.profileSet.profiles = std::move(profiles);
  return parameters;
}

// Returns the exit status, 0 or 1. Its locals, the service client among them, are released on
// return, which puts their release before main's CoUninitialize.
int Run(int ms) {
  std::unique_ptr<nox::com::PlatformClient> platform;
  if (!Check("creating Jv3dCamera",
             [&] { platform = std::make_unique<nox::com::PlatformClient>(&CLSID_Jv3dCamera); })) {
    return 1;
  }
  int cameras = 0;
  if (!Check("QueryDeviceNum", [&] { cameras = platform->QueryDeviceNum(0); })) return 1;
  std::printf("cameras: %d\n", cameras);
  if (cameras < 1) return 1;
  std::shared_ptr<nox::CaptureDeviceBase> device;
  if (!Check("GetDevice", [&] { device = platform->GetDevice(0, 0); })) return 1;
  std::u16string name;
  if (!Check("GetName", [&] { name = device->Name(); })) return 1;
  std::printf("name: %s\n", platform::Utf16ToUtf8(name).c_str());
  _DeviceBaseInfo info{};
  if (!Check("GetDeviceInfo", [&] { info = device->GetDeviceInfo(); })) return 1;
  std::printf("device: serial %s, model 0x%X, firmware %d.%d.%d.%d, stream types %d\n",
              platform::Utf16ToUtf8(info.serial).c_str(), static_cast<unsigned>(info.deviceModel),
              info.firmware[0], info.firmware[1], info.firmware[2], info.firmware[3],
              info.streamTypes);
  std::vector<nox::ProfileInfo> profiles;
  if (!Check("GetDataEnum", [&] { profiles = device->Profiles(false, nox::kClientPrioritySdk); })) {
    return 1;
  }
  // These point into profiles, so the vector must not change while they are in use. The first
  // profile of each kind is kept, in the order the service lists them.
  const nox::ProfileInfo* colour = nullptr;
  const nox::ProfileInfo* depth = nullptr;
  for (const nox::ProfileInfo& profile : profiles) {
    std::printf("profile: stream %u %ux%u at %u fps, %s\n",
                static_cast<unsigned>(profile.streamType), static_cast<unsigned>(profile.width),
                static_cast<unsigned>(profile.height), static_cast<unsigned>(profile.fps),
                FormatName(profile.format));
    if (profile.streamType == QVRCapture::STREAM_TYPE_COLOR && !colour) colour = &profile;
    if (profile.streamType == QVRCapture::STREAM_TYPE_DEPTH && !depth) depth = &profile;
  }
  if (!colour || !depth) {
    std::fprintf(stderr, "nox_probe: no colour or no depth profile among %zu\n", profiles.size());
    return 1;
  }
  float brightness = 0;
  if (!Check("QueryProperty", [&] { brightness = device->QueryProperty(kBrightness); })) return 1;
  std::printf("brightness: %g\n", brightness);
  const float wanted = brightness + 1;
  float now = 0;
  if (!Check("SetProperty", [&] { device->SetProperty(kBrightness, wanted); }) ||
      !Check("QueryProperty", [&] { now = device->QueryProperty(kBrightness); })) {
    return 1;
  }
  std::printf("brightness set to %g, reads %g\n", wanted, now);
  // Puts the first reading back, so that the probe leaves the brightness as it found it. A failure
  // here is printed but does not change the exit status.
  Check("SetProperty", [&] { device->SetProperty(kBrightness, brightness); });

  // Declared before the subscription, whose callback refers to it: on an early return, locals go
  // in reverse order and the subscription is released first. The two Frames objects stand before
  // their streams for the same reason.
  Picture picture;
  std::shared_ptr<nox::CaptureDeviceBase::IClientStreamingUpdatesSubscription> subscription;
  if (!Check("SubscribeClientStreamingUpdate", [&] {
        subscription = device->SubscribeClientStreamingUpdate(
            [&picture](nox::ClientsNotification::DeviceStreamingInfo update) {
              picture.OnUpdate(update);
            });
      })) {
    return 1;
  }
  Frames frames;
  const auto framesHandler = frames.Handler();
  std::shared_ptr<nox::ActiveStreamClientBase> stream;
  if (!Check("AddClient (colour and depth)", [&] {
        stream = device->AddClient(
            Request(1, nox::AdaptivenessType::Normal, {*colour, *depth}, framesHandler));
      })) {
    return 1;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(ms / 2));
  Frames second;
  const auto secondHandler = second.Handler();
  std::shared_ptr<nox::ActiveStreamClientBase> secondStream;
  if (!Check("AddClient (second client, colour)", [&] {
        secondStream = device->AddClient(
            Request(2, nox::AdaptivenessType::Adaptive, {*colour}, secondHandler));
      })) {
    return 1;
  }
  // Waits for the remainder rather than ms / 2 again, so an odd time is kept whole: 1001 ms
  // becomes 500 and then 501.
  std::this_thread::sleep_for(std::chrono::milliseconds(ms - ms / 2));
  // Must be read before the shutdowns below, since later updates would no longer count both colour
  // clients.
  const int seenBoth = picture.ColourClients();
  Check("Shutdown (second client)", [&] { secondStream->Shutdown(); });
  Check("Shutdown", [&] { stream->Shutdown(); });
  std::printf("client 1: %d colour and %d depth frames found in %s; %d not found\n",
              frames.Found(1), frames.Found(2), frames.Sections().c_str(), frames.Outside());
  std::printf("client 2: %d colour frames; %d not found\n", second.Found(1), second.Outside());
  std::printf("colour clients seen while both streamed: %d\n", seenBoth);
  subscription.reset();
  secondStream.reset();
  stream.reset();
  device.reset();
  // Success needs colour and depth found for client 1 with nothing outside the section, colour
  // found for client 2, and exactly two colour clients in the picture.
  const bool ok = frames.Found(1) > 0 && frames.Found(2) > 0 && frames.Outside() == 0 &&
                  second.Found(1) > 0 && seenBoth == 2;
  return ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  int ms = 1000;
  std::string server;
  std::string ps;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--help") {
      std::fputs(kUsage, stdout);
      return 0;
    }
    // An option given last, without its value, fails this test and falls through to the usage text
    // and exit code 2.
    if ((arg == "--ms" || arg == "--server" || arg == "--ps") && i + 1 < argc) {
      const std::string value = argv[++i];
      if (arg == "--ms") {
        char* end = nullptr;
        const long n = std::strtol(value.c_str(), &end, 10);
        // Rejects trailing characters, as in 1000x. An empty value parses as 0 and fails the lower
        // bound, and a number too large for long is clamped and fails the upper one.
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
  // An application uses the registration the installer made: reading it needs no write.
  if (!ps.empty() && !RegisterProxyStubs(ps)) {
    std::fprintf(stderr, "nox_probe: cannot register the proxy/stub library %s\n", ps.c_str());
    return 1;
  }
  CLSID factory{};
  // Asks whether the interface has a registered proxy before any server is contacted, so a missing
  // registration is reported with its remedy instead of as a failed call in Run. It follows the
  // --ps step, which may have just made that registration.
  if (FAILED(CoGetPSClsid(IID_IJv3dCamera, &factory))) {
    std::fprintf(stderr,
                 "nox_probe: the proxy/stub library is not registered (regsvr %s, or --ps)\n",
                 DefaultProxyStubs(argv[0]).c_str());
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
