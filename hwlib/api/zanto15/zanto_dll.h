// Zanto::CZANTO_DLL, the camera object importers of ZANTO1_5 create and call.
//
// A process may hold any number of these objects; they share one device manager, which the first
// object starts and the last one tears down. Each object holds only the index of the camera slot
// its calls address (0, the first camera, after construction), changed by SelectZANTODevice and
// by copying. Every operation may be called from any thread and reports a TZANTO_STATUS; no
// exception leaves the library. Wide texts are UTF-16.
#pragma once

#include <cstdint>

#include "hwlib/base/hal_types.h"
#include "hwlib/base/log_event_details.h"
#include "hwlib/base/log_level.h"
#include "hwlib/base/property_records.h"
#include "hwlib/base/stream_callbacks.h"
#include "hwlib/base/zanto_export.h"
#include "hwlib/base/zanto_records.h"
#include "hwlib/base/zanto_status.h"
#include "hwlib/streams/handler/stream_records.h"  // the frame record the image callback receives

class GeneralImageProcessing;
class Projection;

namespace Zanto {

struct TCalibrationData;
struct TCalibrationParameters;

// Receives camera events (arrival, removal, DFU device, hardware errors) on the thread that
// raised them; the subscriber's context is in the record.
using EventCallback = void (*)(TZANTOEventDetails* details);

class ZANTO_EXPORT CZANTO_DLL {
 public:
  CZANTO_DLL();
  CZANTO_DLL(const CZANTO_DLL& other);
  CZANTO_DLL& operator=(const CZANTO_DLL& other);
  virtual ~CZANTO_DLL();

  // Opens the selected camera's part. Without a camera it tries the camera's recovery through DFU
  // mode: zantoCamInRecoveryFlashtoolRecommended when a DFU-mode camera is (or could be brought)
  // there, zantoDeviceNotConnected otherwise.
  virtual TZANTO_STATUS InitCamera(TStreamType type);
  // The number of connected cameras (0 when none).
  virtual int GetNumberOfConnectedZANTODevices();
  // Fills `list` (room for `length` records) with the connected cameras; needs the selected camera.
  virtual TZANTO_STATUS GetListOfZANTODevices(TZANTODeviceDetails* list, int length);
  // Selects the camera the record describes (by DeviceID); a camera no slot holds leaves the
  // selection at 0 and answers zantoDeviceNotConnected.
  virtual TZANTO_STATUS SelectZANTODevice(TZANTODeviceDetails* details);

  // The selected camera's record.
  TZANTO_STATUS GetSelectedZANTODevice(TZANTODeviceDetails* details);

  // --- Streams and frames of the selected camera.
  // Image callbacks in flight: CloseCamera and UnRegisterStream wait at most 5 s for the image
  // callbacks of the streams they remove (and of the part they close) that are running; one still
  // running then makes the call fail with zantoTimeOut, and the stream stays registered and its
  // part as it was (call again once the callback returned). Called from inside such a callback
  // (on its thread) they fail at once with zantoNotSupported and change nothing. They never
  // report success while a callback of a removed stream runs on. Deleting the last object waits
  // for a callback still running with the same bound, then leaves what it uses unfreed.
  TZANTO_STATUS CloseCamera(TStreamType type);
  TZANTO_STATUS RegisterStream(ImageCallback imageCallback, MemoryInitCallback memoryInitCallback,
                               GetBufferCallback getBufferCallback,
                               FreeBufferCallback freeBufferCallback, TZANTOStreamProfile profile,
                               int& handle);
  TZANTO_STATUS RegisterStream(ImageCallback imageCallback, TZANTOStreamProfile profile,
                               int& handle);
  TZANTO_STATUS UnRegisterStream(int handle);
  TZANTO_STATUS ReleaseAllFrames(int handle);
  TZANTO_STATUS GetFrame(int handle);
  TZANTO_STATUS ReleaseFrame(int handle, TZANTOStreamWrapper* wrapper);

