// The module's sample: one SDK image per stream that a frame set is imported into, and the
// factory that makes samples for a stream profile set from one image pool per stream type.
// Samples hold no locks: the device uses them under its device mutex only.
#pragma once

#include <boost/optional.hpp>
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "core/qvr_capture.h"
#include "core/qvr_image.h"
#include "core/qvr_image_pool.h"
#include "core/qvr_metadata.h"
#include "core/qvr_session.h"
#include "service/common/com_object.h"
#include "service/common/image_wrapper.h"

namespace nox {

// Image metadata: the mirror record (property 304, then the mode as a float) and the frame-set
// id of an import.
constexpr int kMirrorMetadataId = 0x61516733;
constexpr int kFrameSetMetadataId = 0x24740F7D;

struct Plane {
  bool imported = false;
  std::shared_ptr<QVRImage> image;
  QVRCapture::Device::StreamProfile profile{};
  QVRSession::ImplVersion sessionVersion{};

  // Copies the frame at base + info.offset into the image (mirrored when asked).
  void ImportData(ImageInfo& info, unsigned char* base, QVRCapture::Device::MirrorMode mirror);
};

class ISample {
 public:
  virtual ~ISample() = default;
  virtual void ImportData(QVRCapture::StreamType streams, std::vector<ImageInfo>& planes,
                          unsigned char* base, QVRCapture::Device::MirrorMode mirror,
                          boost::optional<unsigned int> frameSetId) = 0;
  virtual void DetachImages(QVRCapture::StreamType streams, QVRImage** images) = 0;
  virtual void GetImages(QVRCapture::StreamType streams, QVRImage** images) = 0;
  virtual void RemovePlanes(QVRCapture::StreamType streams) = 0;
  virtual bool IsComplete(QVRCapture::StreamType streams) = 0;
  virtual void AttachSerializable(QVRCapture::StreamType streams, int id,
                                  QVRSerializableService* serializable) = 0;
};

class SampleBase final : public ISample {
 public:
  SampleBase(std::map<int, Plane> planes, const QVRCapture::Device::StreamProfileSet& profiles)
      : m_planes(std::move(planes)), m_profiles(profiles) {}
  void ImportData(QVRCapture::StreamType streams, std::vector<ImageInfo>& planes,
                  unsigned char* base, QVRCapture::Device::MirrorMode mirror,
                  boost::optional<unsigned int> frameSetId) override;
  void DetachImages(QVRCapture::StreamType streams, QVRImage** images) override;
  void GetImages(QVRCapture::StreamType streams, QVRImage** images) override;
  void RemovePlanes(QVRCapture::StreamType streams) override;
  bool IsComplete(QVRCapture::StreamType streams) override;
  void AttachSerializable(QVRCapture::StreamType streams, int id,
                          QVRSerializableService* serializable) override;

 private:
  std::map<int, Plane> m_planes;
  QVRCapture::Device::StreamProfileSet m_profiles;
};

class ISampleFactory {
 public:
  virtual ~ISampleFactory() = default;
  virtual std::shared_ptr<ISample> GetSample(QVRCapture::StreamType streams,
                                             QVRCapture::Device::StreamProfileSet& profiles,
                                             const std::shared_ptr<ISample>& source) = 0;
};

class SampleFactoryBase final : public ISampleFactory {
 public:
  explicit SampleFactoryBase(QVRSession& session)
      : m_session(&session), m_version(session.QueryVersion()) {}
  std::shared_ptr<ISample> GetSample(QVRCapture::StreamType streams,
                                     QVRCapture::Device::StreamProfileSet& profiles,
                                     const std::shared_ptr<ISample>& source) override;

 private:
  QVRSession* m_session;
  std::map<int, std::shared_ptr<QVRImagePool>> m_pools;
  QVRSession::ImplVersion m_version;
};

// The stream bits a device and its samples carry, in stream order.
inline constexpr int kStreamBits[] = {1, 2, 4, 8, 16};

// Bit position n of the stream bits 1 to 16: the image slot and profile index of that stream.
inline int StreamIndex(int streamBit) {
  for (int n = 0; n < 8; ++n) {
    if (streamBit == (1 << n)) return n;
  }
  return 7;
}

}  // namespace nox
