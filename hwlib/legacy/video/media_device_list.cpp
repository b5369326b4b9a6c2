// The media layer's view of the camera list: the cameras among the video-capture devices (slot 8)
// and the video fields of the device records (slot 7).
#include <cstring>
#include <string>
#include <vector>

#include "hwlib/legacy/base/log_service.h"
#include "hwlib/legacy/base/zanto_tools.h"
#include "hwlib/legacy/video/camera_hal.h"
#include "hwlib/legacy/video/media_foundation_hal.h"
#include "platform/com/objbase.h"
#include "platform/mf/mfapi.h"
#include "platform/mf/mfidl.h"

namespace {

constexpr const char* kUnit = "MediaFoundationHal";
// Interface numbers as isZanto_VID_PID reports them. A device with another number, or still at the
// initial -1, fills neither device block and sets no connected flag.
constexpr int kColorInterface = 0;
constexpr int kDepthInterface = 2;

struct VideoDevice {
  WCHAR name[kDeviceTextChars] = {};
  WCHAR link[kDeviceTextChars] = {};
  std::string deviceId;
  int interfaceNumber = -1;
};

// The camera's video-capture devices; false when the attributes cannot be made or the
// enumeration fails.
bool EnumerateCameraDevices(std::vector<VideoDevice>& found) {
  platform::ComPtr<IMFAttributes> attributes;
  if (FAILED(MFCreateAttributes(&attributes, 1)) || !attributes) return false;
  attributes->SetGUID(MF_DEVSOURCE_ATTRIBUTE_SOURCE_TYPE,
                      MF_DEVSOURCE_ATTRIBUTE_SOURCE_TYPE_VIDCAP_GUID);
  IMFActivate** devices = nullptr;
  UINT32 count = 0;
  if (FAILED(MFEnumDeviceSources(attributes.Get(), &devices, &count))) return false;
  ZantoTools* tools = ZantoTools::Instance();
  for (UINT32 i = 0; i < count; ++i) {
    VideoDevice d;
    UINT32 length = 0;
    // Neither result is checked: the buffers start zeroed and their last character is set to 0
    // below, so both texts end properly even when a read fails.
    devices[i]->GetString(MF_DEVSOURCE_ATTRIBUTE_FRIENDLY_NAME, d.name, kDeviceTextChars, &length);
    devices[i]->GetString(MF_DEVSOURCE_ATTRIBUTE_SOURCE_TYPE_VIDCAP_SYMBOLIC_LINK, d.link,
                          kDeviceTextChars, &length);
    // Each activation object carries a reference the caller owns, while the array itself is freed
    // separately after the loop. Leaving the loop early would leak both.
    devices[i]->Release();
    d.name[kDeviceTextChars - 1] = 0;
    d.link[kDeviceTextChars - 1] = 0;
    if (tools->isZanto_VID_PID(d.link, d.deviceId, d.interfaceNumber)) found.push_back(d);
  }
  CoTaskMemFree(devices);
  return true;
}

}  // namespace

// Counts distinct device ids, not capture devices: four entries with the ids A, A, B, B give 2.
// Counting stops at kMaxCameras, and a failed enumeration counts as 0.
int MediaFoundationHal::GetNumberOfConnectedZANTODevices() {
  std::vector<VideoDevice> found;
  if (!EnumerateCameraDevices(found)) return 0;
  std::vector<std::string> ids;
  for (const VideoDevice& d : found) {
    if (static_cast<int>(ids.size()) >= kMaxCameras) break;
    bool known = false;
    for (const std::string& id : ids) known = known || id == d.deviceId;
    if (!known) ids.push_back(d.deviceId);
  }
  return static_cast<int>(ids.size());
}

TZANTO_STATUS MediaFoundationHal::GetListOfZANTODevices(TZANTODeviceDetails* list) {
  CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  int slots = 0;
  {
    // This temporary HAL only supplies the number of records to search. The inner scope destroys
    // it before CoUninitialize runs.
    std::unique_ptr<CompositeZANTOHal> listing = MakeCameraHal(-1, nullptr);
    slots = listing->GetNumberOfConnectedZANTODevices();
  }
  std::vector<VideoDevice> found;
  if (!EnumerateCameraDevices(found)) {
    ZANTO_FAILURE_LINE(kUnit);
    CoUninitialize();
    return zantoFailure;
  }
  // A null list skips the filling but still yields success once the enumeration has worked.
  if (list) {
    for (const VideoDevice& d : found) {
      // Joins capture devices to records by device id. A device whose id has no record is dropped;
      // this step never adds one.
      const int slot = findCorrespondingToIDIndexOnList(list, d.deviceId.c_str(), slots);
      if (slot < 0) continue;
      TZANTODeviceDetails& record = list[slot];
      if (d.interfaceNumber == kColorInterface) {
        CopyBoundedText(record.ColorDevice.DevicePath, d.link, kDeviceTextChars);
        CopyBoundedText(record.ColorDevice.FriendlyName, d.name, kDeviceTextChars);
        record.ColorConnected = true;
      } else if (d.interfaceNumber == kDepthInterface) {
        CopyBoundedText(record.DepthDevice.DevicePath, d.link, kDeviceTextChars);
        CopyBoundedText(record.DepthDevice.FriendlyName, d.name, kDeviceTextChars);
        record.DepthConnected = true;
      }
      // Written for each matched device, even when its interface is neither colour nor depth.
      CopyBoundedText(record.DeviceID, d.deviceId.c_str(), sizeof(record.DeviceID));
    }
  }
  CoUninitialize();
  return zantoSuccess;
}
