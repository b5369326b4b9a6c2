// The perception frame-provider types of Windows.Devices.Perception(.Provider): what a provider
// component implements (IPerceptionFrameProvider, IPerceptionFrameProviderManager), the runtime
// classes the platform gives it (provider info, property-change request, face-authentication
// and correlation groups, correlations, the video frame allocator and its frames), the known
// property names, and the manager service's statics. The statics reach the manager through the
// backend of manager_service.h; without one they fail with E_SERVICE_NOT_ACTIVE.
#pragma once

#include <functional>
#include <string_view>

#include "platform/winrt/collections.h"
#include "platform/winrt/media.h"
#include "platform/winrt/property_value.h"

namespace Windows::Devices::Perception {

// Keys of a frame source's Properties.
struct KnownPerceptionVideoFrameSourceProperties {
  static constexpr std::u16string_view VideoProfile = u"VideoFrameSource.VideoProfile";
  static constexpr std::u16string_view SupportedVideoProfiles =
      u"VideoFrameSource.SupportedVideoProfiles";
  static constexpr std::u16string_view AvailableVideoProfiles =
      u"VideoFrameSource.AvailableVideoProfiles";
  static constexpr std::u16string_view CameraIntrinsics = u"VideoFrameSource.CameraIntrinsics";
};
struct KnownPerceptionInfraredFrameSourceProperties {
  static constexpr std::u16string_view AmbientSubtractionEnabled =
      u"InfraredFrameSource.AmbientSubtractionEnabled";
};
// Keys of a video profile's property set.
struct KnownPerceptionVideoProfileProperties {
  static constexpr std::u16string_view BitmapPixelFormat = u"VideoProfile.BitmapPixelFormat";
  static constexpr std::u16string_view BitmapAlphaMode = u"VideoProfile.BitmapAlphaMode";
  static constexpr std::u16string_view Width = u"VideoProfile.Width";
  static constexpr std::u16string_view Height = u"VideoProfile.Height";
  static constexpr std::u16string_view FrameDuration = u"VideoProfile.FrameDuration";
};
// Keys of the camera intrinsics' property set.
struct KnownCameraIntrinsicsProperties {
  static constexpr std::u16string_view FocalLength = u"CameraIntrinsics.FocalLength";
  static constexpr std::u16string_view PrincipalPoint = u"CameraIntrinsics.PrincipalPoint";
  static constexpr std::u16string_view RadialDistortion = u"CameraIntrinsics.RadialDistortion";
  static constexpr std::u16string_view TangentialDistortion =
      u"CameraIntrinsics.TangentialDistortion";
};

}  // namespace Windows::Devices::Perception

