// Doubles of the SDK image (its planes, the UV-map plane rules and its metadata), the session
// that makes images, a capture device, calibration blocks, and a projection object over a library
// projection of a test's own.
#pragma once

#include "service/libnox/client_streaming_notification.h"
#include "service/common/exceptions.h"

#include <atomic>
#include <cstring>
#include <map>
#include <memory>
#include <vector>

#include "core/qvr_projection.h"
#include "hwlib/streams/projection/projection.h"
#include "service/common/capture_device_base.h"
#include "service/libnox_camera_zanto/projection.h"

namespace projtest {

// An image with one plane in its own format; RGB24 also readable from YUY2 (converted), 16-bit
// depth also from DEPTH_F32. The UV-map plane: read refused (-501) until a write access made it;
// it then stays with the image.
class FakeImage : public QVRImage, public QVRMetadata {
 public:
  // `allocate` false: an image that only reports its size (its accesses are refused).
  FakeImage(int width, int height, PixelFormat format, bool allocate = true)
      : info_{width, height, format, 0} {
    if (allocate) plane_.assign(static_cast<size_t>(width) * height * BytesPerPixel(format), 0);
    refuseDepthRead = !allocate;
  }
  virtual ~FakeImage() = default;
  static int BytesPerPixel(int format) {
    switch (format) {
      case PIXEL_FORMAT_RGB32:
      case PIXEL_FORMAT_DEPTH_F32:
        return 4;
      case PIXEL_FORMAT_RGB24:
        return 3;
      case PIXEL_FORMAT_Y8:
        return 1;
      default:
        return 2;
    }
  }
  QVRBase* QueryInstance(int id) override {
    if (id == QVRMetadata::CUID) return static_cast<QVRMetadata*>(this);
    return nullptr;
  }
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
  qvrStatus AcquireAccess(Access access, PixelFormat format, int, ImageData* data) override {
    ++accesses;
    *data = {};
    const int w = info_.width;
    if (format == QVR_COLOR_FORMAT_UVMAP) {
      if (access == ACCESS_READ && uv_.empty()) return -501;
      if (refuseUvWrite && access == ACCESS_WRITE) return -3;
      if (uv_.empty()) uv_.assign(static_cast<size_t>(w) * info_.height * 2, uvFill);
      data->planes[0] = reinterpret_cast<uint8_t*>(uv_.data());
      data->pitches[0] = w * 8;
    } else if (format == info_.format) {
      if (refuseDepthRead) return -3;
      data->planes[0] = plane_.data();
      data->pitches[0] = w * BytesPerPixel(format);
    } else if (format == PIXEL_FORMAT_RGB24 && info_.format == PIXEL_FORMAT_YUY2) {
      converted_.assign(static_cast<size_t>(w) * info_.height * 3, 0);
      for (size_t i = 0; i < static_cast<size_t>(w) * info_.height; ++i) {
        std::memset(&converted_[i * 3], plane_[i * 2], 3);  // grey from the luma
      }
      data->planes[0] = converted_.data();
      data->pitches[0] = w * 3;
    } else if ((format == PIXEL_FORMAT_DEPTH || format == PIXEL_FORMAT_DEPTH_RAW) &&
               info_.format == PIXEL_FORMAT_DEPTH_F32) {
      converted_.assign(static_cast<size_t>(w) * info_.height * 2, 0);
      for (size_t i = 0; i < static_cast<size_t>(w) * info_.height; ++i) {
        float f;
        std::memcpy(&f, &plane_[i * 4], 4);
        const uint16_t v = static_cast<uint16_t>(f);
        std::memcpy(&converted_[i * 2], &v, 2);
      }
      data->planes[0] = converted_.data();
      data->pitches[0] = w * 2;
    } else {
      return -2;
    }
    data->format = format;
    ++open;
    return 0;
  }
  qvrStatus ReleaseAccess(ImageData*) override {
    --open;
    return 0;
  }
  qvrStatus AttachBuffer(int id, unsigned char* buffer, int size) override {
    metadata[id].assign(buffer, buffer + size);
    return 0;
  }
  // The projection only attaches; the rest of the store is not needed here.
  int ReserveId() override { return -1; }
  int QueryIdAt(int) override { return 0; }
  qvrStatus RemoveEntry(int) override { return -1; }
  int QueryBufferSize(int) override { return 0; }
  qvrStatus QueryBuffer(int, unsigned char*, int) override { return -1; }
  qvrStatus AttachSerializable(int, QVRBase*) override { return -1; }
  qvrStatus CreateSerializable(int, int, void**) override { return -1; }

  uint16_t* depth() { return reinterpret_cast<uint16_t*>(plane_.data()); }
  uint8_t* bytes() { return plane_.data(); }
  std::vector<float>& uv() { return uv_; }

  int open = 0;
  int accesses = 0;
  bool refuseUvWrite = false;
  bool refuseDepthRead = false;
  float uvFill = 7.0f;  // what a new UV plane holds before anyone writes it
  std::map<int, std::vector<unsigned char>> metadata;

