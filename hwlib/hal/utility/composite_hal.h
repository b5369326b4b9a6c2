// CompositeZANTOHal: the one object per camera behind which its four hardware layers stand
// (WinUSB command channel, Media Foundation devices, stored intrinsics, utilities). The exported
// API, the device manager and the stream layer call only this facade. Nearly every operation
// forwards to one layer with the same arguments and returns its status unchanged; device count,
// device list, property query, property-range query and time stamps combine two layers.
//
// The facade owns the four layers and deletes them in the order utility, file system, Media
// Foundation, WinUSB. It adds no lock, check or log of its own: each layer serialises its own
// device access, and every operation but the destructor relies on all four being present.
#pragma once

#include <memory>
#include <string>

#include "hwlib/base/hal_types.h"
#include "hwlib/base/owned_ptr.h"
#include "hwlib/base/property_records.h"
#include "hwlib/base/stream_formats.h"
#include "hwlib/base/zanto_records.h"
#include "hwlib/base/zanto_status.h"
#include "hwlib/hal/utility/calibration_tables.h"
#include "hwlib/hal/command/command_records.h"
#include "hwlib/base/device_identification.h"
#include "hwlib/hal/command/firmware_commands.h"
#include "hwlib/hal/utility/vendor_controls.h"

class CameraContext;
class VideoContext;
class DepthFormatSource;
class WinUsbHal;
class MediaFoundationHal;
class FileSystemHal;
class UtilityHal;
struct IMft0;

class CompositeZANTOHal {
 public:
  // Takes each layer (the holders are empty afterwards) and gives the utility layer its back
  // reference to this facade.
  CompositeZANTOHal(std::unique_ptr<WinUsbHal>&& winUsb,
                    std::unique_ptr<MediaFoundationHal>&& mediaFoundation,
                    std::unique_ptr<FileSystemHal>&& fileSystem,
                    std::unique_ptr<UtilityHal>&& utility);
  virtual ~CompositeZANTOHal();
  CompositeZANTOHal(const CompositeZANTOHal&) = delete;
  CompositeZANTOHal& operator=(const CompositeZANTOHal&) = delete;

