/*
 * Finds the camera among the present devices, creates the objects that work with it, and completes
 * its profile lists. AllCamerasExist walks the device nodes, counts those whose hardware ids pass
 * IsCameraDevicePath, and hands the location head of a colour node to the HardwareWrapper.
 * CompleteProfiles works on its own copy of the profiles: it first derives a missing depth or
 * infrared list from the other one, then builds the sets for single streams and for combinations.
 */
#include "service/libnox_camera_zanto/camera_factory.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <exception>

#include "core/qvr_ids.h"
#include "core/logging/log_utils.h"
#include "service/common/win32_helpers.h"
#include "service/common/exceptions.h"
#include "service/common/text.h"
#include "service/libnox_camera_zanto/camera_wrapper.h"
#include "service/libnox_camera_zanto/hardware_wrapper.h"
#include "service/libnox_camera_zanto/projection.h"

namespace zanto {

const std::string kCameraUsbId = "VID_7A3C&PID_0A66";
const std::string kColorInterfaceMarker = "MI_00";

namespace {

constexpr int kDebug = 10000;
constexpr int kError = 40000;
constexpr int kPresenceThreshold = 4;
// At most this many bytes of a node's location property are copied into the head.
constexpr size_t kLocationHeadBytes = 20;

// {9BEB6E81-725D-4DF9-BD62-CCE24312A28F}
constexpr GUID kServiceClassId = {
    0x9BEB6E81, 0x725D, 0x4DF9, {0xBD, 0x62, 0xCC, 0xE2, 0x43, 0x12, 0xA2, 0x8F}};

// A location head that says nothing: panel 6 (unknown), the only panel the hardware wrapper
// reads as a location without information.
ACPI_PLD_BUFFER UnknownLocation() {
  ACPI_PLD_BUFFER head{};
  // The panel value starts at bit 3 of byte 8, so 6 makes that byte 48; the other bytes stay zero.
  head.data[8] = 6 << 3;
  return head;
}

// Takes over only the rate and the size; nothing else of `from` is carried into the new profile.
nox::ProfileInfo Derived(QVRImage::PixelFormat format, QVRCapture::StreamType type,
                         const nox::ProfileInfo& from) {
  return nox::ProfileInfo(format, type, from.fps, from.width, from.height, 0);
}

}  // namespace

bool ContainsNoCase(const std::u16string& text, std::string needle) {
  std::string narrow(text.size(), '\0');
  std::transform(text.begin(), text.end(), narrow.begin(), [](char16_t c) {
    // The cast to unsigned char is needed because toupper is undefined for negative values.
    // Masking to the low byte makes U+0156 count as "V" (0x56).
    return static_cast<char>(std::toupper(static_cast<unsigned char>(c & 0xFF)));
  });
  std::transform(needle.begin(), needle.end(), needle.begin(), [](char c) {
    return static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  });
  return narrow.find(needle) != std::string::npos;
}

std::unique_ptr<nox::ICameraWrapper> Camera::CreateCameraWrapper() {
  return std::make_unique<CameraWrapper>();
}

QVRProjection* Camera::CreateProjection(std::shared_ptr<nox::CaptureDeviceBase> device,
                                        QVRSession* session, int mirror) {
  // The session is dereferenced below, so null has to be refused first.
  if (session == nullptr) throw nox::CameraException("CreateProjection: no session");
  // The object's one reference goes to the caller; a failing construction leaves nothing.
  return new QueriableProjection(*session, device, kZantoImplementationId, mirror != 0);
}

std::unique_ptr<nox::StreamPinManagerBase> Camera::CreateStreamPinManager(
    const std::shared_ptr<nox::ICameraWrapper>& camera) {
  return std::make_unique<nox::ZantoStreamPinManager>(camera);
}

// Compares vendor and product id without an interface marker, so nodes of different interfaces of
// one camera match; the count in AllCamerasExist relies on this.
bool Camera::IsCameraDevicePath(std::u16string path) { return ContainsNoCase(path, kCameraUsbId); }

const GUID& Camera::QueryServiceClassId() { return kServiceClassId; }

uint32_t Camera::QueryImplementationId() { return kZantoImplementationId; }

std::shared_ptr<nox::IHardwareWrapper> Camera::AllCamerasExist() {
  // With no class GUID given, DIGCF_ALLCLASSES is what makes the list cover all device classes;
  // DIGCF_PRESENT leaves out devices that are not plugged in.
  kolva::win32::DeviceEnumerator devices(SetupDiGetClassDevsW(
      nullptr, nullptr, nullptr, DIGCF_PRESENT | DIGCF_ALLCLASSES | DIGCF_PROFILE));
  int matching = 0;
  ACPI_PLD_BUFFER head = UnknownLocation();
  while (true) {
    std::unique_ptr<kolva::win32::DeviceInfo> node;
    try {
      // A failure to fetch the next node ends the walk instead of being retried; the nodes counted
      // so far still decide the result.
      node = devices.Next();
    } catch (const std::exception& e) {
      TSSDK_LOG_TEXT(kError, e.what());
      break;
    }
    if (!node) break;
    try {
      const std::u16string ids = node->GetRegistryProperty(SPDRP_HARDWAREID);
      if (!IsCameraDevicePath(ids)) continue;
      if (tssdk::g_logUtil.logger->IsLevelEnabled(kDebug)) {
        const std::string name = nox::WideToUtf8(node->GetRegistryProperty(SPDRP_FRIENDLYNAME));
        const std::string id = nox::WideToUtf8(ids);
        TSSDK_LOG(kDebug, "%s: %s", name.c_str(), id.c_str());
      }
      // Counted before the location is read, so a node without a location, or whose location
      // cannot be read, still counts towards the threshold.
      ++matching;
      const auto location = node->GetDeviceProperty(DEVPKEY_Device_PhysicalDeviceLocation);
      if (!location) continue;
      if (!location->empty() && ContainsNoCase(ids, kColorInterfaceMarker)) {
        // Cleared first, so a location shorter than 20 bytes is followed by zeros and not by the
        // unknown panel value or bytes of an earlier node.
        head = ACPI_PLD_BUFFER{};
        std::copy_n(location->begin(), std::min(location->size(), kLocationHeadBytes), head.data);
      }
    } catch (const std::exception& e) {
      TSSDK_LOG_TEXT(kError, e.what());
    }
  }
  if (matching < kPresenceThreshold) return nullptr;
  return std::make_shared<HardwareWrapper>(head);
}

// The keys of the result are stream masks with colour 1, depth 2 and infrared 4: 3 is colour with
// depth, 5 colour with infrared, 6 depth with infrared, 7 all three.
nox::ProfileSets Camera::CompleteProfiles(nox::DeviceProfiles profiles) {
  auto count = [&](int key) {
    auto found = profiles.find(key);
    return found == profiles.end() ? size_t{0} : found->second.size();
  };
  const size_t depthCount = count(QVRCapture::STREAM_TYPE_DEPTH);
  const size_t irCount = count(QVRCapture::STREAM_TYPE_IR);
  if (depthCount == 0 && irCount != 0) {
    const nox::ProfileInfo& p = profiles[QVRCapture::STREAM_TYPE_IR].front();
    // Only the first infrared profile decides. A relative infrared format or a rate of 300 yields
    // no depth profile; M410StreamProfiles lists no depth mode at that rate either.
    if (p.format != QVRImage::PIXEL_FORMAT_Y8_IR_RELATIVE && p.fps != 300) {
      profiles.emplace(QVRCapture::STREAM_TYPE_DEPTH,
                       std::vector<nox::ProfileInfo>{Derived(QVRImage::PIXEL_FORMAT_DEPTH,
                                                             QVRCapture::STREAM_TYPE_DEPTH, p)});
    }
  } else if (irCount == 0 && depthCount != 0) {
    // With neither list there is nothing to derive from.
    const nox::ProfileInfo& d = profiles[QVRCapture::STREAM_TYPE_DEPTH].front();
    profiles.emplace(QVRCapture::STREAM_TYPE_IR,
                     std::vector<nox::ProfileInfo>{
                         Derived(QVRImage::PIXEL_FORMAT_Y8, QVRCapture::STREAM_TYPE_IR, d)});
  }

  nox::ProfileSets sets;
  for (const auto& [key, list] : profiles) {
    std::vector<std::vector<nox::ProfileInfo>> singles;
    for (const nox::ProfileInfo& p : list) singles.push_back({p});
    // Keyed by the profiles' own stream type (the entry's key for an empty list).
    const int type = list.empty() ? key : list.front().streamType;
    sets.emplace(type, std::move(singles));
  }
  std::vector<std::vector<nox::ProfileInfo>> depthIr;
  const auto depth = profiles.find(QVRCapture::STREAM_TYPE_DEPTH);
  if (depth != profiles.end()) {
    for (const nox::ProfileInfo& d : depth->second) {
      // The infrared half is derived from the depth profile, not taken from the infrared list, so
      // both halves agree in size and rate.
      depthIr.push_back({d, Derived(QVRImage::PIXEL_FORMAT_Y8, QVRCapture::STREAM_TYPE_IR, d)});
    }
    // Copied, not moved, because the triples below still read depthIr.
    sets.emplace(6, depthIr);
  }
  const auto color = profiles.find(QVRCapture::STREAM_TYPE_COLOR);
  if (color != profiles.end()) {
    if (depth != profiles.end()) {
      std::vector<std::vector<nox::ProfileInfo>> pairs;
      for (const nox::ProfileInfo& c : color->second) {
        // Every colour profile meets every depth profile: 2 colour and 3 depth profiles give 6
        // pairs.
        for (const nox::ProfileInfo& d : depth->second) pairs.push_back({c, d});
      }
      sets.emplace(3, std::move(pairs));
    }
    const auto ir = profiles.find(QVRCapture::STREAM_TYPE_IR);
    if (ir != profiles.end()) {
      std::vector<std::vector<nox::ProfileInfo>> pairs;
      for (const nox::ProfileInfo& c : color->second) {
        for (const nox::ProfileInfo& i : ir->second) pairs.push_back({c, i});
      }
      sets.emplace(5, std::move(pairs));
    }
    // Extends each depth and infrared pair by each colour profile. Without a depth entry there are
    // no pairs, and key 7 gets an empty list.
    std::vector<std::vector<nox::ProfileInfo>> triples;
    for (const nox::ProfileInfo& c : color->second) {
      for (const auto& s : depthIr) triples.push_back({c, s[0], s[1]});
    }
    sets.emplace(7, std::move(triples));
  }
  return sets;
}

}  // namespace zanto
