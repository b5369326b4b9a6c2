/*
 * Presents an ordered list of hardware layers as a single ZANTOHal, so that callers need not know
 * which layer serves a request. Most calls go through FirstAnswer, which asks the layers in order
 * until one does not decline; opening a stream type and closing go through MediaOnly, straight to
 * the media layer. Device listing and counting instead combine what several layers report. The
 * order of m_layers is therefore part of the behaviour: it decides who answers when more than one
 * layer could. The layers are owned here and go with the object.
 */
#include "hwlib/legacy/hal/composite_hal.h"

#include <algorithm>

#include "hwlib/legacy/base/log_service.h"
#include "hwlib/legacy/hal/file_system_hal.h"
#include "hwlib/legacy/hal/hal_names.h"
#include "hwlib/legacy/hal/media_layer.h"
#include "hwlib/legacy/hal/winusb_hal.h"

namespace {

constexpr const char* kUnit = "HAL_CompositeZANTOHal";

// These two statuses mean that a layer does not serve the call. Any other status, a failure
// included, counts as its answer.
bool Declined(TZANTO_STATUS status) {
  return status == zantoNotImplemented || status == zantoNotSupported;
}

}  // namespace

// The file system layer is asked before the WinUSB one, so it wins wherever both would answer.
CompositeZANTOHal::CompositeZANTOHal(int cameraIndex) : ZANTOHal(cameraIndex) {
  m_layers.push_back(std::make_unique<FileSystemHal>(cameraIndex));
  m_layers.push_back(std::make_unique<WinUsbHal>(cameraIndex));
}

// Takes over the given layers and keeps their order as the order of asking. No entry may be null,
// since the calls dereference each layer they reach.
CompositeZANTOHal::CompositeZANTOHal(int cameraIndex, std::vector<std::unique_ptr<ZANTOHal>> layers)
    : ZANTOHal(cameraIndex), m_layers(std::move(layers)) {}

// Layers are destroyed one by one from first to last; the standard does not fix the order in which
// a vector destroys its elements.
CompositeZANTOHal::~CompositeZANTOHal() {
  for (auto& layer : m_layers) layer.reset();
  m_layers.clear();
}

// Only a decline moves on to the next layer. If the first layer returns zantoNotSupported and the
// second zantoFailure, the failure is logged and returned, and a third is not asked. The call runs
// before this returns, so the callers' lambdas may capture their parameters by reference.
template <typename Call>
TZANTO_STATUS CompositeZANTOHal::FirstAnswer(Call call) {
  for (auto& layer : m_layers) {
    const TZANTO_STATUS status = call(*layer);
    if (Declined(status)) continue;
    if (status != zantoSuccess) ZANTO_FAILURE_LINE(kUnit);
    return status;
  }
  // Reached when every layer declined or there are none; a zantoNotImplemented from a layer thus
  // becomes zantoNotSupported, and nothing is logged.
  return zantoNotSupported;
}

// Asks the first layer that is also a MediaLayer and no other. Its decline is final here: it is
// logged and returned like any failure. Without a media layer the result is zantoFailure, not
// zantoNotSupported.
template <typename Call>
TZANTO_STATUS CompositeZANTOHal::MediaOnly(Call call) {
  for (auto& layer : m_layers) {
    if (!dynamic_cast<MediaLayer*>(layer.get())) continue;
    const TZANTO_STATUS status = call(*layer);
    if (status != zantoSuccess) ZANTO_FAILURE_LINE(kUnit);
    return status;
  }
  return zantoFailure;
}

// True as soon as one layer says yes, without telling which; false when there are no layers.
bool CompositeZANTOHal::IsPropertySupported(Property property) {
  return std::any_of(m_layers.begin(), m_layers.end(),
                     [&](auto& layer) { return layer->IsPropertySupported(property); });
}

TZANTO_STATUS CompositeZANTOHal::InitCamera(TStreamType type) {
  return MediaOnly([&](ZANTOHal& h) { return h.InitCamera(type); });
}

// Unlike the overload with a stream type, this one may be answered by a layer that is not the
// media layer. Both CloseCamera overloads go to the media layer only.
TZANTO_STATUS CompositeZANTOHal::InitCamera() {
  return FirstAnswer([&](ZANTOHal& h) { return h.InitCamera(); });
}

