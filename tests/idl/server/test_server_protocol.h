// What the two-process tests and their test server agree on: the server serves the class
// Jv3dCamera with objects of all the service's interfaces whose answers follow from their
// arguments, so a test can check every value after its trip both ways.
#pragma once

#include <cstdint>

namespace testserver {

// IJv3dCamera::QueryDeviceNum: a negative id fails (E_INVALIDARG, after writing kFailedOut);
// these ids count the server's live objects and the client callbacks it holds; others give id+1.
constexpr int kLiveObjects = 1000;
constexpr int kHeldCallbacks = 1001;
constexpr int kFailedOut = 999;

// IJv3dCamera::GetDevice index: the device; the device with E_FAIL; S_OK with no device.
constexpr unsigned kDeviceIndex = 0;
constexpr unsigned kDeviceButFail = 1;
constexpr unsigned kNoDevice = 2;

// IJv3dDevice::SetProperty with this property calls every device-list subscriber from a thread
// of the server, after the call returned.
constexpr int kNotifySubscribersLater = 900;
// IJv3dDevice::SetProperty with kBlockUntilReleased returns once a SetProperty with
// kReleaseBlocked came (S_OK), or after 20 s without one (E_ABORT).
constexpr int kBlockUntilReleased = 901;
constexpr int kReleaseBlocked = 902;

// IJv3dDevice::AddClient `sync`: 0 no callback during the call; 1 the buffer callback (with
// metadata) and the service message CALIB_UPDATE; 2 also the buffer callback with null metadata;
// 3 a service message whose flag does not fit the wire (its failure is the call's result).
constexpr int kSyncNone = 0;
constexpr int kSyncCallbacks = 1;
constexpr int kSyncNullMetadata = 2;
constexpr int kSyncBadFlag = 3;

// IJv3dDevice::GetDataEnum `isAdaptive`: 1 makes every profile's format a four-character code.
constexpr int kFourCcProfiles = 1;

constexpr const char16_t* kDeviceName = u"Kolva(R) Tessaview(TM) 3D Camera";
constexpr const char16_t* kContextName = u"Global\\{6A0C2F5E-1B7D-4C39-9E2A-5D8F0B3C7E41}";
constexpr int kProjectionSize = 4096;

// One plane description inside the metadata's planes VARIANT (32 bytes each).
struct PlaneRecord {
  uint64_t timeStamp;
  uint32_t streamType;
  uint32_t pixelFormat;
  uint32_t width;
  uint32_t height;
  uint32_t pitch;
  uint32_t offset;
};
static_assert(sizeof(PlaneRecord) == 32);

// The file (in the system root) where the server writes its process id once it serves.
constexpr const char* kPidFile = "com_test_server.pid";

}  // namespace testserver