 private:
  ImageInfo info_;
  std::vector<uint8_t> plane_;
  std::vector<uint8_t> converted_;
  std::vector<float> uv_;
};

class FakeSession : public QVRSession {
 public:
  QVRBase* QueryInstance(int) override { return nullptr; }
  void Release() override {}
  QVRImage* CreateImage(QVRImage::ImageInfo* info, QVRImage::ImageData*) override {
    ++created;
    if (refuse) return nullptr;
    return new FakeImage(info->width, info->height, info->format);
  }
  // The projection only creates images; the rest of the session is not needed here.
  ImplVersion QueryVersion() override { return {6, 0}; }
  qvrStatus QueryImpl(ImplDesc*, int, ImplDesc*) override { return -1; }
  qvrStatus CreateImpl(ImplDesc*, int, int, void**) override { return -1; }
  qvrStatus QueryModuleDesc(QVRBase*, ImplDesc*) override { return -1; }
  QVRAudio* CreateAudio(QVRAudio::AudioInfo*, QVRAudio::AudioData*) override { return nullptr; }
  qvrStatus LoadImplFromFile(const char16_t*) override { return -1; }
  qvrStatus UnloadImplFromFile(const char16_t*) override { return -1; }
  qvrStatus SetCoordinateSystem(CoordinateSystem) override { return -1; }
  CoordinateSystem QueryCoordinateSystem() override { return CoordinateSystem(0x101); }
  std::atomic<int> created{0};
  bool refuse = false;
};

// Only the calibration is real; the other operations are never reached by the projection.
class FakeDevice : public nox::CaptureDeviceBase {
 public:
  std::u16string Name() const override { return u""; }
  std::vector<nox::ProfileInfo> Profiles(bool, nox::ClientPriorityType) override { return {}; }
  std::shared_ptr<nox::ActiveStreamClientBase> AddClient(
      const nox::StreamStartParameters&) override {
    throw nox::CameraException("FakeDevice: no clients");
  }
  bool IsStreamProfileSetValid(const nox::ProfileSet&) override { return false; }
  std::shared_ptr<IClientStreamingUpdatesSubscription> SubscribeClientStreamingUpdate(
      std::function<void(nox::ClientsNotification::DeviceStreamingInfo)>) override {
    return nullptr;
  }
  nox::ClientsNotification::DeviceStreamingInfo QueryDeviceStreamingInfo() override { return {}; }
  _DeviceBaseInfo GetDeviceInfo() const override { return {}; }
  void SetPowerState(uint64_t, QVRCapture::StreamType, QVRPowerState::State) override {}
  QVRPowerState::State QueryPowerState(QVRCapture::StreamType) override {
    return QVRPowerState::STATE_C0;
  }
  qvrStatus QueryPlatformCameraInfo(_JvPlatformCameraInfo*) override { return -1; }
  qvrStatus SetPlatformCameraResolution(bool, _JvResolution) override { return -1; }
  QVRCapture::DeviceModel DeviceModel() const override { return QVRCapture::DEVICE_MODEL_M410; }
  QVRCapture::Device::PropertyInfo QueryPropertyInfo(unsigned int) override { return {}; }
  float QueryProperty(unsigned int) override { return 0; }
  std::pair<bool, float> QueryPropertyAuto(unsigned int) override { return {false, 0}; }
  void SetPropertyAuto(unsigned int, int, float) override {}
  void SetProperty(unsigned int, float) override {}
  unsigned int GetSerializedProjectionSize() override { return announced; }
  std::vector<unsigned char> GetSerializedProjectionData() override { return block; }
  unsigned int announced = 476;
  std::vector<unsigned char> block;
};

// A calibration of a pinhole depth camera (normalised fx = fy = 1, centred), colour seen through
// [I | t] with the colour camera matrix the identity.
inline std::vector<float> SimpleParams(float k1 = 0, float k3 = 0, float tx = 0) {
  std::vector<float> p(112, 0.0f);
  p[1] = 1, p[3] = 0, p[5] = 1, p[6] = 0, p[9] = 1;
  p[15] = k1, p[19] = k3;
  p[63] = 1, p[68] = 1, p[73] = 1, p[66] = tx;
  p[75] = 1, p[79] = 1, p[83] = 1;
  p[84] = 1, p[88] = 1, p[92] = 1;
  return p;
}

// The library's current 476-byte block.
inline std::vector<unsigned char> Block(const std::vector<float>& params, int dw, int dh, int cw,
                                        int ch) {
  std::vector<unsigned char> b(476, 0);
  const int32_t head[6] = {dw, dh, cw, ch, 112, static_cast<int32_t>(0xCAFECAFE)};
  std::memcpy(b.data(), head, sizeof head);
  std::memcpy(b.data() + 28, params.data(), 448);
  return b;
}

// A version-3 serialized calibration around a block.
inline std::vector<unsigned char> Serialized(const std::vector<unsigned char>& block, int mirror) {
  std::vector<unsigned char> s(20 + block.size(), 0);
  std::memcpy(s.data(), "VeRsIoN", 8);
  const int32_t words[3] = {3, 0, mirror};
  std::memcpy(s.data() + 8, words, 12);
  if (!block.empty()) std::memcpy(s.data() + 20, block.data(), block.size());
  return s;
}

inline QVRSerializableService::ProfileInfo Profile(int dataSize) {
  QVRSerializableService::ProfileInfo p{};
  p.dataSize = dataSize;
  return p;
}

// A projection object over a library projection of the test's own rather than the library's
// slot-0 one, which every object of the process shares (a new one holds no calibration). Reset
// binds it to slot 0's.
class ProjectionOver : public zanto::Projection {
 public:
  ProjectionOver(QVRSession& session, ::Projection& library) : zanto::Projection(session) {
    Bind(library);
  }
  void Bind(::Projection& library) { m_hwProjection = &library; }
};

constexpr uint32_t kZnjv = 'Z' | ('N' << 8) | ('J' << 16) | (static_cast<uint32_t>('V') << 24);

}  // namespace projtest