TZANTO_STATUS CompositeZANTOHal::CloseCamera(TStreamType type, bool immediate) {
  return MediaOnly([&](ZANTOHal& h) { return h.CloseCamera(type, immediate); });
}

TZANTO_STATUS CompositeZANTOHal::CloseCamera(bool immediate) {
  return MediaOnly([&](ZANTOHal& h) { return h.CloseCamera(immediate); });
}

// The id is passed on only as far as the first layer that does not decline; the layers after it
// are not told.
TZANTO_STATUS CompositeZANTOHal::UpdateDeviceId(const char* deviceId) {
  return FirstAnswer([&](ZANTOHal& h) { return h.UpdateDeviceId(deviceId); });
}

// The media and the WinUSB layers fill the same list, each adding what it knows of the cameras, so
// the walk does not stop at the first answer. If one kind fails the result is zantoFailure, yet
// the list may still hold what the other wrote. With two layers of one kind, the status of the
// later one counts.
TZANTO_STATUS CompositeZANTOHal::GetListOfZANTODevices(TZANTODeviceDetails* list) {
  // Both kinds run; a kind without a layer counts as done.
  TZANTO_STATUS media = zantoSuccess, channel = zantoSuccess;
  for (auto& layer : m_layers) {
    if (dynamic_cast<MediaLayer*>(layer.get())) {
      media = layer->GetListOfZANTODevices(list);
    } else if (dynamic_cast<WinUsbHal*>(layer.get())) {
      channel = layer->GetListOfZANTODevices(list);
    }
  }
  if (media == zantoSuccess && channel == zantoSuccess) return zantoSuccess;
  ZANTO_FAILURE_LINE(kUnit);
  return zantoFailure;
}

// Callers loop up to seen, not over all records, which always number kMaxListedDevices. The status
// is handed on without being judged, so a partly filled listing can still be used.
DeviceListing ListConnectedDevices(ZANTOHal& hal) {
  DeviceListing listing;
  // The clamp turns a negative count into 0 and cuts one that is too large down to the size of the
  // array.
  listing.seen = std::clamp(hal.GetNumberOfConnectedZANTODevices(), 0, kMaxListedDevices);
  // Sized to the maximum rather than to seen, so the layers have room even if a device arrives
  // between the count and the listing.
  listing.records.resize(kMaxListedDevices);
  listing.status = hal.GetListOfZANTODevices(listing.records.data());
  return listing;
}

// The largest count, not the sum, because one camera can be seen by more than one layer: counts of
// 2 and 1 give 2. A negative count from a layer has no effect, as the search starts at 0.
int CompositeZANTOHal::GetNumberOfConnectedZANTODevices() {
  int largest = 0;
  for (auto& layer : m_layers)
    largest = std::max(largest, layer->GetNumberOfConnectedZANTODevices());
  return largest;
}

TZANTO_STATUS CompositeZANTOHal::SetColorStream(TCameraOutputType type,
                                                TSurfaceResolution resolution, int fps) {
  // Logged before any layer is asked, so a configuration that is then refused also shows in the
  // log.
  LogCamConfig(type, resolution, fps);
  return FirstAnswer([&](ZANTOHal& h) { return h.SetColorStream(type, resolution, fps); });
}

TZANTO_STATUS CompositeZANTOHal::SetDepthStream(TCameraOutputType type,
                                                TSurfaceResolution resolution, int fps) {
  LogCamConfig(type, resolution, fps);
  return FirstAnswer([&](ZANTOHal& h) { return h.SetDepthStream(type, resolution, fps); });
}

TZANTO_STATUS CompositeZANTOHal::ActivateCurrentHwColorConfiguration() {
  return FirstAnswer([&](ZANTOHal& h) { return h.ActivateCurrentHwColorConfiguration(); });
}

TZANTO_STATUS CompositeZANTOHal::ActivateCurrentHwDepthConfiguration() {
  return FirstAnswer([&](ZANTOHal& h) { return h.ActivateCurrentHwDepthConfiguration(); });
}

TZANTO_STATUS CompositeZANTOHal::StartDepthStream() {
  return FirstAnswer([&](ZANTOHal& h) { return h.StartDepthStream(); });
}

TZANTO_STATUS CompositeZANTOHal::StopDepthStream() {
  return FirstAnswer([&](ZANTOHal& h) { return h.StopDepthStream(); });
}