  virtual int CloseHandleIfNotNullAndAssignNull();
  virtual bool GetDeviceProperty(int property, int index, void* const& deviceInfoSet, char* text);
  virtual Zanto::TZANTO_STATUS ConvertResToFWformat(ZantoTools::DepthMode mode,
                                                    Zanto::TSurfaceResolution resolution,
                                                    ETCalibTable& table);
  virtual Zanto::TZANTO_STATUS FlushAndWait(TCamType part);
  virtual Zanto::TZANTO_STATUS IsPassThroughMftConnected(IMft0** mft);
  virtual Zanto::TZANTO_STATUS ConnectivityCheck(Zanto::ConnectivityCheckInfo& info);
  virtual Zanto::TZANTO_STATUS ReadDefaultVendorControlSet(Zanto::OEMInfo& info);
  virtual Zanto::TZANTO_STATUS WriteDefaultVendorControlSet(Zanto::OEMInfo info);
  virtual Zanto::TZANTO_STATUS GetFWData(Zanto::FWRevisionInfo& fw, Zanto::HWRevisionInfo& hw);
  virtual Zanto::TZANTO_STATUS GetFwVersion(Zanto::ChangeSetVersion& version);
  virtual Zanto::TZANTO_STATUS GetCalibrationData(Zanto::CalibrationDataWithVersion& data,
                                                  TesterData& tester);
  virtual Zanto::TZANTO_STATUS GetCalibrationData(Zanto::CalibrationDataWithVersion& data);
  virtual Zanto::TZANTO_STATUS GetCalibrationData(Zanto::TCalibrationParameters& params);
  virtual Zanto::TZANTO_STATUS GetCalibrationData(Zanto::TCalibrationData& data);
  virtual void CtrlContainerTableToOEMInfo(TCtrlContainerTable table, Zanto::OEMInfo& info);
  virtual void OEMInfoToCtrlContainerTable(Zanto::OEMInfo info, TCtrlContainerTable& table);
  virtual int GetNearestExposureValue(int time);
  virtual uint32_t CalcCrc32(const unsigned char* data, int length);
  virtual Zanto::TZANTO_STATUS InitCamera(Zanto::TStreamType type);
  virtual Zanto::TZANTO_STATUS InitCamera();
  virtual Zanto::TZANTO_STATUS CloseCamera(Zanto::TStreamType type, bool immediate);
  virtual Zanto::TZANTO_STATUS CloseCamera(bool immediate);
  virtual Zanto::TZANTO_STATUS UpdateDeviceId(char* deviceId);
  virtual int GetNumberOfConnectedZANTODevices();
  virtual Zanto::TZANTO_STATUS GetListOfZANTODevices(Zanto::TZANTODeviceDetails* list, int count);
  virtual Zanto::TZANTO_STATUS SetColorStream(TCameraOutputType type,
                                              Zanto::TSurfaceResolution resolution, int frameRate);
  virtual Zanto::TZANTO_STATUS SetDepthStream(TCameraOutputType type,
                                              Zanto::TSurfaceResolution resolution, int frameRate);
  virtual Zanto::TZANTO_STATUS ActivateCurrentHwColorConfiguration();
  virtual Zanto::TZANTO_STATUS ActivateCurrentHwDepthConfiguration();
  virtual Zanto::TZANTO_STATUS StartDepthStream();
  virtual Zanto::TZANTO_STATUS StopDepthStream();
  virtual Zanto::TZANTO_STATUS StartColorStream();
  virtual Zanto::TZANTO_STATUS StopColorStream();
  virtual bool IsPropertySupported(Zanto::Property property);
  virtual Zanto::TZANTO_STATUS QueryProperty(Zanto::Property property, float& value);
  virtual Zanto::TZANTO_STATUS QueryPropertyAuto(Zanto::Property property, bool& isAuto,
                                                 float& value);
  virtual Zanto::TZANTO_STATUS QueryPropertyInfo(Zanto::Property property, Zanto::RangeF32& range,
                                                 float& step, float& defaultValue,
                                                 bool& autoCapable);
  virtual Zanto::TZANTO_STATUS SetProperty(Zanto::Property property, float value);
  virtual Zanto::TZANTO_STATUS SetPropertyAuto(Zanto::Property property, bool isAuto, float value);
  virtual Zanto::TZANTO_STATUS ReservedOperation1(int a, int b);
  virtual Zanto::TZANTO_STATUS ReservedOperation2(int a, int b);
  virtual int GetNumberOfCameraProfiles();
  virtual Zanto::TZANTO_STATUS GetListOfCameraProfiles(Zanto::TZANTOCameraProfile* profiles);
  // Writes at most `capacity` entries; zantoBufferIsTooSmall when the camera has more.
  virtual Zanto::TZANTO_STATUS GetListOfCameraProfiles(Zanto::TZANTOCameraProfile* profiles,
                                                       int capacity);
  virtual Zanto::TZANTO_STATUS GetCameraLocation(std::string deviceKey, char* location);
  virtual Zanto::TZANTO_STATUS SendHWmonitorCommand(Zanto::TZANTOCommandDetails& details);
  virtual Zanto::TZANTO_STATUS PerfomAndSendHWmonitorCommand(TZANTOCommandParameters& command);
  virtual Zanto::TZANTO_STATUS UpdateAsicCoeficiants(AsicCoefficiants* coefficients,
                                                     Zanto::TSurfaceResolution resolution);
  virtual Zanto::TZANTO_STATUS CameraHWReset();
  virtual Zanto::TZANTO_STATUS GetIRtemp(int& temperature);
  virtual Zanto::TZANTO_STATUS GetFWLog(FWlogsBinaryData& log);
  virtual Zanto::TZANTO_STATUS GetFwLogFromFlash(int n, FWlogsBinaryData& log);
  virtual Zanto::TZANTO_STATUS GetIRLEM(bool& on);
  virtual Zanto::TZANTO_STATUS GetMEMStemp(float& temperature);
  virtual Zanto::TZANTO_STATUS ReadTemperatures(Zanto::TemperatureData& temperatures);
  virtual Zanto::TZANTO_STATUS ReadVendorControlSet(TCtrlContainerTable& table);
  virtual Zanto::TZANTO_STATUS WriteVendorControlSet(TCtrlContainerTable table, int crc);
  virtual Zanto::TZANTO_STATUS ActivateDebugFormat(bool on);
  virtual Zanto::TZANTO_STATUS GetFWLastError();
  virtual Zanto::TZANTO_STATUS EnableTimeStamp(bool a, bool b);
  virtual Zanto::TZANTO_STATUS CheckRGBCconnect(unsigned int stat,
                                                Zanto::ConnectivityRgbResult& result);
  virtual Zanto::TZANTO_STATUS CheckDepthCconnect(unsigned int stat,
                                                  Zanto::ConnectivityDepthResult& result);
  virtual Zanto::TZANTO_STATUS CheckConnectivityI2CResult(Zanto::ConnectivityI2CResult& result);
  virtual Zanto::TZANTO_STATUS GoToDFU();
  virtual Zanto::TZANTO_STATUS GetGVD(unsigned int size, char* buffer);
  virtual Zanto::TZANTO_STATUS GetGVD(Zanto::TGVDInfo& gvd);
  virtual Zanto::TZANTO_STATUS GetCalibrationAsRawData(unsigned char* buffer, int& size);
  virtual Zanto::TZANTO_STATUS GetExpectedCameras(TWinUsbExpectedCamType& expected);
  virtual Zanto::TZANTO_STATUS GetCurrentColorIntegrationTime(unsigned int& time);
  virtual Zanto::TZANTO_STATUS I2cRead(I2cCommand* command);
  virtual Zanto::TZANTO_STATUS I2cWrite(const I2cCommand& command);
  virtual void LogCamConfig(TCameraOutputType type, Zanto::TSurfaceResolution resolution,
                            int frameRate);
  virtual void GetResolutionName(Zanto::TSurfaceResolution resolution, char* text);
  virtual void GetHwFormatName(TCameraOutputType type, char* text);
  virtual Zanto::TZANTO_STATUS SetCompatibilityMode(bool on);
  virtual Zanto::TZANTO_STATUS ReadDepthDelay(long& delay);
  virtual Zanto::TZANTO_STATUS EnableSyncMode(bool on);
  virtual Zanto::TZANTO_STATUS DisableExposurePriorityForSyncMode();
  virtual Zanto::TZANTO_STATUS GetCompatibilityMode(bool& on);

