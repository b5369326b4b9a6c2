// The adapter in front of the capture of an older camera module (implementation 'ZNJV' 1.3 and
// lower): it forwards what the module can do and adds the property reset, the restore upon
// focus and the automatic-mode query of the current device interface.
#pragma once

#include <atomic>
#include <map>

#include "core/qvr_capture.h"
#include "core/qvr_scheduler.h"

namespace qvrcore {

// Text of a device property for log lines ("Unknown device property" for others).
const char* PropertyName(QVRCapture::Device::Property property);

// Resets properties to their reported defaults and replays remembered settings, reaching the
// device only through its own virtual operations.
template <class DeviceInterface>
class PropertyResetImpl : public DeviceInterface {
 public:
  using Property = typename DeviceInterface::Property;

  void ResetProperties(QVRCapture::StreamType streams) override;
  void RestorePropertiesUponFocus() override;

 protected:
  ~PropertyResetImpl() = default;
  void ResetPropertiesToDefaults(const Property* list, int count);

  std::map<Property, float> values_;
  std::map<Property, int> automatic_;
};

class CaptureV2Converter : public QVRCapture, public QVRAddRef {
 public:
  class DeviceImpl;

  // Takes over the caller's reference to `capture`; `versionCode` is major * 10 + minor.
  CaptureV2Converter(QVRCapture* capture, int versionCode);

  QVRBase* QueryInstance(int cuid) override;
  void Release() override;
  int AddRef() override;

  int QueryDeviceNum() override;
  qvrStatus QueryDeviceInfo(int index, DeviceInfo* info) override;
  Device* CreateDevice(int index) override;
  qvrStatus SubscribeHandler(Handler* handler) override;
  qvrStatus UnsubscribeHandler(Handler* handler) override;

  virtual ~CaptureV2Converter();

 private:
  QVRCapture* capture_;
  const int versionCode_;
  std::atomic<int> refs_{1};
};

class CaptureV2Converter::DeviceImpl : public PropertyResetImpl<QVRCapture::Device>,
                                       public QVRAddRef {
 public:
  // Takes over the caller's reference to `device`.
  DeviceImpl(QVRCapture::Device* device, int versionCode);

  QVRBase* QueryInstance(int cuid) override;
  void Release() override;
  int AddRef() override;

  qvrStatus QueryDeviceInfo(DeviceInfo* info) override;
  QVRProjection* CreateProjection() override;
  int QueryStreamProfileSetNum(StreamType scope) override;
  qvrStatus QueryStreamProfileSet(StreamType scope, int index, StreamProfileSet* profiles) override;
  int IsStreamProfileSetValid(StreamProfileSet* profiles) override;
  qvrStatus SetStreamProfileSet(StreamProfileSet* profiles) override;
  qvrStatus ReadStreamsAsync(StreamType streams, Sample* sample, QVRSyncPoint** sp) override;
  qvrStatus QueryProperty(Property property, float* value) override;
  qvrStatus SetPropertyAuto(Property property, int ifauto) override;
  qvrStatus SetProperty(Property property, float value) override;
  qvrStatus QueryPropertyInfo(Property property, PropertyInfo* info) override;
  qvrStatus QueryPropertyAuto(Property property, int* ifauto) override;
  void ResetProperties(StreamType streams) override;
  void RestorePropertiesUponFocus() override;

  virtual ~DeviceImpl();

 private:
  QVRCapture::Device* device_;
  const int versionCode_;
  std::atomic<int> refs_{1};
};

}  // namespace qvrcore
