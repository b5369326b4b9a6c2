/*
 * Reads and writes the controls of a camera's extension unit through its kernel-streaming node.
 * InitMediaSource comes first: it picks the property set from the device name, marks the unit as
 * initialised and looks for the node that the ranges and the error notification need. The depth
 * and colour classes translate properties into control numbers and call the general getters and
 * setters, which pack each access into a request for the controller thread. Depth writes are
 * checked against a range first, and that range is usually read from the device on the caller's
 * own thread.
 */
#include "hwlib/legacy/video/extension_unit.h"

#include <cmath>
#include <cstring>

#include "hwlib/base/extension_controls.h"
#include "hwlib/legacy/base/log_service.h"
#include "hwlib/legacy/base/zanto_tools.h"
#include "hwlib/legacy/video/ks_controller.h"
#include "platform/com/objbase.h"
#include "platform/ks/ksmedia.h"

namespace {

constexpr const char* kUnit = "MFExtension";
constexpr ULONG kBasicSupportFlags = KSPROPERTY_TYPE_BASICSUPPORT | KSPROPERTY_TYPE_TOPOLOGY;
constexpr ULONG kDefaultValuesFlags = KSPROPERTY_TYPE_DEFAULTVALUES | KSPROPERTY_TYPE_TOPOLOGY;
// Range replies: description and members header (56 bytes), then step, minimum, maximum (or
// the default).
constexpr ULONG kRangeReplyBytes = 59;
constexpr ULONG kDefaultReplyBytes = 58;
constexpr size_t kValuesOffset = 56;
constexpr size_t kClearedDefaultBytes = 8;

constexpr const char* kGetStuck = "KsProperty was stacked";
constexpr const char* kSet8Stuck = "KsProperty SetGeneralProperty8 was stacked";
constexpr const char* kSet16Stuck = "KsProperty SetGeneralProperty16 was stacked";

constexpr int kColorErrorControl = 3;
constexpr int kPowerLineControl = 2;

}  // namespace

MFExtension::MFExtension() { CoInitialize(nullptr); }

// Drops the interfaces only; leaving COM is the work of ReleaseKsObjects.
MFExtension::~MFExtension() {
  m_node.Reset();
  m_topology.Reset();
}

TZANTO_STATUS MFExtension::InitMediaSource(IUnknown* mediaSource, const WCHAR* deviceName) {
  m_mediaSource = mediaSource;
  m_deviceName = deviceName;
  ZantoTools* tools = ZantoTools::Instance();
  // A name that matches neither test leaves the set as it was, and one that matches both ends up
  // with the colour set, tested last.
  if (tools->IsDepthCameraName(deviceName)) m_set = kDepthUnitSet;
  if (tools->IsColorCameraName(deviceName)) m_set = kColorUnitSet;
  m_comInitialized = SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED));
  if (!m_mediaSource) {
    ZANTO_FAILURE_LINE(kUnit);
    return zantoFailure;
  }
  // From here on initialised() is true, even if the topology query below fails; hasNode() tells
  // whether a node was found as well.
  m_source = std::make_unique<SourceHolder>(SourceHolder{m_mediaSource});
  m_topology.Reset();
  if (FAILED(m_mediaSource->QueryInterface(IID_PPV_ARGS(&m_topology))) || !m_topology) {
    ZANTO_FAILURE_LINE(kUnit);
    return zantoFailure;
  }
  DWORD nodes = 0;
  // A topology that cannot count its nodes is treated like one without an extension node: success,
  // with no node bound.
  if (FAILED(m_topology->get_NumNodes(&nodes))) return zantoSuccess;
  for (DWORD node = 0; node < nodes; ++node) {
    GUID type{};
    if (FAILED(m_topology->get_NodeType(node, &type))) continue;
    // The first device-specific node is taken and the search ends there, whether or not its
    // instance can be made.
    if (!IsEqualGUID(type, KSNODETYPE_DEV_SPECIFIC)) continue;
    if (FAILED(m_topology->CreateNodeInstance(
            node, IID_IUnknown, reinterpret_cast<void**>(m_node.ReleaseAndGetAddressOf())))) {
      ZANTO_FAILURE_LINE(kUnit);
      return zantoFailure;
    }
    m_nodeId = static_cast<unsigned char>(node);
    return zantoSuccess;
  }
  return zantoSuccess;
}

