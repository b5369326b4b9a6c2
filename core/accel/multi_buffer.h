// MultiBuffer: one picture (or stretch of sound) held in several formats at once, one
// system-memory buffer per format. A reader asks for a format and gets its buffer, converted
// first (through intermediate formats where no direct conversion exists) when it does not hold
// the current content; a writer's buffer becomes the only current one. Accesses are counted per
// data record and each holds a reference. Readers share; a writer excludes everyone: new accesses
// wait up to 5000 ms for it, and a write is refused while any access is outstanding.
//
// The image and audio forms differ only through their traits (Traits::Base and its records,
// side planes, plane checks, the conversion log line).
#pragma once

#include <atomic>
#include <cstdint>
#include <cstring>
#include <list>
#include <map>
#include <mutex>
#include <string>
#include <utility>

#include "core/logging/core_log.h"
#include "core/qvr_release_service.h"
#include "core/qvr_session.h"
#include "core/qvr_status.h"
#include "core/metadata/metadata_store.h"
#include "platform/win32/synch.h"
#include "platform/win32/handles.h"

namespace qvrcore {

inline constexpr const char* kManagerSource = "coreaccel_manager";
inline constexpr int kDataAccessNotificationCuid = static_cast<int>(0x852193AF);
inline constexpr uint32_t kWriterWaitMs = 5000;
// How often an access waits again for a writer that came in after its wait ended.
inline constexpr int kMaxOvertaken = 64;

template <class Traits>
class MultiBuffer : public Traits::Base,
                    public QVRReleaseService,
                    public QVRAddRef,
                    public QVRMetadataImpl {
 public:
  using Base = typename Traits::Base;
  using Info = typename Traits::Info;
  using Data = typename Traits::Data;
  using Format = typename Traits::Format;
  using Access = typename Traits::Access;

  struct NativeBuffer {
    Base* buffer = nullptr;  // one reference
    int32_t format = 0;
    bool valid = false;
  };

  // The construction's status is ConstructStatus(): that of ReInitImpl(info, data, options).
  MultiBuffer(QVRSession* session, Info* info, Data* data, int32_t options)
      : Base(info, data), session_(session) {
    event_ = CreateEventW(nullptr, TRUE, TRUE, nullptr);
    SetSession(session);
    if (session) {
      notification_ = static_cast<QVRDataAccessNotification*>(
          session->QueryInstance(kDataAccessNotificationCuid));
    }
    constructStatus_ = this->Base::CreationStatus();
    if (constructStatus_ >= 0) constructStatus_ = ReInitImpl(info, data, options);
  }

  ~MultiBuffer() override {
    for (auto& [format, native] : buffers_) {
      if (native.buffer) native.buffer->Release();
    }
    if (event_) CloseHandle(event_);
  }

  qvrStatus ConstructStatus() const { return constructStatus_; }

  QVRBase* QueryInstance(int cuid) override {
    switch (static_cast<uint32_t>(cuid)) {
      case QVRReleaseService::CUID:
        return static_cast<QVRReleaseService*>(this);
      case QVRAddRef::CUID:
        return reinterpret_cast<QVRBase*>(static_cast<QVRAddRef*>(this));
      case static_cast<uint32_t>(QVRMetadata::CUID):
        return static_cast<QVRMetadata*>(this);
      case static_cast<uint32_t>(QVRMetadataInternal::CUID):
        return static_cast<QVRMetadataInternal*>(this);
      default:
        return Base::QueryInstance(cuid);
    }
  }

  void Release() override {
    if (refCount_.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
    if (callback_) callback_(callbackValue_);
    for (QVRBase* object : attached_) object->Release();
    attached_.clear();
    delete this;
  }
  int32_t AddRef() override { return refCount_.fetch_add(1, std::memory_order_relaxed) + 1; }
  int32_t RefCountNow() const { return refCount_.load(std::memory_order_acquire); }

  qvrStatus SetReleaseCallback(Callback callback, void* value) override {
    callback_ = callback;
    callbackValue_ = value;
    return QVR_STATUS_NO_ERROR;
  }
  qvrStatus AttachObject(QVRBase* object) override {
    attached_.push_back(object);
    return QVR_STATUS_NO_ERROR;
  }

  // The notify switch leaves the options word alone.
  void SetOptionsImpl(int32_t value) {
    if (static_cast<uint32_t>(value) == kNotifyDataAccess) {
      notify_ = true;
    } else {
      this->Base::SetOptions(value);
    }
  }

  // Drops every buffer and takes the new description (and data, wrapped). Refused with -2 while
  // any access is outstanding: its planes would go with the buffers.
  qvrStatus ReInitImpl(Info* info, Data* data, int32_t options) override {
    // Refused before anything is released.
    if (data && !info) return QVR_STATUS_PARAM_UNSUPPORTED;
    if (info) {
      const qvrStatus check = Traits::CheckInfo(*info);
      if (check < 0) return check;
    }
    std::lock_guard guard(lock_);
    if (!accessList_.empty()) {
      QVRCORE_CHECK_FAILED(kManagerSource, "!access_list.size()");
      return QVR_STATUS_PARAM_UNSUPPORTED;
    }
    for (auto& [format, native] : buffers_) {
      if (native.buffer) native.buffer->Release();
    }
    buffers_.clear();
    this->Base::Clear();
    if (info) this->info_ = *info;
    if (data) this->data_ = *data;
    this->Base::SetOptions(options);
    notify_ = false;
    if (!data) return QVR_STATUS_NO_ERROR;
    // A record without a format holds the description's own.
    Info own = this->QueryInfo();
    const Format format = data->format ? data->format : own.format;
    if (!this->data_.format) this->data_.format = format;
    Data wrapped = *data;
    wrapped.format = format;
    NativeBuffer* native = nullptr;
    return GetBuffer(&own, format, &wrapped, options, true, &native);
  }

  qvrStatus AcquireAccessMulti(Access access, QVRBase* accelerator, Format format, Data* data) {
    if (!data) {
      QVRCORE_CHECK_FAILED(kManagerSource, "data");
      return QVR_STATUS_HANDLE_INVALID;
    }
    {
      // A record that already holds an access keeps it as it is.
      std::lock_guard guard(lock_);
      if (accessList_.count(data)) {
        QVRCORE_CHECK_FAILED(kManagerSource, "access_list.find(data) == access_list.end()");
        return QVR_STATUS_PARAM_UNSUPPORTED;
      }
    }
    std::memset(static_cast<void*>(data), 0, sizeof(Data));
    Format interm = static_cast<Format>(0);
    qvrStatus r = QVR_STATUS_NO_ERROR;
    // Writers coming in between the wait and the lock are outwaited, a bounded number of times.
    int overtaken = 0;
    for (int counted = 0; counted < 3;) {
      r = InternalAcquireAccess(access, accelerator, format, data, true, &interm);
      if (r == QVR_STATUS_EXEC_INPROGRESS && ++overtaken < kMaxOvertaken) continue;
      if (r >= 0 || !interm) return r;
      Data scratch{};
      const Format through = interm;
      if (InternalAcquireAccess(static_cast<Access>(1), accelerator, through, &scratch, true,
                                nullptr) < 0) {
        return r;
      }
      ReleaseAccessImpl(&scratch);
      interm = through;  // the next attempt converts from the intermediate
      ++counted;
    }
    return r;
  }

  qvrStatus InternalAcquireAccess(Access access, QVRBase*, Format format, Data* data,
                                  bool allocationAllowed, Format* interm) {
    qvrcore::TraceScope scope(2500, "MultiBuffer::InternalAcquireAccess");
    if (access != 1 && access != 2 && access != 3) {
      QVRCORE_CHECK_FAILED(kManagerSource,
                           "access == BASE::ACCESS_WRITE || access == BASE::ACCESS_READ || access "
                           "== BASE::ACCESS_READ_WRITE");
      return QVR_STATUS_PARAM_UNSUPPORTED;
    }
    // Format 0 is the description's own, which may itself be a side-plane format: its release
    // then takes the side-plane path too, so it must not be recorded as an access here.
    if (!format) format = this->QueryInfo().format;
    if (Traits::IsAttachable(format)) return GetAttachableBuffer(access, format, data);
    if (allocationAllowed) {
      if (WaitForSingleObject(event_, kWriterWaitMs) != WAIT_OBJECT_0) {
        return QVR_STATUS_EXEC_TIMEOUT;
      }
    } else if (!writeFinished_.load(std::memory_order_acquire)) {
      QVRCORE_CHECK_FAILED(kManagerSource, "m_event_writefinished.Query()");
      return QVR_STATUS_PARAM_UNSUPPORTED;
    }
    std::lock_guard guard(lock_);
    if (!writeFinished_.load(std::memory_order_relaxed)) {
      QVRCORE_CHECK_FAILED(kManagerSource, "m_event_writefinished.Query()");
      return QVR_STATUS_EXEC_INPROGRESS;
    }
    if ((access & 2) && !accessList_.empty()) {
      QVRCORE_CHECK_FAILED(kManagerSource, "!access_list.size()");
      return QVR_STATUS_PARAM_UNSUPPORTED;
    }
    if (accessList_.count(data)) {
      QVRCORE_CHECK_FAILED(kManagerSource, "access_list.find(data) == access_list.end()");
      return QVR_STATUS_PARAM_UNSUPPORTED;
    }
    const int32_t preferred = interm ? static_cast<int32_t>(*interm) : 0;
    if (interm) *interm = static_cast<Format>(0);
    Info info = this->QueryInfo();
    int32_t wanted = static_cast<int32_t>(format);
    if (!wanted) wanted = static_cast<int32_t>(info.format);
    const bool existed = buffers_.count(wanted) != 0;
    NativeBuffer* native = nullptr;
    qvrStatus status = GetBuffer(&info, static_cast<Format>(wanted), nullptr, this->QueryOptions(),
                                 allocationAllowed, &native);
    if (status < 0) {
      QVRCORE_LOG(40000, kManagerSource,
                  "Error %s calling GetBuffer(&info, format, 0, options, bAllocationAllowed, "
                  "&native)",
                  QVRStatusText(status));
      return status;
    }
    if ((access & 1) && !native->valid) {
      if (!allocationAllowed) {
        QVRCORE_CHECK_FAILED(kManagerSource, "bAllocationAllowed");
        return QVR_STATUS_ITEM_UNAVAILABLE;
      }
      int32_t lastValid = 0;
      for (auto& [key, source] : buffers_) {
        if (&source == native || !source.valid || !source.buffer) continue;
        if (preferred && key != preferred) continue;
        lastValid = key;
        Info srcInfo = source.buffer->QueryInfo();
        Info dstInfo = native->buffer->QueryInfo();
        Data dstData{};
        Data srcData{};
        native->buffer->AcquireNativeAccess(static_cast<Access>(2), 0, &dstData);
        source.buffer->AcquireNativeAccess(static_cast<Access>(1), 0, &srcData);
        Format step = static_cast<Format>(0);
        const qvrStatus converted =
            this->CopySystemBuffer(&srcInfo, &srcData, &dstInfo, &dstData, &step);
        if (interm) *interm = step;
        source.buffer->ReleaseNativeAccess(&srcData);
        native->buffer->ReleaseNativeAccess(&dstData);
        if (converted >= 0) {
          native->valid = true;
          break;
        }
      }
      Traits::LogConversion(*this, buffers_, native, existed, lastValid,
                            interm ? static_cast<int32_t>(*interm) : 0);
      if (!native->valid) return QVR_STATUS_PARAM_UNSUPPORTED;
    }
    status = native->buffer->AcquireNativeAccess(access, 0, data);
    if (status < 0) {
      QVRCORE_LOG(40000, kManagerSource,
                  "Error %s calling native->buffer->AcquireNativeAccess(access, 0, data)",
                  QVRStatusText(status));
      return status;
    }
    accessList_[data] = native;
    AddRef();
    if (notify_ && notification_) notification_->NotifyDataAccess(Traits::NotifyKind(info));
    if (access & 2) {
      writeFinished_.store(false, std::memory_order_release);
      ResetEvent(event_);
    }
    return QVR_STATUS_NO_ERROR;
  }

  qvrStatus ReleaseAccessImpl(Data* data) {
    qvrcore::TraceScope scope(2500, "MultiBuffer::ReleaseAccess");
    if (!data) {
      QVRCORE_CHECK_FAILED(kManagerSource, "data");
      return QVR_STATUS_HANDLE_INVALID;
    }
    if (Traits::IsAttachable(data->format)) return QVR_STATUS_NO_ERROR;
    qvrStatus r;
    {
      std::lock_guard guard(lock_);
      auto it = accessList_.find(data);
      if (it == accessList_.end()) {
        QVRCORE_CHECK_FAILED(kManagerSource, "it != access_list.end()");
        return QVR_STATUS_HANDLE_INVALID;
      }
      NativeBuffer* native = it->second;
      accessList_.erase(it);
      r = native->buffer->ReleaseNativeAccess(data);
      if (!writeFinished_.load(std::memory_order_relaxed)) {
        for (auto& [key, other] : buffers_) other.valid = false;
        native->valid = true;
        writeFinished_.store(true, std::memory_order_release);
        SetEvent(event_);
      }
    }
    std::memset(static_cast<void*>(data), 0, sizeof(Data));
    Release();
    return r;
  }

  // Marks every buffer not valid (kept for reuse), under the buffer lock: the pool invalidates
  // images whose users may be releasing accesses meanwhile. Then the callback, the attached
  // objects and the metadata go.
  qvrStatus InvalidateDataImpl() {
    Callback callback = nullptr;
    void* value = nullptr;
    std::list<QVRBase*> attached;
    {
      std::lock_guard guard(lock_);
      if (!buffers_.empty() && LogEnabled(2500)) {
        QVRCORE_LOG(2500, kManagerSource, "Invalidating image %p with %zu buffers",
                    static_cast<void*>(this), buffers_.size());
      }
      for (auto& [key, native] : buffers_) native.valid = false;
      callback = std::exchange(callback_, nullptr);
      value = callbackValue_;
      attached.swap(attached_);
    }
    if (callback) callback(value);
    for (QVRBase* object : attached) object->Release();
    RemoveAll();
    return QVR_STATUS_NO_ERROR;
  }

  // Buffers of the format, or a new one (when allowed, or the only one would be joined).
  qvrStatus GetBuffer(Info* info, Format format, Data* data, int32_t options,
                      bool allocationAllowed, NativeBuffer** out) {
    auto it = buffers_.find(static_cast<int32_t>(format));
    if (it != buffers_.end() && it->second.buffer) {
      *out = &it->second;
      return QVR_STATUS_NO_ERROR;
    }
    if (!allocationAllowed && buffers_.size() != 1) {
      QVRCORE_CHECK_FAILED(kManagerSource, "bAllocationAllowed || buffers.size() == 1");
      return QVR_STATUS_ITEM_UNAVAILABLE;
    }
    Base* buffer = nullptr;
    const qvrStatus status =
        Traits::CreateBuffer(*this, info, format, data, options, session_, &buffer);
    if (status < 0 || !buffer) return status < 0 ? status : QVR_STATUS_ALLOC_FAILED;
    NativeBuffer& entry = buffers_[static_cast<int32_t>(format)];
    if (entry.buffer) entry.buffer->Release();
    entry.buffer = buffer;
    entry.valid = data != nullptr;
    entry.format = static_cast<int32_t>(format);
    *out = &entry;
    return status;
  }

  // Side planes: handed out without the lock, an access entry or a reference.
  qvrStatus GetAttachableBuffer(Access access, Format format, Data* data) {
    if (!(access & 2) && !buffers_.count(static_cast<int32_t>(format))) {
      return QVR_STATUS_DATA_UNAVAILABLE;
    }
    Info info = this->QueryInfo();
    NativeBuffer* native = nullptr;
    qvrStatus status = GetBuffer(&info, format, nullptr, this->QueryOptions(), true, &native);
    if (status < 0) {
      QVRCORE_LOG(40000, kManagerSource,
                  "Error %s calling GetBuffer(&info, format, 0, options, true, &native)",
                  QVRStatusText(status));
      return status;
    }
    if ((access & 1) && !native->valid) return QVR_STATUS_DATA_UNAVAILABLE;
    if (access & 2) native->valid = true;
    status = native->buffer->AcquireNativeAccess(access, 0, data);
    if (status < 0) {
      QVRCORE_LOG(40000, kManagerSource,
                  "Error %s calling native->buffer->AcquireNativeAccess(access, 0, data)",
                  QVRStatusText(status));
      return status;
    }
    status = native->buffer->ReleaseNativeAccess(data);
    if (status < 0) {
      QVRCORE_LOG(40000, kManagerSource,
                  "Error %s calling native->buffer->ReleaseNativeAccess(data)",
                  QVRStatusText(status));
      return status;
    }
    return QVR_STATUS_NO_ERROR;
  }

  // For tests and the pool: what the object holds now.
  size_t BufferCount() {
    std::lock_guard guard(lock_);
    return buffers_.size();
  }
  bool IsValid(int32_t format) {
    std::lock_guard guard(lock_);
    auto it = buffers_.find(format);
    return it != buffers_.end() && it->second.valid;
  }

  static constexpr uint32_t kNotifyDataAccess = 0xC8136925u;

 protected:
  QVRSession* session_;  // not owned
  std::atomic<int32_t> refCount_{1};
  std::map<int32_t, NativeBuffer> buffers_;          // guarded by lock_ during acquire and release
  std::map<const Data*, NativeBuffer*> accessList_;  // guarded by lock_
  std::mutex lock_;
  HANDLE event_ = nullptr;  // manual reset, signalled while no write is outstanding
  std::atomic<bool> writeFinished_{true};
  Callback callback_ = nullptr;
  void* callbackValue_ = nullptr;
  std::list<QVRBase*> attached_;
  QVRDataAccessNotification* notification_ = nullptr;  // not owned
  bool notify_ = false;
  qvrStatus constructStatus_ = QVR_STATUS_NO_ERROR;
};

}  // namespace qvrcore
