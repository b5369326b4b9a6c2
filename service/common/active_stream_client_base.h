// A client's stream as the one who asked for it holds it: what it asked for (adaptiveness,
// priority, profiles) and its end. The service's active stream and the camera module's client of
// the service both derive from it; the capture-device interface hands it out.
#pragma once

#include <atomic>

#include "service/common/client_request.h"
#include "service/common/profile.h"

namespace nox {

class ActiveStreamClientBase {
 public:
  ActiveStreamClientBase(AdaptivenessType adaptiveness, ClientPriorityType priority,
                         const ProfileSet& profiles);
  virtual ~ActiveStreamClientBase();
  ActiveStreamClientBase(const ActiveStreamClientBase&) = delete;
  ActiveStreamClientBase& operator=(const ActiveStreamClientBase&) = delete;

  // Ends the client's stream; only the first call (from any thread) runs OnShutdown.
  void Shutdown();

  AdaptivenessType Adaptiveness() const { return m_adaptiveness; }
  ClientPriorityType Priority() const { return m_priority; }
  const ProfileSet& Profiles() const { return m_profiles; }

 protected:
  virtual void OnShutdown() = 0;

 private:
  std::atomic<bool> m_active{true};
  const AdaptivenessType m_adaptiveness;
  const ClientPriorityType m_priority;
  const ProfileSet m_profiles;
};

}  // namespace nox
