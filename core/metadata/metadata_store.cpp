/*
 * Keeps, per numeric id, a byte record, a live object, or both. Lookups of bytes go through
 * FindBuffer, which turns a kept object into a record on first demand and stores it beside the
 * object. The opposite direction reads a stored record, has the session create an object from its
 * description and loads the bytes into it. A record made from an object is a profile header
 * followed directly by its data, and both directions rely on that layout. The methods call one
 * another while holding the lock, so it has to be recursive.
 */
#include "core/metadata/metadata_store.h"

#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <vector>

#include "core/qvr_status.h"
#include "core/logging/core_log.h"

namespace {
// Ids handed out by ReserveId, both ends included: 0xFFFFE - 0x81001 + 1 = 520190 of them. Callers
// may still use ids outside this range.
constexpr uint32_t kFirstReservedId = 0x81001;
constexpr uint32_t kLastReservedId = 0xFFFFE;
// Signed 64-bit, so that adding a 32-bit data size to it cannot wrap.
constexpr int64_t kProfileSize = sizeof(QVRSerializableService::ProfileInfo);

void LogCallError(qvrStatus status, const char* call) {
  QVR_LOG(qvrlog::kError, "Error %s calling %s", QVRStatusText(status), call);
}
}  // namespace

QVRBase* QVRMetadataImpl::QueryInstance(int cuid) {
  // The casts matter: the two interfaces are separate base sub-objects at different addresses, so
  // each id must get its own one.
  if (cuid == 0 || cuid == QVRMetadata::CUID || cuid == QVRMetadata::CUID2) {
    return static_cast<QVRMetadata*>(this);
  }
  if (cuid == QVRMetadataInternal::CUID) return static_cast<QVRMetadataInternal*>(this);
  return nullptr;
}

QVRMetadataImpl::~QVRMetadataImpl() { RemoveAll(); }

// The returned pointer outlives this guard only because callers already hold the recursive lock.
// Inserting other ids does not move a map node, but removing this id frees it. A reserved entry
// has size 0 and counts as not found.
const QVRMetadataImpl::Buffer* QVRMetadataImpl::FindBuffer(int id) {
  std::lock_guard guard(lock_);
  const auto key = static_cast<uint32_t>(id);
  auto it = buffers_.find(key);
  if (it != buffers_.end() && it->second.size != 0) return &it->second;
  auto kept = serializables_.find(key);
  if (kept == serializables_.end()) return nullptr;
  auto* serializable = reinterpret_cast<QVRSerializableService*>(
      kept->second->QueryInstance(QVRSerializableService::CUID));
  // On success the record is in buffers_, so later lookups end at the first test and do not ask
  // the object again until the entry is removed.
  if (SerializeObject(id, serializable) < 0) return nullptr;
  it = buffers_.find(key);
  return it != buffers_.end() && it->second.size != 0 ? &it->second : nullptr;
}

// Asks the object twice: with a null pointer for the size, then with memory for the data. The
// stored record is replaced only after both calls succeed, so a failure leaves the earlier one
// intact.
qvrStatus QVRMetadataImpl::SerializeObject(int id, QVRSerializableService* serializable) {
  std::lock_guard guard(lock_);
  if (!serializable) {
    QVR_FAILED_ON("serializable");
    return QVR_STATUS_HANDLE_INVALID;
  }
  QVRSerializableService::ProfileInfo profile{};
  qvrStatus status = serializable->QueryProfile(&profile, nullptr);
  if (status < 0) {
    LogCallError(status, "serializable->QueryProfile(&profile,0)");
    return status;
  }
  // The record size is 32-bit signed: a negative size or one that overflows it is refused.
  const int64_t dataSize = profile.dataSize;
  if (dataSize < 0 || kProfileSize + dataSize > std::numeric_limits<int32_t>::max()) {
    QVR_FAILED_ON("profile.dataSize >= 0");
    return QVR_STATUS_PARAM_UNSUPPORTED;
  }
  const size_t total = static_cast<size_t>(kProfileSize + dataSize);
  auto* copy = static_cast<unsigned char*>(std::malloc(total));
  if (!copy) return QVR_STATUS_ALLOC_FAILED;
  // The header comes from the first answer; the second call writes its data right behind it.
  std::memcpy(copy, &profile, sizeof(profile));
  status = serializable->QueryProfile(&profile, copy + sizeof(profile));
  if (status < 0) {
    std::free(copy);
    LogCallError(status, "serializable->QueryProfile(&profile,new_buffer+sizeof(profile))");
    return status;
  }
  // The buffer was sized by the first answer; another size now would make the record lie.
  if (profile.dataSize != dataSize) {
    std::free(copy);
    QVR_FAILED_ON("profile.dataSize unchanged");
    return QVR_STATUS_PARAM_UNSUPPORTED;
  }
  Buffer& slot = buffers_[static_cast<uint32_t>(id)];
  std::free(slot.ptr);
  slot = {copy, static_cast<int32_t>(total)};
  return QVR_STATUS_NO_ERROR;
}

