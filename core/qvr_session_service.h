// The module export record an SDK module exports as "QVRDLLExportTable" and as ordinal 1.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/qvr_base.h"

class QVRSession;
class QVRScheduler;
class QVRAccelerator;

class QVRSessionService {
 public:
  struct DLLExportTable;
  // Creates the module's implementation of `interfaceId` into *instance (null on failure).
  using CreateInstanceFunction = qvrStatus (*)(QVRSession* session, QVRScheduler* scheduler,
                                               QVRAccelerator* accelerator, DLLExportTable* record,
                                               int interfaceId, QVRBase** instance);

  // 632 bytes with 32-bit pointers; the two pointer fields widen to 64 bits here (640 bytes).
  struct DLLExportTable {
    DLLExportTable* next;  // not used
    CreateInstanceFunction createInstance;
    int32_t suid;  // kSuid for an accepted record
    uint8_t reserved[620];
  };

  static constexpr int32_t kSuid = 0x02454C44;
};

static_assert(sizeof(QVRSessionService::DLLExportTable) == 640);
static_assert(offsetof(QVRSessionService::DLLExportTable, createInstance) == 8);
static_assert(offsetof(QVRSessionService::DLLExportTable, suid) == 16);
