// The factories of the synchronised streams, one per camera generation: the camera slot makes the
// one of its camera's generation and the stream handler asks it for the pair stream of every
// type-2 registration (through the slot's StreamHost).
//
// A factory borrows what it is made with; the slot outlives it and every stream it makes.
#pragma once

#include <memory>

#include "hwlib/streams/sync/sync_stream_base.h"

class CameraSettingsSource;
class DepthDelayReader;

class SyncStreamFactoryBase {
 public:
  virtual ~SyncStreamFactoryBase() = default;
  // A new stream the caller owns, or null when it could not be made. A stream whose pool could not
  // be completed says so in its allocationStatus.
  virtual std::unique_ptr<SyncStreamBase> CreateSyncStream(const StreamSetup& setup,
                                                           StreamHost& host) = 0;
};

// Generation 1.0: the nearest-colour stream with the offset corrector.
class SyncStreamFactory_1_0 : public SyncStreamFactoryBase {
 public:
  explicit SyncStreamFactory_1_0(CameraSettingsSource* settings) : m_settings(settings) {}
  std::unique_ptr<SyncStreamBase> CreateSyncStream(const StreamSetup& setup,
                                                   StreamHost& host) override;

 private:
  CameraSettingsSource* m_settings;  // the camera's settings for the corrector; may be null
};

// Generation 1.5: the basket stream with the depth-delay corrector and the configured delta.
class SyncStreamFactory_1_5 : public SyncStreamFactoryBase {
 public:
  explicit SyncStreamFactory_1_5(DepthDelayReader* reader) : m_depthDelayReader(reader) {}
  std::unique_ptr<SyncStreamBase> CreateSyncStream(const StreamSetup& setup,
                                                   StreamHost& host) override;

 private:
  DepthDelayReader* m_depthDelayReader;
};
