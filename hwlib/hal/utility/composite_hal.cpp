/*
 * Presents four hardware layers (WinUSB commands, Media Foundation video, file system and utility)
 * as one object that owns them. Nearly every method passes its arguments to one layer and returns
 * that layer's answer unchanged. The exceptions combine two layers: the device count and list ask
 * both WinUSB and Media Foundation, property queries can fall back to the file system, and
 * EnableTimeStamp can fall back to WinUSB. The utility layer holds a pointer back to this object,
 * which dictates the order of construction and destruction. No locking is added here, so thread
 * rules are those of the layer called.
 */
#include "hwlib/hal/utility/composite_hal.h"

#include "hwlib/hal/utility/file_system_hal.h"
#include "hwlib/hal/video/media_foundation_hal.h"
#include "hwlib/hal/utility/utility_hal.h"
#include "hwlib/hal/command/winusb_hal.h"

using namespace Zanto;

// Takes ownership of the four layers, leaving the caller's pointers null. The forwarding methods
// use their layer without a null test, so a layer may be absent only if none of its methods will
// be called.
CompositeZANTOHal::CompositeZANTOHal(std::unique_ptr<WinUsbHal>&& winUsb,
                                     std::unique_ptr<MediaFoundationHal>&& mediaFoundation,
                                     std::unique_ptr<FileSystemHal>&& fileSystem,
                                     std::unique_ptr<UtilityHal>&& utility)
    : m_winUsbHal(std::move(winUsb)),
      m_mediaFoundationHal(std::move(mediaFoundation)),
      m_fileSystemHal(std::move(fileSystem)),
      m_utilityHal(std::move(utility)) {
  // Runs once all four members are set, so the utility layer gets a facade whose other layers are
  // in place. It receives this object's address, so the facade has to stay at that address while
  // the utility layer lives.
  if (m_utilityHal) m_utilityHal->SetCompositeHal(this);
}

// Builds the facade and its layers for one camera, all with the same camera index. The seams
// supply what the layers borrow: the WinUSB layer does not own the camera and depth format it is
// given, so both must outlive the facade.
OwnedPtr<CompositeZANTOHal> MakeCompositeZANTOHal(const HalSeams& seams, int cameraIndex) {
  // C++ does not fix the order in which these four arguments are evaluated, so no layer's
  // constructor may count on another layer existing already.
  return MakeOwned(new CompositeZANTOHal(
      std::make_unique<WinUsbHal>(cameraIndex, seams.camera, seams.depthFormat),
      std::make_unique<MediaFoundationHal>(seams.camera, seams.video, cameraIndex),
      std::make_unique<FileSystemHal>(seams.video, cameraIndex),
      std::make_unique<UtilityHal>(seams.camera, cameraIndex)));
}

// Resets the layers explicitly so that their order of destruction does not depend on the order in
// which the members are declared.
CompositeZANTOHal::~CompositeZANTOHal() {
  // The utility layer reaches the others through this facade: it goes first.
  m_utilityHal.reset();
  // From here on the utility layer is gone and its pointer is null, so these three destructors
  // must not call a facade method that forwards to it.
  m_fileSystemHal.reset();
  m_mediaFoundationHal.reset();
  m_winUsbHal.reset();
}

