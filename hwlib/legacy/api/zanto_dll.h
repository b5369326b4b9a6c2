// Zanto::CZANTO_DLL, the camera object of the older interface that the camera service, the SDK
// camera module, the firmware tool and the installer helper are built against.
//
// An object is a light handle: it holds the index of one camera slot of the process-wide device
// manager (0 after construction; SelectZANTODevice and copying change it). Objects share the
// manager, which the first object starts and the last one tears down. Any thread may call any
// member; camera operations take the slot for the length of the call. Statuses of the layers
// below come back unchanged; nothing throws. Wide texts are UTF-16.
#pragma once

#include <cstdint>

#include "hwlib/base/log_level.h"
#include "hwlib/base/shared_records.h"
#include "hwlib/base/zanto_export.h"
#include "hwlib/hal/utility/calibration_tables.h"
#include "hwlib/legacy/base/stream_callbacks.h"
#include "hwlib/legacy/base/zanto_enums.h"
#include "hwlib/legacy/base/zanto_records.h"
#include "hwlib/legacy/base/zanto_status.h"

class Projection;

namespace Zanto {

class ZANTO_EXPORT CZANTO_DLL {
 public:
  // The first object of the process starts the device manager: waits for the missing parts of
  // incomplete cameras, sets the disconnect markers, starts the manager's threads.
  CZANTO_DLL();
  CZANTO_DLL(const CZANTO_DLL& other);
  CZANTO_DLL& operator=(const CZANTO_DLL& other);
  // The last object deletes the manager, the tools object, the log and the firmware service.
  virtual ~CZANTO_DLL();

  // Opens the selected camera's parts; `handleDeviceEvents` (process-wide) says whether the
  // library acts on the camera's interfaces arriving and leaving. Without a camera:
  // zantoCamInRecoveryFlashtoolRecommended when a DFU-mode camera is (or could be brought) there,
  // zantoDeviceNotConnected otherwise.
  virtual TZANTO_STATUS InitCamera(TStreamType type, bool handleDeviceEvents);

  // --- The library log.
  TZANTO_STATUS SetLogLevel(TLogLevel level);
  TZANTO_STATUS SetLogLevel(TLogLevel level, const char16_t* directory);
  TZANTO_STATUS SetLogDirectory(const char16_t* directory);
  TZANTO_STATUS StopLogging();
  void PrintLineToZantoLog(char* text);

  // --- Streams and frames of the selected camera.
  // Image callbacks in flight: CloseCamera and UnRegisterStream wait at most 5 s for the image
  // callbacks of the streams they remove (and of the part they close) that are running; one still
  // running then makes the call fail with zantoTimeOut, and the stream stays registered and its
  // part as it was (call again once the callback returned). Called from inside such a callback
  // (on its thread) they fail at once with zantoNotSupported and change nothing. They never
  // report success while a callback of a removed stream runs on. Deleting the last object waits
  // for a callback still running with the same bound, then leaves what it uses unfreed.
  TZANTO_STATUS CloseCamera(TStreamType type);
  TZANTO_STATUS RegisterStream(ImageCallback image, MemoryInitCallback memoryInit,
                               GetBufferCallback getBuffer, FreeBufferCallback freeBuffer,
                               TZANTOStreamProfile profile, int& handle);
  TZANTO_STATUS RegisterStream(ImageCallback image, TZANTOStreamProfile profile, int& handle);
  TZANTO_STATUS UnRegisterStream(int handle);
  TZANTO_STATUS GetFrame(int handle);
  TZANTO_STATUS ReleaseFrame(int handle, TZANTOStreamWrapper* wrapper);
  // Releases nothing: frames go back one at a time through ReleaseFrame.
  TZANTO_STATUS ReleaseAllFrames(int handle);
  // -1 without a camera or when it cannot be taken.
  int GetNumberOfCameraProfiles();
  TZANTO_STATUS GetListOfCameraProfiles(TZANTOCameraProfile* profiles);
  TZANTO_STATUS SetDynamicFps(int fps);
  DynamicFpsData GetCurrDynamicFpsData();

  // --- Properties of the selected camera.
  TZANTO_STATUS QueryProperty(Property property, float& value);
  TZANTO_STATUS QueryPropertyAuto(Property property, bool& isAuto, float& value);
  TZANTO_STATUS SetProperty(Property property, float value);
  TZANTO_STATUS QueryPropertyInfo(Property property, RangeF32& range, float& step,
                                  float& defaultValue, bool& autoCapable);
  TZANTO_STATUS SetPropertyAuto(Property property, bool isAuto, float value);
  TZANTO_STATUS ReadAllProperties(AllProperties& all);
  TZANTO_STATUS WriteAllProperties(AllProperties all);

