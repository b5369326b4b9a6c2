// The SDK capture interfaces (their operations follow with the capture adapter), their stream-type
// bits, device model and property ids, as the service passes them to and from its clients.
#pragma once

#include <cstdint>

#include "core/qvr_base.h"

class QVRCapture : public QVRBase {
 public:
  static constexpr int CUID = static_cast<int>(0x83F72A50);
  // Bits of a stream mask; a profile names exactly one.
  enum StreamType : int32_t {
    STREAM_TYPE_ANY = 0,
    STREAM_TYPE_COLOR = 1,
    STREAM_TYPE_DEPTH = 2,
    STREAM_TYPE_IR = 4,
    STREAM_TYPE_LEFT = 8,
    STREAM_TYPE_RIGHT = 16,
  };

  enum DeviceModel : int32_t {
    DEVICE_MODEL_M410 = 0x20000E,
  };

  class Device : public QVRBase {
   public:
    static constexpr int CUID = static_cast<int>(0x938401C4);
    // A pair property (field of view, focal length, principal point, sensor range) has its
    // first half at the listed id and its second half at the id one higher.
    enum Property : uint32_t {
      PROPERTY_COLOR_EXPOSURE = 1,
      PROPERTY_COLOR_BRIGHTNESS = 2,
      PROPERTY_COLOR_CONTRAST = 3,
      PROPERTY_COLOR_SATURATION = 4,
      PROPERTY_COLOR_HUE = 5,
      PROPERTY_COLOR_GAMMA = 6,
      PROPERTY_COLOR_WHITE_BALANCE = 7,
      PROPERTY_COLOR_SHARPNESS = 8,
      PROPERTY_COLOR_BACK_LIGHT_COMPENSATION = 9,
      PROPERTY_COLOR_GAIN = 10,
      PROPERTY_COLOR_POWER_LINE_FREQUENCY = 11,
      PROPERTY_COLOR_FOCAL_LENGTH_MM = 12,
      PROPERTY_DEPTH_CONFIDENCE_THRESHOLD = 202,
      PROPERTY_DEPTH_UNIT = 204,
      PROPERTY_DEPTH_FOCAL_LENGTH_MM = 205,
      PROPERTY_COLOR_FIELD_OF_VIEW = 1000,
      PROPERTY_COLOR_FOCAL_LENGTH = 1006,
      PROPERTY_COLOR_PRINCIPAL_POINT = 1008,
      PROPERTY_DEPTH_FIELD_OF_VIEW = 2000,
      PROPERTY_DEPTH_SENSOR_RANGE = 2002,
      PROPERTY_DEPTH_FOCAL_LENGTH = 2006,
      PROPERTY_DEPTH_PRINCIPAL_POINT = 2008,
      PROPERTY_ZANTO_LASER_POWER = 0x10000,
      PROPERTY_ZANTO_ACCURACY = 0x10001,
      PROPERTY_ZANTO_FILTER_OPTION = 0x10003,
      PROPERTY_ZANTO_MOTION_RANGE_TRADE_OFF = 0x10004,
      PROPERTY_ZANTO_IRLEM = 0x4004000,
    };

    // What a property's query answers about its values: 64 bytes, zero-filled before use.
    struct PropertyInfo {
      struct {
        float min;
        float max;
      } range;
      float step;
      float defaultValue;
      int32_t isAutoCapable;  // 0 or 1
      int32_t reserved[11];
    };
  };
};
static_assert(sizeof(QVRCapture::Device::PropertyInfo) == 64);
