// The camera's projection and calibration object as SDK applications see it: point mapping
// between depth pixels, colour pixels and camera space, UV maps and their inverse, vertices,
// aligned images, per-stream calibrations and the calibration as a serialized profile.
//
// It has no calibration of its own: it reads the camera library's one process-wide Projection
// (through its accessors) and caches what it derives from it until the calibration, the colour
// size or the depth size changes. One object is used from one thread at a time; only the scratch
// buffer and the release of the buffers are serialised by its lock, and the reference count is
// interlocked.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>

#include "core/qvr_projection.h"
#include "primitives/service/vexa.h"
#include "service/common/capture_device_base.h"

class Projection;

namespace nox {

class IProjection
    : public QVRAddRefImpl<QVRBaseImpl4<QVRProjection, QVRSerializableService, QVRCalibration,
                                        QVRCalibration::CalibrationEx>> {};
class ProjectionBase : public IProjection {};

}  // namespace nox

namespace zanto {

using vexa::service::VexaCameraIntrinsics;
using vexa::service::VexaLensDistortion;

// Reads the serialized calibration's header: version, mirror mode and where the block starts.
// The caller guarantees 20 readable bytes (or the profile's dataSize, when smaller, is below the
// size of any form and refused before).
class ProjectionHeaderParser {
 public:
  // Raises nox::CameraException for a version other than 0 to 3.
  ProjectionHeaderParser(QVRSerializableService::ProfileInfo pinfo, unsigned char* data);
  int32_t version() const { return version_; }
  int32_t mirrorMode() const { return mirrorMode_; }
  int32_t headerLength() const { return headerLength_; }

 private:
  int32_t version_ = 0;
  int32_t mirrorMode_ = 0;
  int32_t headerLength_ = 0;
};

// One entry of the scratch list of MapColorToDepth.
struct ColorPointEntry {
  float u;
  float v;
  int16_t column;
  int16_t row;
};
static_assert(sizeof(ColorPointEntry) == 12);

class Projection : public nox::ProjectionBase {
 public:
  static constexpr int32_t kBlockSize = 476;
  static constexpr int32_t kOlderBlockSize = 348;
  static constexpr int32_t kHeaderSize = 20;

  explicit Projection(QVRSession& session);
  ~Projection() override;
  Projection(const Projection&) = delete;
  Projection& operator=(const Projection&) = delete;

  // QVRProjection
  qvrStatus MapDepthToColor(int npoints, QVRPoint3DF32* pos2d, QVRPointF32* posc) override;
  qvrStatus MapColorToDepth(QVRImage* depth, int npoints, QVRPointF32* posc,
                            QVRPointF32* posd) override;
  qvrStatus ProjectDepthToCamera(int npoints, QVRPoint3DF32* pos2d, QVRPoint3DF32* pos3d) override;
  qvrStatus ProjectColorToCamera(int npoints, QVRPoint3DF32* pos2d, QVRPoint3DF32* pos3d) override;
  qvrStatus ProjectCameraToDepth(int npoints, QVRPoint3DF32* pos3d, QVRPointF32* pos_uv) override;
  qvrStatus ProjectCameraToColor(int npoints, QVRPoint3DF32* pos3d, QVRPointF32* pos_ij) override;
  qvrStatus QueryUVMap(QVRImage* depth, QVRPointF32* uvmap) override;
  qvrStatus QueryInvUVMap(QVRImage* depth, QVRPointF32* inv_uvmap) override;
  qvrStatus QueryVertices(QVRImage* depth, QVRPoint3DF32* vertices) override;
  QVRImage* CreateAlignedColorImage(QVRImage* depth, QVRImage* color) override;
  QVRImage* CreateAlignedDepthImage(QVRImage* depth, QVRImage* color) override;
  void Reset() override;
  void SetMirrorMode(int mode) override;

  // QVRSerializableService
  qvrStatus QueryProfile(QVRSerializableService::ProfileInfo* pinfo, unsigned char* data) override;
  qvrStatus SetProfile(QVRSerializableService::ProfileInfo* pinfo, unsigned char* data) override;

  // QVRCalibration and its CalibrationEx
  qvrStatus QueryStreamProjectionParameters(QVRCapture::StreamType type,
                                            StreamCalibration* calibration,
                                            StreamTransform* transformation) override;
  qvrStatus QueryStreamProjectionParametersEx(QVRCapture::StreamType type, StreamOption option,
                                              StreamCalibration* calibration,
                                              StreamTransform* transformation) override;

