/*
 * Streams depth with its UV map and vertices beside colour, then measures and draws the last depth
 * frame received. MappingFlow::Run calls Stream, Report and Pictures in that order, and each runs
 * only if the one before it succeeded. During Stream the callback OnFrame copies frames into the
 * shared Frames under its mutex and signals, while the calling thread waits there for enough of
 * them. Stream closes the camera before it returns, and the two later steps read the stored frames
 * without taking the lock. They rely on Stream having checked that at least one frame of each kind
 * arrived.
 */
#include "tools/zanto_probe/mapping_flow.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "hwlib/api/zanto15/zanto_dll.h"
#include "hwlib/hal/utility/calibration_tables.h"
#include "hwlib/streams/handler/stream_records.h"
#include "hwlib/streams/projection/projection.h"
#include "tools/png/png_writer.h"
#include "tools/zanto_probe/status_text.h"

using namespace Zanto;

namespace zanto_probe {

namespace {

constexpr int kDepthW = 640, kDepthH = 480;
constexpr int kColorW = 1920, kColorH = 1080;
constexpr int kFps = 30;
constexpr size_t kColorFramesKept = 6;  // to find the colour frame taken with the last depth frame
constexpr float kNearMm = 300, kFarMm = 2200;  // the false-colour scale of depth

// The planes are kept as raw bytes and read through Code and Float: depth has one 16-bit value per
// pixel, uv two floats and vertices three.
struct DepthFrame {
  int64_t timeStamp = 0;
  std::vector<uint8_t> depth, ir, uv, vertices;
  // Size of the whole infrared plane, not of one pixel; Pictures divides it by the pixel count.
  uint32_t irBytes = 0;
};
struct ColorFrame {
  int64_t timeStamp = 0;
  std::vector<uint8_t> rgb;
};

// What the image callback keeps; the callback runs on the reader threads.
struct Frames {
  std::mutex mutex;
  std::condition_variable changed;
  DepthFrame lastDepth;
  // A full frame takes 1920 x 1080 x 3 = 6220800 bytes, so six of them hold about 37 MB.
  std::deque<ColorFrame> colors;  // the newest at the back
  // Totals of the frames accepted: colorCount goes on counting after the oldest colours have been
  // dropped from the deque.
  uint64_t depthCount = 0, colorCount = 0;
  int wanted = 0;
  CZANTO_DLL* camera = nullptr;
};

// Serves both streams and tells them apart by streamType. The copying and the decision whether to
// go on happen under the lock; the calls back into the camera come after it is released.
void OnFrame(TZANTOStreamWrapper* frame) {
  auto* f = static_cast<Frames*>(frame->profile.userContext);
  bool more = false;
  {
    std::lock_guard<std::mutex> lock(f->mutex);
    if (frame->profile.streamType == StreamType_Depth) {
      // A depth frame lacking any of the three planes is not stored or counted, but as the count
      // then stays short, another one is ordered in its place.
      if (frame->depthImage && frame->uvMap && frame->vertices) {
        DepthFrame& d = f->lastDepth;
        d.timeStamp = frame->depthTimeStamp;
        // The bytes are copied because the frame goes back to the library below; assign can reuse
        // the memory of the previous frame.
        d.depth.assign(frame->depthImage, frame->depthImage + frame->depthImageSize);
        d.irBytes = frame->irImageSize;
        if (frame->irImage) d.ir.assign(frame->irImage, frame->irImage + frame->irImageSize);
        d.uv.assign(frame->uvMap, frame->uvMap + frame->uvMapSize);
        d.vertices.assign(frame->vertices, frame->vertices + frame->verticesSize);
        ++f->depthCount;
      }
      // With 30 wanted, the 29th frame orders another and the 30th does not, so lastDepth stays
      // the 30th.
      more = f->depthCount < static_cast<uint64_t>(f->wanted);
    } else {
      if (frame->colorImage) {
        ColorFrame c;
        c.timeStamp = frame->colorTimeStamp;
        c.rgb.assign(frame->colorImage, frame->colorImage + frame->colorImageSize);
        f->colors.push_back(std::move(c));
        if (f->colors.size() > kColorFramesKept) f->colors.pop_front();
        ++f->colorCount;
      }
      // Colour runs on until it has passed the last depth frame's moment, so the frame of that
      // moment is at hand (the streams share the camera clock).
      more = f->depthCount < static_cast<uint64_t>(f->wanted) ||
             frame->colorTimeStamp < f->lastDepth.timeStamp;
    }
  }
  // Signalled for each frame, useful or not; the waiting side tests its own condition again. The
  // lock is already free, so the woken thread can take it.
  f->changed.notify_all();
  // Read before the release, since the frame must not be touched once it has been handed back.
  const int handle = frame->streamHandle;
  f->camera->ReleaseFrame(handle, frame);
  if (more) f->camera->GetFrame(handle);
}

// i counts 16-bit values, not bytes, and the low byte comes first: the bytes DC 05 give 0x05DC =
// 1500.
uint16_t Code(const std::vector<uint8_t>& plane, size_t i) {
  return static_cast<uint16_t>(plane[2 * i] | (plane[2 * i + 1] << 8));
}
// i counts floats, so pixel p has its u at 2p and its v at 2p + 1. Copying the bytes avoids
// reading a float through a pointer to a byte buffer, which breaks the aliasing rules.
float Float(const std::vector<uint8_t>& plane, size_t i) {
  float v;
  std::memcpy(&v, plane.data() + 4 * i, 4);
  return v;
}

// Near is red, far is blue; no measurement is black.
void FalseColour(float mm, uint8_t* rgb) {
  if (mm <= 0) {
    rgb[0] = rgb[1] = rgb[2] = 0;
    return;
  }
  // 300 mm gives t = 0 and 2200 mm gives 1; anything outside is held at the ends. 1250 mm gives
  // 950 / 1900 = 0.5, which becomes (127, 255, 127), a light green. The ends come out as (127, 0,
  // 0) and (0, 0, 127).
  const float t = std::clamp((mm - kNearMm) / (kFarMm - kNearMm), 0.0f, 1.0f);
  // Full brightness while x is within 0.5 of zero, then a straight fall to nothing at 1.5. The
  // three channels use the same shape, shifted by one each, so neighbouring colours blend.
  auto ramp = [](float x) {
    return static_cast<uint8_t>(255 * std::clamp(1.5f - std::abs(x), 0.0f, 1.0f));
  };
  rgb[0] = ramp(4 * t - 1);
  rgb[1] = ramp(4 * t - 2);
  rgb[2] = ramp(4 * t - 3);
}

// Made for a single Run: the counts in frames_ are not reset, so a second one would start with the
// first one's frames.
class MappingFlow {
 public:
  MappingFlow(const MappingOptions& options, std::ostream& out, std::ostream& err,
              MappingSummary* summary)
      : options_(options), out_(out), err_(err), summary_(summary) {}

