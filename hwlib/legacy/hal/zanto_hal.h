// ZANTOHal: the older generation's hardware abstraction of one camera, 49 virtual operations in
// a fixed slot order, implemented by the composite HAL and by each of its layers (file system,
// command channel, media). A layer answers an operation it does not serve with 1080 or 1090.
//
// The base also carries the operations every HAL shares, built only on the virtual ones: the
// revision records from the version report, the three calibration forms, the connectivity check
// and the default vendor control set. Called on a composite they reach the layer that answers.
// The base takes no lock: the camera slot serialises its calls, the command channel its own
// access. The exposure table is written by the constructor only.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "hwlib/legacy/base/zanto_types.h"
#include "hwlib/legacy/hal/hal_records.h"
#include "platform/win32/windows.h"

class ZANTOHal {
 public:
  // -1 for a HAL made only to list devices.
  explicit ZANTOHal(int cameraIndex);
  virtual ~ZANTOHal();  // slot 0

  virtual bool IsPropertySupported(Property property) = 0;                     // 1
  virtual TZANTO_STATUS InitCamera(TStreamType type) = 0;                      // 2
  virtual TZANTO_STATUS InitCamera() = 0;                                      // 3
  virtual TZANTO_STATUS CloseCamera(TStreamType type, bool immediate) = 0;     // 4
  virtual TZANTO_STATUS CloseCamera(bool immediate) = 0;                       // 5
  virtual TZANTO_STATUS UpdateDeviceId(const char* deviceId) = 0;              // 6
  virtual TZANTO_STATUS GetListOfZANTODevices(TZANTODeviceDetails* list) = 0;  // 7
  virtual int GetNumberOfConnectedZANTODevices() = 0;                          // 8
  virtual TZANTO_STATUS SetColorStream(TCameraOutputType type, TSurfaceResolution resolution,
                                       int fps) = 0;  // 9
  virtual TZANTO_STATUS SetDepthStream(TCameraOutputType type, TSurfaceResolution resolution,
                                       int fps) = 0;                         // 10
  virtual TZANTO_STATUS ActivateCurrentHwColorConfiguration() = 0;           // 11
  virtual TZANTO_STATUS ActivateCurrentHwDepthConfiguration() = 0;           // 12
  virtual TZANTO_STATUS StartDepthStream() = 0;                              // 13
  virtual TZANTO_STATUS StopDepthStream() = 0;                               // 14
  virtual TZANTO_STATUS StartColorStream() = 0;                              // 15
  virtual TZANTO_STATUS StopColorStream() = 0;                               // 16
  virtual TZANTO_STATUS Reserved1(void* argument) = 0;                       // 17
  virtual TZANTO_STATUS Reserved2(void* argument) = 0;                       // 18
  virtual TZANTO_STATUS QueryProperty(Property property, float& value) = 0;  // 19
  virtual TZANTO_STATUS QueryPropertyAuto(Property property, bool& isAuto,
                                          float& value) = 0;              // 20
  virtual TZANTO_STATUS SetProperty(Property property, float value) = 0;  // 21
  virtual TZANTO_STATUS QueryPropertyInfo(Property property, RangeF32& range, float& step,
                                          float& defaultValue, bool& autoCapable) = 0;     // 22
  virtual TZANTO_STATUS SetPropertyAuto(Property property, bool isAuto, float value) = 0;  // 23
  virtual int GetNumberOfCameraProfiles() = 0;                                             // 24
  virtual TZANTO_STATUS GetListOfCameraProfiles(TZANTOCameraProfile* profiles) = 0;        // 25
  virtual TZANTO_STATUS GetCameraLocation(std::string deviceId, char* location) = 0;       // 26
  virtual TZANTO_STATUS GetDeviceFriendlyNameAndPath(std::string deviceId,
                                                     WCHAR* nameAndPath) = 0;                 // 27
  virtual TZANTO_STATUS ReadTemperatures(TemperatureData& temperatures) = 0;                  // 28
  virtual TZANTO_STATUS SendHWmonitorCommand(TZANTOCommandDetails& details) = 0;              // 29
  virtual TZANTO_STATUS CameraHWReset() = 0;                                                  // 30
  virtual TZANTO_STATUS ActivateDebugFormat(bool on) = 0;                                     // 31
  virtual TZANTO_STATUS GetFWLastError() = 0;                                                 // 32
  virtual TZANTO_STATUS EnableTimeStamp(bool color, bool depth) = 0;                          // 33
  virtual TZANTO_STATUS CheckRGBCconnect(unsigned value, ConnectivityRgbResult& result) = 0;  // 34
  virtual TZANTO_STATUS CheckDepthCconnect(unsigned value,
                                           ConnectivityDepthResult& result) = 0;              // 35
  virtual TZANTO_STATUS CheckConnectivityI2CResult(ConnectivityI2CResult& result) = 0;        // 36
  virtual TZANTO_STATUS GoToDFU() = 0;                                                        // 37
  virtual TZANTO_STATUS GetGVD(TGVDInfo& gvd) = 0;                                            // 38
  virtual TZANTO_STATUS GetExpectedCameras(int& expected) = 0;                                // 39
  virtual TZANTO_STATUS GetCalibrationAsRawData(unsigned char* raw, int& size) = 0;           // 40
  virtual TZANTO_STATUS PerfomAndSendHWmonitorCommand(TZANTOCommandParameters& command) = 0;  // 41
  virtual TZANTO_STATUS UpdateAsicCoeficiants(AsicCoefficiants* coefficients,
                                              int resolution) = 0;                           // 42
  virtual TZANTO_STATUS GetIRtemp(int& temperature) = 0;                                     // 43
  virtual TZANTO_STATUS GetIRLEM(bool& on) = 0;                                              // 44
  virtual TZANTO_STATUS GetMEMStemp(float& temperature) = 0;                                 // 45
  virtual TZANTO_STATUS ReadVendorControlSet(TCtrlContainerTable& table) = 0;                // 46
  virtual TZANTO_STATUS WriteVendorControlSet(TCtrlContainerTable table, unsigned crc) = 0;  // 47
  virtual TZANTO_STATUS GetCurrentColorIntegrationTime(int& time) = 0;                       // 48

