// The vendor extension units of the colour and depth functions: their controls with ranges and
// defaults, kept in the camera's state, the kernel-streaming requests on them and the firmware
// error event.
#include <cstring>
#include <map>

#include "camsim/dynamic_rate.h"
#include "camsim/streams_faults.h"
#include "platform/device/protocol.h"
#include "platform/ks/ksmedia.h"
#include "platform/video/video_wire.h"

namespace camsim {
namespace {

namespace wire = platform::video_wire;
using platform::device::WireReader;
using platform::device::WireWriter;
namespace werr = platform::device::wire_error;

// A request names its unit by one of these property sets. Property accepts the depth set on the
// depth function alone and the colour set on the other function, so swapping the two values would
// make both units answer "not found".
DEFINE_GUID(kDepthUnitSet, 0xA55751A1, 0xF3C5, 0x4A5E, 0x8D, 0x5A, 0x68, 0x54, 0xB8, 0xFA, 0x27,
            0x16);
DEFINE_GUID(kColorUnitSet, 0xB8EC416E, 0xA3AC, 0x4580, 0x8D, 0x5C, 0x0B, 0xEE, 0x15, 0x97, 0xE4,
            0x3D);

constexpr uint32_t kExtensionNode = 2;  // camera terminal, processing unit, extension unit
constexpr uint32_t kDynamicRateControl = 7;

// The width drives all the byte work in Property: the length of a GET reply, the least input a SET
// needs and the spacing of the values in a range description.
struct XuControl {
  int width;  // bytes
  uint32_t min, max, step, defaultValue;
  bool readOnly;
};

// Depth unit: laser power, accuracy, motion versus range, last error, filter option (also the
// time-stamp switch), confidence threshold, dynamic frame rate (16-bit).
const std::map<uint32_t, XuControl>& DepthControls() {
  // A row reads as control, then width, minimum, maximum, step, default and the read-only flag:
  // control 1 is one byte, runs from 0 to 16 in steps of 1, starts at 16 and can be written.
  // Control 7 needs two bytes because its maximum of 1000 does not fit in one.
  static const std::map<uint32_t, XuControl> controls = {
      {1, {1, 0, 16, 1, 16, false}},   {2, {1, 1, 3, 1, 2, false}}, {3, {1, 0, 100, 1, 0, false}},
      {4, {1, 0, 255, 1, 0, true}},    {5, {1, 0, 7, 1, 5, false}}, {6, {1, 0, 15, 1, 6, false}},
      {7, {2, 0, 1000, 1, 60, false}},
  };
  return controls;
}

// Colour unit: exposure priority, power-line frequency, last error.
const std::map<uint32_t, XuControl>& ColorControls() {
  static const std::map<uint32_t, XuControl> controls = {
      {1, {1, 0, 1, 1, 0, false}},
      {2, {1, 0, 3, 1, 1, false}},
      {3, {1, 0, 255, 1, 0, true}},
  };
  return controls;
}

// Any interface number other than the depth one gets the colour table, so the caller has to pass a
// number that belongs to one of the two functions.
const std::map<uint32_t, XuControl>& ControlsOf(int interfaceNumber) {
  return interfaceNumber == kInterfaceDepth ? DepthControls() : ColorControls();
}

// These numbers must stay those of the read-only rows in the two tables, since RaiseFirmwareError
// stores its error under them and clients read it back with an ordinary GET.
uint32_t LastErrorControl(int interfaceNumber) {
  return interfaceNumber == kInterfaceDepth ? 4 : 3;
}

// The "xu." prefix has to match the one registered as a state key at the end. Control 7 of
// interface 0 is stored under "xu.0.7".
std::string ControlKey(int interfaceNumber, uint32_t control) {
  return "xu." + std::to_string(interfaceNumber) + "." + std::to_string(control);
}

// A control that was never written has no stored text and reads as its table default, so the state
// holds entries only for controls that were set or raised. The text is decimal, as std::to_string
// wrote it.
uint32_t ReadControl(Model& model, const std::string& camera, int interfaceNumber, uint32_t control,
                     const XuControl& info) {
  uint32_t value = info.defaultValue;
  model.WithCamera(camera, [&](Camera& c) {
    std::string stored = c.Get(ControlKey(interfaceNumber, control));
    if (!stored.empty()) value = static_cast<uint32_t>(std::strtoul(stored.c_str(), nullptr, 10));
  });
  return value;
}

FeatureResult Fail(uint32_t status) {
  FeatureResult r;
  r.status = status;
  return r;
}

FeatureResult Reply(std::vector<uint8_t> bytes) {
  WireWriter w;
  w.Bytes(bytes);
  FeatureResult r;
  r.body = w.Take();
  return r;
}

// Works in a fixed order: decode the whole request, match node, set and control, apply injected
// faults, check that the function is still there, then carry out the operation. The reader must
// already stand behind the function path, which XuService consumed.
FeatureResult Property(Model& model, const VideoFunction& f, WireReader& r) {
  uint32_t node = r.U32();
  auto setBytes = r.Block();
  uint32_t control = r.U32();
  // The topology bit only says that the request is addressed to a node. It is cleared so that the
  // exact comparisons below see a plain GET, SET or support request.
  uint32_t flags = r.U32() & ~KSPROPERTY_TYPE_TOPOLOGY;
  auto data = r.Bytes();
  uint32_t replyLength = r.U32();
  // One check after the last read covers all the fields. The size test has to come before the
  // memcpy, which always copies a full GUID.
  if (!r.ok() || setBytes.size() != sizeof(GUID)) return Fail(werr::kInvalidParameter);
  GUID set;
  std::memcpy(&set, setBytes.data(), sizeof(GUID));
  const GUID& unit = f.interfaceNumber == kInterfaceDepth ? kDepthUnitSet : kColorUnitSet;
  if (node != kExtensionNode || !IsEqualGUID(set, unit)) return Fail(ERROR_NOT_FOUND);
  const auto& controls = ControlsOf(f.interfaceNumber);
  auto it = controls.find(control);
  if (it == controls.end()) return Fail(ERROR_NOT_FOUND);
  const XuControl& info = it->second;

  auto& runtime = VideoRuntime::Get();
  // Counted only from here, so requests for an unknown node, set or control do not show up in the
  // count.
  runtime.Count(f.camera, "xu_requests");
  if (runtime.TakeFault(f.camera, "xu_hang", f.interfaceNumber, static_cast<int32_t>(control))) {
    runtime.Count(f.camera, "xu_hangs");
    // The wait is given the function's disappearance as its condition and kLongestAnswerMs as its
    // limit. Afterwards the request goes on through the checks below instead of returning here.
    runtime.WaitForClear(
        f.camera, [&] { return !FunctionPresent(model, f); }, kLongestAnswerMs);
    runtime.Count(f.camera, "xu_hangs_ended");
  }
  if (runtime.TakeFault(f.camera, "xu_fail", f.interfaceNumber, static_cast<int32_t>(control))) {
    return Fail(werr::kGenFailure);
  }
  // Tested after the hang because the function may have gone during the wait; such a request ends
  // as "not connected" and touches no control.
  if (!FunctionPresent(model, f)) return Fail(werr::kDeviceNotConnected);

  // Writes the value lowest byte first over the control's width and stops at the end of the
  // buffer. For control 7 the value 1000, which is 0x03E8, becomes E8 03.
  auto put = [&](std::vector<uint8_t>& out, size_t offset, uint32_t value) {
    for (int i = 0; i < info.width && offset + i < out.size(); ++i)
      out[offset + i] = static_cast<uint8_t>(value >> (8 * i));
  };
  if (flags == KSPROPERTY_TYPE_GET) {
    std::vector<uint8_t> out(static_cast<size_t>(info.width));
    put(out, 0, ReadControl(model, f.camera, f.interfaceNumber, control, info));
    // A value is never cut short: a reply buffer smaller than the width is an error here, unlike
    // for the descriptions below.
    if (replyLength < out.size()) return Fail(werr::kInvalidParameter);
    return Reply(std::move(out));
  }
  if (flags == KSPROPERTY_TYPE_SET) {
    if (info.readOnly) return Fail(werr::kNotSupported);
    if (data.size() < static_cast<size_t>(info.width)) return Fail(werr::kInvalidParameter);
    uint32_t value = 0;
    // The reverse of put: bytes 3C 00 for control 7 give 60. Input beyond the width is ignored.
    for (int i = 0; i < info.width; ++i) value |= static_cast<uint32_t>(data[i]) << (8 * i);
    model.WithCamera(f.camera, [&](Camera& c) {
      c.Set(ControlKey(f.interfaceNumber, control), std::to_string(value));
    });
    // For this control storing the number is not enough, as the streaming rate is kept by
    // SetDynamicRate and has to be told of the new value too.
    if (f.interfaceNumber == kInterfaceDepth && control == kDynamicRateControl)
      SetDynamicRate(f.camera, value);
    return Reply({});
  }
  if (flags == KSPROPERTY_TYPE_BASICSUPPORT || flags == KSPROPERTY_TYPE_DEFAULTVALUES) {
    // Description, one stepped-range members header, then the values.
    std::vector<uint8_t> out(
        sizeof(KSPROPERTY_DESCRIPTION) + sizeof(KSPROPERTY_MEMBERSHEADER) + 3 * info.width, 0);
    KSPROPERTY_DESCRIPTION description{};
    description.AccessFlags =
        info.readOnly ? KSPROPERTY_TYPE_GET : (KSPROPERTY_TYPE_GET | KSPROPERTY_TYPE_SET);
    description.DescriptionSize = static_cast<ULONG>(out.size());
    description.MembersListCount = 1;
    KSPROPERTY_MEMBERSHEADER header{};
    header.MembersFlags = flags == KSPROPERTY_TYPE_BASICSUPPORT ? KSPROPERTY_MEMBER_STEPPEDRANGES
                                                                : KSPROPERTY_MEMBER_VALUES;
    header.MembersSize = static_cast<ULONG>(3 * info.width);
    header.MembersCount = 1;
    std::memcpy(out.data(), &description, sizeof(description));
    std::memcpy(out.data() + sizeof(description), &header, sizeof(header));
    const size_t values = sizeof(description) + sizeof(header);
    // The order within a stepped range is step, minimum, maximum. For control 7 that is 1, 0 and
    // 1000 at offsets 0, 2 and 4 from the start of the values.
    if (flags == KSPROPERTY_TYPE_BASICSUPPORT) {
      put(out, values, info.step);
      put(out, values + info.width, info.min);
      put(out, values + 2 * info.width, info.max);
    } else {
      put(out, values, info.defaultValue);
    }
    // A short buffer gets the beginning of the description. DescriptionSize was filled in from the
    // full length before this cut, so the caller can learn from it how much room to offer next
    // time.
    if (out.size() > replyLength) out.resize(replyLength);
    return Reply(std::move(out));
  }
  return Fail(werr::kNotSupported);
}

// Every operation's body starts with the function's path, which is resolved once here; the same
// reader then continues with the fields of the operation. A malformed path is reported before a
// missing function.
FeatureResult XuService(Model& model, const std::shared_ptr<Session>& session,
                        const FeatureRequest& request) {
  WireReader r(request.body);
  auto function = FindVideoFunction(model, r.Str());
  if (!r.ok()) return Fail(werr::kInvalidParameter);
  if (!function) return Fail(werr::kDeviceNotConnected);
  switch (request.op) {
    case wire::kTopology: {
      WireWriter w;
      w.U32(3);
      // The position in this list is the node number, so the device-specific node must stay third,
      // at index 2, to agree with kExtensionNode.
      for (const GUID* g : {&KSNODETYPE_VIDEO_CAMERA_TERMINAL, &KSNODETYPE_VIDEO_PROCESSING,
                            &KSNODETYPE_DEV_SPECIFIC}) {
        w.Bytes(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(g), sizeof(GUID)));
      }
      FeatureResult result;
      result.body = w.Take();
      return result;
    }
    case wire::kProperty:
      return Property(model, *function, r);
    case wire::kEnableEvent: {
      uint32_t node = r.U32();
      if (!r.ok() || node != kExtensionNode) return Fail(ERROR_NOT_FOUND);
      VideoRuntime::Get().Subscribe(function->path, session);
      const std::string path = function->path;
      const uint64_t id = session->id();
      // Ends the subscription with the session, even if the client never disables the event. The
      // closure keeps the path and id by value and not the session pointer, because a session
      // holding a closure that owns it would never be freed.
      session->OnClose([path, id] { VideoRuntime::Get().Unsubscribe(path, id); });
      return FeatureResult{};
    }
    case wire::kDisableEvent:
      VideoRuntime::Get().Unsubscribe(function->path, session->id());
      return FeatureResult{};
  }
  return Fail(werr::kNotSupported);
}

}  // namespace

