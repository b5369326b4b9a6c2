// Image descriptions and records of any value through the allocator's multi-format images:
// creation (allocated or over caller planes), accesses of any mode, format and rotation, side
// planes, import and export, copies, re-initialisation, invalidation and detaching. Each call
// answers with a status, no access is left behind and every image ends with one reference.
#include <vector>

#include "core/accel/multi_image.h"
#include "tests/core/accel/accel_fixtures.h"
#include "tests/support/fuzz/fuzz_support.h"

namespace {

// Fuzz bytes are turned into at most 32 operations on a growing list of images, all made by one
// session's allocator. A step picks its target image first and then the operation, while the
// helpers draw formats, descriptions and caller planes from the same input. Caller planes go into
// one memory list that is kept until the run ends, so an image can go on wrapping them in later
// steps. After the loop each image must be down to one reference; an access that was never ended
// would show there as an extra one.
int32_t PickFormat(tsfuzz::FuzzInput& in) {
  static constexpr int32_t kFormats[] = {0,
                                         0x10000,
                                         0x10001,
                                         0x10002,
                                         0x10003,
                                         0x10004,
                                         0x20000,
                                         0x20001,
                                         0x20002,
                                         0x40000,
                                         0x80000,
                                         QVR_COLOR_FORMAT_UVMAP,
                                         QVR_COLOR_FORMAT_AUX16,
                                         QVR_COLOR_FORMAT_AUX8,
                                         0x10005};
  const uint8_t pick = in.U8();
  if (pick == 255) return static_cast<int32_t>(in.U32());
  // The divisor must match the 15 table entries. Bits 4 and 5 of the pick also move up to bits 24
  // and 25, so one byte chooses both parts: 0x21 is 33, 33 % 15 is 3, which gives 0x10002, and
  // 0x20 << 20 adds 0x2000000, for 0x2010002.
  return kFormats[pick % 15] | ((pick & 0x30) ? (pick & 0x30) << 20 : 0);
}

QVRImage::ImageInfo PickInfo(tsfuzz::FuzzInput& in) {
  QVRImage::ImageInfo info{};
  // Small sizes start at 0, so empty images are covered: widths 0 to 16 and heights 0 to 8. The
  // other branch takes any 32-bit value, negative ones included.
  info.width = in.Bool() ? static_cast<int32_t>(in.U32()) : in.U8() % 17;
  info.height = in.Bool() ? static_cast<int32_t>(in.U32()) : in.U8() % 9;
  // Sizes a fuzzer would not allocate go back to small ones.
  if (info.width > 64 || info.height > 64) {
    // The remainder keeps its sign: 200 becomes 5 and -70 becomes -5, so negative sizes stay
    // negative. When the coin says no, the huge size goes on to the allocator as it is.
    if (in.Bool()) info.width = info.width % 65, info.height = info.height % 65;
  }
  info.format = static_cast<QVRImage::PixelFormat>(PickFormat(in) & ~QVR_FORMAT_ROTATION_MASK);
  return info;
}

// Caller planes that hold the layout of `format` at the image's size, or none when it has none.
bool CallerRecord(QVRImage* image, int32_t format, std::vector<std::vector<uint8_t>>& memory,
                  QVRImage::ImageData* data) {
  QVRImage::ImageInfo info = image->QueryInfo();
  // Format 0 stands for the image's own format when the layout is worked out, but the record below
  // still carries the 0, so the image sees the unspecified form.
  info.format = static_cast<QVRImage::PixelFormat>(format ? format : info.format);
  QVRImageService::PlaneInfo layout{};
  const int32_t planes = qvrcore::QueryPlaneInfo(&info, 0, &layout);
  // On false the record is left untouched and must not be used. The 64 limit bounds what is
  // allocated per plane.
  if (planes == 0 || info.width > 64 || info.height > 64) return false;
  *data = {};
  data->format = static_cast<QVRImage::PixelFormat>(format);
  for (int32_t p = 0; p < planes; ++p) {
    // Eight spare bytes per row make the pitch differ from the row's width: 16 pixels of 4 bytes
    // give 72, not 64.
    const int32_t pitch = layout.planes[p].width * layout.planes[p].bytesPerPixel + 8;
    memory.emplace_back(static_cast<size_t>(pitch) * (layout.planes[p].height + 1), 0x5A);
    data->pitches[p] = pitch;
    // Growing the outer list moves the inner vectors but not their heap blocks, so plane addresses
    // handed out earlier stay good.
    data->planes[p] = memory.back().data();
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  tsfuzz::Environment();
  tsfuzz::FuzzInput in(bytes, size);
  acceltest::AllocatorSession session;
  std::vector<QVRImage*> images;
  std::vector<std::vector<uint8_t>> memory;  // outlives the images that wrap it
  for (int step = 0; step < 32 && !in.empty(); ++step) {
    // No byte is consumed while the list is empty, so the first byte of an input chooses the
    // operation.
    QVRImage* target = images.empty() ? nullptr : images[in.U8() % images.size()];
    switch (in.U8() % 7) {
      case 0: {
        QVRImage::ImageInfo info = PickInfo(in);
        QVRImage* image = nullptr;
        if (session.allocator().CreateImage(&info, static_cast<int32_t>(in.U8()), nullptr,
                                            &image) >= 0 &&
            image) {
          images.push_back(image);
        }
        break;
      }
      case 1: {
        if (!target) break;
        QVRImage::ImageData data{};
        // Going through int8_t makes bytes from 128 up negative modes: 0xFF becomes -1.
        const auto mode = static_cast<QVRImage::Access>(static_cast<int8_t>(in.U8()));
        const auto format = static_cast<QVRImage::PixelFormat>(PickFormat(in));
        // The byte lands in the top eight bits of the options word: 3 becomes 0x03000000.
        const int options = static_cast<int>(in.U8()) << 24;
        // Released only when it was granted; a granted access left open would fail the reference
        // check at the end.
        if (target->AcquireAccess(mode, format, options, &data) >= 0) target->ReleaseAccess(&data);
        break;
      }
      case 2: {
        if (!target) break;
        QVRImage::ImageData data{};
        if (!CallerRecord(target, PickFormat(in) & ~QVR_FORMAT_ROTATION_MASK, memory, &data)) {
          break;
        }
        // The mask lets through bits 0, 1, 2, 4 and 5, so flags range from 0 to 55 with bit 3
        // always clear.
        const int32_t flags = static_cast<int32_t>(in.U8() & 0x37);
        if (in.Bool()) {
          // Exports take any of these flags, while an import is skipped when they are exactly 32;
          // 33 still goes through.
          target->ExportData(&data, flags);
        } else if (flags != 32) {
          target->ImportData(&data, flags);
        }
        break;
      }
      case 3: {
        if (!target || images.size() < 2) break;
        // Both images come from the same list, so an image may be copied onto itself.
        target->CopyImage(images[in.U8() % images.size()]);
        break;
      }
      case 4: {
        if (!target) break;
        QVRImage::ImageInfo info = PickInfo(in);
        auto* service = static_cast<QVRImageService*>(target->QueryInstance(QVRImageService::CUID));
        QVRImage::ImageData data{};
        // The call without planes comes first because CallerRecord reads the description back from
        // the image to size its planes.
        service->ReInit(0, &info, nullptr, 0);
        // Then, now and then, over caller planes that hold the new description's layout.
        if (in.Bool() && CallerRecord(target, 0, memory, &data))
          service->ReInit(0, &info, &data, 0);
        break;
      }
      case 5: {
        if (!target) break;
        auto* service = static_cast<QVRImageService*>(target->QueryInstance(QVRImageService::CUID));
        service->InvalidateData();
        QVRImage::ImageData stray{};
        // This record was never filled by AcquireAccess, so the release has no access to match.
        target->ReleaseAccess(&stray);
        break;
      }
      default: {
        if (!target || memory.empty()) break;
        auto* service = static_cast<QVRImageService*>(target->QueryInstance(QVRImageService::CUID));
        // The address may belong to a plane that another image wraps, or that none wraps any more.
        // The block itself stays allocated either way.
        service->DetachMemory(memory[in.U8() % memory.size()].data());
        break;
      }
    }
  }
  for (QVRImage* image : images) {
    // Checked before the release, while the object is certain to exist. The trap ends the process,
    // which the fuzzer reports as a crash.
    if (static_cast<qvrcore::MultiImage*>(image)->QueryRefCount() != 1) __builtin_trap();
    image->Release();
  }
  return 0;
}
