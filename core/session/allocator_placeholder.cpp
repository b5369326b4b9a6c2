// The allocator's and the audio converter's built-in records.
#include "service/common/log_utils.h"
#include "core/core/builtin_services.h"

namespace qvrcore {

QVRSessionService::DLLExportTable* AllocatorRecordChain() {
  TSSDK_LOG(qvrlog::kError, "The allocator is not built into this session library");
  return nullptr;
}

}  // namespace qvrcore
