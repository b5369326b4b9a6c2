// The buffer as one client is offered it with one frame: it forwards IJv3dBuffer to the pool's
// buffer and keeps the locks this client took through it. A client that goes without giving
// them back (killed, crashed) gives them back here: its connection's rundown releases this
// object, and its last release unlocks what is still locked through it. An UnLock beyond the
// client's own locks is refused, so no client can unlock the camera side's lock or another
// client's.
//
// An offer that outlives its time limit (the client answers late or not at all) holds one more
// lock on the buffer until the client lets the object go: the frame stays as offered for a late
// reader, however long the camera side keeps it.
//
// Any thread may call any operation; the counts are atomic.
#pragma once

#include <atomic>

#include "idl/JvServiceQvr.h"
#include "platform/com/unknwn.h"
#include "service/common/com_object.h"

class CJvOfferedBuffer final : public nox::UnknownBase<IJv3dBuffer, &IID_IJv3dBuffer> {
 public:
  // Takes a reference of `buffer`; the count starts at 1, the caller's.
  explicit CJvOfferedBuffer(IJv3dBuffer* buffer);
  ~CJvOfferedBuffer() override;

  HRESULT STDMETHODCALLTYPE GetContext(LONG* bufId, LONG* ctxId, BSTR* ctxName, ULONG* ctxSize,
                                       ULONG* ctxCount) override;
  HRESULT STDMETHODCALLTYPE Lock() override;
  // Fails with ERROR_NOT_LOCKED, changing nothing, when this client holds no lock.
  HRESULT STDMETHODCALLTYPE UnLock() override;

  // The offer went late: the buffer stays locked until the last release of this object.
  void HoldForLateReader();

 private:
  IJv3dBuffer* const buffer_;      // one reference
  std::atomic<LONG> locks_{0};     // the client's locks, taken through this object
  std::atomic<bool> held_{false};  // HoldForLateReader's lock
};
