// A client's stream inside the service: nox::ActiveStream, over the client-side part
// nox::ActiveStreamClientBase (service/common/active_stream_client_base.h), forwards frames and
// service messages to the client's handler and, when it ends, removes itself through the
// stream-pin manager's removal queue and waits until that removal is done.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

#include "idl/JvServiceQvr.h"
#include "service/common/async_callback_queue.h"
#include "service/common/active_stream_client_base.h"
#include "service/common/client_request.h"
#include "service/common/profile.h"

namespace nox {

class ActiveStream;
// The stream-pin manager's queue that removes a client object (consumer on its worker).
using ActiveStreamRemovalQueue = kolva::AsyncCallbackQueue<std::reference_wrapper<ActiveStream>>;

class ActiveStream final : public ActiveStreamClientBase {
 public:
  ActiveStream(const StreamStartParameters& parameters,
               std::shared_ptr<ActiveStreamRemovalQueue> removalQueue);
  // Shuts the stream down first (waiting for its removal); a failure there is logged.
  ~ActiveStream() override;

  // Deliver one item to the client's handler. A handler that is gone raises std::bad_weak_ptr,
  // an empty callback std::bad_function_call; the client's own failures pass through.
  virtual void OnServiceMessage(_Jv3dBufferFlag flag);
  virtual void OnBufferAvailable(IJv3dBuffer* buffer, _JvSampleMetaData* metaData);

  uint64_t ClientId() const { return m_parameters.clientId; }

  // Called before a removal that does not wait is posted for this stream: the destructor then
  // waits for it, even after an earlier Shutdown, so its consumer never meets a freed stream.
  void NoteRemovalPosted() { m_removalPending = true; }

 protected:
  // Posts this stream to the removal queue and returns once the removal is done (at once when
  // the queue has stopped).
  void OnShutdown() override;

 private:
  StreamStartParameters m_parameters;
  std::shared_ptr<ActiveStreamRemovalQueue> m_removalQueue;
  std::atomic<bool> m_removalPending{false};
};

}  // namespace nox
