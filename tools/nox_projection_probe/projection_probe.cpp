/*
 * Gives a projection an in-memory session to create images from, and turns one depth frame and one
 * colour frame into two aligned PNG pictures. The caller's frames are copied row by row into
 * tightly packed images, the projection reads those and returns new ones, and the results are read
 * back through AcquireAccess and written as 8-bit pixels. An image builds its converted form on
 * the first read that asks for it and keeps it, so its plane has to be filled before that read.
 * Images live on the heap until Release, while the session lasts for the whole process.
 */
#include "tools/nox_projection_probe/projection_probe.h"

#include <png.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

namespace zanto {
namespace {

// Zero doubles as the mark of an unsupported format: CreateImage and MakeProbeImage test for it
// before they construct an image, because the MemoryImage constructor itself does not check.
int BytesPerPixel(int32_t format) {
  switch (format) {
    case QVRImage::PIXEL_FORMAT_RGB32:
      return 4;
    case QVRImage::PIXEL_FORMAT_RGB24:
      return 3;
    case QVRImage::PIXEL_FORMAT_Y8:
      return 1;
    case QVRImage::PIXEL_FORMAT_YUY2:
    case QVRImage::PIXEL_FORMAT_DEPTH:
    case QVRImage::PIXEL_FORMAT_DEPTH_RAW:
      return 2;
    default:
      return 0;
  }
}

// Clamping has to come before the cast, since converting a double outside the range of uint8_t is
// undefined. The cast drops the fraction, so 254.9 becomes 254.
uint8_t Clamp(double v) { return static_cast<uint8_t>(std::clamp(v, 0.0, 255.0)); }

// An image with one plane and no row padding. There is no reference count: the first Release
// deletes the object, so it must be created with new and released by exactly one owner.
class MemoryImage : public QVRImage {
 public:
  // The width is widened to size_t first so that the whole product is computed in that type. A
  // 640x480 YUY2 image gets 640 * 480 * 2 = 614400 zero bytes.
  MemoryImage(int32_t width, int32_t height, PixelFormat format)
      : info_{width, height, format, 0},
        plane_(static_cast<size_t>(width) * height * BytesPerPixel(format), 0) {}
  virtual ~MemoryImage() = default;
  QVRBase* QueryInstance(int) override { return nullptr; }
  void Release() override { delete this; }
  ImageInfo QueryInfo() override { return info_; }
  // The projection reads and writes planes only; the rest of the image is not needed here.
  int64_t QueryTimeStamp() override { return 0; }
  int32_t QueryStreamType() override { return 0; }
  int32_t QueryOptions() override { return 0; }
  void SetTimeStamp(int64_t) override {}
  void SetStreamType(int32_t) override {}
  void SetOptions(int32_t) override {}
  qvrStatus CopyImage(QVRImage*) override { return -1; }
  qvrStatus ExportData(ImageData*, int32_t) override { return -1; }
  qvrStatus ImportData(ImageData*, int32_t) override { return -1; }
  // Hands out pointers straight into the image's own vectors, without a lock or a copy, so they
  // stay usable only while the image lives. Conversions are offered for reading only; asking to
  // write in a format other than the stored one ends in -2. The data is cleared first, so a
  // refused request leaves null planes.
  qvrStatus AcquireAccess(Access access, PixelFormat format, int, ImageData* data) override {
    *data = {};
    const size_t pixels = static_cast<size_t>(info_.width) * info_.height;
    if (format == QVR_COLOR_FORMAT_UVMAP) {
      if (uv_.empty()) {
        if (access == ACCESS_READ) return -501;
        // Two floats per pixel, all starting at -1, so a pixel the writer passes over stays
        // negative.
        uv_.assign(pixels * 2, -1.0f);
      }
      data->planes[0] = reinterpret_cast<uint8_t*>(uv_.data());
      data->pitches[0] = info_.width * 8;
    } else if (format == info_.format ||
               (format == PIXEL_FORMAT_DEPTH_RAW && info_.format == PIXEL_FORMAT_DEPTH)) {
      data->planes[0] = plane_.data();
      data->pitches[0] = info_.width * BytesPerPixel(info_.format);
    } else if (access == ACCESS_READ && format == PIXEL_FORMAT_DEPTH &&
               info_.format == PIXEL_FORMAT_DEPTH_RAW) {
      // One cache serves both conversions, because the stored format is fixed for the image's life
      // and permits only one of them.
      if (converted_.empty()) RawToMillimetres();
      data->planes[0] = converted_.data();
      data->pitches[0] = info_.width * 2;
    } else if (access == ACCESS_READ && format == PIXEL_FORMAT_RGB24 &&
               info_.format == PIXEL_FORMAT_YUY2) {
      if (converted_.empty()) Yuy2ToRgb24();
      data->planes[0] = converted_.data();
      data->pitches[0] = info_.width * 3;
    } else {
      return -2;
    }
    data->format = format;
    return 0;
  }
  qvrStatus ReleaseAccess(ImageData*) override { return 0; }
  uint8_t* plane() { return plane_.data(); }

