/*
 * Keeps what a stream was asked for and passes its end to the derived class once.
 */
#include "service/common/active_stream_client_base.h"

#include "service/common/scope_log.h"

namespace nox {

ActiveStreamClientBase::ActiveStreamClientBase(AdaptivenessType adaptiveness,
                                               ClientPriorityType priority,
                                               const ProfileSet& profiles)
    : m_adaptiveness(adaptiveness), m_priority(priority), m_profiles(profiles) {
  NOX_SCOPE_LOG();
}

// Does not call Shutdown: the derived part is already destroyed here, so its OnShutdown could no
// longer run.
ActiveStreamClientBase::~ActiveStreamClientBase() { NOX_SCOPE_LOG(); }

void ActiveStreamClientBase::Shutdown() {
  NOX_SCOPE_LOG();
  if (m_active.exchange(false)) OnShutdown();
}

}  // namespace nox
