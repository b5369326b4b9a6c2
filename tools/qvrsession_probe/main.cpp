// qvrsession_probe: creates a session as the frame provider does and prints what it found: the
// session's version, its folders, every implementation in list order (the built-in services
// included, marked), the modules it knows and the hidden-camera list.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/qvr_capture.h"
#include "core/qvr_ids.h"
#include "core/qvr_image.h"
#include "core/qvr_image_pool.h"
#include "core/qvr_scheduler.h"
#include "core/qvr_status.h"
#include "core/session/session.h"
#include "platform/win32/paths.h"
#include "platform/win32/strings.h"

namespace {

std::string Text(const char16_t* text, size_t units) {
  return platform::Utf16ToUtf8(std::u16string(text, qvrsession::BoundedLength(text, units)));
}

// A folder of the session as it lies on this system: "C:\..." under the system root, a Linux
// path as it is.
std::string HostPath(const char16_t* folder) { return platform::TranslatePath(Text(folder, 1024)); }

std::string FourCc(uint32_t id) {
  std::string out;
  for (int i = 0; i < 4; ++i) {
    const char c = static_cast<char>((id >> (8 * i)) & 0xFF);
    out += (c >= 0x20 && c < 0x7F) ? c : '.';
  }
  return out;
}

void Usage(FILE* out) {
  std::fputs(
      "usage: qvrsession_probe [--flags N] [--load MODULE]... [--read N] [--images N]\n"
      "Creates an SDK session in the current system root (TESSAVIEW_ROOT) and prints its\n"
      "version, folders, implementations, modules and hidden-camera list.\n"
      "  --flags N      creation flags (bit 0: scan the developer tree)\n"
      "  --load MODULE  load a module library (\"X.dll\" is libX.so) before listing\n"
      "  --read N       read N samples from the first 'ZNJV' capture's first device\n"
      "  --images N     import a 640x480 test frame as YUY2, read it in each format (with the\n"
      "                 time taken), then run an image pool over N frames\n"
      "  --help         this text\n",
      out);
}

// Each wait on a sync point ends after this long: a module that never signals is reported.
constexpr int kSyncTimeoutMs = 5000;

const char* StreamName(int32_t stream) {
  switch (stream) {
    case QVRCapture::STREAM_TYPE_COLOR:
      return "color";
    case QVRCapture::STREAM_TYPE_DEPTH:
      return "depth";
    case QVRCapture::STREAM_TYPE_IR:
      return "ir";
    case QVRCapture::STREAM_TYPE_LEFT:
      return "left";
    case QVRCapture::STREAM_TYPE_RIGHT:
      return "right";
    default:
      return "other";
  }
}

// The provider's choice: the first 'ZNJV' capture of group 4, subgroup 2 above version 1.2, in
// list order. Gives null (and says why) when there is none or it cannot be created.
QVRCapture* CreateCapture(QVRSession* session) {
  QVRSession::ImplDesc templ{};
  templ.group = 4;
  templ.subgroup = 2;
  templ.iuid = kZantoImplementationId;
  templ.cuids[0] = static_cast<uint32_t>(QVRCapture::CUID);
  for (int idx = 0;; ++idx) {
    QVRSession::ImplDesc desc{};
    if (session->QueryImpl(&templ, idx, &desc) < 0) break;
    if (desc.version.major < 1 || (desc.version.major == 1 && desc.version.minor <= 2)) continue;
    void* instance = nullptr;
    const qvrStatus created = session->CreateImpl(&desc, 0, QVRCapture::CUID, &instance);
    if (created < 0 || !instance) {
      std::printf("read: creating %s failed: %s\n", Text(desc.friendlyName, 256).c_str(),
                  QVRStatusText(created));
      return nullptr;
    }
    std::printf("read: capture %s v%d.%d\n", Text(desc.friendlyName, 256).c_str(),
                desc.version.major, desc.version.minor);
    return static_cast<QVRCapture*>(instance);
  }
  std::printf("read: no 'ZNJV' capture\n");
  return nullptr;
}

// Reads `count` samples of every stream of the first device, waiting on each read's sync point,
// and prints each image's stream, size and time stamp. 0 when all reads completed.
int ReadSamples(QVRSession* session, int count) {
  QVRCapture* capture = CreateCapture(session);
  if (!capture) return 0;
  int result = 0;
  QVRCapture::Device* device = capture->QueryDeviceNum() > 0 ? capture->CreateDevice(0) : nullptr;
  if (!device) {
    std::printf("read: no device\n");
    result = 1;
  }
  // Outside the loop: after a failed wait the sample stays valid until the device is gone.
  QVRCapture::Sample sample{};
  for (int n = 0; device && n < count; ++n) {
    sample = {};
    QVRSyncPoint* sp = nullptr;
    qvrStatus sts = device->ReadStreamsAsync(QVRCapture::STREAM_TYPE_ANY, &sample, &sp);
    if (sts >= 0 && !sp) sts = QVR_STATUS_HANDLE_INVALID;
    const bool readFailed = sts < 0;
    if (!readFailed) sts = sp->Synchronize(kSyncTimeoutMs);
    if (sp) sp->Release();
    if (sts < 0) {
      std::printf("sample %d: %s\n", n, QVRStatusText(sts));
      result = 1;
      // After a failed wait the module may still write into the sample's images: leave them
      // to the process's end.
      if (!readFailed) break;
    }
    for (QVRImage* image : sample.images) {
      if (!image) continue;
      if (sts >= 0) {
        const QVRImage::ImageInfo info = image->QueryInfo();
        std::printf("sample %d: %s %dx%d time stamp %lld\n", n,
                    StreamName(image->QueryStreamType()), info.width, info.height,
                    static_cast<long long>(image->QueryTimeStamp()));
      }
      image->Release();
    }
    if (sts < 0) break;
  }
  if (device) device->Release();
  capture->Release();
  return result;
}

// A 640 x 480 YUY2 test frame: eight vertical colour bars over a luma ramp.
std::vector<uint8_t> TestFrame(int w, int h) {
  static const uint8_t kBars[8][3] = {{235, 128, 128}, {210, 16, 146},  {170, 166, 16},
                                      {145, 54, 34},   {106, 202, 222}, {81, 90, 240},
                                      {41, 240, 110},  {16, 128, 128}};
  std::vector<uint8_t> frame(static_cast<size_t>(w) * h * 2);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; x += 2) {
      const uint8_t* bar = kBars[x * 8 / w];
      uint8_t* p = &frame[(static_cast<size_t>(y) * w + x) * 2];
      const uint8_t luma = static_cast<uint8_t>(bar[0] - (bar[0] - 16) * y / (2 * h));
      p[0] = luma;
      p[1] = bar[1];
      p[2] = luma;
      p[3] = bar[2];
    }
  }
  return frame;
}

