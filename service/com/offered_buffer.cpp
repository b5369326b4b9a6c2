/*
 * Counts each lock the pool's buffer grants this client, so that UnLock knows what it may forward
 * and the destructor how much to give back.
 */
#include "service/com/offered_buffer.h"

#include "service/libnox/frame_buffer.h"

CJvOfferedBuffer::CJvOfferedBuffer(IJv3dBuffer* buffer) : buffer_(buffer) { buffer_->AddRef(); }

CJvOfferedBuffer::~CJvOfferedBuffer() {
  for (LONG left = locks_.exchange(0); left > 0; --left) buffer_->UnLock();
  if (held_.exchange(false)) buffer_->UnLock();
  // Last, because the unlocks above still need this reference.
  buffer_->Release();
}

HRESULT CJvOfferedBuffer::GetContext(LONG* bufId, LONG* ctxId, BSTR* ctxName, ULONG* ctxSize,
                                     ULONG* ctxCount) {
  return buffer_->GetContext(bufId, ctxId, ctxName, ctxSize, ctxCount);
}

HRESULT CJvOfferedBuffer::Lock() {
  const HRESULT hr = buffer_->Lock();
  if (SUCCEEDED(hr)) locks_.fetch_add(1, std::memory_order_acq_rel);
  return hr;
}

HRESULT CJvOfferedBuffer::UnLock() {
  LONG count = locks_.load(std::memory_order_acquire);
  do {
    // With one lock and two racing UnLocks, one takes the count to 0; the other's exchange fails,
    // reloads 0 and ends here.
    if (count <= 0) return nox::kBufferNotLocked;
  } while (!locks_.compare_exchange_weak(count, count - 1, std::memory_order_acq_rel));
  return buffer_->UnLock();
}

void CJvOfferedBuffer::HoldForLateReader() {
  if (!held_.exchange(true) && FAILED(buffer_->Lock())) held_ = false;
}
