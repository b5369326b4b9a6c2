/*
 * Builds a synchronised stream in two steps, first the time-stamp corrector and then the stream
 * that takes it over. Either allocation may fail and then gives null.
 */
#include "hwlib/streams/sync/sync_stream_factory.h"

#include <new>

#include "hwlib/streams/sync/sync_config.h"
#include "hwlib/streams/sync/sync_stream_1_0.h"
#include "hwlib/streams/sync/sync_stream_1_5.h"

std::unique_ptr<SyncStreamBase> SyncStreamFactory_1_0::CreateSyncStream(const StreamSetup& setup,
                                                                        StreamHost& host) {
  auto corrector = std::unique_ptr<TimeStampCorrectorBase>(new (
      std::nothrow) TimeStampCorrector_1_0(setup.cameraIndex, setup.profile, host, m_settings));
  // The stream uses its corrector without checking it, so none is made without one.
  if (!corrector) return nullptr;
  return std::unique_ptr<SyncStreamBase>(new (std::nothrow)
                                             SyncStream_1_0(setup, host, std::move(corrector)));
}

std::unique_ptr<SyncStreamBase> SyncStreamFactory_1_5::CreateSyncStream(const StreamSetup& setup,
                                                                        StreamHost& host) {
  // Read for each new stream; a stream keeps its delta for life.
  const uint32_t delta = zanto_sync::ReadSyncDeltaMs();
  auto corrector = std::unique_ptr<TimeStampCorrectorBase>(
      new (std::nothrow) TimeStampCorrector_1_5(m_depthDelayReader));
  if (!corrector) return nullptr;
  // If the stream cannot be allocated, the corrector is freed on return.
  return std::unique_ptr<SyncStreamBase>(new (std::nothrow) SyncStream_1_5(
      setup, host, m_depthDelayReader, std::move(corrector), delta));
}