  // --- The selected camera's hardware layer (no device record needed).
  TZANTO_STATUS SendHWmonitorCommand(TZANTOCommandDetails& command);
  // To the camera whose device id equals the record's.
  TZANTO_STATUS SendHWmonitorCommand(TZANTODeviceDetails* details, TZANTOCommandDetails& command);
  TZANTO_STATUS ReadTemperatures(TemperatureData& temperatures);
  TZANTO_STATUS CameraHWReset();
  TZANTO_STATUS ConnectivityCheck(ConnectivityCheckInfo& info);
  TZANTO_STATUS GetFWLastError();
  TZANTO_STATUS ActivateDebugFormat(bool on);
  TZANTO_STATUS ReadDefaultVendorControlSet(OEMInfo& info);
  TZANTO_STATUS WriteDefaultVendorControlSet(OEMInfo info);
  TZANTO_STATUS GetCalibrationData(TCalibrationData& data);
  TZANTO_STATUS GetCalibrationData(TCalibrationParameters& data);
  TZANTO_STATUS GetRevision(FWRevisionInfo& firmware, DLLRevisionInfo& library,
                            HWRevisionInfo& hardware);
  TZANTO_STATUS GetGVD(TGVDInfo& gvd);
  // The version report as text into `text`, which holds 1024 bytes; never more is written.
  TZANTO_STATUS GetGVD(char* text);
  // The length of the version report text (0 to 1023; 0 when it cannot be read).
  int getGVDStringSize();

  // --- Checks without the camera.
  TZANTO_STATUS CheckDefaultVendorControlSet(OEMInfo info);
  TZANTO_STATUS IsValueInPropertyRange(Property property, float value);

  // --- Enumeration and selection.
  int GetNumberOfConnectedZANTODevices();
  // `list` holds GetNumberOfConnectedZANTODevices() records; no more are written.
  TZANTO_STATUS GetListOfZANTODevices(TZANTODeviceDetails* list);
  TZANTO_STATUS SelectZANTODevice(TZANTODeviceDetails* details);
  TZANTO_STATUS GetSelectedZANTODevice(TZANTODeviceDetails* details);
  // The selected slot's projection, or null.
  ::Projection* GetCameraProjectionObject();

  // --- Camera events, delivered in registration order on the library's threads.
  TZANTO_STATUS RegisterEventCallback(EventCallback callback, void* context);
  TZANTO_STATUS RegisterEventCallback(EventCallback callback);
  TZANTO_STATUS UnRegisterEventCallback(EventCallback callback, void* context);

  // --- Process-wide services.
  TZANTO_STATUS MirrorDepth(TZANTOStreamWrapper* wrapper, void* output, int outputSize);
  TZANTO_STATUS MirrorIR(TZANTOStreamWrapper* wrapper, void* output, int outputSize);
  TZANTO_STATUS MirrorUVMap(TZANTOStreamWrapper* wrapper, void* output, int outputSize);
  TZANTO_STATUS MirrorYUY2(TZANTOStreamWrapper* wrapper, void* output, int outputSize);
  TZANTO_STATUS MirrorVertices(TZANTOStreamWrapper* wrapper, void* output, int outputSize);
  TZANTO_STATUS InstallACPIDriver();
  TZANTO_STATUS SetCameraPowerOff();
  TZANTO_STATUS SetCameraPowerOn();
  TZANTO_STATUS UpdateFirmware(ProgressCallback progress, OEMInfo info);
  // The version word of ".\SignedFirmwareImage\SignedFirmwareImage.bin" (offset 398).
  TZANTO_STATUS GetAttachedFirmwareVersionNumber(int& major, int& minor, int& build);

  // --- Legacy members: zantoNotImplemented (the two counts: the int 1080).
  TZANTO_STATUS GetRevision(FWRevisionInfo& firmware, DLLRevisionInfo& library);
  TZANTO_STATUS GetRevision(VersionInfo& version, DLLRevisionInfo& library);
  TZANTO_STATUS GetFWData(VersionInfo& version);
  TZANTO_STATUS GetFrameSync(int handle);
  int GetCurrentConfigurationMaxDepthValue();
  int GetCurrentConfigurationMaxIRValue();

 protected:
  int32_t m_selectedIndex;  // the camera slot this object addresses
};

}  // namespace Zanto
