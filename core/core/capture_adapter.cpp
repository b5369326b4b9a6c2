/*
 * Wraps an older module's capture and its devices behind the current interfaces. Calls go on to
 * the wrapped object except where the version code, major * 10 + minor, says that the module lacks
 * an operation. For codes up to 12 the device wrapper records successful property writes, the
 * reset writes the defaults that the device reports, and the restore replays the records. Reset
 * and restore write through the wrapper's own virtual setters, so their writes are recorded as
 * well. Each wrapper has its own reference count and releases the wrapped object when that count
 * runs out.
 */
#include "core/core/capture_adapter.h"

#include <cmath>
#include <cstring>
#include <new>

#include "core/logging/core_log.h"
#include "core/qvr_logging_service.h"
#include "core/qvr_status.h"

namespace qvrcore {

namespace {

constexpr const char* kSource = "capture_converter";
using Property = QVRCapture::Device::Property;

// Versions up to 1.2 have neither automatic-mode queries nor a reset of their own; 1.3 has
// both; only 1.4 and later tell about device-list changes.
constexpr int kLastWithoutReset = 12;
// Must stay kLastWithoutReset + 1, so that each code falls on exactly one side: 12 (version 1.2)
// records and replays in the adapter, 13 (version 1.3) leaves both to the module.
constexpr int kFirstWithReset = 13;
constexpr int kFirstWithHandlers = 14;

// This list and the two below must not exceed 16 entries, the size of the buffer that
// ResetProperties copies them into; the longest have 11.
constexpr uint32_t kColorList[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
constexpr uint32_t kM410List[] = {202, 0x10000, 0x10001, 0x10003, 0x10004};
constexpr uint32_t kM520List[] = {0x20000, 0x20001, 0x20003, 0x20004, 0x20005, 0x20006,
                                  0x20008, 0x20009, 0x20007, 0x2000A, 0x2000B};

}  // namespace

// Returns string literals, so the caller frees nothing and may keep the pointer. The switch works
// on the raw number, and a number without a case, such as 203, gets the default text.
const char* PropertyName(Property property) {
  switch (static_cast<uint32_t>(property)) {
    case 1:
      return "PROPERTY_COLOR_EXPOSURE";
    case 2:
      return "PROPERTY_COLOR_BRIGHTNESS";
    case 3:
      return "PROPERTY_COLOR_CONTRAST";
    case 4:
      return "PROPERTY_COLOR_SATURATION";
    case 5:
      return "PROPERTY_COLOR_HUE";
    case 6:
      return "PROPERTY_COLOR_GAMMA";
    case 7:
      return "PROPERTY_COLOR_WHITE_BALANCE";
    case 8:
      return "PROPERTY_COLOR_SHARPNESS";
    case 9:
      return "PROPERTY_COLOR_BACK_LIGHT_COMPENSATION";
    case 10:
      return "PROPERTY_COLOR_GAIN";
    case 11:
      return "PROPERTY_COLOR_POWER_LINE_FREQUENCY";
    case 12:
      return "PROPERTY_COLOR_FOCAL_LENGTH_MM";
    case 201:
      return "PROPERTY_DEPTH_LOW_CONFIDENCE_VALUE";
    case 202:
      return "PROPERTY_DEPTH_CONFIDENCE_THRESHOLD";
    case 204:
      return "PROPERTY_DEPTH_UNIT";
    case 205:
      return "PROPERTY_DEPTH_FOCAL_LENGTH_MM";
    case 302:
      return "PROPERTY_DEVICE_ALLOW_PROFILE_CHANGE";
    case 304:
      return "PROPERTY_DEVICE_MIRROR";
    case 1000:
      return "PROPERTY_COLOR_FIELD_OF_VIEW";
    case 1006:
      return "PROPERTY_COLOR_FOCAL_LENGTH";
    case 1008:
      return "PROPERTY_COLOR_PRINCIPAL_POINT";
    case 2000:
      return "PROPERTY_DEPTH_FIELD_OF_VIEW";
    case 2002:
      return "PROPERTY_DEPTH_SENSOR_RANGE";
    case 2006:
      return "PROPERTY_DEPTH_FOCAL_LENGTH";
    case 2008:
      return "PROPERTY_DEPTH_PRINCIPAL_POINT";
    case 3003:
      return "PROPERTY_PROJECTION_SERIALIZABLE";
    case 0x10000:
      return "PROPERTY_ZANTO_LASER_POWER";
    case 0x10001:
      return "PROPERTY_ZANTO_ACCURACY";
    case 0x10003:
      return "PROPERTY_ZANTO_FILTER_OPTION";
    case 0x10004:
      return "PROPERTY_ZANTO_MOTION_RANGE_TRADE_OFF";
    default:
      return "Unknown device property";
  }
}

// ---- property reset

template <class DeviceInterface>
void PropertyResetImpl<DeviceInterface>::ResetProperties(QVRCapture::StreamType streams) {
  QVRCORE_LOG(qvrlog::kInfo, kSource, "ResetProperties");
  QVRCapture::DeviceInfo info;
  // The status of the query is not looked at. With the record zeroed, a query that fails without
  // writing leaves streams at 0, so a call that named no streams then resets nothing.
  std::memset(&info, 0, sizeof info);
  this->QueryDeviceInfo(&info);
  // A zero argument stands for all streams that the device reports.
  const int32_t mask = streams ? streams : info.streams;
  auto reset = [this](const uint32_t* list, int count) {
    // The lists hold plain numbers while ResetPropertiesToDefaults takes Property values, hence
    // the converted copy. count must not exceed 16.
    Property properties[16];
    for (int i = 0; i < count; ++i) properties[i] = static_cast<Property>(list[i]);
    ResetPropertiesToDefaults(properties, count);
  };
  if (mask & QVRCapture::STREAM_TYPE_COLOR) reset(kColorList, std::size(kColorList));
  // Depth and infrared share one list per model, so asking for both still resets it once. A model
  // without a case keeps its settings.
  if (mask & (QVRCapture::STREAM_TYPE_DEPTH | QVRCapture::STREAM_TYPE_IR)) {
    switch (info.model) {
      case QVRCapture::DEVICE_MODEL_M410:
      case QVRCapture::DEVICE_MODEL_M470:
        reset(kM410List, std::size(kM410List));
        break;
      case QVRCapture::DEVICE_MODEL_M520:
        reset(kM520List, std::size(kM520List));
        break;
      default:
        break;
    }
  }
  QVRCORE_LOG(qvrlog::kInfo, kSource, "ResetProperties - end");
}

// Handles each property on its own: a failed query or write does not stop the ones after it, and
// no status is returned.
template <class DeviceInterface>
void PropertyResetImpl<DeviceInterface>::ResetPropertiesToDefaults(const Property* list,
                                                                   int count) {
  for (int i = 0; i < count; ++i) {
    const Property property = list[i];
    QVRCapture::Device::PropertyInfo info;
    std::memset(&info, 0, sizeof info);
    // Without the property's info there is no default to write, so a property that the device does
    // not know is skipped entirely.
    if (this->QueryPropertyInfo(property, &info) < 0) continue;
    float value = 0;
    // Writes only when the current value could be read and differs from the default; a NaN on
    // either side counts as different. A value of 3 with default 5 is written, a value of 5 is
    // left alone.
    if (this->QueryProperty(property, &value) >= 0 &&
        (value != info.defaultValue || std::isnan(value) || std::isnan(info.defaultValue))) {
      this->SetProperty(property, info.defaultValue);
    }
    if (info.isAutoCapable) {
      int automatic = 0;
      // Automatic mode is switched on only if the query succeeds and reports it off. DeviceImpl
      // answers this query with a failure for codes up to 12, so for those modules the mode stays
      // as it is.
      if (this->QueryPropertyAuto(property, &automatic) >= 0 && automatic == 0) {
        this->SetPropertyAuto(property, 1);
      }
    }
    // Logged even when nothing was written; the old value shows as 0 if it could not be read and
    // the query left it untouched.
    QVRCORE_LOG(qvrlog::kVerbose, kSource, "Set %s: %f -> %f\n", PropertyName(property),
                static_cast<double>(value), static_cast<double>(info.defaultValue));
  }
}

// Replays what the setters recorded: first the automatic modes, then the values, each in ascending
// property order. With nothing recorded it writes nothing, and a write that fails does not stop
// the rest.
template <class DeviceInterface>
void PropertyResetImpl<DeviceInterface>::RestorePropertiesUponFocus() {
  QVRCORE_LOG(qvrlog::kInfo, kSource, "RestorePropertiesUponFocus");
  // Copies: setting again records again.
  const std::map<Property, int> automatic = automatic_;
  const std::map<Property, float> values = values_;
  for (const auto& [property, flag] : automatic) this->SetPropertyAuto(property, flag);
  for (const auto& [property, value] : values) this->SetProperty(property, value);
  QVRCORE_LOG(qvrlog::kInfo, kSource, "RestorePropertiesUponFocus - end");
}

// The template's method bodies are in this source file, so other files can link against them only
// through this instantiation. Another device interface would need its own line here.
template class PropertyResetImpl<QVRCapture::Device>;

// ---- the capture

CaptureV2Converter::CaptureV2Converter(QVRCapture* capture, int versionCode)
    : capture_(capture), versionCode_(versionCode) {}

// Gives back the reference that the constructor took over; this happens once, when the last
// reference to the adapter goes.
CaptureV2Converter::~CaptureV2Converter() {
  if (capture_) capture_->Release();
}

// The adapter answers for its own two interfaces, so a caller asking for QVRCapture stays on the
// adapter and does not get past it to the wrapped capture. Other ids go to the module. No
// reference is added here.
QVRBase* CaptureV2Converter::QueryInstance(int cuid) {
  if (cuid == QVRCapture::CUID) return static_cast<QVRCapture*>(this);
  if (cuid == QVRAddRef::CUID) return reinterpret_cast<QVRBase*>(static_cast<QVRAddRef*>(this));
  return capture_->QueryInstance(cuid);
}

void CaptureV2Converter::Release() {
  // fetch_sub returns the count before the subtraction, so 1 means that this was the last
  // reference. The count starts at 1 for the creator.
  if (refs_.fetch_sub(1) == 1) delete this;
}

int CaptureV2Converter::AddRef() { return refs_.fetch_add(1) + 1; }

int CaptureV2Converter::QueryDeviceNum() { return capture_->QueryDeviceNum(); }

qvrStatus CaptureV2Converter::QueryDeviceInfo(int index, DeviceInfo* info) {
  return capture_->QueryDeviceInfo(index, info);
}

// The returned wrapper owns the module's device and carries the same version code. If the wrapper
// cannot be allocated, the device is released here, since nobody else holds that reference.
QVRCapture::Device* CaptureV2Converter::CreateDevice(int index) {
  Device* device = capture_->CreateDevice(index);
  if (!device) return nullptr;
  auto* adapter = new (std::nothrow) DeviceImpl(device, versionCode_);
  if (!adapter) {
    device->Release();
    return nullptr;
  }
  return adapter;
}

// Below code 14 the module is not called at all, and the caller learns from the status that no
// notifications will come.
qvrStatus CaptureV2Converter::SubscribeHandler(Handler* handler) {
  if (versionCode_ < kFirstWithHandlers) return QVR_STATUS_PARAM_UNSUPPORTED;
  return capture_->SubscribeHandler(handler);
}

qvrStatus CaptureV2Converter::UnsubscribeHandler(Handler* handler) {
  if (versionCode_ < kFirstWithHandlers) return QVR_STATUS_PARAM_UNSUPPORTED;
  return capture_->UnsubscribeHandler(handler);
}

// ---- the device

CaptureV2Converter::DeviceImpl::DeviceImpl(QVRCapture::Device* device, int versionCode)
    : device_(device), versionCode_(versionCode) {}

// device_ is not tested for null because CreateDevice wraps only a device that it really got.
CaptureV2Converter::DeviceImpl::~DeviceImpl() { device_->Release(); }

// As with the capture, the device's own interface must resolve to the wrapper; otherwise property
// writes would go round the recording in SetProperty and SetPropertyAuto.
QVRBase* CaptureV2Converter::DeviceImpl::QueryInstance(int cuid) {
  if (cuid == QVRCapture::Device::CUID) return static_cast<QVRCapture::Device*>(this);
  if (cuid == QVRAddRef::CUID) return reinterpret_cast<QVRBase*>(static_cast<QVRAddRef*>(this));
  return device_->QueryInstance(cuid);
}

void CaptureV2Converter::DeviceImpl::Release() {
  if (refs_.fetch_sub(1) == 1) delete this;
}

int CaptureV2Converter::DeviceImpl::AddRef() { return refs_.fetch_add(1) + 1; }

qvrStatus CaptureV2Converter::DeviceImpl::QueryDeviceInfo(DeviceInfo* info) {
  return device_->QueryDeviceInfo(info);
}

QVRProjection* CaptureV2Converter::DeviceImpl::CreateProjection() {
  return device_->CreateProjection();
}

int CaptureV2Converter::DeviceImpl::QueryStreamProfileSetNum(StreamType scope) {
  return device_->QueryStreamProfileSetNum(scope);
}

qvrStatus CaptureV2Converter::DeviceImpl::QueryStreamProfileSet(StreamType scope, int index,
                                                                StreamProfileSet* profiles) {
  return device_->QueryStreamProfileSet(scope, index, profiles);
}

int CaptureV2Converter::DeviceImpl::IsStreamProfileSetValid(StreamProfileSet* profiles) {
  return device_->IsStreamProfileSetValid(profiles);
}

qvrStatus CaptureV2Converter::DeviceImpl::SetStreamProfileSet(StreamProfileSet* profiles) {
  return device_->SetStreamProfileSet(profiles);
}

qvrStatus CaptureV2Converter::DeviceImpl::ReadStreamsAsync(StreamType streams, Sample* sample,
                                                           QVRSyncPoint** sp) {
  return device_->ReadStreamsAsync(streams, sample, sp);
}

qvrStatus CaptureV2Converter::DeviceImpl::QueryProperty(Property property, float* value) {
  return device_->QueryProperty(property, value);
}

qvrStatus CaptureV2Converter::DeviceImpl::SetPropertyAuto(Property property, int ifauto) {
  const qvrStatus sts = device_->SetPropertyAuto(property, ifauto);
  // Only settings that the device accepted are recorded, so a restore does not replay refused
  // ones. From code 13 on the module does its own restore and the map stays empty.
  if (versionCode_ <= kLastWithoutReset && sts >= 0) {
    QVRCORE_LOG(qvrlog::kInfo, kSource, "SetPropertyAuto %s = %s", PropertyName(property),
                ifauto ? "auto" : "off");
    automatic_[property] = ifauto;
  }
  return sts;
}

qvrStatus CaptureV2Converter::DeviceImpl::SetProperty(Property property, float value) {
  const qvrStatus sts = device_->SetProperty(property, value);
  if (versionCode_ <= kLastWithoutReset && sts >= 0) {
    QVRCORE_LOG(qvrlog::kInfo, kSource, "SetProperty %s = %.0f", PropertyName(property),
                static_cast<double>(value));
    // One entry per property: a later successful write replaces the earlier one, so after writes
    // of 10 and then 20 the restore sends 20.
    values_[property] = value;
  }
  return sts;
}

qvrStatus CaptureV2Converter::DeviceImpl::QueryPropertyInfo(Property property, PropertyInfo* info) {
  return device_->QueryPropertyInfo(property, info);
}

qvrStatus CaptureV2Converter::DeviceImpl::QueryPropertyAuto(Property property, int* ifauto) {
  if (versionCode_ > kLastWithoutReset) return device_->QueryPropertyAuto(property, ifauto);
  // The older modules' path writes through the pointer itself, so null has to be refused before
  // the output is zeroed.
  if (!ifauto) {
    QVRCORE_CHECK_FAILED(kSource, "ifauto");
    return QVR_STATUS_HANDLE_INVALID;
  }
  *ifauto = 0;
  // The output is 0 but the status is still a failure, so callers must test the status before they
  // take 0 for a mode that is off.
  return QVR_STATUS_FEATURE_UNSUPPORTED;
}

void CaptureV2Converter::DeviceImpl::ResetProperties(StreamType streams) {
  if (versionCode_ >= kFirstWithReset) {
    device_->ResetProperties(streams);
    return;
  }
  // The qualified name calls the base version directly; an unqualified call would come back to
  // this override and recurse without end.
  PropertyResetImpl::ResetProperties(streams);
}

// Follows the same split as ResetProperties: the module's own restore from code 13 on, the replay
// of the recorded maps below that.
void CaptureV2Converter::DeviceImpl::RestorePropertiesUponFocus() {
  if (versionCode_ >= kFirstWithReset) {
    device_->RestorePropertiesUponFocus();
    return;
  }
  PropertyResetImpl::RestorePropertiesUponFocus();
}

}  // namespace qvrcore
