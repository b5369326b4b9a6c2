// nox_pipeline_probe: the camera service's stream pipeline over the camera binding on the
// generation-1.0 camera camsim serves. Three in-process clients with their own profile sets
// (colour; depth with infrared; the synchronised set) share the camera for a while, each with
// its frames, frame numbers and drops; the colour and the synchronised clients leave and the
// pins rebuild; then SDK clients fill the five places and a sixth is refused with its text.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/com/oleauto.h"
#include "service/common/active_stream_client_base.h"
#include "service/common/exceptions.h"
#include "service/common/image_wrapper.h"
#include "service/libnox/stream_pin_manager.h"
#include "service/libnox/stream_type.h"
#include "service/libnox_camera_zanto/camera_factory.h"

namespace {

constexpr const char* kUsage =
    "usage: nox_pipeline_probe [--help] [--ms N]\n"
    "Runs the camera service's stream pipeline over the camera binding on the generation-1.0\n"
    "camera camsim serves: three in-process SDK clients (colour; depth with infrared; the\n"
    "synchronised set) share the camera for N ms (default 1000, 100 to 10000), each shown with\n"
    "its frames, frame numbers and drops per stream; the colour and the synchronised clients\n"
    "leave and the pins are shown rebuilding; SDK clients fill the five places and a sixth is\n"
    "refused with its text.\n"
    "The system root is TESSAVIEW_ROOT (default /var/lib/tessaview).\n"
    "Exit status: 0 done, 1 failed (no camera, or a step failed), 2 bad arguments.\n";

constexpr auto kRebuildWait = std::chrono::seconds(5);  // bound on the pins' rebuilding

// The plane records of a frame's metadata, or nothing when it is not laid out as expected.
std::vector<nox::ImageInfo> PlanesOf(const VARIANT& planes) {
  std::vector<nox::ImageInfo> out;
  if (planes.vt != (VT_ARRAY | VT_VARIANT) || !planes.parray) return out;
  LONG lower = -1, upper = -1;
  SafeArrayGetLBound(planes.parray, 1, &lower);
  SafeArrayGetUBound(planes.parray, 1, &upper);
  if (lower != 0) return out;
  for (LONG i = 0; i <= upper; ++i) {
    VARIANT item;
    VariantInit(&item);
    if (FAILED(SafeArrayGetElement(planes.parray, &i, &item))) return {};
    LONG lo = -1, hi = -1;
    if (item.vt == (VT_ARRAY | VT_UI1) && item.parray) {
      SafeArrayGetLBound(item.parray, 1, &lo);
      SafeArrayGetUBound(item.parray, 1, &hi);
    }
    if (lo == 0 && hi == static_cast<LONG>(sizeof(nox::ImageInfo)) - 1) {
      void* data = nullptr;
      SafeArrayAccessData(item.parray, &data);
      nox::ImageInfo info;
      std::memcpy(&info, data, sizeof info);
      SafeArrayUnaccessData(item.parray);
      out.push_back(info);
    }
    VariantClear(&item);
  }
  return out;
}

// One in-process client: what it was sent, per stream type its frames' stamps, and its
// messages.
class Client {
 public:
  Client(std::string name, nox::ProfileSet set, uint64_t id,
         nox::AdaptivenessType adaptiveness = nox::AdaptivenessType::Normal)
      : name_(std::move(name)), handler_(std::make_shared<nox::StreamClientHandler>()) {
    handler_->flagCallback = [this](_Jv3dBufferFlag flag) {
      std::lock_guard<std::mutex> lock(mutex_);
      messages_.push_back(flag);
    };
    handler_->bufferCallback = [this](IJv3dBuffer*, _JvSampleMetaData* meta) {
      if (!meta) return;
      const std::vector<nox::ImageInfo> planes = PlanesOf(meta->planes);
      std::lock_guard<std::mutex> lock(mutex_);
      for (const nox::ImageInfo& p : planes) stamps_[p.streamType].push_back(p.timeStamp);
    };
    for (const nox::ProfileInfo& p : set.profiles) fps_[p.streamType] = p.fps;
    parameters.adaptiveness = adaptiveness;
    parameters.priority = nox::kClientPrioritySdk;
    parameters.handler = handler_;
    parameters.clientId = id;
    parameters.profileSet = std::move(set);
  }

