#include "hwlib/streams/sync/color_basket.h"

#include <climits>
#include <cmath>

#include "hwlib/hal/video/video_sample.h"
#include "hwlib/streams/handler/stream_records.h"
#include "platform/win32/timeapi.h"

namespace {

// The farthest a colour frame may lie from its depth frame: (distance / kMatchUnit) at most
// kMatchLimit, about one second.
constexpr uint64_t kMatchUnit = 10000;
constexpr uint64_t kMatchLimit = 1000;
// A stamp this far or farther behind the one used last lies ahead of it, across a wrap.
constexpr uint64_t kWrapDistance = uint64_t{1} << 63;
// Colour arrivals per rate measurement: the rate is taken over this many intervals.
constexpr int kRateIntervals = 5;

}  // namespace

void ColorBasket::GiveBack(ColorBasketSlot* slot, bool used) {
  // The stamp goes first: once the slot is available the colour writer may claim it.
  if (used) slot->timeStamp.store(0, std::memory_order_relaxed);
  slot->available.store(ColorBasketSlot::kAvailable, std::memory_order_release);
}

ColorBasketSlot* ColorBasket::ClaimNearest(uint64_t t) {
  // A slot rewritten between the search and the claim is given back and the search runs again;
  // the colour writer fills one slot per frame, so a few rounds always settle.
  for (int round = 0; round <= kSlots; ++round) {
    ColorBasketSlot* best = nullptr;
    uint64_t bestStamp = 0, bestDistance = 0;
    for (ColorBasketSlot& slot : m_slots) {
      if (!slot.data ||
          slot.available.load(std::memory_order_acquire) != ColorBasketSlot::kAvailable)
        continue;
      const uint64_t stamp = slot.timeStamp.load(std::memory_order_relaxed);
      if (stamp == 0) continue;  // empty or used
      const uint64_t d = zanto_generation::Streams::BasketDistance(stamp, t);
      if (!best || d < bestDistance) {  // the first of equals wins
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
    if (bestStamp < m_lastUsedTimeStamp && m_lastUsedTimeStamp - bestStamp < kWrapDistance) {
      GiveBack(best, false);
      return nullptr;
    }
    m_lastUsedTimeStamp = bestStamp;
    if (bestDistance / kMatchUnit > kMatchLimit) {
      GiveBack(best, false);
      return nullptr;
    }
    return best;
  }
  return nullptr;
}

int ColorBasket::takenSlots() const {
  int n = 0;
  for (const ColorBasketSlot& slot : m_slots)
    n += slot.available.load() == ColorBasketSlot::kTaken ? 1 : 0;
  return n;
}

int ColorBasket::filledSlots() const {
  int n = 0;
  for (const ColorBasketSlot& slot : m_slots) n += slot.timeStamp.load() != 0 ? 1 : 0;
  return n;
}

bool BasketRateMeter::Count() {
  if (m_arrivals++ == 0) {
    LARGE_INTEGER start{}, frequency{};
    QueryPerformanceCounter(&start);
    QueryPerformanceFrequency(&frequency);
    m_start = start.QuadPart;
    m_frequency = static_cast<double>(frequency.QuadPart);
  }
  if (m_arrivals <= kRateIntervals) return false;
  m_arrivals = 0;
  LARGE_INTEGER now{};
  QueryPerformanceCounter(&now);
  const double seconds =
      m_frequency > 0 ? static_cast<double>(now.QuadPart - m_start) / m_frequency : 0;
  // No time measured (or a clock that gives none): the last rate stays, never a division by 0.
  if (seconds > 0 && std::isfinite(seconds)) {
    const double fps = kRateIntervals / seconds;
    m_fps.store(fps >= static_cast<double>(INT_MAX) ? INT_MAX : static_cast<int>(fps));
  }
  return true;
}

void ColorBasket::RecordMatch(Zanto::TZANTOStreamWrapper& wrapper, const VideoSample& sample,
                              uint64_t t, const ColorBasketSlot& slot) {
  wrapper.depthBufferId = WrapperBufferId(sample.buffer);
  wrapper.colorBufferId = WrapperBufferId(slot.buffer.load(std::memory_order_relaxed));
  wrapper.timeStamp = static_cast<int64_t>(t);
  wrapper.depthTimeStamp = static_cast<int64_t>(t);
  wrapper.colorTimeStamp = static_cast<int64_t>(slot.timeStamp.load(std::memory_order_relaxed));
}
