/*
 * Pairs each ordered depth frame with a stored colour frame and delivers both in one wrapper. The
 * colour thread copies its samples into basket slots; the depth thread takes an order, claims the
 * slot nearest in corrected time and runs the processor chain over both images. A slot's available
 * flag decides which thread may touch its contents, and a health flag shared by both entries stops
 * the work after a missing image. On the depth path an exit that delivers nothing returns the
 * order it took, and a claimed slot is given back on each way out.
 */
#include "hwlib/legacy/sync/sync_stream.h"

#include <cstring>
#include <new>
#include <string>

#include "hwlib/legacy/base/log_service.h"
#include "hwlib/legacy/hal/hal_names.h"
#include "platform/win32/timeapi.h"

using namespace Zanto;

namespace {

// A macro, so that __LINE__ gives the line of the failure and not that of a shared helper.
#define SYNC_FAILURE_LINE() LogFailureLine("SyncStream", __LINE__)

// A 640 by 480 image at 2 bytes per pixel gives 614400; dimensions left at 0 give 0, which callers
// must expect.
size_t FrameBytes(TSurfaceResolution resolution, size_t bytesPerPixel) {
  int w = 0, h = 0;
  ResolutionDimensions(resolution, w, h);
  return static_cast<size_t>(w) * static_cast<size_t>(h) * bytesPerPixel;
}

std::string ResolutionName(TSurfaceResolution resolution) {
  char name[kResolutionNameBytes] = {};
  GetResolutionName(resolution, name);
  return name;
}

}  // namespace

SyncStream::SyncStream(const StreamSetup& setup, SyncCameraHost& host)
    : Stream([&] {
        // The user data is cleared in a copy before the base sees it, because the base builds the
        // chain in its own constructor.
        StreamSetup s = setup;
        s.userData = nullptr;
        return s;
      }()) {
  // Must be set before the allocation below, since BuildBasket sizes the slots from it.
  m_colorFrameBytes = FrameBytes(m_profile.colorResolution, 2);
  m_allocationStatus = AllocateStreamWrapperMemory();
  m_healthy.store(1);
  m_corrector = std::make_unique<TimeStampCorrector>(host, m_cameraIndex, m_profile);
  ZantoLog(LogLevel_Debug,
           "DepthResolution:" + ResolutionName(m_profile.depthResolution) + "  " +
               "ColorResolution:" + ResolutionName(m_profile.colorResolution) + "  " +
               "FPS:  " + std::to_string(m_profile.fps) + " " + "SyncPerformance: " +
               (m_profile.syncPerformance == 0 ? "SyncHighPerformance" : "SyncBestEffort") + " ");
}

// Freed here because virtual calls from the base destructor no longer reach this class's override.
SyncStream::~SyncStream() { FreeStreamWrapperMemory(); }

TZANTO_STATUS SyncStream::AllocateStreamWrapperMemory() {
  // Made once, with the stream: a second call must not replace slots the readers use.
  if (m_basket.slot(0).data && wrapperCount() != 0) return zantoSuccess;
  const TZANTO_STATUS status = BuildBasket();
  if (status != zantoSuccess) {
    SYNC_FAILURE_LINE();
    return status;
  }
  return Stream::AllocateStreamWrapperMemory();
}

TZANTO_STATUS SyncStream::BuildBasket() {
  // A slot is sized for the larger of the two frames. With both at 640 by 480 and infrared on,
  // depth needs 921600 bytes against 614400 for colour, so the colour copy fits with room to
  // spare.
  const size_t depthBytes = FrameBytes(m_profile.depthResolution, m_profile.irEnabled == 1 ? 3 : 2);
  m_slotBytes = m_colorFrameBytes > depthBytes ? m_colorFrameBytes : depthBytes;
  for (ColorBasketSlot& slot : m_basket.slots()) {
    // A size of 0 still allocates one byte, because a non-null block is what marks a slot as made.
    slot.data.reset(new (std::nothrow) unsigned char[m_slotBytes > 0 ? m_slotBytes : 1]);
    if (!slot.data) {
      ZantoLog(LogLevel_Error,
               "SyncStream:" + std::to_string(__LINE__) +
                   " - Failure at this line. Description:Sync Stream: Build basket failed. Out of "
                   "memory.");
      // All or nothing: with slot 0 empty again, a later AllocateStreamWrapperMemory call does not
      // mistake the basket for a finished one.
      for (ColorBasketSlot& s : m_basket.slots()) s.data.reset();
      return zantoOutOfMemory;
    }
    slot.timeStamp.store(0);
    slot.buffer.store(nullptr);
    slot.available.store(ColorBasketSlot::kAvailable);
  }
  return zantoSuccess;
}