  void Clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    stamps_.clear();
  }

  // Frame numbers follow from the stamps and the profile's rate; a gap is a drop. False when a
  // stream of the client sent nothing.
  bool Report() {
    std::lock_guard<std::mutex> lock(mutex_);
    bool good = true;
    for (const auto& [type, fps] : fps_) {
      const std::vector<int64_t>& stamps = stamps_[type];
      const std::string stream = nox::StreamTypeToString(type);
      if (stamps.empty()) {
        std::printf("  %s %s: no frames\n", name_.c_str(), stream.c_str());
        good = false;
        continue;
      }
      // A frame's number counts the camera's frame periods (the median spacing) since the
      // first; a number skipped is a drop.
      std::vector<int64_t> gaps;
      for (size_t i = 1; i < stamps.size(); ++i) gaps.push_back(stamps[i] - stamps[i - 1]);
      std::sort(gaps.begin(), gaps.end());
      const double period = gaps.empty() || gaps[gaps.size() / 2] <= 0
                                ? 1e7 / fps
                                : static_cast<double>(gaps[gaps.size() / 2]);
      const long long last =
          std::llround(static_cast<double>(stamps.back() - stamps.front()) / period);
      const long long drops = last + 1 - static_cast<long long>(stamps.size());
      std::printf("  %s %s: %zu frames, numbers 0..%lld, %lld dropped\n", name_.c_str(),
                  stream.c_str(), stamps.size(), last, drops < 0 ? 0 : drops);
    }
    std::string flags;
    for (_Jv3dBufferFlag f : messages_) flags += (flags.empty() ? "" : ",") + std::to_string(f);
    if (!flags.empty()) std::printf("  %s messages: %s\n", name_.c_str(), flags.c_str());
    return good;
  }

  const std::string& Name() const { return name_; }

  nox::StreamStartParameters parameters;

 private:
  std::string name_;
  std::shared_ptr<nox::StreamClientHandler> handler_;
  std::mutex mutex_;
  std::map<int, int> fps_;
  std::map<int, std::vector<int64_t>> stamps_;
  std::vector<_Jv3dBufferFlag> messages_;

 public:
  // Last, so that it ends first: the handler outlives the stream's shutdown.
  std::shared_ptr<nox::ActiveStreamClientBase> stream;
};

std::string Pins(nox::StreamPinManagerBase& manager) {
  std::string out;
  for (const auto& [key, set] : manager.PinProfiles()) {
    out += (out.empty() ? "" : "; ") + std::string("pin ") + std::to_string(key) + " (" +
           nox::StreamTypeToString(key) + "): " + std::to_string(set.profiles.size()) +
           " profile(s)" + (set.synced ? ", synchronised" : "");
  }
  return out.empty() ? "none" : out;
}

std::vector<int> PinKeys(nox::StreamPinManagerBase& manager) {
  std::vector<int> keys;
  for (const auto& entry : manager.PinProfiles()) keys.push_back(entry.first);
  return keys;
}

bool Admit(nox::StreamPinManagerBase& manager, Client& client) {
  try {
    client.stream = manager.AddClient(client.parameters);
    std::printf("%s admitted; pins: %s\n", client.Name().c_str(), Pins(manager).c_str());
    return true;
  } catch (const std::exception& e) {
    std::printf("%s refused: %s\n", client.Name().c_str(), e.what());
    return false;
  }
}

}  // namespace

