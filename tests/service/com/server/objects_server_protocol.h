// What the two-process tests of the service's COM objects and their test server agree on: the
// server serves Jv3dCamera with the service's own objects over one scripted capture device, and
// pushes a colour and depth frame to every live client every few milliseconds.
#pragma once

#include <cstdint>

namespace objectsserver {

// The scripted camera.
constexpr int kProperty = 2;  // brightness
constexpr float kPropertyValue = 0.25f;
constexpr int kProjectionSize = 476;
constexpr uint8_t kColourFill = 0x11;
constexpr uint8_t kDepthFill = 0x22;
constexpr int32_t kPlaneWidth = 64;
constexpr int32_t kPlaneHeight = 48;
constexpr int32_t kBytesPerPixel = 2;
// Between two frame sets.
constexpr int kFramePeriodMs = 5;

// The file (in the system root) where the server writes its process id once it serves.
constexpr const char* kPidFile = "com_objects_server.pid";

}  // namespace objectsserver
