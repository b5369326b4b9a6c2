// The camera controls a colour or depth frame source publishes in its Properties: a name, a
// value, an auto-mode flag and a set of capabilities. They reach the camera through the source's
// CameraLink, so once the source is uninitialised they reach nothing: sets fail and the exposure
// reads 0, as an object without a wrapper does. Members change only during construction.
#pragma once

#include <memory>
#include <string>

#include "platform/winrt/collections.h"
#include "platform/winrt/property_value.h"
#include "service/isourceprovider/source_camera.h"

namespace TessaviewCam {

struct ITessaviewProperty : IInspectable {
  virtual HRESULT STDMETHODCALLTYPE SetAutoMode(boolean autoMode, boolean* result) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetValue(DOUBLE value, boolean* result) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Value(DOUBLE* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_AutoMode(boolean* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Name(HSTRING* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE
  get_Capabilities(Windows::Foundation::Collections::IPropertySet** value) = 0;

 protected:
  ~ITessaviewProperty() = default;
};
struct IPropertyColorExposure : IInspectable {
 protected:
  ~IPropertyColorExposure() = default;
};
struct IPropertyDepthRangeMin : IInspectable {
 protected:
  ~IPropertyDepthRangeMin() = default;
};
struct IPropertyDepthRangeMax : IInspectable {
 protected:
  ~IPropertyDepthRangeMax() = default;
};

}  // namespace TessaviewCam
TS_DECLARE_IID(TessaviewCam::ITessaviewProperty, "DD571EC7-6641-4CFE-B216-25AC815FD848");
TS_DECLARE_IID(TessaviewCam::IPropertyColorExposure, "2CEDD830-F7A7-4693-BA3E-FCE490FC91F3");
TS_DECLARE_IID(TessaviewCam::IPropertyDepthRangeMin, "47D7D33F-39DC-4471-943C-64F49511B280");
TS_DECLARE_IID(TessaviewCam::IPropertyDepthRangeMax, "33B1C1F5-1004-45DC-9EDA-4E3D417B6361");

namespace TessaviewCam {

// The data and the base behaviour (sets refused) of every property object.
template <class Derived, class... Own>
class PropertyObject : public platform::winrt::Inspectable<Derived, ITessaviewProperty, Own...> {
 public:
  HRESULT STDMETHODCALLTYPE SetAutoMode(boolean autoMode, boolean* result) override {
    if (!result) return E_POINTER;
    return platform::winrt::ToHResult([&] { *result = DoSetAutoMode(autoMode != 0); });
  }
  HRESULT STDMETHODCALLTYPE SetValue(DOUBLE value, boolean* result) override {
    if (!result) return E_POINTER;
    return platform::winrt::ToHResult([&] { *result = DoSetValue(value); });
  }
  HRESULT STDMETHODCALLTYPE get_Value(DOUBLE* value) override {
    if (!value) return E_POINTER;
    return platform::winrt::ToHResult([&] { *value = DoValue(); });
  }
  HRESULT STDMETHODCALLTYPE get_AutoMode(boolean* value) override {
    if (!value) return E_POINTER;
    *value = autoMode_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Name(HSTRING* value) override {
    if (!value) return E_POINTER;
    return WindowsCreateString(name_.data(), static_cast<UINT32>(name_.size()), value);
  }
  HRESULT STDMETHODCALLTYPE
  get_Capabilities(Windows::Foundation::Collections::IPropertySet** value) override {
    if (!value) return E_POINTER;
    *value =
        platform::ComPtr<Windows::Foundation::Collections::IPropertySet>(capabilities_).Detach();
    return S_OK;
  }
  const std::u16string& Name() const { return name_; }

 protected:
  // Throws platform::winrt::HResultError when the capability set cannot be made.
  PropertyObject(std::shared_ptr<CameraLink> link, std::u16string name)
      : link_(std::move(link)), name_(std::move(name)) {
    platform::winrt::ThrowIfFailed(platform::winrt::CreatePropertySet(&capabilities_));
  }
  virtual bool DoSetAutoMode(bool) { return false; }
  virtual bool DoSetValue(double) { return false; }
  virtual double DoValue() { return value_; }
  // Runs `call` on the device; false without a camera or device.
  bool WithDevice(const std::function<void(QVRCapture::Device&)>& call) {
    if (!link_) return false;
    bool reached = false;
    link_->Use([&](SourceCamera& camera) { reached = camera.WithDevice(call); });
    return reached;
  }
  void SetCapability(std::u16string_view key, const platform::ComPtr<IInspectable>& value);
  // The depth range objects' construction: one half of the sensor range as value and limits.
  void FillDepthRange(bool minimum);

  const std::shared_ptr<CameraLink> link_;  // none: the object has no wrapper
  const std::u16string name_;
  platform::ComPtr<Windows::Foundation::Collections::IPropertySet> capabilities_;
  bool autoMode_ = false;
  double value_ = 0;
};

class TessaviewProperty final : public PropertyObject<TessaviewProperty> {
 public:
  static constexpr char16_t kRuntimeClassName[] = u"TessaviewCam.TessaviewProperty";
  TessaviewProperty(std::shared_ptr<CameraLink> link, std::u16string name)
      : PropertyObject(std::move(link), std::move(name)) {}
};

class PropertyColorExposure final
    : public PropertyObject<PropertyColorExposure, IPropertyColorExposure> {
 public:
  static constexpr char16_t kRuntimeClassName[] = u"TessaviewCam.PropertyColorExposure";
  explicit PropertyColorExposure(std::shared_ptr<CameraLink> link);

 private:
  bool DoSetAutoMode(bool autoMode) override;
  bool DoSetValue(double value) override;
  double DoValue() override;
};

class PropertyDepthRangeMin final
    : public PropertyObject<PropertyDepthRangeMin, IPropertyDepthRangeMin> {
 public:
  static constexpr char16_t kRuntimeClassName[] = u"TessaviewCam.PropertyDepthRangeMin";
  explicit PropertyDepthRangeMin(std::shared_ptr<CameraLink> link);
};

class PropertyDepthRangeMax final
    : public PropertyObject<PropertyDepthRangeMax, IPropertyDepthRangeMax> {
 public:
  static constexpr char16_t kRuntimeClassName[] = u"TessaviewCam.PropertyDepthRangeMax";
  explicit PropertyDepthRangeMax(std::shared_ptr<CameraLink> link);
};

}  // namespace TessaviewCam
