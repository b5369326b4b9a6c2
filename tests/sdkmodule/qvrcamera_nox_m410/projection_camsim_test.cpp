// An SDK application's own process against the real service over camsim's camera: the session
// loads the camera module by path, its device streams colour and depth from TessaviewNox, and the
// projection the device makes maps them. Its UV map, aligned depth image, vertices and point
// mappings match the service's projection (zanto::Projection over the serialized calibration the
// device hands out and the same frame, in this process); a projection made from the serialized
// calibration alone matches too; and projections that outlive every device and the capture of
// the process still work, or fail with a status.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/qvr_capture.h"
#include "core/qvr_ids.h"
#include "core/qvr_metadata.h"
#include "core/qvr_projection.h"
#include "core/qvr_scheduler.h"
#include "core/qvr_session.h"
#include "core/qvr_status.h"
#include "platform/com/objbase.h"
#include "platform/win32/strings.h"
#include "service/libnox_camera_zanto/projection.h"
#include "tests/idl/com_registration.h"
#include "tests/service/daemon_over_camsim.h"
#include "tools/nox_projection_probe/projection_probe.h"

namespace {

// A frame as read out of an SDK image, its rows packed.
struct Frame {
  QVRImage::ImageInfo info{};
  int32_t pitch = 0;
  std::vector<uint8_t> bytes;
  zanto::ProbeFrame Probe() const {
    return {info.width, info.height, info.format, pitch, bytes.data()};
  }
};

int BytesPerPixel(int32_t format) {
  switch (format) {
    case QVRImage::PIXEL_FORMAT_RGB32:
      return 4;
    case QVRImage::PIXEL_FORMAT_RGB24:
      return 3;
    case QVRImage::PIXEL_FORMAT_Y8:
      return 1;
    default:
      return 2;  // YUY2, depth
  }
}

Frame ReadFrame(QVRImage* image, QVRImage::PixelFormat format) {
  Frame frame;
  frame.info = image->QueryInfo();
  frame.info.format = format;
  QVRImage::ImageData data{};
  EXPECT_GE(image->AcquireAccess(QVRImage::ACCESS_READ, format, 0, &data), 0);
  if (!data.planes[0]) return frame;
  frame.pitch = frame.info.width * BytesPerPixel(format);
  frame.bytes.resize(static_cast<size_t>(frame.pitch) * frame.info.height);
  for (int32_t y = 0; y < frame.info.height; ++y) {
    std::memcpy(&frame.bytes[static_cast<size_t>(y) * frame.pitch],
                data.planes[0] + static_cast<ptrdiff_t>(y) * data.pitches[0],
                static_cast<size_t>(frame.pitch));
  }
  image->ReleaseAccess(&data);
  return frame;
}

struct Released {
  void operator()(QVRBase* object) const {
    if (object) object->Release();
  }
};
template <class T>
using Held = std::unique_ptr<T, Released>;

// The depth samples of an aligned depth image.
std::vector<uint16_t> Samples(QVRImage* image) {
  const QVRImage::ImageInfo info = image->QueryInfo();
  QVRImage::ImageData data{};
  std::vector<uint16_t> out;
  if (image->AcquireAccess(QVRImage::ACCESS_READ, QVRImage::PIXEL_FORMAT_DEPTH, 0, &data) < 0) {
    return out;
  }
  out.resize(static_cast<size_t>(info.width) * info.height);
  for (int32_t y = 0; y < info.height; ++y) {
    std::memcpy(&out[static_cast<size_t>(y) * info.width],
                data.planes[0] + static_cast<ptrdiff_t>(y) * data.pitches[0],
                static_cast<size_t>(info.width) * 2);
  }
  image->ReleaseAccess(&data);
  return out;
}

class ProjectionCamsimTest : public testing::Test {
 protected:
  void SetUp() override {
    daemon_.StartCamsim();
    daemon_.Register();
    if (HasFatalFailure()) return;
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
    ASSERT_EQ(remote::RegisterProxyStubs(), S_OK);
    ASSERT_EQ(QVRSession_Create(&session_), 0);
    const std::u16string module = platform::Utf8ToUtf16(CAMERA_MODULE);
    ASSERT_EQ(session_->LoadImplFromFile(module.c_str()), 0);
    void* instance = nullptr;
    ASSERT_EQ(session_->CreateImpl(nullptr, static_cast<int>(kZantoImplementationId),
                                   QVRCapture::CUID, &instance),
              0);
    capture_ = static_cast<QVRCapture*>(instance);
    ASSERT_EQ(capture_->QueryDeviceNum(), 1);
    device_ = capture_->CreateDevice(0);
    ASSERT_TRUE(device_);
    QVRCapture::Device::StreamProfileSet set{};
    ASSERT_EQ(device_->QueryStreamProfileSet(kScope, 0, &set), 0);
    ASSERT_EQ(device_->SetStreamProfileSet(&set), 0);
    metadata_ = static_cast<QVRMetadata*>(session_->QueryInstance(QVRMetadata::CUID));
    ASSERT_TRUE(metadata_);
  }
  void TearDown() override {
    ReleaseSample();
    if (device_) device_->Release();
    if (capture_) capture_->Release();
    if (session_) session_->Release();
    CoUninitialize();
    daemon_.TearDownAll();
  }
  // A sample of colour and depth taken together.
  void Read() {
    ReleaseSample();
    QVRSyncPoint* sp = nullptr;
    qvrStatus status = device_->ReadStreamsAsync(kScope, &sample_, &sp);
    if (status == 0) status = sp->Synchronize(kReadWaitMs);
    if (sp) sp->Release();
    ASSERT_EQ(status, 0);
    ASSERT_TRUE(sample_.images[0] && sample_.images[1]);
  }
  void ReleaseSample() {
    for (QVRImage*& image : sample_.images) {
      if (image) image->Release();
      image = nullptr;
    }
  }
  // The serialized calibration a projection hands out: profile, then its bytes.
  static std::vector<uint8_t> Serialized(QVRProjection* projection,
                                         QVRSerializableService::ProfileInfo& profile) {
    auto* serializable = static_cast<QVRSerializableService*>(
        projection->QueryInstance(QVRSerializableService::CUID));
    EXPECT_TRUE(serializable);
    if (!serializable) return {};
    EXPECT_EQ(serializable->QueryProfile(&profile, nullptr), 0);
    std::vector<uint8_t> bytes(static_cast<size_t>(std::max(profile.dataSize, 0)));
    EXPECT_EQ(serializable->QueryProfile(&profile, bytes.data()), 0);
    return bytes;
  }
  // The service's projection of this calibration over the probe's in-memory images.
  static std::unique_ptr<zanto::Projection> ServiceProjection(QVRProjection* projection) {
    QVRSerializableService::ProfileInfo profile{};
    std::vector<uint8_t> bytes = Serialized(projection, profile);
    auto service = std::make_unique<zanto::Projection>(zanto::ProbeSession());
    EXPECT_EQ(service->SetProfile(&profile, bytes.data()), 0);
    return service;
  }
  // Everything the application's projection answers for one frame, against the service's.
  void ExpectSameAsTheService(QVRProjection* app, zanto::Projection& service, QVRImage* depth,
                              QVRImage* colour, const Frame& depthFrame, const Frame& colourFrame) {
    Held<QVRImage> serviceDepth(zanto::MakeProbeImage(depthFrame.Probe()));
    Held<QVRImage> serviceColour(zanto::MakeProbeImage(colourFrame.Probe()));
    ASSERT_TRUE(serviceDepth && serviceColour);
    const int32_t w = depthFrame.info.width, h = depthFrame.info.height;
    const size_t pixels = static_cast<size_t>(w) * h;

    std::vector<QVRPointF32> uv(pixels), expectedUv(pixels);
    ASSERT_EQ(app->QueryUVMap(depth, uv.data()), 0);
    ASSERT_EQ(service.QueryUVMap(serviceDepth.get(), expectedUv.data()), 0);
    size_t inside = 0;
    for (size_t i = 0; i < pixels; ++i) {
      ASSERT_NEAR(uv[i].x, expectedUv[i].x, kUvRounding) << i;
      ASSERT_NEAR(uv[i].y, expectedUv[i].y, kUvRounding) << i;
      inside += uv[i].x >= 0 && uv[i].x < 1 && uv[i].y >= 0 && uv[i].y < 1;
    }
    EXPECT_GT(inside, pixels / 4);  // the colour camera sees much of the depth camera's view

    Held<QVRImage> aligned(app->CreateAlignedDepthImage(depth, colour));
    Held<QVRImage> expectedAligned(
        service.CreateAlignedDepthImage(serviceDepth.get(), serviceColour.get()));
    ASSERT_TRUE(aligned && expectedAligned);
    EXPECT_EQ(aligned->QueryInfo().width, colourFrame.info.width);
    EXPECT_EQ(aligned->QueryInfo().height, colourFrame.info.height);
    const std::vector<uint16_t> got = Samples(aligned.get());
    const std::vector<uint16_t> expected = Samples(expectedAligned.get());
    ASSERT_EQ(got.size(), expected.size());
    size_t differing = 0, covered = 0;
    for (size_t i = 0; i < got.size(); ++i) {
      differing += got[i] != expected[i];
      covered += got[i] != 0;
    }
    EXPECT_EQ(differing, 0u);
    EXPECT_GT(covered, got.size() / 4);

    std::vector<QVRPoint3DF32> vertices(pixels), expectedVertices(pixels);
    ASSERT_EQ(app->QueryVertices(depth, vertices.data()), 0);
    ASSERT_EQ(service.QueryVertices(serviceDepth.get(), expectedVertices.data()), 0);
    for (size_t i = 0; i < pixels; ++i) {
      ASSERT_NEAR(vertices[i].z, expectedVertices[i].z, 1e-3f) << i;
      ASSERT_NEAR(vertices[i].x, expectedVertices[i].x, 1e-3f) << i;
      ASSERT_NEAR(vertices[i].y, expectedVertices[i].y, 1e-3f) << i;
    }

    // Depth pixels to colour and back, through both.
    std::vector<QVRPoint3DF32> depthPoints;
    for (int32_t y = h / 8; y < h; y += h / 4) {
      for (int32_t x = w / 8; x < w; x += w / 4) {
        const uint16_t z = static_cast<uint16_t>(depthFrame.bytes[2 * (y * w + x)] |
                                                 depthFrame.bytes[2 * (y * w + x) + 1] << 8);
        depthPoints.push_back({static_cast<float>(x), static_cast<float>(y), z * 1.0f});
      }
    }
    const int n = static_cast<int>(depthPoints.size());
    std::vector<QVRPointF32> colourPoints(n), expectedColourPoints(n);
    const qvrStatus mapped = app->MapDepthToColor(n, depthPoints.data(), colourPoints.data());
    EXPECT_TRUE(mapped == 0 || mapped == 105) << mapped;
    EXPECT_EQ(mapped, service.MapDepthToColor(n, depthPoints.data(), expectedColourPoints.data()));
    std::vector<QVRPointF32> back(n), expectedBack(n);
    const qvrStatus found = app->MapColorToDepth(depth, n, colourPoints.data(), back.data());
    EXPECT_TRUE(found == 0 || found == 105) << found;
    EXPECT_EQ(found, service.MapColorToDepth(serviceDepth.get(), n, colourPoints.data(),
                                             expectedBack.data()));
    for (int i = 0; i < n; ++i) {
      EXPECT_NEAR(colourPoints[i].x, expectedColourPoints[i].x, 1e-3f) << i;
      EXPECT_NEAR(colourPoints[i].y, expectedColourPoints[i].y, 1e-3f) << i;
      EXPECT_EQ(back[i].x, expectedBack[i].x) << i;
      EXPECT_EQ(back[i].y, expectedBack[i].y) << i;
    }
  }

