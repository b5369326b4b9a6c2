// Records of the library's exported interface. Importers allocate them and several cross the
// interface by value, so every layout below is fixed; the static_asserts pin size and offsets.
// Wide texts are UTF-16 (char16_t), as on the system the records were laid out for.
#pragma once

#include <cstddef>
#include <cstdint>

#include "hwlib/base/camera_kinds.h"
#include "hwlib/base/shared_records.h"
#include "hwlib/base/stream_formats.h"
#include "hwlib/base/zanto_export.h"

namespace Zanto {

// Which part of the camera an operation addresses.
enum TStreamType : int32_t {
  StreamType_Color = 0,
  StreamType_Depth = 1,
  StreamType_ColorAndDepth = 2,
};

// One camera as the library lists it. Copies keep every text zero-terminated: a source text of
// 256 or more characters (no terminator in its field) is cut to 255.
class ZANTO_EXPORT TZANTODeviceDetails {
 public:
  TZANTODeviceDetails();
  TZANTODeviceDetails(const TZANTODeviceDetails& other);
  TZANTODeviceDetails& operator=(const TZANTODeviceDetails& other);

  int32_t Index;
  TDeviceNamePath ColorDevice;
  TDeviceNamePath DepthDevice;
  TDeviceNamePath HWMonitorDevice;
  char DeviceID[kDeviceTextChars];  // device instance key shared by the camera's interfaces
  char Location[kDeviceTextChars];  // location text reported by the command interface
  bool ColorConnected;
  bool DepthConnected;
  bool HWMonitorConnected;
  TZANTOGeneration Generation;
};
static_assert(sizeof(TZANTODeviceDetails) == 3596);
static_assert(offsetof(TZANTODeviceDetails, ColorDevice) == 4);
static_assert(offsetof(TZANTODeviceDetails, DepthDevice) == 1028);
static_assert(offsetof(TZANTODeviceDetails, HWMonitorDevice) == 2052);
static_assert(offsetof(TZANTODeviceDetails, DeviceID) == 3076);
static_assert(offsetof(TZANTODeviceDetails, Location) == 3332);
static_assert(offsetof(TZANTODeviceDetails, ColorConnected) == 3588);
static_assert(offsetof(TZANTODeviceDetails, DepthConnected) == 3589);
static_assert(offsetof(TZANTODeviceDetails, HWMonitorConnected) == 3590);
static_assert(offsetof(TZANTODeviceDetails, Generation) == 3592);

// One raw firmware command with room for its answer.
struct TZANTOCommandDetails {
  bool sendOnly;         // no answer is read
  uint8_t packet[1003];  // length, magic 0xCDAB, opcode, four parameters, data
  int32_t packetSize;    // packet bytes to write
  int32_t timeoutMs;
  uint8_t answerOpcode[4];  // the echo
  uint8_t answerData[1024];
  int32_t answerSize;  // in: bytes accepted; out: answer data bytes after the echo
};
static_assert(sizeof(TZANTOCommandDetails) == 2044);
static_assert(offsetof(TZANTOCommandDetails, packet) == 1);
static_assert(offsetof(TZANTOCommandDetails, packetSize) == 1004);
static_assert(offsetof(TZANTOCommandDetails, timeoutMs) == 1008);
static_assert(offsetof(TZANTOCommandDetails, answerOpcode) == 1012);
static_assert(offsetof(TZANTOCommandDetails, answerData) == 1016);
static_assert(offsetof(TZANTOCommandDetails, answerSize) == 2040);

// The library's own version: 2, 15, 25, 0.
struct DLLRevisionInfo {
  int32_t major;
  int32_t minor;
  int32_t build;
  int32_t revision;
};
static_assert(sizeof(DLLRevisionInfo) == 16);
inline constexpr DLLRevisionInfo kLibraryRevision = {2, 15, 25, 0};

// The first 224 bytes of the camera's version report (GVD).
struct TGVDInfo {
  uint8_t data[224];
};
static_assert(sizeof(TGVDInfo) == 224);

struct FWRevisionInfo {
  int32_t major;          // report FirmewareVersion byte 3
  int32_t minor;          // byte 2
  uint64_t moduleSerial;  // report bytes 96..101, big-endian, in the top six bytes
  uint8_t gvd[224];       // the report's first 224 bytes
  uint8_t unused[32];
  int32_t gvdSize;       // 224
  uint32_t asicVersion;  // as HWRevisionInfo::asicVersion
  int32_t patch;         // byte 1
  int32_t build;         // byte 0
};
static_assert(sizeof(FWRevisionInfo) == 288);
static_assert(offsetof(FWRevisionInfo, moduleSerial) == 8);
static_assert(offsetof(FWRevisionInfo, gvd) == 16);
static_assert(offsetof(FWRevisionInfo, gvdSize) == 272);
static_assert(offsetof(FWRevisionInfo, asicVersion) == 276);
static_assert(offsetof(FWRevisionInfo, patch) == 280);
static_assert(offsetof(FWRevisionInfo, build) == 284);

// The firmware version as the report holds it: byte 3 major, 2 minor, 1 patch, 0 build.
struct ChangeSetVersion {
  uint8_t bytes[8];
};
static_assert(sizeof(ChangeSetVersion) == 8);

// Camera events for the registered event callbacks.
enum TZANTOEventType : int32_t {
  DeviceConnected = 0,
  DeviceDisconnected = 1,
  FirmwareUpdateRecommended = 2,
  CalibrationTableUpdateRecommended = 3,
  DFUDeviceConnected = 4,
  DepthCameraHWError = 5,
  ColorCameraHWError = 6,
};

// 3616 bytes where the context was a 32-bit pointer; here the context is a native pointer, so the
// record takes the natural 64-bit layout (context at 3600, 3624 bytes in all). It travels between
// processes only field by field.
struct ZANTO_EXPORT TZANTOEventDetails {
  TZANTOEventDetails();

