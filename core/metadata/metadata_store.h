// QVRMetadataImpl: numbered byte buffers and serializable objects attached to an SDK object. It is
// a base of the session and of every image and audio object, which answer its two interfaces
// through their own QueryInstance. Any thread; one recursive lock guards both maps, also while a
// kept object serializes itself; the session creates an object from stored bytes (a copy) without
// it, since a module's create function may read the session's own store.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>

#include "core/qvr_metadata.h"

class QVRMetadataImpl : public QVRMetadata, public QVRMetadataInternal {
 public:
  static constexpr int CUID = QVRMetadata::CUID;

  QVRMetadataImpl() = default;
  QVRMetadataImpl(const QVRMetadataImpl&) = delete;
  QVRMetadataImpl& operator=(const QVRMetadataImpl&) = delete;

  // Stand-alone: answers its own ids. A larger object answers instead.
  QVRBase* QueryInstance(int cuid) override;
  void Release() override { delete this; }

  int ReserveId() override;
  int QueryIdAt(int index) override;
  qvrStatus RemoveEntry(int id) override;
  qvrStatus AttachBuffer(int id, unsigned char* buffer, int size) override;
  int QueryBufferSize(int id) override;
  qvrStatus QueryBuffer(int id, unsigned char* buffer, int size) override;
  qvrStatus AttachSerializable(int id, QVRBase* instance) override;
  qvrStatus CreateSerializable(int id, int cuid, void** instance) override;
  virtual ~QVRMetadataImpl();

  qvrStatus QueryInternalBuffer(int id, unsigned char** buffer, int* size) override;
  qvrStatus RemoveAll() override;

  // Set by the owner: the session itself, an image or audio object the session that made it.
  void SetSession(QVRSession* session) { session_ = session; }

 private:
  struct Buffer {
    unsigned char* ptr = nullptr;
    int32_t size = 0;  // 0: reserved, holds nothing
  };
  const Buffer* FindBuffer(int id);
  qvrStatus SerializeObject(int id, QVRSerializableService* serializable);

  std::recursive_mutex lock_;
  std::map<uint32_t, Buffer> buffers_;          // guarded by lock_
  std::map<uint32_t, QVRBase*> serializables_;  // one reference each; guarded by lock_
  QVRSession* session_ = nullptr;               // not owned
};
