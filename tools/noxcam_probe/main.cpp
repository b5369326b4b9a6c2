// noxcam_probe: the service's camera binding over ZANTO_DLL on a generation-1.0 camera, as the
// service uses it: the factory's presence test and location, the camera wrapper opened with its
// name and firmware check, properties with their ranges, one set and IRLEM read back, the
// 476-byte calibration, the device information, and each stream set (depth with infrared,
// colour, the synchronised set) streamed briefly into buffers the probe hands out, one frame at
// a time as a stream pin asks for them.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/win32/timeapi.h"
#include "service/common/exceptions.h"
#include "service/libnox/stream_type.h"
#include "service/common/text.h"
#include "service/libnox_camera_zanto/camera_factory.h"

namespace {

constexpr const char* kUsage =
    "usage: noxcam_probe [--help] [--frames N]\n"
    "Runs the service's camera binding over ZANTO_DLL against the generation-1.0 camera camsim\n"
    "serves: the factory's presence test and the camera's location, the camera opened with its\n"
    "name and firmware check, its properties with ranges, one property set and IRLEM set and\n"
    "read back, its 476-byte calibration and device information, then N frames (default 15,\n"
    "1 to 1000) of depth with infrared, of colour and of the synchronised set, each into buffers\n"
    "the probe hands out, with their stamps against the wall clock and every buffer given back.\n"
    "The system root is TESSAVIEW_ROOT (default /var/lib/tessaview).\n"
    "Exit status: 0 done, 1 failed (no camera, or a step failed), 2 bad arguments.\n";

constexpr auto kFrameWait = std::chrono::seconds(3);  // per frame
constexpr double kFileTimeMs = 10000.0;               // FILETIME units per millisecond

int64_t WallClock() {
  FILETIME now{};
  GetSystemTimeAsFileTime(&now);
  // The high half is widened to 64 bits before the shift, which would otherwise lose it. The
  // result counts 100 ns units, as the images' stamps do in Report.
  return static_cast<int64_t>(static_cast<uint64_t>(now.dwHighDateTime) << 32 | now.dwLowDateTime);
}

// A stream pin's side of one stream: its buffers, handed out on request and taken back, and
// what it was given.
class Pin {
 public:
  struct Frame {
    std::vector<nox::ImageInfo> images;
    int64_t arrived = 0;
    bool ownBuffer = false;
  };

  // The callbacks capture this pin, so it must outlive the stream they are given to. Those that
  // touch its state take the mutex, since they may run on another thread than the one that waits.
  nox::StreamCallbacks Callbacks() {
    nox::StreamCallbacks c;
    c.onImage = [this](nox::IImageWrapper& image) {
      std::lock_guard<std::mutex> lock(mutex_);
      // Whether the buffer is one of the pin's own is settled on arrival, by looking its address
      // up among those handed out.
      frames_.push_back(
          {image.QueryImageInfos(), WallClock(), handedOut_.count(image.QueryBuffer()) != 0});
      changed_.notify_all();
    };
    // A failure is recorded like a frame, so that it ends the wait in WaitBeyond at once instead
    // of letting the time run out.
    c.onFrameFailure = [this](long hr) {
      std::lock_guard<std::mutex> lock(mutex_);
      failures_.push_back(hr);
      changed_.notify_all();
    };
    c.onBufferPoolInit = [this](int bytes, int count) {
      std::lock_guard<std::mutex> lock(mutex_);
      // The latest size replaces the earlier one while the counts add up. It must be known before
      // a buffer is requested, because bytes_ starts at 0 and sets the length of each allocation.
      bytes_ = bytes;
      announced_ += count;
    };
    c.onBufferNeeded = [this](unsigned char** out) {
      std::lock_guard<std::mutex> lock(mutex_);
      // Each request gets a fresh allocation that lives as long as the pin, even after it is given
      // back. No address is therefore used twice, and the sets can tell the buffers apart.
      storage_.push_back(std::make_unique<unsigned char[]>(static_cast<size_t>(bytes_)));
      *out = storage_.back().get();
      handedOut_.insert(*out);
    };
    c.onFreeBuffer = [this](unsigned char* b) {
      std::lock_guard<std::mutex> lock(mutex_);
      // A buffer returned twice counts once, because back_ is a set. A pointer the pin did not
      // hand out raises foreign_, which fails the report.
      if (handedOut_.count(b))
        back_.insert(b);
      else
        ++foreign_;
    };
    c.onCameraMessage = [](_Jv3dBufferFlag) {};
    return c;
  }

