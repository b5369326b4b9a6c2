// One buffer of a frame pool: the object clients receive with each frame (IJv3dBuffer: where the
// frame lies, Lock and UnLock), and through IJv3dBufferInternal the service's own mapping of it.
//
// Layout of one buffer in the shared section (external format, offsets from its start): words
// 0 and 1 set to 0 and 1 each time it is handed to the camera; the buffer object's address at
// 2096 (8 bytes here); the frame area from 2112 on, whose first image lies at 2112 + the frame's
// dataOffset. Clients can write the whole section, so the service reads nothing back from it.
//
// Lifetime: the pool holds one reference while the buffer is in its list, every Lock one more
// until its UnLock, and COM callers their own. A buffer keeps its own copy of its pool's facts and
// is detached when the pool lets go of its memory, so one that outlives its pool never reads it.
// Any thread may call any operation.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "idl/JvServiceQvr.h"
#include "platform/com/unknwn.h"

// In-process only: how the stream pin and the virtual camera's bridge find a buffer's memory.
// Not in the type library and never marshalled.
struct IJv3dBufferInternal : IUnknown {
  // The buffer's start (its header) in the service's own mapping, its id, its pool's context id,
  // the length recorded when it was last handed to the camera, and the buffer size.
  virtual HRESULT STDMETHODCALLTYPE GetBufferData(void** data, int* bufId, int* ctxId,
                                                  int* recordedLength, int* size) = 0;
  virtual HRESULT STDMETHODCALLTYPE Reserved() = 0;

 protected:
  ~IJv3dBufferInternal() = default;
};
TS_DECLARE_IID(IJv3dBufferInternal, "EE8E25AF-E3CD-4E25-8ACC-493606ABE9D5");

namespace nox {

// The header in front of every frame.
constexpr uint32_t kFrameHeaderSize = 2112;
constexpr size_t kHeaderWord0Offset = 0;
constexpr size_t kHeaderWord1Offset = 4;
constexpr size_t kHeaderObjectOffset = 2096;
static_assert(kHeaderObjectOffset + sizeof(void*) <= kFrameHeaderSize);

// UnLock without an outstanding Lock (ERROR_NOT_LOCKED).
constexpr HRESULT kBufferNotLocked = HRESULT_FROM_WIN32(158);
// GetBufferData on a buffer whose pool has let go of its memory.
constexpr HRESULT kBufferPoolGone = E_FAIL;

// What a buffer knows of its pool; fixed when the pool makes its buffers, shared by them.
struct FramePoolFacts {
  LONG contextId;
  ULONG bufferSize;  // header included
  ULONG count;
  std::u16string name;  // the section's name, or "malloc" for a heap pool
};

}  // namespace nox

class CJvBufferQvr final
    : public platform::ComObject<CJvBufferQvr, IJv3dBuffer, IJv3dBufferInternal> {
 public:
  // `start` is the buffer's first byte in the service's mapping; the count starts at 1, the
  // pool's reference.
  CJvBufferQvr(LONG index, std::shared_ptr<const nox::FramePoolFacts> pool, unsigned char* start);

  // IJv3dBuffer
  HRESULT STDMETHODCALLTYPE GetContext(LONG* bufId, LONG* ctxId, BSTR* ctxName, ULONG* ctxSize,
                                       ULONG* ctxCount) override;
  HRESULT STDMETHODCALLTYPE Lock() override;
  // Fails with kBufferNotLocked, changing nothing, when no Lock is outstanding.
  HRESULT STDMETHODCALLTYPE UnLock() override;

  // IJv3dBufferInternal
  HRESULT STDMETHODCALLTYPE GetBufferData(void** data, int* bufId, int* ctxId, int* recordedLength,
                                          int* size) override;
  HRESULT STDMETHODCALLTYPE Reserved() override;

  // For the pool and the stream pin.
  LONG Index() const { return index_; }
  LONG ContextId() const { return pool_->contextId; }
  LONG LockCount() const { return lockCount_.load(std::memory_order_acquire); }
  // Takes the buffer for the camera side if nobody holds it: lock count 0 to 1, with the lock's
  // reference. The caller holds a reference (the pool's) meanwhile.
  bool TryClaim();
  // Records the buffer size as the recorded length, writes the header and gives the frame area
  // (start + 2112); null once detached.
  unsigned char* HandToCamera();
  // The pool lets go of its memory: the buffer no longer points into it.
  void Detach();

 private:
  ~CJvBufferQvr() override = default;
  friend class platform::ComObject<CJvBufferQvr, IJv3dBuffer, IJv3dBufferInternal>;

  std::atomic<LONG> lockCount_{0};
  const LONG index_;
  const std::shared_ptr<const nox::FramePoolFacts> pool_;
  std::mutex lock_;
  unsigned char* start_;     // guarded by lock_; null once detached
  LONG recordedLength_ = 0;  // guarded by lock_
};
