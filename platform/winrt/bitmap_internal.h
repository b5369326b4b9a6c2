// What a SoftwareBitmap and the buffers locked on it share.
#pragma once

#include <memory>
#include <mutex>

#include "platform/winrt/imaging.h"

namespace platform::winrt {

// A bitmap's pixels, planes packed one after the other. Bitmaps copied from one another share
// them until one of them is locked for writing, which then takes a copy of its own first: a
// copy costs nothing until someone changes one side.
struct BitmapStore {
  Windows::Graphics::Imaging::BitmapPixelFormat format{};
  Windows::Graphics::Imaging::BitmapAlphaMode alpha{};
  INT32 width = 0;
  INT32 height = 0;
  std::shared_ptr<BYTE[]> pixels;  // changed only while `writer` is this bitmap's
  size_t bytes = 0;
  std::mutex lock;  // guards writer, readers and which pixels the bitmap has
  bool writer = false;
  int readers = 0;
};

// Copies pixels between bitmaps of one format and size (E_INVALIDARG otherwise): `to` shares
// the pixels of `from` until either is locked for writing. E_ACCESSDENIED while `from` is locked
// for writing or `to` is locked at all.
HRESULT CopyBitmap(Windows::Graphics::Imaging::ISoftwareBitmap* from,
                   Windows::Graphics::Imaging::ISoftwareBitmap* to);

// A new bitmap of the format, size and alpha mode of `from`, with its pixels (shared, as by
// CopyBitmap); E_ACCESSDENIED while `from` is locked for writing.
HRESULT CopyToNewBitmap(Windows::Graphics::Imaging::ISoftwareBitmap* from,
                        Windows::Graphics::Imaging::ISoftwareBitmap** copy);

// CreateSoftwareBitmap's checks and errors; the pixels are zeroed only when `zeroed` is set (a
// caller that writes every byte before anyone reads them need not pay for the clearing).
HRESULT NewSoftwareBitmap(Windows::Graphics::Imaging::BitmapPixelFormat format, INT32 width,
                          INT32 height, Windows::Graphics::Imaging::BitmapAlphaMode alpha,
                          bool zeroed, Windows::Graphics::Imaging::ISoftwareBitmap** bitmap);

}  // namespace platform::winrt