// Takes the lowest free id and marks it with an empty buffer, so the next call skips it: an empty
// store yields 0x81001, then 0x81002. A full range gives a status code instead of an id.
int QVRMetadataImpl::ReserveId() {
  std::lock_guard guard(lock_);
  for (uint32_t id = kFirstReservedId; id <= kLastReservedId; ++id) {
    if (buffers_.count(id)) continue;
    buffers_[id] = Buffer{};
    return static_cast<int>(id);
  }
  return QVR_STATUS_ITEM_UNAVAILABLE;
}

// Positions follow ascending unsigned ids. With 5 and 0x81001 stored, index 1 gives 0x81001 and
// index 2 gives 0. Removing an entry shifts the later positions down.
int QVRMetadataImpl::QueryIdAt(int index) {
  std::lock_guard guard(lock_);
  if (index < 0 || static_cast<size_t>(index) >= buffers_.size()) return 0;
  auto it = buffers_.begin();
  std::advance(it, index);
  return static_cast<int>(it->first);
}

// Succeeds for an unknown id too.
qvrStatus QVRMetadataImpl::RemoveEntry(int id) {
  std::lock_guard guard(lock_);
  const auto key = static_cast<uint32_t>(id);
  if (auto it = buffers_.find(key); it != buffers_.end()) {
    std::free(it->second.ptr);
    buffers_.erase(it);
  }
  if (auto it = serializables_.find(key); it != serializables_.end()) {
    QVRBase* object = it->second;
    // Erased before the release, because Release may destroy the object, and the map must not hold
    // a dead pointer if that calls back in.
    serializables_.erase(it);
    object->Release();
  }
  return QVR_STATUS_NO_ERROR;
}

qvrStatus QVRMetadataImpl::RemoveAll() {
  std::lock_guard guard(lock_);
  for (auto& [id, buffer] : buffers_) std::free(buffer.ptr);
  buffers_.clear();
  // Moved out first, so a destructor that re-enters the store meets an empty map rather than the
  // one being walked.
  auto kept = std::move(serializables_);
  serializables_.clear();
  for (auto& [id, object] : kept) object->Release();
  return QVR_STATUS_NO_ERROR;
}

qvrStatus QVRMetadataImpl::AttachBuffer(int id, unsigned char* buffer, int size) {
  std::lock_guard guard(lock_);
  // An id from ReserveId passes, since its size is 0; an id that already holds bytes is refused,
  // not overwritten.
  if (FindBuffer(id) != nullptr) {
    QVR_FAILED_ON("findBuffer(id) == NULL");
    return QVR_STATUS_HANDLE_INVALID;
  }
  if (!buffer) {
    QVR_FAILED_ON("buffer");
    return QVR_STATUS_HANDLE_INVALID;
  }
  if (size <= 0) {  // a negative size would be read as a huge copy
    QVR_FAILED_ON("size");
    return QVR_STATUS_HANDLE_INVALID;
  }
  auto* copy = static_cast<unsigned char*>(std::malloc(static_cast<size_t>(size)));
  if (!copy) return QVR_STATUS_ALLOC_FAILED;
  std::memcpy(copy, buffer, static_cast<size_t>(size));
  Buffer& slot = buffers_[static_cast<uint32_t>(id)];
  std::free(slot.ptr);
  slot = {copy, size};
  return QVR_STATUS_NO_ERROR;
}

int QVRMetadataImpl::QueryBufferSize(int id) {
  std::lock_guard guard(lock_);
  const Buffer* md = FindBuffer(id);
  if (!md) {
    QVR_FAILED_ON("md");
    return 0;
  }
  return md->size;
}

// `size` is the capacity: for a 60-byte record, 100 copies 60 bytes and 59 is refused.
qvrStatus QVRMetadataImpl::QueryBuffer(int id, unsigned char* buffer, int size) {
  std::lock_guard guard(lock_);
  if (!buffer) {
    QVR_FAILED_ON("buffer");
    return QVR_STATUS_HANDLE_INVALID;
  }
  const Buffer* md = FindBuffer(id);
  if (!md) return QVR_STATUS_ITEM_UNAVAILABLE;
  if (size < md->size) {
    QVR_FAILED_ON("size >= md->size");
    return QVR_STATUS_HANDLE_INVALID;
  }
  std::memcpy(buffer, md->ptr, static_cast<size_t>(md->size));
  return QVR_STATUS_NO_ERROR;
}

// Hands out the store's own memory without copying; the pointer is good only until the entry is
// removed or replaced.
qvrStatus QVRMetadataImpl::QueryInternalBuffer(int id, unsigned char** buffer, int* size) {
  std::lock_guard guard(lock_);
  if (!buffer) {
    QVR_FAILED_ON("buffer");
    return QVR_STATUS_HANDLE_INVALID;
  }
  if (!size) {
    QVR_FAILED_ON("size");
    return QVR_STATUS_HANDLE_INVALID;
  }
  const Buffer* md = FindBuffer(id);
  if (!md) {
    QVR_FAILED_ON("md");
    return QVR_STATUS_ITEM_UNAVAILABLE;
  }
  *buffer = md->ptr;
  *size = md->size;
  return QVR_STATUS_NO_ERROR;
}

