// Stand-ins for the built-in services until they are built: each says so in the log and hands
// out nothing, so the session runs without them and every call that needs one fails.
#include "service/common/log_utils.h"
#include "core/core/builtin_services.h"

namespace qvrcore {

namespace {
void LogMissing(const char* what) {
  TSSDK_LOG(qvrlog::kError, "%s is not built into this session library", what);
}
}  // namespace

QVRSessionService::DLLExportTable* SchedulerRecordChain() {
  LogMissing("The scheduler");
  return nullptr;
}

QVRSessionService::DLLExportTable* PowerManagerRecord() {
  LogMissing("The power manager");
  return nullptr;
}

std::unique_ptr<DataAccessNotifier> CreateDataAccessNotifier() {
  LogMissing("The data-access notification");
  return nullptr;
}

qvrStatus CreateCaptureAdapter(QVRCapture*, int, QVRCapture** adapter) {
  if (adapter) *adapter = nullptr;
  LogMissing("The capture adapter");
  return -1;  // QVR_STATUS_FEATURE_UNSUPPORTED
}

}  // namespace qvrcore