int CompositeZANTOHal::CloseHandleIfNotNullAndAssignNull() {
  return m_winUsbHal->CloseHandleIfNotNullAndAssignNull();
}
bool CompositeZANTOHal::GetDeviceProperty(int property, int index, void* const& deviceInfoSet,
                                          char* text) {
  // The WinUSB layer takes the handle by non-const reference, which the const parameter cannot
  // bind to. The copy also means that a handle changed by the layer does not reach the caller.
  HDEVINFO set = deviceInfoSet;
  return m_winUsbHal->GetDeviceProperty(property, index, set, text);
}
TZANTO_STATUS CompositeZANTOHal::ConvertResToFWformat(ZantoTools::DepthMode mode,
                                                      TSurfaceResolution resolution,
                                                      ETCalibTable& table) {
  return m_winUsbHal->ConvertResToFWformat(mode, resolution, table);
}
TZANTO_STATUS CompositeZANTOHal::FlushAndWait(TCamType part) {
  return m_mediaFoundationHal->FlushAndWait(part);
}
TZANTO_STATUS CompositeZANTOHal::IsPassThroughMftConnected(IMft0** mft) {
  return m_mediaFoundationHal->IsPassThroughMftConnected(mft);
}
// Goes to the utility layer, which may call back into this facade to reach the other layers.
TZANTO_STATUS CompositeZANTOHal::ConnectivityCheck(ConnectivityCheckInfo& info) {
  return m_utilityHal->ConnectivityCheck(info);
}
// This pair works on OEMInfo and goes through the utility layer, whereas ReadVendorControlSet and
// WriteVendorControlSet exchange the TCtrlContainerTable directly with the WinUSB layer.
TZANTO_STATUS CompositeZANTOHal::ReadDefaultVendorControlSet(OEMInfo& info) {
  return m_utilityHal->ReadDefaultVendorControlSet(info);
}
TZANTO_STATUS CompositeZANTOHal::WriteDefaultVendorControlSet(OEMInfo info) {
  return m_utilityHal->WriteDefaultVendorControlSet(info);
}
TZANTO_STATUS CompositeZANTOHal::GetFWData(FWRevisionInfo& fw, HWRevisionInfo& hw) {
  return m_utilityHal->GetFWData(fw, hw);
}
TZANTO_STATUS CompositeZANTOHal::GetFwVersion(ChangeSetVersion& version) {
  return m_utilityHal->GetFwVersion(version);
}
// The type of the argument selects the form of the calibration: the versioned record with or
// without tester data, the bare single-precision parameters, or the older record of 100 doubles.
TZANTO_STATUS CompositeZANTOHal::GetCalibrationData(CalibrationDataWithVersion& data,
                                                    TesterData& tester) {
  return m_utilityHal->GetCalibrationData(data, tester);
}
TZANTO_STATUS CompositeZANTOHal::GetCalibrationData(CalibrationDataWithVersion& data) {
  return m_utilityHal->GetCalibrationData(data);
}
TZANTO_STATUS CompositeZANTOHal::GetCalibrationData(TCalibrationParameters& params) {
  return m_utilityHal->GetCalibrationData(params);
}
TZANTO_STATUS CompositeZANTOHal::GetCalibrationData(TCalibrationData& data) {
  return m_utilityHal->GetCalibrationData(data);
}
// Neither this conversion nor its inverse below returns a status, so a caller cannot learn of a
// problem from the call.
void CompositeZANTOHal::CtrlContainerTableToOEMInfo(TCtrlContainerTable table, OEMInfo& info) {
  m_utilityHal->CtrlContainerTableToOEMInfo(table, info);
}
void CompositeZANTOHal::OEMInfoToCtrlContainerTable(OEMInfo info, TCtrlContainerTable& table) {
  m_utilityHal->OEMInfoToCtrlContainerTable(info, table);
}
int CompositeZANTOHal::GetNearestExposureValue(int time) {
  return m_utilityHal->GetNearestExposureValue(time);
}
uint32_t CompositeZANTOHal::CalcCrc32(const unsigned char* data, int length) {
  return m_utilityHal->CalcCrc32(data, length);
}
TZANTO_STATUS CompositeZANTOHal::InitCamera(TStreamType type) {
  return m_mediaFoundationHal->InitCamera(type);
}
// Without a stream type the choice of streams is left to the Media Foundation layer; CloseCamera
// is overloaded in the same way.
TZANTO_STATUS CompositeZANTOHal::InitCamera() { return m_mediaFoundationHal->InitCamera(); }
TZANTO_STATUS CompositeZANTOHal::CloseCamera(TStreamType type, bool immediate) {
  return m_mediaFoundationHal->CloseCamera(type, immediate);
}
TZANTO_STATUS CompositeZANTOHal::CloseCamera(bool immediate) {
  return m_mediaFoundationHal->CloseCamera(immediate);
}
// Reaches the WinUSB layer alone. The firmware commands forwarded below depend on it, since it
// binds the device and the mutex they use, so it comes before the first of them.
TZANTO_STATUS CompositeZANTOHal::UpdateDeviceId(char* deviceId) {
  return m_winUsbHal->UpdateDeviceId(deviceId);
}

// Takes the larger count rather than the sum, because one camera can show up in both layers: 2
// from Media Foundation and 1 from WinUSB give 2, not 3.
int CompositeZANTOHal::GetNumberOfConnectedZANTODevices() {
  const int mediaFoundation = m_mediaFoundationHal->GetNumberOfConnectedZANTODevices();
  const int winUsb = m_winUsbHal->GetNumberOfConnectedZANTODevices();
  return winUsb > mediaFoundation ? winUsb : mediaFoundation;
}

