// The SDK's projection-side declarations: point records, the session and metadata interfaces an
// image needs, the four interfaces of a projection object, and the templates by which an object
// answers QueryInstance over several interfaces and counts its references.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/qvr_base.h"
#include "core/qvr_capture.h"
#include "core/qvr_image.h"
#include "core/qvr_metadata.h"
#include "core/qvr_session.h"

struct QVRPoint3DF32 {
  float x, y, z;
};
// Two floats without padding, 8 bytes: the size of one (u, v) entry in a QVR_COLOR_FORMAT_UVMAP
// plane.
struct QVRPointF32 {
  float x, y;
};

// The metadata ids of an image's depth shift (int32) and depth scale (float32).
constexpr int kQvrMetadataDepthShift = 0x24740F77;
// Both ids repeat the values of QVR_METADATA_DEPTH_SHIFT and QVR_METADATA_DEPTH_SCALE in
// core/qvr_image.h, so a change must be made in both places.
constexpr int kQvrMetadataDepthScale = 0x24740F78;

class QVRProjection : public QVRBase {
 public:
  static constexpr int CUID = 0x494A8537;
  static constexpr int CUID2 = 0x23D77336;
  virtual qvrStatus MapDepthToColor(int npoints, QVRPoint3DF32* pos2d, QVRPointF32* posc) = 0;
  // Colour points carry no z, so the depth image comes along as an argument; MapDepthToColor takes
  // three-float points and needs none.
  virtual qvrStatus MapColorToDepth(QVRImage* depth, int npoints, QVRPointF32* posc,
                                    QVRPointF32* posd) = 0;
  virtual qvrStatus ProjectDepthToCamera(int npoints, QVRPoint3DF32* pos2d,
                                         QVRPoint3DF32* pos3d) = 0;
  virtual qvrStatus ProjectColorToCamera(int npoints, QVRPoint3DF32* pos2d,
                                         QVRPoint3DF32* pos3d) = 0;
  virtual qvrStatus ProjectCameraToDepth(int npoints, QVRPoint3DF32* pos3d,
                                         QVRPointF32* pos_uv) = 0;
  virtual qvrStatus ProjectCameraToColor(int npoints, QVRPoint3DF32* pos3d,
                                         QVRPointF32* pos_ij) = 0;
  // No buffer length is passed: the caller sizes `uvmap` from the depth image, one entry per depth
  // pixel. A 640x480 image needs 307200 entries, 2457600 bytes.
  virtual qvrStatus QueryUVMap(QVRImage* depth, QVRPointF32* uvmap) = 0;
  virtual qvrStatus QueryInvUVMap(QVRImage* depth, QVRPointF32* inv_uvmap) = 0;
  virtual qvrStatus QueryVertices(QVRImage* depth, QVRPoint3DF32* vertices) = 0;
  virtual QVRImage* CreateAlignedColorImage(QVRImage* depth, QVRImage* color) = 0;
  virtual QVRImage* CreateAlignedDepthImage(QVRImage* depth, QVRImage* color) = 0;
  // Public, unlike the protected destructors of the other interfaces here. Its place in the
  // declaration order matters: where it adds table entries, they come before Reset and
  // SetMirrorMode.
  virtual ~QVRProjection() = default;
  virtual void Reset() = 0;
  virtual void SetMirrorMode(int mode) = 0;
};

class QVRCalibration : public QVRBase {
 public:
  static constexpr int CUID = 0x494A8538;
  struct StreamCalibration {
    QVRPointF32 focalLength;
    QVRPointF32 principalPoint;
    float radialDistortion[3];
    float tangentialDistortion[2];
    QVRCapture::DeviceModel model;
    int32_t reserved[6];
  };
  // Twelve contiguous floats, 48 bytes. rotation[r][c] is float 3 + 3r + c, so rotation[1][2] is
  // float 8.
  struct StreamTransform {
    float translation[3];
    float rotation[3][3];
  };
  enum StreamOption : int32_t {
    STREAM_OPTION_ANY = 0,
    STREAM_OPTION_UNRECTIFIED = 0x10000,
  };
  virtual qvrStatus QueryStreamProjectionParameters(QVRCapture::StreamType type,
                                                    StreamCalibration* calibration,
                                                    StreamTransform* transformation) = 0;
  // Nested in name only: it derives from QVRBase, not QVRCalibration, and has its own CUID, so a
  // QVRCalibration pointer must not be cast to it.
  class CalibrationEx : public QVRBase {
   public:
    static constexpr int CUID = 0x708D3F6A;
    virtual qvrStatus QueryStreamProjectionParametersEx(QVRCapture::StreamType type,
                                                        StreamOption option,
                                                        StreamCalibration* calibration,
                                                        StreamTransform* transformation) = 0;

   protected:
    ~CalibrationEx() = default;
  };

 protected:
  // Protected, so holders cannot delete through this interface and give up their reference with
  // Release instead.
  ~QVRCalibration() = default;
};