int main(int argc, char** argv) {
  long ms = 1000;
  // Lines keep their order with the pipeline's log lines on the other stream.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
      std::fputs(kUsage, stdout);
      return 0;
    }
    if (std::strcmp(argv[i], "--ms") == 0 && i + 1 < argc) {
      char* end = nullptr;
      const long n = std::strtol(argv[++i], &end, 10);
      if (end && *end == 0 && n >= 100 && n <= 10000) {
        ms = n;
        continue;
      }
      std::fprintf(stderr, "nox_pipeline_probe: --ms takes 100 to 10000 (see --help)\n");
      return 2;
    }
    std::fprintf(stderr, "nox_pipeline_probe: unexpected argument \"%s\" (see --help)\n", argv[i]);
    return 2;
  }

  zanto::Camera factory;
  std::shared_ptr<nox::IHardwareWrapper> hardware = factory.AllCamerasExist();
  if (!hardware) {
    std::printf("AllCamerasExist: not all of the camera's device nodes are present\n");
    return 1;
  }
  bool good = true;
  try {
    std::shared_ptr<nox::ICameraWrapper> camera = factory.CreateCameraWrapper();
    camera->Reinitialize(hardware);
    std::unique_ptr<nox::StreamPinManagerBase> manager = factory.CreateStreamPinManager(camera);

    using PI = nox::ProfileInfo;
    // The camera offers its VGA colour at its maximum rate, 60.
    const PI colour(QVRImage::PIXEL_FORMAT_YUY2, QVRCapture::STREAM_TYPE_COLOR, 60, 640, 480);
    const PI depth(QVRImage::PIXEL_FORMAT_DEPTH, QVRCapture::STREAM_TYPE_DEPTH, 30, 640, 480);
    const PI ir(QVRImage::PIXEL_FORMAT_Y8, QVRCapture::STREAM_TYPE_IR, 30, 640, 480);
    const PI colour30(QVRImage::PIXEL_FORMAT_YUY2, QVRCapture::STREAM_TYPE_COLOR, 30, 640, 480);
    Client a("client A (colour)", {{colour30}, false, 1}, 1);
    Client b("client B (depth, infrared)", {{depth, ir}, false, 6}, 2);
    Client c("client C (synchronised)", {{colour30, depth, ir}, true, 7}, 3);
    // The synchronised pin serves A and B as well.
    good = Admit(*manager, c) && good;
    good = Admit(*manager, a) && good;
    good = Admit(*manager, b) && good;

    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    std::printf("after %ld ms, all three streaming:\n", ms);
    for (Client* client : {&a, &b, &c}) good = client->Report() && good;

    // The camera streams colour alone at 60 only: A goes first, so that the synchronised pin,
    // once C leaves too, rebuilds as B's depth with infrared.
    if (a.stream) a.stream->Shutdown();
    std::printf("%s left; pins: %s\n", a.Name().c_str(), Pins(*manager).c_str());
    if (c.stream) c.stream->Shutdown();
    std::printf("%s left; pins: %s\n", c.Name().c_str(), Pins(*manager).c_str());
    const auto until = std::chrono::steady_clock::now() + kRebuildWait;
    while (PinKeys(*manager) != std::vector<int>{6} && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (PinKeys(*manager) != std::vector<int>{6}) {
      std::printf("pins did not rebuild as depth with infrared\n");
      good = false;
    }
    b.Clear();
    std::this_thread::sleep_for(std::chrono::milliseconds(ms / 2));
    std::printf("after %ld ms on the rebuilt pin:\n", ms / 2);
    good = b.Report() && good;

    // B holds one of the five SDK places; four colour clients take the rest.
    std::vector<std::unique_ptr<Client>> more;
    for (uint64_t id = 4; id <= 7; ++id) {
      more.push_back(
          std::make_unique<Client>("client " + std::string(1, 'A' + id - 1) + " (colour)",
                                   nox::ProfileSet{{colour}, false, 1}, id));
      good = Admit(*manager, *more.back()) && good;
    }
    Client sixth("sixth SDK client (colour)", {{colour}, false, 1}, 8);
    if (Admit(*manager, sixth)) good = false;  // must be refused

    more.clear();
    b.stream.reset();
    manager.reset();
  } catch (const std::exception& e) {
    std::printf("pipeline: %s\n", e.what());
    return 1;
  }
  std::printf("%s\n", good ? "done" : "done, with failures");
  return good ? 0 : 1;
}
