/*
 * Takes a live camera to two aligned pictures in three steps that must run in order. Open selects
 * the first camera and builds the service's projection from its calibration, Stream collects
 * frames of the sizes that calibration names, and Pictures passes the last pair to
 * WriteAlignedProbeImages. Frames arrive in a callback on the library's threads and meet the main
 * thread in one mutex-guarded structure. A failed step prints its reason and skips the later ones,
 * after which the projection is released and the camera closed.
 */
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "hwlib/legacy/api/zanto_dll.h"
#include "hwlib/streams/handler/stream_records.h"
#include "hwlib/streams/projection/projection.h"
#include "service/libnox/calibration_only_device.h"
#include "service/libnox_camera_zanto/projection.h"
#include "tools/nox_projection_probe/projection_probe.h"

namespace zanto {
namespace {

using namespace Zanto;

// Packs four characters with the first in the lowest byte, giving 0x564A4E5A. The cast keeps the
// shift of the top byte clear of the sign bit.
constexpr uint32_t kImplementationId =
    'Z' | ('N' << 8) | ('J' << 16) | (static_cast<uint32_t>('V') << 24);
constexpr int kFps = 30;

// The calibration as the service's capture device hands it to a projection: the library's
// serialized block of the open camera.
struct Frame {
  // The newest image bytes of one stream; OnFrame replaces them whole with each delivery.
  std::vector<uint8_t> bytes;
};

// What the image callback keeps; it runs on the library's reader threads.
struct Frames {
  // Guards the two frames and their counts. The fields wanted and camera are set before any stream
  // is registered and only read afterwards, so OnFrame uses camera without the lock.
  std::mutex mutex;
  std::condition_variable changed;
  Frame depth, color;
  int depthCount = 0, colorCount = 0, wanted = 0;
  CZANTO_DLL* camera = nullptr;
};

// Keeps each stream going by itself: Stream orders the first frame, and each delivery orders the
// next until the stream has its wanted number. With 5 wanted, the fifth image makes more false and
// the ordering stops.
void OnFrame(TZANTOStreamWrapper* frame) {
  auto* f = static_cast<Frames*>(frame->profile.userContext);
  bool more = false;
  {
    std::lock_guard<std::mutex> lock(f->mutex);
    if (frame->profile.streamType == StreamType_Depth) {
      // A delivery without an image is not counted, so another frame is ordered in its place.
      if (frame->depthImage) {
        f->depth.bytes.assign(frame->depthImage, frame->depthImage + frame->depthImageSize);
        ++f->depthCount;
      }
      more = f->depthCount < f->wanted;
    } else {
      if (frame->colorImage) {
        f->color.bytes.assign(frame->colorImage, frame->colorImage + frame->colorImageSize);
        ++f->colorCount;
      }
      more = f->colorCount < f->wanted;
    }
  }
  // The lock is released by now, so the woken waiter can take it at once, and the library calls
  // below run without holding it.
  f->changed.notify_all();
  // The handle is copied out first because the frame must not be read once it has been given back.
  const int handle = frame->streamHandle;
  f->camera->ReleaseFrame(handle, frame);
  if (more) f->camera->GetFrame(handle);
}

// The listed resolution of a size, or Res_None. The library exports no lookup of its own.
TSurfaceResolution ResolutionOf(int32_t width, int32_t height) {
  // Only an exact match counts, with no rounding to a near size: 640x360 is found, while 640x400
  // gives Res_None, which Stream reports as a failure.
  static constexpr struct {
    TSurfaceResolution resolution;
    int32_t width, height;
  } kSizes[] = {{Res_320x180, 320, 180},    {Res_320x240, 320, 240}, {Res_424x240, 424, 240},
                {Res_640x240, 640, 240},    {Res_640x480, 640, 480}, {Res_640x360, 640, 360},
                {Res_848x480, 848, 480},    {Res_960x540, 960, 540}, {Res_1280x720, 1280, 720},
                {Res_1920x1080, 1920, 1080}};
  for (const auto& s : kSizes)
    if (s.width == width && s.height == height) return s.resolution;
  return Res_None;
}

// Owns one reference to the projection. Reset clears the pointer, so releasing early in Run and
// again in the destructor is harmless.
struct ProjectionRef {
  QVRProjection* p = nullptr;
  ~ProjectionRef() { Reset(); }
  void Reset() {
    if (p) p->Release();
    p = nullptr;
  }
};

class ProbeFlow {
 public:
  ProbeFlow(const std::string& folder, int frames, int timeoutMs, std::ostream& out,
            std::ostream& err)
      : folder_(folder), frames_(frames), timeoutMs_(timeoutMs), out_(out), err_(err) {}

