// DFU mode of the simulated camera: in DFU mode the camera is one USB device (the DFU product id,
// USB-device interface class) that answers the standard descriptor requests and the DFU 1.1 class
// requests on its default pipe. It takes the image in numbered blocks, checks it when the closing
// zero-length download arrives, and comes back as the camera with the image's firmware version
// (kept in its state, so it survives a camsim restart). An image that fails the check leaves it
// in DFU mode with its old firmware, its status errFILE in state dfuERROR, until the next detach.
//
// State keys (camera state, "dfu.*"):
//   dfu.transfer_size  wTransferSize of the functional descriptor (default 1024)
//   dfu.fault          "" or one of: refuse_block:<n> (stall the download of block n),
//                      error_state:<n> (dfuERROR with errUNKNOWN after block n), busy (stays
//                      dfuDNBUSY), never_back (does not come back after the download, nor on an
//                      ACPI reset), short_upload (40-byte upload answer), cut_descriptor (the
//                      functional descriptor is cut off at the end of the configuration),
//                      old_firmware (takes a good image, reports no error and comes back at its
//                      old firmware all the same)
//   dfu.fault_count    "" (the fault hits every download) or k: it hits the next k downloads only,
//                      then dfu.fault clears itself
//   dfu.last_version, dfu.highest_version  version words of the DFU status record
//   dfu.gone           1 while a camera with never_back stays away
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace camsim {

class Camera;

namespace dfu {
inline constexpr const char* kTransferSize = "dfu.transfer_size";
inline constexpr const char* kFault = "dfu.fault";
inline constexpr const char* kFaultCount = "dfu.fault_count";
inline constexpr const char* kLastVersion = "dfu.last_version";
inline constexpr const char* kHighestVersion = "dfu.highest_version";
inline constexpr const char* kGone = "dfu.gone";
inline constexpr uint16_t kDefaultTransferSize = 1024;
inline constexpr uint16_t kDfuVersion = 3;

// One class request the DFU-mode camera received.
struct Request {
  uint8_t request = 0;  // DFU_DETACH 0, DFU_DNLOAD 1, DFU_UPLOAD 2, DFU_GETSTATUS 3
  uint16_t value = 0;   // block number for DFU_DNLOAD
  uint16_t length = 0;
};

// The class requests of the camera since camsim started (or ClearRequests), in order.
std::vector<Request> Requests(const std::string& camera);
void ClearRequests(const std::string& camera);

// The OEM id in the camera's GVD record, at its generation's offset.
uint32_t CameraOemId(const Camera& camera);
void SetCameraOemId(Camera& camera, uint32_t oemId);
}  // namespace dfu

}  // namespace camsim
