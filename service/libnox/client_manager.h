// The clients of one capture device: weak pointers to their active streams, filed by the
// client's stream mask, and the delivery of every frame and service message of a stream pin to
// the live clients whose mask meets the pin's. A client whose delivery fails is logged ("Client
// died: %s") and queued for removal; the others of the pass are still served.
//
// No client code runs under the manager's lock. A stream whose last reference drops inside a
// delivery pass is destroyed on the manager's release worker, never on the delivering thread:
// its shutdown waits for a removal that may tear down the very pin that delivers.
#pragma once

#include <boost/optional.hpp>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "core/qvr_capture.h"
#include "idl/JvServiceQvr.h"
#include "service/common/async_callback_queue.h"
#include "service/libnox/active_stream.h"
#include "service/common/client_request.h"

namespace nox {

// The stream-pin manager's queue that removes a client by id (or, with no id, does nothing).
using ClientIdRemovalQueue = kolva::AsyncCallbackQueue<boost::optional<uint64_t>>;

class ClientManager {
 public:
  using Action = std::function<void(const std::shared_ptr<ActiveStream>&)>;

  ClientManager(std::shared_ptr<ClientIdRemovalQueue> idQueue,
                std::shared_ptr<ActiveStreamRemovalQueue> removalQueue);
  // Waits until the streams handed to the release worker are destroyed.
  ~ClientManager();
  ClientManager(const ClientManager&) = delete;
  ClientManager& operator=(const ClientManager&) = delete;

  // Makes the client's stream and files it under its profile set's stream mask.
  std::shared_ptr<ActiveStream> AddClient(const StreamStartParameters& parameters,
                                          std::shared_ptr<ActiveStreamRemovalQueue> removalQueue);
  // The removal queue's consumer: unfiles the client and purges expired entries.
  void RemoveClient(const ActiveStreamClientBase& client);

  // Runs `action` for every client filed under a mask that meets `streamType` (0: every client),
  // in ascending mask order, then order of addition.
  void ClientSafeExecute(QVRCapture::StreamType streamType, Action action);
  void OnBufferAvailable(QVRCapture::StreamType streamType, IJv3dBuffer* buffer,
                         _JvSampleMetaData* metaData);
  void OnServiceMessage(QVRCapture::StreamType streamType, _Jv3dBufferFlag flag);

  // Queries, each under the lock for its own duration; expired entries never count.
  // Live clients meeting `mask` (-1: all) of `priority` (0: any).
  int CountClients(int32_t mask, ClientPriorityType priority);
  // The highest priority among live clients meeting `mask` (0 is taken as -1); 0 for none.
  ClientPriorityType TopPriority(int32_t mask);
  // Whether every live client meeting `mask` whose priority is at least `priority` (0: any) is
  // adaptive; true when there is none.
  bool AllAdaptive(int32_t mask, ClientPriorityType priority);
  // The profile sets of the live clients, in the manager's order.
  std::vector<ProfileSet> ProfileSets();
  // Unfiles every client under a mask that meets `mask`, without telling the clients.
  void DropClients(int32_t mask);

 private:
  using ReleaseQueue = kolva::AsyncCallbackQueue<ActiveStream*>;
  template <class Visit>
  void ForEachLive(int32_t mask, Visit visit);
  void PurgeExpired();

  std::map<QVRCapture::StreamType, std::vector<std::weak_ptr<ActiveStream>>> m_clients;
  std::mutex m_mutex;
  std::shared_ptr<ClientIdRemovalQueue> m_idQueue;
  std::shared_ptr<ActiveStreamRemovalQueue> m_removalQueue;
  // Destroys the streams whose last reference dropped inside a pass of this manager.
  ReleaseQueue m_releaser;
};

}  // namespace nox
