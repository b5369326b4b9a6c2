/*
 * Holds two tables: the requests by stream type and client id, and the state combined from them.
 * Calls that change requests take the mutex and finish by recomputing the second table, so a query
 * reads stored results. An expired client is skipped there, not erased, and its expiry shows from
 * the next recompute on.
 */
#include "service/libnox/power_manager.h"

#include "core/logging/log_utils.h"
#include "service/common/scope_log.h"

namespace nox {

namespace {

const char* StreamName(QVRCapture::StreamType type) {
  switch (type) {
    case QVRCapture::STREAM_TYPE_COLOR:
      return "Color";
    case QVRCapture::STREAM_TYPE_DEPTH:
      return "Depth";
    case QVRCapture::STREAM_TYPE_IR:
      return "IR";
    case QVRCapture::STREAM_TYPE_LEFT:
      return "Left";
    case QVRCapture::STREAM_TYPE_RIGHT:
      return "Right";
    default:
      return "Unknown";
  }
}

}  // namespace

void PowerManager::SetPowerState(const StreamStartParameters& parameters,
                                 const std::weak_ptr<ActiveStreamClientBase>& client) {
  NOX_SCOPE_LOG();
  // The address is read before the lock: a client being admitted is alive.
  const std::shared_ptr<ActiveStreamClientBase> strong = client.lock();
  // The guard is declared after `strong` and so is released before it: if `strong` has become the
  // last reference, the client is destroyed outside the lock.
  std::lock_guard<std::mutex> lock(m_mutex);
  for (const ProfileInfo& profile : parameters.profileSet.profiles) {
    Request& request = m_requests[profile.streamType][parameters.clientId];
    request.client = client;
    request.address = strong.get();
  }
  UpdatePowerState();
}

void PowerManager::SetPowerState(uint64_t clientId, QVRCapture::StreamType streamType,
                                 QVRPowerState::State state) {
  NOX_SCOPE_LOG();
  std::lock_guard<std::mutex> lock(m_mutex);
  // The third value is the stream type's combined state before this request.
  const auto combined = m_powerState.find(streamType);
  TSSDK_LOG(qvrlog::kInfo, "Client: %lld State: %d. m_powerState: %d.",
            static_cast<long long>(clientId), static_cast<int>(state),
            combined == m_powerState.end() ? 0 : static_cast<int>(combined->second));
  auto& requests = m_requests[streamType];
  const auto entry = requests.find(clientId);
  if (entry != requests.end()) entry->second.requested = state;
  UpdatePowerState();
}

QVRPowerState::State PowerManager::QueryPowerState(QVRCapture::StreamType mask) const {
  NOX_SCOPE_LOG();
  std::lock_guard<std::mutex> lock(m_mutex);
  bool any = false;
  for (const auto& [type, state] : m_powerState) {
    // With Color at 1 and Depth at 0, a mask of both gives 0 and a mask of Color alone gives 1.
    if ((static_cast<int32_t>(type) & static_cast<int32_t>(mask)) == 0) continue;
    any = true;
    if (state == QVRPowerState::STATE_C0) return QVRPowerState::STATE_C0;
  }
  return any ? QVRPowerState::STATE_C1 : QVRPowerState::STATE_C0;
}

void PowerManager::RemoveClient(uint64_t clientId) {
  NOX_SCOPE_LOG();
  std::lock_guard<std::mutex> lock(m_mutex);
  for (auto& [type, requests] : m_requests) requests.erase(clientId);
  UpdatePowerState();
}

void PowerManager::RemoveClient(const ActiveStreamClientBase& client) {
  NOX_SCOPE_LOG();
  std::lock_guard<std::mutex> lock(m_mutex);
  for (auto& [type, requests] : m_requests) {
    for (auto it = requests.begin(); it != requests.end(); ++it) {
      // An address can be reused once its object is gone, so a match counts only while the stored
      // client is alive.
      if (it->second.address == &client && !it->second.client.expired()) {
        requests.erase(it);
        // The erase invalidates `it`, so the loop must end before its increment.
        break;
      }
    }
  }
  UpdatePowerState();
}

// The caller holds m_mutex. Two live clients asking for 1 and 0 give 0; once the second is
// removed, the result is 1. A type whose last request is gone keeps its empty entry, so it is
// still visited and returns to 0.
void PowerManager::UpdatePowerState() {
  for (const auto& [type, requests] : m_requests) {
    bool live = false;
    bool allReduced = true;
    for (const auto& [id, request] : requests) {
      if (request.client.expired()) continue;
      live = true;
      if (request.requested == QVRPowerState::STATE_C0) allReduced = false;
    }
    const auto combined = live && allReduced ? QVRPowerState::STATE_C1 : QVRPowerState::STATE_C0;
    m_powerState[type] = combined;
    TSSDK_LOG(qvrlog::kDebug, "m_powerState (%s): %d.", StreamName(type),
              static_cast<int>(combined));
  }
}

}  // namespace nox
