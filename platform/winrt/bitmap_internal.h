// What a SoftwareBitmap and the buffers locked on it share.
#pragma once

#include <memory>
#include <mutex>

#include "platform/winrt/imaging.h"

namespace platform::winrt {

struct BitmapStore {
  Windows::Graphics::Imaging::BitmapPixelFormat format{};
  Windows::Graphics::Imaging::BitmapAlphaMode alpha{};
  INT32 width = 0;
  INT32 height = 0;
  std::unique_ptr<BYTE[]> pixels;  // planes packed one after the other
  size_t bytes = 0;
  std::mutex lock;  // guards writer and readers
  bool writer = false;
  int readers = 0;
};

// Copies pixels between bitmaps of one format and size (E_INVALIDARG otherwise).
HRESULT CopyBitmap(Windows::Graphics::Imaging::ISoftwareBitmap* from,
                   Windows::Graphics::Imaging::ISoftwareBitmap* to);

// CreateSoftwareBitmap's checks and errors; the pixels are zeroed only when `zeroed` is set (a
// caller that writes every byte before anyone reads them need not pay for the clearing).
HRESULT NewSoftwareBitmap(Windows::Graphics::Imaging::BitmapPixelFormat format, INT32 width,
                          INT32 height, Windows::Graphics::Imaging::BitmapAlphaMode alpha,
                          bool zeroed, Windows::Graphics::Imaging::ISoftwareBitmap** bitmap);

}  // namespace platform::winrt
