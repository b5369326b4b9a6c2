// The clients' power requests of one capture device, per stream type and client id, combined
// into one power state per stream type: a stream runs reduced (1) only when every live client
// of it asked for a reduced state; otherwise, and with no live client, it runs at full power (0).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

#include "core/qvr_capture.h"
#include "core/qvr_power_state.h"
#include "service/common/active_stream_client_base.h"
#include "service/common/client_request.h"

namespace nox {

class PowerManager {
 public:
  PowerManager() = default;
  PowerManager(const PowerManager&) = delete;
  PowerManager& operator=(const PowerManager&) = delete;

  // Registers an admitted client on every stream type of its set, at state 0; an entry left
  // under the same id keeps its requested state and takes the new client.
  void SetPowerState(const StreamStartParameters& parameters,
                     const std::weak_ptr<ActiveStreamClientBase>& client);
  // A client's request for the stream type as given (a mask is a key of its own); ignored for a
  // client id without an entry there.
  void SetPowerState(uint64_t clientId, QVRCapture::StreamType streamType,
                     QVRPowerState::State state);
  // 1 when every combined state of a stream type meeting `mask` is 1; 0 otherwise or for none.
  QVRPowerState::State QueryPowerState(QVRCapture::StreamType mask) const;
  // Drops every request of the id.
  void RemoveClient(uint64_t clientId);
  // Drops, per stream type, the first request of that live client object.
  void RemoveClient(const ActiveStreamClientBase& client);

 private:
  struct Request {
    QVRPowerState::State requested = QVRPowerState::STATE_C0;
    std::weak_ptr<ActiveStreamClientBase> client;
    // Compared, never followed: finding a client needs no reference to it, so no stream can be
    // destroyed here under the lock.
    const ActiveStreamClientBase* address = nullptr;
  };

  void UpdatePowerState();

  std::map<QVRCapture::StreamType, std::map<uint64_t, Request>> m_requests;
  std::map<QVRCapture::StreamType, QVRPowerState::State> m_powerState;
  mutable std::mutex m_mutex;
};

}  // namespace nox