// Stores the error first and notifies afterwards, so a subscriber that reads the last-error
// control on receiving the event finds the new number. It writes the state directly, since a SET
// on that control is refused as read-only.
void RaiseFirmwareError(Model& model, const std::string& camera, int interfaceNumber,
                        uint32_t number, int* notified) {
  const auto& controls = ControlsOf(interfaceNumber);
  const uint32_t control = LastErrorControl(interfaceNumber);
  (void)controls;
  std::string path;
  model.WithCamera(camera, [&](Camera& c) {
    // The control is one byte wide, so only the low byte is kept: 0x1A5 is stored as 0xA5, that is
    // "165".
    c.Set(ControlKey(interfaceNumber, control), std::to_string(number & 0xFF));
  });
  for (const auto& rec : model.Interfaces()) {
    if (rec.camera != camera || rec.interfaceNumber != interfaceNumber) continue;
    for (auto& s : VideoRuntime::Get().Subscribers(rec.path)) {
      WireWriter w;
      w.Str(rec.path);
      // Push stands first in the condition so that the event goes out even when the caller passes
      // no counter. Only successful pushes are counted, on top of whatever value the caller's
      // counter already had.
      if (s->Push(wire::kXuService, wire::kEventFired, w.data()) && notified) ++*notified;
    }
  }
}

}  // namespace camsim

CAMSIM_FEATURE(xu) {
  registry.AddFeature(platform::video_wire::kXuService, camsim::XuService);
  registry.AddStateKeys({"xu."});  // "xu.<function>.<control>"
}
