/*
 * Turns a source's pose and lens data into forms WinRT callers can take. The getters copy out
 * values the transform's constructor computed, and BuildIntrinsicsPropertySet takes the
 * calibration record through IntrinsicsOf to boxed float arrays stored under the known intrinsics
 * keys.
 */
#include "service/isourceprovider/source_calibration.h"

#include "platform/winrt/perception.h"

namespace TessaviewCam {
namespace {

using platform::winrt::HString;
using platform::winrt::ThrowIfFailed;
using Windows::Foundation::Collections::IPropertySet;

// N comes from the std::array, so the boxed length follows IntrinsicArrays: 2 for the focal
// length, 3 for the radial distortion.
template <size_t N>
void InsertFloats(IPropertySet* set, std::u16string_view key, const std::array<float, N>& values) {
  platform::ComPtr<IInspectable> box;
  ThrowIfFailed(platform::winrt::CreateSingleArray(static_cast<UINT32>(N), values.data(), &box));
  ThrowIfFailed(set->Insert(HString(key).Get(), box.Get(), nullptr));
}

}  // namespace

HRESULT TessaviewSourceTransform::get_Orientation(
    Windows::Foundation::Numerics::Quaternion* value) {
  if (!value) return E_POINTER;
  const auto& q = pose_.orientation;
  *value = {q.x, q.y, q.z, q.w};
  return S_OK;
}

HRESULT TessaviewSourceTransform::get_Position(Windows::Foundation::Numerics::Vector3* value) {
  if (!value) return E_POINTER;
  // Already in metres: PoseFromTransform divided by 1000, so a translation of 25 reads 0.025 here.
  const auto& p = pose_.position;
  *value = {p.x, p.y, p.z};
  return S_OK;
}

platform::ComPtr<IPropertySet> BuildIntrinsicsPropertySet(
    const TessaviewSourceCalibration& calibration) {
  using K = Windows::Devices::Perception::KnownCameraIntrinsicsProperties;
  const IntrinsicArrays a = IntrinsicsOf(calibration.Calibration());
  platform::ComPtr<IPropertySet> set;
  ThrowIfFailed(platform::winrt::CreatePropertySet(&set));
  // A failing insert throws and releases the local set, so callers never get a partly filled one.
  InsertFloats(set.Get(), K::FocalLength, a.focalLength);
  InsertFloats(set.Get(), K::PrincipalPoint, a.principalPoint);
  InsertFloats(set.Get(), K::RadialDistortion, a.radialDistortion);
  InsertFloats(set.Get(), K::TangentialDistortion, a.tangentialDistortion);
  return set;
}

}  // namespace TessaviewCam
