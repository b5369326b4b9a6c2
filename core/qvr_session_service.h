// The session's service interface for modules, and the module export record an SDK module
// exports as "QVRDLLExportTable" and as ordinal 1.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/qvr_base.h"
#include "core/qvr_session.h"

class QVRSchedulerService;
class QVRAccelerator;

class QVRSessionService : public QVRBase {
 public:
  static constexpr int CUID = 0x32534553;  // 'SES2'
  struct DLLExportTable;
  // Creates the module's implementation of `cuid` (0: none asked for) into *instance with one
  // reference. The session passes its default scheduler (null while that is being created).
  using CreateFunc = qvrStatus (*)(QVRSession* session, QVRSchedulerService* scheduler,
                                   QVRAccelerator* accelerator, DLLExportTable* table, int cuid,
                                   QVRBase** instance);

  // 632 bytes; crosses module boundaries, so every offset is fixed.
  struct DLLExportTable {
    DLLExportTable* next;   // the module's next record, null for the last
    CreateFunc createFunc;  // null in a description no library has supplied yet
    int32_t suid;           // kSuid for a valid record
    QVRSession::ImplDesc desc;
    int32_t padding;
  };

  static constexpr int32_t kSuid = 0x02454C44;

  // The idx-th resolved implementation matching `templ`: its record and the address of its
  // entry's storage word (a word the session never reads itself).
  virtual qvrStatus QueryImpl(QVRSession::ImplDesc* templ, int idx, DLLExportTable** table,
                              void*** storage) = 0;
  // Registers a chain of records that lives in the caller, without a module.
  virtual qvrStatus RegisterTables(DLLExportTable* chain) = 0;
  // Removes the implementations of a chain: 0 when one went, -3 otherwise.
  virtual qvrStatus UnregisterTables(DLLExportTable* chain) = 0;
  // Slots kept free for later; no effect.
  virtual qvrStatus Reserved1() = 0;
  virtual qvrStatus Reserved2() = 0;
  virtual qvrStatus Reserved3() = 0;
  virtual qvrStatus Reserved4() = 0;

 protected:
  ~QVRSessionService() = default;
};

static_assert(sizeof(QVRSessionService::DLLExportTable) == 632);
static_assert(offsetof(QVRSessionService::DLLExportTable, createFunc) == 8);
static_assert(offsetof(QVRSessionService::DLLExportTable, suid) == 16);
static_assert(offsetof(QVRSessionService::DLLExportTable, desc) == 20);
static_assert(offsetof(QVRSessionService::DLLExportTable, padding) == 628);
