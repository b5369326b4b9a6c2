// What a SoftwareBitmap and the buffers locked on it share.
#pragma once

#include <memory>
#include <mutex>
#include <vector>

#include "platform/winrt/imaging.h"

namespace platform::winrt {

struct BitmapStore {
  Windows::Graphics::Imaging::BitmapPixelFormat format{};
  Windows::Graphics::Imaging::BitmapAlphaMode alpha{};
  INT32 width = 0;
  INT32 height = 0;
  std::vector<BYTE> pixels;  // planes packed one after the other
  std::mutex lock;           // guards writer and readers
  bool writer = false;
  int readers = 0;
};

// Copies pixels between bitmaps of one format and size (E_INVALIDARG otherwise).
HRESULT CopyBitmap(Windows::Graphics::Imaging::ISoftwareBitmap* from,
                   Windows::Graphics::Imaging::ISoftwareBitmap* to);

}  // namespace platform::winrt
