// Image descriptions and caller records of any value through the plane layout, allocation,
// export, import, conversion and detaching: whatever they are, the image answers with a status,
// writes only inside the planes the records describe (each caller plane is exactly pitch x rows
// bytes, so a write past it is caught) and keeps every access it takes paired with a release.
#include <climits>
#include <cstdlib>
#include <memory>
#include <vector>

#include "core/image/image_planes.h"
#include "core/image/plane_memory.h"
#include "tests/core/image/image_fixtures.h"
#include "tests/support/fuzz/fuzz_support.h"

namespace {

// 4 MiB. The same limit bounds the image's own planes, through CappedAllocate, and the caller
// planes built in MakeRecord, so a huge random size ends in a refusal and not in exhausted memory.
constexpr int64_t kMaxBytes = int64_t{1} << 22;

// Turns sizes outside 1 to kMaxBytes and posix_memalign failures alike into null, which lets a
// large but valid layout reach the image's allocation failure path.
void* CappedAllocate(int64_t size, int64_t alignment) {
  if (size < 1 || size > kMaxBytes) return nullptr;
  void* memory = nullptr;
  return posix_memalign(&memory, static_cast<size_t>(alignment), static_cast<size_t>(size)) == 0
             ? memory
             : nullptr;
}
void CappedFree(void* memory) { std::free(memory); }
constexpr qvrcore::PlaneAllocator kCapped{CappedAllocate, CappedFree};

// Format() indexes this table with a literal 13, so a format added here needs that number raised
// too.
constexpr int32_t kFormats[] = {QVRImage::PIXEL_FORMAT_YUY2,
                                QVRImage::PIXEL_FORMAT_NV12,
                                QVRImage::PIXEL_FORMAT_RGB32,
                                QVRImage::PIXEL_FORMAT_RGB24,
                                QVRImage::PIXEL_FORMAT_Y8,
                                QVRImage::PIXEL_FORMAT_DEPTH,
                                QVRImage::PIXEL_FORMAT_DEPTH_RAW,
                                QVRImage::PIXEL_FORMAT_DEPTH_F32,
                                QVRImage::PIXEL_FORMAT_Y16,
                                QVRImage::PIXEL_FORMAT_Y8_IR_RELATIVE,
                                QVR_COLOR_FORMAT_UVMAP,
                                QVR_COLOR_FORMAT_AUX16,
                                QVR_COLOR_FORMAT_AUX8};

// One draw in eight is any 32-bit value. The rest take a listed format and OR 0 to 3 into the bits
// from 24 up, where the rotation sits.
int32_t Format(tsfuzz::FuzzInput& in) {
  if (in.U8() % 8 == 0) return static_cast<int32_t>(in.U32());
  return kFormats[in.U8() % 13] | (in.U8() % 4) << 24;
}

// A quarter of the draws are any value, a quarter run from 0 down to -255, and half stay within 0
// to 47 so that many images are small enough to allocate.
int32_t Side(tsfuzz::FuzzInput& in) {
  switch (in.U8() % 4) {
    case 0:
      return static_cast<int32_t>(in.U32());
    case 1:
      return -static_cast<int32_t>(in.U8());
    default:
      return in.U8() % 48;
  }
}

// Draws around the exact row size: equal, padded by up to 79 bytes, 1 to 4 bytes short, bottom-up,
// zero, or any value at all.
int32_t Pitch(tsfuzz::FuzzInput& in, int64_t rowBytes) {
  const int32_t row = static_cast<int32_t>(rowBytes);
  switch (in.U8() % 6) {
    case 0:
      return row;
    case 1:
      return row + in.U8() % 80;
    case 2:
      return row - 1 - in.U8() % 4;  // cannot hold the row
    case 3:
      return -row;
    case 4:
      return 0;
    default:
      return static_cast<int32_t>(in.U32());
  }
}

// A caller's record in `format` for a width x height image, each plane in memory of its own of
// exactly |pitch| x rows bytes.
struct CallerRecord {
  // The plane pointers in here point into the buffers of `memory`, so the record has to outlive
  // the call that uses it.
  QVRImage::ImageData data{};
  std::vector<std::unique_ptr<std::vector<uint8_t>>> memory;
};

// Returns false when a plane would exceed kMaxBytes, and the caller then skips the step. Missing
// planes still count as success, since the image has to cope with them.
bool MakeRecord(tsfuzz::FuzzInput& in, int32_t width, int32_t height, int32_t format,
                CallerRecord& out) {
  out.data.format = static_cast<QVRImage::PixelFormat>(format);
  QVRImage::ImageInfo info{width, height, out.data.format, 0};
  QVRImageService::PlaneInfo layout{};
  const int32_t planes = qvrcore::QueryPlaneInfo(&info, 0, &layout);
  // A format without a layout still gets one plane, with 16 standing in for the row size and one
  // row, so unknown formats also arrive with real memory behind them.
  for (int32_t i = 0; i < (planes ? planes : 1); ++i) {
    const auto& p = layout.planes[i];
    const int64_t rowBytes = int64_t{p.width} * p.bytesPerPixel;
    const int32_t pitch = Pitch(in, rowBytes ? rowBytes : 16);
    // Widened before the negation, because -INT_MIN does not fit in 32 bits.
    const int64_t magnitude = pitch < 0 ? -int64_t{pitch} : pitch;
    const int64_t rows = p.height > 0 ? p.height : 1;
    if (magnitude * rows > kMaxBytes) return false;
    if (in.U8() % 16 == 0) continue;  // a missing plane
    auto bytes = std::make_unique<std::vector<uint8_t>>(static_cast<size_t>(magnitude * rows) + 0,
                                                        uint8_t{0x5A});
    // A zero pitch leaves the vector empty, and the plane is then passed as null.
    uint8_t* base = bytes->empty() ? nullptr : bytes->data();
    // A negative pitch starts at the last row in memory: with pitch -8 and 3 rows the base is byte
    // 16, and the rows lie at 16, 8 and 0.
    out.data.planes[i] = base && pitch < 0 ? base + (rows - 1) * magnitude : base;
    out.data.pitches[i] = pitch;
    out.memory.push_back(std::move(bytes));
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  tsfuzz::Environment();
  // The static initialiser runs once per process, so the capped allocator is in place before the
  // first image and stays for all later inputs.
  static const qvrcore::PlaneAllocator* previous = qvrcore::SetPlaneAllocator(&kCapped);
  (void)previous;
  tsfuzz::FuzzInput in(data, size);
  QVRImage::ImageInfo info{Side(in), Side(in), static_cast<QVRImage::PixelFormat>(Format(in)), 0};

  QVRImageService::PlaneInfo layout{};
  const int32_t planes = qvrcore::QueryPlaneInfo(&info, static_cast<int32_t>(in.U32()), &layout);
  // Two planes at most, and a layout is given only for sides within 1 to 32767. Entries past the
  // count must read as zero.
  TS_FUZZ_CHECK(planes >= 0 && planes <= 2);
  TS_FUZZ_CHECK(planes == 0 || (info.width >= 1 && info.height >= 1 && info.width <= 32767 &&
                                info.height <= 32767));
  for (int32_t i = 0; i < 4; ++i) {
    const auto& p = layout.planes[i];
    if (i >= planes) {
      TS_FUZZ_CHECK(p.width == 0 && p.height == 0 && p.bytesPerPixel == 0);
    } else {
      TS_FUZZ_CHECK(p.width >= 0 && p.height >= 0 && p.bytesPerPixel >= 1);
    }
  }

  imagetest::TestImage image(info);
  if (image.status != QVR_STATUS_NO_ERROR) {
    TS_FUZZ_CHECK(image.status == QVR_STATUS_PARAM_UNSUPPORTED ||
                  image.status == QVR_STATUS_ALLOC_FAILED);
    // If the layout query found planes, lack of memory is the one accepted reason for failure.
    TS_FUZZ_CHECK(!planes || image.status == QVR_STATUS_ALLOC_FAILED);
    return 0;
  }
  image.SetStreamType(1 << (in.U8() % 5));
  if (in.Bool()) image.metadata.Put(QVR_METADATA_DEPTH_SHIFT, static_cast<int32_t>(in.U32()));
  if (in.Bool()) image.metadata.Put(QVR_METADATA_DEPTH_SCALE, static_cast<float>(in.U16()) / 256);

  // At most 16 steps on the same image, so a detach or import can affect what later steps see.
  // Operations 0 to 3 are export, import, detach and convert.
  for (int step = 0; step < 16 && !in.empty(); ++step) {
    const uint8_t op = in.U8() % 4;
    if (op < 2) {
      CallerRecord record;
      const int32_t format = in.Bool() ? info.format : Format(in);
      if (!MakeRecord(in, info.width, info.height, format, record)) continue;
      int32_t flags = in.U8() % 40;
      QVRImage::ImageData* pass = in.U8() % 32 == 0 ? nullptr : &record.data;
      const qvrStatus status =
          op == 0 ? image.ExportData(pass, flags) : image.ImportData(pass, flags);
      TS_FUZZ_CHECK(status <= 0);
    } else if (op == 2) {
      QVRImage::ImageData before{};
      image.AcquireNativeAccess(QVRImage::ACCESS_READ, 0, &before);
      // Either one of the image's plane pointers, possibly null, or an arbitrary address that
      // DetachMemory may compare but must not follow.
      void* plane = in.Bool() ? before.planes[in.U8() % 4] : reinterpret_cast<void*>(in.U32());
      const qvrStatus status = image.DetachMemory(plane);
      QVRImage::ImageData after{};
      image.AcquireNativeAccess(QVRImage::ACCESS_READ, 0, &after);
      bool isPlane = false;
      for (uint8_t* p : before.planes) isPlane = isPlane || (plane && p == plane);
      if (!isPlane) TS_FUZZ_CHECK(status == QVR_STATUS_ITEM_UNAVAILABLE);
      // A refused detach must leave the planes and pitches as they were, hence the byte comparison
      // of the records taken before and after.
      if (status != QVR_STATUS_NO_ERROR)
        TS_FUZZ_CHECK(std::memcmp(&before, &after, sizeof before) == 0);
    } else {
      QVRImage::ImageInfo other{info.width, info.height,
                                static_cast<QVRImage::PixelFormat>(Format(in)), 0};
      imagetest::TestImage target(other);
      if (target.status != QVR_STATUS_NO_ERROR) continue;
      QVRImage::ImageInfo si = image.QueryInfo();
      QVRImage::PixelFormat interm = QVRImage::PIXEL_FORMAT_ANY;
      // The status is left open here because many pairs have no conversion. What counts is that
      // memory stays intact and the accesses balance.
      image.CopySystemBuffer(&si, &image.Data(), &other, &target.Data(), &interm);
    }
    TS_FUZZ_CHECK(image.acquired == image.released);
  }
  return 0;
}
