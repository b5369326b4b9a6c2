// The module export record an SDK module exports as "QVRDLLExportTable" and as ordinal 1.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/qvr_base.h"
#include "core/qvr_session.h"

class QVRSchedulerService;
class QVRAccelerator;

class QVRSessionService {
 public:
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
};

static_assert(sizeof(QVRSessionService::DLLExportTable) == 632);
static_assert(offsetof(QVRSessionService::DLLExportTable, createFunc) == 8);
static_assert(offsetof(QVRSessionService::DLLExportTable, suid) == 16);
static_assert(offsetof(QVRSessionService::DLLExportTable, desc) == 20);
static_assert(offsetof(QVRSessionService::DLLExportTable, padding) == 628);
