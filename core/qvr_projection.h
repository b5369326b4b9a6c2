// The SDK's projection-side declarations: point records, the session and metadata interfaces an
// image needs, the four interfaces of a projection object, and the templates by which an object
// answers QueryInstance over several interfaces and counts its references.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "core/qvr_base.h"
#include "core/qvr_capture.h"
#include "core/qvr_image.h"
#include "core/qvr_session.h"

struct QVRPoint3DF32 {
  float x, y, z;
};
struct QVRPointF32 {
  float x, y;
};

class QVRMetadata : public QVRBase {
 public:
  static constexpr int CUID = 0x62398423;
  // Stores a copy of `size` bytes under `id`.
  virtual qvrStatus AttachBuffer(int id, unsigned char* buffer, int size) = 0;
};

// The metadata ids of an image's depth shift (int32) and depth scale (float32).
constexpr int kQvrMetadataDepthShift = 0x24740F77;
constexpr int kQvrMetadataDepthScale = 0x24740F78;

class QVRAddRef {
 public:
  static constexpr int CUID = 0x53534142;  // 'BASS'
  virtual int32_t AddRef() = 0;

 protected:
  ~QVRAddRef() = default;
};

class QVRProjection : public QVRBase {
 public:
  static constexpr int CUID = 0x494A8537;
  static constexpr int CUID2 = 0x23D77336;
  virtual qvrStatus MapDepthToColor(int npoints, QVRPoint3DF32* pos2d, QVRPointF32* posc) = 0;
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
  virtual qvrStatus QueryUVMap(QVRImage* depth, QVRPointF32* uvmap) = 0;
  virtual qvrStatus QueryInvUVMap(QVRImage* depth, QVRPointF32* inv_uvmap) = 0;
  virtual qvrStatus QueryVertices(QVRImage* depth, QVRPoint3DF32* vertices) = 0;
  virtual QVRImage* CreateAlignedColorImage(QVRImage* depth, QVRImage* color) = 0;
  virtual QVRImage* CreateAlignedDepthImage(QVRImage* depth, QVRImage* color) = 0;
  virtual ~QVRProjection() = default;
  virtual void Reset() = 0;
  virtual void SetMirrorMode(int mode) = 0;
};

class QVRSerializableService : public QVRBase {
 public:
  static constexpr int CUID = 0x535A4C53;  // 'SLZS'
  // 640 bytes: the implementation that restores the object, and the bytes that follow.
  struct ProfileInfo {
    QVRSession::ImplDesc implDesc;
    int32_t dataSize;
    int32_t reserved[7];
  };
  virtual qvrStatus QueryProfile(ProfileInfo* pinfo, unsigned char* data) = 0;
  virtual qvrStatus SetProfile(ProfileInfo* pinfo, unsigned char* data) = 0;

 protected:
  ~QVRSerializableService() = default;
};
static_assert(sizeof(QVRSerializableService::ProfileInfo) == 640);
static_assert(offsetof(QVRSerializableService::ProfileInfo, dataSize) == 608);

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
  ~QVRCalibration() = default;
};

// Four interfaces of one object, in this order; the first one's address is the object's. In
// force alone only while the object is built or torn down: the same ids as the full object
// except QVRAddRef's, and the first Release frees the object.
template <class I1, class I2, class I3, class I4>
class QVRBaseImpl4 : public I1, public I2, public I3, public I4 {
 public:
  QVRBase* QueryInstance(int id) override { return Find(id); }
  void Release() override { delete this; }
  virtual ~QVRBaseImpl4() = default;

 protected:
  QVRBase* Find(int id) {
    if (id == 0 || id == I1::CUID || id == I1::CUID2) return static_cast<I1*>(this);
    if (id == I2::CUID) return static_cast<I2*>(this);
    if (id == I3::CUID) return static_cast<I3*>(this);
    if (id == I4::CUID) return static_cast<I4*>(this);
    return nullptr;
  }
};

// Adds the interlocked reference count (1 at construction) and the QVRAddRef sub-object; the
// caller that drops the last reference destroys the object. QueryInstance hands the QVRAddRef
// sub-object out as a QVRBase pointer, which the caller converts back.
template <class Base>
class QVRAddRefImpl : public Base, public QVRAddRef {
 public:
  QVRBase* QueryInstance(int id) override {
    if (id == QVRAddRef::CUID) return reinterpret_cast<QVRBase*>(static_cast<QVRAddRef*>(this));
    return Base::Find(id);
  }
  int32_t AddRef() override { return refCount_.fetch_add(1, std::memory_order_relaxed) + 1; }
  void Release() override {
    if (refCount_.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
  }
  int32_t RefCount() const { return refCount_.load(std::memory_order_relaxed); }

 private:
  std::atomic<int32_t> refCount_{1};
};
