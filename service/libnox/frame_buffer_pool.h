// The memory every frame lives in: the camera writes a frame once into a buffer of a pool and
// every client reads it in place.
//
// CJvBufferPoolQvr is one pool of equal buffers: a named shared-memory section that client
// processes map by name ("Global\" + a fresh UUID, shared by the camera group), or a private heap
// block. CJvBufferPoolQvrEx is the set of pools of one stream pin: it hands out free buffers and,
// when every buffer is still held, grows by a clone of its last pool, up to a limit.
//
// Threads: the camera library's threads initialise the set and take and give back buffers; COM
// threads call the buffers. Lock order: set lock, then pool lock, then a buffer's own lock.
// A pool's facts do not change while its buffers are in its list.
#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/com/unknwn.h"
#include "platform/win32/types.h"
#include "service/libnox/frame_buffer.h"

class CJvBufferPoolQvr {
 public:
  CJvBufferPoolQvr();
  virtual ~CJvBufferPoolQvr();
  CJvBufferPoolQvr(const CJvBufferPoolQvr&) = delete;
  CJvBufferPoolQvr& operator=(const CJvBufferPoolQvr&) = delete;

  // Makes the memory and `count` buffers of `bufferSize` bytes (header included). S_OK at once,
  // changing nothing, when already initialised. E_INVALIDARG for a buffer with no room for a
  // frame after its header, a size or count past the signed 32-bit range (a negative one of the
  // caller's) or a section past 32 bits; E_FAIL when the shared memory cannot be set up;
  // E_OUTOFMEMORY for a heap block.
  HRESULT Initialize(LONG ctxId, ULONG bufferSize, ULONG count, BOOL shared);
  // Lets go of the buffers and the memory; buffers still referenced live on, detached. S_OK.
  HRESULT UnInitialize();
  // A new pool of the same size, count and kind, with memory of its own, under `ctxId`.
  // E_POINTER for a null `out`, E_FAIL when this pool is not initialised, E_OUTOFMEMORY, or the
  // new pool's Initialize failure; `out` is written only on success.
  HRESULT Clone(LONG ctxId, std::unique_ptr<CJvBufferPoolQvr>* out);

  bool IsInitialized();
  LONG ContextId();
  std::u16string Name();

  // For the set, under its lock. The lowest free buffer, claimed for the camera side; null when
  // every buffer is held or the pool is not initialised.
  CJvBufferQvr* ClaimFreeBuffer();
  // The buffer whose frame area starts at `frame`, with a new reference; null when `frame` is
  // not such an address of this pool.
  platform::ComPtr<CJvBufferQvr> BufferOfFrame(const unsigned char* frame);

 private:
  void ReleaseLocked();

  std::mutex lock_;
  // All guarded by lock_.
  LONG contextId_ = -1;
  ULONG count_ = 0;
  ULONG bufferSize_ = 0;
  HANDLE section_ = nullptr;       // null for a heap pool
  unsigned char* base_ = nullptr;  // non-null exactly while initialised
  std::u16string name_;
  std::vector<CJvBufferQvr*> buffers_;  // one reference each; index = buffer id
};

class CJvBufferPoolQvrEx {
 public:
  // Pools a set may grow to: far more than a client that reads at the frame rate ever makes the
  // set clone, few enough that one that never unlocks cannot exhaust the memory.
  static constexpr size_t kDefaultMaxPools = 8;

  explicit CJvBufferPoolQvrEx(size_t maxPools = kDefaultMaxPools);
  virtual ~CJvBufferPoolQvrEx();
  CJvBufferPoolQvrEx(const CJvBufferPoolQvrEx&) = delete;
  CJvBufferPoolQvrEx& operator=(const CJvBufferPoolQvrEx&) = delete;

  // Makes the set hold exactly one fresh pool; S_OK at once, keeping the pools, when already
  // initialised with this buffer size (whatever the count). A failure leaves the set empty.
  HRESULT Initialize(ULONG bufferSize, ULONG count, BOOL shared);
  // Deletes every pool; context ids keep counting on.
  void UnInitialize();
  // A free buffer, already locked for the caller (the lock keeps it alive until its UnLock): the
  // lowest free buffer of the oldest pool, else the first of a new clone. Null when the set is
  // empty, the clone fails or the set already has its most pools.
  CJvBufferQvr* GetFreeBuffer();
  // The buffer whose frame area (buffer start + 2112) is `frame`, from the set's own records,
  // with a new reference; null for any other address.
  platform::ComPtr<CJvBufferQvr> FindBuffer(const unsigned char* frame);

  size_t PoolCount();

 private:
  const size_t maxPools_;
  std::mutex lock_;
  // All guarded by lock_.
  ULONG nextContextId_ = 0;                               // never reset
  std::vector<std::unique_ptr<CJvBufferPoolQvr>> pools_;  // in creation order
  bool initialized_ = false;
  ULONG bufferSize_ = 0;
  bool limitReported_ = false;  // since the last buffer handed out
};