  int Run() {
    CZANTO_DLL camera;
    received_.camera = &camera;
    // Set before streaming starts, because OnFrame compares its counts with this number.
    received_.wanted = frames_;
    // The camera stays open until the pictures are made: the service's projection works
    // through the library's projection of the open camera.
    const int status = Open(camera) && Stream(camera) ? Pictures() : 1;
    // Must come before CloseCamera, since the projection still works through the open camera.
    projection_.Reset();
    if (opened_) camera.CloseCamera(StreamType_ColorAndDepth);
    return status;
  }

 private:
  // Returns false so that a step can report and leave in one statement. A zero status leaves out
  // the number, as when the library reports success but a calibration size of 0.
  bool Fail(const std::string& what, long status = 0) {
    err_ << "nox_projection_probe: " << what;
    if (status != 0) err_ << " failed (" << status << ")";
    err_ << "\n";
    return false;
  }

  bool Open(CZANTO_DLL& camera) {
    const int count = camera.GetNumberOfConnectedZANTODevices();
    if (count < 1) return Fail("no generation-1.0 camera");
    std::vector<TZANTODeviceDetails> list(static_cast<size_t>(count));
    TZANTO_STATUS status = camera.GetListOfZANTODevices(list.data());
    if (status != zantoSuccess) return Fail("listing the cameras", status);
    if ((status = camera.SelectZANTODevice(&list[0])) != zantoSuccess)
      return Fail("selecting the camera", status);
    if ((status = camera.InitCamera(StreamType_ColorAndDepth, false)) != zantoSuccess)
      return Fail("opening the camera", status);
    // Set as soon as the camera is open, so that a failure in any later step still leads to
    // CloseCamera in Run.
    opened_ = true;
    ::Projection* library = camera.GetCameraProjectionObject();
    if (!library) return Fail("the camera has no projection");
    int size = 0;
    if ((status = library->GetProjectionSize(size)) != zantoSuccess || size <= 0)
      return Fail("the calibration's size", status);
    std::vector<unsigned char> block(static_cast<size_t>(size));
    if ((status = library->GetSerializedProjectionData(size, block.data())) != zantoSuccess)
      return Fail("reading the calibration", status);
    // Fits the block to the size as it stands after the read, in case the call changed it.
    block.resize(static_cast<size_t>(size));
    device_ = std::make_shared<nox::CalibrationOnlyDevice>(std::move(block));
    try {
      auto* p = new QueriableProjection(ProbeSession(), device_, kImplementationId, false);
      // Handed to its owner before the sizes are asked for, so an exception from those calls does
      // not leak the projection.
      projection_.p = p;
      depthW_ = p->depthWidth();
      depthH_ = p->depthHeight();
      colorW_ = p->colorWidth();
      colorH_ = p->colorHeight();
    } catch (const std::exception& e) {
      return Fail(std::string("loading the calibration: ") + e.what());
    }
    out_ << "Calibration of " << size << " bytes: depth " << depthW_ << "x" << depthH_
         << ", colour " << colorW_ << "x" << colorH_ << "\n";
    return true;
  }

