#include "hwlib/streams/sync/sync_stream_1_0.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "hwlib/base/log_service.h"
#include "hwlib/streams/handler/plane_layout.h"
#include "platform/win32/timeapi.h"

using namespace Zanto;

namespace {

int ColorFrameBytes(const TZANTOStreamProfile& profile) {
  int w = 0, h = 0;
  zanto_streams::ResolutionSize(profile.colorResolution, w, h);
  return w * h * 2;  // one YUY2 frame
}

}  // namespace

SyncStream_1_0::SyncStream_1_0(const StreamSetup& setup, StreamHost& host,
                               std::unique_ptr<TimeStampCorrectorBase> corrector)
    : SyncStreamBase(setup, host, std::move(corrector)) {
  // The slots and the second set of wrappers; a stream that could not make them all is refused.
  const TZANTO_STATUS status = AllocateStreamWrapperMemory();
  if (m_allocationStatus == zantoSuccess) m_allocationStatus = status;
}

SyncStream_1_0::~SyncStream_1_0() {
  for (ColorBasketSlot& slot : m_basket.slots()) slot.data.reset();
}

TZANTO_STATUS SyncStream_1_0::AllocateStreamWrapperMemory() {
  const TZANTO_STATUS status = BuildBasket();
  if (status != zantoSuccess) {
    ZLOG_RETURNING(status);
    return status;
  }
  return Stream::AllocateStreamWrapperMemory();
}

TZANTO_STATUS SyncStream_1_0::BuildBasket() {
  const size_t bytes = static_cast<size_t>(ColorFrameBytes(m_profile));
  for (ColorBasketSlot& slot : m_basket.slots()) {
    slot.data.reset(new (std::nothrow) unsigned char[bytes]);
    if (!slot.data) {
      ZLOG_WARN("Sync Stream: Build basket failed. Out of memory.");
      return zantoOutOfMemory;
    }
    slot.timeStamp.store(0);
    slot.buffer.store(nullptr);
    slot.available.store(ColorBasketSlot::kAvailable);
    ++m_slotCount;
  }
  return zantoSuccess;
}

int SyncStream_1_0::takenSlots() const { return m_basket.takenSlots(); }

TZANTO_STATUS SyncStream_1_0::OnColorImageReady(const VideoSample& sample) {
  return PutImageInBasket(sample);
}

TZANTO_STATUS SyncStream_1_0::OnDepthImageReady(const VideoSample& sample) {
  return ProcessImage(sample);
}

// --- Colour side --------------------------------------------------------------------------------

void SyncStream_1_0::MeasureBasketFps() {
  if (m_rate.Count()) LogBasketFps(m_rate.fps());
}

void SyncStream_1_0::LogBasketFps(int fps) {
  if (fps < BasketRateMeter::kLowFps) {
    ZLOG_INFO("Sync Stream: WARNING - LOW BASKET FPS: " << fps);
  } else {
    ZLOG_INFO("Sync Stream: Basket statistics FPS: " << fps);
  }
}

ColorBasketSlot* SyncStream_1_0::FindFreeSlot() {
  for (int k = 0; k < kColorSlots - 1; ++k) {
    const int index = (m_writeIndex + k) % kColorSlots;
    if (index >= m_slotCount) continue;
    ColorBasketSlot& slot = m_basket.slot(index);
    int32_t expected = ColorBasketSlot::kAvailable;
    if (slot.available.compare_exchange_strong(expected, ColorBasketSlot::kWriting)) {
      m_writeIndex = (m_writeIndex + 1) % kColorSlots;
      return &slot;
    }
  }
  return nullptr;
}