qvrStatus QVRMetadataImpl::AttachSerializable(int id, QVRBase* instance) {
  std::lock_guard guard(lock_);
  // Runs before the null check, so a null instance still clears the id.
  RemoveEntry(id);
  if (!instance) {
    QVR_FAILED_ON("instance");
    return QVR_STATUS_HANDLE_INVALID;
  }
  // A counted object is kept alive and serialized on demand. One without a count cannot be shared,
  // so its bytes are taken now and the pointer is not kept.
  if (QVRAddRef* counted = QueryAddRef(instance)) {
    counted->AddRef();
    serializables_[static_cast<uint32_t>(id)] = instance;
    return QVR_STATUS_NO_ERROR;
  }
  auto* serializable = reinterpret_cast<QVRSerializableService*>(
      instance->QueryInstance(QVRSerializableService::CUID));
  const qvrStatus status = SerializeObject(id, serializable);
  if (status < 0) LogCallError(status, "SerializeObject(id, serializable)");
  return status;
}

// Every success leaves the caller with a reference to release, except where a kept object has no
// count.
qvrStatus QVRMetadataImpl::CreateSerializable(int id, int cuid, void** instance) {
  const auto key = static_cast<uint32_t>(id);
  QVRSession* session = nullptr;
  QVRSerializableService::ProfileInfo profile;
  std::vector<unsigned char> data;
  {
    std::lock_guard guard(lock_);
    if (!session_) {
      QVR_FAILED_ON("session");
      return QVR_STATUS_ITEM_UNAVAILABLE;
    }
    if (!instance) {
      QVR_FAILED_ON("instance");
      return QVR_STATUS_ITEM_UNAVAILABLE;
    }
    if (auto kept = serializables_.find(key); kept != serializables_.end()) {
      if (QVRBase* answer = kept->second->QueryInstance(cuid)) {
        *instance = answer;
        // QueryInstance adds no reference, so the caller's is added here.
        if (QVRAddRef* counted = QueryAddRef(kept->second)) counted->AddRef();
        return QVR_STATUS_NO_ERROR;
      }
    }
    auto it = buffers_.find(key);
    if (it == buffers_.end()) {
      QVR_FAILED_ON("it != buffers.end()");
      return QVR_STATUS_ITEM_UNAVAILABLE;
    }
    // Also stops reserved entries, whose pointer is null. Attached bytes can be of any length,
    // hence the checks before the header is used.
    if (it->second.size < kProfileSize) {
      QVR_FAILED_ON("it->second.size >= sizeof(*profile)");
      return QVR_STATUS_ITEM_UNAVAILABLE;
    }
    std::memcpy(&profile, it->second.ptr, sizeof(profile));
    // In 64 bits, so a negative or huge dataSize cannot pass by wrapping.
    if (profile.dataSize < 0 || it->second.size < kProfileSize + int64_t{profile.dataSize}) {
      QVR_FAILED_ON("it->second.size >= sizeof(*profile) + profile->dataSize");
      return QVR_STATUS_ITEM_UNAVAILABLE;
    }
    const unsigned char* bytes = it->second.ptr + sizeof(profile);
    // Copied so that the entry may be removed by another thread once the lock is dropped.
    data.assign(bytes, bytes + profile.dataSize);
    session = session_;
  }
  // Made and loaded without the store's lock: the session creates under a lock of its own, and a
  // module's create function reads the session's metadata under that lock (the camera module
  // its unblock entry), so holding this lock across the creation would take the two in the
  // opposite order.
  QVRBase* created = nullptr;
  qvrStatus status = session->CreateImpl(&profile.implDesc, 0, QVRSerializableService::CUID,
                                         reinterpret_cast<void**>(&created));
  if (status < 0 || !created) {
    if (status >= 0) status = QVR_STATUS_ITEM_UNAVAILABLE;
    LogCallError(status,
                 "session->CreateImpl<QVRSerializableService>(&profile->implDesc, &serializable)");
    return status;
  }
  // Created by the interface id, so `created` is the object's QVRSerializableService sub-object.
  auto* serializable = reinterpret_cast<QVRSerializableService*>(created);
  status = serializable->SetProfile(&profile, data.data());
  if (status < 0) {
    LogCallError(status, "serializable->SetProfile(profile, it->second.ptr + sizeof(*profile))");
    serializable->Release();
    return status;
  }
  {
    std::lock_guard guard(lock_);
    // Another thread may have kept an object for this id meanwhile; the first stays, and this one
    // belongs to its caller alone.
    if (!serializables_.count(key)) {
      if (QVRAddRef* counted = QueryAddRef(serializable)) {
        counted->AddRef();
        serializables_[key] = serializable;
      }
    }
  }
  QVRBase* answer = serializable->QueryInstance(cuid);
  if (!answer) {
    QVR_FAILED_ON("*instance");
    // Drops the caller's reference; if the store kept the object, it lives on there.
    serializable->Release();
    return QVR_STATUS_PARAM_UNSUPPORTED;
  }
  *instance = answer;
  return QVR_STATUS_NO_ERROR;
}
