// The camera's modes as importers see them, asked in two calls: the count, then a list of that
// size. Both open the whole camera (a part it lacks is tolerated) and close what does not stream.
#include "hwlib/base/log_service.h"
#include "hwlib/hal/utility/composite_hal.h"
#include "hwlib/streams/handler/streams_handler_fsm.h"

using namespace Zanto;

namespace {
constexpr const char* kObservedFailure = "Observed failure of type ";
}

int StreamsHandlerFSM::GetNumberOfCameraProfiles() {
  if (OpenWholeCamera(true, kObservedFailure) != zantoSuccess) return -1;
  const int n = Hal()->GetNumberOfCameraProfiles();
  if (n == -1) {
    UnlockCamera();
    ZLOG_WARN(kObservedFailure << zantoFailure);
    return -1;
  }
  m_lastProfileCount.store(n);
  (void)ReleaseIdleParts(zantoSuccess);
  return n;
}

TZANTO_STATUS StreamsHandlerFSM::GetListOfCameraProfiles(TZANTOCameraProfile* list) {
  const TZANTO_STATUS open = OpenWholeCamera(true, kObservedFailure);
  if (open != zantoSuccess) return open;
  // The list carries no length: it holds what the last count said. Without a count before it, the
  // camera's own count is the size.
  CompositeZANTOHal* hal = Hal();
  const int capacity = m_lastProfileCount.load();
  const TZANTO_STATUS s = capacity >= 0 ? hal->GetListOfCameraProfiles(list, capacity)
                                        : hal->GetListOfCameraProfiles(list);
  if (s != zantoSuccess) {
    UnlockCamera();
    ZLOG_RETURNING(s);
    return s;
  }
  const TZANTO_STATUS closed = ReleaseIdleParts(zantoSuccess);
  if (closed != zantoSuccess) return closed;
  ZLOG_DEBUG("CZANTO_DLL::GetListOfCameraProfiles ended");
  return zantoSuccess;
}