  // Revision records from the version report (slot 38).
  TZANTO_STATUS GetFWData(FWRevisionInfo& firmware, HWRevisionInfo& hardware);
  // The three forms of the calibration, from the raw table (slot 40).
  TZANTO_STATUS GetCalibrationData(CalibrationDataWithVersion& data, TesterData& tester);
  TZANTO_STATUS GetCalibrationData(TCalibrationParameters& parameters);
  TZANTO_STATUS GetCalibrationData(TCalibrationData& data);
  // I2C, colour and depth checks (slots 36, 34, 35); the first failure ends it.
  TZANTO_STATUS ConnectivityCheck(ConnectivityCheckInfo& info);
  // The OEM defaults kept in the camera (slots 46 and 47).
  TZANTO_STATUS ReadDefaultVendorControlSet(OEMInfo& info);
  TZANTO_STATUS WriteDefaultVendorControlSet(OEMInfo info);
  // The camera's current table (slot 46) with the OEM values written over it; the read's status,
  // and on a failed read nothing is built, so nothing is ever written over bytes not read.
  TZANTO_STATUS OEMInfoToCtrlContainerTable(const OEMInfo& info, TCtrlContainerTable& table);
  void CtrlContainerTableToOEMInfo(const TCtrlContainerTable& table, OEMInfo& info);
  // The exposure-table key nearest to `exposure` (unsigned compare, a tie takes the larger); 1
  // outside the keys' span.
  int GetNearestExposureValue(int exposure);

  int CameraIndex() const { return m_cameraIndex; }
  const char* DeviceId() const { return m_deviceId; }

 protected:
  int m_cameraIndex;
  std::map<uint32_t, int32_t> m_exposureTable;  // exposure value -> exposure index
  char m_deviceId[256] = {};                    // set by the command channel's UpdateDeviceId
};
