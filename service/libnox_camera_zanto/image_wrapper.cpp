/*
 * Translates one frame record of the camera library into the image descriptions, buffer pointer
 * and offsets the stream pipeline asks for. The constructor does all the work: the stream type
 * decides which images exist, and Describe fills each from the library's formats, resolutions and
 * byte counts. No pixel is copied, so the pointers stay good only while the frame is held; the
 * destructor hands it back.
 */
#include "service/libnox_camera_zanto/image_wrapper.h"

#include <cstdint>
#include <stdexcept>
#include <string>

namespace zanto {
namespace {

// The throw sites' location texts, fixed so that every build reports the same.
[[noreturn]] void Refuse(const char* signature, int line, const char* detail) {
  throw std::invalid_argument(std::string(signature) + " @ \"ImageWrapper\"(" +
                              std::to_string(line) + ") : " + detail);
}

// BGR24 and BGR32 become RGB24 and RGB32. Refuse never returns, so the switch needs no value after
// its default.
QVRImage::PixelFormat GetPixelFormat(Zanto::TColorFormat format) {
  switch (format) {
    case Zanto::ColorFormat_YUY2:
      return QVRImage::PIXEL_FORMAT_YUY2;
    case Zanto::ColorFormat_BGR24:
      return QVRImage::PIXEL_FORMAT_RGB24;
    case Zanto::ColorFormat_BGR32:
      return QVRImage::PIXEL_FORMAT_RGB32;
    default:
      Refuse("QVRImage::PixelFormat <unnamed>::GetPixelFormat(Zanto::TColorFormat)", 14,
             "cFormat not supported");
  }
}

QVRImage::PixelFormat GetPixelFormat(Zanto::TDepthFormat format) {
  switch (format) {
    case Zanto::DepthFormat_Z:
      return QVRImage::PIXEL_FORMAT_DEPTH_RAW;
    case Zanto::DepthFormat_HighFPSIntensity8bpp:
      return QVRImage::PIXEL_FORMAT_Y8;
    case Zanto::DepthFormat_RelativeIR:
      return QVRImage::PIXEL_FORMAT_Y8_IR_RELATIVE;
    default:
      Refuse("QVRImage::PixelFormat <unnamed>::GetPixelFormat(Zanto::TDepthFormat)", 26,
             "cFormat not supported");
  }
}

struct Size {
  int32_t width, height;
};

// The table follows the enumeration's order: Res_320x180 is entry 0, Res_1920x1080 entry 9. A
// change in one must be made in the other. On false, size is left unset.
bool Dimensions(Zanto::TSurfaceResolution resolution, Size& size) {
  static constexpr Size kSizes[] = {{320, 180}, {320, 240}, {424, 240}, {640, 240},  {640, 480},
                                    {640, 360}, {848, 480}, {960, 540}, {1280, 720}, {1920, 1080}};
  if (resolution < Zanto::Res_320x180 || resolution > Zanto::Res_1920x1080) return false;
  size = kSizes[resolution - Zanto::Res_320x180];
  return true;
}

int GetWidth(Zanto::TSurfaceResolution resolution) {
  Size size;
  if (!Dimensions(resolution, size)) {
    Refuse("int <unnamed>::GetWidth(Zanto::TSurfaceResolution)", 45, "resolution");
  }
  return size.width;
}

int GetHeight(Zanto::TSurfaceResolution resolution) {
  Size size;
  if (!Dimensions(resolution, size)) {
    Refuse("int <unnamed>::GetHeight(Zanto::TSurfaceResolution)", 64, "resolution");
  }
  return size.height;
}

// Distances within the frame's external buffer, counted without pointer arithmetic across
// objects the compiler cannot see as one.
int32_t Distance(const unsigned char* from, const unsigned char* to) {
  // Negative when the target lies below the start; the distance must fit 32 bits.
  return static_cast<int32_t>(reinterpret_cast<uintptr_t>(to) - reinterpret_cast<uintptr_t>(from));
}

nox::ImageInfo Describe(int64_t timeStamp, QVRCapture::StreamType type,
                        QVRImage::PixelFormat format, Zanto::TSurfaceResolution resolution,
                        uint32_t bytes, int32_t offset) {
  nox::ImageInfo info{};
  info.timeStamp = timeStamp;
  info.streamType = type;
  info.format = format;
  info.width = GetWidth(resolution);
  info.height = GetHeight(resolution);
  // Bytes per row come from the image's size: 614400 bytes over 480 rows give 1280. GetHeight has
  // already thrown for an unknown resolution, so the divisor is not 0.
  info.pitch = static_cast<int32_t>(bytes / static_cast<uint32_t>(info.height));
  info.offset = offset;
  return info;
}

}  // namespace

ImageWrapper::ImageWrapper(Zanto::TZANTOStreamWrapper* frame, Zanto::CZANTO_DLL* library,
                           const int* handle)
    : library_(library), handle_(handle), frame_(frame) {
  const Zanto::TZANTOStreamProfile& profile = frame->profile;
  const Zanto::TStreamType type = profile.streamType;
  const bool color = type == Zanto::StreamType_Color || type == Zanto::StreamType_ColorAndDepth;
  const bool depthSide = type == Zanto::StreamType_Depth || type == Zanto::StreamType_ColorAndDepth;

  if (color) {
    streamTypes_ = QVRCapture::STREAM_TYPE_COLOR;
    // Describe may throw. A constructor that throws runs no destructor, so the frame is then not
    // released here.
    images_.push_back(Describe(frame->colorTimeStamp, QVRCapture::STREAM_TYPE_COLOR,
                               GetPixelFormat(profile.colorFormat), profile.colorResolution,
                               frame->colorImageSize, 0));
    // For colour with depth this block is the base of both images: buffer, data offset and the
    // depth image's own offset add up to the depth image's address.
    buffer_ = frame->colorBlock;
    dataOffset_ = Distance(frame->colorBlock, frame->colorImage);
  }
  if (type == Zanto::StreamType_Depth) {
    buffer_ = frame->depthBlock;
    dataOffset_ = Distance(frame->depthBlock, frame->depthImage);
  }
  if (depthSide) {
    // In a synchronised frame the depth-side offsets count from the colour image.
    const unsigned char* base =
        type == Zanto::StreamType_ColorAndDepth ? frame->colorImage : frame->depthImage;
    // Formats other than Z on the depth side are infrared pictures, and are reported as the
    // infrared stream.
    const bool z = profile.depthFormat == Zanto::DepthFormat_Z;
    const QVRCapture::StreamType sideType =
        z ? QVRCapture::STREAM_TYPE_DEPTH : QVRCapture::STREAM_TYPE_IR;
    const QVRImage::PixelFormat sideFormat = GetPixelFormat(profile.depthFormat);
    streamTypes_ |= sideType;
    images_.push_back(Describe(frame->depthTimeStamp, sideType, sideFormat, profile.depthResolution,
                               frame->depthImageSize, Distance(base, frame->depthImage)));
    // Infrared beside depth has no timestamp or resolution of its own, so it takes those of depth;
    // its byte count is separate.
    if (z && profile.irEnabled == 1) {
      streamTypes_ |= QVRCapture::STREAM_TYPE_IR;
      images_.push_back(Describe(frame->depthTimeStamp, QVRCapture::STREAM_TYPE_IR,
                                 QVRImage::PIXEL_FORMAT_Y8, profile.depthResolution,
                                 frame->irImageSize, Distance(base, frame->irImage)));
    }
  }
}

ImageWrapper::~ImageWrapper() {
  // Null after Keep(), when someone else returns the frame.
  if (frame_) library_->ReleaseFrame(*handle_, frame_);
}

}  // namespace zanto