// The interfaces are released before COM is left, since they must not be used or released after
// it. Afterwards initialised() and hasNode() are false, and the setters answer
// zantoItemUnAvailable. Each call leaves COM once on the calling thread, so it has to match one
// successful initialisation there.
void MFExtension::ReleaseKsObjects() {
  m_topology.Reset();
  m_node.Reset();
  m_source.reset();
  CoUninitialize();
}

// The event data is a member because the driver identifies the registration by it:
// UnRegisterErrorEvents passes the same structure again. The unit must therefore stay at its
// address while the notification is enabled, and the event handle must stay open.
TZANTO_STATUS MFExtension::RegisterErrorEvents(HANDLE event) {
  m_event = KSEVENT{};
  m_event.Set = KSEVENTSETID_VIDCAPTOSTI;
  m_event.Id = KSEVENT_VIDCAP_AUTO_UPDATE;
  m_event.Flags = KSEVENT_TYPE_ENABLE;
  m_eventData = KSEVENTDATA{};
  m_eventData.NotificationType = KSEVENTF_EVENT_HANDLE;
  m_eventData.EventHandle.Event = event;
  if (!m_node) return zantoSuccess;
  platform::ComPtr<IKsControl> control;
  HRESULT hr = m_node->QueryInterface(IID_PPV_ARGS(&control));
  if (SUCCEEDED(hr)) {
    ULONG returned = 0;
    hr = control->KsEvent(&m_event, sizeof(m_event), &m_eventData, sizeof(m_eventData), &returned);
  }
  // Also covers a node that has no IKsControl, as hr then still holds the failed query.
  return hr < 0 ? zantoFailure : zantoSuccess;
}

TZANTO_STATUS MFExtension::UnRegisterErrorEvents() {
  if (!m_node) return zantoItemUnAvailable;
  platform::ComPtr<IKsControl> control;
  HRESULT hr = m_node->QueryInterface(IID_PPV_ARGS(&control));
  if (SUCCEEDED(hr)) {
    ULONG returned = 0;
    // A null event of length 0 asks KsEvent to disable the registration that belongs to the event
    // data.
    hr = control->KsEvent(nullptr, 0, &m_eventData, sizeof(m_eventData), &returned);
  }
  return hr < 0 ? zantoFailure : zantoSuccess;
}

namespace {

// The request is shared because the caller waits only for a limited time: shared ownership lets it
// outlast a caller that has given up. The value goes in for a set and is read back from the same
// field after a get.
std::shared_ptr<KsControlRequest> MakeRequest(const GUID& set, IUnknown* node, unsigned char nodeId,
                                              bool haveSource, int operation, int control,
                                              unsigned short value, int width) {
  auto request = std::make_shared<KsControlRequest>();
  request->set = set;
  request->node = node;
  request->nodeId = nodeId;
  request->haveSource = haveSource;
  request->operation = operation;
  request->control = control;
  request->value = value;
  request->width = width;
  return request;
}

}  // namespace

unsigned char MFExtension::GetGeneralProperty8(int control, TZANTO_STATUS* status) {
  auto request = MakeRequest(m_set, m_node.Get(), m_nodeId, m_source != nullptr,
                             KsControlRequest::kGet, control, 0, KsControlRequest::k8);
  // A request without its `done` member is not run; the caller gets 0 and zantoFailure. The status
  // pointer may be null, but then a failed read cannot be told from a real 0.
  if (!request->done) {
    if (status) *status = zantoFailure;
    return 0;
  }
  ks_controller::Run(request, kGetStuck);
  if (status) *status = request->result;
  return static_cast<unsigned char>(request->value & 0xFF);
}

unsigned short MFExtension::GetGeneralProperty16(TZANTO_STATUS* status) {
  auto request = MakeRequest(m_set, m_node.Get(), m_nodeId, m_source != nullptr,
                             KsControlRequest::kGet, kDepthWideControl, 0, KsControlRequest::k16);
  if (!request->done) {
    if (status) *status = zantoFailure;
    return 0;
  }
  ks_controller::Run(request, kGetStuck);
  if (status) *status = request->result;
  return request->value;
}

TZANTO_STATUS MFExtension::SetGeneralProperty8(int control, unsigned char value) {
  // Setters refuse a missing source here, before a request is made; the getters pass that fact
  // along in the request instead.
  if (!m_source) return zantoItemUnAvailable;
  auto request = MakeRequest(m_set, m_node.Get(), m_nodeId, true, KsControlRequest::kSet, control,
                             value, KsControlRequest::k8);
  if (!request->done) return zantoFailure;
  ks_controller::Run(request, kSet8Stuck);
  return request->result;
}