// Both layers get the same array and the same count, Media Foundation first, so whatever WinUSB
// writes lands on top of the earlier entries. Keep this order.
TZANTO_STATUS CompositeZANTOHal::GetListOfZANTODevices(TZANTODeviceDetails* list, int count) {
  const TZANTO_STATUS mediaFoundation = m_mediaFoundationHal->GetListOfZANTODevices(list, count);
  // Runs even if the first call failed, so the array may have been written to although a failure
  // is returned.
  const TZANTO_STATUS winUsb = m_winUsbHal->GetListOfZANTODevices(list, count);
  // A Media Foundation failure takes precedence; the WinUSB status shows only when the first call
  // succeeded.
  return mediaFoundation != zantoSuccess ? mediaFoundation : winUsb;
}

TZANTO_STATUS CompositeZANTOHal::SetColorStream(TCameraOutputType type,
                                                TSurfaceResolution resolution, int frameRate) {
  return m_mediaFoundationHal->SetColorStream(type, resolution, frameRate);
}
TZANTO_STATUS CompositeZANTOHal::SetDepthStream(TCameraOutputType type,
                                                TSurfaceResolution resolution, int frameRate) {
  return m_mediaFoundationHal->SetDepthStream(type, resolution, frameRate);
}
TZANTO_STATUS CompositeZANTOHal::ActivateCurrentHwColorConfiguration() {
  return m_mediaFoundationHal->ActivateCurrentHwColorConfiguration();
}
TZANTO_STATUS CompositeZANTOHal::ActivateCurrentHwDepthConfiguration() {
  return m_mediaFoundationHal->ActivateCurrentHwDepthConfiguration();
}
TZANTO_STATUS CompositeZANTOHal::StartDepthStream() {
  return m_mediaFoundationHal->StartDepthStream();
}
TZANTO_STATUS CompositeZANTOHal::StopDepthStream() {
  return m_mediaFoundationHal->StopDepthStream();
}
TZANTO_STATUS CompositeZANTOHal::StartColorStream() {
  return m_mediaFoundationHal->StartColorStream();
}
TZANTO_STATUS CompositeZANTOHal::StopColorStream() {
  return m_mediaFoundationHal->StopColorStream();
}
// Asks the Media Foundation layer only, without the file-system fallback that QueryProperty and
// QueryPropertyInfo have.
bool CompositeZANTOHal::IsPropertySupported(Property property) {
  return m_mediaFoundationHal->IsPropertySupported(property);
}

// The file-system layer answers what the Media Foundation layer does not implement or support.
static bool AskFileSystem(TZANTO_STATUS mediaFoundation) {
  // Just these two statuses mean that the layer has no answer of its own. Any other failure is a
  // real result and must reach the caller instead of being hidden by a value from the file system.
  return mediaFoundation == zantoNotImplemented || mediaFoundation == zantoNotSupported;
}

