#include "service/libnox/active_stream.h"

#include <exception>
#include <utility>

#include "core/logging/log_utils.h"
#include "service/common/scope_log.h"

namespace nox {

ActiveStream::ActiveStream(const StreamStartParameters& parameters,
                           std::shared_ptr<ActiveStreamRemovalQueue> removalQueue)
    : ActiveStreamClientBase(parameters.adaptiveness, parameters.priority, parameters.profileSet),
      m_parameters(parameters),
      m_removalQueue(std::move(removalQueue)) {}

ActiveStream::~ActiveStream() {
  NOX_SCOPE_LOG();
  try {
    Shutdown();
    // A delivery that failed after an earlier Shutdown queued a removal that refers to this
    // stream: the queue handles posts in order, so waiting for one more covers it.
    if (m_removalPending.exchange(false)) m_removalQueue->Post(std::ref(*this), true);
  } catch (const std::exception& e) {
    TSSDK_LOG_TEXT(qvrlog::kWarn, e.what());
  }
}

void ActiveStream::OnShutdown() {
  NOX_SCOPE_LOG();
  m_removalPending = false;  // whatever was posted before is handled before this returns
  m_removalQueue->Post(std::ref(*this), true);
}

void ActiveStream::OnServiceMessage(_Jv3dBufferFlag flag) {
  std::shared_ptr<StreamClientHandler> handler(m_parameters.handler);
  handler->flagCallback(flag);
}

void ActiveStream::OnBufferAvailable(IJv3dBuffer* buffer, _JvSampleMetaData* metaData) {
  std::shared_ptr<StreamClientHandler> handler(m_parameters.handler);
  handler->bufferCallback(buffer, metaData);
}

}  // namespace nox