TZANTO_STATUS MFExtension::SetGeneralProperty16(unsigned short value) {
  if (!m_source) return zantoItemUnAvailable;
  auto request = MakeRequest(m_set, m_node.Get(), m_nodeId, true, KsControlRequest::kSet,
                             kDepthWideControl, value, KsControlRequest::k16);
  if (!request->done) return zantoFailure;
  ks_controller::Run(request, kSet16Stuck);
  return request->result;
}

void MFExtension::StartKsControllerThread() { ks_controller::Start(); }

// Asks the driver twice, first for step and limits, then for the default. Step, minimum and
// maximum are already written when the second request fails, so the outputs count only when the
// result is true.
bool MFExtension::GetRange8(int control, unsigned char& min, unsigned char& max,
                            unsigned char& step, unsigned char& defaultValue) {
  if (!m_node) return false;
  platform::ComPtr<IKsControl> ks;
  if (FAILED(m_node->QueryInterface(IID_PPV_ARGS(&ks)))) return false;
  KSP_NODE property{};
  property.Property.Set = m_set;
  property.Property.Id = static_cast<ULONG>(control);
  property.Property.Flags = kBasicSupportFlags;
  property.NodeId = m_nodeId;
  unsigned char reply[kRangeReplyBytes] = {};
  ULONG returned = 0;
  if (ks->KsProperty(reinterpret_cast<PKSPROPERTY>(&property), sizeof(property), reply,
                     kRangeReplyBytes, &returned) < 0) {
    return false;
  }
  // The step precedes the limits: reply bytes 1, 0, 255 from offset 56 mean step 1, minimum 0 and
  // maximum 255.
  step = reply[kValuesOffset];
  min = reply[kValuesOffset + 1];
  max = reply[kValuesOffset + 2];
  std::memset(reply, 0, kClearedDefaultBytes);
  property.Property.Flags = kDefaultValuesFlags;
  if (ks->KsProperty(reinterpret_cast<PKSPROPERTY>(&property), sizeof(property), reply,
                     kDefaultReplyBytes, &returned) < 0) {
    return false;
  }
  defaultValue = reply[kValuesOffset];
  return true;
}

// Both limits belong to the range. The limits come from the derived class, so for the colour unit
// this returns zantoNotImplemented whatever the value is.
TZANTO_STATUS MFExtension::CheckValueInRange(Property property, float value) {
  RangeF32 range{};
  float step = 0, defaultValue = 0;
  bool autoCapable = false;
  const TZANTO_STATUS status = QueryPropertyInfo(property, range, step, defaultValue, autoCapable);
  if (status != zantoSuccess) return status;
  // A NaN compares neither way; it lies in no range.
  if (std::isnan(value) || value < range.min || value > range.max) return zantoPropertyNotInRange;
  return zantoSuccess;
}

// --- Depth unit ----------------------------------------------------------------------------------

TZANTO_STATUS MFExtensionDepth::QueryProperty(Property property, float& value) {
  const int control = DepthExtensionControl(property);
  // Control 0 means the property has no control in this unit; the value is then left untouched,
  // whereas an uninitialised unit sets it to 0.
  if (control == 0) return zantoItemUnAvailable;
  if (!initialised()) {
    value = 0;
    return zantoItemUnAvailable;
  }
  TZANTO_STATUS status = zantoFailure;
  if (control == kDepthWideControl) {
    const unsigned short v = GetGeneralProperty16(&status);
    value = static_cast<float>(v);
  } else {
    // The controls and their ranges are unsigned bytes: 200 reads as 200.
    const unsigned char v = GetGeneralProperty8(control, &status);
    value = static_cast<float>(v);
  }
  // The value has been written even if the read failed, so callers must look at the status before
  // using it.
  return status;
}

TZANTO_STATUS MFExtensionDepth::QueryPropertyAuto(Property, bool&, float&) {
  ZANTO_FAILURE_LINE(kUnit);
  return zantoNotImplemented;
}

