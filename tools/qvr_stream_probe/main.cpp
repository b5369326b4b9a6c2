// A small SDK application: opens the camera through the SDK core and the camera module, reads the
// chosen streams for a while and prints, per stream, the frames read, the frames dropped (by the
// time stamps against the profile's frame rate) and the spacing of the stamps; with --png it
// writes one picture per stream and, reading colour and depth, the last depth frame on the colour
// pixels through the device's projection. A failing read, or a projection that cannot align the
// frames, ends it with a failure.
#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "core/qvr_capture.h"
#include "core/qvr_image.h"
#include "core/qvr_projection.h"
#include "core/qvr_ids.h"
#include "core/qvr_scheduler.h"
#include "core/qvr_session.h"
#include "idl/JvServiceQvr.h"
#include "platform/com/objbase.h"
#include "platform/win32/strings.h"
#include "tools/png/png_writer.h"

namespace {

constexpr char kUsage[] =
    "usage: qvr_stream_probe [--help] [--ms N] [--streams MASK] [--png DIR] [--module PATH]\n"
    "                        [--ps PATH]\n"
    "Reads the camera's streams through the SDK for N ms (default 3000, 100 to 600000) and\n"
    "prints per stream the frames, the drops and the spacing of the time stamps.\n"
    "--streams MASK: 1 colour, 2 depth, 4 infrared, or their sum (default 7).\n"
    "--png DIR: one picture per stream, DIR/<stream>.png, from the last frame; with colour\n"
    "  and depth also DIR/sdk_app_depth_on_colour.png, that depth frame on the colour pixels\n"
    "  through the camera module's projection (grey, scaled to its largest sample).\n"
    "--module PATH: the camera module (default: ../lib/libqvrcamera_nox_m410.so beside this).\n"
    "--ps PATH: registers the proxy/stub library PATH first; without it the registration the\n"
    "installer made is used (regsvr ../lib/TessaviewNoxPS.so), and its absence is a failure.\n";

// readlink adds no terminator, so the string is built from the returned length. For
// /opt/app/bin/probe and ../lib/x.so the result is /opt/app/bin/../lib/x.so; when the link cannot
// be read, the path starts at the working directory.
std::string BesideSelf(const std::string& relative) {
  char self[4096];
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  std::string dir = n > 0 ? std::string(self, static_cast<size_t>(n)) : std::string(".");
  return dir.substr(0, dir.find_last_of('/')) + "/" + relative;
}

bool RegisterProxyStubs(const std::string& path) {
  void* module = dlopen(path.c_str(), RTLD_NOW);
  auto entry =
      module ? reinterpret_cast<HRESULT (*)()>(dlsym(module, "DllRegisterServer")) : nullptr;
  return entry && SUCCEEDED(entry());
}

const char* StreamName(int bit) {
  switch (bit) {
    case 1:
      return "colour";
    case 2:
      return "depth";
    default:
      return "infrared";
  }
}

// Running figures of one stream. `last` is -1 until a first stamp arrives, and a `period` of 0
// means that the rate is unknown and drops are not counted.
struct StreamStats {
  int frames = 0;
  int drops = 0;
  int64_t last = -1;
  std::vector<int64_t> spacings;  // 100 ns units
  double period = 0;              // from the profile's frame rate
};

// The picture of one image as 8-bit grey or RGB.
bool WritePicture(QVRImage* image, const std::string& path) {
  const QVRImage::ImageInfo info = image->QueryInfo();
  const bool colour = image->QueryStreamType() == QVRCapture::STREAM_TYPE_COLOR;
  const bool depth = image->QueryStreamType() == QVRCapture::STREAM_TYPE_DEPTH;
  const QVRImage::PixelFormat format = colour  ? QVRImage::PIXEL_FORMAT_RGB24
                                       : depth ? QVRImage::PIXEL_FORMAT_DEPTH
                                               : QVRImage::PIXEL_FORMAT_Y8;
  QVRImage::ImageData data{};
  // Access is asked for in the format the picture needs, whatever the stream's own is, and is
  // given back once the pixels are copied.
  if (image->AcquireAccess(QVRImage::ACCESS_READ, format, 0, &data) < 0) return false;
  const int channels = colour ? 3 : 1;
  std::vector<uint8_t> pixels(static_cast<size_t>(info.width) * info.height * channels);
  // Depth is stretched over the frame's own range, so near and far both show.
  uint16_t farthest = 1;
  // The loop condition holds `depth`, so other streams skip this pass. `farthest` starts at 1,
  // which keeps the division below defined for a frame of zeros.
  for (int y = 0; depth && y < info.height; ++y) {
    const uint8_t* row = data.planes[0] + static_cast<ptrdiff_t>(y) * data.pitches[0];
    for (int x = 0; x < info.width; ++x) {
      uint16_t v;
      std::memcpy(&v, row + 2 * x, 2);
      farthest = std::max(farthest, v);
    }
  }
  for (int y = 0; y < info.height; ++y) {
    // Rows are found by the pitch, which may differ from the packed width, so the copy goes row by
    // row.
    const uint8_t* row = data.planes[0] + static_cast<ptrdiff_t>(y) * data.pitches[0];
    uint8_t* out = &pixels[static_cast<size_t>(y) * info.width * channels];
    if (depth) {
      for (int x = 0; x < info.width; ++x) {
        uint16_t v;
        std::memcpy(&v, row + 2 * x, 2);
        // The product is taken in int, where 65535 * 255 fits. With a farthest sample of 4000, a
        // sample of 1000 gives 255000 / 4000 = 63.
        out[x] = static_cast<uint8_t>(v * 255 / farthest);
      }
    } else {
      std::memcpy(out, row, static_cast<size_t>(info.width) * channels);
    }
  }
  image->ReleaseAccess(&data);
  return zanto_probe::WritePng(path, info.width, info.height, channels, pixels);
}

// The depth frame on the colour pixels through the device's projection, pictured as the service's
// projection probe pictures its own: grey, each sample scaled to the image's largest. On failure
// `why` says what failed.
bool WriteDepthOnColour(QVRCapture::Device* device, QVRImage* depth, QVRImage* colour,
                        const std::string& path, std::string& why) {
  QVRProjection* projection = device->CreateProjection();
  if (!projection) {
    why = "the device made no projection";
    return false;
  }
  QVRImage* aligned = projection->CreateAlignedDepthImage(depth, colour);
  projection->Release();
  if (!aligned) {
    why = "the projection aligned no depth image";
    return false;
  }
  // In its own format (raw depth, as the camera's depth is): every code, none rounded away.
  const QVRImage::ImageInfo info = aligned->QueryInfo();
  QVRImage::ImageData data{};
  const qvrStatus status = aligned->AcquireAccess(QVRImage::ACCESS_READ, info.format, 0, &data);
  // `sample` below reads two bytes per pixel, so other formats are refused. Access may have been
  // granted by then and is given back; the number in `why` is then a non-negative status, not an
  // error code.
  if (status < 0 || (info.format != QVRImage::PIXEL_FORMAT_DEPTH &&
                     info.format != QVRImage::PIXEL_FORMAT_DEPTH_RAW)) {
    if (status >= 0) aligned->ReleaseAccess(&data);
    aligned->Release();
    why = "the aligned image cannot be read as 16-bit depth (" + std::to_string(status) + ")";
    return false;
  }
  // Reads straight from the acquired plane, so it is valid just until ReleaseAccess below. memcpy
  // avoids assuming that the row is aligned for 16-bit reads.
  auto sample = [&](int x, int y) {
    uint16_t v;
    std::memcpy(&v, data.planes[0] + static_cast<ptrdiff_t>(y) * data.pitches[0] + 2 * x, 2);
    return v;
  };
  uint16_t largest = 1;
  for (int y = 0; y < info.height; ++y) {
    for (int x = 0; x < info.width; ++x) largest = std::max(largest, sample(x, y));
  }
  std::vector<uint8_t> grey(static_cast<size_t>(info.width) * info.height);
  for (int y = 0; y < info.height; ++y) {
    for (int x = 0; x < info.width; ++x) {
      grey[static_cast<size_t>(y) * info.width + x] =
          static_cast<uint8_t>(sample(x, y) * 255u / largest);
    }
  }
  aligned->ReleaseAccess(&data);
  aligned->Release();
  if (!zanto_probe::WritePng(path, info.width, info.height, 1, grey)) {
    why = "the file cannot be written";
    return false;
  }
  return true;
}

// Streams from the first camera and returns the process's exit code. The session stays the
// caller's; the images, device and capture obtained here are released here, in that order.
int Run(QVRSession* session, int ms, int streams, const std::string& pngDir) {
  void* instance = nullptr;
  qvrStatus status = session->CreateImpl(nullptr, static_cast<int>(kZantoImplementationId),
                                         QVRCapture::CUID, &instance);
  if (status < 0 || !instance) {
    std::fprintf(stderr, "qvr_stream_probe: no capture interface: %d\n", status);
    return 1;
  }
  auto* capture = static_cast<QVRCapture*>(instance);
  const int cameras = capture->QueryDeviceNum();
  std::printf("cameras: %d\n", cameras);
  QVRCapture::Device* device = cameras > 0 ? capture->CreateDevice(0) : nullptr;
  int result = 1;
  if (!device) {
    std::fprintf(stderr, "qvr_stream_probe: no device\n");
  } else {
    // The mask goes to the SDK unconverted, so bits 1, 2 and 4 must match the StreamType values
    // for colour, depth and infrared.
    const auto scope = static_cast<QVRCapture::StreamType>(streams);
    QVRCapture::Device::StreamProfileSet set{};
    status = device->QueryStreamProfileSet(scope, 0, &set);
    if (status >= 0) status = device->SetStreamProfileSet(&set);
    if (status < 0) {
      std::fprintf(stderr, "qvr_stream_probe: cannot stream %d: %d\n", streams, status);
    } else {
      std::map<int, StreamStats> stats;
      // Bits 1, 2 and 4 map to slots 0, 1 and 2 of the profile and image arrays. Making the entry
      // here means that a chosen stream delivering nothing is still reported, with 0 frames.
      for (int bit = 1; bit <= 4; bit <<= 1) {
        if (!(streams & bit)) continue;
        const auto& profile = set.profiles[bit == 1 ? 0 : bit == 2 ? 1 : 2];
        // Time stamps count 100 ns units, 1e7 to the second: 30 fps gives a period of about
        // 333333.
        stats[bit].period = profile.frameRate.max > 0 ? 1e7 / profile.frameRate.max : 0;
        std::printf("%s: %dx%d at %g fps\n", StreamName(bit), profile.imageInfo.width,
                    profile.imageInfo.height, static_cast<double>(profile.frameRate.max));
      }
      QVRCapture::Sample last{};
      const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
      result = 0;
      while (std::chrono::steady_clock::now() < end) {
        QVRCapture::Sample sample{};
        QVRSyncPoint* sp = nullptr;
        // The images are used only after Synchronize succeeds. The sync point is released whatever
        // the outcome, as it may exist after a failure too.
        status = device->ReadStreamsAsync(scope, &sample, &sp);
        if (status >= 0) status = sp->Synchronize(5000);
        if (sp) sp->Release();
        if (status < 0) {
          std::printf("read failed: %d\n", status);
          // A failed read may have filled some slots, and this sample does not reach `last`. The
          // previous sample stays there for the figures and pictures below.
          for (QVRImage* image : sample.images) {
            if (image) image->Release();
          }
          result = 1;
          break;
        }
        for (int bit = 1; bit <= 4; bit <<= 1) {
          QVRImage* image = sample.images[bit == 1 ? 0 : bit == 2 ? 1 : 2];
          if (!(streams & bit) || !image) continue;
          StreamStats& s = stats[bit];
          const int64_t stamp = image->QueryTimeStamp();
          // A repeated or backward stamp adds no spacing, but the frame is counted and its stamp
          // becomes the new reference.
          if (s.last >= 0 && stamp > s.last) {
            const int64_t spacing = stamp - s.last;
            s.spacings.push_back(spacing);
            // Rounds the spacing to whole periods and subtracts the one expected. At 30 fps a
            // spacing of 1000000 is 3 periods, so 2 drops; 400000 rounds to 1, so none. The max
            // keeps a spacing under half a period from counting as -1.
            if (s.period > 0)
              s.drops += std::max(0, static_cast<int>(spacing / s.period + 0.5) - 1);
          }
          s.last = stamp;
          ++s.frames;
        }
        // The struct copy below adds no references: it moves ownership of the images from `sample`
        // to `last`, so the older ones have to be released first.
        for (QVRImage*& image : last.images) {
          if (image) image->Release();
        }
        last = sample;
      }
      for (auto& [bit, s] : stats) {
        // Sorting puts the median in the middle and the longest at the end; of 4 spacings, index 2
        // is taken. Dividing by 1e4 turns 100 ns units into milliseconds.
        std::sort(s.spacings.begin(), s.spacings.end());
        const double median = s.spacings.empty() ? 0 : s.spacings[s.spacings.size() / 2] / 1e4;
        const double longest = s.spacings.empty() ? 0 : s.spacings.back() / 1e4;
        std::printf("%s: %d frames, %d dropped, spacing median %.1f ms, longest %.1f ms\n",
                    StreamName(bit), s.frames, s.drops, median, longest);
        QVRImage* image = last.images[bit == 1 ? 0 : bit == 2 ? 1 : 2];
        if (!pngDir.empty() && image) {
          const std::string path = pngDir + "/" + StreamName(bit) + ".png";
          // WritePicture runs while the printf arguments are evaluated, so the line appears after
          // the attempt. A picture that cannot be written is reported but leaves `result` alone.
          std::printf("%s: picture %s%s\n", StreamName(bit), path.c_str(),
                      WritePicture(image, path) ? "" : " not written");
        }
      }
      // Needs both the colour and the depth bit: mask 7 passes, 6 does not. Both images come from
      // the same sample, and a failed read skips this step.
      if (!pngDir.empty() && result == 0 && (streams & 3) == 3 && last.images[0] &&
          last.images[1]) {
        const std::string path = pngDir + "/sdk_app_depth_on_colour.png";
        std::string why;
        if (WriteDepthOnColour(device, last.images[1], last.images[0], path, why)) {
          std::printf("depth on colour: picture %s (the camera module's projection)\n",
                      path.c_str());
        } else {
          std::printf("depth on colour: picture %s not written: %s\n", path.c_str(), why.c_str());
          result = 1;
        }
      }
      for (QVRImage* image : last.images) {
        if (image) image->Release();
      }
    }
    device->Release();
  }
  capture->Release();
  return result;
}

}  // namespace