  bool Run() {
    // The exported camera object starts the device manager, which finds the camera.
    CZANTO_DLL camera;
    // Set before Stream registers anything, because OnFrame reads both fields.
    frames_.camera = &camera;
    frames_.wanted = options_.frames;
    const bool ok = Stream(camera) && Report() && Pictures();
    // Stream has closed the camera itself when it gets as far as waiting for frames. This call
    // serves the returns between opening and that point.
    if (opened_) camera.CloseCamera(StreamType_ColorAndDepth);
    opened_ = false;
    // frames_ outlives the local camera object, so the pointer is cleared before that object goes.
    frames_.camera = nullptr;
    return ok;
  }

 private:
  // Returns false so that a step can report and leave in one statement. The default status means
  // that there is no library status to name.
  bool Fail(const std::string& what, TZANTO_STATUS status = zantoSuccess) {
    err_ << "zanto_probe: " << what;
    if (status != zantoSuccess) err_ << " failed: " << StatusName(status);
    err_ << "\n";
    return false;
  }

  bool Stream(CZANTO_DLL& camera) {
    if (camera.GetNumberOfConnectedZANTODevices() < 1)
      return Fail("no camera for the mapping streams");
    TZANTO_STATUS status = camera.InitCamera(StreamType_ColorAndDepth);
    if (status != zantoSuccess) return Fail("opening the camera", status);
    opened_ = true;
    Projection* projection = camera.GetCameraProjectionObject();
    // A missing calibration does not stop the flow here; Report prints its figures first and fails
    // afterwards.
    calibration_ = projection && projection->IsCalibrationAvailable();
    TCalibrationParameters params{};
    if (camera.GetCalibrationData(params) == zantoSuccess) {
      char line[200];
      std::snprintf(line, sizeof(line),
                    "Calibration: depth focal lengths %.3f x %.3f, lens k1 %.3f, colour focal "
                    "lengths %.3f x %.3f (normalised)\n",
                    params.p[1], params.p[5], params.p[15], params.p[75], params.p[79]);
      out_ << "\n" << line;
    }

    TZANTOStreamProfile depth;
    depth.streamType = StreamType_Depth;
    depth.depthResolution = Res_640x480;
    depth.depthFormat = DepthFormat_Z;
    depth.intensityAddition = IntensityAddition_8BPP_UINT8;
    depth.uvMap = 1;
    depth.vertices = 1;
    depth.fps = kFps;
    depth.userContext = &frames_;
    TZANTOStreamProfile colour;
    colour.streamType = StreamType_Color;
    colour.colorResolution = Res_1920x1080;
    colour.colorFormat = ColorFormat_RGB24;
    colour.fps = kFps;
    colour.userContext = &frames_;
    int depthHandle = 0, colourHandle = 0;
    status = camera.RegisterStream(&OnFrame, depth, depthHandle);
    if (status != zantoSuccess) return Fail("registering depth with UV map and vertices", status);
    status = camera.RegisterStream(&OnFrame, colour, colourHandle);
    if (status != zantoSuccess) return Fail("registering colour", status);
    if ((status = camera.GetFrame(depthHandle)) != zantoSuccess)
      return Fail("ordering depth", status);
    if ((status = camera.GetFrame(colourHandle)) != zantoSuccess)
      return Fail("ordering colour", status);
    {
      std::unique_lock<std::mutex> lock(frames_.mutex);
      // Waits for the wanted number of depth frames and for a colour frame at least as late as the
      // last of them. The wait gives up the lock, so OnFrame can store frames meanwhile. A timeout
      // is not an error in itself: if 12 of 30 frames came, the flow carries on with those 12.
      frames_.changed.wait_for(lock, std::chrono::milliseconds(options_.timeoutMs), [&] {
        return frames_.depthCount >= static_cast<uint64_t>(options_.frames) &&
               !frames_.colors.empty() &&
               frames_.colors.back().timeStamp >= frames_.lastDepth.timeStamp;
      });
    }
    // Called without holding the mutex, which a callback still under way needs in order to finish.
    camera.CloseCamera(StreamType_ColorAndDepth);
    opened_ = false;
    std::lock_guard<std::mutex> lock(frames_.mutex);
    // Filled in before the check below, so the counts reach the caller even when no frames
    // arrived.
    if (summary_) {
      summary_->depthFrames = frames_.depthCount;
      summary_->colorFrames = frames_.colorCount;
    }
    out_ << "Through the camera object: depth with infrared, UV map and vertices (640x480) beside "
            "colour (1920x1080 RGB): "
         << frames_.depthCount << " depth and " << frames_.colorCount << " colour frames\n";
    // Report indexes the planes of the last depth frame and Pictures takes colors.back(), so both
    // need at least one frame.
    if (frames_.depthCount == 0 || frames_.colors.empty()) return Fail("no frames arrived");
    return true;
  }

