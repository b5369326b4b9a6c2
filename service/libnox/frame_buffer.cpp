/*
 * Implements one pooled buffer whose lock count and COM reference count move together: Lock and
 * TryClaim raise both, UnLock lowers both, and a lock count of 0 makes the buffer claimable again.
 * The memory pointer and the recorded length sit behind a mutex, so Detach cannot land in the
 * middle of HandToCamera or GetBufferData. The index and the pool's facts are fixed at
 * construction and read without it.
 */
#include "service/libnox/frame_buffer.h"

#include <cstring>

#include "platform/com/oleauto.h"
#include "service/common/scope_log.h"

CJvBufferQvr::CJvBufferQvr(LONG index, std::shared_ptr<const nox::FramePoolFacts> pool,
                           unsigned char* start)
    : index_(index), pool_(std::move(pool)), start_(start) {}

HRESULT CJvBufferQvr::GetContext(LONG* bufId, LONG* ctxId, BSTR* ctxName, ULONG* ctxSize,
                                 ULONG* ctxCount) {
  NOX_SCOPE_LOG();
  if (!bufId || !ctxId || !ctxName || !ctxSize || !ctxCount) return E_POINTER;
  // The one step that can fail comes before the outputs are written, so a failure leaves them
  // untouched. On success the caller owns the string.
  BSTR name = SysAllocStringLen(pool_->name.data(), static_cast<UINT>(pool_->name.size()));
  if (!name) return E_OUTOFMEMORY;
  *ctxName = name;
  *ctxSize = pool_->bufferSize;
  *ctxCount = pool_->count;
  *bufId = index_;
  *ctxId = pool_->contextId;
  return S_OK;
}

HRESULT CJvBufferQvr::Lock() {
  NOX_SCOPE_LOG();
  AddRef();
  lockCount_.fetch_add(1, std::memory_order_acq_rel);
  return S_OK;
}

HRESULT CJvBufferQvr::UnLock() {
  NOX_SCOPE_LOG();
  // An unpaired UnLock must neither make the count negative nor drop a reference it never took
  // (the pool's, or another holder's).
  LONG count = lockCount_.load(std::memory_order_acquire);
  // A failed exchange reloads count, so the test runs again on each retry: when two threads unlock
  // a count of 1, one takes it to 0 and the other gets kBufferNotLocked.
  do {
    if (count <= 0) return nox::kBufferNotLocked;
  } while (!lockCount_.compare_exchange_weak(count, count - 1, std::memory_order_acq_rel));
  // Last: the release may destroy the object.
  Release();
  return S_OK;
}

HRESULT CJvBufferQvr::GetBufferData(void** data, int* bufId, int* ctxId, int* recordedLength,
                                    int* size) {
  NOX_SCOPE_LOG();
  if (!data || !bufId || !ctxId || !recordedLength || !size) return E_POINTER;
  std::lock_guard<std::mutex> guard(lock_);
  if (!start_) return nox::kBufferPoolGone;
  *bufId = index_;
  *ctxId = pool_->contextId;
  *size = static_cast<int>(pool_->bufferSize);
  *data = start_;
  *recordedLength = recordedLength_;
  return S_OK;
}

HRESULT CJvBufferQvr::Reserved() { return 0; }

bool CJvBufferQvr::TryClaim() {
  LONG free = 0;
  // Succeeds from exactly 0, so of two claimants at most one wins.
  if (!lockCount_.compare_exchange_strong(free, 1, std::memory_order_acq_rel)) return false;
  AddRef();
  return true;
}

unsigned char* CJvBufferQvr::HandToCamera() {
  NOX_SCOPE_LOG();
  std::lock_guard<std::mutex> guard(lock_);
  if (!start_) return nullptr;
  recordedLength_ = static_cast<LONG>(pool_->bufferSize);
  const uint32_t word0 = 0, word1 = 1;
  std::memcpy(start_ + nox::kHeaderWord0Offset, &word0, sizeof word0);
  std::memcpy(start_ + nox::kHeaderWord1Offset, &word1, sizeof word1);
  // Written for the layout's sake only: clients can change it, so nothing reads it back.
  const CJvBufferQvr* self = this;
  std::memcpy(start_ + nox::kHeaderObjectOffset, &self, sizeof self);
  return start_ + nox::kFrameHeaderSize;
}

void CJvBufferQvr::Detach() {
  std::lock_guard<std::mutex> guard(lock_);
  start_ = nullptr;
}
