/*
 * Builds the exposure and depth-range property objects and routes exposure reads and sets to the
 * camera. Constructors query the device once and publish the answers as boxed capabilities; later
 * exposure calls go to the device each time, while a depth-range object keeps the value read at
 * construction. Device access runs inside WithDevice, which may skip the callback, so each result
 * is given its fallback beforehand.
 */
#include "service/isourceprovider/camera_property.h"

#include "service/isourceprovider/camera_property_ops.h"

namespace TessaviewCam {
namespace {

using platform::winrt::Box;
using platform::winrt::HString;
using platform::winrt::ThrowIfFailed;

}  // namespace

// Defined here, not in the header, because only this file's constructors use it; a caller
// elsewhere would not find the template's body. An existing key is removed first, so Insert always
// adds a new one.
template <class Derived, class... Own>
void PropertyObject<Derived, Own...>::SetCapability(std::u16string_view key,
                                                    const platform::ComPtr<IInspectable>& value) {
  HString k(key);
  boolean found = 0;
  ThrowIfFailed(capabilities_->HasKey(k.Get(), &found));
  if (found) ThrowIfFailed(capabilities_->Remove(k.Get()));
  ThrowIfFailed(capabilities_->Insert(k.Get(), value.Get(), nullptr));
}

template <class Derived, class... Own>
void PropertyObject<Derived, Own...>::FillDepthRange(bool minimum) {
  // Without a link the value stays 0 and no capability is published.
  if (!link_) return;
  std::pair<float, float> range{kPropertyPlaceholder, kPropertyPlaceholder};
  WithDevice([&](QVRCapture::Device& d) { range = QueryDepthRange(d); });
  value_ = static_cast<double>(minimum ? range.first : range.second);
  // A fixed sensor limit has no span, so all three get the same number: for a range of 500 to
  // 4000, the minimum object publishes 500 three times.
  for (auto key : {u"CapMin", u"CapMax", u"CapDefault"}) SetCapability(key, Box<DOUBLE>(value_));
}

PropertyColorExposure::PropertyColorExposure(std::shared_ptr<CameraLink> link)
    : PropertyObject(std::move(link), u"Color Exposure") {
  if (!link_) return;
  // If the device is not reached, step and auto support stay 0 while the limits and default show
  // the placeholder.
  QVRCapture::Device::PropertyInfo info{};
  info.range.min = info.range.max = info.defaultValue = kPropertyPlaceholder;
  WithDevice([&](QVRCapture::Device& d) { info = QueryExposureInfo(d); });
  SetCapability(u"CapMin", Box<FLOAT>(info.range.min));
  SetCapability(u"CapMax", Box<FLOAT>(info.range.max));
  SetCapability(u"CapStep", Box<FLOAT>(info.step));
  SetCapability(u"CapDefault", Box<FLOAT>(info.defaultValue));
  SetCapability(u"CapAutoModeSupported", Box<INT32>(info.isAutoCapable));
}

bool PropertyColorExposure::DoSetAutoMode(bool autoMode) {
  bool accepted = false;
  WithDevice([&](QVRCapture::Device& d) { accepted = SetExposureAuto(d, autoMode); });
  return accepted;
}

bool PropertyColorExposure::DoSetValue(double value) {
  bool accepted = false;
  WithDevice([&](QVRCapture::Device& d) { accepted = SetExposureValue(d, value); });
  return accepted;
}

double PropertyColorExposure::DoValue() {
  // Stays 0 when no device is reached; a device that does not answer gives the placeholder, 32767,
  // instead.
  double value = 0;
  WithDevice([&](QVRCapture::Device& d) { value = QueryExposureValue(d); });
  return value;
}

PropertyDepthRangeMin::PropertyDepthRangeMin(std::shared_ptr<CameraLink> link)
    : PropertyObject(std::move(link), u"Depth Sensor Range Min") {
  FillDepthRange(/*minimum=*/true);
}

PropertyDepthRangeMax::PropertyDepthRangeMax(std::shared_ptr<CameraLink> link)
    : PropertyObject(std::move(link), u"Depth Sensor Range Max") {
  FillDepthRange(/*minimum=*/false);
}

}  // namespace TessaviewCam
