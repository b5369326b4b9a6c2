// The device's properties: the device-level ones it answers itself (mirror, profile change, the
// projection's metadata id), the camera's through the service, and the names the property reset
// logs.
#include <cstring>
#include <map>

#include "core/qvr_status.h"
#include "sdkmodule/qvrcamera_nox_m410/device.h"
#include "sdkmodule/qvrcamera_nox_m410/device_texts.h"
#include "core/logging/log_utils.h"
#include "service/common/sdk_guard.h"

namespace nox {

// Routes each property either to the device's own state or to the service. Mirror and profile
// change live in atomics, so they are read without a lock; the projection's id needs the device
// mutex because asking for it may create the projection and its metadata. Setting the mirror
// passes the mode on to the objects already made, and switching profile change re-reads the
// profile map. Whatever is not handled here goes to the capture device.
qvrStatus Device::QueryProperty(Property property, float* value) {
  return SafeExecuteEx([&]() -> qvrStatus {
    if (!value) return QVR_STATUS_HANDLE_INVALID;
    *value = 32767.0f;
    switch (property) {
      case PROPERTY_DEPTH_LOW_CONFIDENCE_VALUE:
        *value = 0.0f;
        break;
      case PROPERTY_DEVICE_MIRROR:
        *value = m_mirrorMode.load() ? 1.0f : 0.0f;
        break;
      case PROPERTY_DEVICE_ALLOW_PROFILE_CHANGE:
        *value = m_allowProfileChange.load() ? 1.0f : 0.0f;
        break;
      case PROPERTY_PROJECTION_SERIALIZABLE: {
        std::lock_guard<std::mutex> lock(m_deviceMutex);
        EnsureProjection();
        // Made on the first query only, so repeated queries return the same id until a mirror or
        // calibration change replaces the metadata.
        if (!m_attachedMetadata) ReplaceAttachedMetadata();
        *value = static_cast<float>(m_attachedMetadata->QueryProjectionUID());
        break;
      }
      default:
        *value = m_captureDevice->QueryProperty(property);
        break;
    }
    return 0;
  });
}

// Reads the current value first and passes it along with the auto flag, so a failing read leaves
// the setting untouched.
qvrStatus Device::SetPropertyAuto(Property property, int ifauto) {
  return SafeExecuteVoid([&] {
    const float value = m_captureDevice->QueryProperty(property);
    m_captureDevice->SetPropertyAuto(property, ifauto, value);
  });
}

qvrStatus Device::SetProperty(Property property, float value) {
  return SafeExecuteVoid([&] {
    switch (property) {
      case PROPERTY_DEVICE_MIRROR: {
        // Any value but zero counts as on: 0.5 is stored as 1. Stored before the steps below, so a
        // projection made meanwhile already starts with the new mode.
        m_mirrorMode.store(value != 0.0f ? 1 : 0);
        {
          // Released before the device mutex is taken, so the two are not held together.
          std::lock_guard<std::mutex> lock(m_platformCameraMutex);
          if (m_platformCamera) m_platformCamera->SetMirrorMode(m_mirrorMode.load());
        }
        std::lock_guard<std::mutex> lock(m_deviceMutex);
        if (m_projection) {
          m_projection->SetMirrorMode(m_mirrorMode.load());
          // The metadata was made from the projection in its former mode. If none was made yet,
          // the first query will build it from the new one.
          if (m_attachedMetadata) ReplaceAttachedMetadata();
        }
        break;
      }
      case PROPERTY_DEVICE_ALLOW_PROFILE_CHANGE: {
        const bool allow = value != 0.0f;
        // The exchange returns the former setting, so only a real change re-reads the profiles: 1
        // followed by 2 reads them once. The new value must be in place first, because
        // ReadProfiles passes it to the service.
        if (m_allowProfileChange.exchange(allow) != allow) ReadProfiles();
        break;
      }
      default:
        m_captureDevice->SetProperty(property, value);
        break;
    }
  });
}

qvrStatus Device::QueryPropertyInfo(Property property, PropertyInfo* info) {
  return SafeExecuteEx([&]() -> qvrStatus {
    if (!info) return QVR_STATUS_HANDLE_INVALID;
    std::memset(info, 0, sizeof *info);
    // Set before the service is asked, so the structure already holds defined values if that call
    // fails.
    info->range.min = info->range.max = info->defaultValue = 32767.0f;
    switch (property) {
      case PROPERTY_DEVICE_MIRROR:
      case PROPERTY_DEVICE_ALLOW_PROFILE_CHANGE:
        info->range.min = 0.0f;
        info->range.max = 1.0f;
        info->step = 1.0f;
        info->defaultValue = property == PROPERTY_DEVICE_MIRROR ? 1.0f : 0.0f;
        info->isAutoCapable = 0;
        break;
      // Also takes the properties that QueryProperty answers itself but that have no case here.
      default: {
        const PropertyInfo served = m_captureDevice->QueryPropertyInfo(property);
        std::memcpy(info, &served, sizeof served);
        break;
      }
    }
    return 0;
  });
}

qvrStatus Device::QueryPropertyAuto(Property property, int* ifauto) {
  // Checked outside the guarded call, so that the refusal is logged with its place.
  if (!ifauto) {
    QVRLoggingService* logger = ::tssdk::g_logUtil.logger;
    if (logger->IsLevelEnabled(qvrlog::kError)) {
      logger->LogW(qvrlog::kError, u"failed on ifauto", device_text::kPropertiesSource,
                   device_text::kNoAutoOut, device_text::kQueryPropertyAuto);
    }
    return QVR_STATUS_HANDLE_INVALID;
  }
  return SafeExecuteVoid(
      [&] { *ifauto = m_captureDevice->QueryPropertyAuto(property).first ? 1 : 0; });
}

// Returns literals that live as long as the program, so the caller neither frees nor copies them.
// The result is not null: 203, which has no entry, gives "Unknown device property".
const char* PropertyName(uint32_t property) {
  // Built once, on the first call; the language makes that initialisation thread-safe.
  static const std::map<uint32_t, const char*> names = {
      {1, "PROPERTY_COLOR_EXPOSURE"},
      {2, "PROPERTY_COLOR_BRIGHTNESS"},
      {3, "PROPERTY_COLOR_CONTRAST"},
      {4, "PROPERTY_COLOR_SATURATION"},
      {5, "PROPERTY_COLOR_HUE"},
      {6, "PROPERTY_COLOR_GAMMA"},
      {7, "PROPERTY_COLOR_WHITE_BALANCE"},
      {8, "PROPERTY_COLOR_SHARPNESS"},
      {9, "PROPERTY_COLOR_BACK_LIGHT_COMPENSATION"},
      {10, "PROPERTY_COLOR_GAIN"},
      {11, "PROPERTY_COLOR_POWER_LINE_FREQUENCY"},
      {12, "PROPERTY_COLOR_FOCAL_LENGTH_MM"},
      {1000, "PROPERTY_COLOR_FIELD_OF_VIEW"},
      {1006, "PROPERTY_COLOR_FOCAL_LENGTH"},
      {1008, "PROPERTY_COLOR_PRINCIPAL_POINT"},
      {201, "PROPERTY_DEPTH_LOW_CONFIDENCE_VALUE"},
      {202, "PROPERTY_DEPTH_CONFIDENCE_THRESHOLD"},
      {204, "PROPERTY_DEPTH_UNIT"},
      {205, "PROPERTY_DEPTH_FOCAL_LENGTH_MM"},
      {2000, "PROPERTY_DEPTH_FIELD_OF_VIEW"},
      {2002, "PROPERTY_DEPTH_SENSOR_RANGE"},
      {2006, "PROPERTY_DEPTH_FOCAL_LENGTH"},
      {2008, "PROPERTY_DEPTH_PRINCIPAL_POINT"},
      {302, "PROPERTY_DEVICE_ALLOW_PROFILE_CHANGE"},
      {304, "PROPERTY_DEVICE_MIRROR"},
      {3003, "PROPERTY_PROJECTION_SERIALIZABLE"},
      {0x10000, "PROPERTY_ZANTO_LASER_POWER"},
      {0x10001, "PROPERTY_ZANTO_ACCURACY"},
      {0x10003, "PROPERTY_ZANTO_FILTER_OPTION"},
      {0x10004, "PROPERTY_ZANTO_MOTION_RANGE_TRADE_OFF"},
  };
  const auto found = names.find(property);
  return found == names.end() ? "Unknown device property" : found->second;
}

}  // namespace nox
