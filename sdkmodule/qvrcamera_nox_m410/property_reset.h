// The property reset of an SDK device: its colour and depth properties back to their defaults
// from fixed lists per camera model, and the restore of what was set before the application lost
// the focus. It reaches the device only through the device's own operations, so every call runs
// through the device's guards and special cases.
#pragma once

#include <cmath>
#include <map>

#include "core/qvr_capture.h"
#include "core/qvr_logging_service.h"
#include "core/logging/log_utils.h"

namespace nox {

// The log name of a device property ("Unknown device property" for ids it does not know).
const char* PropertyName(uint32_t property);

// The property reset's fixed texts: the source name, signature texts and lines of its log lines.
// They are fixed: the module's log readers know each place by them, so they stay as written here
// whatever this compiler calls the functions.
namespace reset_text {
constexpr const char* kSource = "property_reset_impl";
constexpr const char* kResetProperties =
    "void __cdecl PropertyResetImpl<QVRBaseImpl<QVRCapture::Device>>::"
    "ResetProperties<>(QVRCapture::StreamType)";
constexpr const char* kResetToDefaults =
    "void PropertyResetImpl<QVRBaseImpl<QVRCapture::Device>>::"
    "ResetPropertiesToDefaults<>(const QVRCapture::Device::Property *, int)";
constexpr int kResetBegins = 23;
constexpr int kResetEnds = 91;
constexpr int kRestoreBegins = 99;
constexpr int kRestoreEnds = 106;
constexpr int kPropertySet = 148;
}  // namespace reset_text

template <class Base>
class PropertyResetImpl : public Base {
 public:
  using Property = QVRCapture::Device::Property;

  void ResetProperties(QVRCapture::StreamType streams) override {
    LogWide(u"ResetProperties", reset_text::kResetBegins);
    QVRCapture::DeviceInfo info{};
    this->QueryDeviceInfo(&info);
    if (streams == 0) streams = static_cast<QVRCapture::StreamType>(info.streams);
    if (streams & QVRCapture::STREAM_TYPE_COLOR) ResetPropertiesToDefaults(kColour, 11);
    if (streams & (QVRCapture::STREAM_TYPE_DEPTH | QVRCapture::STREAM_TYPE_IR)) {
      switch (info.model) {
        case QVRCapture::DEVICE_MODEL_M410:
        case QVRCapture::DEVICE_MODEL_M470:
          ResetPropertiesToDefaults(kDepthFront, 5);
          break;
        case QVRCapture::DEVICE_MODEL_M520:
          ResetPropertiesToDefaults(kDepthRear, 11);
          break;
        default:
          break;
      }
    }
    LogWide(u"ResetProperties - end", reset_text::kResetEnds);
  }

  void RestorePropertiesUponFocus() override {
    LogWide(u"RestorePropertiesUponFocus", reset_text::kRestoreBegins);
    for (const auto& [property, flag] : m_autoTable) this->SetPropertyAuto(property, flag);
    for (const auto& [property, value] : m_valueTable) this->SetProperty(property, value);
    LogWide(u"RestorePropertiesUponFocus - end", reset_text::kRestoreEnds);
  }

  void ResetPropertiesToDefaults(const Property* properties, int count) {
    for (int i = 0; i < count; ++i) {
      const Property property = properties[i];
      QVRCapture::Device::PropertyInfo info{};
      if (this->QueryPropertyInfo(property, &info) < 0) continue;
      float value = 0.0f;
      if (this->QueryProperty(property, &value) >= 0) {
        if (std::isnan(value) || value != info.defaultValue) {
          this->SetProperty(property, info.defaultValue);
        }
      }
      int ifauto = 0;
      if (info.isAutoCapable && this->QueryPropertyAuto(property, &ifauto) >= 0 && ifauto == 0) {
        this->SetPropertyAuto(property, 1);
      }
      TSSDK_LOG_AT(qvrlog::kVerbose, reset_text::kSource, reset_text::kPropertySet,
                   reset_text::kResetToDefaults, "Set %s: %f -> %f\n", PropertyName(property),
                   static_cast<double>(value), static_cast<double>(info.defaultValue));
    }
  }

 protected:
  std::map<Property, float> m_valueTable;
  std::map<Property, int> m_autoTable;

 private:
  static constexpr Property P(uint32_t id) { return static_cast<Property>(id); }
  static constexpr Property kColour[11] = {P(1), P(2), P(3), P(4),  P(5), P(6),
                                           P(7), P(8), P(9), P(10), P(11)};
  static constexpr Property kDepthFront[5] = {P(202), P(0x10000), P(0x10001), P(0x10003),
                                              P(0x10004)};
  static constexpr Property kDepthRear[11] = {P(0x20000), P(0x20001), P(0x20003), P(0x20004),
                                              P(0x20005), P(0x20006), P(0x20008), P(0x20009),
                                              P(0x20007), P(0x2000A), P(0x2000B)};

  static void LogWide(const char16_t* text, int line) {
    QVRLoggingService* logger = ::tssdk::g_logUtil.logger;
    if (!logger->IsLevelEnabled(qvrlog::kInfo)) return;
    logger->LogW(qvrlog::kInfo, text, reset_text::kSource, line, reset_text::kResetProperties);
  }
};

}  // namespace nox
