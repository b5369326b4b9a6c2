// The importer of the end-to-end streaming rounds: the two streams it registers (640 x 480 depth
// with infrared at 30 fps, 640 x 480 YUY2 colour at 60 fps) and what it saw of each, recorded in
// its image callback on the library's sample threads.
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "hwlib/streams/handler/stream_records.h"

namespace streamtest {

inline Zanto::TZANTOStreamProfile DepthWithInfrared640x480() {
  Zanto::TZANTOStreamProfile depth;
  depth.streamType = Zanto::StreamType_Depth;
  depth.depthResolution = Zanto::Res_640x480;
  depth.depthFormat = Zanto::DepthFormat_Z;
  depth.intensityAddition = Zanto::IntensityAddition_8BPP_UINT8;
  depth.fps = 30;
  return depth;
}

inline Zanto::TZANTOStreamProfile Colour640x480At60() {
  Zanto::TZANTOStreamProfile colour;
  colour.streamType = Zanto::StreamType_Color;
  colour.colorResolution = Zanto::Res_640x480;
  colour.colorFormat = Zanto::ColorFormat_YUY2;
  colour.fps = 60;
  return colour;
}

// What the importer saw of one stream.
struct SeenStream {
  std::mutex mutex;  // guards the members below
  std::vector<int64_t> frameNumbers;
  std::vector<int64_t> timeStamps;  // the stream's own stamp of each frame
  int missed = 0;
  int withoutPlanes = 0;
  uint32_t planeBytes = 0;  // of the last frame
  uint32_t irBytes = 0;     // of the last frame

  // Records a delivered frame, with `mutex` held; the number of frames seen now.
  size_t RecordLocked(const Zanto::TZANTOStreamWrapper& frame) {
    const bool depth = frame.profile.streamType == Zanto::StreamType_Depth;
    frameNumbers.push_back(frame.frameNumber);
    timeStamps.push_back(depth ? frame.depthTimeStamp : frame.colorTimeStamp);
    missed += frame.missedFrames;
    const bool planes = depth ? frame.depthImage && frame.irImage : frame.colorImage != nullptr;
    withoutPlanes += planes ? 0 : 1;
    planeBytes = depth ? frame.depthImageSize : frame.colorImageSize;
    irBytes = frame.irImageSize;
    return frameNumbers.size();
  }
  // Forgets the frames of a round before the next.
  void Clear() {
    std::lock_guard<std::mutex> lock(mutex);
    frameNumbers.clear();
    timeStamps.clear();
    missed = withoutPlanes = 0;
  }
  size_t Count() {
    std::lock_guard<std::mutex> lock(mutex);
    return frameNumbers.size();
  }
  // The mean distance of consecutive stamps, with `mutex` held; at least two frames seen.
  double MeanSpacingLocked() const {
    return static_cast<double>(timeStamps.back() - timeStamps.front()) /
           static_cast<double>(timeStamps.size() - 1);
  }
};

// Waits until both streams saw `count` frames, for 20 s at the most.
inline void WaitForFrames(SeenStream& depth, SeenStream& colour, size_t count) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while ((depth.Count() < count || colour.Count() < count) &&
         std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

}  // namespace streamtest