  // The layers, for code of this area that needs one directly.
  WinUsbHal* GetWinUsbHal() const { return m_winUsbHal.get(); }
  MediaFoundationHal* GetMediaFoundationHal() const { return m_mediaFoundationHal.get(); }
  FileSystemHal* GetFileSystemHal() const { return m_fileSystemHal.get(); }
  UtilityHal* GetUtilityHal() const { return m_utilityHal.get(); }

 private:
  std::unique_ptr<WinUsbHal> m_winUsbHal;
  std::unique_ptr<MediaFoundationHal> m_mediaFoundationHal;
  std::unique_ptr<FileSystemHal> m_fileSystemHal;
  std::unique_ptr<UtilityHal> m_utilityHal;
};

// What the layers of one camera are handed when they are made: the interfaces through which they
// ask the camera slot that owns them. Each may be null (see the layers' constructors).
struct HalSeams {
  CameraContext* camera = nullptr;
  VideoContext* video = nullptr;
  DepthFormatSource* depthFormat = nullptr;
};

// The device manager's hardware-layer factory (Manager::SetHalFactory): the camera's four layers,
// each made with the slot's seams and the camera index, and the facade over them.
OwnedPtr<CompositeZANTOHal> MakeCompositeZANTOHal(const HalSeams& seams, int cameraIndex);