TZANTO_STATUS CompositeZANTOHal::StartColorStream() {
  return FirstAnswer([&](ZANTOHal& h) { return h.StartColorStream(); });
}

TZANTO_STATUS CompositeZANTOHal::StopColorStream() {
  return FirstAnswer([&](ZANTOHal& h) { return h.StopColorStream(); });
}

TZANTO_STATUS CompositeZANTOHal::Reserved1(void* argument) {
  return FirstAnswer([&](ZANTOHal& h) { return h.Reserved1(argument); });
}

TZANTO_STATUS CompositeZANTOHal::Reserved2(void* argument) {
  return FirstAnswer([&](ZANTOHal& h) { return h.Reserved2(argument); });
}

// Which layer serves a property is settled by declining: a layer that does not know it has to
// return one of the two declining statuses, since any other error ends the search before the next
// layer is asked.
TZANTO_STATUS CompositeZANTOHal::QueryProperty(Property property, float& value) {
  return FirstAnswer([&](ZANTOHal& h) { return h.QueryProperty(property, value); });
}

TZANTO_STATUS CompositeZANTOHal::QueryPropertyAuto(Property property, bool& isAuto, float& value) {
  return FirstAnswer([&](ZANTOHal& h) { return h.QueryPropertyAuto(property, isAuto, value); });
}

TZANTO_STATUS CompositeZANTOHal::SetProperty(Property property, float value) {
  return FirstAnswer([&](ZANTOHal& h) { return h.SetProperty(property, value); });
}

TZANTO_STATUS CompositeZANTOHal::QueryPropertyInfo(Property property, RangeF32& range, float& step,
                                                   float& defaultValue, bool& autoCapable) {
  return FirstAnswer([&](ZANTOHal& h) {
    return h.QueryPropertyInfo(property, range, step, defaultValue, autoCapable);
  });
}

TZANTO_STATUS CompositeZANTOHal::SetPropertyAuto(Property property, bool isAuto, float value) {
  return FirstAnswer([&](ZANTOHal& h) { return h.SetPropertyAuto(property, isAuto, value); });
}

// The count has no status beside it, so a negative number stands for a decline. Zero is an answer:
// with counts of -1, 0 and 5 the result is 0. If every layer declines, the result is -1.
int CompositeZANTOHal::GetNumberOfCameraProfiles() {
  for (auto& layer : m_layers) {
    const int count = layer->GetNumberOfCameraProfiles();
    if (count >= 0) return count;
  }
  return -1;
}

// The layer is chosen by status here but by the sign of the count in GetNumberOfCameraProfiles.
// Count and list belong together only if the same layer answers both.
TZANTO_STATUS CompositeZANTOHal::GetListOfCameraProfiles(TZANTOCameraProfile* profiles) {
  return FirstAnswer([&](ZANTOHal& h) { return h.GetListOfCameraProfiles(profiles); });
}

TZANTO_STATUS CompositeZANTOHal::GetCameraLocation(std::string deviceId, char* location) {
  return FirstAnswer([&](ZANTOHal& h) { return h.GetCameraLocation(deviceId, location); });
}

TZANTO_STATUS CompositeZANTOHal::GetDeviceFriendlyNameAndPath(std::string deviceId,
                                                              WCHAR* nameAndPath) {
  return FirstAnswer(
      [&](ZANTOHal& h) { return h.GetDeviceFriendlyNameAndPath(deviceId, nameAndPath); });
}

TZANTO_STATUS CompositeZANTOHal::ReadTemperatures(TemperatureData& temperatures) {
  return FirstAnswer([&](ZANTOHal& h) { return h.ReadTemperatures(temperatures); });
}

// The same details object goes to each layer asked, so anything a declining layer wrote into it is
// seen by the next.
TZANTO_STATUS CompositeZANTOHal::SendHWmonitorCommand(TZANTOCommandDetails& details) {
  return FirstAnswer([&](ZANTOHal& h) { return h.SendHWmonitorCommand(details); });
}

// A reset that fails is not tried again through the next layer, because a failure ends the search
// just as success does.
TZANTO_STATUS CompositeZANTOHal::CameraHWReset() {
  return FirstAnswer([&](ZANTOHal& h) { return h.CameraHWReset(); });
}