 private:
  // BT.601 studio range, two pixels per four bytes.
  void Yuy2ToRgb24() {
    converted_.assign(static_cast<size_t>(info_.width) * info_.height * 3, 0);
    for (int32_t y = 0; y < info_.height; ++y) {
      for (int32_t x = 0; x < info_.width; ++x) {
        // Clearing the low bit of x steps back to the even pixel of the pair: pixels 2 and 3 of
        // the first row both use the four bytes from offset 4.
        const uint8_t* pair = &plane_[(static_cast<size_t>(y) * info_.width + (x & ~1)) * 2];
        // The bytes run Y0 U Y1 V, so (x & 1) * 2 picks luma byte 0 or 2 while both pixels share U
        // and V. With Y 235 and U and V 128, c is 1.164 * 219 = 254.9 and each channel ends as
        // 254.
        const double c = 1.164 * (pair[(x & 1) * 2] - 16), d = pair[1] - 128, e = pair[3] - 128;
        uint8_t* out = &converted_[(static_cast<size_t>(y) * info_.width + x) * 3];
        // Red is stored first, then green and blue, which is the order PNG uses for RGB rows.
        out[0] = Clamp(c + 1.596 * e);
        out[1] = Clamp(c - 0.392 * d - 0.813 * e);
        out[2] = Clamp(c + 2.017 * d);
      }
    }
  }

  // The camera's raw depth counts 1/32 mm, as the service labels it (DEPTH_RAW with depth shift
  // 5): millimetres are the codes shifted right by 5, as the SDK core converts them.
  void RawToMillimetres() {
    converted_.assign(plane_.size(), 0);
    for (size_t i = 0; i + 1 < plane_.size(); i += 2) {
      // Joins the bytes low first: 0x40 0x1F is 0x1F40 = 8000, and 8000 >> 5 gives 250 mm. The
      // shift drops the fraction, so codes below 32 become 0.
      const uint16_t code = static_cast<uint16_t>(plane_[i] | plane_[i + 1] << 8);
      const uint16_t mm = static_cast<uint16_t>(code >> kRawDepthShift);
      converted_[i] = static_cast<uint8_t>(mm & 0xFF);
      converted_[i + 1] = static_cast<uint8_t>(mm >> 8);
    }
  }