  // --- Properties of the selected camera: values and auto flags from the camera, descriptions
  // from the stream handler's cache; each call opens the part it needs and closes it again unless
  // it streams.
  TZANTO_STATUS ReadAllProperties(AllProperties& all);
  TZANTO_STATUS WriteAllProperties(AllProperties all);
  TZANTO_STATUS QueryProperty(Property property, float& value);
  TZANTO_STATUS QueryPropertyAuto(Property property, bool& isAuto, float& value);
  TZANTO_STATUS SetProperty(Property property, float value);
  TZANTO_STATUS QueryPropertyInfo(Property property, RangeF32& range, float& step,
                                  float& defaultValue, bool& isAutoCapable);
  TZANTO_STATUS SetPropertyAuto(Property property, bool isAuto, float value);

  // --- Camera profiles: the count (-1 on any failure), then a list with room for that many.
  int GetNumberOfCameraProfiles();
  TZANTO_STATUS GetListOfCameraProfiles(TZANTOCameraProfile* list);

  // --- The depth frame rate while depth streams. Both acquire the selected camera; a record that
  // cannot be had is zero-filled and its status logged.
  TZANTO_STATUS SetDynamicFps(int fps);
  DynamicFpsData GetCurrDynamicFpsData();

  // --- Mirrors of a delivered frame's images (GeneralImageProcessing), written into `output` of
  // `outputSize` bytes. They work on any wrapper, without a selected camera.
  TZANTO_STATUS MirrorDepth(TZANTOStreamWrapper* wrapper, void* output, int outputSize);
  TZANTO_STATUS MirrorIR(TZANTOStreamWrapper* wrapper, void* output, int outputSize);
  TZANTO_STATUS MirrorUVMap(TZANTOStreamWrapper* wrapper, void* output, int outputSize);
  TZANTO_STATUS MirrorYUY2(TZANTOStreamWrapper* wrapper, void* output, int outputSize);
  TZANTO_STATUS MirrorVertices(TZANTOStreamWrapper* wrapper, void* output, int outputSize);

  // --- Calibration of the selected camera, read from its hardware layer (the camera need not be
  // present: the layer's status comes back), and its projection object (owned by the camera's
  // slot; null when the slot does not exist).
  TZANTO_STATUS GetCalibrationData(TCalibrationData& calibrationData);
  TZANTO_STATUS GetCalibrationData(TCalibrationParameters& calibrationData);
  ::Projection* GetCameraProjectionObject();

  // --- Camera events. zantoAlreadyExist for a pair registered already, zantoObjectNotExist when
  // removing one that is not.
  TZANTO_STATUS RegisterEventCallback(EventCallback callback);
  TZANTO_STATUS RegisterEventCallback(EventCallback callback, void* context);
  TZANTO_STATUS UnRegisterEventCallback(EventCallback callback, void* context);

  // --- The library log.
  TZANTO_STATUS SetLogLevel(TLogLevel level, const char16_t* directory);
  // The same with the log directory ".".
  TZANTO_STATUS SetLogLevel(TLogLevel level);
  TZANTO_STATUS SetLogDirectory(const char16_t* directory);
  TZANTO_STATUS StopLogging();
  void PrintLineToZantoLog(char* text);

  // --- Log-event callbacks: each line of the library log, on the thread that wrote it
  // (zanto_dll_logs.cpp). zantoAlreadyExist for a pair registered already, zantoObjectNotExist
  // when removing one that is not. A callback may remove registrations, its own included.
  TZANTO_STATUS RegisterLogEventCallback(LogEventCallback callback, void* context);
  TZANTO_STATUS UnRegisterLogEventCallback(LogEventCallback callback, void* context);

  // --- The firmware's command channel, revisions and version report (zanto_dll_firmware.cpp).
  // A command record whose packet is not 0 to 1003 bytes, or whose answer room is not 0 to 1024
  // bytes, is refused with zantoFailure before anything is sent.
  // To the camera the record names (by DeviceID), held as an API user meanwhile.
  TZANTO_STATUS SendHWmonitorCommand(TZANTODeviceDetails* details, TZANTOCommandDetails& command);
  TZANTO_STATUS SendHWmonitorCommand(TZANTOCommandDetails& command);
  TZANTO_STATUS ReadTemperatures(TemperatureData& temperatures);
  TZANTO_STATUS CameraHWReset();
  TZANTO_STATUS ConnectivityCheck(ConnectivityCheckInfo& info);
  // The firmware's last error as 4500 plus its code.
  TZANTO_STATUS GetFWLastError();
  TZANTO_STATUS GetFwVersion(ChangeSetVersion& version);
  TZANTO_STATUS GetRevision(FWRevisionInfo& fw, DLLRevisionInfo& dll, HWRevisionInfo& hw);
  // Generation 1.0 only (zantoNotSupported on 1.5).
  TZANTO_STATUS GetGVD(TGVDInfo& gvd);
  // The version report as text: at most 1024 bytes with the terminator, cut to fit.
  TZANTO_STATUS GetGVD(char* text);
  // The same into `size` bytes at most, cut to fit and always terminated.
  TZANTO_STATUS GetGVD(char* text, int size);
  // Characters of the text form (0 when there is none).
  int getGVDStringSize();
  TZANTO_STATUS ActivateDebugFormat(bool on);
  TZANTO_STATUS SetCompatibilityMode(bool on);
  TZANTO_STATUS GetCompatibilityMode(bool& on);

