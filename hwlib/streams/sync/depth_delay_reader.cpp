/*
 * Caches the camera's depth sync delay and tracks how many further reads are owed. A request adds
 * to that count and reads at once, and each later consume call pays off one read. The mutex must
 * be recursive because both paths call ReadFromCamera while holding it.
 */
#include "hwlib/streams/sync/depth_delay_reader.h"

#include "hwlib/hal/utility/composite_hal.h"
#include "hwlib/streams/handler/stream_host.h"

using namespace Zanto;

namespace {
// Reads owed after each update request: the delay settles over the next frames.
constexpr int kReadsPerRequest = 2;
}  // namespace

int DepthDelayReader::GetDepthDelay() {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  return m_depthDelay;
}

int DepthDelayReader::pendingUpdates() {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  return m_pendingUpdates;
}

TZANTO_STATUS DepthDelayReader::ReadFromCamera() {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  CompositeZANTOHal* hal = m_host.Hal();
  if (!hal) return zantoNotInitialized;
  long delay = 0;
  const TZANTO_STATUS status = hal->ReadDepthDelay(delay);
  if (status == zantoSuccess) m_depthDelay = static_cast<int>(delay);
  return status;
}

TZANTO_STATUS DepthDelayReader::RequestUpdateDepthDelay() {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  // Added before the read, so the further reads stay owed even if this one fails. Requests
  // accumulate: two in a row owe four.
  m_pendingUpdates += kReadsPerRequest;
  return ReadFromCamera();
}

TZANTO_STATUS DepthDelayReader::ConsumeUpdateRequest() {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  if (m_pendingUpdates <= 0) return zantoSuccess;
  --m_pendingUpdates;
  return ReadFromCamera();
}