// Tries Media Foundation first; on a fallback, both the value and the status come from the
// file-system layer.
TZANTO_STATUS CompositeZANTOHal::QueryProperty(Property property, float& value) {
  const TZANTO_STATUS status = m_mediaFoundationHal->QueryProperty(property, value);
  if (AskFileSystem(status)) return m_fileSystemHal->QueryProperty(property, value);
  return status;
}
// Has no fallback, so zantoNotImplemented and zantoNotSupported go back to the caller.
TZANTO_STATUS CompositeZANTOHal::QueryPropertyAuto(Property property, bool& isAuto, float& value) {
  return m_mediaFoundationHal->QueryPropertyAuto(property, isAuto, value);
}
TZANTO_STATUS CompositeZANTOHal::QueryPropertyInfo(Property property, RangeF32& range, float& step,
                                                   float& defaultValue, bool& autoCapable) {
  const TZANTO_STATUS status =
      m_mediaFoundationHal->QueryPropertyInfo(property, range, step, defaultValue, autoCapable);
  // Same rule as in QueryProperty, so a property's value and its range are looked up in the same
  // order of layers.
  if (AskFileSystem(status))
    return m_fileSystemHal->QueryPropertyInfo(property, range, step, defaultValue, autoCapable);
  return status;
}
// Writes are not retried on the file-system layer, unlike reads of the same property.
TZANTO_STATUS CompositeZANTOHal::SetProperty(Property property, float value) {
  return m_mediaFoundationHal->SetProperty(property, value);
}
TZANTO_STATUS CompositeZANTOHal::SetPropertyAuto(Property property, bool isAuto, float value) {
  return m_mediaFoundationHal->SetPropertyAuto(property, isAuto, value);
}
TZANTO_STATUS CompositeZANTOHal::ReservedOperation1(int a, int b) {
  return m_mediaFoundationHal->ReservedOperation1(a, b);
}
TZANTO_STATUS CompositeZANTOHal::ReservedOperation2(int a, int b) {
  return m_mediaFoundationHal->ReservedOperation2(a, b);
}
int CompositeZANTOHal::GetNumberOfCameraProfiles() {
  return m_mediaFoundationHal->GetNumberOfCameraProfiles();
}
// Passes no capacity, so the array must already have room for whatever the layer writes; the
// overload below hands a limit on.
TZANTO_STATUS CompositeZANTOHal::GetListOfCameraProfiles(TZANTOCameraProfile* profiles) {
  return m_mediaFoundationHal->GetListOfCameraProfiles(profiles);
}
TZANTO_STATUS CompositeZANTOHal::GetListOfCameraProfiles(TZANTOCameraProfile* profiles,
                                                         int capacity) {
  return m_mediaFoundationHal->GetListOfCameraProfiles(profiles, capacity);
}
// No buffer size is passed for the location text, so the caller has to provide enough room.
TZANTO_STATUS CompositeZANTOHal::GetCameraLocation(std::string deviceKey, char* location) {
  return m_winUsbHal->GetCameraLocation(deviceKey, location);
}
// Takes the command in packet form, as BuildCommandDetails produces it, while
// PerfomAndSendHWmonitorCommand takes the separate command parameters.
TZANTO_STATUS CompositeZANTOHal::SendHWmonitorCommand(TZANTOCommandDetails& details) {
  return m_winUsbHal->SendHWmonitorCommand(details);
}
TZANTO_STATUS CompositeZANTOHal::PerfomAndSendHWmonitorCommand(TZANTOCommandParameters& command) {
  return m_winUsbHal->PerfomAndSendHWmonitorCommand(command);
}
// Works only if the facade was made with a depth format in its seams; otherwise the WinUSB layer
// reports zantoFailure.
TZANTO_STATUS CompositeZANTOHal::UpdateAsicCoeficiants(AsicCoefficiants* coefficients,
                                                       TSurfaceResolution resolution) {
  return m_winUsbHal->UpdateAsicCoeficiants(coefficients, resolution);
}
// The camera gives no answer to a reset, so the status cannot confirm that the camera has come
// back.
TZANTO_STATUS CompositeZANTOHal::CameraHWReset() { return m_winUsbHal->CameraHWReset(); }
TZANTO_STATUS CompositeZANTOHal::GetIRtemp(int& temperature) {
  return m_winUsbHal->GetIRtemp(temperature);
}
TZANTO_STATUS CompositeZANTOHal::GetFWLog(FWlogsBinaryData& log) {
  return m_winUsbHal->GetFWLog(log);
}
TZANTO_STATUS CompositeZANTOHal::GetFwLogFromFlash(int n, FWlogsBinaryData& log) {
  return m_winUsbHal->GetFwLogFromFlash(n, log);
}
TZANTO_STATUS CompositeZANTOHal::GetIRLEM(bool& on) { return m_winUsbHal->GetIRLEM(on); }
TZANTO_STATUS CompositeZANTOHal::GetMEMStemp(float& temperature) {
  return m_winUsbHal->GetMEMStemp(temperature);
}
TZANTO_STATUS CompositeZANTOHal::ReadTemperatures(TemperatureData& temperatures) {
  return m_winUsbHal->ReadTemperatures(temperatures);
}
TZANTO_STATUS CompositeZANTOHal::ReadVendorControlSet(TCtrlContainerTable& table) {
  return m_winUsbHal->ReadVendorControlSet(table);
}
// The table travels by value and the checksum is handed on as given; nothing is compared or
// computed here.
TZANTO_STATUS CompositeZANTOHal::WriteVendorControlSet(TCtrlContainerTable table, int crc) {
  return m_winUsbHal->WriteVendorControlSet(table, crc);
}
TZANTO_STATUS CompositeZANTOHal::ActivateDebugFormat(bool on) {
  return m_winUsbHal->ActivateDebugFormat(on);
}
TZANTO_STATUS CompositeZANTOHal::GetFWLastError() { return m_winUsbHal->GetFWLastError(); }