  bool Report() {
    const DepthFrame& d = frames_.lastDepth;
    const size_t n = size_t{kDepthW} * kDepthH;
    size_t measured = 0, mapped = 0;
    for (size_t i = 0; i < n; ++i) {
      if (Code(d.depth, i) == 0) continue;
      ++measured;
      const float u = Float(d.uv, 2 * i), v = Float(d.uv, 2 * i + 1);
      // The upper bound is excluded because u = 1 would be column 1920, one past the last. NaN
      // fails the comparisons and is not counted.
      if (u >= 0 && u < 1 && v >= 0 && v < 1) ++mapped;
    }
    // 240 x 640 + 320 = 153920, the pixel just right of and below the exact middle. Its UV pair
    // starts at float 307840 and its vertex at float 461760.
    const size_t centre = size_t{kDepthH / 2} * kDepthW + kDepthW / 2;
    const float u = Float(d.uv, 2 * centre), v = Float(d.uv, 2 * centre + 1);
    MappingSummary s;
    s.calibration = calibration_;
    s.measuredShare = static_cast<double>(measured) / n;
    // A share of the measured pixels, not of all; with none measured it is 0 instead of 0 / 0.
    s.mappedShare = measured ? static_cast<double>(mapped) / measured : 0;
    s.centreDepthMm = Code(d.depth, centre);
    s.centreU = u;
    s.centreV = v;
    for (int k = 0; k < 3; ++k) s.centreVertex[k] = Float(d.vertices, 3 * centre + k);
    char line[256];
    out_ << "Calibration " << (calibration_ ? "loaded from the camera" : "NOT available") << "\n";
    std::snprintf(line, sizeof(line),
                  "Last depth frame: %.1f %% of pixels measured; centre pixel %.0f mm\n",
                  100 * s.measuredShare, s.centreDepthMm);
    out_ << line;
    std::snprintf(line, sizeof(line),
                  "UV map: %.1f %% of measured pixels land in the colour image; centre pixel at "
                  "(%.4f, %.4f) = colour pixel (%.1f, %.1f)\n",
                  100 * s.mappedShare, u, v, u * kColorW, v * kColorH);
    out_ << line;
    std::snprintf(line, sizeof(line), "Vertices: centre pixel at (%.1f, %.1f, %.1f) mm\n",
                  s.centreVertex[0], s.centreVertex[1], s.centreVertex[2]);
    out_ << line;
    if (summary_) {
      // The assignment replaces the whole summary, so the picture count is carried over and the
      // frame counts are set again.
      const int pictures = summary_->pictures;
      *summary_ = s;
      summary_->pictures = pictures;
      summary_->depthFrames = frames_.depthCount;
      summary_->colorFrames = frames_.colorCount;
    }
    // Checked last so that the figures are printed either way; false here also keeps Pictures from
    // running.
    return calibration_ || Fail("the camera's calibration did not load");
  }

