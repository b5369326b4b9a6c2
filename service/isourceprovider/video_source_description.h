// One video profile of a frame source, held both as values and as the profile property set
// Windows uses. Immutable after construction, so any thread may read it.
#pragma once

#include "platform/winrt/collections.h"
#include "platform/winrt/imaging.h"

namespace TessaviewCam {

struct IVideoSourceDescription : IInspectable {
  virtual HRESULT STDMETHODCALLTYPE get_Format(INT32* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_AlphaMode(INT32* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Width(INT32* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Height(INT32* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_FrameDuration(INT64* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_FrameRate(INT32* value) = 0;

 protected:
  ~IVideoSourceDescription() = default;
};

}  // namespace TessaviewCam
TS_DECLARE_IID(TessaviewCam::IVideoSourceDescription, "F958C34C-1038-4A9E-B128-7D8764083390");

namespace TessaviewCam {

class VideoSourceDescription final
    : public platform::winrt::Inspectable<VideoSourceDescription, IVideoSourceDescription> {
 public:
  static constexpr char16_t kRuntimeClassName[] = u"TessaviewCam.VideoSourceDescription";

  // Builds the profile property set; throws platform::winrt::HResultError when it cannot.
  VideoSourceDescription(INT32 format, INT32 alphaMode, INT32 width, INT32 height,
                         INT64 frameDuration, INT32 frameRate);
  // Keeps `properties` itself and reads the values from it; throws HResultError for a missing
  // key (E_BOUNDS), a box of another type (E_NOINTERFACE) or an empty value (E_POINTER).
  explicit VideoSourceDescription(Windows::Foundation::Collections::IPropertySet* properties);

  HRESULT STDMETHODCALLTYPE get_Format(INT32* value) override { return Give(format_, value); }
  HRESULT STDMETHODCALLTYPE get_AlphaMode(INT32* value) override { return Give(alphaMode_, value); }
  HRESULT STDMETHODCALLTYPE get_Width(INT32* value) override { return Give(width_, value); }
  HRESULT STDMETHODCALLTYPE get_Height(INT32* value) override { return Give(height_, value); }
  HRESULT STDMETHODCALLTYPE get_FrameDuration(INT64* value) override {
    return Give(frameDuration_, value);
  }
  HRESULT STDMETHODCALLTYPE get_FrameRate(INT32* value) override { return Give(frameRate_, value); }

  INT32 Format() const { return format_; }
  INT32 AlphaMode() const { return alphaMode_; }
  INT32 Width() const { return width_; }
  INT32 Height() const { return height_; }
  INT64 FrameDuration() const { return frameDuration_; }
  INT32 FrameRate() const { return frameRate_; }
  Windows::Foundation::Collections::IPropertySet* Properties() const { return properties_.Get(); }

  // Same format, alpha mode, size and duration (read through the other's properties); the rate
  // and the property sets do not count. False for no other.
  bool Equals(IVideoSourceDescription* other) const;

 private:
  template <class T>
  static HRESULT Give(T member, T* out) {
    if (!out) return E_POINTER;
    *out = member;
    return S_OK;
  }

  INT32 format_ = 0;
  INT32 alphaMode_ = static_cast<INT32>(Windows::Graphics::Imaging::BitmapAlphaMode::Ignore);
  INT32 width_ = 0;
  INT32 height_ = 0;
  INT64 frameDuration_ = 0;
  INT32 frameRate_ = 0;
  platform::ComPtr<Windows::Foundation::Collections::IPropertySet> properties_;
};

}  // namespace TessaviewCam
