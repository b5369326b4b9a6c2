// SyncStream: the older library's synchronised colour-and-depth stream. Colour frames wait in a
// basket of ten slots (the last ten, the oldest overwritten); every ordered depth frame is
// delivered at once with the stored colour frame whose corrected time stamp is nearest to its own
// (within a second, never older than the colour frame used last), both in one wrapper through
// the image callback. A missing raw image makes the stream unhealthy until it is registered again.
//
// Threads: the colour entry runs on the colour reader thread, the depth entry on the depth reader
// thread, without a stream lock. They share the slots through each slot's atomic state: the
// colour writer claims a free slot by compare-and-swap, fills it and only then publishes it; the
// depth reader claims a published slot the same way for the length of its delivery and gives it
// back. Releases run on importer threads and only return wrappers.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "hwlib/legacy/streams/stream.h"
#include "hwlib/streams/sync/color_basket.h"
#include "hwlib/legacy/sync/time_stamp_corrector.h"

class SyncCameraHost;

class SyncStream : public Stream {
 public:
  static constexpr int kBasketSlots = ColorBasket::kSlots;

  // Builds the base (no user data), the basket and the wrappers, and the corrector; logs the
  // profile. A basket or pool that could not be made is reported by allocationStatus().
  SyncStream(const StreamSetup& setup, SyncCameraHost& host);
  ~SyncStream() override;

  Zanto::TZANTO_STATUS OnDepthImage(const VideoSample& sample) override;
  Zanto::TZANTO_STATUS OnColorImage(const VideoSample& sample) override;
  Zanto::TZANTO_STATUS ReleaseFrame(Zanto::TZANTOStreamWrapper* wrapper) override;
  // BuildBasket, then the base wrappers.
  Zanto::TZANTO_STATUS AllocateStreamWrapperMemory() override;
  Zanto::TZANTO_STATUS FreeStreamWrapperMemory() override;

  Zanto::TZANTO_STATUS BuildBasket();
  Zanto::TZANTO_STATUS PutImageInBasket(const VideoSample& sample);
  Zanto::TZANTO_STATUS ProcessImage(const VideoSample& sample);

  Zanto::TZANTO_STATUS allocationStatus() const { return m_allocationStatus; }
  bool healthy() const { return m_healthy.load() == 1; }
  int basketFps() const { return m_rate.fps(); }
  int frameCounter() const { return m_frameCounter.load(); }
  size_t slotBytes() const { return m_slotBytes; }
  // Slots a depth delivery holds now, and slots that hold a colour frame (for tests).
  int takenSlots() const { return m_basket.takenSlots(); }
  int filledSlots() const { return m_basket.filledSlots(); }
  TimeStampCorrector& corrector() { return *m_corrector; }

 private:
  void MeasureBasketFps();
  // Claims a free slot for writing, from the rotating start; null when none is free.
  ColorBasketSlot* ClaimSlotForWriting();
  // An error wrapper with the sample's status, and the stream unhealthy.
  void DeliverError(Zanto::TZANTOStreamWrapper* wrapper, Zanto::TZANTO_STATUS status);

  ColorBasket m_basket;
  size_t m_slotBytes = 0;
  size_t m_colorFrameBytes = 0;
  std::atomic<int> m_healthy{1};
  Zanto::TZANTO_STATUS m_allocationStatus = Zanto::zantoSuccess;
  std::unique_ptr<TimeStampCorrector> m_corrector;

  // Colour thread only.
  int m_startIndex = 0;
  int32_t m_nextImageId = 0;
  BasketRateMeter m_rate;  // counted here, read by the depth thread
};
