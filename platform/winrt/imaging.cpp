/*
 * Creates bitmaps in memory, guards their pixels with reader and writer locks, and copies between
 * them lazily. A Bitmap and the Buffers locked on it share one BitmapStore, whose mutex guards the
 * lock state and the pixel pointer. Callers reach the bytes by LockBuffer, then CreateReference,
 * then GetBuffer, and the lock lasts until the Buffer is closed or its last reference goes.
 * Copying between two bitmaps made here just shares the pixel block, and the next write lock on a
 * sharer gives it a block of its own.
 */
#include "platform/winrt/imaging.h"

#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>

#include "platform/winrt/bitmap_internal.h"

namespace platform::winrt {

using Windows::Foundation::IClosable;
using Windows::Foundation::IMemoryBufferByteAccess;
using Windows::Foundation::IMemoryBufferReference;
using namespace Windows::Graphics::Imaging;

// NewSoftwareBitmap uses the 0 as its test for an unsupported format, so a format added here
// becomes creatable too. Yuy2 packs two pixels into four bytes, hence 2.
int BytesPerPixel(BitmapPixelFormat format) {
  switch (format) {
    case BitmapPixelFormat::Gray8:
    case BitmapPixelFormat::Nv12:
      return 1;
    case BitmapPixelFormat::Gray16:
    case BitmapPixelFormat::Yuy2:
      return 2;
    case BitmapPixelFormat::Bgra8:
      return 4;
    default:
      return 0;
  }
}

namespace {

// Keeps sizes within 32 bits: the largest bitmap, 16384 x 16384 at 4 bytes, has 1,073,741,824
// bytes, which fits the INT32 offsets and the UINT32 capacity.
constexpr INT32 kMaxSide = 16384;

class Buffer;

// Gives access to a Buffer's bytes while both it and the Buffer are open. Its pointer keeps the
// Buffer alive, so an unclosed Buffer stays locked as long as a reference object exists, even a
// closed one.
class MemoryReference final : public Inspectable<MemoryReference, IMemoryBufferReference,
                                                 IMemoryBufferByteAccess, IClosable> {
 public:
  static constexpr char16_t kRuntimeClassName[] = u"Windows.Foundation.IMemoryBufferReference";
  explicit MemoryReference(Buffer* buffer);
  HRESULT STDMETHODCALLTYPE get_Capacity(UINT32* value) override;
  HRESULT STDMETHODCALLTYPE GetBuffer(BYTE** value, UINT32* capacity) override;
  HRESULT STDMETHODCALLTYPE Close() override {
    closed_ = true;
    return S_OK;
  }

 private:
  platform::ComPtr<IBitmapBuffer> buffer_;
  std::atomic<bool> closed_{false};
};

// One held lock on a bitmap's store. LockBuffer has already recorded it in `writer` or `readers`
// by the time the caller sees it, and Close takes it back out.
class Buffer final : public Inspectable<Buffer, IBitmapBuffer, IClosable> {
 public:
  static constexpr char16_t kRuntimeClassName[] = u"Windows.Graphics.Imaging.BitmapBuffer";
  Buffer(std::shared_ptr<BitmapStore> store, bool write)
      : store_(std::move(store)), write_(write) {}
  ~Buffer() override { Close(); }

