// The scheduler's interfaces: producers mark outputs and signal sync points, consumers wait on
// sync points or ask for a callback once their inputs are ready. Slot order is binding: modules
// built elsewhere call these tables.
#pragma once

#include <cstdint>

#include "core/qvr_base.h"
#include "core/qvr_ids.h"

class QVRSyncPoint : public QVRBase {
 public:
  static constexpr int CUID = static_cast<int>(qvr::FourCharacterCode('S', 'H', 'S', 'P'));
  // Waits (milliseconds; -1 without limit, 0 not at all) and returns the signalled status.
  virtual qvrStatus Synchronize(int timeout) = 0;
  // Waits on n sync points and m extra event handles: all of them when idx is null, any one
  // when idx is given (which then receives its position, sync points first).
  virtual qvrStatus SynchronizeExINT(int n, QVRSyncPoint* sps[], int m, void* events[], int* idx,
                                     int timeout) = 0;

 protected:
  ~QVRSyncPoint() = default;
};

class QVRSyncPointService : public QVRBase {
 public:
  static constexpr int CUID = static_cast<int>(qvr::FourCharacterCode('S', 'Y', 'N', '1'));
  virtual qvrStatus SignalSyncPoint(qvrStatus sts) = 0;

 protected:
  ~QVRSyncPointService() = default;
};

class QVRScheduler : public QVRBase {
 public:
  static constexpr int CUID = static_cast<int>(qvr::FourCharacterCode('S', 'H', 'E', 'D'));
  static constexpr int CUID2 = 0x760D0B00;
  virtual qvrStatus SetUserValue(int value) = 0;
  virtual int QueryUserValue() = 0;

 protected:
  ~QVRScheduler() = default;
};

class QVRSchedulerService : public QVRBase {
 public:
  static constexpr int CUID = static_cast<int>(qvr::FourCharacterCode('S', 'C', 'H', '2'));

  // The caller's task. The scheduler calls only Run and QueryName and never releases or deletes
  // it: the caller keeps it alive until Run has been called and frees it afterwards.
  class Callback : public QVRBase {
   public:
    virtual qvrStatus Run(qvrStatus sts) = 0;
    // A name for traces, or null; a name starting with "(inline)" runs in the submitting thread.
    virtual const char16_t* QueryName() = 0;

   protected:
    ~Callback() = default;
  };

  // Runs cb once every listed input still in progress has completed, or at once with the
  // failure of an input that failed.
  virtual qvrStatus RequestInputs(int n, void** inputs, Callback* cb) = 0;
  // QVR_STATUS_EXEC_INPROGRESS marks the outputs pending; any other status completes them.
  virtual qvrStatus MarkOutputs(int n, void** outputs, qvrStatus sts) = 0;
  // A new unsignalled sync point over the non-null outputs, with one reference for the caller.
  virtual qvrStatus CreateSyncPoint(int n, void** outputs, QVRSyncPoint** sp) = 0;

 protected:
  ~QVRSchedulerService() = default;
};
