// CompositeZANTOHal: the one HAL object of each camera. It owns its layers, visited in the order
// file system, command channel, media; an operation goes to the first layer that does not decline
// it (1080 or 1090), so the answering layer is found at run time. It keeps no state beyond its
// layers and takes no lock (the camera slot serialises its calls).
#pragma once

#include <memory>
#include <vector>

#include "hwlib/legacy/hal/zanto_hal.h"

// A listing layer fills one record for each camera it finds while it lists, which can be more than
// any count taken before (a camera that arrived in between). This many records hold all it can
// find: one per command-channel member index, more than the media layer counts.
inline constexpr int kMaxListedDevices = 256;

// The hardware's count of cameras, then its list, read into room no layer can overrun. Only the
// first `seen` records (the count, at most the room) are meant to be read.
struct DeviceListing {
  TZANTO_STATUS status = zantoFailure;
  int seen = 0;
  std::vector<TZANTODeviceDetails> records;
};
DeviceListing ListConnectedDevices(ZANTOHal& hal);

class CompositeZANTOHal : public ZANTOHal {
 public:
  // The file system and the command channel (created closed, first open pending, pipe time-out
  // 1000 ms), without a media layer: stream open and close answer 1010. The library's cameras are
  // made with all three layers by MakeCameraHal (hwlib/legacy/video/camera_hal.h).
  explicit CompositeZANTOHal(int cameraIndex);
  // The given layers, in the given order.
  CompositeZANTOHal(int cameraIndex, std::vector<std::unique_ptr<ZANTOHal>> layers);
  // Deletes the layers in the order of their creation.
  ~CompositeZANTOHal() override;

  bool IsPropertySupported(Property property) override;
  TZANTO_STATUS InitCamera(TStreamType type) override;
  TZANTO_STATUS InitCamera() override;
  TZANTO_STATUS CloseCamera(TStreamType type, bool immediate) override;
  TZANTO_STATUS CloseCamera(bool immediate) override;
  TZANTO_STATUS UpdateDeviceId(const char* deviceId) override;
  TZANTO_STATUS GetListOfZANTODevices(TZANTODeviceDetails* list) override;
  int GetNumberOfConnectedZANTODevices() override;
  TZANTO_STATUS SetColorStream(TCameraOutputType type, TSurfaceResolution resolution,
                               int fps) override;
  TZANTO_STATUS SetDepthStream(TCameraOutputType type, TSurfaceResolution resolution,
                               int fps) override;
  TZANTO_STATUS ActivateCurrentHwColorConfiguration() override;
  TZANTO_STATUS ActivateCurrentHwDepthConfiguration() override;
  TZANTO_STATUS StartDepthStream() override;
  TZANTO_STATUS StopDepthStream() override;
  TZANTO_STATUS StartColorStream() override;
  TZANTO_STATUS StopColorStream() override;
  TZANTO_STATUS Reserved1(void* argument) override;
  TZANTO_STATUS Reserved2(void* argument) override;
  TZANTO_STATUS QueryProperty(Property property, float& value) override;
  TZANTO_STATUS QueryPropertyAuto(Property property, bool& isAuto, float& value) override;
  TZANTO_STATUS SetProperty(Property property, float value) override;
  TZANTO_STATUS QueryPropertyInfo(Property property, RangeF32& range, float& step,
                                  float& defaultValue, bool& autoCapable) override;
  TZANTO_STATUS SetPropertyAuto(Property property, bool isAuto, float value) override;
  int GetNumberOfCameraProfiles() override;
  TZANTO_STATUS GetListOfCameraProfiles(TZANTOCameraProfile* profiles) override;
  TZANTO_STATUS GetCameraLocation(std::string deviceId, char* location) override;
  TZANTO_STATUS GetDeviceFriendlyNameAndPath(std::string deviceId, WCHAR* nameAndPath) override;
  TZANTO_STATUS ReadTemperatures(TemperatureData& temperatures) override;
  TZANTO_STATUS SendHWmonitorCommand(TZANTOCommandDetails& details) override;
  TZANTO_STATUS CameraHWReset() override;
  TZANTO_STATUS ActivateDebugFormat(bool on) override;
  TZANTO_STATUS GetFWLastError() override;
  TZANTO_STATUS EnableTimeStamp(bool color, bool depth) override;
  TZANTO_STATUS CheckRGBCconnect(unsigned value, ConnectivityRgbResult& result) override;
  TZANTO_STATUS CheckDepthCconnect(unsigned value, ConnectivityDepthResult& result) override;
  TZANTO_STATUS CheckConnectivityI2CResult(ConnectivityI2CResult& result) override;
  TZANTO_STATUS GoToDFU() override;
  TZANTO_STATUS GetGVD(TGVDInfo& gvd) override;
  TZANTO_STATUS GetExpectedCameras(int& expected) override;
  TZANTO_STATUS GetCalibrationAsRawData(unsigned char* raw, int& size) override;
  TZANTO_STATUS PerfomAndSendHWmonitorCommand(TZANTOCommandParameters& command) override;
  TZANTO_STATUS UpdateAsicCoeficiants(AsicCoefficiants* coefficients, int resolution) override;
  TZANTO_STATUS GetIRtemp(int& temperature) override;
  TZANTO_STATUS GetIRLEM(bool& on) override;
  TZANTO_STATUS GetMEMStemp(float& temperature) override;
  TZANTO_STATUS ReadVendorControlSet(TCtrlContainerTable& table) override;
  TZANTO_STATUS WriteVendorControlSet(TCtrlContainerTable table, unsigned crc) override;
  TZANTO_STATUS GetCurrentColorIntegrationTime(int& time) override;

 private:
  template <typename Call>
  TZANTO_STATUS FirstAnswer(Call call);
  template <typename Call>
  TZANTO_STATUS MediaOnly(Call call);

  std::vector<std::unique_ptr<ZANTOHal>> m_layers;
};
