// The base of a HAL layer: every one of the 49 operations declines — it logs the layer's failure
// line and answers 1080 (zantoNotImplemented); IsPropertySupported answers false and the two
// counts -1, so the composite passes the operation on to the next layer. A layer overrides what
// it serves.
#pragma once

#include "hwlib/legacy/hal/zanto_hal.h"

// The parameters are unnamed and Decline receives none of them, so a declined call leaves the
// caller's output references and buffers as they were, and the composite can hand the same
// arguments to the next layer. A layer that serves only some inputs of an operation overrides it
// and ends in Decline() for the rest, as FileSystemHal does for a property it does not know. The
// override keyword makes a signature that drifts from ZANTOHal fail to compile.
class DecliningHal : public ZANTOHal {
 public:
  // `unit`: the source unit named in the layer's failure lines (static text).
  DecliningHal(int cameraIndex, const char* unit) : ZANTOHal(cameraIndex), m_unit(unit) {}

  // Unlike the operations that answer a status, this one logs no failure line, because it does not
  // go through Decline.
  bool IsPropertySupported(Property) override { return false; }
  TZANTO_STATUS InitCamera(TStreamType) override { return Decline(); }
  // InitCamera and CloseCamera each have two overloads that decline separately. A layer that
  // overrides just one still declines the other, and hides it from calls made through the layer's
  // own type; calls through ZANTOHal reach both.
  TZANTO_STATUS InitCamera() override { return Decline(); }
  TZANTO_STATUS CloseCamera(TStreamType, bool) override { return Decline(); }
  TZANTO_STATUS CloseCamera(bool) override { return Decline(); }
  TZANTO_STATUS UpdateDeviceId(const char*) override { return Decline(); }
  TZANTO_STATUS GetListOfZANTODevices(TZANTODeviceDetails*) override { return Decline(); }
  // The answer is -1 and not 0, since 0 is a valid count (no camera connected) and would end the
  // search at this layer. No failure line is logged.
  int GetNumberOfConnectedZANTODevices() override { return -1; }
  TZANTO_STATUS SetColorStream(TCameraOutputType, TSurfaceResolution, int) override {
    return Decline();
  }
  TZANTO_STATUS SetDepthStream(TCameraOutputType, TSurfaceResolution, int) override {
    return Decline();
  }
  TZANTO_STATUS ActivateCurrentHwColorConfiguration() override { return Decline(); }
  TZANTO_STATUS ActivateCurrentHwDepthConfiguration() override { return Decline(); }
  TZANTO_STATUS StartDepthStream() override { return Decline(); }
  TZANTO_STATUS StopDepthStream() override { return Decline(); }
  TZANTO_STATUS StartColorStream() override { return Decline(); }
  TZANTO_STATUS StopColorStream() override { return Decline(); }
  TZANTO_STATUS Reserved1(void*) override { return Decline(); }
  TZANTO_STATUS Reserved2(void*) override { return Decline(); }
  TZANTO_STATUS QueryProperty(Property, float&) override { return Decline(); }
  TZANTO_STATUS QueryPropertyAuto(Property, bool&, float&) override { return Decline(); }
  TZANTO_STATUS SetProperty(Property, float) override { return Decline(); }
  TZANTO_STATUS QueryPropertyInfo(Property, RangeF32&, float&, float&, bool&) override {
    return Decline();
  }
  TZANTO_STATUS SetPropertyAuto(Property, bool, float) override { return Decline(); }
  // As with the camera count, -1 means declined, while 0 would be an answer.
  int GetNumberOfCameraProfiles() override { return -1; }
  TZANTO_STATUS GetListOfCameraProfiles(TZANTOCameraProfile*) override { return Decline(); }
  TZANTO_STATUS GetCameraLocation(std::string, char*) override { return Decline(); }
  TZANTO_STATUS GetDeviceFriendlyNameAndPath(std::string, WCHAR*) override { return Decline(); }
  TZANTO_STATUS ReadTemperatures(TemperatureData&) override { return Decline(); }
  TZANTO_STATUS SendHWmonitorCommand(TZANTOCommandDetails&) override { return Decline(); }
  TZANTO_STATUS CameraHWReset() override { return Decline(); }
  TZANTO_STATUS ActivateDebugFormat(bool) override { return Decline(); }
  TZANTO_STATUS GetFWLastError() override { return Decline(); }
  TZANTO_STATUS EnableTimeStamp(bool, bool) override { return Decline(); }
  TZANTO_STATUS CheckRGBCconnect(unsigned, ConnectivityRgbResult&) override { return Decline(); }
  TZANTO_STATUS CheckDepthCconnect(unsigned, ConnectivityDepthResult&) override {
    return Decline();
  }
  TZANTO_STATUS CheckConnectivityI2CResult(ConnectivityI2CResult&) override { return Decline(); }
  TZANTO_STATUS GoToDFU() override { return Decline(); }
  TZANTO_STATUS GetGVD(TGVDInfo&) override { return Decline(); }
  TZANTO_STATUS GetExpectedCameras(int&) override { return Decline(); }
  TZANTO_STATUS GetCalibrationAsRawData(unsigned char*, int&) override { return Decline(); }
  TZANTO_STATUS PerfomAndSendHWmonitorCommand(TZANTOCommandParameters&) override {
    return Decline();
  }
  TZANTO_STATUS UpdateAsicCoeficiants(AsicCoefficiants*, int) override { return Decline(); }
  TZANTO_STATUS GetIRtemp(int&) override { return Decline(); }
  TZANTO_STATUS GetIRLEM(bool&) override { return Decline(); }
  TZANTO_STATUS GetMEMStemp(float&) override { return Decline(); }
  TZANTO_STATUS ReadVendorControlSet(TCtrlContainerTable&) override { return Decline(); }
  TZANTO_STATUS WriteVendorControlSet(TCtrlContainerTable, unsigned) override { return Decline(); }
  TZANTO_STATUS GetCurrentColorIntegrationTime(int&) override { return Decline(); }

 protected:
  // The failure line, then 1080.
  TZANTO_STATUS Decline();
  // Lets a derived layer name the same unit in failure lines it logs itself.
  const char* Unit() const { return m_unit; }

 private:
  // Only the pointer is kept, so the text must outlive the layer; a string literal does.
  const char* m_unit;
};