TZANTO_STATUS CompositeZANTOHal::EnableTimeStamp(bool a, bool b) {
  // Any status other than success leads to the WinUSB attempt, not just the two that AskFileSystem
  // accepts. The first status is dropped, so a caller sees the Media Foundation result only when
  // it is success.
  if (m_mediaFoundationHal->EnableTimeStamp(a, b) == zantoSuccess) return zantoSuccess;
  return m_winUsbHal->EnableTimeStamp(a, b);
}

TZANTO_STATUS CompositeZANTOHal::CheckRGBCconnect(unsigned int stat,
                                                  ConnectivityRgbResult& result) {
  return m_winUsbHal->CheckRGBCconnect(stat, result);
}
TZANTO_STATUS CompositeZANTOHal::CheckDepthCconnect(unsigned int stat,
                                                    ConnectivityDepthResult& result) {
  return m_winUsbHal->CheckDepthCconnect(stat, result);
}
TZANTO_STATUS CompositeZANTOHal::CheckConnectivityI2CResult(ConnectivityI2CResult& result) {
  return m_winUsbHal->CheckConnectivityI2CResult(result);
}
// Like a reset, this command gets no answer, as the camera leaves for DFU mode.
TZANTO_STATUS CompositeZANTOHal::GoToDFU() { return m_winUsbHal->GoToDFU(); }
// This overload fills a raw buffer of the given size; the one below fills a TGVDInfo record.
TZANTO_STATUS CompositeZANTOHal::GetGVD(unsigned int size, char* buffer) {
  return m_winUsbHal->GetGVD(size, buffer);
}
TZANTO_STATUS CompositeZANTOHal::GetGVD(TGVDInfo& gvd) { return m_winUsbHal->GetGVD(gvd); }
TZANTO_STATUS CompositeZANTOHal::GetCalibrationAsRawData(unsigned char* buffer, int& size) {
  return m_winUsbHal->GetCalibrationAsRawData(buffer, size);
}
TZANTO_STATUS CompositeZANTOHal::GetExpectedCameras(TWinUsbExpectedCamType& expected) {
  return m_winUsbHal->GetExpectedCameras(expected);
}
TZANTO_STATUS CompositeZANTOHal::GetCurrentColorIntegrationTime(unsigned int& time) {
  return m_winUsbHal->GetCurrentColorIntegrationTime(time);
}
// The command is passed by pointer so that the layer can store what it read in it, while I2cWrite
// takes a const reference.
TZANTO_STATUS CompositeZANTOHal::I2cRead(I2cCommand* command) {
  return m_winUsbHal->I2cRead(command);
}
TZANTO_STATUS CompositeZANTOHal::I2cWrite(const I2cCommand& command) {
  return m_winUsbHal->I2cWrite(command);
}
void CompositeZANTOHal::LogCamConfig(TCameraOutputType type, TSurfaceResolution resolution,
                                     int frameRate) {
  m_utilityHal->LogCamConfig(type, resolution, frameRate);
}
// Neither this method nor GetHwFormatName takes a buffer size, so the caller's buffer must be long
// enough for the name.
void CompositeZANTOHal::GetResolutionName(TSurfaceResolution resolution, char* text) {
  m_utilityHal->GetResolutionName(resolution, text);
}
void CompositeZANTOHal::GetHwFormatName(TCameraOutputType type, char* text) {
  m_utilityHal->GetHwFormatName(type, text);
}
TZANTO_STATUS CompositeZANTOHal::SetCompatibilityMode(bool on) {
  return m_winUsbHal->SetCompatibilityMode(on);
}
// The one WinUsbHal method called here that is not virtual, so a class derived from that layer
// cannot replace it.
TZANTO_STATUS CompositeZANTOHal::ReadDepthDelay(long& delay) {
  return m_winUsbHal->ReadDepthDelay(delay);
}
TZANTO_STATUS CompositeZANTOHal::EnableSyncMode(bool on) { return m_winUsbHal->EnableSyncMode(on); }
// Handled by the utility layer and not triggered by EnableSyncMode in this facade; the two are
// separate calls.
TZANTO_STATUS CompositeZANTOHal::DisableExposurePriorityForSyncMode() {
  return m_utilityHal->DisableExposurePriorityForSyncMode();
}
TZANTO_STATUS CompositeZANTOHal::GetCompatibilityMode(bool& on) {
  return m_winUsbHal->GetCompatibilityMode(on);
}