  static constexpr int kRawDepthShift = 5;
  ImageInfo info_;
  std::vector<uint8_t> plane_;
  // Empty means not converted yet. Once filled it is not rebuilt, so later changes to plane_ do
  // not reach it.
  std::vector<uint8_t> converted_;
  std::vector<float> uv_;
};

class MemorySession : public QVRSession {
 public:
  QVRBase* QueryInstance(int) override { return nullptr; }
  // Does nothing because the one instance is a static object, not a heap one.
  void Release() override {}
  // The caller owns the returned image and gives it back with Release. The ImageData argument is
  // ignored, so the image starts zeroed.
  QVRImage* CreateImage(QVRImage::ImageInfo* info, QVRImage::ImageData*) override {
    if (!info || info->width <= 0 || info->height <= 0 || BytesPerPixel(info->format) == 0) {
      return nullptr;
    }
    return new MemoryImage(info->width, info->height, info->format);
  }
  // The probe's projection only creates images.
  ImplVersion QueryVersion() override { return {6, 0}; }
  qvrStatus QueryImpl(ImplDesc*, int, ImplDesc*) override { return -1; }
  qvrStatus CreateImpl(ImplDesc*, int, int, void**) override { return -1; }
  qvrStatus QueryModuleDesc(QVRBase*, ImplDesc*) override { return -1; }
  QVRAudio* CreateAudio(QVRAudio::AudioInfo*, QVRAudio::AudioData*) override { return nullptr; }
  qvrStatus LoadImplFromFile(const char16_t*) override { return -1; }
  qvrStatus UnloadImplFromFile(const char16_t*) override { return -1; }
  qvrStatus SetCoordinateSystem(CoordinateSystem) override { return -1; }
  CoordinateSystem QueryCoordinateSystem() override { return CoordinateSystem(0x101); }
};

// Releases its image at the end of the scope and tolerates null. Keep one per image: a copy would
// call Release a second time on an object already deleted.
struct ImageRef {
  QVRImage* image;
  ~ImageRef() {
    if (image) image->Release();
  }
};

// Expects rows packed without padding, top row first. On failure a partly written file may remain
// at the path.
bool WritePng(const std::string& path, int width, int height, int channels,
              const std::vector<uint8_t>& pixels) {
  FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) return false;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  bool ok = false;
  // libpng reports an error by jumping back to this setjmp with a non-zero value. The block is
  // then skipped, ok is still false, and the cleanup below runs as usual.
  if (png && info && setjmp(png_jmpbuf(png)) == 0) {
    png_init_io(png, file);
    png_set_IHDR(png, info, width, height, 8,
                 channels == 1 ? PNG_COLOR_TYPE_GRAY : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (int y = 0; y < height; ++y) {
      png_write_row(png, const_cast<png_bytep>(&pixels[static_cast<size_t>(y) * width * channels]));
    }
    png_write_end(png, nullptr);
    ok = true;
  }
  png_destroy_write_struct(&png, &info);
  // fclose stands first so that the file is closed even when ok is false. It also flushes, so a
  // disk that fills at the last moment still counts as a failure.
  return std::fclose(file) == 0 && ok;
}

}  // namespace

QVRSession& ProbeSession() {
  static MemorySession session;
  return session;
}

QVRImage* MakeProbeImage(const ProbeFrame& frame) {
  const int bytes = BytesPerPixel(frame.format);
  // A pitch below one packed row is refused, since the copy below would read past the row's end.
  if (!frame.data || bytes == 0 || frame.width <= 0 || frame.height <= 0 ||
      frame.pitch < frame.width * bytes) {
    return nullptr;
  }
  auto* image = new MemoryImage(frame.width, frame.height, frame.format);
  // Copied by rows because the source may be padded: 640 YUY2 pixels with a pitch of 1344 leave 64
  // bytes to skip after each 1280.
  for (int32_t y = 0; y < frame.height; ++y) {
    std::memcpy(image->plane() + static_cast<size_t>(y) * frame.width * bytes,
                frame.data + static_cast<size_t>(y) * frame.pitch,
                static_cast<size_t>(frame.width) * bytes);
  }
  return image;
}

// Makes both aligned images before writing either file. The colour picture goes first, so -401 for
// the second leaves the first on disk.
qvrStatus WriteAlignedProbeImages(QVRProjection& projection, const ProbeFrame& depth,
                                  const ProbeFrame& color, const std::string& folder) {
  // MakeProbeImage accepts any format it knows the size of, so the depth frame's kind has to be
  // checked here.
  if (depth.format != QVRImage::PIXEL_FORMAT_DEPTH &&
      depth.format != QVRImage::PIXEL_FORMAT_DEPTH_RAW) {
    return -2;
  }
  ImageRef depthImage{MakeProbeImage(depth)};
  ImageRef colorImage{MakeProbeImage(color)};
  if (!depthImage.image || !colorImage.image) return -2;
  ImageRef colorOnDepth{projection.CreateAlignedColorImage(depthImage.image, colorImage.image)};
  ImageRef depthOnColor{projection.CreateAlignedDepthImage(depthImage.image, colorImage.image)};
  if (!colorOnDepth.image || !depthOnColor.image) return -101;

  QVRImage::ImageData data{};
  const QVRImage::ImageInfo ci = colorOnDepth.image->QueryInfo();
  if (colorOnDepth.image->AcquireAccess(QVRImage::ACCESS_READ, ci.format, 0, &data) < 0)
    return -101;
  const int channels = BytesPerPixel(ci.format);
  std::vector<uint8_t> rgb(static_cast<size_t>(ci.width) * ci.height * (channels == 1 ? 1 : 3));
  for (int32_t y = 0; y < ci.height; ++y) {
    for (int32_t x = 0; x < ci.width; ++x) {
      const uint8_t* in = data.planes[0] + static_cast<size_t>(y) * data.pitches[0] + x * channels;
      uint8_t* out = &rgb[(static_cast<size_t>(y) * ci.width + x) * (channels == 1 ? 1 : 3)];
      if (channels == 1) {
        out[0] = in[0];
      } else {
        // For a four-byte pixel this takes the first three bytes and leaves the fourth out.
        std::memcpy(out, in, 3);
      }
    }
  }
  colorOnDepth.image->ReleaseAccess(&data);
  if (!WritePng(folder + "/service_colour_on_depth.png", ci.width, ci.height, channels == 1 ? 1 : 3,
                rgb)) {
    return -401;
  }

  const QVRImage::ImageInfo di = depthOnColor.image->QueryInfo();
  if (depthOnColor.image->AcquireAccess(QVRImage::ACCESS_READ, di.format, 0, &data) < 0)
    return -101;
  // Starting at 1 keeps the division below defined when every sample is zero; the picture is then
  // black.
  uint16_t largest = 1;
  for (int32_t y = 0; y < di.height; ++y) {
    const auto* row = reinterpret_cast<const uint16_t*>(data.planes[0] +
                                                        static_cast<size_t>(y) * data.pitches[0]);
    largest = std::max(largest, *std::max_element(row, row + di.width));
  }
  std::vector<uint8_t> grey(static_cast<size_t>(di.width) * di.height);
  for (int32_t y = 0; y < di.height; ++y) {
    const auto* row = reinterpret_cast<const uint16_t*>(data.planes[0] +
                                                        static_cast<size_t>(y) * data.pitches[0]);
    for (int32_t x = 0; x < di.width; ++x) {
      // Multiplying before dividing keeps the precision: with a largest sample of 4000, 1000
      // becomes 255000 / 4000 = 63, where dividing first would give 0.
      grey[static_cast<size_t>(y) * di.width + x] = static_cast<uint8_t>(row[x] * 255u / largest);
    }
  }
  depthOnColor.image->ReleaseAccess(&data);
  if (!WritePng(folder + "/service_depth_on_colour.png", di.width, di.height, 1, grey)) return -401;
  return 0;
}

}  // namespace zanto
