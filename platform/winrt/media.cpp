/*
 * Wraps one software bitmap in a video frame object that also carries three optional times and a
 * discontinuity flag. The two public creators that take a format and size go through one helper,
 * which makes the bitmap first and then the frame; the third wraps a bitmap the caller already
 * has. Getters and setters test the closed flag before touching any state. Close sets that flag
 * and then closes the bitmap.
 */
#include "platform/winrt/media.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>

#include "platform/winrt/bitmap_internal.h"
#include "platform/winrt/video_frame_internal.h"

namespace platform::winrt {
namespace {

using Windows::Foundation::IClosable;
using Windows::Foundation::TimeSpan;
using Windows::Graphics::Imaging::ISoftwareBitmap;
using Windows::Media::IMediaFrame;
using Windows::Media::IVideoFrame;

class VideoFrame final : public Inspectable<VideoFrame, IVideoFrame, IMediaFrame, IClosable> {
 public:
  static constexpr char16_t kRuntimeClassName[] = u"Windows.Media.VideoFrame";
  explicit VideoFrame(platform::ComPtr<ISoftwareBitmap> bitmap) : bitmap_(std::move(bitmap)) {}

  HRESULT STDMETHODCALLTYPE get_SoftwareBitmap(ISoftwareBitmap** value) override {
    if (!value) return E_POINTER;
    *value = nullptr;
    // The out pointer is nulled before this test, so a caller of a closed frame gets RO_E_CLOSED
    // together with null, not a stale pointer.
    if (closed_) return RO_E_CLOSED;
    *value = bitmap_.Get();
    (*value)->AddRef();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_SystemRelativeTime(boolean* isSet, TimeSpan* v) override {
    return Get(systemTime_, isSet, v);
  }
  HRESULT STDMETHODCALLTYPE put_SystemRelativeTime(TimeSpan v) override {
    return Put(systemTime_, v);
  }
  HRESULT STDMETHODCALLTYPE get_RelativeTime(boolean* isSet, TimeSpan* v) override {
    return Get(relativeTime_, isSet, v);
  }
  HRESULT STDMETHODCALLTYPE put_RelativeTime(TimeSpan v) override { return Put(relativeTime_, v); }
  HRESULT STDMETHODCALLTYPE get_Duration(boolean* isSet, TimeSpan* v) override {
    return Get(duration_, isSet, v);
  }
  HRESULT STDMETHODCALLTYPE put_Duration(TimeSpan v) override { return Put(duration_, v); }
  HRESULT STDMETHODCALLTYPE get_IsDiscontinuous(boolean* v) override {
    if (!v) return E_POINTER;
    if (closed_) return RO_E_CLOSED;
    *v = discontinuous_ ? 1 : 0;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_IsDiscontinuous(boolean v) override {
    if (closed_) return RO_E_CLOSED;
    discontinuous_ = v != 0;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Close() override {
    // The exchange lets one caller through to the bitmap, even when two threads close at once; a
    // repeated Close returns S_OK.
    if (closed_.exchange(true)) return S_OK;
    platform::ComPtr<IClosable> closable;
    // The bitmap is the same object get_SoftwareBitmap hands out, so callers still holding it find
    // it closed as well.
    if (SUCCEEDED(bitmap_.As(&closable))) closable->Close();
    return S_OK;
  }

 private:
  // An unset time is a success, not an error: isSet becomes 0 and v becomes 0. After Put with
  // 333333 the same call gives 1 and 333333.
  HRESULT Get(const std::optional<TimeSpan>& t, boolean* isSet, TimeSpan* v) {
    if (!isSet || !v) return E_POINTER;
    if (closed_) return RO_E_CLOSED;
    // An optional is a flag plus a value. The lock keeps a concurrent Put from being seen half
    // done.
    std::lock_guard<std::mutex> guard(lock_);
    *isSet = t.has_value() ? 1 : 0;
    *v = t.value_or(TimeSpan{0});
    return S_OK;
  }
  HRESULT Put(std::optional<TimeSpan>& t, TimeSpan v) {
    if (closed_) return RO_E_CLOSED;
    std::lock_guard<std::mutex> guard(lock_);
    t = v;
    return S_OK;
  }

  const platform::ComPtr<ISoftwareBitmap> bitmap_;
  std::atomic<bool> closed_{false};
  std::atomic<bool> discontinuous_{false};
  std::mutex lock_;  // guards the times
  std::optional<TimeSpan> systemTime_, relativeTime_, duration_;
};

// A failure of the bitmap is returned unchanged with *frame null; `zeroed` is passed straight on
// to the bitmap.
HRESULT NewVideoFrame(Windows::Graphics::Imaging::BitmapPixelFormat format, INT32 width,
                      INT32 height, Windows::Graphics::Imaging::BitmapAlphaMode alpha, bool zeroed,
                      IVideoFrame** frame) {
  if (!frame) return E_POINTER;
  *frame = nullptr;
  platform::ComPtr<ISoftwareBitmap> bitmap;
  HRESULT hr = NewSoftwareBitmap(format, width, height, alpha, zeroed, &bitmap);
  if (FAILED(hr)) return hr;
  // The allocation may throw, so it runs inside ToHResult: bad_alloc becomes E_OUTOFMEMORY and
  // *frame stays null.
  return ToHResult([&] { *frame = new VideoFrame(std::move(bitmap)); });
}

}  // namespace

HRESULT NewVideoFrameOver(ISoftwareBitmap* bitmap, IVideoFrame** frame) {
  if (!frame) return E_POINTER;
  *frame = nullptr;
  if (!bitmap) return E_INVALIDARG;
  return ToHResult([&] { *frame = new VideoFrame(platform::ComPtr<ISoftwareBitmap>(bitmap)); });
}

HRESULT CreateVideoFrame(Windows::Graphics::Imaging::BitmapPixelFormat format, INT32 width,
                         INT32 height, Windows::Graphics::Imaging::BitmapAlphaMode alpha,
                         IVideoFrame** frame) {
  return NewVideoFrame(format, width, height, alpha, true, frame);
}

HRESULT CreateVideoFrameForOverwrite(Windows::Graphics::Imaging::BitmapPixelFormat format,
                                     INT32 width, INT32 height,
                                     Windows::Graphics::Imaging::BitmapAlphaMode alpha,
                                     IVideoFrame** frame) {
  return NewVideoFrame(format, width, height, alpha, false, frame);
}

}  // namespace platform::winrt