// Imports the test frame (wrapped, no copy), reads it in every format with the time each first
// read took and its first pixel, then takes `frames` images from a pool. 0 when all worked.
int ProbeImages(QVRSession* session, int frames) {
  constexpr int kW = 640, kH = 480;
  std::vector<uint8_t> frame = TestFrame(kW, kH);
  QVRImage::ImageInfo info{kW, kH, QVRImage::PIXEL_FORMAT_YUY2, 0};
  QVRImage::ImageData data{};
  data.format = QVRImage::PIXEL_FORMAT_YUY2;
  data.pitches[0] = kW * 2;
  data.planes[0] = frame.data();
  QVRImage* image = session->CreateImage(&info, &data);
  if (!image) {
    std::printf("images: the session made no image\n");
    return 1;
  }
  std::printf("images: imported %dx%d YUY2\n", kW, kH);
  int result = 0;
  const struct {
    QVRImage::PixelFormat format;
    const char* name;
  } formats[] = {{QVRImage::PIXEL_FORMAT_YUY2, "YUY2"},
                 {QVRImage::PIXEL_FORMAT_NV12, "NV12"},
                 {QVRImage::PIXEL_FORMAT_RGB32, "RGB32"},
                 {QVRImage::PIXEL_FORMAT_RGB24, "RGB24"},
                 {QVRImage::PIXEL_FORMAT_Y8, "Y8"}};
  for (const auto& f : formats) {
    QVRImage::ImageData read{};
    const auto start = std::chrono::steady_clock::now();
    const qvrStatus status = image->AcquireAccess(QVRImage::ACCESS_READ, f.format, 0, &read);
    const double us =
        std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
    if (status < 0) {
      std::printf("  read %-6s %s\n", f.name, QVRStatusText(status));
      result = 1;
      continue;
    }
    std::printf("  read %-6s %8.1f us, pitch %d, first bytes %u %u %u\n", f.name, us,
                read.pitches[0], read.planes[0][0], read.planes[0][1], read.planes[0][2]);
    image->ReleaseAccess(&read);
  }
  image->Release();

  void* made = nullptr;
  if (session->CreateImpl(nullptr, 0, QVRImagePool::CUID, &made) < 0 || !made) {
    std::printf("pool: the session made no pool\n");
    return 1;
  }
  auto* pool = static_cast<QVRImagePool*>(made);
  std::vector<QVRImage*> seen;
  QVRImage* held[2] = {};  // a consumer one frame behind keeps the last frame
  for (int n = 0; n < frames; ++n) {
    QVRImage* next = pool->CreateImage(&info, 3);
    if (!next) {
      std::printf("pool: frame %d got no image\n", n);
      result = 1;
      break;
    }
    bool known = false;
    for (QVRImage* s : seen) known = known || s == next;
    if (!known) seen.push_back(next);
    QVRImage::ImageData w{};
    if (next->AcquireAccess(QVRImage::ACCESS_WRITE, QVRImage::PIXEL_FORMAT_YUY2, 0, &w) >= 0) {
      for (int y = 0; y < kH; ++y) {
        std::memcpy(w.planes[0] + static_cast<size_t>(y) * w.pitches[0],
                    &frame[static_cast<size_t>(y) * kW * 2], kW * 2);
      }
      next->ReleaseAccess(&w);
    }
    if (held[0]) held[0]->Release();
    held[0] = held[1];
    held[1] = next;
  }
  for (QVRImage* h : held) {
    if (h) h->Release();
  }
  std::printf("pool: %d frames, pool size %d, free %d, images allocated %zu\n", frames,
              pool->QueryPoolSize(), pool->QueryFreeCount(), seen.size());
  pool->Release();
  return result;
}

}  // namespace

