// The camera's native modes, asked in two calls: the count, then a list of that many entries.
// Both open the whole camera (a part the device record lacks is tolerated) and close again what
// does not stream.
#include <algorithm>
#include <vector>

#include "hwlib/legacy/base/log_service.h"
#include "hwlib/legacy/hal/zanto_hal.h"
#include "hwlib/legacy/handler/handler_host.h"
#include "hwlib/legacy/handler/handler_status.h"
#include "hwlib/legacy/handler/streams_handler_fsm.h"

using legacy_handler::kUnit;

int StreamsHandlerFSM::GetNumberOfCameraProfiles() {
  m_host.WaitUntilNotInUse(2);
  if (OpenBothParts(true) != zantoSuccess) {
    UnlockCamera();
    ZANTO_FAILURE_LINE(kUnit);
    return -1;
  }
  const int count = Hal()->GetNumberOfCameraProfiles();
  if (count >= 0) m_lastProfileCount = count;
  TZANTO_STATUS colorClose, depthClose;
  CloseIdleParts(colorClose, depthClose);
  if (count < 0) ZANTO_FAILURE_LINE(kUnit);
  return count < 0 ? -1 : count;
}

TZANTO_STATUS StreamsHandlerFSM::GetListOfCameraProfiles(TZANTOCameraProfile* list) {
  m_host.WaitUntilNotInUse(2);
  const TZANTO_STATUS opened = OpenBothParts(true);
  if (opened != zantoSuccess) {
    UnlockCamera();
    ZANTO_FAILURE_LINE(kUnit);
    return opened;
  }
  // The list carries no length: the caller sized it by the count it was given last. The camera's
  // list goes into one of its own size, and no more than that count reaches the caller.
  ZANTOHal* hal = Hal();
  TZANTO_STATUS listed = list ? zantoSuccess : zantoNullArgument;
  const int now = hal->GetNumberOfCameraProfiles();
  if (listed == zantoSuccess && now < 0) listed = zantoFailure;
  if (listed == zantoSuccess) {
    std::vector<TZANTOCameraProfile> modes(static_cast<size_t>(now) + 1);
    listed = hal->GetListOfCameraProfiles(modes.data());
    const int capacity = m_lastProfileCount >= 0 ? std::min(now, m_lastProfileCount) : now;
    if (listed == zantoSuccess) std::copy(modes.begin(), modes.begin() + capacity, list);
  }
  TZANTO_STATUS colorClose, depthClose;
  CloseIdleParts(colorClose, depthClose);
  if (listed != zantoSuccess) {
    ZANTO_FAILURE_LINE(kUnit);
    return listed;
  }
  if (colorClose != zantoSuccess) {
    ZANTO_FAILURE_LINE(kUnit);
    return colorClose;
  }
  if (depthClose != zantoSuccess) {
    ZANTO_FAILURE_LINE(kUnit);
    return depthClose;
  }
  ZantoLog(LogLevel_Debug, "CZANTO_DLL::GetListOfCameraProfiles ended");
  return zantoSuccess;
}
