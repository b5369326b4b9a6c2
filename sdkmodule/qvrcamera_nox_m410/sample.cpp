/*
 * Moves captured frames into SDK images and hands those images out per stream. GetSample builds a
 * sample with one plane per configured stream, each holding an image from that stream's pool or
 * one shared with a source sample that is already complete. SampleBase::ImportData then passes
 * each wanted plane to Plane::ImportData, which fills the image and sets the imported flag that
 * IsComplete reads. GetImages and DetachImages give the caller counted pointers, indexed by
 * StreamIndex. Failures leave as exceptions carrying a fixed location text and, in most cases, the
 * SDK status.
 */
#include "sdkmodule/qvrcamera_nox_m410/sample.h"

#include <cstring>
#include <stdexcept>
#include <string>

#include "core/qvr_logging_service.h"
#include "primitives/provider/vexa.h"
#include "core/logging/log_utils.h"
#include "service/common/exceptions.h"

namespace nox {

namespace {

// The fixed texts of the plane, the sample and the sample factory: the source names, signature
// texts and lines of their log lines and location texts. They are fixed: the module's log readers
// know each operation and place by them, so they stay as written here whatever this compiler
// calls the functions.
namespace plane_text {
constexpr const char* kSource = "Plane";
constexpr const char* kImportData =
    "void nox::Plane::ImportData(nox::ImageInfo &, unsigned char *, "
    "QVRCapture::Device::MirrorMode)";
constexpr int kMirrorRefused = 47;
constexpr int kReleaseAccessFailed = 51;
constexpr int kImportRefused = 59;
}  // namespace plane_text

namespace sample_text {
constexpr const char* kSource = "Sample";
constexpr const char* kImportData =
    "void nox::SampleBase::ImportData(QVRCapture::StreamType, std::vector<nox::ImageInfo, "
    "std::allocator<nox::ImageInfo>> &, unsigned char *, QVRCapture::Device::MirrorMode, "
    "boost::optional<unsigned int>)";
constexpr const char* kAttachSerializable =
    "void nox::SampleBase::AttachSerializable(QVRCapture::StreamType, int, "
    "QVRSerializableService *)";
constexpr int kNoMetadata = 42;
constexpr int kRecordRefused = 49;
constexpr int kNoImage = 107;
constexpr int kAttachRefused = 111;
}  // namespace sample_text

namespace factory_text {
constexpr const char* kSource = "Sample";
constexpr const char* kGetSample =
    "std::shared_ptr<nox::ISample> nox::SampleFactoryBase::GetSample(QVRCapture::StreamType, "
    "QVRCapture::Device::StreamProfileSet &, const std::shared_ptr<nox::ISample> &)";
constexpr int kImagesRefused = 142;
constexpr int kImagesTaken = 152;
constexpr int kNoPoolImage = 161;
}  // namespace factory_text

constexpr const char* kGetSampleText = factory_text::kGetSample;
constexpr const char* kImportText = sample_text::kImportData;
constexpr const char* kPlaneText = plane_text::kImportData;
constexpr const char* kAttachText = sample_text::kAttachSerializable;

// Compares the whole object bytewise, padding included, so a stream counts as unconfigured only
// when every byte of its profile is zero.
bool IsZero(const QVRCapture::Device::StreamProfile& profile) {
  static const QVRCapture::Device::StreamProfile zero{};
  return std::memcmp(&profile, &zero, sizeof profile) == 0;
}

// Callers must check for null: the depth and frame-set entries are skipped then, while the mirror
// record and AttachSerializable raise.
QVRMetadata* MetadataOf(QVRImage* image) {
  return static_cast<QVRMetadata*>(image->QueryInstance(QVRMetadata::CUID));
}

// Takes the reference that goes with a pointer handed to a caller. An image without the counting
// interface is passed on uncounted.
void AddRef(QVRImage* image) {
  if (QVRAddRef* counted = QueryAddRef(image)) counted->AddRef();
}

// The session's store keeps the first buffer of an id: a re-import replaces its own entries.
qvrStatus Replace(QVRMetadata* metadata, int id, const void* bytes, int size) {
  metadata->RemoveEntry(id);
  return metadata->AttachBuffer(id, static_cast<unsigned char*>(const_cast<void*>(bytes)), size);
}

// Adopts the reference the caller already holds and adds none, so it must be used once per pointer
// obtained.
std::shared_ptr<QVRImage> Own(QVRImage* image) {
  return std::shared_ptr<QVRImage>(image, Releaser<QVRImage>());
}

}  // namespace

void Plane::ImportData(ImageInfo& info, unsigned char* base,
                       QVRCapture::Device::MirrorMode mirror) {
  unsigned char* data = base + info.offset;
  // Sessions up to major version 2 get mirrored RGB24 flipped here, straight into the image's own
  // buffer. Anything else goes through the image's ImportData: version 3 with RGB24 and mode 1,
  // for example, takes the else branch and passes flag 1.
  if (sessionVersion.major <= 2 && info.format == QVRImage::PIXEL_FORMAT_RGB24 && mirror == 1) {
    QVRImage::ImageData access{};
    if (image->AcquireAccess(QVRImage::ACCESS_WRITE, QVRImage::PIXEL_FORMAT_RGB24, 0, &access) >=
        0) {
      const vexa::common::VexaStatus mirrored = vexa::provider::vexaiMirror_8u_C3R(
          data, info.pitch, access.planes[0], access.pitches[0], {info.width, info.height},
          vexa::provider::vexaAxisVertical);
      // Access is released before the mirror status is looked at, because the throw below would
      // otherwise leave the image locked for writing. A failed release is only logged.
      const qvrStatus released = image->ReleaseAccess(&access);
      if (released != 0) {
        TSSDK_LOG_AT(qvrlog::kWarn, plane_text::kSource, plane_text::kReleaseAccessFailed,
                     kPlaneText, "m_image->ReleaseAccess failed %d", released);
      }
      if (mirrored != 0) {
        throw CameraStatusException(
            LocationText(kPlaneText, plane_text::kSource, plane_text::kMirrorRefused), mirrored);
      }
    }
  } else {
    QVRImage::ImageData record{};
    record.format = info.format;
    record.pitches[0] = info.pitch;
    record.planes[0] = data;
    // Mode 1 becomes flag 1 and every other mode becomes 0. Any nonzero status raises here,
    // positive ones included, unlike the metadata calls in SampleBase, which raise on negative
    // ones only.
    const qvrStatus imported = image->ImportData(&record, mirror == 1 ? 1 : 0);
    if (imported != 0) {
      throw CameraStatusException(
          LocationText(kPlaneText, plane_text::kSource, plane_text::kImportRefused), imported);
    }
  }
  image->SetOptions(static_cast<int32_t>(0xC8136925u));
  image->SetTimeStamp(info.timeStamp);
  if (info.format == QVRImage::PIXEL_FORMAT_DEPTH_RAW) {
    if (QVRMetadata* metadata = MetadataOf(image.get())) {
      // The two entries state the same factor and must change together: 1 / 2^5 = 0.03125. A raw
      // value of 3200 gives 100 either way, as 3200 >> 5 or as 3200 * 0.03125.
      int32_t shift = 5;
      float scale = 0.03125f;
      Replace(metadata, QVR_METADATA_DEPTH_SHIFT, &shift, sizeof shift);
      Replace(metadata, QVR_METADATA_DEPTH_SCALE, &scale, sizeof scale);
    }
  }
  // This is the plane's member; the local status of the same name ended with the else block. A
  // throw above skips this line, so the flag then keeps its earlier value.
  imported = true;
}

// Planes are handled in the order given and nothing is rolled back: when one raises, those before
// it stay imported. A wanted plane whose stream this sample lacks raises std::out_of_range.
void SampleBase::ImportData(QVRCapture::StreamType streams, std::vector<ImageInfo>& planes,
                            unsigned char* base, QVRCapture::Device::MirrorMode mirror,
                            boost::optional<unsigned int> frameSetId) {
  for (ImageInfo& info : planes) {
    if (!(info.streamType & streams)) continue;
    const auto found = m_planes.find(info.streamType);
    if (found == m_planes.end()) throw std::out_of_range("invalid map<K, T> key");
    Plane& plane = found->second;
    plane.ImportData(info, base, mirror);
    if (frameSetId) {
      if (QVRMetadata* metadata = MetadataOf(plane.image.get())) {
        unsigned int id = *frameSetId;
        Replace(metadata, kFrameSetMetadataId, &id, sizeof id);
      }
    }
    QVRMetadata* metadata = MetadataOf(plane.image.get());
    if (!metadata)
      throw nullptr_exception(
          LocationText(kImportText, sample_text::kSource, sample_text::kNoMetadata));
    // Stored as raw bytes, so the order and width of the two fields are the format that readers of
    // the entry rely on: four bytes of property id, then the mode as a float, 1 becoming 1.0f.
    struct {
      int32_t property;
      float mode;
    } record{QVRCapture::Device::PROPERTY_DEVICE_MIRROR, static_cast<float>(mirror)};
    const qvrStatus attached = Replace(metadata, kMirrorMetadataId, &record, sizeof record);
    if (attached < 0)
      throw CameraStatusException(
          LocationText(kImportText, sample_text::kSource, sample_text::kRecordRefused), attached);
  }
}

// The planes stay in the map, but without image or imported flag, so IsComplete turns false for
// them. Plane::ImportData needs an image, so a detached plane must not be imported into again.
// Slots of streams not asked for are left untouched, whereas GetImages nulls them.
void SampleBase::DetachImages(QVRCapture::StreamType streams, QVRImage** images) {
  for (int bit : kStreamBits) {
    if (!(streams & bit)) continue;
    const auto found = m_planes.find(bit);
    if (found == m_planes.end()) throw std::out_of_range("invalid map<K, T> key");
    Plane& plane = found->second;
    plane.imported = false;
    QVRImage* image = plane.image.get();
    // The caller's reference is taken before the plane drops its own below; in the other order the
    // image could be destroyed in between.
    if (image) AddRef(image);
    images[StreamIndex(bit)] = image;
    plane.image.reset();
  }
}

// Writes slots 0 to 4 whatever is asked, so the array needs at least five entries. With streams 5
// (1 | 4), slots 0 and 2 receive their images and slots 1, 3 and 4 become null. The planes keep
// their images.
void SampleBase::GetImages(QVRCapture::StreamType streams, QVRImage** images) {
  for (int bit : kStreamBits) {
    const auto found = m_planes.find(bit);
    if (!(streams & bit) || found == m_planes.end()) {
      images[StreamIndex(bit)] = nullptr;
      continue;
    }
    QVRImage* image = found->second.image.get();
    if (image) AddRef(image);
    images[StreamIndex(bit)] = image;
  }
}

// Erasing an absent stream does nothing. Afterwards IsComplete is false for a removed stream, and
// importing or detaching it raises.
void SampleBase::RemovePlanes(QVRCapture::StreamType streams) {
  for (int bit : kStreamBits) {
    if (streams & bit) m_planes.erase(bit);
  }
}

bool SampleBase::IsComplete(QVRCapture::StreamType streams) {
  // Without this test an empty request would pass the loop unchecked and count as complete.
  if (streams == 0) return false;
  for (int bit : kStreamBits) {
    if (!(streams & bit)) continue;
    const auto found = m_planes.find(bit);
    if (found == m_planes.end() || !found->second.imported) return false;
  }
  return true;
}

void SampleBase::AttachSerializable(QVRCapture::StreamType streams, int id,
                                    QVRSerializableService* serializable) {
  for (int bit : kStreamBits) {
    if (!(streams & bit)) continue;
    const auto found = m_planes.find(bit);
    // Streams without a plane, or whose image was detached, are passed over; only an image lacking
    // metadata is an error.
    if (found == m_planes.end() || !found->second.image) continue;
    QVRMetadata* metadata = MetadataOf(found->second.image.get());
    if (!metadata) {
      throw CameraException(LocationText(kAttachText, sample_text::kSource, sample_text::kNoImage) +
                            "QueryInstance<QVRMetadata> failed");
    }
    const qvrStatus attached = metadata->AttachSerializable(id, serializable);
    if (attached < 0)
      throw CameraStatusException(
          LocationText(kAttachText, sample_text::kSource, sample_text::kAttachRefused), attached);
  }
}

std::shared_ptr<ISample> SampleFactoryBase::GetSample(
    QVRCapture::StreamType streams, QVRCapture::Device::StreamProfileSet& profiles,
    const std::shared_ptr<ISample>& source) {
  // Planes gather in a local map, so a throw part way lets go of the images obtained so far, while
  // pools already made stay for the next call.
  std::map<int, Plane> planes;
  for (int bit : kStreamBits) {
    if (!(streams & bit)) continue;
    const QVRCapture::Device::StreamProfile& profile = profiles.profiles[StreamIndex(bit)];
    // An unconfigured stream gets no plane, so the sample later reports it as incomplete.
    if (IsZero(profile)) continue;
    // The subscript inserts an empty entry for a new stream, which is why the failure path below
    // erases it again.
    std::shared_ptr<QVRImagePool>& pool = m_pools[bit];
    if (!pool) {
      void* instance = nullptr;
      const qvrStatus created = m_session->CreateImpl(nullptr, 0, QVRImagePool::CUID, &instance);
      if (created < 0 || !instance) {
        m_pools.erase(bit);
        // A creation that reports success but yields no instance is raised as -102, so the
        // exception never carries a success status.
        throw CameraStatusException(
            LocationText(kGetSampleText, factory_text::kSource, factory_text::kImagesRefused),
            created < 0 ? created : -102);
      }
      pool = std::shared_ptr<QVRImagePool>(static_cast<QVRImagePool*>(instance),
                                           Releaser<QVRImagePool>());
    }
    Plane plane;
    QVRImage* image = nullptr;
    // The new plane shares the source's image instead of copying the frame, and starts out as
    // imported. GetImages has already counted the reference that Own takes over below.
    if (source && source->IsComplete(static_cast<QVRCapture::StreamType>(bit))) {
      TSSDK_LOG_AT(qvrlog::kVerbose, factory_text::kSource, factory_text::kImagesTaken,
                   kGetSampleText, "sourceSample->GetImages %d", bit);
      QVRImage* images[8] = {};
      source->GetImages(static_cast<QVRCapture::StreamType>(bit), images);
      image = images[StreamIndex(bit)];
      plane.imported = true;
    } else {
      QVRImage::ImageInfo info = profile.imageInfo;
      image = pool->CreateImage(&info, 3);
    }
    if (!image)
      throw CameraStatusException(
          LocationText(kGetSampleText, factory_text::kSource, factory_text::kNoPoolImage), -102);
    plane.image = Own(image);
    image->SetStreamType(bit);
    plane.profile = profile;
    // Plane::ImportData chooses its mirroring path by this version.
    plane.sessionVersion = m_version;
    planes.emplace(bit, std::move(plane));
  }
  return std::make_shared<SampleBase>(std::move(planes), profiles);
}

}  // namespace nox