int main(int argc, char** argv) {
  int ms = 3000;
  int streams = 7;
  std::string png;
  std::string module = BesideSelf("../lib/libqvrcamera_nox_m410.so");
  std::string ps;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--help") {
      std::fputs(kUsage, stdout);
      return 0;
    }
    // Every option apart from --help takes a value, so arguments are read in pairs and a last one
    // without a value is a usage error.
    if (i + 1 >= argc) {
      std::fputs(kUsage, stderr);
      return 2;
    }
    const std::string value = argv[++i];
    if (arg == "--ms" || arg == "--streams") {
      char* end = nullptr;
      const long n = std::strtol(value.c_str(), &end, 10);
      // Trailing characters are refused, so 300ms fails. An empty value parses as 0 and an
      // overflowing one is clamped by strtol; both fall outside the ranges.
      const bool good =
          end && !*end && (arg == "--ms" ? (n >= 100 && n <= 600000) : (n >= 1 && n <= 7));
      if (!good) {
        std::fputs(kUsage, stderr);
        return 2;
      }
      (arg == "--ms" ? ms : streams) = static_cast<int>(n);
    } else if (arg == "--png") {
      png = value;
    } else if (arg == "--module") {
      module = value;
    } else if (arg == "--ps") {
      ps = value;
    } else {
      std::fputs(kUsage, stderr);
      return 2;
    }
  }
  if (FAILED(CoInitializeEx(nullptr, COINIT_MULTITHREADED))) return 1;
  // An application uses the registration the installer made: reading it needs no write.
  if (!ps.empty() && !RegisterProxyStubs(ps)) {
    std::fprintf(stderr, "qvr_stream_probe: cannot register the proxy/stub library %s\n",
                 ps.c_str());
    return 1;
  }
  CLSID factory{};
  // The lookup just tells whether a proxy/stub class is registered for the interface; the class id
  // is not used. A missing registration is thus reported before a session is created.
  if (FAILED(CoGetPSClsid(IID_IJv3dCamera, &factory))) {
    std::fprintf(stderr,
                 "qvr_stream_probe: the proxy/stub library is not registered (regsvr %s, or "
                 "--ps)\n",
                 BesideSelf("../lib/TessaviewNoxPS.so").c_str());
    return 1;
  }
  QVRSession* session = nullptr;
  if (QVRSession_Create(&session) < 0 || !session) {
    std::fprintf(stderr, "qvr_stream_probe: no session\n");
    return 1;
  }
  const std::u16string path = platform::Utf8ToUtf16(module);
  int result = 1;
  if (session->LoadImplFromFile(path.c_str()) < 0) {
    std::fprintf(stderr, "qvr_stream_probe: cannot load %s\n", module.c_str());
  } else {
    result = Run(session, ms, streams, png);
  }
  // Run has released what it took from the session by now; the session itself goes before COM is
  // shut down.
  session->Release();
  CoUninitialize();
  return result;
}