  bool Stream(CZANTO_DLL& camera) {
    TZANTOStreamProfile depth{};
    depth.streamType = StreamType_Depth;
    depth.depthResolution = ResolutionOf(depthW_, depthH_);
    depth.depthFormat = DepthFormat_Z;
    depth.fps = kFps;
    depth.userContext = &received_;
    TZANTOStreamProfile color{};
    color.streamType = StreamType_Color;
    color.colorResolution = ResolutionOf(colorW_, colorH_);
    color.colorFormat = ColorFormat_YUY2;
    color.fps = kFps;
    color.userContext = &received_;
    // Both sizes are checked before anything is registered with the camera.
    if (depth.depthResolution == Res_None || color.colorResolution == Res_None)
      return Fail("no stream of the calibration's sizes");
    int depthHandle = -1, colorHandle = -1;
    TZANTO_STATUS status = camera.RegisterStream(&OnFrame, depth, depthHandle);
    if (status != zantoSuccess) return Fail("registering depth", status);
    if ((status = camera.RegisterStream(&OnFrame, color, colorHandle)) != zantoSuccess)
      return Fail("registering colour", status);
    if ((status = camera.GetFrame(depthHandle)) != zantoSuccess)
      return Fail("ordering depth", status);
    if ((status = camera.GetFrame(colorHandle)) != zantoSuccess)
      return Fail("ordering colour", status);
    bool arrived = false;
    {
      std::unique_lock<std::mutex> lock(received_.mutex);
      // The condition tests the counts rather than the wake-up itself, so frames that came before
      // the wait began are not missed and a spurious wake-up does no harm.
      arrived = received_.changed.wait_for(lock, std::chrono::milliseconds(timeoutMs_), [&] {
        return received_.depthCount >= frames_ && received_.colorCount >= frames_;
      });
    }
    // A frame still in delivery may replace the kept one: take copies.
    std::lock_guard<std::mutex> lock(received_.mutex);
    depth_ = received_.depth.bytes;
    color_ = received_.color.bytes;
    // Printed before the timeout is reported, so the output shows how far each stream got.
    out_ << "Streamed " << received_.depthCount << " depth and " << received_.colorCount
         << " colour (YUY2) frames\n";
    if (!arrived) return Fail("the frames did not arrive in time");
    return true;
  }

  int Pictures() {
    // Both formats take two bytes per pixel: 640x480 needs 614400 bytes.
    const size_t depthBytes = static_cast<size_t>(depthW_) * depthH_ * 2;
    const size_t colorBytes = static_cast<size_t>(colorW_) * colorH_ * 2;
    // The frames below are described as packed rows, so a shorter buffer would be read past its
    // end. A longer one is accepted and its tail ignored.
    if (depth_.size() < depthBytes || color_.size() < colorBytes) {
      Fail("a frame smaller than its size");
      return 1;
    }
    // The library's Z codes, which the service hands its clients as raw depth.
    const ProbeFrame depth{depthW_, depthH_, QVRImage::PIXEL_FORMAT_DEPTH_RAW, depthW_ * 2,
                           depth_.data()};
    const ProbeFrame color{colorW_, colorH_, QVRImage::PIXEL_FORMAT_YUY2, colorW_ * 2,
                           color_.data()};
    const qvrStatus status = WriteAlignedProbeImages(*projection_.p, depth, color, folder_);
    if (status != 0) {
      Fail("writing the aligned images to " + folder_, status);
      return 1;
    }
    out_ << "Aligned through the service's projection: " << folder_
         << "/service_colour_on_depth.png (colour on the depth pixels), " << folder_
         << "/service_depth_on_colour.png (depth on the colour pixels)\n";
    return 0;
  }

  std::string folder_;
  int frames_, timeoutMs_;
  std::ostream& out_;
  std::ostream& err_;
  // The library holds this member's address as the streams' userContext, so the object must stay
  // in place while they run.
  Frames received_;
  std::vector<uint8_t> depth_, color_;
  // Declared before projection_, so it is destroyed after the projection that was built on it.
  std::shared_ptr<nox::CalibrationOnlyDevice> device_;
  ProjectionRef projection_;
  bool opened_ = false;
  int32_t depthW_ = 0, depthH_ = 0, colorW_ = 0, colorH_ = 0;
};

}  // namespace

int RunProjectionProbe(const std::string& folder, int frames, int timeoutMs, std::ostream& out,
                       std::ostream& err) {
  return ProbeFlow(folder, frames, timeoutMs, out, err).Run();
}

}  // namespace zanto
