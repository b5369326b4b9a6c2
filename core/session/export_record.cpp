/*
 * Finds a loaded module library's export record, returning it after its SUID has matched. A null
 * module or a failed lookup is logged and gives null.
 */
#include "core/session/export_record.h"

#include "core/logging/core_log.h"
#include "platform/win32/windows.h"

QVRSessionService::DLLExportTable* qvrGetExportTable(HMODULE module) {
  using DLLExportTable = QVRSessionService::DLLExportTable;
  if (!module) {
    QVR_FAILED_ON("module");
    return nullptr;
  }
  auto* table = reinterpret_cast<DLLExportTable*>(GetProcAddress(module, "QVRDLLExportTable"));
  if (!table || table->suid != QVRSessionService::kSuid) {
    table = reinterpret_cast<DLLExportTable*>(GetProcAddress(module, MAKEINTRESOURCEA(1)));
  }
  // Tested again because the ordinal lookup may have replaced the pointer.
  if (table && table->suid == QVRSessionService::kSuid) return table;
  QVR_LOG(qvrlog::kError, "Export table with valid SUID not found");
  return nullptr;
}
