// VideoFrame of Windows.Media: a SoftwareBitmap with the frame times of IMediaFrame. The times
// start unset; a getter reports whether its value was set. Close (IClosable) closes the bitmap;
// every call after it gives RO_E_CLOSED.
#pragma once

#include "platform/winrt/imaging.h"
#include "platform/winrt/property_value.h"

namespace Windows::Media {

struct IMediaFrame : IInspectable {
  virtual HRESULT STDMETHODCALLTYPE get_SystemRelativeTime(boolean* isSet,
                                                           Windows::Foundation::TimeSpan* v) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_SystemRelativeTime(Windows::Foundation::TimeSpan v) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_RelativeTime(boolean* isSet,
                                                     Windows::Foundation::TimeSpan* v) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_RelativeTime(Windows::Foundation::TimeSpan v) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Duration(boolean* isSet,
                                                 Windows::Foundation::TimeSpan* v) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_Duration(Windows::Foundation::TimeSpan v) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_IsDiscontinuous(boolean* v) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_IsDiscontinuous(boolean v) = 0;

 protected:
  ~IMediaFrame() = default;
};

struct IVideoFrame : IInspectable {
  // The frame's own bitmap (the same object each time).
  virtual HRESULT STDMETHODCALLTYPE
  get_SoftwareBitmap(Windows::Graphics::Imaging::ISoftwareBitmap** value) = 0;

 protected:
  ~IVideoFrame() = default;
};

}  // namespace Windows::Media
TS_DECLARE_IID(Windows::Media::IMediaFrame, "55C08F3D-F113-402A-A737-3F9E51671DC9");
TS_DECLARE_IID(Windows::Media::IVideoFrame, "5A57D88C-CDE7-4848-978E-51E440172F0F");

namespace platform::winrt {

// A frame with a new zeroed bitmap; the errors of CreateSoftwareBitmap. The object answers
// IVideoFrame, IMediaFrame and IClosable.
HRESULT CreateVideoFrame(Windows::Graphics::Imaging::BitmapPixelFormat format, INT32 width,
                         INT32 height, Windows::Graphics::Imaging::BitmapAlphaMode alpha,
                         Windows::Media::IVideoFrame** frame);

// As CreateVideoFrame, but the bitmap's pixels are left as they come: for a caller that writes
// every byte of them before the frame is read.
HRESULT CreateVideoFrameForOverwrite(Windows::Graphics::Imaging::BitmapPixelFormat format,
                                     INT32 width, INT32 height,
                                     Windows::Graphics::Imaging::BitmapAlphaMode alpha,
                                     Windows::Media::IVideoFrame** frame);

}  // namespace platform::winrt
