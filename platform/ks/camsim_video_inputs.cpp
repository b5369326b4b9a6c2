/*
 * Builds the callback that lists video-input devices for the system device enumerator. Each run
 * first adds the capture-class interfaces by name, then asks over a device connection for the
 * virtual camera and adds it last. If that connection or its reply fails, the devices found so far
 * are still returned.
 */
#include "platform/ks/camsim_video_inputs.h"

#include <string>
#include <string_view>
#include <vector>

#include "platform/device/client.h"
#include "platform/ks/vcam_wire.h"
#include "platform/ks/virtual_driver.h"
#include "platform/win32/strings.h"

namespace platform::ks {
namespace {

// Ignores ASCII case by lowering a to z by 32, so 'e' (101) compares as 'E' (69).
bool IsCaptureClass(std::string_view guid) {
  constexpr std::string_view kCapture = "{65E8773D-8F56-11D0-A3B9-00A0C9223196}";
  if (guid.size() != kCapture.size()) return false;
  for (size_t i = 0; i < guid.size(); ++i) {
    const char c = (guid[i] >= 'a' && guid[i] <= 'z') ? static_cast<char>(guid[i] - 32) : guid[i];
    if (c != kCapture[i]) return false;
  }
  return true;
}

}  // namespace

dshow::VideoInputSource CamsimVideoInputs() {
  return [] {
    std::vector<dshow::VideoInputDevice> devices;
    for (const device::InterfaceRecord& r : device::ListInterfaces()) {
      if (!IsCaptureClass(r.classGuid)) continue;
      // The camera's functions are streamed through Media Foundation; only their names are
      // listed here.
      devices.push_back({Utf8ToUtf16(r.friendlyName), [](IBaseFilter** filter) -> HRESULT {
                           *filter = nullptr;
                           return E_NOTIMPL;
                         }});
    }
    auto connection = device::Connection::Open();
    if (!connection) return devices;
    const device::Reply reply = connection->CallFeature(vcam_wire::kService, vcam_wire::kList, {});
    connection->Close();
    device::WireReader r(reply.body);
    const bool present = r.U8() != 0;
    const std::string name = r.Str();
    const std::string path = r.Str();
    // The reader is checked after the three reads, so a truncated reply adds no device.
    if (reply.status != 0 || !r.ok() || !present || path.find("ROOT") == std::string::npos)
      return devices;
    devices.push_back({Utf8ToUtf16(name), [](IBaseFilter** filter) -> HRESULT {
                         // Opened at bind time, not while listing, so a driver that has gone since
                         // then gives a failure here.
                         auto endpoint = vcam_wire::OpenCamsimDriver();
                         if (!endpoint)
                           return HRESULT_FROM_WIN32(device::wire_error::kDeviceNotConnected);
                         *filter = CreateVirtualDriverFilter(std::move(endpoint));
                         return S_OK;
                       }});
    return devices;
  };
}

}  // namespace platform::ks
