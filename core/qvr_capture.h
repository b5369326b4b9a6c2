// The SDK capture interface: its stream-type bits, device models and property ids, as the service
// passes them to and from its clients, and the capture and device tables that camera modules
// implement. Slot order is binding.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/qvr_base.h"
#include "core/qvr_image.h"

class QVRImage;
class QVRProjection;
class QVRSyncPoint;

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
    DEVICE_MODEL_M520 = 0x20000F,
    DEVICE_MODEL_M470 = 0x200010,
  };

  // The device description, 1120 bytes; the core reads only the model and the stream mask.
  struct DeviceInfo {
    uint8_t description[1048];
    int32_t model;  // a DeviceModel
    int32_t reserved1;
    int32_t streams;  // StreamType bits the device offers
    uint8_t reserved2[60];
  };

  // Told when the list of devices changes; only capture modules of 1.4 and later call it.
  class Handler;
  // Eight images, one per stream type bit.
  struct Sample;

  class Device : public QVRBase {
   public:
    static constexpr int CUID = static_cast<int>(0x938401C4);
    struct StreamProfile;
    struct StreamProfileSet;
    enum MirrorMode : int32_t {
      MIRROR_MODE_DISABLED = 0,
      MIRROR_MODE_HORIZONTAL = 1,
    };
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
      PROPERTY_DEPTH_LOW_CONFIDENCE_VALUE = 201,
      PROPERTY_DEPTH_CONFIDENCE_THRESHOLD = 202,
      PROPERTY_DEPTH_UNIT = 204,
      PROPERTY_DEPTH_FOCAL_LENGTH_MM = 205,
      PROPERTY_DEVICE_ALLOW_PROFILE_CHANGE = 302,
      PROPERTY_DEVICE_MIRROR = 304,
      PROPERTY_COLOR_FIELD_OF_VIEW = 1000,
      PROPERTY_COLOR_FOCAL_LENGTH = 1006,
      PROPERTY_COLOR_PRINCIPAL_POINT = 1008,
      PROPERTY_DEPTH_FIELD_OF_VIEW = 2000,
      PROPERTY_DEPTH_SENSOR_RANGE = 2002,
      PROPERTY_DEPTH_FOCAL_LENGTH = 2006,
      PROPERTY_DEPTH_PRINCIPAL_POINT = 2008,
      PROPERTY_PROJECTION_SERIALIZABLE = 3003,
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

    virtual qvrStatus QueryDeviceInfo(DeviceInfo* info) = 0;
    virtual QVRProjection* CreateProjection() = 0;
    virtual int QueryStreamProfileSetNum(StreamType scope) = 0;
    virtual qvrStatus QueryStreamProfileSet(StreamType scope, int index,
                                            StreamProfileSet* profiles) = 0;
    virtual int IsStreamProfileSetValid(StreamProfileSet* profiles) = 0;
    virtual qvrStatus SetStreamProfileSet(StreamProfileSet* profiles) = 0;
    virtual qvrStatus ReadStreamsAsync(StreamType streams, Sample* sample, QVRSyncPoint** sp) = 0;
    virtual qvrStatus QueryProperty(Property property, float* value) = 0;
    virtual qvrStatus SetPropertyAuto(Property property, int ifauto) = 0;
    virtual qvrStatus SetProperty(Property property, float value) = 0;
    virtual qvrStatus QueryPropertyInfo(Property property, PropertyInfo* info) = 0;
    virtual qvrStatus QueryPropertyAuto(Property property, int* ifauto) = 0;
    // Every property of the streams (0: all the device has) back to its default.
    virtual void ResetProperties(StreamType streams) = 0;
    // Sets again what was set before the application lost the focus.
    virtual void RestorePropertiesUponFocus() = 0;

   protected:
    ~Device() = default;
  };

  virtual int QueryDeviceNum() = 0;
  virtual qvrStatus QueryDeviceInfo(int index, DeviceInfo* info) = 0;
  // A new device with one reference for the caller, or null.
  virtual Device* CreateDevice(int index) = 0;
  virtual qvrStatus SubscribeHandler(Handler* handler) = 0;
  virtual qvrStatus UnsubscribeHandler(Handler* handler) = 0;

 protected:
  ~QVRCapture() = default;
};
// What a read returns: one image per stream index (colour 0, depth 1, IR 2, left 3, right 4,
// then the stream bits 32, 64, 128), each with a reference for the caller; null where the read
// did not ask for the stream.
struct QVRCapture::Sample {
  QVRImage* images[8];
};
// The application's side of device-list changes.
class QVRCapture::Handler {
 public:
  virtual void OnDeviceListChanged() = 0;

 protected:
  ~Handler() = default;
};
// One stream of a configuration: its image description first (what an image pool makes), then
// the frame-rate range and the option bits. All 48 bytes zero: the stream is not used.
struct QVRCapture::Device::StreamProfile {
  QVRImage::ImageInfo imageInfo;
  struct {
    float min;
    float max;
  } frameRate;
  int32_t options;  // bit 0x2: the set's streams synchronised; the high 16 bits go to the service
  int32_t reserved[5];
};
// One profile per stream index (colour 0, depth 1, IR 2, left 3, right 4, then 32, 64, 128).
struct QVRCapture::Device::StreamProfileSet {
  StreamProfile profiles[8];
};
static_assert(sizeof(QVRCapture::Device::StreamProfile) == 48);
static_assert(sizeof(QVRCapture::Device::StreamProfileSet) == 384);
static_assert(sizeof(QVRCapture::Sample) == 64);
static_assert(sizeof(QVRCapture::Device::PropertyInfo) == 64);
static_assert(offsetof(QVRCapture::Device::PropertyInfo, defaultValue) == 12);
static_assert(offsetof(QVRCapture::Device::PropertyInfo, isAutoCapable) == 16);
static_assert(sizeof(QVRCapture::DeviceInfo) == 1120);
static_assert(offsetof(QVRCapture::DeviceInfo, model) == 1048);
static_assert(offsetof(QVRCapture::DeviceInfo, streams) == 1056);
