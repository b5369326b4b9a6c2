// SyncStream_1_5: the synchronised pair of a generation-1.5 camera. Both parts are held in baskets
// of ten raw frames; every arrival corrects its time stamp, stores the frame and pairs the colour
// and depth frames whose corrected stamps lie closer than the configured delta. Frames older than
// a pair, and the oldest frame of a full basket, are delivered alone. The stream delivers whether
// or not the importer ordered a frame; sync mode is switched on in the camera once both parts
// have delivered an image, and off when the stream goes.
//
// Threads: both reader threads. Every arrival holds m_lock (recursive) for its whole run, so the
// baskets, the pair search, the deliveries and the importer's image callback are serialised; the
// depth-delay update of a depth arrival runs before the lock, under the reader's own mutex. The
// stream is deleted only once no arrival can be in progress (its readers flushed).
#pragma once

#include <mutex>
#include <utility>
#include <vector>

#include "hwlib/base/hal_types.h"
#include "hwlib/streams/sync/image_basket.h"
#include "hwlib/streams/sync/sync_stream_base.h"

class DepthDelayReader;

// Basket index of a camera part (colour 0, depth 1); any other value is logged and gives 0.
int CamTypeToIndex(TCamType type);

class SyncStream_1_5 : public SyncStreamBase {
 public:
  static constexpr int kBasketCapacity = 10;

  SyncStream_1_5(const StreamSetup& setup, StreamHost& host, DepthDelayReader* reader,
                 std::unique_ptr<TimeStampCorrectorBase> corrector, uint32_t deltaMs);
  ~SyncStream_1_5() override;

  Zanto::TZANTO_STATUS OnDepthImageReady(const VideoSample& sample) override;
  Zanto::TZANTO_STATUS OnColorImageReady(const VideoSample& sample) override;
  // Always true: the pair is delivered whether or not a frame was ordered.
  bool IsImageOrdered() override { return true; }

  // Delivers alone, oldest first, `count` frames of the part from `first` on; the number
  // delivered (it stops at the first frame without a wrapper).
  virtual int ProcessOlderFrames(int count, TCamType type, int first = 0);
  virtual bool ProcessPair(std::pair<int, int> positions);
  virtual void ProcessSingleFrame(const ImageHolder& slot, TCamType type,
                                  Zanto::TZANTOStreamWrapper* wrapper);

  uint32_t syncDeltaMs() const { return m_syncDelta; }
  // Frames held (for tests and diagnostics; takes the lock).
  int heldFrames(TCamType type);

 private:
  Zanto::TZANTO_STATUS OnSyncImage(const VideoSample& sample, TCamType type);
  void CheckAndEnableSyncMode();
  void UpdateDepthSyncDelay();
  void PutImageOnBasket(const VideoSample& sample, TCamType type);
  // Every (colour, depth) position pair closer than the delta, by colour then depth position.
  void FindPairs();
  std::pair<int, int> ProcessBaskets();

  ImageBasket m_baskets[2];
  bool m_imageSeen[2] = {false, false};
  bool m_syncModePending = true;
  std::recursive_mutex m_lock;  // serialises all basket work and deliveries
  uint32_t m_syncDelta;
  DepthDelayReader* m_depthDelayReader;      // the camera slot's; outlives the stream
  std::vector<std::pair<int, int>> m_pairs;  // of one arrival; reserved once
  int64_t m_rawBytes[2] = {0, 0};            // raw sample bytes the profile needs per part
};
