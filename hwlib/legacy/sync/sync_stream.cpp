#include "hwlib/legacy/sync/sync_stream.h"

#include <climits>
#include <cmath>
#include <cstring>
#include <new>
#include <string>

#include "hwlib/legacy/base/log_service.h"
#include "hwlib/legacy/hal/hal_names.h"
#include "platform/win32/timeapi.h"

using namespace Zanto;

namespace {

// Colour arrivals per rate measurement: the rate is taken over this many intervals.
constexpr int kStatsIntervals = 5;
constexpr int kLowBasketFps = 55;
// The farthest a colour frame may lie from its depth frame: (difference / kMatchUnit) at most
// kMatchLimit, about one second.
constexpr uint64_t kMatchUnit = 10000;
constexpr uint64_t kMatchLimit = 1000;
// An unsigned difference above this counts as newer, across a wrap.
constexpr uint64_t kNewerAcrossWrap = (uint64_t{1} << 63) - 1;

#define SYNC_FAILURE_LINE() LogFailureLine("SyncStream", __LINE__)

uint64_t Distance(uint64_t a, uint64_t b) { return a > b ? a - b : b - a; }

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
        StreamSetup s = setup;
        s.userData = nullptr;
        return s;
      }()) {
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

SyncStream::~SyncStream() { FreeStreamWrapperMemory(); }

TZANTO_STATUS SyncStream::AllocateStreamWrapperMemory() {
  // Made once, with the stream: a second call must not replace slots the readers use.
  if (m_basket[0].image && wrapperCount() != 0) return zantoSuccess;
  const TZANTO_STATUS status = BuildBasket();
  if (status != zantoSuccess) {
    SYNC_FAILURE_LINE();
    return status;
  }
  return Stream::AllocateStreamWrapperMemory();
}

TZANTO_STATUS SyncStream::BuildBasket() {
  const size_t depthBytes = FrameBytes(m_profile.depthResolution, m_profile.irEnabled == 1 ? 3 : 2);
  m_slotBytes = m_colorFrameBytes > depthBytes ? m_colorFrameBytes : depthBytes;
  for (BasketSlot& slot : m_basket) {
    slot.image.reset(new (std::nothrow) unsigned char[m_slotBytes > 0 ? m_slotBytes : 1]);
    if (!slot.image) {
      ZantoLog(LogLevel_Error,
               "SyncStream:" + std::to_string(__LINE__) +
                   " - Failure at this line. Description:Sync Stream: Build basket failed. Out of "
                   "memory.");
      for (BasketSlot& s : m_basket) s.image.reset();
      return zantoOutOfMemory;
    }
    slot.timeStamp.store(0);
    slot.bufferId.store(0);
    slot.free.store(BasketSlot::kFree);
  }
  return zantoSuccess;
}

TZANTO_STATUS SyncStream::FreeStreamWrapperMemory() {
  ZantoLog(LogLevel_Debug, "SyncStream::FreeStreamWrapperMemory Called");
  for (BasketSlot& slot : m_basket) slot.image.reset();
  return Stream::FreeStreamWrapperMemory();
}

TZANTO_STATUS SyncStream::ReleaseFrame(TZANTOStreamWrapper* wrapper) {
  // The slot a delivered frame used was given back before its delivery; a slot that is taken
  // now belongs to a delivery in progress, so a release frees no slot.
  return Stream::ReleaseFrame(wrapper);
}

int SyncStream::takenSlots() const {
  int n = 0;
  for (const BasketSlot& slot : m_basket) n += slot.free.load() == BasketSlot::kTaken ? 1 : 0;
  return n;
}

int SyncStream::filledSlots() const {
  int n = 0;
  for (const BasketSlot& slot : m_basket) n += slot.timeStamp.load() != 0 ? 1 : 0;
  return n;
}

void SyncStream::DeliverError(TZANTOStreamWrapper* wrapper, TZANTO_STATUS status) {
  wrapper->streamHandle = m_handle;
  DeliverFailed(wrapper, status != zantoSuccess ? status : zantoFrameFailure);
  m_healthy.store(0);
  SYNC_FAILURE_LINE();
}

TZANTO_STATUS SyncStream::OnColorImage(unsigned char* image, int64_t size, int64_t bufferId,
                                       uint64_t timeStamp, TZANTO_STATUS status) {
  return PutImageInBasket(image, size, bufferId, timeStamp, status);
}

TZANTO_STATUS SyncStream::OnDepthImage(unsigned char* image, int64_t size, int64_t bufferId,
                                       uint64_t timeStamp, TZANTO_STATUS status) {
  return ProcessImage(image, size, bufferId, timeStamp, status);
}

// --- Colour side --------------------------------------------------------------------------------

void SyncStream::MeasureBasketFps() {
  if (m_statsCalls++ == 0) {
    LARGE_INTEGER start{}, frequency{};
    QueryPerformanceCounter(&start);
    QueryPerformanceFrequency(&frequency);
    m_statsStart = start.QuadPart;
    m_counterFrequency = static_cast<double>(frequency.QuadPart);
  }
  if (m_statsCalls <= kStatsIntervals) return;
  m_statsCalls = 0;
  LARGE_INTEGER now{};
  QueryPerformanceCounter(&now);
  const double seconds = m_counterFrequency > 0
                             ? static_cast<double>(now.QuadPart - m_statsStart) / m_counterFrequency
                             : 0;
  // No time measured: the last rate stays (never a division by zero).
  if (seconds > 0 && std::isfinite(seconds)) {
    const double fps = kStatsIntervals / seconds;
    m_lastBasketFps.store(fps >= static_cast<double>(INT_MAX) ? INT_MAX : static_cast<int>(fps));
  }
  const int fps = m_lastBasketFps.load();
  ZantoLog(LogLevel_Debug, (fps < kLowBasketFps ? "Sync Stream: WARNING - LOW BASKET FPS: "
                                                : "Sync Stream: Basket statistics FPS: ") +
                               std::to_string(fps) + " ");
}

BasketSlot* SyncStream::ClaimSlotForWriting() {
  const int start = m_startIndex;
  m_startIndex = (m_startIndex + 1) % kBasketSlots;
  for (int k = 0; k < kBasketSlots; ++k) {
    BasketSlot& slot = m_basket[static_cast<size_t>((start + k) % kBasketSlots)];
    if (!slot.image) continue;
    int32_t expected = BasketSlot::kFree;
    if (slot.free.compare_exchange_strong(expected, BasketSlot::kWriting)) return &slot;
  }
  return nullptr;
}

TZANTO_STATUS SyncStream::PutImageInBasket(unsigned char* image, int64_t size, int64_t bufferId,
                                           uint64_t timeStamp, TZANTO_STATUS status) {
  MeasureBasketFps();
  if (!healthy()) {
    SYNC_FAILURE_LINE();
    return zantoFailure;
  }
  // A sample shorter than a colour frame is a failed one: never read past its end.
  if (image && size < static_cast<int64_t>(m_colorFrameBytes)) {
    image = nullptr;
    status = zantoFrameFailure;
  }
  if (!image) {
    TZANTOStreamWrapper* wrapper = RequestStreamWrapper();
    if (!wrapper) {
      ZantoLog(LogLevel_Debug, "SyncStream::RequestStreamWrapper failed. ");
      return zantoOutOfMemory;
    }
    DeliverError(wrapper, status);
    return zantoFrameFailure;
  }
  if (m_colorFrameBytes == 0) {
    SYNC_FAILURE_LINE();
    return zantoFailure;
  }
  BasketSlot* slot = ClaimSlotForWriting();
  if (!slot) {
    SYNC_FAILURE_LINE();
    return zantoOutOfMemory;
  }
  // Claimed: filled while no depth frame can take it, then published.
  slot->bufferId.store(bufferId, std::memory_order_relaxed);
  slot->imageId.store(m_nextImageId++, std::memory_order_relaxed);
  slot->timeStamp.store(m_corrector->UnwrapColor(timeStamp), std::memory_order_relaxed);
  std::memcpy(slot->image.get(), image, m_colorFrameBytes);
  slot->free.store(BasketSlot::kFree, std::memory_order_release);
  return zantoSuccess;
}

// --- Depth side ---------------------------------------------------------------------------------

void SyncStream::GiveBack(BasketSlot* slot, bool used) {
  // The stamp goes first: once the slot is free the colour writer may claim it.
  if (used) slot->timeStamp.store(0, std::memory_order_relaxed);
  slot->free.store(BasketSlot::kFree, std::memory_order_release);
}

BasketSlot* SyncStream::ClaimNearestColor(uint64_t t) {
  // A slot rewritten between the search and the claim is given back and the search runs again;
  // the colour writer fills one slot per frame, so a few rounds always settle.
  for (int round = 0; round <= kBasketSlots; ++round) {
    BasketSlot* best = nullptr;
    uint64_t bestStamp = 0, bestDistance = 0;
    for (BasketSlot& slot : m_basket) {
      if (!slot.image || slot.free.load(std::memory_order_acquire) != BasketSlot::kFree) continue;
      const uint64_t stamp = slot.timeStamp.load(std::memory_order_relaxed);
      if (stamp == 0) continue;  // empty or used
      const uint64_t d = Distance(stamp, t);
      if (!best || d < bestDistance) {  // the first of equals wins
        best = &slot;
        bestStamp = stamp;
        bestDistance = d;
      }
    }
    if (!best) return nullptr;
    int32_t expected = BasketSlot::kFree;
    if (!best->free.compare_exchange_strong(expected, BasketSlot::kTaken,
                                            std::memory_order_acquire)) {
      continue;
    }
    if (best->timeStamp.load(std::memory_order_relaxed) != bestStamp) {
      GiveBack(best, false);
      continue;
    }
    // Never older than the colour frame used last, unless the clock came round.
    const uint64_t back = m_lastUsedColorTimeStamp - bestStamp;
    if (bestStamp < m_lastUsedColorTimeStamp && back <= kNewerAcrossWrap) {
      GiveBack(best, false);
      return nullptr;
    }
    m_lastUsedColorTimeStamp = bestStamp;
    if (bestDistance / kMatchUnit > kMatchLimit) {
      GiveBack(best, false);
      return nullptr;
    }
    return best;
  }
  return nullptr;
}

TZANTO_STATUS SyncStream::ProcessImage(unsigned char* image, int64_t size, int64_t bufferId,
                                       uint64_t timeStamp, TZANTO_STATUS status) {
  const uint64_t t = m_corrector->PlaceDepth(timeStamp);
  if (!TakeFrameRequest()) {
    ZantoLog(LogLevel_Debug,
             "SyncStream: GetFrame was not called for this frame. Ignoring this image. ");
    m_frameCounter.fetch_add(1);
    return zantoSuccess;
  }
  if (!healthy()) {
    ReturnFrameRequest();
    SYNC_FAILURE_LINE();
    return zantoFailure;
  }
  const int frameNumber = m_frameCounter.fetch_add(1) + 1;

  BasketSlot* slot = ClaimNearestColor(t);
  if (!slot) {
    // The depth frame is dropped; its order stays for the next one.
    ReturnFrameRequest();
    return zantoFailure;
  }

  TZANTOStreamWrapper* wrapper = m_nextWrapper ? m_nextWrapper : RequestStreamWrapper();
  m_nextWrapper = RequestStreamWrapper();
  if (!wrapper || !m_nextWrapper) {
    if (wrapper) Stream::ReleaseFrame(wrapper);
    // Nothing was delivered: the colour frame may still be used and the order stays.
    GiveBack(slot, false);
    ReturnFrameRequest();
    ZantoLog(LogLevel_Debug, "SyncStream::RequestStreamWrapper failed. ");
    return zantoOutOfMemory;
  }
  wrapper->nextWrapper = m_nextWrapper;

  // A sample shorter than the profile's raw depth frame is a failed one: never read.
  if (image && size < m_rawDepthBytes) {
    image = nullptr;
    status = zantoFrameFailure;
  }
  if (!image) {
    GiveBack(slot, true);
    DeliverError(wrapper, status);
    return zantoFrameFailure;
  }

  const uint64_t colorStamp = slot->timeStamp.load(std::memory_order_relaxed);
  wrapper->basketFps = m_lastBasketFps.load();
  wrapper->profile = m_profile;
  wrapper->status = zantoSuccess;
  wrapper->depthBufferId = bufferId;
  wrapper->colorBufferId = slot->bufferId.load(std::memory_order_relaxed);
  wrapper->frameNumber = frameNumber;
  wrapper->streamHandle = m_handle;
  wrapper->timeStamp = static_cast<int64_t>(t);
  wrapper->depthTimeStamp = static_cast<int64_t>(t);
  wrapper->colorTimeStamp = static_cast<int64_t>(colorStamp);
  const TZANTO_STATUS processed =
      m_hasChain ? m_processor->ProcessFrame(image, wrapper, slot->image.get(),
                                             SyncBuffers_DepthThenColor, nullptr)
                 : zantoFailure;
  GiveBack(slot, true);
  if (processed != zantoSuccess) {
    // The planes may be half written: the frame goes out failed, never as a good one.
    DeliverFailed(wrapper, processed);
    return processed;
  }
  GetSystemTime(&wrapper->systemTime);
  Deliver(wrapper);
  return zantoSuccess;
}