TZANTO_STATUS SyncStream::FreeStreamWrapperMemory() {
  ZantoLog(LogLevel_Debug, "SyncStream::FreeStreamWrapperMemory Called");
  for (ColorBasketSlot& slot : m_basket.slots()) slot.data.reset();
  return Stream::FreeStreamWrapperMemory();
}

TZANTO_STATUS SyncStream::ReleaseFrame(TZANTOStreamWrapper* wrapper) {
  // The slot a delivered frame used was given back before its delivery; a slot that is taken
  // now belongs to a delivery in progress, so a release frees no slot.
  return Stream::ReleaseFrame(wrapper);
}

void SyncStream::DeliverError(TZANTOStreamWrapper* wrapper, TZANTO_STATUS status) {
  wrapper->streamHandle = m_handle;
  // A success status is replaced, or a frame with null planes would look like a good one.
  DeliverFailed(wrapper, status != zantoSuccess ? status : zantoFrameFailure);
  // Within this class only the constructor sets this back to 1, so from here on colour samples and
  // ordered depth frames are refused.
  m_healthy.store(0);
  SYNC_FAILURE_LINE();
}

TZANTO_STATUS SyncStream::OnColorImage(const VideoSample& sample) {
  return PutImageInBasket(sample);
}

TZANTO_STATUS SyncStream::OnDepthImage(const VideoSample& sample) { return ProcessImage(sample); }

// --- Colour side --------------------------------------------------------------------------------

void SyncStream::MeasureBasketFps() {
  if (!m_rate.Count()) return;
  const int fps = m_rate.fps();
  ZantoLog(LogLevel_Debug,
           (fps < BasketRateMeter::kLowFps ? "Sync Stream: WARNING - LOW BASKET FPS: "
                                           : "Sync Stream: Basket statistics FPS: ") +
               std::to_string(fps) + " ");
}

ColorBasketSlot* SyncStream::ClaimSlotForWriting() {
  // A start of 8 tries slots 8, 9, 0 and so on up to 7; the next call starts at 9.
  const int start = m_startIndex;
  m_startIndex = (m_startIndex + 1) % kBasketSlots;
  for (int k = 0; k < kBasketSlots; ++k) {
    ColorBasketSlot& slot = m_basket.slot((start + k) % kBasketSlots);
    if (!slot.data) continue;
    // Reset for each slot, because a failed exchange overwrites it with the state it found.
    int32_t expected = ColorBasketSlot::kAvailable;
    if (slot.available.compare_exchange_strong(expected, ColorBasketSlot::kWriting)) return &slot;
  }
  return nullptr;
}

TZANTO_STATUS SyncStream::PutImageInBasket(const VideoSample& sample) {
  // Runs before the checks, so failed and refused samples enter the rate as well.
  MeasureBasketFps();
  unsigned char* image = sample.data;
  TZANTO_STATUS status = sample.status;
  if (!healthy()) {
    SYNC_FAILURE_LINE();
    return zantoFailure;
  }
  // A sample shorter than a colour frame is a failed one: never read past its end.
  if (image && sample.size < static_cast<int64_t>(m_colorFrameBytes)) {
    image = nullptr;
    status = zantoFrameFailure;
  }
  // The failure is delivered without taking an order. If no wrapper is free, nothing goes out and
  // the stream stays healthy.
  if (!image) {
    TZANTOStreamWrapper* wrapper = RequestStreamWrapper();
    if (!wrapper) {
      ZantoLog(LogLevel_Debug, "SyncStream::RequestStreamWrapper failed. ");
      return zantoOutOfMemory;
    }
    DeliverError(wrapper, status);
    return zantoFrameFailure;
  }
  // Checked before a slot is claimed, so this exit leaves none stuck in the writing state.
  if (m_colorFrameBytes == 0) {
    SYNC_FAILURE_LINE();
    return zantoFailure;
  }
  ColorBasketSlot* slot = ClaimSlotForWriting();
  if (!slot) {
    SYNC_FAILURE_LINE();
    return zantoOutOfMemory;
  }
  // Claimed: filled while no depth frame can take it, then published.
  slot->buffer.store(sample.buffer, std::memory_order_relaxed);
  // Relaxed stores are enough while the slot is claimed, as the release store below publishes them
  // together with the pixels. Numbers advance only for stored frames.
  slot->extras.imageId.store(m_nextImageId++, std::memory_order_relaxed);
  slot->timeStamp.store(m_corrector->UnwrapColor(sample.timeStamp), std::memory_order_relaxed);
  std::memcpy(slot->data.get(), image, m_colorFrameBytes);
  slot->available.store(ColorBasketSlot::kAvailable, std::memory_order_release);
  return zantoSuccess;
}

