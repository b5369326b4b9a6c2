// Records of the older interface. The service, the SDK camera module, the firmware tool and the
// installer helper are built against these layouts separately, so field order and widths are
// binding; the static_asserts pin sizes and offsets. Records with a pointer take the natural
// 64-bit layout. Wide texts are UTF-16 (char16_t).
#pragma once

#include <cstddef>
#include <cstdint>

#include "hwlib/base/shared_records.h"
// The thermal model's record (92 bytes) and TemperatureData (12, in shared_records.h) are the same
// in both generations; CZANTO_DLL_INTERNAL passes them by value.
#include "hwlib/base/thermal_records.h"
#include "hwlib/base/zanto_export.h"
#include "hwlib/hal/utility/calibration_tables.h"
#include "hwlib/legacy/base/zanto_enums.h"

namespace Zanto {

// One camera, 3592 bytes in 32- and 64-bit builds alike.
class ZANTO_EXPORT TZANTODeviceDetails {
 public:
  // Clears the first 256 bytes of each wide text, both byte texts and the three flags; the slot
  // index is left as it is.
  TZANTODeviceDetails();

  int32_t Index;  // the camera's slot; written by the device manager when it adopts the record
  TDeviceNamePath ColorDevice;
  TDeviceNamePath DepthDevice;
  TDeviceNamePath HWMonitorDevice;  // the WinUSB command-channel interface
  char DeviceID[kDeviceTextChars];  // USB instance part shared by the camera's interfaces
  char Location[kDeviceTextChars];  // location of the command-channel interface
  bool ColorConnected;
  bool DepthConnected;
  bool HWMonitorConnected;
  uint8_t Unused;
};
static_assert(sizeof(TZANTODeviceDetails) == 3592);
static_assert(offsetof(TZANTODeviceDetails, ColorDevice) == 4);
static_assert(offsetof(TZANTODeviceDetails, DepthDevice) == 1028);
static_assert(offsetof(TZANTODeviceDetails, HWMonitorDevice) == 2052);
static_assert(offsetof(TZANTODeviceDetails, DeviceID) == 3076);
static_assert(offsetof(TZANTODeviceDetails, Location) == 3332);
static_assert(offsetof(TZANTODeviceDetails, ColorConnected) == 3588);
static_assert(offsetof(TZANTODeviceDetails, HWMonitorConnected) == 3590);

// One camera event. 3616 bytes where the context was a 32-bit pointer; here the natural 64-bit
// layout (context at 3600, 3624 bytes). It travels between processes only field by field.
struct TZANTOEventDetails {
  TZANTOEventType EventType;
  TZANTODeviceDetails DeviceDetails;  // the slot's record for types 0, 1, 5, 6; cleared otherwise
  void* Context;                      // the receiving callback's own context
  uint64_t Reserved1;                 // always 0
  int32_t Reserved2;                  // always -1
  int32_t HWErrorCategory;            // types 5 and 6; otherwise 0
};
static_assert(offsetof(TZANTOEventDetails, DeviceDetails) == 4);
static_assert(offsetof(TZANTOEventDetails, Context) == 3600);
static_assert(offsetof(TZANTOEventDetails, Reserved1) == 3608);
static_assert(offsetof(TZANTOEventDetails, Reserved2) == 3616);
static_assert(offsetof(TZANTOEventDetails, HWErrorCategory) == 3620);
static_assert(sizeof(TZANTOEventDetails) == 3624);

// The stream request of RegisterStream, passed by value: twelve 32-bit fields and the user
// context. 52 bytes where the context was a 32-bit pointer; 56 here. Importers clear it whole.
class TZANTOStreamProfile {
 public:
  TStreamType streamType;
  TSurfaceResolution depthResolution;
  TSurfaceResolution colorResolution;
  int32_t fps;
  int32_t syncPerformance;  // 0 high performance, any other value best effort
  int32_t reserved;         // not read by this library
  TDepthFormat depthFormat;
  int32_t irEnabled;
  int32_t uvMapEnabled;
  int32_t verticesEnabled;
  int32_t depthUnit;  // 0 16-bit depth, 1 float depth scaled by the calibration
  TColorFormat colorFormat;
  void* userContext;  // handed back to the external-memory callbacks
};
static_assert(offsetof(TZANTOStreamProfile, syncPerformance) == 16);
static_assert(offsetof(TZANTOStreamProfile, depthFormat) == 24);
static_assert(offsetof(TZANTOStreamProfile, colorFormat) == 44);
static_assert(offsetof(TZANTOStreamProfile, userContext) == 48);
static_assert(sizeof(TZANTOStreamProfile) == 56);

// TZANTOCameraProfile, one native camera mode of GetListOfCameraProfiles, is the record both
// generations share (shared_records.h): the media layer fills it from the shared device code.

// One entry of the property snapshot.
struct TPropertyEntry {
  Property id;
  float value;
  float defaultValue;
  RangeF32 range;
  float step;
  bool autoCapable;
  bool isAuto;
  uint8_t unused[2];
};
static_assert(sizeof(TPropertyEntry) == 28);
static_assert(offsetof(TPropertyEntry, range) == 12);
static_assert(offsetof(TPropertyEntry, autoCapable) == 24);

inline constexpr int kAllPropertiesCount = 49;
inline constexpr float kPropertyUnset = -10000.0f;

// A snapshot of the camera's properties, 49 entries.
class ZANTO_EXPORT AllProperties {
 public:
  // Ids 1 to 11; then n, n, n+1 for each of 207, 230, 234, 213, 215, 223, 217, 232, 225, 236,
  // 221; then 5004, 5005, 5007, 5009, 5013. Every value -10000.
  AllProperties();
  TPropertyEntry entries[kAllPropertiesCount];
};
static_assert(sizeof(AllProperties) == 1372);

struct DynamicFpsData {
  int32_t count;
  int32_t fps[10];  // unused entries -1
};
static_assert(sizeof(DynamicFpsData) == 44);

// One raw firmware exchange: 2020 bytes, the size the linking programs were built against.
struct TZANTOCommandDetails {
  bool sendOnly;             // no answer is read
  uint8_t packet[1003];      // length, magic 0xCDAB, opcode, four parameters, data
  int32_t packetSize;        // bytes of the packet to write
  int32_t timeoutMs;         // limit of a pending write
  int32_t answerOpcode;      // the echo, or a negative firmware error
  uint8_t answerData[1000];  // the answer after its opcode word
  int32_t answerSize;        // bytes of answerData
};
static_assert(sizeof(TZANTOCommandDetails) == 2020);
static_assert(offsetof(TZANTOCommandDetails, packet) == 1);
static_assert(offsetof(TZANTOCommandDetails, packetSize) == 1004);
static_assert(offsetof(TZANTOCommandDetails, timeoutMs) == 1008);
static_assert(offsetof(TZANTOCommandDetails, answerOpcode) == 1012);
static_assert(offsetof(TZANTOCommandDetails, answerData) == 1016);
static_assert(offsetof(TZANTOCommandDetails, answerSize) == 2016);

struct DLLRevisionInfo {
  int32_t major;
  int32_t minor;
  int32_t build;
  int32_t revision;
};
static_assert(sizeof(DLLRevisionInfo) == 16);
inline constexpr DLLRevisionInfo kLibraryRevision = {2, 11, 40, 0};

// The camera's binary version report (GVD), 224 bytes, as the firmware sends it.
struct TGVDInfo {
  uint8_t FirmewareVersion[8];  // revision, build, minor, major, ...
  uint8_t CoreVersion[8];
  uint8_t UsbVersion[8];
  uint8_t DriversVersion[8];
  uint8_t MorvelaVersion[8];
  uint32_t MlBinVersion;
  uint32_t ClibRoVersion;
  uint32_t ProjPatternVersion;
  uint32_t ProjGainVersion;
  uint8_t PlelorVersion;
  uint8_t unused57[3];
  uint32_t CalibVersion;
  uint8_t PMBHwversion;
  uint8_t unused65[3];
  uint32_t EepromPmbVersion;
  uint32_t Eeprom2CamVersion;
  uint32_t Eeprom2CamAssemblyVersion;
  uint32_t TesterMode;
  uint32_t StarpState;
  uint32_t FpgaVersion;
  uint32_t RgbSensorVersion;
  uint8_t ModuleSerialVersion[8];
  uint8_t PmbSerialVersion[12];
  uint8_t CamSerialVersion[16];
  uint32_t FlashRoVersion;
  uint32_t FlashRwVersion;
  uint32_t ControlVendorVersion;
  uint32_t MorvelaApiVersion;
  uint32_t AsicVersion;
  uint32_t HwType;
  uint32_t OemId;
  uint8_t LDVersion;
  uint8_t LDRevision;
  uint16_t MEMSVersion;
  uint16_t DFUVersion;
  uint8_t AsicId[32];
  uint8_t Locked;
  uint8_t unused199;
  int32_t DllRevision[6];  // GetGVD writes the library revision into the first four
};
static_assert(sizeof(TGVDInfo) == 224);
static_assert(offsetof(TGVDInfo, MlBinVersion) == 40);
static_assert(offsetof(TGVDInfo, PlelorVersion) == 56);
static_assert(offsetof(TGVDInfo, CalibVersion) == 60);
static_assert(offsetof(TGVDInfo, PMBHwversion) == 64);
static_assert(offsetof(TGVDInfo, EepromPmbVersion) == 68);
static_assert(offsetof(TGVDInfo, ModuleSerialVersion) == 96);
static_assert(offsetof(TGVDInfo, PmbSerialVersion) == 104);
static_assert(offsetof(TGVDInfo, CamSerialVersion) == 116);
static_assert(offsetof(TGVDInfo, FlashRoVersion) == 132);
static_assert(offsetof(TGVDInfo, AsicVersion) == 148);
static_assert(offsetof(TGVDInfo, HwType) == 152);
static_assert(offsetof(TGVDInfo, OemId) == 156);
static_assert(offsetof(TGVDInfo, LDVersion) == 160);
static_assert(offsetof(TGVDInfo, MEMSVersion) == 162);
static_assert(offsetof(TGVDInfo, DFUVersion) == 164);
static_assert(offsetof(TGVDInfo, AsicId) == 166);
static_assert(offsetof(TGVDInfo, Locked) == 198);
static_assert(offsetof(TGVDInfo, DllRevision) == 200);

struct FWRevisionInfo {
  int32_t major;          // GVD byte 3
  int32_t minor;          // GVD byte 2
  uint64_t moduleSerial;  // GVD bytes 96..101, big-endian, in the six most significant bytes
  uint8_t gvd[256];       // the whole GVD in the first 224 bytes
  int32_t gvdSize;        // 224
  int32_t asicVersion;    // as HWRevisionInfo::asicVersion
  int32_t build;          // GVD byte 1
  int32_t revision;       // GVD byte 0
};
static_assert(sizeof(FWRevisionInfo) == 288);
static_assert(offsetof(FWRevisionInfo, moduleSerial) == 8);
static_assert(offsetof(FWRevisionInfo, gvd) == 16);
static_assert(offsetof(FWRevisionInfo, gvdSize) == 272);
static_assert(offsetof(FWRevisionInfo, revision) == 284);

}  // namespace Zanto
