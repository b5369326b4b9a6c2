// SyncStream_1_0: the synchronised pair of a generation-1.0 camera. Colour frames are only stored,
// in a ring of ten colour slots; each depth frame the importer ordered is delivered at once with
// the stored colour frame whose corrected time stamp is nearest to its own (within about a
// second, and never older than the colour frame used last). A colour frame is never delivered
// alone. The stream also measures the rate at which colour frames arrive.
//
// Threads: colour arrivals on the colour reader thread, depth arrivals on the depth reader thread,
// without a stream lock. They share the colour slots through each slot's state: the colour writer
// claims a free slot, copies the frame and only then publishes it; the depth reader takes a
// published slot for the length of its delivery and gives it back. Releases run on importer
// threads and only mark wrappers free.
#pragma once

#include <cstdint>
#include <memory>

#include "hwlib/streams/sync/color_basket.h"
#include "hwlib/streams/sync/sync_stream_base.h"

class SyncStream_1_0 : public SyncStreamBase {
 public:
  static constexpr int kColorSlots = ColorBasket::kSlots;

  // Makes the colour slots and a second set of wrappers; a stream whose slots or wrappers could
  // not all be made reports it in allocationStatus (and its registration fails).
  SyncStream_1_0(const StreamSetup& setup, StreamHost& host,
                 std::unique_ptr<TimeStampCorrectorBase> corrector);
  ~SyncStream_1_0() override;

  Zanto::TZANTO_STATUS OnDepthImageReady(const VideoSample& sample) override;
  Zanto::TZANTO_STATUS OnColorImageReady(const VideoSample& sample) override;
  Zanto::TZANTO_STATUS ReleaseStreamWrapper(Zanto::TZANTOStreamWrapper* wrapper) override;
  Zanto::TZANTO_STATUS AllocateStreamWrapperMemory() override;

  Zanto::TZANTO_STATUS BuildBasket();
  Zanto::TZANTO_STATUS PutImageInBasket(const VideoSample& sample);
  Zanto::TZANTO_STATUS ProcessImage(const VideoSample& sample);
  void LogBasketFps(int fps);

  int basketFps() const { return m_rate.fps(); }
  int colorSlots() const { return m_slotCount; }
  // Slots a depth delivery holds now (for tests).
  int takenSlots() const;

 private:
  // Claims a free slot for writing (all but the one just before the write index are looked at).
  ColorBasketSlot* FindFreeSlot();
  void MeasureBasketFps();

  ColorBasket m_basket;
  int m_slotCount = 0;     // slots with a buffer
  int m_writeIndex = 0;    // colour thread only
  BasketRateMeter m_rate;  // colour thread counts
};
