#include "hwlib/streams/sync/sync_stream_1_0.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <new>

#include "hwlib/api/base/log_service.h"
#include "hwlib/streams/handler/plane_layout.h"
#include "platform/win32/timeapi.h"

using namespace Zanto;

namespace {

// Colour arrivals per rate measurement: the rate is taken over this many intervals.
constexpr int kFpsIntervals = 5;
// Rates below this are logged as low.
constexpr int kLowBasketFps = 55;
// The farthest a colour frame may lie from its depth frame: (difference / kMatchUnit) at most
// kMatchLimit, about one second.
constexpr uint64_t kMatchUnit = 10000;
constexpr uint64_t kMatchLimit = 1000;
constexpr uint64_t kWrapDistance = uint64_t{1} << 63;

uint64_t Distance(uint64_t a, uint64_t b) {
  const int64_t d = static_cast<int64_t>(a - b);
  return d < 0 ? uint64_t{0} - static_cast<uint64_t>(d) : static_cast<uint64_t>(d);
}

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
  for (ColorBasketSlot& slot : m_colorSlots) slot.data.reset();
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
  for (ColorBasketSlot& slot : m_colorSlots) {
    slot.data.reset(new (std::nothrow) unsigned char[bytes]);
    if (!slot.data) {
      ZLOG_WARN("Sync Stream: Build basket failed. Out of memory.");
      return zantoOutOfMemory;
    }
    slot.timeStamp.store(0);
    slot.bufferId.store(0);
    slot.available.store(ColorBasketSlot::kAvailable);
    ++m_slotCount;
  }
  return zantoSuccess;
}

int SyncStream_1_0::takenSlots() const {
  int n = 0;
  for (const ColorBasketSlot& slot : m_colorSlots) {
    n += slot.available.load() == ColorBasketSlot::kTaken ? 1 : 0;
  }
  return n;
}

TZANTO_STATUS SyncStream_1_0::OnColorImageReady(unsigned char* image, int64_t size,
                                                int64_t bufferId, int64_t timeStamp,
                                                TZANTO_STATUS status) {
  return PutImageInBasket(image, size, bufferId, timeStamp, status);
}

TZANTO_STATUS SyncStream_1_0::OnDepthImageReady(unsigned char* image, int64_t size,
                                                int64_t bufferId, int64_t timeStamp,
                                                TZANTO_STATUS status) {
  return ProcessImage(image, size, bufferId, timeStamp, status);
}

// --- Colour side --------------------------------------------------------------------------------

void SyncStream_1_0::MeasureBasketFps() {
  const int n = m_fpsFrameCount;
  m_fpsFrameCount = n + 1;
  if (n == 0) {
    LARGE_INTEGER start{}, frequency{};
    QueryPerformanceCounter(&start);
    QueryPerformanceFrequency(&frequency);
    m_fpsStart = start.QuadPart;
    m_qpcFrequency = static_cast<double>(frequency.QuadPart);
  }
  if (m_fpsFrameCount <= kFpsIntervals) return;
  m_fpsFrameCount = 0;
  LARGE_INTEGER now{};
  QueryPerformanceCounter(&now);
  const double elapsed =
      m_qpcFrequency > 0 ? static_cast<double>(now.QuadPart - m_fpsStart) / m_qpcFrequency : 0;
  // No time measured (or a clock that gives none): the last rate stays.
  if (elapsed > 0 && std::isfinite(elapsed)) {
    const double fps = kFpsIntervals / elapsed;
    m_basketFps.store(fps >= static_cast<double>(INT_MAX) ? INT_MAX : static_cast<int>(fps));
  }
  LogBasketFps(m_basketFps.load());
}

void SyncStream_1_0::LogBasketFps(int fps) {
  if (fps < kLowBasketFps) {
    ZLOG_INFO("Sync Stream: WARNING - LOW BASKET FPS: " << fps);
  } else {
    ZLOG_INFO("Sync Stream: Basket statistics FPS: " << fps);
  }
}

ColorBasketSlot* SyncStream_1_0::FindFreeSlot() {
  for (int k = 0; k < kColorSlots - 1; ++k) {
    const int index = (m_writeIndex + k) % kColorSlots;
    if (index >= m_slotCount) continue;
    ColorBasketSlot& slot = m_colorSlots[static_cast<size_t>(index)];
    int32_t expected = ColorBasketSlot::kAvailable;
    if (slot.available.compare_exchange_strong(expected, ColorBasketSlot::kWriting)) {
      m_writeIndex = (m_writeIndex + 1) % kColorSlots;
      return &slot;
    }
  }
  return nullptr;
}

