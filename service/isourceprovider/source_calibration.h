// The runtime objects of a frame source's geometry: its calibration (a copy of the SDK's record),
// its transform (the pose the provider correlates it with), and the camera-intrinsics property
// set. Immutable after construction.
#pragma once

#include "core/qvr_projection.h"
#include "platform/winrt/collections.h"
#include "platform/winrt/property_value.h"
#include "service/isourceprovider/source_geometry.h"

namespace TessaviewCam {

struct ITessaviewSourceCalibration : IInspectable {
 protected:
  ~ITessaviewSourceCalibration() = default;
};

struct ITessaviewSourceTransform : IInspectable {
  virtual HRESULT STDMETHODCALLTYPE
  get_Orientation(Windows::Foundation::Numerics::Quaternion* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Position(Windows::Foundation::Numerics::Vector3* value) = 0;

 protected:
  ~ITessaviewSourceTransform() = default;
};

}  // namespace TessaviewCam
TS_DECLARE_IID(TessaviewCam::ITessaviewSourceCalibration, "C405DD7E-B62D-4FFE-9607-9F86DC15F620");
TS_DECLARE_IID(TessaviewCam::ITessaviewSourceTransform, "DB3C4056-DCDB-4424-AC92-554ECEAEA232");

namespace TessaviewCam {

class TessaviewSourceCalibration final
    : public platform::winrt::Inspectable<TessaviewSourceCalibration, ITessaviewSourceCalibration> {
 public:
  static constexpr char16_t kRuntimeClassName[] = u"TessaviewCam.TessaviewSourceCalibration";
  explicit TessaviewSourceCalibration(const QVRCalibration::StreamCalibration& calibration)
      : calibration_(calibration) {}
  const QVRCalibration::StreamCalibration& Calibration() const { return calibration_; }

 private:
  const QVRCalibration::StreamCalibration calibration_;
};

class TessaviewSourceTransform final
    : public platform::winrt::Inspectable<TessaviewSourceTransform, ITessaviewSourceTransform> {
 public:
  static constexpr char16_t kRuntimeClassName[] = u"TessaviewCam.TessaviewSourceTransform";
  explicit TessaviewSourceTransform(const QVRCalibration::StreamTransform& transform)
      : transform_(transform), pose_(PoseFromTransform(transform)) {}

  HRESULT STDMETHODCALLTYPE
  get_Orientation(Windows::Foundation::Numerics::Quaternion* value) override;
  HRESULT STDMETHODCALLTYPE get_Position(Windows::Foundation::Numerics::Vector3* value) override;
  const QVRCalibration::StreamTransform& Transform() const { return transform_; }

 private:
  const QVRCalibration::StreamTransform transform_;
  const SourcePose pose_;
};

// The camera-intrinsics property set: focal length, principal point, radial and tangential
// distortion as float arrays. Throws platform::winrt::HResultError when the set cannot be built.
platform::ComPtr<Windows::Foundation::Collections::IPropertySet> BuildIntrinsicsPropertySet(
    const TessaviewSourceCalibration& calibration);

}  // namespace TessaviewCam