int main(int argc, char** argv) {
  int32_t flags = 0;
  std::vector<std::string> loads;
  int reads = -1;
  int images = -1;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      Usage(stdout);
      return 0;
    }
    if (arg == "--flags" && i + 1 < argc) {
      flags = static_cast<int32_t>(std::strtol(argv[++i], nullptr, 0));
    } else if (arg == "--load" && i + 1 < argc) {
      loads.emplace_back(argv[++i]);
    } else if (arg == "--read" && i + 1 < argc) {
      char* end = nullptr;
      const long n = std::strtol(argv[++i], &end, 10);
      if (*argv[i] == 0 || *end != 0 || n < 0 || n > 1000000) {
        std::fprintf(stderr, "qvrsession_probe: bad sample count %s\n", argv[i]);
        return 2;
      }
      reads = static_cast<int>(n);
    } else if (arg == "--images" && i + 1 < argc) {
      char* end = nullptr;
      const long n = std::strtol(argv[++i], &end, 10);
      if (*argv[i] == 0 || *end != 0 || n < 0 || n > 1000000) {
        std::fprintf(stderr, "qvrsession_probe: bad frame count %s\n", argv[i]);
        return 2;
      }
      images = static_cast<int>(n);
    } else {
      std::fprintf(stderr, "qvrsession_probe: unknown argument %s\n", arg.c_str());
      Usage(stderr);
      return 2;
    }
  }
  QVRSession* session = nullptr;
  const qvrStatus created = QVRSession_CreateExt(0, 0, 0, 0, flags, 0, &session);
  if (created < 0 || !session) {
    std::fprintf(stderr, "qvrsession_probe: no session: %s\n", QVRStatusText(created));
    return 1;
  }
  auto* impl = qvrsession::Internals(session);
  if (!impl) {
    std::fprintf(stderr, "qvrsession_probe: the session is not this library's\n");
    session->Release();
    return 1;
  }
  int status = 0;
  for (const auto& module : loads) {
    const qvrStatus loaded = session->LoadImplFromFile(platform::Utf8ToUtf16(module).c_str());
    std::printf("load %s: %s\n", module.c_str(), QVRStatusText(loaded));
    if (loaded < 0) status = 1;
  }
  const QVRSession::ImplVersion version = session->QueryVersion();
  std::printf("version %d.%d\n", version.major, version.minor);
  auto* paths = reinterpret_cast<SDKPaths*>(session->QueryInstance(SDKPaths::CUID));
  // The session keeps its folders as the Windows paths the SDK hands out; a reader here wants the
  // folder on this system, where the platform keeps them.
  std::printf("module folder: %s\n", HostPath(paths->QueryModuleFolder()).c_str());
  std::printf("data folder: %s\n", HostPath(paths->QueryDataFolder()).c_str());
  std::printf("user folder: %s\n", HostPath(paths->QueryUserFolder()).c_str());
  std::printf("implementations:\n");
  for (const auto& d : impl->ListSnapshot(false)) {
    std::printf("  %s%-24s iuid '%s' v%d.%d merit %d group 0x%08X subgroup 0x%08X cuid 0x%08X\n",
                d.group == 0x80000000u ? "[core] " : "", Text(d.friendlyName, 256).c_str(),
                FourCc(d.iuid).c_str(), d.version.major, d.version.minor, d.merit, d.group,
                d.subgroup, d.cuids[0]);
  }
  std::printf("modules:\n");
  for (const auto& [path, loaded] : impl->ModuleSnapshot()) {
    std::printf("  %s%s\n", platform::TranslatePath(path).c_str(), loaded ? "" : " (not loaded)");
  }
  auto* md = reinterpret_cast<QVRMetadata*>(session->QueryInstance(QVRMetadata::CUID));
  const int size = md->QueryBufferSize(QVR_METADATA_HIDDEN_CAMERAS);
  if (size > 0) {
    std::vector<char16_t> text(static_cast<size_t>(size) / 2 + 1, 0);
    md->QueryBuffer(QVR_METADATA_HIDDEN_CAMERAS, reinterpret_cast<unsigned char*>(text.data()),
                    size);
    std::string shown = platform::Utf16ToUtf8(text.data());
    for (char& c : shown) {
      if (c == '\x01') c = '|';
    }
    std::printf("hidden cameras: %s\n", shown.c_str());
  } else {
    std::printf("hidden cameras: none\n");
  }
  if (reads >= 0 && ReadSamples(session, reads) != 0) status = 1;
  if (images >= 0 && ProbeImages(session, images) != 0) status = 1;
  session->Release();
  return status;
}