  bool Pictures() {
    const DepthFrame& d = frames_.lastDepth;
    // The colour frame of the depth frame's moment (the streams share the camera clock).
    const ColorFrame* c = &frames_.colors.back();
    // Starts from the newest and moves only to a strictly closer frame. With depth at 1000 and
    // colours at 970, 1003 and 1036, the distances are 30, 3 and 36, so 1003 is taken.
    for (const ColorFrame& f : frames_.colors)
      if (std::llabs(f.timeStamp - d.timeStamp) < std::llabs(c->timeStamp - d.timeStamp)) c = &f;
    const size_t n = size_t{kDepthW} * kDepthH;
    // Both ir and mapped start at zero: pixels without infrared or without a place in the colour
    // image stay black.
    std::vector<uint8_t> depthRgb(n * 3), ir(n), mapped(n * 3, 0);
    const size_t irBytes = d.irBytes / n;  // 1 (8-bit) or 2 (10-bit values in 16 bits)
    for (size_t i = 0; i < n; ++i) {
      FalseColour(Code(d.depth, i), &depthRgb[3 * i]);
      // Dropping two bits brings 10-bit values into a byte: 1023 becomes 255.
      if (!d.ir.empty()) ir[i] = irBytes == 2 ? static_cast<uint8_t>(Code(d.ir, i) >> 2) : d.ir[i];
      const float u = Float(d.uv, 2 * i), v = Float(d.uv, 2 * i + 1);
      // Written so that NaN (what a degenerate calibration maps to) is left out as well.
      if (!(u >= 0 && u < 1 && v >= 0 && v < 1)) continue;
      // Truncation picks the colour pixel that contains the point, and min holds the index within
      // the image. For u = 0.5 and v = 0.25, x is 960 and y is 270, so the copy starts at byte 3 x
      // (270 x 1920 + 960) = 1558080.
      const size_t x = std::min(static_cast<size_t>(u * kColorW), size_t{kColorW - 1});
      const size_t y = std::min(static_cast<size_t>(v * kColorH), size_t{kColorH - 1});
      std::memcpy(&mapped[3 * i], &c->rgb[3 * (y * kColorW + x)], 3);
    }
    // Borrows its pixels: the buffers belong to this function and to frames_, and stay alive
    // through the loop.
    struct Picture {
      const char* name;
      int w, h, channels;
      const std::vector<uint8_t>* pixels;
    };
    const Picture pictures[] = {{"depth.png", kDepthW, kDepthH, 3, &depthRgb},
                                {"infrared.png", kDepthW, kDepthH, 1, &ir},
                                {"colour.png", kColorW, kColorH, 3, &c->rgb},
                                {"colour_on_depth.png", kDepthW, kDepthH, 3, &mapped}};
    int written = 0;
    for (const Picture& p : pictures) {
      const std::string path = options_.pictureFolder + "/" + p.name;
      // The first file that cannot be written ends the step; those written before it remain.
      if (!WritePng(path, p.w, p.h, p.channels, *p.pixels)) return Fail("writing " + path);
      out_ << "Wrote " << path << "\n";
      ++written;
    }
    if (summary_) summary_->pictures = written;
    return true;
  }

  // Held by reference, like the two output streams, so the caller's objects must outlive the flow.
  const MappingOptions& options_;
  std::ostream& out_;
  std::ostream& err_;
  MappingSummary* summary_;
  Frames frames_;
  // True from a successful InitCamera until the camera is closed, so Run knows whether a close is
  // still due.
  bool opened_ = false;
  bool calibration_ = false;
};

}  // namespace

int RunMapping(const MappingOptions& options, std::ostream& out, std::ostream& err,
               MappingSummary* summary) {
  MappingFlow flow(options, out, err, summary);
  return flow.Run() ? 0 : 1;
}

}  // namespace zanto_probe
