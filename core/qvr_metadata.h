// The metadata interfaces: numbered byte buffers and serializable objects attached to an SDK
// object (the session, images, audio objects).
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/qvr_base.h"
#include "core/qvr_session.h"

class QVRMetadata : public QVRBase {
 public:
  static constexpr int CUID = 0x62398423;
  static constexpr int CUID2 = static_cast<int>(0xE7CAEE0E);
  // A new empty id, or QVR_STATUS_ITEM_UNAVAILABLE.
  virtual int ReserveId() = 0;
  // The id at `index` in ascending (unsigned) order of the buffers, or 0.
  virtual int QueryIdAt(int index) = 0;
  virtual qvrStatus RemoveEntry(int id) = 0;
  // Stores a copy of `size` bytes under `id`.
  virtual qvrStatus AttachBuffer(int id, unsigned char* buffer, int size) = 0;
  virtual int QueryBufferSize(int id) = 0;
  virtual qvrStatus QueryBuffer(int id, unsigned char* buffer, int size) = 0;
  virtual qvrStatus AttachSerializable(int id, QVRBase* instance) = 0;
  virtual qvrStatus CreateSerializable(int id, int cuid, void** instance) = 0;

 protected:
  ~QVRMetadata() = default;
};

class QVRMetadataInternal : public QVRBase {
 public:
  static constexpr int CUID = static_cast<int>(0x85F36A2D);
  // The store's own bytes (no copy), valid until the id is removed or replaced.
  virtual qvrStatus QueryInternalBuffer(int id, unsigned char** buffer, int* size) = 0;
  virtual qvrStatus RemoveAll() = 0;

 protected:
  ~QVRMetadataInternal() = default;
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
  // Fills the header and, with non-null data, writes the object's bytes there.
  virtual qvrStatus QueryProfile(ProfileInfo* pinfo, unsigned char* data) = 0;
  virtual qvrStatus SetProfile(ProfileInfo* pinfo, unsigned char* data) = 0;

 protected:
  ~QVRSerializableService() = default;
};
static_assert(sizeof(QVRSerializableService::ProfileInfo) == 640);
static_assert(offsetof(QVRSerializableService::ProfileInfo, dataSize) == 608);