TZANTO_STATUS CompositeZANTOHal::ActivateDebugFormat(bool on) {
  return FirstAnswer([&](ZANTOHal& h) { return h.ActivateDebugFormat(on); });
}

// The status is the whole answer here, so anything but zantoSuccess or a decline is logged as a
// failure of this call.
TZANTO_STATUS CompositeZANTOHal::GetFWLastError() {
  return FirstAnswer([&](ZANTOHal& h) { return h.GetFWLastError(); });
}

TZANTO_STATUS CompositeZANTOHal::EnableTimeStamp(bool color, bool depth) {
  return FirstAnswer([&](ZANTOHal& h) { return h.EnableTimeStamp(color, depth); });
}

TZANTO_STATUS CompositeZANTOHal::CheckRGBCconnect(unsigned value, ConnectivityRgbResult& result) {
  return FirstAnswer([&](ZANTOHal& h) { return h.CheckRGBCconnect(value, result); });
}

TZANTO_STATUS CompositeZANTOHal::CheckDepthCconnect(unsigned value,
                                                    ConnectivityDepthResult& result) {
  return FirstAnswer([&](ZANTOHal& h) { return h.CheckDepthCconnect(value, result); });
}

TZANTO_STATUS CompositeZANTOHal::CheckConnectivityI2CResult(ConnectivityI2CResult& result) {
  return FirstAnswer([&](ZANTOHal& h) { return h.CheckConnectivityI2CResult(result); });
}

TZANTO_STATUS CompositeZANTOHal::GoToDFU() {
  return FirstAnswer([&](ZANTOHal& h) { return h.GoToDFU(); });
}

TZANTO_STATUS CompositeZANTOHal::GetGVD(TGVDInfo& gvd) {
  return FirstAnswer([&](ZANTOHal& h) { return h.GetGVD(gvd); });
}

TZANTO_STATUS CompositeZANTOHal::GetExpectedCameras(int& expected) {
  return FirstAnswer([&](ZANTOHal& h) { return h.GetExpectedCameras(expected); });
}

TZANTO_STATUS CompositeZANTOHal::GetCalibrationAsRawData(unsigned char* raw, int& size) {
  return FirstAnswer([&](ZANTOHal& h) { return h.GetCalibrationAsRawData(raw, size); });
}

TZANTO_STATUS CompositeZANTOHal::PerfomAndSendHWmonitorCommand(TZANTOCommandParameters& command) {
  return FirstAnswer([&](ZANTOHal& h) { return h.PerfomAndSendHWmonitorCommand(command); });
}

TZANTO_STATUS CompositeZANTOHal::UpdateAsicCoeficiants(AsicCoefficiants* coefficients,
                                                       int resolution) {
  return FirstAnswer(
      [&](ZANTOHal& h) { return h.UpdateAsicCoeficiants(coefficients, resolution); });
}

TZANTO_STATUS CompositeZANTOHal::GetIRtemp(int& temperature) {
  return FirstAnswer([&](ZANTOHal& h) { return h.GetIRtemp(temperature); });
}

TZANTO_STATUS CompositeZANTOHal::GetIRLEM(bool& on) {
  return FirstAnswer([&](ZANTOHal& h) { return h.GetIRLEM(on); });
}

TZANTO_STATUS CompositeZANTOHal::GetMEMStemp(float& temperature) {
  return FirstAnswer([&](ZANTOHal& h) { return h.GetMEMStemp(temperature); });
}

TZANTO_STATUS CompositeZANTOHal::ReadVendorControlSet(TCtrlContainerTable& table) {
  return FirstAnswer([&](ZANTOHal& h) { return h.ReadVendorControlSet(table); });
}

TZANTO_STATUS CompositeZANTOHal::WriteVendorControlSet(TCtrlContainerTable table, unsigned crc) {
  return FirstAnswer([&](ZANTOHal& h) { return h.WriteVendorControlSet(table, crc); });
}

// SlotStreams passes the reader threads' question on to this method, so it can run beside calls
// from other threads. FirstAnswer takes no lock while it walks the layers.
TZANTO_STATUS CompositeZANTOHal::GetCurrentColorIntegrationTime(int& time) {
  return FirstAnswer([&](ZANTOHal& h) { return h.GetCurrentColorIntegrationTime(time); });
}