  HRESULT STDMETHODCALLTYPE GetPlaneCount(INT32* value) override {
    if (!value) return E_POINTER;
    if (closed_) return RO_E_CLOSED;
    *value = store_->format == BitmapPixelFormat::Nv12 ? 2 : 1;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetPlaneDescription(INT32 index,
                                                BitmapPlaneDescription* value) override {
    if (!value) return E_POINTER;
    if (closed_) return RO_E_CLOSED;
    const INT32 w = store_->width, h = store_->height;
    const INT32 bpp = BytesPerPixel(store_->format);
    // Nv12 at 640 x 480: plane 0 is {0, 640, 480, 640} and plane 1 is {307200, 320, 240, 640}, its
    // stride being 320 pairs of two bytes.
    if (index == 0) {
      *value = {0, w, h, w * bpp};
    } else if (index == 1 && store_->format == BitmapPixelFormat::Nv12) {
      *value = {w * h, w / 2, h / 2, w};
    } else {
      return E_BOUNDS;
    }
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE CreateReference(IMemoryBufferReference** value) override {
    if (!value) return E_POINTER;
    *value = nullptr;
    if (closed_) return RO_E_CLOSED;
    return ToHResult([&] { *value = new MemoryReference(this); });
  }
  HRESULT STDMETHODCALLTYPE Close() override {
    // exchange lets one call through, so an explicit Close followed by the destructor lowers the
    // count once; a second decrement would take away another reader's lock.
    if (closed_.exchange(true)) return S_OK;
    std::lock_guard<std::mutex> guard(store_->lock);
    if (write_) {
      store_->writer = false;
    } else {
      --store_->readers;
    }
    return S_OK;
  }

  // Null once closed.
  BYTE* Data(UINT32* capacity) {
    // Reads the pixel pointer without the mutex: while this lock is held, LockBuffer and
    // SharePixels refuse to replace the block.
    if (closed_) return nullptr;
    *capacity = static_cast<UINT32>(store_->bytes);
    return store_->pixels.get();
  }

 private:
  std::shared_ptr<BitmapStore> store_;
  const bool write_;
  std::atomic<bool> closed_{false};
};

MemoryReference::MemoryReference(Buffer* buffer) : buffer_(buffer) {}

HRESULT MemoryReference::get_Capacity(UINT32* value) {
  if (!value) return E_POINTER;
  // Goes through GetBuffer so that a closed reference or buffer gives the same error.
  BYTE* data = nullptr;
  return GetBuffer(&data, value);
}

HRESULT MemoryReference::GetBuffer(BYTE** value, UINT32* capacity) {
  if (!value || !capacity) return E_POINTER;
  *value = nullptr;
  *capacity = 0;
  if (closed_) return RO_E_CLOSED;
  // The constructor takes nothing but a Buffer, so the downcast holds. Null from Data means the
  // Buffer was closed, and `capacity` then stays 0.
  BYTE* data = static_cast<Buffer*>(buffer_.Get())->Data(capacity);
  if (!data) return RO_E_CLOSED;
  *value = data;
  return S_OK;
}

class Bitmap final : public Inspectable<Bitmap, ISoftwareBitmap, IClosable> {
 public:
  static constexpr char16_t kRuntimeClassName[] = u"Windows.Graphics.Imaging.SoftwareBitmap";
  explicit Bitmap(std::shared_ptr<BitmapStore> store) : store_(std::move(store)) {}

  HRESULT STDMETHODCALLTYPE get_BitmapPixelFormat(BitmapPixelFormat* value) override {
    return Read(value, store_->format);
  }
  HRESULT STDMETHODCALLTYPE get_BitmapAlphaMode(BitmapAlphaMode* value) override {
    return Read(value, store_->alpha);
  }
  HRESULT STDMETHODCALLTYPE get_PixelWidth(INT32* value) override {
    return Read(value, store_->width);
  }
  HRESULT STDMETHODCALLTYPE get_PixelHeight(INT32* value) override {
    return Read(value, store_->height);
  }
  HRESULT STDMETHODCALLTYPE LockBuffer(BitmapBufferAccessMode mode,
                                       IBitmapBuffer** value) override {
    if (!value) return E_POINTER;
    *value = nullptr;
    if (closed_) return RO_E_CLOSED;
    if (mode != BitmapBufferAccessMode::Read && mode != BitmapBufferAccessMode::ReadWrite &&
        mode != BitmapBufferAccessMode::Write)
      return E_INVALIDARG;
    const bool write = mode != BitmapBufferAccessMode::Read;
    return ToHResult([&] {
      std::lock_guard<std::mutex> guard(store_->lock);
      if (store_->writer || (write && store_->readers > 0)) return E_ACCESSDENIED;
      // A count of 1 cannot rise here, since sharing this block takes this store's mutex. If
      // bitmaps A and B share a block, the count is 2: a write lock on B copies it and moves B to
      // the copy, and A, back at 1, later writes in place.
      if (write && store_->pixels.use_count() > 1) {
        // Shared with a copy: this bitmap's writes are its own.
        std::shared_ptr<BYTE[]> own = std::make_shared_for_overwrite<BYTE[]>(store_->bytes);
        std::memcpy(own.get(), store_->pixels.get(), store_->bytes);
        store_->pixels = std::move(own);
      }
      *value = new Buffer(store_, write);
      // Recorded after `new`, so a failed allocation leaves no lock behind.
      if (write) {
        store_->writer = true;
      } else {
        ++store_->readers;
      }
      return S_OK;
    });
  }
  HRESULT STDMETHODCALLTYPE CopyTo(ISoftwareBitmap* target) override {
    if (!target) return E_POINTER;
    if (closed_) return RO_E_CLOSED;
    return CopyBitmap(this, target);
  }
  HRESULT STDMETHODCALLTYPE Close() override {
    closed_ = true;
    return S_OK;
  }

  const std::shared_ptr<BitmapStore>& store() const { return store_; }
  bool closed() const { return closed_; }

 private:
  // Works without the mutex because format, alpha and size are set before the Bitmap exists and do
  // not change afterwards.
  template <class T>
  HRESULT Read(T* out, T v) const {
    if (!out) return E_POINTER;
    if (closed_) return RO_E_CLOSED;
    *out = v;
    return S_OK;
  }

  std::shared_ptr<BitmapStore> store_;
  std::atomic<bool> closed_{false};
};

}  // namespace

// Gives `to` the pixels of `from` (bitmaps of this layer), under the locks a copy would take: a
// read lock on `from`, a write lock on `to`.
HRESULT SharePixels(Bitmap& from, Bitmap& to) {
  BitmapStore& source = *from.store();
  BitmapStore& target = *to.store();
  std::shared_ptr<BYTE[]> pixels;
  {
    // The two mutexes are taken one after the other, never together, so copies running in opposite
    // directions cannot deadlock. The local pointer keeps the block alive in between.
    std::lock_guard<std::mutex> guard(source.lock);
    if (source.writer) return E_ACCESSDENIED;
    pixels = source.pixels;
  }
  std::lock_guard<std::mutex> guard(target.lock);
  if (target.writer || target.readers > 0) return E_ACCESSDENIED;
  target.pixels = std::move(pixels);
  return S_OK;
}

HRESULT CopyBitmap(ISoftwareBitmap* from, ISoftwareBitmap* to) {
  BitmapPixelFormat f1{}, f2{};
  INT32 w1 = 0, h1 = 0, w2 = 0, h2 = 0;
  HRESULT hr;
  if (FAILED(hr = from->get_BitmapPixelFormat(&f1)) || FAILED(hr = from->get_PixelWidth(&w1)) ||
      FAILED(hr = from->get_PixelHeight(&h1)) || FAILED(hr = to->get_BitmapPixelFormat(&f2)) ||
      FAILED(hr = to->get_PixelWidth(&w2)) || FAILED(hr = to->get_PixelHeight(&h2)))
    return hr;
  if (f1 != f2 || w1 != w2 || h1 != h2) return E_INVALIDARG;
  // In the byte path below, a self-copy would ask for a write lock while holding the read lock.
  if (from == to) return S_OK;
  auto* ours = dynamic_cast<Bitmap*>(from);
  auto* theirs = dynamic_cast<Bitmap*>(to);
  if (ours && theirs) return SharePixels(*ours, *theirs);
  platform::ComPtr<IBitmapBuffer> src, dst;
  if (FAILED(hr = from->LockBuffer(BitmapBufferAccessMode::Read, &src))) return hr;
  if (FAILED(hr = to->LockBuffer(BitmapBufferAccessMode::Write, &dst))) return hr;
  platform::ComPtr<IMemoryBufferReference> r1, r2;
  platform::ComPtr<IMemoryBufferByteAccess> a1, a2;
  BYTE *p1 = nullptr, *p2 = nullptr;
  UINT32 n1 = 0, n2 = 0;
  if (FAILED(hr = src->CreateReference(&r1)) || FAILED(hr = dst->CreateReference(&r2)) ||
      FAILED(hr = r1.As(&a1)) || FAILED(hr = r2.As(&a2)) || FAILED(hr = a1->GetBuffer(&p1, &n1)) ||
      FAILED(hr = a2->GetBuffer(&p2, &n2)))
    return hr;
  // Equal format and size need not mean equal layout in another implementation, and the copy must
  // not run past the smaller buffer.
  if (n1 != n2) return E_INVALIDARG;
  std::memcpy(p2, p1, n1);
  return S_OK;
}

HRESULT CopyToNewBitmap(ISoftwareBitmap* from, ISoftwareBitmap** copy) {
  if (!copy) return E_POINTER;
  *copy = nullptr;
  if (!from) return E_INVALIDARG;
  auto* ours = dynamic_cast<Bitmap*>(from);
  // Another implementation's bitmap has no store to share, so an ordinary one is made; its pixels
  // stay uncleared because CopyBitmap writes all of them.
  if (!ours) {
    BitmapPixelFormat format{};
    BitmapAlphaMode alpha{};
    INT32 w = 0, h = 0;
    HRESULT hr;
    platform::ComPtr<ISoftwareBitmap> made;
    if (FAILED(hr = from->get_BitmapPixelFormat(&format)) ||
        FAILED(hr = from->get_BitmapAlphaMode(&alpha)) || FAILED(hr = from->get_PixelWidth(&w)) ||
        FAILED(hr = from->get_PixelHeight(&h)) ||
        FAILED(hr = NewSoftwareBitmap(format, w, h, alpha, false, &made)) ||
        FAILED(hr = CopyBitmap(from, made.Get())))
      return hr;
    *copy = made.Detach();
    return S_OK;
  }
  if (ours->closed()) return RO_E_CLOSED;
  return ToHResult([&] {
    const BitmapStore& source = *ours->store();
    auto store = std::make_shared<BitmapStore>();
    store->format = source.format;
    store->alpha = source.alpha;
    store->width = source.width;
    store->height = source.height;
    store->bytes = source.bytes;
    {
      std::lock_guard<std::mutex> guard(ours->store()->lock);
      // The writer changes the block in place, so its later writes would show in the copy.
      if (ours->store()->writer) return E_ACCESSDENIED;
      store->pixels = ours->store()->pixels;
    }
    *copy = new Bitmap(std::move(store));
    return S_OK;
  });
}

HRESULT NewSoftwareBitmap(BitmapPixelFormat format, INT32 width, INT32 height,
                          BitmapAlphaMode alpha, bool zeroed, ISoftwareBitmap** bitmap) {
  if (!bitmap) return E_POINTER;
  *bitmap = nullptr;
  const int bpp = BytesPerPixel(format);
  if (bpp == 0) return E_INVALIDARG;
  if (alpha != BitmapAlphaMode::Premultiplied && alpha != BitmapAlphaMode::Straight &&
      alpha != BitmapAlphaMode::Ignore)
    return E_INVALIDARG;
  if (width < 1 || height < 1 || width > kMaxSide || height > kMaxSide) return E_INVALIDARG;
  const bool nv12 = format == BitmapPixelFormat::Nv12;
  // Two neighbouring pixels share chroma, and Nv12 shares it between two rows as well, so an odd
  // side would leave half a sample.
  if ((nv12 || format == BitmapPixelFormat::Yuy2) && width % 2) return E_INVALIDARG;
  if (nv12 && height % 2) return E_INVALIDARG;
  return ToHResult([&] {
    auto store = std::make_shared<BitmapStore>();
    store->format = format;
    store->alpha = alpha;
    store->width = width;
    store->height = height;
    // Widening the first factor makes the whole product size_t. Nv12 adds half for chroma: 640 x
    // 480 gives 307200 + 153600 = 460800 bytes.
    size_t bytes = static_cast<size_t>(width) * height * bpp;
    if (nv12) bytes += bytes / 2;
    store->pixels =
        zeroed ? std::make_shared<BYTE[]>(bytes) : std::make_shared_for_overwrite<BYTE[]>(bytes);
    store->bytes = bytes;
    *bitmap = new Bitmap(std::move(store));
  });
}

HRESULT CreateSoftwareBitmap(BitmapPixelFormat format, INT32 width, INT32 height,
                             BitmapAlphaMode alpha, ISoftwareBitmap** bitmap) {
  return NewSoftwareBitmap(format, width, height, alpha, true, bitmap);
}

}  // namespace platform::winrt
