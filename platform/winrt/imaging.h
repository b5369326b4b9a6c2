// Bitmaps of Windows.Graphics.Imaging: SoftwareBitmap, its locked BitmapBuffer, and the byte access
// to the buffer's memory. Pixel formats: Gray16 (57), Gray8 (62), Bgra8 (87), Yuy2 (107), each one
// plane, and Nv12 (103), two planes (luma, then interleaved chroma at half height). Planes are
// packed: the stride is width x bytes per pixel, the chroma plane follows the luma plane.
#pragma once

#include "platform/winrt/inspectable.h"

namespace Windows::Graphics::Imaging {

enum class BitmapPixelFormat : INT32 {
  Unknown = 0,
  Gray16 = 57,
  Gray8 = 62,
  Bgra8 = 87,
  Nv12 = 103,
  Yuy2 = 107,
};
enum class BitmapAlphaMode : INT32 { Premultiplied = 0, Straight = 1, Ignore = 2 };
enum class BitmapBufferAccessMode : INT32 { Read = 0, ReadWrite = 1, Write = 2 };

struct BitmapPlaneDescription {
  INT32 StartIndex;  // byte offset of the plane in the buffer
  INT32 Width;       // in elements (chroma pairs for Nv12's second plane)
  INT32 Height;
  INT32 Stride;  // bytes from one row to the next
};

}  // namespace Windows::Graphics::Imaging

namespace Windows::Foundation {

// What a locked buffer gives: a reference to its memory, valid until closed.
struct IMemoryBufferReference : IInspectable {
  virtual HRESULT STDMETHODCALLTYPE get_Capacity(UINT32* value) = 0;

 protected:
  ~IMemoryBufferReference() = default;
};

// The memory behind a buffer reference (a plain COM interface). Fails with RO_E_CLOSED once the
// reference or its buffer is closed.
struct IMemoryBufferByteAccess : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE GetBuffer(BYTE** value, UINT32* capacity) = 0;

 protected:
  ~IMemoryBufferByteAccess() = default;
};

}  // namespace Windows::Foundation
TS_DECLARE_IID(Windows::Foundation::IMemoryBufferReference, "30E46BC9-5BDC-4C5E-ABBF-EA36D4EB3F5C");
TS_DECLARE_IID(Windows::Foundation::IMemoryBufferByteAccess,
               "4ACCE8C4-3A72-4B17-8CFB-771DA0D12AFB");

namespace Windows::Graphics::Imaging {

// A locked bitmap; Close (IClosable) ends the lock. Every call after Close gives RO_E_CLOSED.
struct IBitmapBuffer : IInspectable {
  virtual HRESULT STDMETHODCALLTYPE GetPlaneCount(INT32* value) = 0;
  // E_BOUNDS for an index past the planes.
  virtual HRESULT STDMETHODCALLTYPE GetPlaneDescription(INT32 index,
                                                        BitmapPlaneDescription* value) = 0;
  // The reference QueryInterfaces to IMemoryBufferByteAccess (and IClosable).
  virtual HRESULT STDMETHODCALLTYPE
  CreateReference(Windows::Foundation::IMemoryBufferReference** value) = 0;

 protected:
  ~IBitmapBuffer() = default;
};

// Close releases the pixels; every call after it gives RO_E_CLOSED.
struct ISoftwareBitmap : IInspectable {
  virtual HRESULT STDMETHODCALLTYPE get_BitmapPixelFormat(BitmapPixelFormat* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_BitmapAlphaMode(BitmapAlphaMode* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_PixelWidth(INT32* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_PixelHeight(INT32* value) = 0;
  // One lock at a time for writing: E_ACCESSDENIED while another buffer of the bitmap is open
  // for writing, or when asking for writing while one is open for reading. E_INVALIDARG for an
  // unknown mode.
  virtual HRESULT STDMETHODCALLTYPE LockBuffer(BitmapBufferAccessMode mode,
                                               IBitmapBuffer** value) = 0;
  // Copies the pixels into `target`, which must have the same format and size (E_INVALIDARG).
  virtual HRESULT STDMETHODCALLTYPE CopyTo(ISoftwareBitmap* target) = 0;

 protected:
  ~ISoftwareBitmap() = default;
};

}  // namespace Windows::Graphics::Imaging
TS_DECLARE_IID(Windows::Graphics::Imaging::IBitmapBuffer, "41F4CE18-E6B2-46A5-93B9-091C7ABF75D3");
TS_DECLARE_IID(Windows::Graphics::Imaging::ISoftwareBitmap, "CF74FEED-DF04-4A64-A076-48E15B594D0B");

namespace platform::winrt {

// A zeroed bitmap. E_INVALIDARG for a format not listed above, an alpha mode out of range, a
// width or height under 1 or past 16384, or an odd width (Yuy2, Nv12) or height (Nv12).
HRESULT CreateSoftwareBitmap(Windows::Graphics::Imaging::BitmapPixelFormat format, INT32 width,
                             INT32 height, Windows::Graphics::Imaging::BitmapAlphaMode alpha,
                             Windows::Graphics::Imaging::ISoftwareBitmap** bitmap);

// Bytes per pixel of a one-plane format (1 for Nv12's luma); 0 for formats not listed above.
int BytesPerPixel(Windows::Graphics::Imaging::BitmapPixelFormat format);

}  // namespace platform::winrt
