/*
 * Lists the connected cameras through the hardware library and supplies the text, order and
 * matching rule for them. All of these read fixed-size character fields of the details record, so
 * each goes through TextOf, which stops at the terminator or the field's end.
 */
#include "service/host/zanto_multi_cam_plugin.h"

#include <cstring>

#include "service/common/text.h"
#include "service/libnox_camera_zanto/status.h"

namespace zanto {

namespace {

// A fixed text field up to its terminator, never past its end.
template <class Char, size_t N>
std::basic_string<Char> TextOf(const Char (&field)[N]) {
  size_t length = 0;
  while (length < N && field[length] != 0) ++length;
  return std::basic_string<Char>(field, length);
}

}  // namespace

std::vector<Zanto::TZANTODeviceDetails> MultiCamServicePlugin::GetCamerasDetails(
    const nox::EventLogFunction& eventLog) {
  const int count = m_zanto.GetNumberOfConnectedZANTODevices();
  // A negative count is treated like zero, and with no camera the library is not asked for a list.
  std::vector<Zanto::TZANTODeviceDetails> details(count > 0 ? count : 0);
  if (details.empty()) return details;
  const Zanto::TZANTO_STATUS status = m_zanto.GetListOfZANTODevices(details.data());
  if (status != 0) {
    const std::string message = "Failed to get list of ZANTO devices: " + StatusToString(status);
    TSSDK_LOG_TEXT(qvrlog::kWarn, message);
    if (eventLog) eventLog(nox::Utf8ToWide(message), 1);
    // A failed listing looks to the caller like no cameras; only the log and event entry tell them
    // apart.
    return {};
  }
  // The result can therefore be shorter than the count reported above.
  std::erase_if(details, [](const Zanto::TZANTODeviceDetails& d) { return d.DeviceID[0] == 0; });
  return details;
}

std::string MultiCamServicePlugin::CameraDetailsToString(Zanto::TZANTODeviceDetails details) {
  return nox::WideToUtf8(TextOf(details.ColorDevice.FriendlyName)) + " - " +
         TextOf(details.DeviceID);
}

std::function<bool(std::shared_ptr<nox::CaptureDevice>, const Zanto::TZANTODeviceDetails&)>
MultiCamServicePlugin::GetCameraMatcher() {
  // Captures nothing, so the matcher may outlive the plugin. The comparison is exact, including
  // letter case.
  return [](std::shared_ptr<nox::CaptureDevice> device, const Zanto::TZANTODeviceDetails& details) {
    const _DeviceBaseInfo info = device->GetDeviceInfo();
    return TextOf(reinterpret_cast<const char16_t(&)[256]>(info.did)) ==
           TextOf(details.DepthDevice.DevicePath);
  };
}

bool MultiCamServicePlugin::CompareCameraDetails(const Zanto::TZANTODeviceDetails& a,
                                                 const Zanto::TZANTODeviceDetails& b) {
  // Unsigned bytes; a prefix comes first.
  const std::string x = TextOf(a.DeviceID);
  const std::string y = TextOf(b.DeviceID);
  // The order is textual, not numeric: "CAM10" comes before "CAM2" because '1' is less than '2'.
  return std::lexicographical_compare(x.begin(), x.end(), y.begin(), y.end(), [](char p, char q) {
    return static_cast<unsigned char>(p) < static_cast<unsigned char>(q);
  });
}

}  // namespace zanto