  // Waits for one more frame (or failure) than `seen`, a bounded time.
  bool WaitBeyond(size_t seen) {
    std::unique_lock<std::mutex> lock(mutex_);
    // True for a failure as well as for a frame; Report tells them apart. With seen at 3, the
    // fourth answer satisfies the condition even when it came before the wait started.
    return changed_.wait_for(lock, kFrameWait,
                             [&] { return frames_.size() + failures_.size() > seen; });
  }
  size_t Seen() {
    std::lock_guard<std::mutex> lock(mutex_);
    return frames_.size() + failures_.size();
  }
  // What the pin saw, as one line; false when something was wrong.
  bool Report(const std::string& name) {
    std::lock_guard<std::mutex> lock(mutex_);
    std::string images;
    // Needs at least one frame, no failures, no unknown buffers and as many buffers back as were
    // handed out. The last holds only once the stream has returned them all, so call this after
    // the stream is destroyed.
    bool good =
        !frames_.empty() && failures_.empty() && foreign_ == 0 && back_.size() == handedOut_.size();
    double offsetMs = 0, spacingMs = 0;
    int own = 0;
    for (const Frame& f : frames_) own += f.ownBuffer ? 1 : 0;
    if (!frames_.empty()) {
      for (const nox::ImageInfo& i : frames_.front().images) {
        if (!images.empty()) images += " + ";
        images += nox::StreamTypeToString(i.streamType) + " " + std::to_string(i.width) + "x" +
                  std::to_string(i.height);
      }
      // Relies on each recorded frame describing at least one image; the first image's stamp
      // stands for the frame.
      const nox::ImageInfo& last = frames_.back().images.front();
      // Negative when the stamp is earlier than the arrival: 50000 units earlier prints as -5.0
      // ms. The timings are printed for the reader and do not affect the result.
      offsetMs = static_cast<double>(last.timeStamp - frames_.back().arrived) / kFileTimeMs;
      if (frames_.size() > 1) {
        // The frames enclose one interval fewer than their number: 4 frames spanning 100 ms are
        // 33.3 ms apart. A single frame has none, hence the test above.
        spacingMs = static_cast<double>(last.timeStamp - frames_.front().images.front().timeStamp) /
                    kFileTimeMs / static_cast<double>(frames_.size() - 1);
      }
    }
    // Each frame must also have arrived in a buffer the pin supplied.
    good = good && own == static_cast<int>(frames_.size());
    std::printf(
        "stream %s: %zu frames of %s, %zu failed; stamps %.1f ms apart, the last %.1f ms from the "
        "wall clock; frames in the probe's buffers %d; buffers announced %d, handed out %zu, "
        "given back %zu\n",
        name.c_str(), frames_.size(), images.empty() ? "nothing" : images.c_str(), failures_.size(),
        spacingMs, offsetMs, own, announced_, handedOut_.size(), back_.size());
    return good;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Frame> frames_;
  std::vector<long> failures_;
  int bytes_ = 0;
  int announced_ = 0;
  std::vector<std::unique_ptr<unsigned char[]>> storage_;
  std::set<unsigned char*> handedOut_;
  std::set<unsigned char*> back_;
  int foreign_ = 0;
};

std::string Narrow(const char16_t* text, size_t max) {
  std::u16string wide;
  // Stops at the terminator or at max characters, so a field filled to its end without a
  // terminator is not overrun.
  for (size_t i = 0; i < max && text[i]; ++i) wide.push_back(text[i]);
  return nox::WideToUtf8(wide);
}

struct NamedProperty {
  uint32_t id;
  const char* name;
};

using P = QVRCapture::Device;
const NamedProperty kProperties[] = {
    {P::PROPERTY_COLOR_EXPOSURE, "colour exposure"},
    {P::PROPERTY_COLOR_BRIGHTNESS, "colour brightness"},
    {P::PROPERTY_COLOR_CONTRAST, "colour contrast"},
    {P::PROPERTY_COLOR_SATURATION, "colour saturation"},
    {P::PROPERTY_COLOR_GAIN, "colour gain"},
    {P::PROPERTY_DEPTH_CONFIDENCE_THRESHOLD, "depth confidence threshold"},
    {P::PROPERTY_ZANTO_LASER_POWER, "laser power"},
    {P::PROPERTY_ZANTO_ACCURACY, "accuracy"},
    {P::PROPERTY_ZANTO_MOTION_RANGE_TRADE_OFF, "motion/range trade-off"},
};

bool Properties(nox::ICameraWrapper& camera) {
  bool good = true;
  for (const NamedProperty& p : kProperties) {
    // Each property has its own try block, so one the camera refuses is reported and the rest are
    // still read.
    try {
      const QVRCapture::Device::PropertyInfo info = camera.QueryPropertyInfo(p.id);
      const float value = camera.QueryProperty(p.id);
      std::printf("property %s: %g (range %g to %g, step %g, default %g, auto %s)\n", p.name, value,
                  info.range.min, info.range.max, info.step, info.defaultValue,
                  info.isAutoCapable ? "yes" : "no");
    } catch (const std::exception& e) {
      std::printf("property %s: %s\n", p.name, e.what());
      good = false;
    }
  }
  // Outside the try block on purpose of no local handling: an exception here passes to main, which
  // prints it and returns 1.
  std::printf("property depth unit: %g\n", camera.QueryProperty(P::PROPERTY_DEPTH_UNIT));
  return good;
}

bool SetAndReadBack(nox::ICameraWrapper& camera) {
  try {
    const QVRCapture::Device::PropertyInfo info =
        camera.QueryPropertyInfo(P::PROPERTY_COLOR_BRIGHTNESS);
    const float before = camera.QueryProperty(P::PROPERTY_COLOR_BRIGHTNESS);
    // One step above the minimum is a value on the property's own grid: with a minimum of 0 and a
    // step of 5 it is 5.
    const float wanted = info.range.min + info.step;
    camera.SetProperty(P::PROPERTY_COLOR_BRIGHTNESS, wanted);
    const float read = camera.QueryProperty(P::PROPERTY_COLOR_BRIGHTNESS);
    // The old value goes back before the result is judged, so a wrong read-back still leaves the
    // brightness as it was found. An exception from the calls before this skips the restoring.
    camera.SetProperty(P::PROPERTY_COLOR_BRIGHTNESS, before);
    std::printf("SetProperty colour brightness %g: read back %g (then %g again)\n", wanted, read,
                before);
    // Tested in both directions, ending with 0, so a setting that was already on does not pass for
    // a successful change.
    camera.SetProperty(P::PROPERTY_ZANTO_IRLEM, 1.0f);
    const float on = camera.QueryProperty(P::PROPERTY_ZANTO_IRLEM);
    camera.SetProperty(P::PROPERTY_ZANTO_IRLEM, 0.0f);
    const float off = camera.QueryProperty(P::PROPERTY_ZANTO_IRLEM);
    std::printf("IRLEM: set 1, read %g; set 0, read %g\n", on, off);
    // Compared exactly, so a camera that rounds the brightness to another value fails the test.
    return read == wanted && on == 1.0f && off == 0.0f;
  } catch (const std::exception& e) {
    std::printf("setting properties failed: %s\n", e.what());
    return false;
  }
}

bool Calibration(nox::ICameraWrapper& camera) {
  try {
    const unsigned size = camera.GetSerializedProjectionSize();
    const std::vector<unsigned char> block = camera.GetSerializedProjectionData();
    int32_t dims[4] = {};
    // The block's first 16 bytes are read as four 32-bit numbers: depth width and height, then
    // colour width and height. A shorter block leaves them all at zero, and the size test below
    // then fails.
    if (block.size() >= sizeof dims) std::memcpy(dims, block.data(), sizeof dims);
    std::printf("calibration: %u bytes (%zu read), depth %dx%d, colour %dx%d\n", size, block.size(),
                dims[0], dims[1], dims[2], dims[3]);
    // Both the announced size and the number of bytes actually read have to be right.
    return size == 476 && block.size() == 476;
  } catch (const std::exception& e) {
    std::printf("calibration: %s\n", e.what());
    return false;
  }
}

bool Stream(nox::ICameraWrapper& camera, nox::ProfileSet set, int frames) {
  // Declared outside the try block so that it outlives the stream, whose callbacks point into it
  // and which gives buffers back as it goes.
  Pin pin;
  const std::string name = "(" + nox::StreamTypeToString(set.streams) + ")";
  bool asked = true;
  try {
    nox::StreamCallbacks callbacks = pin.Callbacks();
    std::shared_ptr<nox::IStreamWrapper> stream =
        camera.CreateStream(set, callbacks, QVRPowerState::STATE_C0);
    for (int i = 0; i < frames && asked; ++i) {
      // Taken before the request, so an answer that comes before the wait begins is still counted
      // as new.
      const size_t seen = pin.Seen();
      // A refused request is not waited for, and the first frame that fails to come ends the loop
      // rather than costing the full wait for each one left.
      asked = stream->ReadStreamAsync() && pin.WaitBeyond(seen);
    }
  } catch (const std::exception& e) {
    std::printf("stream %s: %s\n", name.c_str(), e.what());
    return false;
  }
  // Reported once the stream is gone, with every buffer it had back.
  const bool good = pin.Report(name);
  if (!asked) std::printf("stream %s: a frame did not come\n", name.c_str());
  return good && asked;
}

}  // namespace

int main(int argc, char** argv) {
  int frames = 15;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
      std::fputs(kUsage, stdout);
      return 0;
    }
    // With no value after it, --frames does not match here and is reported below as an unexpected
    // argument.
    if (std::strcmp(argv[i], "--frames") == 0 && i + 1 < argc) {
      char* end = nullptr;
      const long n = std::strtol(argv[++i], &end, 10);
      // Requiring the end of the text rejects input such as 15x, and an empty value parses as 0,
      // which the range refuses.
      if (end && *end == 0 && n >= 1 && n <= 1000) {
        frames = static_cast<int>(n);
        continue;
      }
      std::fprintf(stderr, "noxcam_probe: --frames takes 1 to 1000 (see --help)\n");
      return 2;
    }
    std::fprintf(stderr, "noxcam_probe: unexpected argument \"%s\" (see --help)\n", argv[i]);
    return 2;
  }

  zanto::Camera factory;
  std::shared_ptr<nox::IHardwareWrapper> hardware = factory.AllCamerasExist();
  if (!hardware) {
    std::printf("AllCamerasExist: not all of the camera's device nodes are present\n");
    return 1;
  }
  const _DeviceBaseInfo location = hardware->QueryPldBuffer();
  std::printf("AllCamerasExist: yes, panel %d, rotation %d, offset (%d,%d)\n", location.panel,
              location.rotation, location.offsetX, location.offsetY);

  bool good = true;
  try {
    std::shared_ptr<nox::ICameraWrapper> camera = factory.CreateCameraWrapper();
    std::string expected, actual;
    // A firmware that differs is only printed; it does not change the exit status.
    const bool matches = camera->QueryFirmwareVersion(expected, actual);
    std::printf("camera: %s, firmware %s (expected %s: %s)\n",
                nox::WideToUtf8(camera->Name()).c_str(), actual.c_str(), expected.c_str(),
                matches ? "matches" : "differs");
    // Gives the camera the hardware found by the presence test before its device information is
    // asked for.
    camera->Reinitialize(hardware);
    const _DeviceBaseInfo info = camera->QueryPldBuffer();
    std::printf(
        "device: serial %s, firmware %d.%d.%d.%d, OEM id %d, model 0x%X, stream types %d,"
        " panel %d\n",
        Narrow(reinterpret_cast<const char16_t*>(info.serial), 32).c_str(), info.firmware[0],
        info.firmware[1], info.firmware[2], info.firmware[3], info.oemID, info.deviceModel,
        info.streamTypes, info.panel);
    std::string types;
    for (int type : camera->StreamTypes()) {
      types += (types.empty() ? "" : ",") + nox::StreamTypeToString(type);
    }
    std::printf("profiles offered: %zu, stream types %s\n", camera->StreamProfiles().size(),
                types.c_str());

    // The call stands to the left of && so that it runs even after an earlier step failed; with
    // good first, the remaining steps would be skipped.
    good = Properties(*camera) && good;
    good = SetAndReadBack(*camera) && good;
    good = Calibration(*camera) && good;

    using PI = nox::ProfileInfo;
    // The camera offers its VGA colour at its maximum rate, 60.
    const PI colour(QVRImage::PIXEL_FORMAT_YUY2, QVRCapture::STREAM_TYPE_COLOR, 60, 640, 480);
    const PI depth(QVRImage::PIXEL_FORMAT_DEPTH, QVRCapture::STREAM_TYPE_DEPTH, 30, 640, 480);
    const PI ir(QVRImage::PIXEL_FORMAT_Y8, QVRCapture::STREAM_TYPE_IR, 30, 640, 480);
    // The last number matches the streams in the set: 6 for depth with infrared, 1 for colour, and
    // 7 = 6 + 1 for all three. Each call returns after its stream is gone, so the sets run one
    // after another.
    good = Stream(*camera, {{depth, ir}, false, 6}, frames) && good;
    good = Stream(*camera, {{colour}, false, 1}, frames) && good;
    // Here colour runs at 30, the rate of the depth and infrared profiles it is synchronised with.
    const PI colour30(QVRImage::PIXEL_FORMAT_YUY2, QVRCapture::STREAM_TYPE_COLOR, 30, 640, 480);
    good = Stream(*camera, {{colour30, depth, ir}, true, 7}, frames) && good;
  } catch (const std::exception& e) {
    // An exception that reaches this point ends the run with 1 and without the closing line,
    // unlike a failed step, which lets the others go on.
    std::printf("camera: %s\n", e.what());
    return 1;
  }
  std::printf("%s\n", good ? "done" : "done, with failures");
  return good ? 0 : 1;
}
