/*
 * Checks bitmaps and video frames through one chain of calls: lock the bitmap, make a reference
 * from the buffer, ask that for byte access, then read or write the bytes. The parameterized tests
 * compare planes and capacity with layouts worked out by hand; the others cover refused arguments,
 * lock conflicts, closing, and copies that must stay independent. A lock lasts while its buffer is
 * open, so buffers are dropped or closed before a conflicting lock is expected to succeed.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/winrt/media.h"

namespace {

using namespace Windows::Graphics::Imaging;
using platform::ComPtr;
using platform::winrt::CreateSoftwareBitmap;
using Windows::Foundation::IClosable;
using Windows::Foundation::IMemoryBufferByteAccess;
using Windows::Foundation::IMemoryBufferReference;

struct Layout {
  BitmapPixelFormat format;
  INT32 width, height;
  INT32 planes;
  // Each plane is start offset, width, height and stride in bytes. plane1 stays empty for
  // one-plane formats and is then not compared.
  BitmapPlaneDescription plane0, plane1;
  UINT32 capacity;
};

class BitmapLayoutTest : public testing::TestWithParam<Layout> {};

// A bitmap locked for writing, with its bytes.
struct Locked {
  // The buffer is kept beside the pointer because data is usable only while the lock is held.
  ComPtr<IBitmapBuffer> buffer;
  ComPtr<IMemoryBufferReference> ref;
  BYTE* data = nullptr;
  UINT32 capacity = 0;
};

// Locks `bitmap` for writing and checks its planes and capacity against `l`.
void LockAndCheckLayout(ISoftwareBitmap* bitmap, const Layout& l, Locked& out) {
  // A failed ASSERT returns from this helper alone, so callers wrap it in ASSERT_NO_FATAL_FAILURE;
  // otherwise they could go on with a null data pointer.
  ASSERT_EQ(bitmap->LockBuffer(BitmapBufferAccessMode::Write, &out.buffer), S_OK);
  INT32 planes = 0;
  ASSERT_EQ(out.buffer->GetPlaneCount(&planes), S_OK);
  EXPECT_EQ(planes, l.planes);
  BitmapPlaneDescription d{};
  ASSERT_EQ(out.buffer->GetPlaneDescription(0, &d), S_OK);
  EXPECT_EQ(std::memcmp(&d, &l.plane0, sizeof d), 0);
  if (l.planes == 2) {
    ASSERT_EQ(out.buffer->GetPlaneDescription(1, &d), S_OK);
    EXPECT_EQ(std::memcmp(&d, &l.plane1, sizeof d), 0);
  }
  // Planes count from 0, so the count itself is the first index out of range: 1 for Gray8, 2 for
  // Nv12.
  EXPECT_EQ(out.buffer->GetPlaneDescription(l.planes, &d), E_BOUNDS);
  EXPECT_EQ(out.buffer->GetPlaneDescription(-1, &d), E_BOUNDS);
  ASSERT_EQ(out.buffer->CreateReference(&out.ref), S_OK);
  ComPtr<IMemoryBufferByteAccess> bytes;
  ASSERT_EQ(out.ref.As(&bytes), S_OK);
  ASSERT_EQ(bytes->GetBuffer(&out.data, &out.capacity), S_OK);
  EXPECT_EQ(out.capacity, l.capacity);
}

TEST_P(BitmapLayoutTest, PlanesAndCapacity) {
  const Layout& l = GetParam();
  ComPtr<ISoftwareBitmap> bitmap;
  ASSERT_EQ(CreateSoftwareBitmap(l.format, l.width, l.height, BitmapAlphaMode::Ignore, &bitmap),
            S_OK);
  Locked locked;
  ASSERT_NO_FATAL_FAILURE(LockAndCheckLayout(bitmap.Get(), l, locked));
  for (UINT32 i = 0; i < locked.capacity; ++i) ASSERT_EQ(locked.data[i], 0) << i;  // zeroed
  locked.data[locked.capacity - 1] = 0xAB;  // the whole capacity is writable
}

// A frame for overwriting has the layout of a cleared one, every byte of it writable.
TEST_P(BitmapLayoutTest, FrameForOverwriteHasTheSameLayout) {
  const Layout& l = GetParam();
  ComPtr<Windows::Media::IVideoFrame> frame;
  ASSERT_EQ(platform::winrt::CreateVideoFrameForOverwrite(l.format, l.width, l.height,
                                                          BitmapAlphaMode::Ignore, &frame),
            S_OK);
  ComPtr<ISoftwareBitmap> bitmap;
  ASSERT_EQ(frame->get_SoftwareBitmap(&bitmap), S_OK);
  BitmapPixelFormat format{};
  INT32 w = 0, h = 0;
  ASSERT_EQ(bitmap->get_BitmapPixelFormat(&format), S_OK);
  ASSERT_EQ(bitmap->get_PixelWidth(&w), S_OK);
  ASSERT_EQ(bitmap->get_PixelHeight(&h), S_OK);
  EXPECT_EQ(format, l.format);
  EXPECT_EQ(w, l.width);
  EXPECT_EQ(h, l.height);
  Locked locked;
  ASSERT_NO_FATAL_FAILURE(LockAndCheckLayout(bitmap.Get(), l, locked));
  // The bytes are written before they are read back, since this test does not require a frame for
  // overwriting to start at zero.
  std::memset(locked.data, 0x5A, locked.capacity);
  for (UINT32 i = 0; i < locked.capacity; ++i) ASSERT_EQ(locked.data[i], 0x5A) << i;
}

// Rows are packed with no padding: Gray16 at 3 wide has a stride of 3 * 2 = 6, and two rows make
// 12. Nv12 at 4 by 2 has 4 * 2 = 8 bytes in its first plane, so the second starts at 8; its single
// row of 2 two-byte pairs adds 4, for 12 in all.
INSTANTIATE_TEST_SUITE_P(
    Formats, BitmapLayoutTest,
    testing::Values(Layout{BitmapPixelFormat::Gray8, 640, 480, 1, {0, 640, 480, 640}, {}, 307200},
                    Layout{BitmapPixelFormat::Gray16, 3, 2, 1, {0, 3, 2, 6}, {}, 12},
                    Layout{BitmapPixelFormat::Bgra8, 5, 1, 1, {0, 5, 1, 20}, {}, 20},
                    Layout{BitmapPixelFormat::Yuy2, 4, 3, 1, {0, 4, 3, 8}, {}, 24},
                    Layout{BitmapPixelFormat::Nv12, 4, 2, 2, {0, 4, 2, 4}, {8, 2, 1, 4}, 12}));

TEST(BitmapTest, CreateRefusesWhatNoBitmapCanBe) {
  // Format and alpha are plain integers, so a row can hold values that are then cast to the enums
  // unchecked, such as an alpha of 3.
  struct Case {
    const char* name;
    INT32 format, width, height, alpha;
  } cases[] = {
      {"unknown format", 0, 4, 4, 2},      {"Rgba8 not offered", 30, 4, 4, 2},
      {"zero width", 62, 0, 4, 2},         {"negative height", 62, 4, -1, 2},
      {"too wide", 62, 16385, 1, 2},       {"odd Yuy2 width", 107, 3, 2, 2},
      {"odd Nv12 width", 103, 3, 2, 2},    {"odd Nv12 height", 103, 4, 3, 2},
      {"alpha out of range", 62, 4, 4, 3},
  };
  for (const auto& c : cases) {
    // Address 1 is only a marker to show that failure writes null. The pointers are raw because a
    // smart pointer holding it would try to release it.
    ISoftwareBitmap* bitmap = reinterpret_cast<ISoftwareBitmap*>(1);
    EXPECT_EQ(CreateSoftwareBitmap(static_cast<BitmapPixelFormat>(c.format), c.width, c.height,
                                   static_cast<BitmapAlphaMode>(c.alpha), &bitmap),
              E_INVALIDARG)
        << c.name;
    EXPECT_EQ(bitmap, nullptr) << c.name;
    Windows::Media::IVideoFrame* frame = reinterpret_cast<Windows::Media::IVideoFrame*>(1);
    EXPECT_EQ(platform::winrt::CreateVideoFrameForOverwrite(
                  static_cast<BitmapPixelFormat>(c.format), c.width, c.height,
                  static_cast<BitmapAlphaMode>(c.alpha), &frame),
              E_INVALIDARG)
        << c.name;
    EXPECT_EQ(frame, nullptr) << c.name;
  }
  EXPECT_EQ(CreateSoftwareBitmap(BitmapPixelFormat::Gray8, 1, 1, BitmapAlphaMode::Ignore, nullptr),
            E_POINTER);
}

TEST(BitmapTest, OneWriterAtATimeAndClosedMeansClosed) {
  ComPtr<ISoftwareBitmap> bitmap;
  ASSERT_EQ(CreateSoftwareBitmap(BitmapPixelFormat::Gray8, 2, 2, BitmapAlphaMode::Ignore, &bitmap),
            S_OK);
  ComPtr<IBitmapBuffer> reader1, reader2, writer, other;
  ASSERT_EQ(bitmap->LockBuffer(BitmapBufferAccessMode::Read, &reader1), S_OK);
  ASSERT_EQ(bitmap->LockBuffer(BitmapBufferAccessMode::Read, &reader2), S_OK);
  EXPECT_EQ(bitmap->LockBuffer(BitmapBufferAccessMode::Write, &writer), E_ACCESSDENIED);
  // The read locks end in two ways: reader1 by its last reference going, reader2 by Close while
  // the pointer lives on. The count goes 2, 1, 0; if the second Close lowered it again, later
  // locks would be judged on a wrong count.
  reader1.Reset();
  ComPtr<IClosable> closable;
  ASSERT_EQ(reader2.As(&closable), S_OK);
  ASSERT_EQ(closable->Close(), S_OK);
  ASSERT_EQ(closable->Close(), S_OK);  // once only: the count of readers stays right
  ASSERT_EQ(bitmap->LockBuffer(BitmapBufferAccessMode::ReadWrite, &writer), S_OK);
  EXPECT_EQ(bitmap->LockBuffer(BitmapBufferAccessMode::Read, &other), E_ACCESSDENIED);
  // The writer still holds the bitmap here, so the bad mode is reported ahead of the access
  // conflict.
  EXPECT_EQ(bitmap->LockBuffer(static_cast<BitmapBufferAccessMode>(3), &other), E_INVALIDARG);

  // A reference made before its buffer closed gives no memory after.
  ComPtr<IMemoryBufferReference> ref;
  ASSERT_EQ(writer->CreateReference(&ref), S_OK);
  ASSERT_EQ(writer.As(&closable), S_OK);
  ASSERT_EQ(closable->Close(), S_OK);
  ComPtr<IMemoryBufferByteAccess> bytes;
  ASSERT_EQ(ref.As(&bytes), S_OK);
  // Preset so that the checks below show both outputs cleared on failure.
  BYTE* data = reinterpret_cast<BYTE*>(1);
  UINT32 capacity = 1;
  EXPECT_EQ(bytes->GetBuffer(&data, &capacity), RO_E_CLOSED);
  EXPECT_EQ(data, nullptr);
  EXPECT_EQ(capacity, 0u);
  INT32 planes = 0;
  BitmapPlaneDescription d{};
  EXPECT_EQ(writer->GetPlaneCount(&planes), RO_E_CLOSED);
  EXPECT_EQ(writer->GetPlaneDescription(0, &d), RO_E_CLOSED);
  EXPECT_EQ(writer->CreateReference(&ref), RO_E_CLOSED);

  ASSERT_EQ(bitmap.As(&closable), S_OK);
  ASSERT_EQ(closable->Close(), S_OK);
  INT32 w = 0;
  EXPECT_EQ(bitmap->get_PixelWidth(&w), RO_E_CLOSED);
  EXPECT_EQ(bitmap->LockBuffer(BitmapBufferAccessMode::Read, &other), RO_E_CLOSED);
}

TEST(VideoFrameTest, TimesStartUnsetAndCloseReachesTheBitmap) {
  using Windows::Foundation::TimeSpan;
  using Windows::Media::IMediaFrame;
  using Windows::Media::IVideoFrame;
  ComPtr<IVideoFrame> frame;
  EXPECT_EQ(platform::winrt::CreateVideoFrame(BitmapPixelFormat::Gray8, 0, 1,
                                              BitmapAlphaMode::Ignore, &frame),
            E_INVALIDARG);
  ASSERT_EQ(platform::winrt::CreateVideoFrame(BitmapPixelFormat::Gray8, 640, 480,
                                              BitmapAlphaMode::Ignore, &frame),
            S_OK);
  ComPtr<IMediaFrame> media;
  ASSERT_EQ(frame.As(&media), S_OK);
  boolean set = 1;
  TimeSpan t{5};
  ASSERT_EQ(media->get_RelativeTime(&set, &t), S_OK);
  EXPECT_FALSE(set);
  // TimeSpan counts units of 100 ns, so 166667 is about 16.67 ms, one frame at 60 per second.
  ASSERT_EQ(media->put_Duration(TimeSpan{166667}), S_OK);
  ASSERT_EQ(media->get_Duration(&set, &t), S_OK);
  EXPECT_TRUE(set);
  EXPECT_EQ(t.Duration, 166667);
  ComPtr<ISoftwareBitmap> bitmap, again;
  ASSERT_EQ(frame->get_SoftwareBitmap(&bitmap), S_OK);
  ASSERT_EQ(frame->get_SoftwareBitmap(&again), S_OK);
  EXPECT_EQ(bitmap.Get(), again.Get());
  ComPtr<IClosable> closable;
  ASSERT_EQ(frame.As(&closable), S_OK);
  ASSERT_EQ(closable->Close(), S_OK);
  // bitmap was fetched before the frame closed and is the frame's own object, not a copy, so
  // closing the frame closes it too.
  EXPECT_EQ(frame->get_SoftwareBitmap(&again), RO_E_CLOSED);
  EXPECT_EQ(media->put_RelativeTime(TimeSpan{1}), RO_E_CLOSED);
  INT32 w = 0;
  EXPECT_EQ(bitmap->get_PixelWidth(&w), RO_E_CLOSED);
}

}  // namespace

namespace {

// Runs `body` on the bytes of `bitmap` locked in `mode`; false when it cannot be locked.
template <class Body>
bool WithBytes(ISoftwareBitmap* bitmap, BitmapBufferAccessMode mode, Body body) {
  // These locals hold the lock until the function returns, so body must not keep the data pointer.
  ComPtr<IBitmapBuffer> buffer;
  ComPtr<IMemoryBufferReference> ref;
  ComPtr<IMemoryBufferByteAccess> bytes;
  BYTE* data = nullptr;
  UINT32 n = 0;
  // Each call needs the object the one before it produced; || stops at the first failure.
  if (bitmap->LockBuffer(mode, &buffer) != S_OK || buffer->CreateReference(&ref) != S_OK ||
      ref.As(&bytes) != S_OK || bytes->GetBuffer(&data, &n) != S_OK) {
    return false;
  }
  body(data, n);
  return true;
}

std::string Pixels(ISoftwareBitmap* bitmap) {
  std::string text;
  // The result is ignored: a bitmap that cannot be locked gives an empty string, which fails the
  // callers' comparisons.
  WithBytes(bitmap, BitmapBufferAccessMode::Read,
            [&](BYTE* data, UINT32 n) { text.assign(reinterpret_cast<char*>(data), n); });
  return text;
}

void Fill(ISoftwareBitmap* bitmap, char c) {
  ASSERT_TRUE(WithBytes(bitmap, BitmapBufferAccessMode::Write,
                        [&](BYTE* data, UINT32 n) { std::memset(data, c, n); }));
}

}  // namespace

TEST(BitmapTest, ACopyKeepsItsPixelsWhicheverSideIsWrittenAfter) {
  ComPtr<ISoftwareBitmap> a, b, c;
  for (ComPtr<ISoftwareBitmap>* bitmap : {&a, &b, &c}) {
    // &*bitmap reaches the ComPtr first, so & yields the address the new interface is stored at;
    // bitmap alone would be a pointer to the ComPtr.
    ASSERT_EQ(
        CreateSoftwareBitmap(BitmapPixelFormat::Gray8, 4, 2, BitmapAlphaMode::Ignore, &*bitmap),
        S_OK);
  }
  // Each bitmap is 4 * 2 = 8 bytes, hence strings of eight letters. c is a copy of a copy, so a
  // change to a must reach neither b nor c.
  Fill(a.Get(), 'a');
  ASSERT_EQ(a->CopyTo(b.Get()), S_OK);
  ASSERT_EQ(b->CopyTo(c.Get()), S_OK);
  EXPECT_EQ(Pixels(b.Get()), "aaaaaaaa");
  Fill(a.Get(), 'x');  // the source changes: its copies do not
  EXPECT_EQ(Pixels(a.Get()), "xxxxxxxx");
  EXPECT_EQ(Pixels(b.Get()), "aaaaaaaa");
  EXPECT_EQ(Pixels(c.Get()), "aaaaaaaa");
  Fill(c.Get(), 'y');  // nor does a copy change the others
  EXPECT_EQ(Pixels(b.Get()), "aaaaaaaa");
  EXPECT_EQ(Pixels(c.Get()), "yyyyyyyy");

  // A copy takes the locks a copy of the bytes would.
  ComPtr<IBitmapBuffer> writing, reading;
  // First the source is held by a writer, then the target by a reader; the copy is refused both
  // times. By now a holds x, so a copy that went through anyway would show in b.
  ASSERT_EQ(a->LockBuffer(BitmapBufferAccessMode::Write, &writing), S_OK);
  EXPECT_EQ(a->CopyTo(b.Get()), E_ACCESSDENIED);
  writing.Reset();
  ASSERT_EQ(b->LockBuffer(BitmapBufferAccessMode::Read, &reading), S_OK);
  EXPECT_EQ(a->CopyTo(b.Get()), E_ACCESSDENIED);
  reading.Reset();
  EXPECT_EQ(Pixels(b.Get()), "aaaaaaaa");
}
