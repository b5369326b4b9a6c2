// What the image tests share: a small metadata store, an image in system memory that answers
// the access protocol in its own format and attachable side planes, and frames with guard bytes.
#pragma once

#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <vector>

#include "core/image/image_sysmem.h"
#include "core/qvr_metadata.h"
#include "core/qvr_status.h"

namespace imagetest {

// Byte items by id, enough for the depth and custom-format items.
class Metadata : public QVRMetadata {
 public:
  QVRBase* QueryInstance(int cuid) override {
    return cuid == QVRMetadata::CUID || cuid == 0 ? this : nullptr;
  }
  void Release() override {}
  int ReserveId() override { return QVR_STATUS_ITEM_UNAVAILABLE; }
  int QueryIdAt(int) override { return 0; }
  qvrStatus RemoveEntry(int id) override {
    return items_.erase(id) ? QVR_STATUS_NO_ERROR : QVR_STATUS_ITEM_UNAVAILABLE;
  }
  qvrStatus AttachBuffer(int id, unsigned char* buffer, int size) override {
    items_[id].assign(buffer, buffer + size);
    return QVR_STATUS_NO_ERROR;
  }
  int QueryBufferSize(int id) override {
    auto it = items_.find(id);
    return it == items_.end() ? 0 : static_cast<int>(it->second.size());
  }
  qvrStatus QueryBuffer(int id, unsigned char* buffer, int size) override {
    auto it = items_.find(id);
    if (it == items_.end()) return QVR_STATUS_ITEM_UNAVAILABLE;
    if (size < static_cast<int>(it->second.size())) return QVR_STATUS_HANDLE_INVALID;
    std::memcpy(buffer, it->second.data(), it->second.size());
    return QVR_STATUS_NO_ERROR;
  }
  qvrStatus AttachSerializable(int id, QVRBase* instance) override {
    serializables_[id] = instance;
    return QVR_STATUS_NO_ERROR;
  }
  qvrStatus CreateSerializable(int, int, void**) override { return QVR_STATUS_ITEM_UNAVAILABLE; }
  template <class T>
  void Put(int id, T value) {
    AttachBuffer(id, reinterpret_cast<unsigned char*>(&value), sizeof value);
  }
  std::map<int, QVRBase*> serializables_;

 private:
  std::map<int, std::vector<unsigned char>> items_;
};

// A system-memory image with a metadata store that hands out its own format (format 0 or its
// own) and side planes that were added to it; other formats are refused. Counts the accesses.
class TestImage : public qvrcore::ImageSysMem {
 public:
  explicit TestImage(QVRImage::ImageInfo info) : ImageSysMem(&info, nullptr, 0) {
    status = AllocateImage(&info_, &data_, nullptr, 0);
  }
  // Adds a side plane in an attachable format.
  void AddSidePlane(int32_t format) {
    side_.emplace(format,
                  std::make_unique<TestImage>(QVRImage::ImageInfo{
                      info_.width, info_.height, static_cast<QVRImage::PixelFormat>(format), 0}));
  }
  qvrStatus AcquireAccess(QVRImage::Access access, QVRImage::PixelFormat format, int,
                          QVRImage::ImageData* data) override {
    if (!data) return QVR_STATUS_HANDLE_INVALID;
    if (auto it = side_.find(format); it != side_.end()) {
      ++acquired;
      return it->second->AcquireNativeAccess(access, 0, data);
    }
    if (format != 0 && format != info_.format) return QVR_STATUS_PARAM_UNSUPPORTED;
    ++acquired;
    return AcquireNativeAccess(access, 0, data);
  }
  qvrStatus ReleaseAccess(QVRImage::ImageData* data) override {
    ++released;
    *data = {};
    return QVR_STATUS_NO_ERROR;
  }
  QVRMetadata* ImageMetadata() override { return &metadata; }
  qvrStatus ReInitImpl(QVRImage::ImageInfo*, QVRImage::ImageData*, int32_t) override {
    ++reinits;
    return QVR_STATUS_NO_ERROR;
  }
  QVRImage::ImageData& Data() { return data_; }
  TestImage* Side(int32_t format) { return side_.count(format) ? side_.at(format).get() : nullptr; }
  uint8_t* Row(int32_t plane, int32_t row) {
    return data_.planes[plane] + static_cast<int64_t>(row) * data_.pitches[plane];
  }

  qvrStatus status = 0;
  int acquired = 0, released = 0, reinits = 0;
  Metadata metadata;

 private:
  std::map<int32_t, std::unique_ptr<TestImage>> side_;
};

// Plane bytes in a vector of exactly rows x pitch, so a read or write past the plane is caught by
// the sanitizers, with the record's pointer and pitch.
struct Plane {
  Plane(int32_t pitch, int32_t rows, uint8_t fill = 0)
      : pitch(pitch), bytes(static_cast<size_t>(pitch) * rows, fill) {}
  uint8_t* data() { return bytes.data(); }
  uint8_t& at(int32_t row, int32_t column) {
    return bytes[static_cast<size_t>(row) * pitch + column];
  }
  int32_t pitch;
  std::vector<uint8_t> bytes;
};

inline QVRImage::ImageData Record(int32_t format, std::initializer_list<Plane*> planes) {
  QVRImage::ImageData data{};
  data.format = static_cast<QVRImage::PixelFormat>(format);
  int i = 0;
  for (Plane* plane : planes) {
    data.planes[i] = plane->data();
    data.pitches[i] = plane->pitch;
    ++i;
  }
  return data;
}

}  // namespace imagetest