namespace Windows::Devices::Perception::Provider {

struct KnownPerceptionFrameKind {
  static constexpr std::u16string_view Color = u"Color";
  static constexpr std::u16string_view Depth = u"Depth";
  static constexpr std::u16string_view Infrared = u"Infrared";
};

enum class PerceptionFrameProviderPropertyChangeStatus : INT32 {
  Unknown = 0,
  Accepted = 1,
  PropertyReadOnly = 4,
};

struct IPerceptionFrameProviderInfo : IInspectable {
  virtual HRESULT STDMETHODCALLTYPE get_Id(HSTRING* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_Id(HSTRING value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_DisplayName(HSTRING* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_DisplayName(HSTRING value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_DeviceKind(HSTRING* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_DeviceKind(HSTRING value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_FrameKind(HSTRING* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_FrameKind(HSTRING value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Hidden(boolean* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_Hidden(boolean value) = 0;

 protected:
  ~IPerceptionFrameProviderInfo() = default;
};

struct IPerceptionPropertyChangeRequest : IInspectable {
  virtual HRESULT STDMETHODCALLTYPE get_Name(HSTRING* value) = 0;
  // The value may be null.
  virtual HRESULT STDMETHODCALLTYPE get_Value(IInspectable** value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Status(PerceptionFrameProviderPropertyChangeStatus* v) = 0;
  // E_INVALIDARG for a status not listed above.
  virtual HRESULT STDMETHODCALLTYPE put_Status(PerceptionFrameProviderPropertyChangeStatus v) = 0;

 protected:
  ~IPerceptionPropertyChangeRequest() = default;
};

struct IPerceptionFrameProvider : IInspectable {
  virtual HRESULT STDMETHODCALLTYPE get_FrameProviderInfo(IPerceptionFrameProviderInfo** v) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Available(boolean* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE
  get_Properties(Windows::Foundation::Collections::IPropertySet** value) = 0;
  virtual HRESULT STDMETHODCALLTYPE Start() = 0;
  virtual HRESULT STDMETHODCALLTYPE Stop() = 0;
  virtual HRESULT STDMETHODCALLTYPE SetProperty(IPerceptionPropertyChangeRequest* value) = 0;

 protected:
  ~IPerceptionFrameProvider() = default;
};

struct IPerceptionFrameProviderManager : IInspectable {
  virtual HRESULT STDMETHODCALLTYPE GetFrameProvider(IPerceptionFrameProviderInfo* info,
                                                     IPerceptionFrameProvider** result) = 0;

 protected:
  ~IPerceptionFrameProviderManager() = default;
};

struct IPerceptionFaceAuthenticationGroup;

struct IPerceptionStartFaceAuthenticationHandler : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE Invoke(IPerceptionFaceAuthenticationGroup* sender,
                                           boolean* result) = 0;

 protected:
  ~IPerceptionStartFaceAuthenticationHandler() = default;
};
struct IPerceptionStopFaceAuthenticationHandler : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE Invoke(IPerceptionFaceAuthenticationGroup* sender) = 0;

 protected:
  ~IPerceptionStopFaceAuthenticationHandler() = default;
};

struct IPerceptionFaceAuthenticationGroup : IInspectable {
  virtual HRESULT STDMETHODCALLTYPE
  get_FrameProviderIds(Windows::Foundation::Collections::IVectorView<HSTRING>** value) = 0;

 protected:
  ~IPerceptionFaceAuthenticationGroup() = default;
};

struct IPerceptionCorrelation : IInspectable {
  virtual HRESULT STDMETHODCALLTYPE get_TargetId(HSTRING* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Position(Windows::Foundation::Numerics::Vector3* v) = 0;
  virtual HRESULT STDMETHODCALLTYPE
  get_Orientation(Windows::Foundation::Numerics::Quaternion* value) = 0;

 protected:
  ~IPerceptionCorrelation() = default;
};

struct IPerceptionCorrelationGroup : IInspectable {
  virtual HRESULT STDMETHODCALLTYPE get_RelativeLocations(
      Windows::Foundation::Collections::IVectorView<IPerceptionCorrelation*>** value) = 0;

 protected:
  ~IPerceptionCorrelationGroup() = default;
};

// A frame for the manager. Close (IClosable) ends it; every call after gives RO_E_CLOSED.
struct IPerceptionFrame : IInspectable {
  virtual HRESULT STDMETHODCALLTYPE get_RelativeTime(Windows::Foundation::TimeSpan* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_RelativeTime(Windows::Foundation::TimeSpan value) = 0;
  virtual HRESULT STDMETHODCALLTYPE
  get_Properties(Windows::Foundation::Collections::IPropertySet** value) = 0;
  // The frame's pixels and times, as a video frame of the allocator's format and size.
  virtual HRESULT STDMETHODCALLTYPE get_VideoFrame(Windows::Media::IVideoFrame** value) = 0;

 protected:
  ~IPerceptionFrame() = default;
};

// Makes frames of one format and size. At most `maxOutstandingFrameCountForWrite` of its frames
// may be alive and not yet published; past that AllocateFrame and CopyFromVideoFrame give
// E_OUTOFMEMORY. Close (IClosable) ends it; every call after gives RO_E_CLOSED.
struct IPerceptionVideoFrameAllocator : IInspectable {
  virtual HRESULT STDMETHODCALLTYPE AllocateFrame(IPerceptionFrame** value) = 0;
  // Copies the frame's pixels and its RelativeTime (zero when unset), SystemRelativeTime,
  // Duration and IsDiscontinuous. E_INVALIDARG for a frame of another format or size.
  virtual HRESULT STDMETHODCALLTYPE CopyFromVideoFrame(Windows::Media::IVideoFrame* frame,
                                                       IPerceptionFrame** value) = 0;

 protected:
  ~IPerceptionVideoFrameAllocator() = default;
};

struct BitmapSize {
  FLOAT Width;
  FLOAT Height;
};

// The manager service's statics. E_INVALIDARG for a null argument; otherwise what the manager
// answers (E_SERVICE_NOT_ACTIVE without one).
struct PerceptionFrameProviderManagerService {
  static HRESULT RegisterFrameProviderInfo(IPerceptionFrameProviderManager* manager,
                                           IPerceptionFrameProviderInfo* info);
  static HRESULT UnregisterFrameProviderInfo(IPerceptionFrameProviderManager* manager,
                                             IPerceptionFrameProviderInfo* info);
  static HRESULT RegisterFaceAuthenticationGroup(IPerceptionFrameProviderManager* manager,
                                                 IPerceptionFaceAuthenticationGroup* group);
  static HRESULT UnregisterFaceAuthenticationGroup(IPerceptionFrameProviderManager* manager,
                                                   IPerceptionFaceAuthenticationGroup* group);
  static HRESULT RegisterCorrelationGroup(IPerceptionFrameProviderManager* manager,
                                          IPerceptionCorrelationGroup* group);
  static HRESULT UnregisterCorrelationGroup(IPerceptionFrameProviderManager* manager,
                                            IPerceptionCorrelationGroup* group);
  static HRESULT UpdateAvailabilityForProvider(IPerceptionFrameProvider* provider,
                                               boolean available);
  static HRESULT PublishFrameForProvider(IPerceptionFrameProvider* provider,
                                         IPerceptionFrame* frame);
};

}  // namespace Windows::Devices::Perception::Provider

#define TS_PERCEPTION_IID(name, text) \
  TS_DECLARE_IID(Windows::Devices::Perception::Provider::name, text)
TS_PERCEPTION_IID(IPerceptionFrameProviderInfo, "59C9C3E9-1C9F-4EC6-903F-C7E23743BC9B");
TS_PERCEPTION_IID(IPerceptionPropertyChangeRequest, "3C2D392F-858B-41C6-B564-E5DC2C77D1D2");
TS_PERCEPTION_IID(IPerceptionFrameProvider, "91AD5CFA-5D0E-48DD-AD10-0C8B74502614");
TS_PERCEPTION_IID(IPerceptionFrameProviderManager, "CFF256F3-0C44-471E-8BB7-95101E7AD6ED");
TS_PERCEPTION_IID(IPerceptionStartFaceAuthenticationHandler,
                  "12C68336-1CF7-4BC8-BE1C-DE69277C4931");
TS_PERCEPTION_IID(IPerceptionStopFaceAuthenticationHandler, "525E2B3C-CE5C-486C-967B-61118A37135D");
TS_PERCEPTION_IID(IPerceptionFaceAuthenticationGroup, "1C6EC6C4-661B-41E0-8639-2737977F21BC");
TS_PERCEPTION_IID(IPerceptionCorrelation, "CC14ED18-BF36-486C-8272-1D13FED8872E");
TS_PERCEPTION_IID(IPerceptionCorrelationGroup, "37377F90-4885-4B3D-A337-C8743A6F1FB1");
TS_PERCEPTION_IID(IPerceptionFrame, "D69C002E-A03A-46D8-87AA-923C6BE879F1");
TS_PERCEPTION_IID(IPerceptionVideoFrameAllocator, "62E44314-C2D4-4E2B-8F48-A819953F026D");
#undef TS_PERCEPTION_IID

namespace platform::winrt {

namespace perception = Windows::Devices::Perception::Provider;

// The runtime classes' constructors. E_POINTER for a null out pointer.
HRESULT CreatePerceptionFrameProviderInfo(perception::IPerceptionFrameProviderInfo** info);
// E_INVALIDARG for an empty name.
HRESULT CreatePerceptionPropertyChangeRequest(HSTRING name, IInspectable* value,
                                              perception::IPerceptionPropertyChangeRequest** r);
// E_INVALIDARG for no ids (or null ids with a count) or a null handler.
HRESULT CreatePerceptionFaceAuthenticationGroup(
    UINT32 idCount, const HSTRING* ids,
    perception::IPerceptionStartFaceAuthenticationHandler* start,
    perception::IPerceptionStopFaceAuthenticationHandler* stop,
    perception::IPerceptionFaceAuthenticationGroup** group);
// E_INVALIDARG for an empty target id.
HRESULT CreatePerceptionCorrelation(HSTRING targetId,
                                    Windows::Foundation::Numerics::Vector3 position,
                                    Windows::Foundation::Numerics::Quaternion orientation,
                                    perception::IPerceptionCorrelation** correlation);
// E_INVALIDARG for no correlations or a null one.
HRESULT CreatePerceptionCorrelationGroup(UINT32 count,
                                         perception::IPerceptionCorrelation* const* correlations,
                                         perception::IPerceptionCorrelationGroup** group);
// E_INVALIDARG for a count of 0, a format or size CreateSoftwareBitmap refuses, or a size that
// is no whole number.
HRESULT CreatePerceptionVideoFrameAllocator(UINT32 maxOutstandingFrameCountForWrite,
                                            Windows::Graphics::Imaging::BitmapPixelFormat format,
                                            perception::BitmapSize resolution,
                                            Windows::Graphics::Imaging::BitmapAlphaMode alpha,
                                            perception::IPerceptionVideoFrameAllocator** allocator);

// Handler objects around functions.
platform::ComPtr<perception::IPerceptionStartFaceAuthenticationHandler>
MakeStartFaceAuthenticationHandler(
    std::function<HRESULT(perception::IPerceptionFaceAuthenticationGroup*, boolean*)> body);
platform::ComPtr<perception::IPerceptionStopFaceAuthenticationHandler>
MakeStopFaceAuthenticationHandler(
    std::function<HRESULT(perception::IPerceptionFaceAuthenticationGroup*)> body);

// What the manager does with a group it holds: runs its handlers. E_INVALIDARG for a group the
// platform did not make.
HRESULT InvokeStartFaceAuthentication(perception::IPerceptionFaceAuthenticationGroup* group,
                                      boolean* result);
HRESULT InvokeStopFaceAuthentication(perception::IPerceptionFaceAuthenticationGroup* group);

}  // namespace platform::winrt