// --- Depth side ---------------------------------------------------------------------------------

TZANTO_STATUS SyncStream::ProcessImage(const VideoSample& sample) {
  // Done before the order check, so the corrector sees the stamps of unordered frames too.
  const uint64_t t = m_corrector->PlaceDepth(sample.timeStamp);
  unsigned char* image = sample.data;
  TZANTO_STATUS status = sample.status;
  if (!TakeFrameRequest()) {
    ZantoLog(LogLevel_Debug,
             "SyncStream: GetFrame was not called for this frame. Ignoring this image. ");
    // Unordered frames are numbered as well: with the counter at 4, one ignored frame makes it 5
    // and the next ordered one is number 6.
    m_frameCounter.fetch_add(1);
    return zantoSuccess;
  }
  if (!healthy()) {
    ReturnFrameRequest();
    SYNC_FAILURE_LINE();
    return zantoFailure;
  }
  const int frameNumber = m_frameCounter.fetch_add(1) + 1;

  // From here the slot is held, and every path below must call GiveBack or neither thread could
  // claim it again.
  ColorBasketSlot* slot = m_basket.ClaimNearest(t);
  if (!slot) {
    // The depth frame is dropped; its order stays for the next one.
    ReturnFrameRequest();
    return zantoFailure;
  }

  // Wrappers are taken one frame ahead so that each can point to its successor: the first frame
  // takes A and B and links A to B, the second delivers B and takes C.
  TZANTOStreamWrapper* wrapper = m_nextWrapper ? m_nextWrapper : RequestStreamWrapper();
  m_nextWrapper = RequestStreamWrapper();
  if (!wrapper || !m_nextWrapper) {
    // Here the look-ahead wrapper is null, so the next frame requests both again.
    if (wrapper) Stream::ReleaseFrame(wrapper);
    // Nothing was delivered: the colour frame may still be used and the order stays.
    ColorBasket::GiveBack(slot, false);
    ReturnFrameRequest();
    ZantoLog(LogLevel_Debug, "SyncStream::RequestStreamWrapper failed. ");
    return zantoOutOfMemory;
  }
  wrapper->nextWrapper = m_nextWrapper;

  // A sample shorter than the profile's raw depth frame is a failed one: never read.
  if (image && sample.size < m_rawDepthBytes) {
    image = nullptr;
    status = zantoFrameFailure;
  }
  if (!image) {
    // The colour frame counts as used and the order is spent, because the importer does receive a
    // failed frame.
    ColorBasket::GiveBack(slot, true);
    DeliverError(wrapper, status);
    return zantoFrameFailure;
  }

  wrapper->basketFps = m_rate.fps();
  wrapper->profile = m_profile;
  wrapper->status = zantoSuccess;
  wrapper->frameNumber = frameNumber;
  wrapper->streamHandle = m_handle;
  // Slot fields are read only while the claim lasts; after GiveBack the colour thread may
  // overwrite them.
  ColorBasket::RecordMatch(*wrapper, sample, t, *slot);
  // The colour part is the slot's copy of its sample, one whole colour frame.
  const VideoSample color{slot->data.get(),
                          static_cast<int64_t>(m_colorFrameBytes),
                          slot->buffer.load(std::memory_order_relaxed),
                          slot->timeStamp.load(std::memory_order_relaxed),
                          0,
                          zantoSuccess};
  // Without a chain no plane would be filled, so the frame takes the failure path below.
  const TZANTO_STATUS processed =
      m_hasChain ? m_processor->ProcessFrame(SurfaceFrame{sample, color}, wrapper) : zantoFailure;
  // Given back before the image callback, so a slow importer does not keep a slot from the colour
  // thread.
  ColorBasket::GiveBack(slot, true);
  // Unlike a missing image, a processing failure leaves the stream healthy, and the next ordered
  // frame is tried as usual.
  if (processed != zantoSuccess) {
    // The planes may be half written: the frame goes out failed, never as a good one.
    DeliverFailed(wrapper, processed);
    return processed;
  }
  GetSystemTime(&wrapper->systemTime);
  Deliver(wrapper);
  return zantoSuccess;
}