  static constexpr auto kScope = static_cast<QVRCapture::StreamType>(3);
  // A bound, never a pace: under ThreadSanitizer the service runs many times slower.
  static constexpr int kReadWaitMs = 30000;
  // Both run the same kernels on the same floats; the processor level chosen may differ.
  static constexpr float kUvRounding = 1e-6f;
  tstest::DaemonOverCamsim daemon_;
  QVRSession* session_ = nullptr;
  QVRCapture* capture_ = nullptr;
  QVRCapture::Device* device_ = nullptr;
  QVRMetadata* metadata_ = nullptr;
  QVRCapture::Sample sample_{};
};

TEST_F(ProjectionCamsimTest, TheDevicesProjectionMapsAFrameAsTheServicesDoes) {
  Read();
  Held<QVRProjection> projection(device_->CreateProjection());
  ASSERT_TRUE(projection);
  std::unique_ptr<zanto::Projection> service = ServiceProjection(projection.get());
  QVRImage* colour = sample_.images[0];
  QVRImage* depth = sample_.images[1];
  const Frame depthFrame = ReadFrame(depth, QVRImage::PIXEL_FORMAT_DEPTH);
  const Frame colourFrame = ReadFrame(colour, colour->QueryInfo().format);
  ExpectSameAsTheService(projection.get(), *service, depth, colour, depthFrame, colourFrame);
}

TEST_F(ProjectionCamsimTest, ProjectionsOutliveTheDevicesAndTheCapture) {
  Read();
  Held<QVRProjection> fromDevice(device_->CreateProjection());
  ASSERT_TRUE(fromDevice);
  // The serialized calibration on its own, under an id of its own: the session makes a new
  // projection of the module from it.
  float id = 0;
  ASSERT_EQ(device_->QueryProperty(QVRCapture::Device::PROPERTY_PROJECTION_SERIALIZABLE, &id), 0);
  const int size = metadata_->QueryBufferSize(static_cast<int>(id));
  ASSERT_GT(size, 640);
  std::vector<uint8_t> record(static_cast<size_t>(size));
  ASSERT_EQ(metadata_->QueryBuffer(static_cast<int>(id), record.data(), size), 0);
  const int own = metadata_->ReserveId();
  ASSERT_GT(own, 0);
  ASSERT_EQ(metadata_->AttachBuffer(own, record.data(), size), 0);
  void* instance = nullptr;
  ASSERT_EQ(metadata_->CreateSerializable(own, QVRProjection::CUID, &instance), 0);
  Held<QVRProjection> fromRecord(static_cast<QVRProjection*>(instance));
  ASSERT_TRUE(fromRecord);
  EXPECT_NE(fromRecord.get(), fromDevice.get());

  std::unique_ptr<zanto::Projection> service = ServiceProjection(fromDevice.get());
  const Frame depthFrame = ReadFrame(sample_.images[1], QVRImage::PIXEL_FORMAT_DEPTH);
  const Frame colourFrame = ReadFrame(sample_.images[0], sample_.images[0]->QueryInfo().format);
  ReleaseSample();
  device_->Release();
  device_ = nullptr;
  capture_->Release();
  capture_ = nullptr;

  // New images of the session, holding the frame: each projection maps them as the service's.
  auto image = [&](const Frame& frame) {
    QVRImage::ImageInfo info = frame.info;
    Held<QVRImage> made(session_->CreateImage(&info, nullptr));
    EXPECT_TRUE(made);
    QVRImage::ImageData data{};
    if (made && made->AcquireAccess(QVRImage::ACCESS_WRITE, info.format, 0, &data) >= 0) {
      for (int32_t y = 0; y < info.height; ++y) {
        std::memcpy(data.planes[0] + static_cast<ptrdiff_t>(y) * data.pitches[0],
                    &frame.bytes[static_cast<size_t>(y) * frame.pitch],
                    static_cast<size_t>(frame.pitch));
      }
      made->ReleaseAccess(&data);
    }
    return made;
  };
  for (QVRProjection* projection : {fromRecord.get(), fromDevice.get()}) {
    SCOPED_TRACE(projection == fromRecord.get() ? "from the record" : "from the device");
    Held<QVRImage> depth = image(depthFrame), colour = image(colourFrame);
    ASSERT_TRUE(depth && colour);
    ExpectSameAsTheService(projection, *service, depth.get(), colour.get(), depthFrame,
                           colourFrame);
  }
  // What needs the gone device fails with its status: it can no longer be serialized.
  auto* serializable =
      static_cast<QVRSerializableService*>(fromDevice->QueryInstance(QVRSerializableService::CUID));
  QVRSerializableService::ProfileInfo profile{};
  EXPECT_EQ(serializable->QueryProfile(&profile, nullptr), QVR_STATUS_DEVICE_LOST);
  // The record's projection has its calibration itself, and resets to none: its calls then fail.
  fromRecord->Reset();
  QVRPoint3DF32 point{10, 10, 1000};
  QVRPointF32 mapped{};
  EXPECT_EQ(fromRecord->MapDepthToColor(1, &point, &mapped), QVR_STATUS_HANDLE_INVALID);
}

}  // namespace
