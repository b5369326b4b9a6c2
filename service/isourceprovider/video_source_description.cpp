/*
 * Turns one video profile into a Windows property set and back. One constructor writes the values
 * it is given into a new set; the other keeps the caller's set and reads the values out of it.
 * Both go through Insert and Read, which raise on a failed call, so a half-filled description
 * never comes into being.
 */
#include "service/isourceprovider/video_source_description.h"

#include "platform/winrt/perception.h"
#include "platform/winrt/property_value.h"
#include "service/isourceprovider/video_profile_rate.h"

namespace TessaviewCam {
namespace {

using platform::winrt::Box;
using platform::winrt::HString;
using platform::winrt::ThrowIfFailed;
using platform::winrt::UnboxOrThrow;
using Windows::Devices::Perception::KnownPerceptionVideoProfileProperties;
using Windows::Foundation::TimeSpan;
using Windows::Foundation::Collections::IPropertySet;

void Insert(IPropertySet* set, std::u16string_view key, const platform::ComPtr<IInspectable>& v) {
  ThrowIfFailed(set->Insert(HString(key).Get(), v.Get(), nullptr));
}

// T must match the type the value was boxed as: format and alpha mode are stored as UINT32 and
// read back as such, though the members are INT32.
template <class T>
T Read(IPropertySet* set, std::u16string_view key) {
  platform::ComPtr<IInspectable> value;
  ThrowIfFailed(set->Lookup(HString(key).Get(), &value));
  return UnboxOrThrow<T>(value.Get());
}

}  // namespace

// The rate is kept as given: it is neither written to the set nor checked against the duration.
VideoSourceDescription::VideoSourceDescription(INT32 format, INT32 alphaMode, INT32 width,
                                               INT32 height, INT64 frameDuration, INT32 frameRate)
    : format_(format),
      alphaMode_(alphaMode),
      width_(width),
      height_(height),
      frameDuration_(frameDuration),
      frameRate_(frameRate) {
  using K = KnownPerceptionVideoProfileProperties;
  ThrowIfFailed(platform::winrt::CreatePropertySet(&properties_));
  IPropertySet* set = properties_.Get();
  Insert(set, K::BitmapPixelFormat, Box<UINT32>(static_cast<UINT32>(format_)));
  Insert(set, K::BitmapAlphaMode, Box<UINT32>(static_cast<UINT32>(alphaMode_)));
  Insert(set, K::Width, Box<INT32>(width_));
  Insert(set, K::Height, Box<INT32>(height_));
  Insert(set, K::FrameDuration, Box<TimeSpan>(TimeSpan{frameDuration_}));
}

VideoSourceDescription::VideoSourceDescription(IPropertySet* properties) : properties_(properties) {
  using K = KnownPerceptionVideoProfileProperties;
  // Read calls through this pointer, so null must stop here, before the first lookup.
  if (!properties) throw platform::winrt::HResultError(E_POINTER);
  format_ = static_cast<INT32>(Read<UINT32>(properties, K::BitmapPixelFormat));
  alphaMode_ = static_cast<INT32>(Read<UINT32>(properties, K::BitmapAlphaMode));
  width_ = Read<INT32>(properties, K::Width);
  height_ = Read<INT32>(properties, K::Height);
  frameDuration_ = Read<TimeSpan>(properties, K::FrameDuration).Duration;
  // No rate is read from the set; it follows from the duration: 333333 ticks give 10000000 /
  // 333333 + 0.5, about 30.5, cut to 30.
  frameRate_ = RateForDuration(frameDuration_);
}

bool VideoSourceDescription::Equals(IVideoSourceDescription* other) const {
  if (!other) return false;
  INT32 format = 0, alpha = 0, width = 0, height = 0;
  INT64 duration = 0;
  // A getter that fails makes the two unequal instead of raising.
  if (FAILED(other->get_Format(&format)) || FAILED(other->get_AlphaMode(&alpha)) ||
      FAILED(other->get_Width(&width)) || FAILED(other->get_Height(&height)) ||
      FAILED(other->get_FrameDuration(&duration))) {
    return false;
  }
  // Durations must match to the tick: 333333 and 333334 differ, though both round to 30 frames.
  return format == format_ && alpha == alphaMode_ && width == width_ && height == height_ &&
         duration == frameDuration_;
}

}  // namespace TessaviewCam