TZANTO_STATUS SyncStream_1_0::PutImageInBasket(const VideoSample& sample) {
  MeasureBasketFps();
  unsigned char* image = sample.data;
  TZANTO_STATUS status = sample.status;
  if (!m_acceptingImages.load()) {
    ZLOG_RETURNING(zantoFailure);
    return zantoFailure;
  }
  // A sample shorter than a colour frame is a failed one: never read past its end.
  if (image && m_rawColorBytes > 0 && sample.size < m_rawColorBytes) {
    image = nullptr;
    status = zantoFrameFailure;
  }
  if (!image) {
    (void)HandleBadRawImage(image, status != zantoSuccess ? status : zantoFrameFailure);
    ZLOG_RETURNING(zantoFailure);
    return zantoFailure;
  }
  const int bytes = ColorFrameBytes(m_profile);
  if (bytes == 0) {
    ZLOG_RETURNING(zantoFailure);
    return zantoFailure;
  }
  ColorBasketSlot* slot = FindFreeSlot();
  if (!slot) {
    ZLOG_RETURNING(zantoOutOfMemory);
    return zantoOutOfMemory;
  }
  // Claimed: filled while no depth frame can match it, then published.
  slot->buffer.store(sample.buffer, std::memory_order_relaxed);
  slot->timeStamp.store(m_timeStampCorrector->CorrectColorTimeStamp(sample.timeStamp),
                        std::memory_order_relaxed);
  GetSystemTime(&slot->extras.captureTime);
  std::memcpy(slot->data.get(), image,
              static_cast<size_t>(std::min<int64_t>(std::max<int64_t>(sample.size, 0), bytes)));
  slot->available.store(ColorBasketSlot::kAvailable, std::memory_order_release);
  return zantoSuccess;
}

// --- Depth side ---------------------------------------------------------------------------------

TZANTO_STATUS SyncStream_1_0::ProcessImage(const VideoSample& sample) {
  const uint64_t t = m_timeStampCorrector->CorrectDepthTimeStamp(sample.timeStamp);
  unsigned char* image = sample.data;
  TZANTO_STATUS status = sample.status;
  if (!IsImageOrdered()) {
    ZLOG_DEBUG("SyncStream: GetFrame was not called for this frame. Ignoring this image. ");
    m_frameNumber.fetch_add(1);
    return zantoSuccess;
  }
  m_pendingRequests.fetch_sub(1);
  if (!m_acceptingImages.load()) {
    ZLOG_RETURNING(zantoFailure);
    return zantoFailure;
  }
  const int64_t frameNumber = m_frameNumber.fetch_add(1) + 1;

  ColorBasketSlot* slot = m_basket.ClaimNearest(t);
  if (!slot) {
    // The order stays open for the next depth frame.
    ReturnFrameOrder();
    return zantoFailure;
  }

  TZANTOStreamWrapper* wrapper = m_nextWrapper ? m_nextWrapper : RequestStreamWrapper();
  m_nextWrapper = RequestStreamWrapper();
  if (!wrapper || !m_nextWrapper) {
    if (wrapper) Stream::ReleaseStreamWrapper(wrapper);
    // Nothing was delivered: the colour frame may still be matched and the order stays open.
    ColorBasket::GiveBack(slot, false);
    ReturnFrameOrder();
    ZLOG_WARN("SyncStream::RequestStreamWrapper failed. ");
    return zantoOutOfMemory;
  }
  wrapper->nextWrapper = m_nextWrapper;

  // A sample shorter than the profile's raw frame is a failed one: never read past its end.
  if (image && m_rawDepthBytes > 0 && sample.size < m_rawDepthBytes) {
    image = nullptr;
    status = zantoFrameFailure;
  }
  if (!image) {
    ColorBasket::GiveBack(slot, true);
    DeliverFailed(wrapper, status != zantoSuccess ? status : zantoFrameFailure);
    ZLOG_RETURNING(zantoFrameFailure);
    return zantoFrameFailure;
  }

  wrapper->basketFps = m_rate.fps();
  wrapper->profile = m_profile;
  wrapper->status = zantoSuccess;
  wrapper->frameNumber = frameNumber;
  wrapper->streamHandle = m_handle;
  ColorBasket::RecordMatch(*wrapper, sample, t, *slot);
  wrapper->colorSystemTime = slot->extras.captureTime;
  // The colour part is the slot's copy of its sample, one whole colour frame.
  const VideoSample color{slot->data.get(),
                          ColorFrameBytes(m_profile),
                          slot->buffer.load(std::memory_order_relaxed),
                          slot->timeStamp.load(std::memory_order_relaxed),
                          0,
                          zantoSuccess};
  (void)m_processor->ProcessFrame(SurfaceFrame{sample, color}, wrapper);
  ColorBasket::GiveBack(slot, true);
  GetSystemTime(&wrapper->systemTime);
  wrapper->depthSystemTime = wrapper->systemTime;
  Deliver(wrapper);
  return zantoSuccess;
}

TZANTO_STATUS SyncStream_1_0::ReleaseStreamWrapper(TZANTOStreamWrapper* wrapper) {
  // The colour slots a wrapper named were given back by the depth path before (or instead of) its
  // delivery; a slot that is taken now belongs to a delivery in progress and stays with it.
  return Stream::ReleaseStreamWrapper(wrapper);
}