  // --- The OEM default control values kept in the camera (zanto_dll_vendor_controls.cpp). Read
  // and write refuse generation 1.5 with zantoNotSupported; a write checks every value against
  // the camera's ranges first.
  TZANTO_STATUS ReadDefaultVendorControlSet(OEMInfo& info);
  TZANTO_STATUS WriteDefaultVendorControlSet(OEMInfo info);
  TZANTO_STATUS CheckDefaultVendorControlSet(OEMInfo info);
  TZANTO_STATUS IsValueInPropertyRange(Property property, float value);

  // --- The camera's internal I2C bus (zanto_dll_i2c.cpp): `count` elements of the buffer's width
  // from or to register `registerAddress` of device `deviceAddress`.
  TZANTO_STATUS I2CRead(unsigned char deviceAddress, unsigned short registerAddress,
                        unsigned char* buffer, int count);
  TZANTO_STATUS I2CRead(unsigned char deviceAddress, unsigned short registerAddress,
                        unsigned short* buffer, int count);
  TZANTO_STATUS I2CRead(unsigned char deviceAddress, unsigned short registerAddress,
                        unsigned int* buffer, int count);
  TZANTO_STATUS I2CWrite(unsigned char deviceAddress, unsigned short registerAddress,
                         unsigned char* buffer, int count);
  TZANTO_STATUS I2CWrite(unsigned char deviceAddress, unsigned short registerAddress,
                         unsigned short* buffer, int count);
  TZANTO_STATUS I2CWrite(unsigned char deviceAddress, unsigned short registerAddress,
                         unsigned int* buffer, int count);

  // --- The machine's camera power and DFU lines, the ACPI driver and the firmware update; these
  // address no selected camera (zanto_dll_power.cpp).
  TZANTO_STATUS InstallACPIDriver();
  // Both block for at least 350 ms plus the configured wait; 4200 at once without the ACPI device.
  TZANTO_STATUS SetCameraPowerOff();
  TZANTO_STATUS SetCameraPowerOn();
  using FirmwareProgressCallback = void (*)(int, int);
  TZANTO_STATUS UpdateFirmware(FirmwareProgressCallback progress, OEMInfo info);
  // The version of ".\SignedFirmwareImage\SignedFirmwareImage.bin" in the current directory.
  TZANTO_STATUS GetAttachedFirmwareVersionNumber(int& major, int& minor, int& build);

  // --- Kept for the interface; they do nothing (zantoNotImplemented, or the number 1080).
  TZANTO_STATUS GetFWData(VersionInfo& info);
  TZANTO_STATUS GetFrameSync(int value);
  TZANTO_STATUS GetRevision(FWRevisionInfo& fw, DLLRevisionInfo& dll);
  TZANTO_STATUS GetRevision(VersionInfo& info, DLLRevisionInfo& dll);
  int GetCurrentConfigurationMaxDepthValue();
  int GetCurrentConfigurationMaxIRValue();

  // --- The selected camera's firmware logs.
  TZANTO_STATUS EnableFWLogs(int intervalMs, const char16_t* folder);
  TZANTO_STATUS EnableFWLogs(int intervalMs);
  TZANTO_STATUS DisableFWLogs();
  TZANTO_STATUS GetFlashLogs(const char16_t* folder);

 protected:
  int32_t m_selectedIndex;  // key of the selected camera slot
};

}  // namespace Zanto