  TZANTOEventType EventType;
  TZANTODeviceDetails DeviceDetails;
  void* Context;
  int32_t Reserved1;        // 0 in every event
  int32_t Reserved2;        // -1 in every event
  int32_t HWErrorCategory;  // Zanto::HWErrorTypes for types 5 and 6, else 0
};
static_assert(offsetof(TZANTOEventDetails, DeviceDetails) == 4);
static_assert(offsetof(TZANTOEventDetails, Context) == 3600);
static_assert(offsetof(TZANTOEventDetails, Reserved1) == 3608);
static_assert(offsetof(TZANTOEventDetails, Reserved2) == 3612);
static_assert(offsetof(TZANTOEventDetails, HWErrorCategory) == 3616);
static_assert(sizeof(TZANTOEventDetails) == 3624);

// The stream profile an importer registers a stream with. 60 bytes where the context was a
// 32-bit pointer; here it takes the natural 64-bit layout (context at 56, 64 bytes in all).
struct TZANTOStreamProfile {
  TZANTOStreamProfile()
      : depthResolution(Res_None),
        colorResolution(Res_None),
        depthFps(0),
        colorFps(0),
        fps(0),
        syncPerformance(1),
        reserved(0),
        depthFormat(DepthFormat_None),
        intensityAddition(IntensityAddition_None),
        uvMap(0),
        vertices(0),
        depthUnit(0),
        colorFormat(ColorFormat_None),
        userContext(nullptr) {}

  TStreamType streamType;  // left unset by the default constructor
  TSurfaceResolution depthResolution;
  TSurfaceResolution colorResolution;
  int32_t depthFps;
  int32_t colorFps;
  int32_t fps;
  int32_t syncPerformance;
  int32_t reserved;
  TDepthFormat depthFormat;
  TIntensityAdditionType intensityAddition;
  int32_t uvMap;
  int32_t vertices;
  int32_t depthUnit;
  TColorFormat colorFormat;
  void* userContext;
};
static_assert(offsetof(TZANTOStreamProfile, depthResolution) == 4);
static_assert(offsetof(TZANTOStreamProfile, colorResolution) == 8);
static_assert(offsetof(TZANTOStreamProfile, syncPerformance) == 24);
static_assert(offsetof(TZANTOStreamProfile, depthFormat) == 32);
static_assert(offsetof(TZANTOStreamProfile, colorFormat) == 52);
static_assert(offsetof(TZANTOStreamProfile, userContext) == 56);
static_assert(sizeof(TZANTOStreamProfile) == 64);

}  // namespace Zanto