TZANTO_STATUS SyncStream_1_0::PutImageInBasket(unsigned char* image, int64_t size, int64_t bufferId,
                                               int64_t timeStamp, TZANTO_STATUS status) {
  MeasureBasketFps();
  if (!m_acceptingImages.load()) {
    ZLOG_RETURNING(zantoFailure);
    return zantoFailure;
  }
  // A sample shorter than a colour frame is a failed one: never read past its end.
  if (image && m_rawColorBytes > 0 && size < m_rawColorBytes) {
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
  slot->bufferId.store(bufferId, std::memory_order_relaxed);
  slot->timeStamp.store(
      m_timeStampCorrector->CorrectColorTimeStamp(static_cast<uint64_t>(timeStamp)),
      std::memory_order_relaxed);
  GetSystemTime(&slot->captureTime);
  std::memcpy(slot->data.get(), image,
              static_cast<size_t>(std::min<int64_t>(std::max<int64_t>(size, 0), bytes)));
  slot->available.store(ColorBasketSlot::kAvailable, std::memory_order_release);
  return zantoSuccess;
}

// --- Depth side ---------------------------------------------------------------------------------

void SyncStream_1_0::GiveBack(ColorBasketSlot* slot, bool used) {
  // The stamp goes first: once the slot is available the colour writer may claim it.
  if (used) slot->timeStamp.store(0, std::memory_order_relaxed);
  slot->available.store(ColorBasketSlot::kAvailable, std::memory_order_release);
}

ColorBasketSlot* SyncStream_1_0::FindMatchingColor(uint64_t t) {
  // A slot rewritten between the search and the take is given back and the search runs again;
  // the colour writer fills one slot per frame, so a few rounds always settle.
  for (int round = 0; round <= kColorSlots; ++round) {
    ColorBasketSlot* best = nullptr;
    uint64_t bestStamp = 0, bestDistance = 0;
    for (int i = 0; i < m_slotCount; ++i) {
      ColorBasketSlot& slot = m_colorSlots[static_cast<size_t>(i)];
      if (slot.available.load(std::memory_order_acquire) != ColorBasketSlot::kAvailable) continue;
      const uint64_t stamp = slot.timeStamp.load(std::memory_order_relaxed);
      if (stamp == 0) continue;  // empty or used
      const uint64_t d = Distance(stamp, t);
      if (!best || d < bestDistance) {
        best = &slot;
        bestStamp = stamp;
        bestDistance = d;
      }
    }
    if (!best) return nullptr;
    int32_t expected = ColorBasketSlot::kAvailable;
    if (!best->available.compare_exchange_strong(expected, ColorBasketSlot::kTaken,
                                                 std::memory_order_acquire)) {
      continue;
    }
    if (best->timeStamp.load(std::memory_order_relaxed) != bestStamp) {
      GiveBack(best, false);
      continue;
    }
    // A colour frame older than the one used last is never used (unless the clock wrapped).
    if (bestStamp < m_lastMatchedTimeStamp && m_lastMatchedTimeStamp - bestStamp < kWrapDistance) {
      GiveBack(best, false);
      return nullptr;
    }
    m_lastMatchedTimeStamp = bestStamp;
    if (bestDistance / kMatchUnit > kMatchLimit) {
      GiveBack(best, false);
      return nullptr;
    }
    return best;
  }
  return nullptr;
}

TZANTO_STATUS SyncStream_1_0::ProcessImage(unsigned char* image, int64_t size, int64_t bufferId,
                                           int64_t timeStamp, TZANTO_STATUS status) {
  const uint64_t t = m_timeStampCorrector->CorrectDepthTimeStamp(static_cast<uint64_t>(timeStamp));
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

  ColorBasketSlot* slot = FindMatchingColor(t);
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
    GiveBack(slot, false);
    ReturnFrameOrder();
    ZLOG_WARN("SyncStream::RequestStreamWrapper failed. ");
    return zantoOutOfMemory;
  }
  wrapper->nextWrapper = m_nextWrapper;

  // A sample shorter than the profile's raw frame is a failed one: never read past its end.
  if (image && m_rawDepthBytes > 0 && size < m_rawDepthBytes) {
    image = nullptr;
    status = zantoFrameFailure;
  }
  if (!image) {
    GiveBack(slot, true);
    DeliverFailed(wrapper, status != zantoSuccess ? status : zantoFrameFailure);
    ZLOG_RETURNING(zantoFrameFailure);
    return zantoFrameFailure;
  }

  wrapper->basketFps = m_basketFps.load();
  wrapper->profile = m_profile;
  wrapper->status = zantoSuccess;
  wrapper->depthBufferId = bufferId;
  wrapper->colorBufferId = slot->bufferId.load(std::memory_order_relaxed);
  wrapper->frameNumber = frameNumber;
  wrapper->streamHandle = m_handle;
  wrapper->timeStamp = static_cast<int64_t>(t);
  wrapper->depthTimeStamp = static_cast<int64_t>(t);
  wrapper->colorTimeStamp = static_cast<int64_t>(slot->timeStamp.load(std::memory_order_relaxed));
  wrapper->colorSystemTime = slot->captureTime;
  (void)m_processor->ProcessFrame(image, wrapper, slot->data.get(), SyncBuffers_DepthThenColor);
  GiveBack(slot, true);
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
