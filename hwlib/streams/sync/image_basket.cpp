/*
 * Holds raw frames in a ring whose buffers are all allocated by the constructor. PutImage writes
 * at head plus count and RemoveOldest advances the head, so frames leave in arrival order without
 * being moved.
 */
#include "hwlib/streams/sync/image_basket.h"

#include <algorithm>
#include <cstring>

using namespace Zanto;

ImageBasket::ImageBasket(int capacity, int slotSize)
    : m_slots(static_cast<size_t>(std::max(capacity, 0))),
      m_slotSize(std::max(slotSize, 0)),
      m_capacity(std::max(capacity, 0)) {
  for (ImageHolder& slot : m_slots) {
    slot.data = std::make_unique<unsigned char[]>(static_cast<size_t>(m_slotSize));
    slot.size = m_slotSize;
  }
}

ImageHolder& ImageBasket::GetSlot(int position) {
  // With capacity 4 and head 3, position 2 wraps to slot 1. The position is not checked against
  // the count.
  return m_slots[static_cast<size_t>((m_head + position) % m_capacity)];
}

bool ImageBasket::PutImage(const VideoSample& sample, uint64_t correctedTimeStamp) {
  // Also catches a capacity of zero, before the modulo below would divide by it.
  if (m_count == m_capacity) return false;
  ImageHolder& slot = m_slots[static_cast<size_t>((m_head + m_count) % m_capacity)];
  TZANTO_STATUS status = sample.status;
  if (!sample.data && status == zantoSuccess) status = zantoFrameFailure;
  if (sample.data && status == zantoSuccess) {
    const int64_t bytes = std::min<int64_t>(std::max<int64_t>(sample.size, 0), slot.size);
    std::memcpy(slot.data.get(), sample.data, static_cast<size_t>(bytes));
  }
  slot.timeStamp = correctedTimeStamp;
  slot.buffer = sample.buffer;
  slot.status = status;
  ++m_count;
  return true;
}

void ImageBasket::RemoveOldest() {
  if (m_count <= 0) return;
  m_head = (m_head + 1) % m_capacity;
  --m_count;
}

void ImageBasket::RemoveOldest(int count) {
  // A count above the number held just empties the basket.
  for (int i = 0; i < count; ++i) RemoveOldest();
}
