// What a test sets for the scripted 'ZNJV' test module (TM_SCRIPT): the camera it lists, the
// profiles it offers and accepts, the frames it delivers, and what it was asked. The module
// exports TestScript() (this record) and TestFireDeviceListChanged() (calls every subscribed
// handler). Plain data: the module and the test share it across the library boundary.
#pragma once

#include <atomic>
#include <cstdint>

#include "core/qvr_capture.h"

struct TestModuleScript {
  // The listed camera (index 0 only): present, its model and stream bits, and its wide name
  // and identifier as raw units (no terminator where a field is full).
  std::atomic<int> present{1};
  int32_t model = QVRCapture::DEVICE_MODEL_M410;
  int32_t streams =
      QVRCapture::STREAM_TYPE_COLOR | QVRCapture::STREAM_TYPE_DEPTH | QVRCapture::STREAM_TYPE_IR;
  char16_t name[256] = {u'C', u'a', u'm'};
  char16_t identifier[256] = {u'I', u'D'};
  int32_t deviceIndex = 0;

  // Profiles: QueryStreamProfileSet(scope, i) gives sets[i] for i < setCount, else -3.
  int setCount = 0;
  QVRCapture::Device::StreamProfileSet sets[4] = {};
  // IsStreamProfileSetValid: 1 when `acceptAll`, else when each profile that has a rate equals
  // the same stream's profile of one of `sets`.
  int acceptAll = 1;
  qvrStatus applyStatus = 0;

  // Frames of the scripted format: bytesPerPixel 0 takes the format's own size.
  int32_t frameWidth = 640;
  int32_t frameHeight = 480;
  int32_t frameFormat = QVRImage::PIXEL_FORMAT_Y8_IR_RELATIVE;
  int32_t bytesPerPixel = 1;
  int32_t pitch = 640;  // of the delivered plane
  int64_t timeStamp = 1000;
  qvrStatus readStatus = 0;    // of ReadStreamsAsync
  qvrStatus syncStatus = 0;    // what the sync point is signalled with
  qvrStatus accessStatus = 0;  // of AcquireAccess
  std::atomic<int> stall{0};   // never signal the sync point
  int noImageService = 0;      // the image answers no service interface

  // What happened.
  std::atomic<int> devicesCreated{0};
  std::atomic<int> devicesAlive{0};
  std::atomic<int> reads{0};
  std::atomic<int> applies{0};
  QVRCapture::Device::StreamProfileSet applied = {};
  std::atomic<int> propertyCalls{0};
  uint32_t properties[256] = {};
  float values[256] = {};
  std::atomic<int> priority{0};
  std::atomic<int> imagesAlive{0};
  std::atomic<int> handlers{0};
};

// The pixel the scripted module writes at (x, y) of a frame's plane, for each of its bytes.
inline uint8_t TestModulePixel(int x, int y, int64_t timeStamp) {
  return static_cast<uint8_t>(x * 3 + y * 7 + timeStamp);
}