  // 1 when anything was recomputed, 0 when nothing changed, -101 without a valid calibration.
  int updatParams();
  // Fits the forward depth model (undistorted to distorted) to the calibration's inverse one;
  // 0, or -1 with zeros in `out`.
  static int FitDepthDistortion(const VexaCameraIntrinsics& intrinsics,
                                const VexaLensDistortion& in, VexaLensDistortion& out);

  // Read-only views of the cached state, for the binding's own checks and tests.
  bool profileSet() const { return m_profileSet; }
  int32_t mirrorMode() const { return m_mirrorMode; }
  int32_t depthWidth() const { return m_depthWidth; }
  int32_t depthHeight() const { return m_depthHeight; }
  int32_t colorWidth() const { return m_colorWidth; }
  int32_t colorHeight() const { return m_colorHeight; }
  const VexaCameraIntrinsics& depthIntrinsics() const { return m_depthIntrinsics; }
  const VexaCameraIntrinsics& colorIntrinsics() const { return m_colorIntrinsics; }
  const VexaCameraIntrinsics& uvIntrinsics() const { return m_uvIntrinsics; }
  const VexaLensDistortion& depthDistortion() const { return m_depthDistortion; }
  const VexaLensDistortion& depthUndistortion() const { return m_depthUndistortion; }
  const uint8_t* serializedCalibration() const { return m_serializedCalibration; }
  int32_t colorPointsSize() const { return m_colorPointsSize; }
  const void* colorPoints() const { return m_colorPoints; }

 protected:
  void ReleaseBuffers();
  // ReleaseBuffers' work, for a caller that holds m_lock or needs none (the destructor).
  void ReleaseBuffersLocked();
  // -101 (with its line) before a profile or without the library's projection.
  qvrStatus CheckReady(const char* function, int line);
  // CheckReady, then updatParams: -101 without a valid calibration.
  qvrStatus Prepare(const char* function, int line);
  // -2 (with its line) for a depth image whose size is not the profile's.
  qvrStatus CheckDepthImage(QVRImage* depth, const char* function, int line);
  // Writes the UV map of the depth plane into `uv`: all (-1, -1) when the kernel refuses, whose
  // status is then the result.
  qvrStatus ComputeUVMap(const QVRImage::ImageData& depthData, const QVRImage::ImageData& uvData);
  bool CalibrationValid();

  std::mutex m_lock;  // the scratch buffer and the release of both buffers
  bool m_profileSet = false;
  QVRSession* m_session;
  VexaCameraIntrinsics m_depthIntrinsics{};
  float m_depthToColorTranslation[3]{};
  float m_depthToColorRotation[9]{};
  float m_cameraAxes[9]{};
  VexaCameraIntrinsics m_colorIntrinsics{};
  VexaCameraIntrinsics m_uvIntrinsics{};
  uint8_t* m_pixelRays = nullptr;
  int32_t m_pixelRaysSize = 0;
  int32_t m_depthWidth = 0, m_depthHeight = 0;
  int32_t m_colorWidth = 0, m_colorHeight = 0;
  void* m_colorPoints = nullptr;
  int32_t m_colorPointsSize = 0;
  VexaLensDistortion m_depthDistortion{};
  VexaLensDistortion m_depthUndistortion{};
  float m_lastDepthFx = 0, m_lastDepthCx = 0;
  int32_t m_lastDepthWidth = 0, m_lastDepthHeight = 0;
  uint8_t m_serializedCalibration[kBlockSize]{};
  float m_colorRotation[9]{};
  float m_colorTranslation[3]{};
  float m_depthCameraMatrix[9]{};
  float m_colorCameraMatrix[9]{};
  VexaLensDistortion m_depthDistortionParams{};
  VexaLensDistortion m_colorDistortion{};
  int32_t m_mirrorMode = 0;
  ::Projection* m_hwProjection = nullptr;
};

// A projection that reads its calibration from a capture device, which it does not keep alive.
class QueriableProjection : public Projection {
 public:
  // The factory's form: the weak device, the implementation id and the mirror flag, then Reset.
  // Raises nox::CameraStatusException when the device's profile cannot be read.
  QueriableProjection(QVRSession& session, std::weak_ptr<nox::CaptureDeviceBase> device,
                      uint32_t implementationId, bool mirror);
  ~QueriableProjection() override;

  void Reset() override;
  void SetMirrorMode(int mode) override;
  qvrStatus QueryProfile(QVRSerializableService::ProfileInfo* pinfo, unsigned char* data) override;

 private:
  std::weak_ptr<nox::CaptureDeviceBase> m_device;
  uint32_t m_implementationId;
};

}  // namespace zanto
