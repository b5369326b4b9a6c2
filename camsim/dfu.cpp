/*
 * Answers the control transfers of a camera in DFU mode. Handle serves descriptors straight from
 * the camera's state; class requests go through a Session kept per camera id, where downloaded
 * blocks collect until a zero-length download calls Manifest. Manifest verifies the image, records
 * the new version and queues the return to normal mode. The fault text in the camera's state is
 * parsed per request and bends single steps of this path. Handle runs with the model locked and
 * then takes g_mutex, while Requests and ClearRequests take g_mutex alone.
 */
#include "camsim/dfu.h"

#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <string_view>

#include "camsim/camera.h"
#include "camsim/dfu_image.h"
#include "camsim/feature.h"
#include "camsim/gvd.h"
#include "camsim/model.h"

namespace camsim {
namespace {

namespace werr = platform::device::wire_error;

constexpr uint8_t kGetDescriptor = 6;
constexpr uint8_t kDescriptorDevice = 1;
constexpr uint8_t kDescriptorConfiguration = 2;
constexpr uint8_t kClassOut = 0x21;
constexpr uint8_t kClassIn = 0xA1;

constexpr uint8_t kDetach = 0, kDnload = 1, kUpload = 2, kGetStatus = 3;

// Status and state are separate number ranges: 2 is errFILE as a status but dfuIDLE as a state.
constexpr uint8_t kStatusOk = 0;
constexpr uint8_t kStatusErrFile = 2;  // the file fails the device's own verification
constexpr uint8_t kStatusErrUnknown = 14;
constexpr uint8_t kStateIdle = 2;
constexpr uint8_t kStateDnloadBusy = 4;
constexpr uint8_t kStateDnloadIdle = 5;
constexpr uint8_t kStateError = 10;

constexpr size_t kUploadStatusSize = 68;

// What a DFU-mode camera holds between requests; not persisted (a new DFU session starts idle).
struct Session {
  uint8_t state = kStateIdle;
  uint8_t status = kStatusOk;
  // Number the next download must carry; it also counts the blocks taken so far.
  uint32_t nextBlock = 0;
  std::vector<uint8_t> image;
  std::vector<dfu::Request> requests;
};

std::mutex g_mutex;  // guards g_sessions
std::map<std::string, Session> g_sessions;

struct FaultSpec {
  std::string kind;
  // -1 equals no block number, so a fault given without ":<n>" never matches one.
  long block = -1;
};

// "refuse_block:3" gives kind "refuse_block" and block 3; "busy" has no colon, so the whole text
// is the kind.
FaultSpec ParseFault(const Camera& camera) {
  FaultSpec f;
  const std::string text = camera.Get(dfu::kFault);
  const size_t colon = text.find(':');
  f.kind = text.substr(0, colon);
  if (colon != std::string::npos) f.block = std::strtol(text.c_str() + colon + 1, nullptr, 10);
  return f;
}

// One download hit by the fault: with a count, the last one clears it.
void ConsumeFault(Camera& camera) {
  const std::string text = camera.Get(dfu::kFaultCount);
  if (text.empty()) return;
  // With a count of 2 the first hit stores 1, and the second finds nothing left and clears both
  // the fault and the count.
  const long left = std::strtol(text.c_str(), nullptr, 10) - 1;
  if (left > 0) {
    camera.Set(dfu::kFaultCount, std::to_string(left));
  } else {
    camera.Set(dfu::kFault, "");
    camera.Set(dfu::kFaultCount, "");
  }
}

// Empty text means the value was never set and gives the fallback. Both "1024" and "0x400" are
// understood; larger numbers are cut to 16 bits.
uint16_t Word(const Camera& camera, std::string_view key, uint16_t fallback) {
  const std::string text = camera.Get(key);
  if (text.empty()) return fallback;
  return static_cast<uint16_t>(std::strtoul(text.c_str(), nullptr, 0));
}

// USB descriptors carry words low byte first, whatever the host's byte order.
void Put16(std::vector<uint8_t>& out, uint16_t v) {
  out.push_back(static_cast<uint8_t>(v));
  out.push_back(static_cast<uint8_t>(v >> 8));
}

std::vector<uint8_t> DeviceDescriptor(const Camera& camera) {
  // The leading 18 is the descriptor's length: 8 bytes here, three words and 4 closing bytes.
  // Adding a field means changing it.
  std::vector<uint8_t> d = {18, kDescriptorDevice, 0x00, 0x02, 0x00, 0x00, 0x00, 64};
  Put16(d, kVendorId);
  Put16(d, camera.dfuProductId());
  Put16(d, 0x0100);
  d.insert(d.end(), {1, 2, 3, 1});
  return d;
}

std::vector<uint8_t> ConfigurationDescriptor(const Camera& camera, bool cut) {
  const uint16_t transfer = Word(camera, dfu::kTransferSize, dfu::kDefaultTransferSize);
  std::vector<uint8_t> interface = {9, 4, 0, 0, 0, 0xFE, 0x01, 0x02, 0};
  // The attributes 0x0B announce download, upload and a device that detaches by itself.
  std::vector<uint8_t> functional = {9, 0x21, 0x0B};
  Put16(functional, 1000);
  Put16(functional, transfer);
  Put16(functional, 0x0110);
  if (cut) functional.resize(5);  // claims 9 bytes, the configuration ends after 5
  // Computed after the cut, so the total matches the bytes sent: 27 for a whole answer, 23 for a
  // cut one, whose functional descriptor still claims 9.
  const uint16_t total = static_cast<uint16_t>(9 + interface.size() + functional.size());
  std::vector<uint8_t> c = {9, kDescriptorConfiguration};
  Put16(c, total);
  c.insert(c.end(), {1, 1, 0, 0x80, 50});
  c.insert(c.end(), interface.begin(), interface.end());
  c.insert(c.end(), functional.begin(), functional.end());
  return c;
}

std::vector<uint8_t> UploadStatus(const Camera& camera, bool shortAnswer) {
  std::vector<uint8_t> s(kUploadStatusSize, 0);
  const uint32_t oem = dfu::CameraOemId(camera);
  std::memcpy(&s[0], &oem, 4);
  const auto v = camera.firmwareVersion();
  const uint16_t current = dfu_image::VersionWord(v[0], v[1], v[2]);
  // Without a recorded update the last version falls back to the running firmware, and the highest
  // to the last. Firmware 5.12.7 then reports 0x5187 for both.
  const uint16_t last = Word(camera, dfu::kLastVersion, current);
  const uint16_t highest = Word(camera, dfu::kHighestVersion, last);
  std::memcpy(&s[4], &last, 2);
  std::memcpy(&s[6], &highest, 2);
  std::memcpy(&s[12], &dfu::kDfuVersion, 2);
  const std::vector<uint8_t> gvd = camera.GetBytes(key::kGvd);
  const size_t serialAt = camera.generation() == 0 ? 96 : 132;
  // A GVD record too short for all 8 bytes leaves the remainder zero.
  for (size_t i = 0; i < 8 && serialAt + i < gvd.size(); ++i) s[14 + i] = gvd[serialAt + i];
  if (shortAnswer) s.resize(40);
  return s;
}

ControlResult Stall() { return ControlResult{werr::kGenFailure, {}}; }

// The closing download: check the image and leave DFU mode with it. An image that fails the
// check is refused as a DFU device refuses one: it stays in DFU mode in dfuERROR with errFILE,
// its old firmware kept, until a detach starts a new session (or a power cycle brings the old
// firmware up).
void Manifest(CommandContext& ctx, Session& session) {
  Camera& camera = ctx.camera();
  const auto version = dfu_image::Verify(session.image);
  // The blocks are dropped whether or not the image passed; the version was taken out of them just
  // before.
  session.image.clear();
  session.nextBlock = 0;
  if (!version) {
    session.state = kStateError;
    session.status = kStatusErrFile;
    return;
  }
  if (ParseFault(camera).kind == "old_firmware") {
    ConsumeFault(camera);
  } else {
    char text[32];
    std::snprintf(text, sizeof(text), "%u.%u.%u.0", *version >> 12, (*version >> 5) & 0x7F,
                  *version & 0x1F);
    camera.Set(key::kFirmwareVersion, text);
    std::vector<uint8_t> gvd = camera.GetBytes(key::kGvd);
    // The GVD record holds the version as well, so it is rewritten once the state value is set. An
    // empty record stays empty.
    if (!gvd.empty()) {
      PutGvdFirmwareVersion(gvd, camera.firmwareVersion());
      camera.SetBytes(key::kGvd, gvd);
    }
    camera.Set(dfu::kLastVersion, std::to_string(*version));
    // The highest version only rises: after 5.12.7, installing 5.10.0 changes the last version
    // alone. Plain comparison works because the major number sits in the top bits.
    if (*version > Word(camera, dfu::kHighestVersion, 0))
      camera.Set(dfu::kHighestVersion, std::to_string(*version));
  }
  session.state = kStateIdle;
  const std::string id = camera.id();
  if (ParseFault(camera).kind == "never_back") {
    camera.Set(dfu::kGone, "1");
    // Queued because the model is locked here and Unplug would wait for that lock. The id is
    // captured by value, since the action runs after this function has returned.
    ctx.After([id](Model& model) {
      std::string error;
      model.Unplug(id, &error);
    });
    return;
  }
  ctx.After([id](Model& model) {
    std::string error;
    model.Reenumerate(id, Mode::Normal, &error);
  });
}

ControlResult Handle(CommandContext& ctx, const SetupPacket& setup, std::span<const uint8_t> data) {
  Camera& camera = ctx.camera();
  if (camera.mode() != Mode::Dfu) return Stall();
  const FaultSpec fault = ParseFault(camera);

  if (setup.requestType == 0x80 && setup.request == kGetDescriptor) {
    // The high byte of wValue is the descriptor type: 0x0200 asks for the configuration.
    const uint8_t type = static_cast<uint8_t>(setup.value >> 8);
    if (type == kDescriptorDevice) return ControlResult{werr::kSuccess, DeviceDescriptor(camera)};
    if (type == kDescriptorConfiguration)
      return ControlResult{werr::kSuccess,
                           ConfigurationDescriptor(camera, fault.kind == "cut_descriptor")};
    return Stall();
  }

  std::lock_guard lock(g_mutex);
  Session& session = g_sessions[camera.id()];
  // Logged before it is judged, so stalled requests show up in Requests too.
  if (setup.requestType == kClassOut || setup.requestType == kClassIn)
    session.requests.push_back({setup.request, setup.value, setup.length});

  if (setup.requestType == kClassOut && setup.request == kDetach) {
    // Detach starts over from any state, dfuERROR included, but carries the request log along. The
    // values are positional and must follow the order of Session's fields.
    session = Session{kStateIdle, kStatusOk, 0, {}, std::move(session.requests)};
    return ControlResult{werr::kSuccess, {}};
  }
  if (setup.requestType == kClassOut && setup.request == kDnload) {
    // After a busy or error state even the closing download stalls, until a detach.
    if (session.state != kStateIdle && session.state != kStateDnloadIdle) return Stall();
    // With no blocks sent first, the empty image fails verification and the session goes to
    // dfuERROR.
    if (setup.length == 0) {
      Manifest(ctx, session);
      return ControlResult{werr::kSuccess, {}};
    }
    // wValue has 16 bits, so the expected number is cut to match: block 65536 arrives as 0.
    if (setup.value != static_cast<uint16_t>(session.nextBlock)) return Stall();
    if (fault.kind == "refuse_block" && fault.block == setup.value) {
      ConsumeFault(camera);
      // The block was neither stored nor counted, so the host can send the same number again.
      return Stall();
    }
    session.image.insert(session.image.end(), data.begin(), data.end());
    ++session.nextBlock;
    if (fault.kind == "busy") {
      session.state = kStateDnloadBusy;
    } else if (fault.kind == "error_state" && fault.block == setup.value) {
      ConsumeFault(camera);
      session.state = kStateError;
      session.status = kStatusErrUnknown;
    } else {
      session.state = kStateDnloadIdle;
    }
    return ControlResult{werr::kSuccess, {}};
  }
  if (setup.requestType == kClassIn && setup.request == kUpload) {
    if (setup.value != 0) return Stall();
    return ControlResult{werr::kSuccess, UploadStatus(camera, fault.kind == "short_upload")};
  }
  if (setup.requestType == kClassIn && setup.request == kGetStatus) {
    // Status, a three-byte poll delay of zero, state and string index. Reading it changes nothing,
    // so busy stays busy.
    return ControlResult{werr::kSuccess, {session.status, 0, 0, 0, session.state, 0}};
  }
  return Stall();
}

size_t OemOffset(const Camera& camera) { return camera.generation() == 0 ? 156 : 152; }

}  // namespace

namespace dfu {

// Returns a copy, which the caller can read without the lock; an unknown camera gives an empty
// list.
std::vector<Request> Requests(const std::string& camera) {
  std::lock_guard lock(g_mutex);
  auto it = g_sessions.find(camera);
  return it == g_sessions.end() ? std::vector<Request>{} : it->second.requests;
}

// Only the log is emptied; a running download keeps its state and blocks.
void ClearRequests(const std::string& camera) {
  std::lock_guard lock(g_mutex);
  g_sessions[camera].requests.clear();
}

uint32_t CameraOemId(const Camera& camera) {
  const std::vector<uint8_t> gvd = camera.GetBytes(key::kGvd);
  const size_t at = OemOffset(camera);
  uint32_t oem = 0;
  // A record that ends before the id reads as 0; generation 0 needs 160 bytes.
  if (gvd.size() >= at + 4) std::memcpy(&oem, gvd.data() + at, 4);
  return oem;
}

void SetCameraOemId(Camera& camera, uint32_t oemId) {
  std::vector<uint8_t> gvd = camera.GetBytes(key::kGvd);
  const size_t at = OemOffset(camera);
  // Grows a short record with zeros so the id fits; existing bytes are kept.
  if (gvd.size() < at + 4) gvd.resize(at + 4, 0);
  std::memcpy(gvd.data() + at, &oemId, 4);
  camera.SetBytes(key::kGvd, gvd);
}

}  // namespace dfu
}  // namespace camsim

CAMSIM_FEATURE(dfu) {
  registry.SetControlHandler(camsim::Handle);
  registry.AddStateKeys({camsim::dfu::kTransferSize, camsim::dfu::kFault, camsim::dfu::kFaultCount,
                         camsim::dfu::kLastVersion, camsim::dfu::kHighestVersion,
                         camsim::dfu::kGone});
}