TZANTO_STATUS MFExtensionDepth::QueryPropertyInfo(Property property, RangeF32& range, float& step,
                                                  float& defaultValue, bool& autoCapable) {
  // Answered without the device, so it works before initialisation too. A fixed range is needed
  // for a limit of 1000, since the one-byte replies of GetRange8 end at 255.
  if (property == ZANTO_PROPERTY_MF_DYNAMIC_FPS) {
    range = {0, 1000};
    step = 1;
    defaultValue = 60;
    autoCapable = false;
    return zantoSuccess;
  }
  const int control = DepthExtensionControl(property);
  // The firmware error number can be read but has no range, which is what makes SetProperty refuse
  // it.
  if (control == 0 || property == kDepthFirmwareErrorProperty) return zantoItemUnAvailable;
  // Locals take the reply so that a failed query leaves the caller's variables unchanged.
  unsigned char min = 0, max = 0, s = 0, d = 0;
  if (!initialised() || !GetRange8(control, min, max, s, d)) {
    ZANTO_FAILURE_LINE(kUnit);
    return zantoFailure;
  }
  range = {static_cast<float>(min), static_cast<float>(max)};
  step = static_cast<float>(s);
  defaultValue = static_cast<float>(d);
  autoCapable = false;
  return zantoSuccess;
}

TZANTO_STATUS MFExtensionDepth::SetProperty(Property property, float value) {
  // Also refuses every property without a range (the error number among them).
  if (CheckValueInRange(property, value) != zantoSuccess) return zantoPropertyNotInRange;
  const int control = DepthExtensionControl(property);
  // The fraction is cut off, so 30.7 is written as 30. The limits are unsigned, so the check above
  // has already kept out negative values as well as a NaN.
  const int v = static_cast<int>(value);
  if (control == kDepthWideControl) return SetGeneralProperty16(static_cast<unsigned short>(v));
  return SetGeneralProperty8(control, static_cast<unsigned char>(v));
}

TZANTO_STATUS MFExtensionDepth::SetPropertyAuto(Property, bool, float) {
  ZANTO_FAILURE_LINE(kUnit);
  return zantoPropertyNotAutoCapable;
}

// Goes through the full information query, so for most properties it needs an initialised unit and
// a device that answers; on failure the flag is not written.
TZANTO_STATUS MFExtensionDepth::QueryAutoCapability(Property property, bool& autoCapable) {
  RangeF32 range{};
  float step = 0, defaultValue = 0;
  return QueryPropertyInfo(property, range, step, defaultValue, autoCapable);
}

// --- Colour unit ---------------------------------------------------------------------------------

TZANTO_STATUS MFExtensionColor::QueryProperty(Property property, float& value) {
  // The error number is the one value this unit can query; other properties are refused without
  // touching the device or the output.
  if (property != kColorFirmwareErrorProperty) return zantoItemUnAvailable;
  if (!initialised()) {
    value = 0;
    return zantoItemUnAvailable;
  }
  TZANTO_STATUS status = zantoFailure;
  const unsigned char v = GetGeneralProperty8(kColorErrorControl, &status);
  value = static_cast<float>(v);
  return status;
}

TZANTO_STATUS MFExtensionColor::QueryPropertyAuto(Property property, bool& isAuto, float&) {
  if (property != ZANTO_PROPERTY_COLOR_POWER_LINE_FREQUENCY) return zantoNotSupported;
  // Unlike QueryProperty, an uninitialised unit answers success here, with the switch reported as
  // off.
  if (!initialised()) {
    isAuto = false;
    return zantoSuccess;
  }
  TZANTO_STATUS status = zantoFailure;
  // Only a control value of 1 counts as automatic, matching the 1 that SetPropertyAuto writes;
  // another value reads as false.
  isAuto = GetGeneralProperty8(kPowerLineControl, &status) == 1;
  return status;
}

TZANTO_STATUS MFExtensionColor::QueryPropertyInfo(Property, RangeF32&, float&, float&, bool&) {
  ZANTO_FAILURE_LINE(kUnit);
  return zantoNotImplemented;
}

TZANTO_STATUS MFExtensionColor::SetProperty(Property, float) {
  ZANTO_FAILURE_LINE(kUnit);
  return zantoNotImplemented;
}

TZANTO_STATUS MFExtensionColor::SetPropertyAuto(Property property, bool isAuto, float) {
  if (property != ZANTO_PROPERTY_COLOR_POWER_LINE_FREQUENCY) return zantoNotSupported;
  // An uninitialised unit needs no test here, as SetGeneralProperty8 returns zantoItemUnAvailable
  // for it.
  return SetGeneralProperty8(kPowerLineControl, isAuto ? 1 : 0);
}

TZANTO_STATUS MFExtensionColor::QueryAutoCapability(Property, bool&) { return zantoSuccess; }
